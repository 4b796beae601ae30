// Simplex interpolation written out plainly, for comparison with the kernels and with model
// evaluation: the axes sorted by falling fraction (stably), a walk of vertices from the base node
// to the opposite corner, weights from the fraction differences, sums in 64-bit signed arithmetic.
#pragma once
#include <algorithm>
#include <cstdint>

#include "core/types.h"

namespace fixtures {

// step x (value at base) plus, for each vertex, (its value - value at base) x its weight: the
// interpolated value times step, before the caller's rounding. value(index) reads the grid at an
// entry index; stride and fraction hold one entry per input axis.
template <typename Value>
std::int64_t ReferenceSimplexSum(Value value, qv2::u32 base, const qv2::u32 *stride,
                                 const std::int64_t *fraction, qv2::u32 inputs, std::int64_t step) {
    qv2::u32 axes[8];
    for (qv2::u32 a = 0; a < inputs; ++a) axes[a] = a;
    std::stable_sort(axes, axes + inputs,
                     [&](qv2::u32 a, qv2::u32 b) { return fraction[a] > fraction[b]; });
    const std::int64_t v0 = value(base);
    std::int64_t sum = step * v0;
    qv2::u32 vertex = base;
    for (qv2::u32 j = 0; j < inputs; ++j) {
        vertex += stride[axes[j]];
        const std::int64_t next = j + 1 < inputs ? fraction[axes[j + 1]] : 0;
        sum += (value(vertex) - v0) * (fraction[axes[j]] - next);
    }
    return sum;
}

}  // namespace fixtures
