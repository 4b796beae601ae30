/*
 * Builds a wl08 block whose usual layout is followed by a marked area for the same grid at 16
 * bits, with the whole size worked out in 64 bits before anything is allocated.
 */
#include "core/grid_geometry.h"

#include <cstring>

#include "core/heap.h"
#include "core/status.h"

namespace qv2 {

void *NewLut8Wide(u32 inputChannels, u32 outputChannels, u32 gridPoints) {
    const ObjectLayout l = LayoutObject(*DescribeKind(KIND_WL08), inputChannels, outputChannels,
                                        gridPoints, TABLES_BOTH);
    const u64 entries = u64(GridNodeCount(gridPoints, inputChannels)) * outputChannels;
    // WideGrid rejects an offset that is not a multiple of 8. With 3 inputs, 3 outputs and 17
    // points the layout ends at 28603, so the block starts at 28608.
    const u64 trailing = (u64(l.totalSize) + 7) / 8 * 8;
    const u64 total = trailing + WIDE_GRID_HEADER + 2 * entries;
    if (total > 0xFFFFFFFFull) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    void *object = AllocBlock(std::size_t(total));
    if (object == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    // Clears the padding and the four bytes after the mark too; the tables' 16-bit entries beyond
    // stay uninitialised.
    std::memset(object, 0, std::size_t(trailing) + WIDE_GRID_HEADER);
    TransformHeader &h = ObjectHeader(object);
    h.signature = SIG_WL08;
    h.totalSize = u32(total);
    h.inputChannels = u8(inputChannels);
    h.outputChannels = u8(outputChannels);
    h.gridPoints = u8(gridPoints);
    h.inputOffset = l.inputOffset;
    h.gridOffset = l.gridOffset;
    h.outputOffset = l.outputOffset;
    h.trailingOffset = u32(trailing);
    std::memcpy(ObjectSection<u8>(object, h.trailingOffset), WIDE_GRID_MARK, 4);
    return object;
}

}  // namespace qv2
