// The pixel layouts of image translation: what each QV2_PIXEL_ value stores and where.
#pragma once
#include <cstdint>

#include "core/types.h"
#include "qv2/extensions.h"

namespace qv2 {

enum class SampleType : u8 { U8, U16, F32 };

struct PixelLayout {
    u8 colours;  // colour channels: 1 (grey), 3 or 4
    SampleType type;
    u8 stored;            // channels stored per pixel, alpha and padding included
    std::int8_t alpha;    // stored index of alpha, -1 for none
    std::int8_t padding;  // stored index of the padding channel, -1 for none
    u8 order[4];          // stored index of each colour channel (R, G, B or C, M, Y, K)
    u8 sampleBytes;       // 1, 2 or 4
    u8 pixelBytes;        // stored * sampleBytes
};

constexpr u32 PIXEL_FLAGS = QV2_PIXEL_PREMULTIPLIED | QV2_PIXEL_SWAP_BYTES | QV2_PIXEL_INVERTED;

// A format value taken apart: its layout and flags. valid is false for an unknown layout, an
// unknown flag, or a flag that means nothing for the layout (premultiplied without alpha, byte
// swapping of anything but 16-bit samples, inversion of anything but CMYK).
struct PixelFormat {
    bool valid;
    PixelLayout layout;
    bool premultiplied, swapped, inverted;
};

PixelFormat DecodePixelFormat(u32 format);

}  // namespace qv2
