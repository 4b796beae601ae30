// TIFF's LZW compression of one strip, as libtiff decodes it: 9- to 12-bit codes, most
// significant bit first, the code width growing one code early, a Clear code when the table is
// full. Safe to call from several threads at once (each call has its own table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv2tool {

void CompressLzw(const uint8_t *data, size_t size, std::vector<uint8_t> &out);

// The most bytes CompressLzw can give for `size` bytes.
size_t LzwBound(size_t size);

}  // namespace qv2tool
