// Byte-order and sample-width helpers. Files are big-endian, memory is host order.
#pragma once
#include <cstring>

#include "core/signatures.h"
#include "core/types.h"

namespace qv2 {

constexpr u32 Swap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr u16 Swap16(u16 v) { return u16((v >> 8) | (v << 8)); }
constexpr u8 HighByte16(u16 v) { return u8(v >> 8); }

// 255 widens to 65535, except in Lab where 8-bit codes are the upper byte (255 -> 65280).
constexpr u16 Widen8To16(u8 v, u32 colourSpace) {
    return colourSpace == SPACE_LAB ? u16(v << 8) : u16(v * 257u);
}

// Unaligned big-endian reads and writes of image bytes.
inline u32 ReadBE32(const u8 *p) {
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
inline u16 ReadBE16(const u8 *p) { return u16((p[0] << 8) | p[1]); }
inline void WriteBE32(u8 *p, u32 v) {
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// Host-order access to a field at any byte offset, without alignment assumptions.
template <typename T>
inline T LoadAt(const void *base, std::size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const u8 *>(base) + offset, sizeof v);
    return v;
}
template <typename T>
inline void StoreAt(void *base, std::size_t offset, T v) {
    std::memcpy(static_cast<u8 *>(base) + offset, &v, sizeof v);
}

}  // namespace qv2
