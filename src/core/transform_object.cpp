/*
 * Works out where an object's sections lie, allocates objects with their headers filled, and
 * checks headers against the block they describe. Construction goes from NewObject through
 * LayoutObject to Place and computes sizes in 32 bits, so it needs shapes whose block fits that
 * range. Checking goes through SectionBytes in 64 bits, because a header may hold any counts. Both
 * take entry counts and widths from the same KindDescription, which keeps them in agreement.
 */
#include "core/transform_object.h"

#include <cmath>
#include <cstring>

#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/status.h"

namespace qv2 {

namespace {

// Flags are compared as whole values, not bit by bit, so any value other than the two named here
// counts as having the table.
bool HasInput(u32 tables) { return tables != TABLES_NO_INPUT && tables != TABLES_NONE; }
bool HasOutput(u32 tables) { return tables != TABLES_NO_OUTPUT && tables != TABLES_NONE; }

ObjectLayout Place(u32 inputBytes, u32 middleBytes, u32 outputBytes) {
    ObjectLayout l{};
    // An absent section takes no room: without input tables the grid or matrix starts right at 40.
    l.inputOffset = inputBytes != 0 ? TRANSFORM_HEADER_SIZE : 0;
    l.gridOffset = TRANSFORM_HEADER_SIZE + inputBytes;
    l.outputOffset = outputBytes != 0 ? l.gridOffset + middleBytes : 0;
    l.totalSize = l.gridOffset + middleBytes + outputBytes;
    return l;
}

}  // namespace

u32 GridNodeCount(u32 gridPoints, u32 inputChannels) {
    return u32(std::pow(double(gridPoints), double(inputChannels)));
}

u64 BoundedGridNodeCount(u32 gridPoints, u32 inputChannels) {
    u64 nodes = 1;
    // The limit is tested before each multiplication, so the result may pass 2^32 by one factor.
    // For 255 points, 255^4 is still below the limit and 255^5, about 1.08e12, ends the loop.
    for (u32 c = 0; c < inputChannels && nodes <= (u64(1) << 32); ++c) nodes *= gridPoints;
    return nodes;
}

u64 SectionEntries(const KindDescription &d, ObjectSectionId s, u32 in, u32 out, u32 gridPoints) {
    switch (s) {
        case SECTION_INPUT:
            return u64(in) * d.inputEntries;
        case SECTION_MIDDLE:
            return (d.grid ? BoundedGridNodeCount(gridPoints, in) : u64(in)) * out;
        case SECTION_OUTPUT:
            return u64(out) * d.outputEntries;
    }
    return 0;
}

bool SectionsInsideBlock(const KindDescription &d, const TransformHeader &h) {
    for (ObjectSectionId s : OBJECT_SECTIONS) {
        const u32 offset = SectionOffset(h, s);
        if (offset == 0) {
            if (SectionRequired(d, s)) return false;
            continue;
        }
        // Ruling out an offset beyond totalSize also keeps the subtraction below from wrapping.
        if (offset < TRANSFORM_HEADER_SIZE || offset > h.totalSize) return false;
        if (SectionEntryBytes(d, s) == 2 && (offset & 1u) != 0) return false;
        if (SectionBytes(d, s, h.inputChannels, h.outputChannels, h.gridPoints) >
            u64(h.totalSize) - offset)
            return false;
    }
    return true;
}

ObjectLayout LayoutObject(const KindDescription &d, u32 in, u32 out, u32 grid, u32 tables) {
    const bool input = !d.tablesOptional || HasInput(tables);
    const bool output = !d.tablesOptional || HasOutput(tables);
    const u32 middle = (d.grid ? GridNodeCount(grid, in) : in) * out * d.middleEntryBytes;
    // For wl08 with 3 inputs, 3 outputs and 17 points the sections take 1536, 14739 and 12288
    // bytes, giving offsets 40, 1576 and 16315 and a total of 28603. The odd output offset is
    // allowed because those entries are single bytes.
    return Place(input ? in * d.inputEntries * 2 : 0, middle,
                 output ? out * d.outputEntries * d.outputEntryBytes : 0);
}

void *NewObject(const KindDescription &d, u32 in, u32 out, u32 grid, u32 tables) {
    if (!d.grid) grid = 0;
    const ObjectLayout l = LayoutObject(d, in, out, grid, tables);
    void *object = AllocBlock(l.totalSize);
    if (object == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    TransformHeader &h = ObjectHeader(object);
    // Only the header is cleared, not the tables. The trailing offset stays 0, which WideGrid
    // reads as having no 16-bit grid.
    std::memset(&h, 0, sizeof h);
    h.signature = d.signature;
    h.totalSize = l.totalSize;
    // The header keeps counts in one byte each, so they must not exceed 255, or it would disagree
    // with the layout computed above.
    h.inputChannels = u8(in);
    h.outputChannels = u8(out);
    h.gridPoints = u8(grid);
    h.inputOffset = l.inputOffset;
    h.gridOffset = l.gridOffset;
    h.outputOffset = l.outputOffset;
    return object;
}

void *NewLut16(u32 in, u32 out, u32 grid, u32 tables) {
    return NewObject(*DescribeKind(KIND_WL16), in, out, grid, tables);
}
void *NewLut8(u32 in, u32 out, u32 grid) {
    return NewObject(*DescribeKind(KIND_WL08), in, out, grid, TABLES_BOTH);
}
void *NewMatrix16(u32 in, u32 out, u32 tables) {
    return NewObject(*DescribeKind(KIND_WM16), in, out, 0, tables);
}
void *NewMatrix8(u32 in, u32 out) {
    return NewObject(*DescribeKind(KIND_WM08), in, out, 0, TABLES_BOTH);
}

u32 TablesOfHeader(const TransformHeader &h) {
    const bool input = h.inputOffset != 0, output = h.outputOffset != 0;
    return input ? (output ? TABLES_BOTH : TABLES_NO_OUTPUT)
                 : (output ? TABLES_NO_INPUT : TABLES_NONE);
}

bool ShapeIsEvaluable(const TransformHeader &h) {
    const KindDescription *d = DescribeSignature(h.signature);
    if (d == nullptr) return true;
    // Grid points are not looked at for matrix kinds.
    if (!d->grid) return h.inputChannels == 3 && h.outputChannels == 3;
    return GridShapeReadable(h.gridPoints, h.inputChannels, h.outputChannels);
}

}  // namespace qv2
