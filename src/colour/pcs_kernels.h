// The per-triple bodies of the 16-bit XYZ/Lab conversions, inline for the loops that run them on
// every grid node. No argument checks: the callers have made them. Input and output may be the
// same array (every input is read before anything is stored).
#pragma once
#include <cstdint>

#include "colour/pcs_encoding.h"
#include "core/types.h"

namespace qv2 {

namespace pcs_detail {

inline u16 Clamp16(s32 v) { return v < 0 ? u16(0) : v > 65535 ? u16(65535) : u16(v); }

// 500 x 256 / 32768 per cube-root unit above the linear segment, 7.787 v + 16/116 below it,
// both times 8000 (a) or 6400 (b).
inline s32 FA(u32 v) {
    return v >= 291 ? s32(CUBE_ROOT_TABLE[v]) * 8000 : s32(v) * 62296 + 36157793;
}
inline s32 FB(u32 v) {
    return v >= 291 ? s32(CUBE_ROOT_TABLE[v]) * 6400 : s32(v) * 49837 + 28926234;
}

// Inverse of f on the 2^31 scale, back to the 32768 scale.
inline u32 InverseF(std::uint64_t f) {
    if (f > 444314367u) {
        const std::uint64_t h = (((f * f) >> 32) * f) >> 46;
        return h > 65535 ? 65535u : u32(h);
    }
    const std::uint64_t s = (f * 275778047u) >> 31;
    return s < 38038351u ? 0u : u32((s - 38038351u) >> 16);
}

}  // namespace pcs_detail

// Normalised XYZ16 to Lab16.
inline void XyzToLab16Triple(const u16 *xyz, u16 *lab) {
    using namespace pcs_detail;
    const u32 x = xyz[0], y = xyz[1], z = xyz[2];
    const s32 l =
        y <= 290 ? (s32(y) * 36854) >> 11 : (s32(CUBE_ROOT_TABLE[y]) * 37863 - 0xA333333) >> 14;
    const s32 a = (FA(x) - FA(y) + 0x4000000) >> 11;
    const s32 b = (FB(y) - FB(z) + 0x8000000) >> 12;
    lab[0] = Clamp16(l);
    lab[1] = Clamp16(a);
    lab[2] = Clamp16(b);
}

// Lab16 to normalised XYZ16.
inline void LabToXyz16Triple(const u16 *lab, u16 *xyz) {
    using namespace pcs_detail;
    const u32 l = lab[0], a = lab[1], b = lab[2];
    const std::uint64_t fy = std::uint64_t(l) * 28359u + 296204641u;
    u32 x = 0, z = 0;
    if (a > 32768) {
        x = InverseF(fy + std::uint64_t(a - 32768) * 16777u);
    } else {
        const std::uint64_t d = std::uint64_t(32768 - a) * 16777u;
        if (d < fy) x = InverseF(fy - d);
    }
    if (b < 32768) {
        z = InverseF(fy + std::uint64_t(32768 - b) * 41943u);
    } else {
        const std::uint64_t d = std::uint64_t(b - 32768) * 41943u;
        if (d < fy) z = InverseF(fy - d);
    }
    u32 y;
    if (l >= 5223) {
        const std::uint64_t h = (((fy * fy) >> 32) * fy) >> 46;
        y = h > 65535 ? 65535u : u32(h);
    } else {
        // L* / 903.29 in codes: 32768 x 65536 / (652.8 x 903.29) = 3641.85.
        y = (l * 3642u + 32768u) >> 16;
    }
    xyz[0] = u16(x);
    xyz[1] = u16(y);
    xyz[2] = u16(z);
}

}  // namespace qv2
