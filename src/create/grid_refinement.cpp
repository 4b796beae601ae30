#include "create/grid_refinement.h"

#include <cstring>

#include "core/heap.h"
#include "core/status.h"

namespace qv2 {

namespace {

constexpr u32 C = 0, M = 1, Y = 2, K = 3;
constexpr u32 INKS = 4;

struct Step {
    u32 r, g, b;
};

// A line from a corner to white: which inks the corner's colour leaves out, which it keeps.
struct CornerLine {
    Step start;  // in units of g - 1
    Step step;
    u32 keptCount;
    u32 kept[2];
    u32 removedCount;
    u32 removed[3];
};

constexpr CornerLine CORNER_LINES[6] = {
    {{1, 0, 0}, {0, 1, 1}, 2, {M, Y}, 2, {C, K, 0}},  // red
    {{0, 1, 0}, {1, 0, 1}, 2, {C, Y}, 2, {M, K, 0}},  // green
    {{0, 0, 1}, {1, 1, 0}, 2, {C, M}, 2, {Y, K, 0}},  // blue
    {{0, 1, 1}, {1, 0, 0}, 1, {C, 0}, 3, {M, Y, K}},  // cyan
    {{1, 0, 1}, {0, 1, 0}, 1, {M, 0}, 3, {C, Y, K}},  // magenta
    {{1, 1, 0}, {0, 0, 1}, 1, {Y, 0}, 3, {C, M, K}},  // yellow
};

// Lines from black, to white, red, green, blue, cyan, magenta, yellow.
constexpr Step BLACK_LINES[7] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                 {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};

// Entry index of the first ink of the node at position t of a line.
struct LineIndex {
    u32 base, stride;
    u32 At(u32 t) const { return base + t * stride; }
};

LineIndex MakeLine(Step start, Step step, u32 g) {
    const u32 last = g - 1;
    const u32 base = ((start.r * last * g + start.g * last) * g + start.b * last) * INKS;
    const u32 stride = ((step.r * g + step.g) * g + step.b) * INKS;
    return {base, stride};
}

u32 Average3(u32 a, u32 b, u32 c) { return (a + b + c) / 3; }

// New kept-ink values of one node: half the removed ink goes to the kept inks, shared in
// proportion to their amounts.
void Transfer(const CornerLine &line, const u16 *ink, u32 out[2]) {
    if (line.keptCount == 1) {
        u32 sum = 0;
        for (u32 i = 0; i < line.removedCount; ++i) sum += ink[line.removed[i]];
        out[0] = ink[line.kept[0]] + sum / 2;
        return;
    }
    const u32 share = (u32(ink[line.removed[0]]) + ink[line.removed[1]]) / 2;
    const u32 a = ink[line.kept[0]], b = ink[line.kept[1]];
    if (a + b == 0) {
        // Neither kept ink is used here: share the transfer equally, which is where the
        // proportional rule tends as both amounts shrink together.
        out[0] = share / 2;
        out[1] = share / 2;
        return;
    }
    out[0] = a + u32(std::uint64_t(share) * a / (a + b));
    out[1] = b + u32(std::uint64_t(share) * b / (a + b));
}

void RefineCornerLine(const CornerLine &line, u16 *grid, u16 *copy, u32 g) {
    const LineIndex at = MakeLine(line.start, line.step, g);
    for (u32 t = 0; t + 1 < g; ++t)
        for (u32 i = 0; i < line.removedCount; ++i) grid[at.At(t) + line.removed[i]] = 0;

    for (u32 t = 0; t + 1 < g; ++t) {
        u16 *node = copy + at.At(t);
        u32 value[2];
        Transfer(line, node, value);
        for (u32 i = 0; i < line.keptCount; ++i) {
            u32 v = value[i] > 65535 ? 65535 : value[i];
            // Never more ink than nearer the corner: the line fades monotonically to white.
            if (t > 0) {
                const u32 previous = copy[at.At(t - 1) + line.kept[i]];
                if (v > previous) v = previous;
            }
            node[line.kept[i]] = u16(v);
        }
    }

    for (u32 t = 1; t + 1 < g; ++t)
        for (u32 i = 0; i < line.keptCount; ++i) {
            const u32 ch = line.kept[i];
            grid[at.At(t) + ch] = u16(
                Average3(copy[at.At(t - 1) + ch], copy[at.At(t) + ch], copy[at.At(t + 1) + ch]));
        }
}

void SmoothBlackLine(Step step, u16 *grid, const u16 *copy, u32 g) {
    const LineIndex at = MakeLine({0, 0, 0}, step, g);
    for (u32 ch = 0; ch < INKS; ++ch)
        for (u32 s = 1; s + 1 < g; ++s)
            grid[at.At(s) + ch] = u16(
                Average3(copy[at.At(s - 1) + ch], copy[at.At(s) + ch], copy[at.At(s + 1) + ch]));
}

bool RefinableShape(const TransformHeader &h) {
    return h.inputChannels == 3 && h.outputChannels == INKS && h.gridPoints >= 2;
}

// The grid section of an object, checked against the block's declared size.
bool GridFits(const TransformHeader &h, u32 entryBytes) {
    const std::uint64_t g = h.gridPoints;
    const std::uint64_t bytes = g * g * g * INKS * entryBytes;
    return std::uint64_t(h.gridOffset) + bytes <= h.totalSize;
}

}  // namespace

void RefineGrid16(u16 *grid, const TransformHeader &header) {
    if (!grid || !RefinableShape(header)) return;
    const u32 g = header.gridPoints;
    const u32 entries = g * g * g * INKS;
    BlockGuard<u16> copy(AllocBlock(std::size_t(entries) * sizeof(u16)));
    if (!copy) {
        Fail(QV2_ERR_NO_MEMORY);
        return;
    }
    std::memcpy(copy.get(), grid, std::size_t(entries) * sizeof(u16));
    for (const CornerLine &line : CORNER_LINES) RefineCornerLine(line, grid, copy.get(), g);
    for (const Step &step : BLACK_LINES) SmoothBlackLine(step, grid, copy.get(), g);
}

u32 RefineOutputGrid(void *object) {
    if (!object) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &h = ObjectHeader(object);
    const KindDescription *kind = DescribeSignature(h.signature);
    if (kind == nullptr || !kind->grid) return Fail(QV2_ERR_INVALID_ARG);
    // Only a three-input, four-ink grid has the cube edges this works on.
    if (!RefinableShape(h) || !GridFits(h, kind->middleEntryBytes))
        return Fail(QV2_ERR_INVALID_ARG);

    if (kind->middleEntryBytes == 2) {
        RefineGrid16(ObjectSection<u16>(object, h.gridOffset), h);
        return 1;
    }

    const u32 g = h.gridPoints;
    const u32 entries = g * g * g * INKS;
    BlockGuard<u16> wide(AllocBlock(std::size_t(entries) * sizeof(u16)));
    if (!wide) return Fail(QV2_ERR_NO_MEMORY);
    u8 *grid = ObjectSection<u8>(object, h.gridOffset);
    for (u32 i = 0; i < entries; ++i) wide.get()[i] = u16(grid[i] * 257u);
    RefineGrid16(wide.get(), h);
    for (u32 i = 0; i < entries; ++i) grid[i] = u8(wide.get()[i] / 257u);
    return 1;
}

}  // namespace qv2
