/*
 * Turns a format number into a description of a pixel's memory layout. The value without its flag
 * bits picks a row of a compile-time table, and the flags are then checked against that row.
 */
#include "kernels/pixel_formats.h"

#include <iterator>

namespace qv2 {

namespace {

// Offsets count samples, not bytes: BGR8's 2, 1, 0 puts the first colour in the third stored
// sample. An alpha or padding of -1 means none; offsets past the colour count are filler zeros.
constexpr PixelLayout Layout(u8 colours, SampleType type, u8 stored, std::int8_t alpha,
                             std::int8_t padding, u8 o0, u8 o1, u8 o2, u8 o3) {
    // RGBA16 stores 4 samples of 2 bytes, so its pixel takes 8 bytes.
    const u8 sampleBytes = type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
    return {colours,     type,
            stored,      alpha,
            padding,     {o0, o1, o2, o3},
            sampleBytes, u8(stored * sampleBytes)};
}

constexpr SampleType U8 = SampleType::U8, U16 = SampleType::U16, F32 = SampleType::F32;

// By format value, from QV2_PIXEL_GREY8 (1) on.
constexpr PixelLayout LAYOUTS[] = {
    Layout(1, U8, 1, -1, -1, 0, 0, 0, 0),   // GREY8
    Layout(1, U16, 1, -1, -1, 0, 0, 0, 0),  // GREY16
    Layout(1, F32, 1, -1, -1, 0, 0, 0, 0),  // GREY_F32
    Layout(3, U8, 3, -1, -1, 0, 1, 2, 0),   // RGB8
    Layout(3, U16, 3, -1, -1, 0, 1, 2, 0),  // RGB16
    Layout(3, F32, 3, -1, -1, 0, 1, 2, 0),  // RGB_F32
    Layout(3, U8, 3, -1, -1, 2, 1, 0, 0),   // BGR8
    Layout(3, U16, 3, -1, -1, 2, 1, 0, 0),  // BGR16
    Layout(3, U8, 4, 3, -1, 0, 1, 2, 0),    // RGBA8
    Layout(3, U16, 4, 3, -1, 0, 1, 2, 0),   // RGBA16
    Layout(3, F32, 4, 3, -1, 0, 1, 2, 0),   // RGBA_F32
    Layout(3, U8, 4, 3, -1, 2, 1, 0, 0),    // BGRA8
    Layout(3, U16, 4, 3, -1, 2, 1, 0, 0),   // BGRA16
    Layout(3, U8, 4, 0, -1, 1, 2, 3, 0),    // ARGB8
    Layout(3, U8, 4, 0, -1, 3, 2, 1, 0),    // ABGR8
    Layout(3, U8, 4, -1, 3, 0, 1, 2, 0),    // RGBX8
    Layout(3, U8, 4, -1, 3, 2, 1, 0, 0),    // BGRX8
    Layout(4, U8, 4, -1, -1, 0, 1, 2, 3),   // CMYK8
    Layout(4, U16, 4, -1, -1, 0, 1, 2, 3),  // CMYK16
    Layout(4, F32, 4, -1, -1, 0, 1, 2, 3),  // CMYK_F32
};
// Catches a missing or extra row, but not two rows exchanged.
static_assert(std::size(LAYOUTS) == QV2_PIXEL_CMYK_F32);

}  // namespace

PixelFormat DecodePixelFormat(u32 format) {
    PixelFormat f{};
    const u32 base = format & ~PIXEL_FLAGS;
    // Base 0 must stop here, since base - 1 would wrap around.
    if (base < QV2_PIXEL_GREY8 || base > QV2_PIXEL_CMYK_F32) return f;
    f.layout = LAYOUTS[base - 1];
    f.premultiplied = (format & QV2_PIXEL_PREMULTIPLIED) != 0;
    f.swapped = (format & QV2_PIXEL_SWAP_BYTES) != 0;
    f.inverted = (format & QV2_PIXEL_INVERTED) != 0;
    // A rejected flag combination still returns its layout filled in, so only this field tells.
    // Alpha may sit at 0, as in ARGB8.
    f.valid = (!f.premultiplied || f.layout.alpha >= 0) &&
              (!f.swapped || f.layout.type == SampleType::U16) &&
              (!f.inverted || f.layout.colours == 4);
    return f;
}

}  // namespace qv2
