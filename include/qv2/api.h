/* libqv2 - colour management for ICC profiles: it reads version 2 and version 4 profiles and
 * writes version 2 ones. The exported C interface.
 *
 * File names (every `const char *fileName`, and the name a QV2_SOURCE_FILE source points to) are
 * passed to the C runtime as they are. On Windows they are therefore in the process's ANSI code
 * page, not UTF-8: a name outside that code page cannot be reached. A program that opts into
 * UTF-8 as its active code page in its application manifest (Windows 10 1903 and later) gets
 * UTF-8 names.
 *
 * On Windows, define QV2_STATIC before including this header when linking a static build of the
 * library rather than qv2.dll. */
#ifndef QV2_API_H
#define QV2_API_H

#include <stdint.h>

#if defined(_WIN32) && defined(QV2_STATIC)
#define QV2_EXPORT
#elif defined(_WIN32)
#if defined(QV2_BUILDING)
#define QV2_EXPORT __declspec(dllexport)
#else
#define QV2_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QV2_EXPORT __attribute__((visibility("default")))
#else
#define QV2_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QV2TransformNode *TransformHandle;
typedef struct QV2ProfileNode *ProfileHandle;

/* Records */
typedef struct VersionRecord {
    uint32_t version;
    uint32_t reserved;
    uint32_t date;
} VersionRecord;

typedef struct ProfileSupportInfo {
    uint32_t a2b0;
    uint32_t b2a0;
    uint32_t matrix;
} ProfileSupportInfo;

typedef struct ProfileSource {
    uint8_t sourceType;   /* QV2_PROFILE_FROM_FILE, _MEMORY or _STANDARD */
    uint32_t sourceValue; /* block size (memory) or standard profile number */
    const void *sourcePointer;
} ProfileSource;

typedef struct ProfileExpectation {
    uint32_t version;
    uint32_t deviceClass;
    uint32_t colorSpace;
    uint32_t pcs;
} ProfileExpectation;

typedef struct ProfileCheckResult {
    uint16_t verdict;
    uint32_t version;
    uint32_t deviceClass;
    uint32_t colorSpace;
    uint32_t pcs;
} ProfileCheckResult;

typedef struct HardwareTable {
    uint8_t type; /* 1 file (data is the name), 2 'HLUT' image in memory */
    uint32_t size;
    void *data;
} HardwareTable;

/* Error codes: QV2GetLastError, and the CMP status values */
#define QV2_ERR_NONE 0u
#define QV2_ERR_NO_MEMORY 1u
#define QV2_ERR_FILE_NOT_FOUND 3u
#define QV2_ERR_FILE_ACCESS 4u
#define QV2_ERR_FILE_DATA 5u
#define QV2_ERR_INVALID_ARG 11u
#define QV2_ERR_NO_TAG 12u
#define QV2_ERR_TAG_NOT_FOUND 101u
#define QV2_ERR_TAG_TYPE 102u

/* Source and destination kinds */
#define QV2_SOURCE_FILE 0x30001u
#define QV2_SOURCE_MEMORY 0x30002u

/* ProfileSource.sourceType */
#define QV2_PROFILE_FROM_FILE 1u
#define QV2_PROFILE_FROM_MEMORY 2u
#define QV2_PROFILE_FROM_STANDARD 3u

/* Build modes of QV2CreateTransform */
#define QV2_BUILD_AUTO8 0
#define QV2_BUILD_AUTO16 1
#define QV2_BUILD_LUT8 2
#define QV2_BUILD_LUT16 3
#define QV2_BUILD_MATRIX8 4
#define QV2_BUILD_MATRIX16 5

/* Link codes */
#define LINK_AUTO 0x60001u
#define LINK_RELATIVE 0x60002u
#define LINK_ABSOLUTE 0x60003u
#define LINK_ADAPT_PERCEPTUAL 0x60004u
#define LINK_ADAPT_BRADFORD 0x60005u
#define LINK_ADAPT_VON_KRIES 0x60006u

/* Rendering intents */
#define QV2_INTENT_PERCEPTUAL 0u
#define QV2_INTENT_RELATIVE 1u
#define QV2_INTENT_SATURATION 2u
#define QV2_INTENT_ABSOLUTE 3u

/* Standard profiles of QV2CreateStandardProfile: 0x40001 to 0x40019. Every one but Lab and XYZ is
 * an RGB matrix/tone-curve monitor profile with colorants adapted to the D50 connection space;
 * named by its primaries, with its white point tag and tone curve. The _PRECISE ids give a space's
 * colorants to six decimals, adapted by another method; the _COPY ids repeat another's data. */
