// Simplex interpolation in 17-point grids, shared by the 8-bit and 16-bit lookup-table kernels.
//
// Every (inputs, outputs, table presence) case is its own instantiation of LutCase, so strides,
// table sizes and the last-node shortcut are compile-time constants and no branch that depends
// only on the object is taken per pixel. LutCase is the scalar reference; a vectorised variant of
// a case can be selected beside it in the entry point and checked against it.
#pragma once
#include <cstring>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "core/types.h"

namespace lut {

// Distances in grid entries between neighbouring nodes along each input axis (axis 0 is the
// first input channel), and the first entry of the node at 16 on every axis.
template <u32 In, u32 Out>
struct Shape;
template <u32 Out>
struct Shape<3, Out> {
    static constexpr u32 stride[3] = {17 * 17 * Out, 17 * Out, Out};
    static constexpr u32 lastNode = 16 * (stride[0] + stride[1] + stride[2]);
};
template <u32 Out>
struct Shape<4, Out> {
    static constexpr u32 stride[4] = {17 * 17 * 17 * Out, 17 * 17 * Out, 17 * Out, Out};
    static constexpr u32 lastNode = 16 * (stride[0] + stride[1] + stride[2] + stride[3]);
};
static_assert(Shape<3, 3>::lastNode == 14736 && Shape<3, 4>::lastNode == 19648);
static_assert(Shape<4, 3>::lastNode == 250560 && Shape<4, 4>::lastNode == 334080);
static_assert(Shape<4, 3>::stride[0] == 14739 && Shape<4, 4>::stride[0] == 19652);

// The vertices after the base node (offsets from it, the last one the opposite corner) and their
// weights in 4096ths of a cell.
template <u32 In>
struct Simplex {
    u32 offset[In];
    s32 weight[In];
};

// The six tetrahedra of a cube cell, tested in this order.
template <u32 Out>
inline Simplex<3> SelectTetrahedron(s32 f0, s32 f1, s32 f2) {
    constexpr u32 s0 = Shape<3, Out>::stride[0];
    constexpr u32 s1 = Shape<3, Out>::stride[1];
    constexpr u32 s2 = Shape<3, Out>::stride[2];
    constexpr u32 all = s0 + s1 + s2;
    if (f0 >= f1) {
        if (f1 >= f2) return {{s0, s0 + s1, all}, {f0 - f1, f1 - f2, f2}};
        if (f0 >= f2) return {{s0, s0 + s2, all}, {f0 - f2, f2 - f1, f1}};
        return {{s2, s0 + s2, all}, {f2 - f0, f0 - f1, f1}};
    }
    if (f0 >= f2) return {{s1, s0 + s1, all}, {f1 - f0, f0 - f2, f2}};
    if (f1 >= f2) return {{s1, s1 + s2, all}, {f1 - f2, f2 - f0, f0}};
    return {{s2, s1 + s2, all}, {f2 - f1, f1 - f0, f0}};
}

// The 24 simplices of a four-dimensional cell: the axes ordered by falling fraction (five
// compare-exchanges), vertex j adding the stride of the j-th axis. Equal fractions may come in
// either order; the vertex between them has weight 0.
template <u32 Out>
inline Simplex<4> SelectSimplex4(s32 f0, s32 f1, s32 f2, s32 f3) {
    s32 f[4] = {f0, f1, f2, f3};
    u32 s[4] = {Shape<4, Out>::stride[0], Shape<4, Out>::stride[1], Shape<4, Out>::stride[2],
                Shape<4, Out>::stride[3]};
    auto order = [&](int a, int b) {
        if (f[b] > f[a]) {
            const s32 tf = f[a];
            f[a] = f[b];
            f[b] = tf;
            const u32 ts = s[a];
            s[a] = s[b];
            s[b] = ts;
        }
    };
    order(0, 1);
    order(2, 3);
    order(0, 2);
    order(1, 3);
    order(1, 2);
    return {{s[0], s[0] + s[1], s[0] + s[1] + s[2], s[0] + s[1] + s[2] + s[3]},
            {f[0] - f[1], f[1] - f[2], f[2] - f[3], f[3]}};
}

// What separates the 16-bit kernel from the 8-bit one.
struct Traits16 {
    using Sample = u16;
    using GridEntry = u16;
    using OutEntry = u16;
    static constexpr u32 inTableSize = 65536;
    static constexpr u32 outTableSize = 65536;
    static constexpr int shift = 12;        // interpolated value: 16 bits
    static constexpr s32 maxValue = 65535;
    static constexpr s32 lastNodeScale = 1;
};
struct Traits8 {
    using Sample = u8;
    using GridEntry = u8;
    using OutEntry = u8;
    static constexpr u32 inTableSize = 256;
    static constexpr u32 outTableSize = 4096;
    static constexpr int shift = 8;         // keeps 12 bits for the 4096-entry output tables
    static constexpr s32 maxValue = 4095;
    static constexpr s32 lastNodeScale = 16;
};

// One pixel loop for one case. Each pixel is read completely before its results are stored, so
// input and output may be the same buffer as long as output pixels are not larger than input.
template <typename T, u32 In, u32 Out, bool HasIn, bool HasOut>
void LutCase(const void *object, const typename T::Sample *input, typename T::Sample *output,
             u32 pixelCount) {
    using S = Shape<In, Out>;
    using G = typename T::GridEntry;
    const TransformHeader &h = ObjectHeader(object);
    const u16 *inTables = HasIn ? ObjectSection<u16>(object, h.inputOffset) : nullptr;
    const G *grid = ObjectSection<G>(object, h.gridOffset);
    const typename T::OutEntry *outTables =
        HasOut ? ObjectSection<typename T::OutEntry>(object, h.outputOffset) : nullptr;

    for (u32 n = 0; n < pixelCount; ++n, input += In, output += Out) {
        s32 p[In];
        for (u32 c = 0; c < In; ++c) {
            p[c] = HasIn ? s32(inTables[c * T::inTableSize + input[c]]) : s32(input[c]);
        }

        s32 r[Out];
        bool lastNode = false;
        if constexpr (Out == 3) {
            s32 all = p[0] & p[1] & p[2];
            if constexpr (In == 4) all &= p[3];
            lastNode = all == 65535;
        }
        if (lastNode) {
            for (u32 k = 0; k < Out; ++k) r[k] = s32(grid[S::lastNode + k]) * T::lastNodeScale;
        } else {
            u32 base = 0;
            for (u32 c = 0; c < In; ++c) base += u32(p[c] >> 12) * S::stride[c];
            Simplex<In> x;
            if constexpr (In == 3) {
                x = SelectTetrahedron<Out>(p[0] & 0xFFF, p[1] & 0xFFF, p[2] & 0xFFF);
            } else {
                x = SelectSimplex4<Out>(p[0] & 0xFFF, p[1] & 0xFFF, p[2] & 0xFFF, p[3] & 0xFFF);
            }
            const G *cell = grid + base;
            for (u32 k = 0; k < Out; ++k) {
                const s32 c0 = cell[k];
                s32 s = c0 * 4096;
                for (u32 j = 0; j < In; ++j) s += (s32(cell[x.offset[j] + k]) - c0) * x.weight[j];
                s >>= T::shift;
                r[k] = s < 0 ? 0 : (s > T::maxValue ? T::maxValue : s);
            }
        }

        for (u32 k = 0; k < Out; ++k) {
            output[k] = HasOut ? outTables[k * T::outTableSize + u32(r[k])]
                               : typename T::Sample(r[k]);
        }
    }
}

template <typename T>
using CaseFunction = void (*)(const void *, const typename T::Sample *, typename T::Sample *, u32);

// The case for an object's channel counts and table sections; null for a shape the kernels do
// not support (the fixed strides hold only for 17-point grids of 3 or 4 inputs and outputs).
template <typename T, bool HasIn, bool HasOut>
CaseFunction<T> SelectCaseFor(u32 in, u32 out) {
    if (in == 3 && out == 3) return &LutCase<T, 3, 3, HasIn, HasOut>;
    if (in == 3 && out == 4) return &LutCase<T, 3, 4, HasIn, HasOut>;
    if (in == 4 && out == 3) return &LutCase<T, 4, 3, HasIn, HasOut>;
    if (in == 4 && out == 4) return &LutCase<T, 4, 4, HasIn, HasOut>;
    return nullptr;
}

// The frame common to both kernels: argument checks, the temporary buffer of an in-place call
// whose output pixels are larger than its input pixels, the case, the copy back.
template <typename T, typename Select>
u32 RunLut(const void *object, const typename T::Sample *input, typename T::Sample *output,
           s32 pixelCount, Select select) {
    using Sample = typename T::Sample;
    if (object == nullptr || input == nullptr || output == nullptr || pixelCount < 0) {
        return Fail(QV2_ERR_INVALID_ARG);
    }
    const TransformHeader &h = ObjectHeader(object);
    const u32 count = u32(pixelCount);
    const std::size_t outSamples = std::size_t(h.outputChannels) * count;

    BlockGuard<Sample> temp;
    Sample *dest = output;
    if (static_cast<const void *>(input) == static_cast<const void *>(output) &&
        h.inputChannels < h.outputChannels && count != 0) {
        temp.reset(AllocBlock(outSamples * sizeof(Sample)));
        if (!temp) return Fail(QV2_ERR_NO_MEMORY);
        dest = temp.get();
    }

    const CaseFunction<T> run = select(h);
    if (run == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    run(object, input, dest, count);
    if (temp) std::memcpy(output, temp.get(), outSamples * sizeof(Sample));
    return 1;
}

}  // namespace lut
