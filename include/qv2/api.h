/* libqv2 - colour management for ICC version 2 profiles. The exported C interface. */
#ifndef QV2_API_H
#define QV2_API_H

#include <stdint.h>

#if defined(_WIN32)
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

/* Standard profiles of QV2CreateStandardProfile: 0x40001 to 0x40019 */
#define QV2_STANDARD_FIRST 0x40001u
#define QV2_STANDARD_LAST 0x40019u
#define QV2_STANDARD_LAB 0x4000Cu
#define QV2_STANDARD_XYZ 0x4000Du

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

/* QV2 family
 *
 * QV2TranslateColors8 and QV2TranslateColors16 run the form of the pixel kernels built for the
 * best instruction set the processor offers (AVX-512, AVX2, SSE4.1 or plain code); every form
 * writes the same bytes. The environment variable QV2_KERNELS, read once when a kernel first
 * runs in the process, names another form for tests and comparisons: scalar, sse41, avx2 or
 * avx512 (a form the processor lacks falls back to the best one below it; other values are
 * ignored). It is the only environment variable the library reads. */
QV2_EXPORT VersionRecord *QV2GetVersion(VersionRecord *r);
QV2_EXPORT uint32_t QV2GetLastError(void);
QV2_EXPORT void QV2ResetErrorCode(void);
QV2_EXPORT uint32_t QV2DeleteTransform(TransformHandle h);
QV2_EXPORT uint32_t QV2TranslateColors8(TransformHandle h, const uint8_t *in, uint32_t pixelCount,
                                        uint8_t *out);
QV2_EXPORT uint32_t QV2TranslateColors16(TransformHandle h, const uint16_t *in, uint32_t pixelCount,
                                         uint16_t *out);
QV2_EXPORT uint32_t QV2GetTransformSize(TransformHandle h);
QV2_EXPORT uint32_t QV2GetInputColorSpace(TransformHandle h);
QV2_EXPORT uint32_t QV2GetOutputColorSpace(TransformHandle h);
QV2_EXPORT uint8_t QV2GetInputChannels(TransformHandle h);
QV2_EXPORT uint8_t QV2GetOutputChannels(TransformHandle h);
QV2_EXPORT TransformHandle QV2CreateTransform(const ProfileHandle *profiles, uint32_t profileCount,
                                              const uint32_t *intents, uint32_t intentCount,
                                              const uint32_t *linkCodes, uint32_t linkCodeCount,
                                              int32_t mode);
QV2_EXPORT ProfileHandle QV2OpenICCProfile(uint32_t source, const void *data, uint32_t size);
QV2_EXPORT uint32_t QV2CloseProfile(ProfileHandle p);
QV2_EXPORT ProfileHandle QV2CreateStandardProfile(uint32_t id);
QV2_EXPORT uint32_t QV2GetProfileSupportInfo(ProfileHandle p, ProfileSupportInfo *info);
QV2_EXPORT TransformHandle QV2LoadTransform(uint32_t sourceKind, const void *source);
QV2_EXPORT uint32_t QV2SaveTransform(TransformHandle h, uint32_t destinationKind, void *destination,
                                     uint32_t bufferSize);
QV2_EXPORT uint32_t QV2SaveTransformToIcc(TransformHandle h, uint32_t lutType,
                                          const char *fileName);
QV2_EXPORT uint32_t QV2GetHWSize(TransformHandle h);
QV2_EXPORT uint32_t QV2ExpandTransform(TransformHandle h, uint32_t inputCount,
                                       uint32_t outputCount);
QV2_EXPORT uint32_t QV2SaveTransformToHW(TransformHandle h, uint32_t destinationKind,
                                         void *destination, uint32_t bufferSize,
                                         uint32_t byteOrder);

/* CMP family: every function returns a 16-bit status, 0 = success */
QV2_EXPORT uint16_t CMPGetColorMatching_unitno(uint32_t *count);
QV2_EXPORT uint16_t CMPColorMatching_init(uint32_t unit, uint32_t intent,
                                          const ProfileSource *input, const ProfileSource *output);
QV2_EXPORT uint16_t CMPColorMatching_init16(uint32_t unit, uint32_t intent,
                                            const ProfileSource *input,
                                            const ProfileSource *output);
QV2_EXPORT uint16_t CMPColorMatching_Proofinit(uint32_t unit, int32_t profileCount,
                                               const uint32_t *intents,
                                               const ProfileSource *const *sources);
QV2_EXPORT uint16_t CMPColorMatching_Proofinit16(uint32_t unit, int32_t profileCount,
                                                 const uint32_t *intents,
                                                 const ProfileSource *const *sources);
QV2_EXPORT uint16_t CMPColorMatching_Linkinit(uint32_t unit, const ProfileSource *deviceLink);
QV2_EXPORT uint16_t CMPColorMatching_Linkinit16(uint32_t unit, const ProfileSource *deviceLink);
QV2_EXPORT uint16_t CMPLoadDeviceLinkProfile(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPLoadDeviceLinkProfile16(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPColorMatching_exec(uint32_t unit, const uint8_t *in, uint8_t *out,
                                          int32_t pixelCount);
QV2_EXPORT uint16_t CMPColorMatching_exec16(uint32_t unit, const uint16_t *in, uint16_t *out,
                                            uint32_t pixelCount);
QV2_EXPORT uint16_t CMPColorMatching_end(uint32_t unit);
QV2_EXPORT uint16_t CMPColorMatching_end16(uint32_t unit);
QV2_EXPORT uint16_t CMPGetInputChannels(uint32_t unit, uint8_t *channels);
QV2_EXPORT uint16_t CMPGetOutputChannels(uint32_t unit, uint8_t *channels);
QV2_EXPORT uint16_t CMPGetInputColorSpace(uint32_t unit, uint32_t *space);
QV2_EXPORT uint16_t CMPGetOutputColorSpace(uint32_t unit, uint32_t *space);
QV2_EXPORT uint16_t CMPGetImageMode(int32_t unit, uint32_t *mode);
QV2_EXPORT uint16_t CMPLoadInnerLut(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPSaveInnerLut(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPSaveDeviceLinkProfile(uint32_t unit, const char *fileName);
QV2_EXPORT uint16_t CMPGetVersion(uint8_t *record); /* 10 bytes */
QV2_EXPORT uint16_t CMPCheckProfileValid(const ProfileExpectation *expected,
                                         const ProfileSource *source, ProfileCheckResult *result);
QV2_EXPORT uint16_t CMPHardwareColorMatching_init(HardwareTable *table, int32_t profileCount,
                                                  const uint32_t *intents,
                                                  const ProfileSource *const *sources,
                                                  uint16_t options, const char *fileName);
QV2_EXPORT uint16_t CMPHardwareColorMatching_end(HardwareTable *table);

#ifdef __cplusplus
}
#endif

#endif /* QV2_API_H */