#define QV2_STANDARD_FIRST 0x40001u
#define QV2_STANDARD_LAST 0x40019u
#define QV2_STANDARD_WIDE_RGB 0x40001u               /* wide green, D65 white, gamma 2.2 */
#define QV2_STANDARD_APPLE_RGB 0x40002u              /* classic desktop, D65, gamma 1.8 */
#define QV2_STANDARD_CIE_RGB 0x40003u                /* equal-energy white, gamma 2.2 */
#define QV2_STANDARD_COLORMATCH_RGB 0x40004u         /* prepress, D50, gamma 1.8 */
#define QV2_STANDARD_NTSC_RGB 0x40005u               /* illuminant C white, gamma 2.2 */
#define QV2_STANDARD_PAL_RGB 0x40006u                /* D65, gamma 2.2 */
#define QV2_STANDARD_SMPTE_C_RGB 0x40007u            /* D65, gamma 2.2 */
#define QV2_STANDARD_SRGB 0x40008u                   /* D65, the sRGB tone table */
#define QV2_STANDARD_WIDE_GAMUT_RGB 0x40009u         /* D50, gamma 2.2 */
#define QV2_STANDARD_WIDE_RGB_COPY 0x4000Au          /* the data of 0x40001 */
#define QV2_STANDARD_SMPTE_C_D50_RGB 0x4000Bu        /* D50, gamma 2.2 */
#define QV2_STANDARD_LAB 0x4000Cu                    /* identity Lab */
#define QV2_STANDARD_XYZ 0x4000Du                    /* identity XYZ */
#define QV2_STANDARD_SRGB_PRECISE 0x4000Eu           /* D65, the sRGB tone table */
#define QV2_STANDARD_PROPHOTO_RGB 0x4000Fu           /* very wide, D50, gamma 1.8 */
#define QV2_STANDARD_WIDE_RGB_PRECISE 0x40010u       /* D65, gamma 2.2 */
#define QV2_STANDARD_APPLE_RGB_PRECISE 0x40011u      /* D65, gamma 1.8 */
#define QV2_STANDARD_CIE_RGB_PRECISE 0x40012u        /* equal-energy white, gamma 2.2 */
#define QV2_STANDARD_COLORMATCH_RGB_PRECISE 0x40013u /* D50, gamma 1.8 */
#define QV2_STANDARD_NTSC_RGB_PRECISE 0x40014u       /* illuminant C white, gamma 2.2 */
#define QV2_STANDARD_PAL_RGB_PRECISE 0x40015u        /* D65, gamma 2.2 */
#define QV2_STANDARD_SMPTE_C_RGB_PRECISE 0x40016u    /* D65, gamma 2.2 */
#define QV2_STANDARD_WIDE_GAMUT_RGB_PRECISE 0x40017u /* D50, gamma 2.2 */
#define QV2_STANDARD_WIDE_RGB_PRECISE_COPY 0x40018u  /* the data of 0x40010 */
#define QV2_STANDARD_PROPHOTO_RGB_COPY 0x40019u      /* the data of 0x4000F */

/* Support statuses of QV2GetProfileSupportInfo */
#define QV2_SUPPORT_OK 0x90000u
#define QV2_SUPPORT_ABSENT 0x90001u
#define QV2_SUPPORT_WRONG_TYPE 0x90002u

/* Verdicts of CMPCheckProfileValid */
#define CMP_CHECK_OK 0x0000u
#define CMP_CHECK_MISMATCH 0x8000u
#define CMP_CHECK_BAD_CLASS 0x8011u
#define CMP_CHECK_BAD_SPACE 0x8012u
#define CMP_CHECK_BAD_PCS 0x8013u
#define CMP_CHECK_BAD_TAG_TYPE 0x8014u
#define CMP_CHECK_TAGS_MISSING 0x8021u
#define CMP_CHECK_FILE_ERROR 0xFF00u /* combined with the code 3, 4 or 5 */
#define CMP_CHECK_FAILED 0xFFFFu

/* Byte orders of QV2SaveTransformToHW */
#define QV2_BYTE_ORDER_HOST 0x80070001u
#define QV2_BYTE_ORDER_BIG_ENDIAN 0x80070002u

