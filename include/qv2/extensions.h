/* libqv2 - the functions beyond the classic interface of api.h.
 *
 * Everything here is opt-in: the classic functions and objects of api.h behave exactly as they
 * did without this header. These functions are exported by libqv2.so and qv2.dll beside the
 * classic ones and follow the same conventions: 0 (or null) on failure with a code in
 * QV2GetLastError(), any thread may call any of them, a handle that is not (or no longer) the
 * library's is answered as a null one. */
#ifndef QV2_EXTENSIONS_H
#define QV2_EXTENSIONS_H

#include <stddef.h>
#include <stdint.h>

#include "qv2/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Profiles and the library ---- */

/* Which tags QV2LoadProfileTags reads: every tag the library knows. */
#define QV2_TAGS_ALL 0xFFFFFFFFu

/* Loads the tags the mask selects into the profile's tag directory, as QV2GetProfileSupportInfo
 * then reads them (QV2_TAGS_ALL for every tag). 1, or 0 with the profile layer's code copied
 * into QV2GetLastError(): 11 (null or closed handle), 12 (none of the selected tags), 5, 4, 1. */
QV2_EXPORT uint32_t QV2LoadProfileTags(ProfileHandle profile, uint32_t mask);

/* The profile's ICC bytes as the library writes them. With a null buffer, stores the size in
 * *size and returns 1; otherwise fills buffer when *size is large enough (storing the size
 * used), else 0 with 11 and the size needed in *size. 0: 11 (null handle or size), 5, 1. */
QV2_EXPORT uint32_t QV2GetProfileBytes(ProfileHandle profile, void *buffer, uint32_t *size);

/* The short name of a built-in profile ("srgb", "lab", ...), unique among the 25, for
 * QV2_STANDARD_FIRST to QV2_STANDARD_LAST; null (code 11) for another id. The text is static. */
QV2_EXPORT const char *QV2GetStandardProfileName(uint32_t id);

/* A one-line description of a built-in profile ("sRGB primaries, D65 white, the sRGB tone
 * curve"), for the same ids; null (code 11) for another id. The text is static. */
QV2_EXPORT const char *QV2GetStandardProfileDescription(uint32_t id);

/* The id of the built-in profile of that short name, or 0 (code 11) when no profile has it. */
QV2_EXPORT uint32_t QV2FindStandardProfile(const char *name);

/* The profile layer's own code of the calling thread's last profile failure (QV2GetLastError()
 * shows only the copies some functions make of it). */
QV2_EXPORT uint32_t QV2GetProfileError(void);

/* The copyright line the library writes into the device links and profiles it makes. Static. */
QV2_EXPORT const char *QV2GetCopyright(void);

/* An error code in words ("file not found"); "unknown error" for a code the library never gives.
 * The text is static. */
QV2_EXPORT const char *QV2GetErrorText(uint32_t code);

/* ---- Profile inspection: what a profile holds, read from its bytes as they are stored ----
 *
 * These read the profile's ICC bytes (a file profile's file, read again at each call), never
 * the tag directory of the last QV2LoadProfileTags, which they leave as it is. Every offset,
 * count and size is checked against the bytes; a tag is the first of that signature in the tag
 * table. Failures: 11 (null or closed handle, null pointer, buffer too small), 101 (no such
 * tag), 102 (an element of another type), 5 (an element that does not fit the profile, or whose
 * own counts run past its end), 4 and 1. */

/* The header, every number in host order and each signature as a number whose most significant
 * byte is its first character ('RGB ' is 0x52474220). */
typedef struct QV2ProfileHeader {
    uint32_t size;        /* the size field, in bytes */
    uint32_t cmmType;     /* preferred CMM */
    uint32_t version;     /* 0x02200000 is 2.2.0 */
    uint32_t deviceClass; /* 'mntr', 'prtr', 'scnr', 'link', 'spac', 'abst', 'nmcl' */
    uint32_t colorSpace;  /* data colour space */
    uint32_t pcs;         /* connection space (a device link's output space) */
    uint16_t dateTime[6]; /* year, month, day, hours, minutes, seconds */
    uint32_t magic;       /* 'acsp' */
    uint32_t platform;
    uint32_t flags;
    uint32_t manufacturer;
    uint32_t model;
    uint32_t attributes[2];
    uint32_t renderingIntent; /* 0 to 3 */
    double illuminant[3];     /* X, Y, Z */
    uint32_t creator;
} QV2ProfileHeader;

/* The profile's header. 1, or 0 with 11. */
QV2_EXPORT uint32_t QV2GetProfileHeader(ProfileHandle profile, QV2ProfileHeader *header);

/* One entry of the tag table. */
typedef struct QV2ProfileTag {
    uint32_t signature; /* the tag, 'desc' */
    uint32_t type;      /* the element's type ('mluc'); 0 when the element is not within */
    uint32_t offset;    /* from the start of the profile */
    uint32_t size;
    uint32_t within; /* 1 when the element lies wholly inside the profile's bytes */
} QV2ProfileTag;

