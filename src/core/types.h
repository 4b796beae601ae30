// Fixed-width integer names used throughout the library, and the public handle types.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qv2/api.h"

namespace qv2 {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using u64 = std::uint64_t;
using s64 = std::int64_t;

// A four-character signature as a number whose most significant byte is the first character.
constexpr u32 Sig(const char (&s)[5]) {
    return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3]));
}

}  // namespace qv2