/* Option bits of CMPHardwareColorMatching_init */
#define CMP_HW_EXPAND 0x0001u /* low nibble 1: expand to 3 inputs and 4 outputs */
#define CMP_HW_HLUT 0x0100u   /* bits 8-11 0x100 or 0x200: 'HLUT', else an mft1 link */
#define CMP_HW_HLUT_ALT 0x0200u
#define CMP_HW_MEMORY 0x1000u      /* high nibble 1: the 'HLUT' goes to memory */
#define CMP_HW_MEMORY_HOST 0x1200u /* high byte 0x12: memory 'HLUT' in host byte order */

/* Lookup-table types of QV2SaveTransformToIcc */
#define QV2_LUT_MFT1 0x6D667431u
#define QV2_LUT_MFT2 0x6D667432u

/* QV2 family. Every function that can fail returns 0 (or a null handle) and leaves a code in
 * QV2GetLastError(); success never clears the code. "11" etc. are the QV2_ERR_ codes above.
 *
 * QV2TranslateColors8 and QV2TranslateColors16 run the form of the pixel kernels built for the
 * best instruction set the processor offers (AVX-512, AVX2, SSE4.1 or plain code); every form
 * writes the same bytes. The environment variable QV2_KERNELS, read once when a kernel first
 * runs in the process, names another form for tests and comparisons: scalar, sse41, avx2 or
 * avx512 (a form the processor lacks falls back to the best one below it; other values are
 * ignored). It is the only environment variable the library reads. */

/* Fills *r with the version (0x02010002), 0 and the date 20031205; returns r. */
QV2_EXPORT VersionRecord *QV2GetVersion(VersionRecord *r);
/* The code of the last failing call (0 at load and after QV2ResetErrorCode). */
QV2_EXPORT uint32_t QV2GetLastError(void);
/* Sets the last-error code to 0. */
QV2_EXPORT void QV2ResetErrorCode(void);
/* Deletes a transform: 1; 0 without a code for a null, unknown or already deleted handle. */
QV2_EXPORT uint32_t QV2DeleteTransform(TransformHandle h);
/* Translates pixelCount interleaved pixels of an 8-bit ('wl08'/'wm08') transform; in and out may
 * be the same buffer. 1, or 0: 11 (null handle, 16-bit transform, count of 2^31 or more), 1. */
QV2_EXPORT uint32_t QV2TranslateColors8(TransformHandle h, const uint8_t *in, uint32_t pixelCount,
                                        uint8_t *out);
/* The same for 16-bit ('wl16'/'wm16') transforms. A count of 0 succeeds and writes nothing. */
QV2_EXPORT uint32_t QV2TranslateColors16(TransformHandle h, const uint16_t *in, uint32_t pixelCount,
                                         uint16_t *out);
/* Header fields of a transform's object: its size in bytes, input and output colour-space
 * signatures, input and output channel counts. 0 without a code for a null handle; 0 with 11
 * for a handle without an object. */
QV2_EXPORT uint32_t QV2GetTransformSize(TransformHandle h);
QV2_EXPORT uint32_t QV2GetInputColorSpace(TransformHandle h);
QV2_EXPORT uint32_t QV2GetOutputColorSpace(TransformHandle h);
QV2_EXPORT uint8_t QV2GetInputChannels(TransformHandle h);
QV2_EXPORT uint8_t QV2GetOutputChannels(TransformHandle h);
/* Builds a transform for a chain of open profiles (source first) with one intent or one per
 * profile, optional link codes (0, 1 or profileCount - 1 of them) and a QV2_BUILD_ mode. The
 * profiles may be closed afterwards. Null: 11 (arguments, mode), 1, 5 or 12 (profiles that
 * cannot be used); modes 4 and 5 on a chain without the matrix-shaper route store nothing.
 *
 * Grey: a grey profile ('GRAY' with a 'kTRC' tone curve, of any class) may stand first or last
 * in a chain. It acts as an RGB matrix-shaper profile whose neutral axis is its grey curve, so
 * the transform takes and gives three channels ('RGB ' is its colour space on that side): a grey
 * source is given as three equal channels (v, v, v); a grey destination gives three equal
 * channels, the grey value, for every colour. QV2TranslateImage (extensions.h) takes the
 * QV2_PIXEL_GREY formats for such sides. */
QV2_EXPORT TransformHandle QV2CreateTransform(const ProfileHandle *profiles, uint32_t profileCount,
                                              const uint32_t *intents, uint32_t intentCount,
                                              const uint32_t *linkCodes, uint32_t linkCodeCount,
                                              int32_t mode);
