// Simplex interpolation in 17-point grids, shared by the 8-bit and 16-bit lookup-table kernels.
//
// Every (inputs, outputs, table presence) case is its own instantiation of LutCase, so strides,
// table sizes and the last-node shortcut are compile-time constants and no branch that depends
// only on the object is taken per pixel. LutCase is the scalar reference; a vectorised variant of
// a case can be selected beside it in the entry point and checked against it.
#pragma once
#include <cstring>

#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "core/types.h"

namespace qv2 {

namespace lut {

// Distances in grid entries between neighbouring nodes along each input axis (axis 0 is the
// first input channel), and the first entry of the node at 16 on every axis.
template <u32 In, u32 Out>
struct Shape;
template <u32 Out>
struct Shape<3, Out> {
    static constexpr u32 STRIDE[3] = {17 * 17 * Out, 17 * Out, Out};
    static constexpr u32 LAST_NODE = 16 * (STRIDE[0] + STRIDE[1] + STRIDE[2]);
};
template <u32 Out>
struct Shape<4, Out> {
    static constexpr u32 STRIDE[4] = {17 * 17 * 17 * Out, 17 * 17 * Out, 17 * Out, Out};
    static constexpr u32 LAST_NODE = 16 * (STRIDE[0] + STRIDE[1] + STRIDE[2] + STRIDE[3]);
};
static_assert(Shape<3, 3>::LAST_NODE == 14736 && Shape<3, 4>::LAST_NODE == 19648);
static_assert(Shape<4, 3>::LAST_NODE == 250560 && Shape<4, 4>::LAST_NODE == 334080);
static_assert(Shape<4, 3>::STRIDE[0] == 14739 && Shape<4, 4>::STRIDE[0] == 19652);

// The vertices after the base node (offsets from it, the last one the opposite corner) and their
// weights in 4096ths of a cell.
template <u32 In>
struct Simplex {
    u32 offset[In];
    s32 weight[In];
};

// The simplex containing fractions f of a cell: the axes ordered by falling fraction (equal
// fractions by axis number, which changes nothing since the vertex between them has weight 0);
// vertex j adds the stride of the j-th axis, weight j is its fraction minus the next one, the last
// weight the smallest fraction. This picks one of the six tetrahedra of a cube cell, or one of the
// 24 simplices of a four-dimensional cell, without a branch: each axis's rank comes from the
// pairwise comparisons, which random pixels would make unpredictable as branches.
template <u32 In, u32 Out>
inline Simplex<In> SelectSimplex(const s32 (&f)[In]) {
    u32 rank[In] = {};
    for (u32 a = 0; a < In; ++a) {
        for (u32 b = a + 1; b < In; ++b) {
            const u32 aFirst = u32(f[a] >= f[b]);
            rank[b] += aFirst;
            rank[a] += 1 - aFirst;
        }
    }
    s32 sorted[In + 1];
    sorted[In] = 0;
    for (u32 i = 0; i < In; ++i) sorted[rank[i]] = f[i];
    Simplex<In> x;
    for (u32 j = 0; j < In; ++j) x.weight[j] = sorted[j] - sorted[j + 1];
    // Vertex j: the strides of the axes ranked j or earlier. Summing masked strides is quicker
    // for three axes, sorting the strides through memory for four.
    if constexpr (In == 3) {
        for (u32 j = 0; j < In; ++j) {
            u32 offset = 0;
            for (u32 i = 0; i < In; ++i)
                offset += Shape<In, Out>::STRIDE[i] & (0u - u32(rank[i] <= j));
            x.offset[j] = offset;
        }
    } else {
        u32 stride[In];
        for (u32 i = 0; i < In; ++i) stride[rank[i]] = Shape<In, Out>::STRIDE[i];
        u32 offset = 0;
        for (u32 j = 0; j < In; ++j) {
            offset += stride[j];
            x.offset[j] = offset;
        }
    }
    return x;
}

// The same selection for strides known only at run time: the tables of profiles, of any grid
// size, and (with corner indices as strides) any table of a cell's corners. On a grid of one value
// per node, the step from one vertex to the next is the falling unit stride of the axis it adds,
// so the number of unit strides above it names that axis, whose own stride is added instead.
template <u32 In>
inline Simplex<In> SelectSimplex(const s32 (&f)[In], const u32 (&stride)[In]) {
    using Unit = Shape<In, 1>;
    Simplex<In> x = SelectSimplex<In, 1>(f);
    u32 previous = 0, offset = 0;
    for (u32 j = 0; j < In; ++j) {
        const u32 step = x.offset[j] - previous;
        previous = x.offset[j];
        u32 axis = 0;
        for (u32 a = 0; a < In; ++a) axis += u32(Unit::STRIDE[a] > step);
        offset += stride[axis];
        x.offset[j] = offset;
    }
    return x;
}

// A grid of any size from 2 to 65 points, read from the object: strides, fraction bits, the last
// node's position and first entry (see core/grid_geometry.h for the positions).
template <u32 In>
struct AnyShape {
    u32 stride[In];
    u32 bits;
    u32 last;
    u32 lastCell;
    u32 lastNode;
};
template <u32 In>
inline AnyShape<In> ShapeOf(const TransformHeader &h) {
    AnyShape<In> s{};
    const u32 g = h.gridPoints;
    u32 stride = h.outputChannels;
    for (u32 c = In; c-- > 0;) {
        s.stride[c] = stride;
        s.lastNode += (g - 1) * stride;
        stride *= g;
    }
    s.bits = GridFractionBits(g);
    s.last = GridLastPosition(g);
    s.lastCell = g - 2;
    return s;
}

// What separates the 16-bit kernel from the 8-bit one.
struct Traits16 {
    using Sample = u16;
    using GridEntry = u16;
    using OutEntry = u16;
    static constexpr u32 IN_TABLE_SIZE = DescribeKind(KIND_WL16)->inputEntries;
    static constexpr u32 OUT_TABLE_SIZE = DescribeKind(KIND_WL16)->outputEntries;
    static constexpr int SHIFT = 12;  // interpolated value: 16 bits
    static constexpr s32 MAX_VALUE = 65535;
    static constexpr s32 LAST_NODE_SCALE = 1;
    static constexpr u32 LAST_NODE_SHIFT = 0;
    static const GridEntry *Grid(const void *object) {
        return ObjectSection<GridEntry>(object, ObjectHeader(object).gridOffset);
    }
};
struct Traits8 {
    using Sample = u8;
    using GridEntry = u8;
    using OutEntry = u8;
    static constexpr u32 IN_TABLE_SIZE = DescribeKind(KIND_WL08)->inputEntries;
    static constexpr u32 OUT_TABLE_SIZE = DescribeKind(KIND_WL08)->outputEntries;
    static constexpr int SHIFT = 8;  // keeps 12 bits for the 4096-entry output tables
    static constexpr s32 MAX_VALUE = 4095;
    static constexpr s32 LAST_NODE_SCALE = 16;
    static constexpr u32 LAST_NODE_SHIFT = 0;
    static const GridEntry *Grid(const void *object) {
        return ObjectSection<GridEntry>(object, ObjectHeader(object).gridOffset);
    }
};
// 8-bit pixels and tables on the 16-bit grid of a precise wl08 object: interpolated values of
// 12 bits for the 4096-entry output tables.
struct Traits8Wide {
    using Sample = u8;
    using GridEntry = u16;
    using OutEntry = u8;
    static constexpr u32 IN_TABLE_SIZE = DescribeKind(KIND_WL08)->inputEntries;
    static constexpr u32 OUT_TABLE_SIZE = DescribeKind(KIND_WL08)->outputEntries;
    static constexpr int SHIFT = 16;
    static constexpr s32 MAX_VALUE = 4095;
    static constexpr s32 LAST_NODE_SCALE = 1;
    static constexpr u32 LAST_NODE_SHIFT = 4;
    static const GridEntry *Grid(const void *object) { return WideGrid(object); }
};

// The interpolated values of one pixel from its grid positions.
template <typename T, u32 In, u32 Out>
inline void InterpolatePixel(const typename T::GridEntry *grid, const u16 *p, u16 *r) {
    using S = Shape<In, Out>;
    if constexpr (Out == 3) {
        u32 all = p[0] & p[1] & p[2];
        if constexpr (In == 4) all &= p[3];
        if (all == 65535) {
            for (u32 k = 0; k < Out; ++k) r[k] = u16(grid[S::LAST_NODE + k] * T::LAST_NODE_SCALE);
            return;
        }
    }
    u32 base = 0;
    s32 f[In];
    for (u32 c = 0; c < In; ++c) {
        base += u32(p[c] >> 12) * S::STRIDE[c];
        f[c] = p[c] & 0xFFF;
    }
    const Simplex<In> x = SelectSimplex<In, Out>(f);
    const typename T::GridEntry *cell = grid + base;
    for (u32 k = 0; k < Out; ++k) {
        const s32 c0 = cell[k];
        s32 s = c0 * 4096;
        for (u32 j = 0; j < In; ++j) s += (s32(cell[x.offset[j] + k]) - c0) * x.weight[j];
        s >>= T::SHIFT;
        r[k] = u16(s < 0 ? 0 : (s > T::MAX_VALUE ? T::MAX_VALUE : s));
    }
}

// The same on a grid of any size: positions limited to the last node, cells to the last cell, so
// that the fraction may reach a whole cell; weights in 2^bits of a cell.
template <typename T, u32 In, u32 Out>
inline void InterpolatePixelAny(const typename T::GridEntry *grid, const u16 *p, u16 *r,
                                const AnyShape<In> &shape) {
    if constexpr (Out == 3) {
        u32 all = p[0] & p[1] & p[2];
        if constexpr (In == 4) all &= p[3];
        if (all == 65535) {
            for (u32 k = 0; k < Out; ++k)
                r[k] = u16((grid[shape.lastNode + k] * T::LAST_NODE_SCALE) >> T::LAST_NODE_SHIFT);
            return;
        }
    }
    u32 base = 0;
    s32 f[In];
    for (u32 c = 0; c < In; ++c) {
        const u32 q = p[c] < shape.last ? p[c] : shape.last;
        u32 cell = q >> shape.bits;
        if (cell > shape.lastCell) cell = shape.lastCell;
        base += cell * shape.stride[c];
        f[c] = s32(q - (cell << shape.bits));
    }
    const Simplex<In> x = SelectSimplex<In>(f, shape.stride);
    const typename T::GridEntry *cell = grid + base;
    const u32 shift = u32(s32(shape.bits) + T::SHIFT - 12);
    for (u32 k = 0; k < Out; ++k) {
        const s32 c0 = cell[k];
        s32 s = c0 << shape.bits;
        for (u32 j = 0; j < In; ++j) s += (s32(cell[x.offset[j] + k]) - c0) * x.weight[j];
        s >>= shift;
        r[k] = u16(s < 0 ? 0 : (s > T::MAX_VALUE ? T::MAX_VALUE : s));
    }
}

// One pixel loop for one case. With 65536-entry tables, whose reads mostly miss the cache, the
// pixels go in blocks through three passes (input tables, grid, output tables) so that the table
// reads of many pixels are in flight at once; small tables stay cached and a plain loop is faster.
// Either way a pixel (or block) is read completely before its results are stored, so input and
// output may be the same buffer as long as output pixels are not larger than input pixels.
template <typename T, u32 In, u32 Out, bool HasIn, bool HasOut, bool Any = false>
void LutCase(const void *object, const typename T::Sample *input, typename T::Sample *output,
             u32 pixelCount) {
    constexpr u32 BLOCK = T::IN_TABLE_SIZE == 65536 && (HasIn || HasOut) ? 64 : 1;
    const TransformHeader &h = ObjectHeader(object);
    const u16 *inTables = HasIn ? ObjectSection<u16>(object, h.inputOffset) : nullptr;
    const typename T::GridEntry *grid = T::Grid(object);
    const typename T::OutEntry *outTables =
        HasOut ? ObjectSection<typename T::OutEntry>(object, h.outputOffset) : nullptr;
    const AnyShape<In> shape = Any ? ShapeOf<In>(h) : AnyShape<In>{};

    u16 position[BLOCK * In];
    u16 value[BLOCK * Out];
    while (pixelCount != 0) {
        const u32 m = pixelCount < BLOCK ? pixelCount : BLOCK;
        for (u32 i = 0; i < m * In; i += In) {
            for (u32 c = 0; c < In; ++c) {
                position[i + c] =
                    HasIn ? inTables[c * T::IN_TABLE_SIZE + input[i + c]] : u16(input[i + c]);
            }
        }
        for (u32 i = 0; i < m; ++i) {
            if constexpr (Any) {
                InterpolatePixelAny<T, In, Out>(grid, position + i * In, value + i * Out, shape);
            } else {
                InterpolatePixel<T, In, Out>(grid, position + i * In, value + i * Out);
            }
        }
        for (u32 i = 0; i < m * Out; i += Out) {
            for (u32 k = 0; k < Out; ++k) {
                output[i + k] = HasOut ? outTables[k * T::OUT_TABLE_SIZE + value[i + k]]
                                       : typename T::Sample(value[i + k]);
            }
        }
        input += m * In;
        output += m * Out;
        pixelCount -= m;
    }
}

template <typename T>
using CaseFunction = void (*)(const void *, const typename T::Sample *, typename T::Sample *, u32);

// The case for an object's channel counts and table sections; null for a shape the kernels do
// not support (3 or 4 inputs and outputs; Any for grids other than 17 points).
template <typename T, bool HasIn, bool HasOut, bool Any = false>
CaseFunction<T> SelectCaseFor(u32 in, u32 out) {
    if (in == 3 && out == 3) return &LutCase<T, 3, 3, HasIn, HasOut, Any>;
    if (in == 3 && out == 4) return &LutCase<T, 3, 4, HasIn, HasOut, Any>;
    if (in == 4 && out == 3) return &LutCase<T, 4, 3, HasIn, HasOut, Any>;
    if (in == 4 && out == 4) return &LutCase<T, 4, 4, HasIn, HasOut, Any>;
    return nullptr;
}

// Whether the kernels read this object's grid (see GridShapeReadable).
inline bool GridReadable(const TransformHeader &h) {
    return GridShapeReadable(h.gridPoints, h.inputChannels, h.outputChannels);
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

}  // namespace qv2