/* The tag table in stored order, duplicates included. With a null tags, stores the number of
 * entries in *count and returns 1; otherwise fills tags when *count is large enough (storing the
 * number used), else 0 with 11 and the number needed in *count. 0 with 5 when the table itself
 * runs past the end of the profile. */
QV2_EXPORT uint32_t QV2GetProfileTags(ProfileHandle profile, QV2ProfileTag *tags, uint32_t *count);

/* A tag's text as UTF-8 with a terminating NUL: a 'desc' (its ASCII part), 'text' or 'mluc'
 * element (the English record, else the first; its UTF-16 is big-endian, as ICC stores it).
 * Bytes above 127 in 'desc' and 'text' are read as Latin-1, a lone surrogate of an 'mluc' as
 * U+FFFD. *size is the buffer's size in bytes, NUL included; with a null text, stores the size
 * needed and returns 1; a buffer too small gives 0 with 11 and the size needed in *size. */
QV2_EXPORT uint32_t QV2GetProfileText(ProfileHandle profile, uint32_t tag, char *text,
                                      uint32_t *size);

/* The first value of a tag's 'XYZ ' element ('wtpt', 'rXYZ', ...). */
QV2_EXPORT uint32_t QV2GetProfileXYZ(ProfileHandle profile, uint32_t tag, double xyz[3]);

/* Kinds of tone curve. */
#define QV2_CURVE_IDENTITY 0u   /* a 'curv' without entries */
#define QV2_CURVE_GAMMA 1u      /* a 'curv' with one entry: y = x ^ parameters[0] */
#define QV2_CURVE_TABLE 2u      /* a 'curv' of `entries` samples, interpolated linearly */
#define QV2_CURVE_PARAMETRIC 3u /* a 'para' of function type `function` (0 to 4) */

typedef struct QV2CurveInfo {
    uint32_t kind;        /* QV2_CURVE_* */
    uint32_t entries;     /* samples of a table */
    uint32_t function;    /* a 'para' element's function type */
    double parameters[7]; /* gamma: [0]; parametric: g, a, b, c, d, e, f as the type has them,
                             the rest 0 */
} QV2CurveInfo;

/* What a tag's tone curve ('curv' or 'para', as 'rTRC', 'kTRC', ...) is. */
QV2_EXPORT uint32_t QV2GetProfileCurve(ProfileHandle profile, uint32_t tag, QV2CurveInfo *curve);

/* A tag's tone curve at count evenly spaced inputs from 0 to 1 (count >= 2), each clipped to
 * 0 to 1, as the library evaluates it. */
QV2_EXPORT uint32_t QV2SampleProfileCurve(ProfileHandle profile, uint32_t tag, double *values,
                                          uint32_t count);

/* Stages of a lookup-table element, as bits of QV2TableInfo.stages. */
#define QV2_STAGE_MATRIX 0x1u         /* a 3 by 3 matrix ('mft1' and 'mft2' always have one) */
#define QV2_STAGE_INPUT_CURVES 0x2u   /* 'mft1'/'mft2' input tables, 'mAB ' A, 'mBA ' B curves */
#define QV2_STAGE_GRID 0x4u           /* a sampled grid */
#define QV2_STAGE_OUTPUT_CURVES 0x8u  /* 'mft1'/'mft2' output tables, 'mAB ' B, 'mBA ' A curves */
#define QV2_STAGE_MIDDLE_CURVES 0x10u /* the M curves of an 'mAB ' or 'mBA ' */

typedef struct QV2TableInfo {
    uint32_t type; /* 'mft1', 'mft2', 'mAB ' or 'mBA ' */
    uint32_t inputChannels;
    uint32_t outputChannels;
    uint32_t stages;        /* QV2_STAGE_* present */
    uint8_t gridPoints[16]; /* points along each input; 0 beyond the inputs or without a grid */
    uint32_t gridBytes;     /* bytes per grid value: 1 or 2 (0 without a grid) */
    uint32_t inputEntries;  /* entries of each input and output table ('mft2'; 256 for */
    uint32_t outputEntries; /* 'mft1'; 0 for 'mAB ' and 'mBA ', whose curves are elements) */
} QV2TableInfo;

/* The shape of a tag's lookup table ('A2B0', 'B2A1', ...). */
QV2_EXPORT uint32_t QV2GetProfileTable(ProfileHandle profile, uint32_t tag, QV2TableInfo *table);

/* ---- Transforms ---- */

/* Kinds of transform object, as QV2GetTransformKind gives them. */
#define QV2_KIND_LUT8 2u    /* lookup table, 8-bit pixels */
#define QV2_KIND_LUT16 3u   /* lookup table, 16-bit pixels */
#define QV2_KIND_MATRIX8 4u /* matrix-shaper, 8-bit pixels */
#define QV2_KIND_MATRIX16 5u

/* The kind of the transform's object: QV2_KIND_*, or 0 for a loaded object of no known kind
 * (which translates nothing) and, with 11, for a null or deleted handle. */
QV2_EXPORT uint32_t QV2GetTransformKind(TransformHandle transform);

/* ---- Build flags, OR'd into the mode of QV2CreateTransform ---- */

/* Precise transforms: finer grids and rounded reductions to 8 bits. Without the flag every
 * object is what the classic interface defines. */