/* Opens a profile from a file (QV2_SOURCE_FILE, data = name, size ignored) or a memory block
 * (QV2_SOURCE_MEMORY, data = block of size bytes, which must outlive the profile). Null: 3 (no
 * such file), 4 (cannot be read, or not a regular file: a folder, FIFO or device is refused
 * before it is read), 5 (not a profile or damaged), 11, 1. */
QV2_EXPORT ProfileHandle QV2OpenICCProfile(uint32_t source, const void *data, uint32_t size);
/* Closes a profile: 1; 0 for a handle that is not open. */
QV2_EXPORT uint32_t QV2CloseProfile(ProfileHandle p);
/* One of the 25 built-in profiles, QV2_STANDARD_FIRST to QV2_STANDARD_LAST; close it with
 * QV2CloseProfile. Null: 11 (unknown id), 1. */
QV2_EXPORT ProfileHandle QV2CreateStandardProfile(uint32_t id);
/* Whether the tags of the profile's last tag load can serve as 'A2B0', 'B2A0' and a matrix
 * model (QV2_SUPPORT_ statuses in *info). 1, or 0: 11 (null argument), 12 (no tags loaded), 1. */
QV2_EXPORT uint32_t QV2GetProfileSupportInfo(ProfileHandle p, ProfileSupportInfo *info);
/* Loads a transform from a transform file (QV2_SOURCE_FILE, source = name) or a memory image
 * (QV2_SOURCE_MEMORY). Null: 3, 4 (also for a file that is not a regular one), 5 (short, too
 * large or inconsistent image), 11, 1. */
QV2_EXPORT TransformHandle QV2LoadTransform(uint32_t sourceKind, const void *source);
/* Saves a transform to a file (destination = name; written safely, an existing file is replaced
 * only on success) or into a buffer of bufferSize bytes. 1, or 0: 11 (null handle, small
 * buffer, unknown kind), 3, 4, 5 (write failed), 1. */
QV2_EXPORT uint32_t QV2SaveTransform(TransformHandle h, uint32_t destinationKind, void *destination,
                                     uint32_t bufferSize);
/* Writes the transform as an ICC device link with an 'mft1' or 'mft2' (QV2_LUT_) table. 1, or
 * 0: 11, 3, 4, 5, 1. */
QV2_EXPORT uint32_t QV2SaveTransformToIcc(TransformHandle h, uint32_t lutType,
                                          const char *fileName);
/* The size of the 'HLUT' table of an 8-bit lookup-table transform; 0 with 11 for another kind. */
QV2_EXPORT uint32_t QV2GetHWSize(TransformHandle h);
/* Widens a transform to inputCount inputs and outputCount outputs (at most 4; added channels are
 * zero), sampling a matrix-shaper transform first. 1 (also when nothing changes), or 0: 11, 1;
 * the transform is unchanged on failure. The channel counts change under the handle, so the
 * expansion is refused with 11 while another call uses the transform (a translation running
 * into buffers sized for the old counts, say); the caller must not start such calls until the
 * expansion has returned. */
QV2_EXPORT uint32_t QV2ExpandTransform(TransformHandle h, uint32_t inputCount,
                                       uint32_t outputCount);
/* Writes the 'HLUT' table of a 3-to-4 8-bit lookup-table transform to a file or a buffer, in
 * QV2_BYTE_ORDER_HOST or _BIG_ENDIAN (memory only; files are big-endian). 1, or 0: 11, 3, 4,
 * 5, 1. */
QV2_EXPORT uint32_t QV2SaveTransformToHW(TransformHandle h, uint32_t destinationKind,
                                         void *destination, uint32_t bufferSize,
                                         uint32_t byteOrder);

/* CMP family: ten numbered colour-matching units (0 to 9), each holding one transform. Every
 * function returns a 16-bit status: 0 on success, 11 for a bad argument, a unit number above 9,
 * an occupied unit given to an initialiser or an empty one to any other function, else the QV2
 * code of the failing step. */

/* Stores the number of units, 10. */
QV2_EXPORT uint16_t CMPGetColorMatching_unitno(uint32_t *count);
/* Initialise a unit from an input and an output profile (8-bit, or 16-bit for the 16 forms). */
QV2_EXPORT uint16_t CMPColorMatching_init(uint32_t unit, uint32_t intent,
                                          const ProfileSource *input, const ProfileSource *output);
