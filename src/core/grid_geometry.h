// Where the nodes of a lookup-table grid lie in the 16-bit positions that the input tables hold.
//
// Node k of an axis sits at k << FractionBits(g): 12 fraction bits for grids of up to 17 points
// (the classic 17-point grid puts node k at k x 4096), 11 up to 33 points, 10 up to 65, so that
// the positions of every node but possibly the last fit 16 bits. A position is limited to the
// last node's, the cell to the last one, and the fraction may then reach a whole cell: on grids
// whose last node lies below 65535 that node is reached exactly. Grids whose last node would be
// at 65536 (17, 33, 65 points) reach it through the all-65535 pixel of the three-output cases, as
// the classic objects do.
#pragma once
#include <cstring>

#include "core/transform_object.h"
#include "core/types.h"

namespace qv2 {

constexpr u32 GRID_POINTS_MIN = 2;
constexpr u32 GRID_POINTS_MAX = 65;

constexpr u32 GridFractionBits(u32 points) { return points <= 17 ? 12 : points <= 33 ? 11 : 10; }

// The position of the last node: (points - 1) << fraction bits, 65536 for 17, 33 and 65 points.
constexpr u32 GridLastPosition(u32 points) { return (points - 1) << GridFractionBits(points); }

// The position of node k, as input tables store it (65535 for a node at 65536).
constexpr u32 GridNodePosition(u32 points, u32 k) {
    const u32 p = k << GridFractionBits(points);
    return p > 65535 ? 65535 : p;
}

// The 16-bit value (65535 = full scale) at which node k of an evenly spaced axis is sampled.
constexpr u32 GridNodeValue(u32 points, u32 k) {
    return points == 17 ? (k < 16 ? k * 4096 : 65535)
                        : u32((u64(k) * 65535 * 2 + (points - 1)) / (2 * (points - 1)));
}

// A 16-bit value on the evenly spaced axis as a position: value x last / 65535, rounded (on
// 17-point grids the value itself, as the classic objects place it).
constexpr u32 GridPositionOfValue(u32 points, u32 value) {
    if (points == 17) return value;
    const u64 p = (u64(value) * GridLastPosition(points) * 2 + 65535) / (2 * 65535);
    return p > 65535 ? 65535 : u32(p);
}

// Whether a lookup-table grid of this many points, inputs and outputs can be read: 2 to 65
// points, and strides inside the field the vector kernels give them beside a fraction (every
// grid of up to 4 MB is well inside it).
constexpr bool GridShapeReadable(u32 points, u32 inputs, u32 outputs) {
    if (points < GRID_POINTS_MIN || points > GRID_POINTS_MAX) return false;
    if (inputs < 3 || inputs > 4 || outputs < 3 || outputs > 4) return false;
    u64 stride = outputs;
    for (u32 c = 1; c < inputs; ++c) stride *= points;
    return stride < (u64(1) << (31 - GridFractionBits(points)));
}

// The 8-bit lookup-table objects of precise builds also carry their grid at 16 bits, in the
// trailing block (at an offset that is a multiple of 8): the four bytes "wg16", four zero bytes,
// then the grid's entries as u16, in the order of the 8-bit grid. The kernels interpolate those
// entries and round once, in the output tables; a reader that does not know the block uses the
// 8-bit grid, which holds the same values rounded to 8 bits.
constexpr u8 WIDE_GRID_MARK[4] = {'w', 'g', '1', '6'};
constexpr u32 WIDE_GRID_HEADER = 8;

// The 16-bit grid of a wl08 object, or null when it has none that fits the block.
inline const u16 *WideGrid(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    if (h.signature != SIG_WL08 || h.trailingOffset == 0 || (h.trailingOffset & 7u) != 0)
        return nullptr;
    const u64 entries = u64(GridNodeCount(h.gridPoints, h.inputChannels)) * h.outputChannels;
    if (h.trailingOffset < TRANSFORM_HEADER_SIZE ||
        u64(h.trailingOffset) + WIDE_GRID_HEADER + 2 * entries > h.totalSize)
        return nullptr;
    const u8 *block = ObjectSection<u8>(object, h.trailingOffset);
    if (std::memcmp(block, WIDE_GRID_MARK, 4) != 0) return nullptr;
    return reinterpret_cast<const u16 *>(block + WIDE_GRID_HEADER);
}

inline u16 *WideGrid(void *object) {
    return const_cast<u16 *>(WideGrid(static_cast<const void *>(object)));
}

// A wl08 object (constructed as NewLut8 does) with room for the 16-bit grid in its trailing
// block, marked; the grid itself is left to the caller. Null with lastError 1 out of memory.
void *NewLut8Wide(u32 inputChannels, u32 outputChannels, u32 gridPoints);

static_assert(GridLastPosition(17) == 65536 && GridLastPosition(49) == 49152);
static_assert(GridNodeValue(33, 32) == 65535 && GridNodeValue(3, 1) == 32768);
static_assert(GridPositionOfValue(49, 65535) == 49152 && GridPositionOfValue(33, 65535) == 65535);

}  // namespace qv2