#define QV2_BUILD_PRECISE 0x100u
/* Black-point compensation: the source's black point is mapped to the destination's, in XYZ. */
#define QV2_BUILD_BPC 0x200u

/* ---- Images: pixel layouts, alpha, strides, depths and threads ---- */

/* Pixel formats of QV2TranslateImage: one value per layout, with the flags below OR'd in. */
#define QV2_PIXEL_GREY8 1u
#define QV2_PIXEL_GREY16 2u
#define QV2_PIXEL_GREY_F32 3u
#define QV2_PIXEL_RGB8 4u
#define QV2_PIXEL_RGB16 5u
#define QV2_PIXEL_RGB_F32 6u
#define QV2_PIXEL_BGR8 7u
#define QV2_PIXEL_BGR16 8u
#define QV2_PIXEL_RGBA8 9u
#define QV2_PIXEL_RGBA16 10u
#define QV2_PIXEL_RGBA_F32 11u
#define QV2_PIXEL_BGRA8 12u
#define QV2_PIXEL_BGRA16 13u
#define QV2_PIXEL_ARGB8 14u
#define QV2_PIXEL_ABGR8 15u
#define QV2_PIXEL_RGBX8 16u /* the padding byte of a destination is left as it was */
#define QV2_PIXEL_BGRX8 17u
#define QV2_PIXEL_CMYK8 18u
#define QV2_PIXEL_CMYK16 19u
#define QV2_PIXEL_CMYK_F32 20u
/* Colour channels multiplied by alpha. */
#define QV2_PIXEL_PREMULTIPLIED 0x10000u
/* 16-bit values in the other byte order than the host's. */
#define QV2_PIXEL_SWAP_BYTES 0x20000u
/* CMYK stored inverted (255 is no ink). */
#define QV2_PIXEL_INVERTED 0x40000u

/* Translates width x height pixels from one layout into another through a transform.
 *
 * Channels: the source's colour channels must be those of the transform's input (3 for an
 * RGB, Lab or other three-channel space, 4 for CMYK and other four-channel ones) and the
 * destination's those of its output. A GREY format stands for three equal channels of an 'RGB '
 * side: a grey source is repeated into R, G and B; a grey destination takes the second (green)
 * channel, which is the grey value of a transform ending in a grey profile (api.h).
 *
 * Depths: a side of another depth than the transform's is converted, rounding to nearest:
 * 8 to 16 bits times 257 (times 256 for Lab colours, whose 8-bit codes are the upper byte),
 * 16 to 8 bits divided by 257 (256 for Lab, at most 255). An 8-bit transform fed 16-bit pixels
 * runs its 8-bit kernel on the rounded values. Floats are 0 to 1 for every channel (CMYK too;
 * for Lab 1 is the largest code, 255 or 65280): clipped (NaN is 0), scaled to the transform's
 * depth and rounded (so a 16-bit transform keeps 16 bits of them); results are the kernel's
 * value over its full scale.
 *
 * Alpha is carried over, scaled between depths as above (by 257); a destination with alpha from
 * a source without it is opaque; a source's alpha with no destination alpha is dropped.
 * Premultiplied source colours are divided by their alpha into the transform's depth (rounded,
 * at most full scale; alpha 0 gives 0 in every channel) and premultiplied destination colours
 * are multiplied by the destination's alpha (rounded). The padding byte of RGBX8 and BGRX8 is
 * ignored in a source and left as it was in a destination. QV2_PIXEL_SWAP_BYTES applies to
 * 16-bit formats only, QV2_PIXEL_INVERTED to CMYK only, QV2_PIXEL_PREMULTIPLIED to formats
 * with alpha only; elsewhere the format is refused.
 *
 * Rows: each side's rows are its rowBytes apart (negative for bottom-up images, any value for a
 * single row); rows may be padded and need no alignment. Source and destination may be the same
 * buffer (the same address and rowBytes) when both layouts have the same size per pixel; images
 * that overlap otherwise are refused. A height of 0 succeeds and writes nothing.
 *
 * Threads: 0 or 1 works on the calling thread; N > 1 splits the rows into N bands (at most one
 * per row and 256 in all), each on a thread started for the call and joined before it returns.
 * This is the only place the library starts threads. A band whose thread cannot be started is
 * translated by the calling thread. The bytes written do not depend on the number of threads.
 *
 * Returns 1, or 0 with 11: a null or deleted transform or pointer, width 0, an unknown format or
 * flag, channels that do not match the transform, rows shorter than a row of pixels (for more
 * than one row), sizes whose products overflow or pass the end of the address space, images that
 * overlap; the kernel's code otherwise. */
QV2_EXPORT uint32_t QV2TranslateImage(TransformHandle transform, const void *source,
                                      uint32_t sourceFormat, ptrdiff_t sourceRowBytes,
                                      void *destination, uint32_t destinationFormat,
                                      ptrdiff_t destinationRowBytes, uint32_t width,
                                      uint32_t height, uint32_t threads);

#ifdef __cplusplus
}
#endif

#endif /* QV2_EXTENSIONS_H */