QV2_EXPORT uint16_t CMPColorMatching_init16(uint32_t unit, uint32_t intent,
                                            const ProfileSource *input,
                                            const ProfileSource *output);
/* Initialise a unit from a chain of 1 to 12 profiles with one intent per link. */
QV2_EXPORT uint16_t CMPColorMatching_Proofinit(uint32_t unit, int32_t profileCount,
                                               const uint32_t *intents,
                                               const ProfileSource *const *sources);
QV2_EXPORT uint16_t CMPColorMatching_Proofinit16(uint32_t unit, int32_t profileCount,
                                                 const uint32_t *intents,
                                                 const ProfileSource *const *sources);
/* Initialise a unit from a device-link profile (5 when the profile is not a device link). */
QV2_EXPORT uint16_t CMPColorMatching_Linkinit(uint32_t unit, const ProfileSource *deviceLink);
QV2_EXPORT uint16_t CMPColorMatching_Linkinit16(uint32_t unit, const ProfileSource *deviceLink);
QV2_EXPORT uint16_t CMPLoadDeviceLinkProfile(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPLoadDeviceLinkProfile16(uint32_t unit, const char *fileName);
/* Translate pixels through a unit (8-bit: a count below 1 gives 11; 16-bit: 0 succeeds). */
QV2_EXPORT uint16_t CMPColorMatching_exec(uint32_t unit, const uint8_t *in, uint8_t *out,
                                          int32_t pixelCount);
QV2_EXPORT uint16_t CMPColorMatching_exec16(uint32_t unit, const uint16_t *in, uint16_t *out,
                                            uint32_t pixelCount);
/* Delete a unit's transform; the unit is empty afterwards whatever the status. */
QV2_EXPORT uint16_t CMPColorMatching_end(uint32_t unit);
QV2_EXPORT uint16_t CMPColorMatching_end16(uint32_t unit);
/* Channel counts and colour-space codes (4 XYZ, 5 Lab, 16 RGB, 32 CMYK, 48 CMY, 243 3CLR,
 * 244 4CLR, 0 other) of a unit's transform. */
QV2_EXPORT uint16_t CMPGetInputChannels(uint32_t unit, uint8_t *channels);
QV2_EXPORT uint16_t CMPGetOutputChannels(uint32_t unit, uint8_t *channels);
QV2_EXPORT uint16_t CMPGetInputColorSpace(uint32_t unit, uint32_t *space);
QV2_EXPORT uint16_t CMPGetOutputColorSpace(uint32_t unit, uint32_t *space);
/* Stores 1 for an 8-bit, 2 for a 16-bit, 0 for another transform. */
QV2_EXPORT uint16_t CMPGetImageMode(int32_t unit, uint32_t *mode);
/* Load a transform file into an empty unit; save a unit's transform as a transform file or as
 * an 'mft2' device link. */
QV2_EXPORT uint16_t CMPLoadInnerLut(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPSaveInnerLut(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPSaveDeviceLinkProfile(uint32_t unit, const char *fileName);
/* Fills a 10-byte version record: 2, 1, 0, 0, 2, (unchanged), year (little-endian), month, day. */
QV2_EXPORT uint16_t CMPGetVersion(uint8_t *record); /* 10 bytes */
/* Opens a profile (file or memory source), checks its header against the expectation (null or
 * zero fields expect nothing) and its tags, and fills *result with a CMP_CHECK_ verdict and the
 * header fields. 0 whenever a verdict was given; 11; or the code of a failed open. */
QV2_EXPORT uint16_t CMPCheckProfileValid(const ProfileExpectation *expected,
                                         const ProfileSource *source, ProfileCheckResult *result);
/* Builds the chain's 8-bit lookup-table transform, widens it to 3 inputs and 4 outputs when
 * asked (CMP_HW_EXPAND) and writes it as an 'HLUT' table (file or a new memory block) or an mft1
 * device link, as the option bits say; fills *table. */
QV2_EXPORT uint16_t CMPHardwareColorMatching_init(HardwareTable *table, int32_t profileCount,
                                                  const uint32_t *intents,
                                                  const ProfileSource *const *sources,
                                                  uint16_t options, const char *fileName);
/* Releases a memory table (or the name copy of a file table) made by the initialiser. */
QV2_EXPORT uint16_t CMPHardwareColorMatching_end(HardwareTable *table);

#ifdef __cplusplus
}
#endif

#endif /* QV2_API_H */
