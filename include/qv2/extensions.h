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
