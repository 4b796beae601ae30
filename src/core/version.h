// The library's version record: version 2.1.0.2, dated 5 December 2003.
#pragma once
#include "core/types.h"

namespace qv2 {

constexpr u32 LIBRARY_VERSION = 0x02010002u;
constexpr u32 LIBRARY_VERSION_RESERVED = 0;
constexpr u32 LIBRARY_VERSION_DATE = 20031205u;

}  // namespace qv2
