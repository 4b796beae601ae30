#include "core/transform_object.h"

#include <cmath>
#include <cstring>

#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/status.h"

namespace qv2 {

namespace {

constexpr u32 TABLE16_BYTES = 65536 * 2;
constexpr u32 TABLE256_BYTES = 256 * 2;
constexpr u32 TABLE4096_BYTES = 4096;

bool HasInput(u32 tables) { return tables != TABLES_NO_INPUT && tables != TABLES_NONE; }
bool HasOutput(u32 tables) { return tables != TABLES_NO_OUTPUT && tables != TABLES_NONE; }

ObjectLayout Place(u32 inputBytes, u32 middleBytes, u32 outputBytes) {
    ObjectLayout l{};
    l.inputOffset = inputBytes != 0 ? TRANSFORM_HEADER_SIZE : 0;
    l.gridOffset = TRANSFORM_HEADER_SIZE + inputBytes;
    l.outputOffset = outputBytes != 0 ? l.gridOffset + middleBytes : 0;
    l.totalSize = l.gridOffset + middleBytes + outputBytes;
    return l;
}

void *Construct(u32 signature, const ObjectLayout &l, u32 in, u32 out, u32 grid) {
    void *object = AllocBlock(l.totalSize);
    if (object == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    TransformHeader &h = ObjectHeader(object);
    std::memset(&h, 0, sizeof h);
    h.signature = signature;
    h.totalSize = l.totalSize;
    h.inputChannels = u8(in);
    h.outputChannels = u8(out);
    h.gridPoints = u8(grid);
    h.inputOffset = l.inputOffset;
    h.gridOffset = l.gridOffset;
    h.outputOffset = l.outputOffset;
    return object;
}

}  // namespace

u32 GridNodeCount(u32 gridPoints, u32 inputChannels) {
    return u32(std::pow(double(gridPoints), double(inputChannels)));
}

ObjectLayout LayoutLut16(u32 in, u32 out, u32 grid, u32 tables) {
    return Place(HasInput(tables) ? in * TABLE16_BYTES : 0, GridNodeCount(grid, in) * out * 2,
                 HasOutput(tables) ? out * TABLE16_BYTES : 0);
}
ObjectLayout LayoutLut8(u32 in, u32 out, u32 grid) {
    return Place(in * TABLE256_BYTES, GridNodeCount(grid, in) * out, out * TABLE4096_BYTES);
}
ObjectLayout LayoutMatrix16(u32 in, u32 out, u32 tables) {
    return Place(HasInput(tables) ? in * TABLE16_BYTES : 0, in * out * 2,
                 HasOutput(tables) ? out * TABLE16_BYTES : 0);
}
ObjectLayout LayoutMatrix8(u32 in, u32 out) {
    return Place(in * TABLE256_BYTES, in * out * 2, out * TABLE4096_BYTES);
}

void *NewLut16(u32 in, u32 out, u32 grid, u32 tables) {
    return Construct(SIG_WL16, LayoutLut16(in, out, grid, tables), in, out, grid);
}
void *NewLut8(u32 in, u32 out, u32 grid) {
    return Construct(SIG_WL08, LayoutLut8(in, out, grid), in, out, grid);
}
void *NewMatrix16(u32 in, u32 out, u32 tables) {
    return Construct(SIG_WM16, LayoutMatrix16(in, out, tables), in, out, 0);
}
void *NewMatrix8(u32 in, u32 out) {
    return Construct(SIG_WM08, LayoutMatrix8(in, out), in, out, 0);
}

bool ShapeIsEvaluable(const TransformHeader &h) {
    switch (h.signature) {
        case SIG_WL08:
        case SIG_WL16:
            return GridShapeReadable(h.gridPoints, h.inputChannels, h.outputChannels);
        case SIG_WM08:
        case SIG_WM16:
            return h.inputChannels == 3 && h.outputChannels == 3;
        default:
            return true;
    }
}

}  // namespace qv2
