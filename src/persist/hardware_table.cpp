#include "persist/hardware_table.h"

#include <cstring>

#include "build/derived_transforms.h"
#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "persist/device_link.h"
#include "persist/safe_write.h"
#include "persist/transform_file.h"

namespace {

constexpr u32 SIG_3CLR = Sig("3CLR");
constexpr u32 SIG_4CLR = Sig("4CLR");

u32 ClrSpace(u32 channels) { return channels == 3 ? SIG_3CLR : SIG_4CLR; }

// The grid of an object with `in` inputs and `out` outputs copied into one with more of both:
// each old node's outputs, then zeros; with added inputs the old node k lands at k * g^added,
// so an added input at position 0 addresses it. T is u8 or u16.
template <typename T>
void ExpandGrid(const T *from, T *to, u32 g, u32 in, u32 out, u32 newIn, u32 newOut) {
    const u32 oldNodes = GridNodeCount(g, in);
    const u32 stride = GridNodeCount(g, newIn - in);
    std::memset(to, 0, size_t(GridNodeCount(g, newIn)) * newOut * sizeof(T));
    for (u32 k = 0; k < oldNodes; ++k)
        std::memcpy(to + size_t(k) * stride * newOut, from + size_t(k) * out, out * sizeof(T));
}

// Copies `count` old tables of `entries` T and zero-fills up to `newCount` tables.
template <typename T>
void ExpandTables(const T *from, T *to, u32 entries, u32 count, u32 newCount) {
    std::memcpy(to, from, size_t(entries) * count * sizeof(T));
    std::memset(to + size_t(entries) * count, 0, size_t(entries) * (newCount - count) * sizeof(T));
}

void *ExpandLut8(const void *object, u32 ni, u32 no) {
    const TransformHeader &old = ObjectHeader(object);
    const u32 i = old.inputChannels, o = old.outputChannels, g = old.gridPoints;
    void *grown = NewLut8(ni, no, g);
    if (grown == nullptr) return nullptr;
    TransformHeader &h = ObjectHeader(grown);
    h.inputSpace = ni == i ? old.inputSpace : ClrSpace(ni);
    h.outputSpace = no == o ? old.outputSpace : ClrSpace(no);
    h.intentRecord = old.intentRecord;
    h.reserved = old.reserved;
    ExpandTables(ObjectSection<u16>(object, old.inputOffset), ObjectSection<u16>(grown, h.inputOffset),
                 256, i, ni);
    if (i == 3 || i == 4)
        ExpandGrid(ObjectSection<u8>(object, old.gridOffset), ObjectSection<u8>(grown, h.gridOffset), g,
                   i, o, ni, no);
    else
        std::memset(ObjectSection<u8>(grown, h.gridOffset), 0, size_t(GridNodeCount(g, ni)) * no);
    ExpandTables(ObjectSection<u8>(object, old.outputOffset), ObjectSection<u8>(grown, h.outputOffset),
                 4096, o, no);
    return grown;
}

void *ExpandLut16(const void *object, u32 ni, u32 no) {
    const TransformHeader &old = ObjectHeader(object);
    const u32 i = old.inputChannels, o = old.outputChannels, g = old.gridPoints;
    const bool input = old.inputOffset != 0, output = old.outputOffset != 0;
    const u32 tables = input ? (output ? TABLES_BOTH : TABLES_NO_OUTPUT)
                             : (output ? TABLES_NO_INPUT : TABLES_NONE);
    void *grown = NewLut16(ni, no, g, tables);
    if (grown == nullptr) return nullptr;
    TransformHeader &h = ObjectHeader(grown);
    // The 16-bit form names the spaces by channel count whenever it can.
    h.inputSpace = (ni == 3 || ni == 4) ? ClrSpace(ni) : old.inputSpace;
    h.outputSpace = (no == 3 || no == 4) ? ClrSpace(no) : old.outputSpace;
    h.intentRecord = old.intentRecord;
    h.reserved = old.reserved;
    if (input)
        ExpandTables(ObjectSection<u16>(object, old.inputOffset), ObjectSection<u16>(grown, h.inputOffset),
                     65536, i, ni);
    if (i == 3 || i == 4)
        ExpandGrid(ObjectSection<u16>(object, old.gridOffset), ObjectSection<u16>(grown, h.gridOffset), g,
                   i, o, ni, no);
    else
        std::memset(ObjectSection<u16>(grown, h.gridOffset), 0, size_t(GridNodeCount(g, ni)) * no * 2);
    if (output)
        ExpandTables(ObjectSection<u16>(object, old.outputOffset),
                     ObjectSection<u16>(grown, h.outputOffset), 65536, o, no);
    return grown;
}

}  // namespace

u32 HardwareTableSize(const void *wl08) {
    const TransformHeader &h = ObjectHeader(wl08);
    return HLUT_HEADER_SIZE + 256 * h.inputChannels +
           GridNodeCount(h.gridPoints, h.inputChannels) * h.outputChannels + 256 * h.outputChannels;
}

void *ExpandObject(const void *object, u32 ni, u32 no) {
    const TransformHeader &h = ObjectHeader(object);
    switch (h.signature) {
    case SIG_WL08: return ExpandLut8(object, ni, no);
    case SIG_WL16: return ExpandLut16(object, ni, no);
    case SIG_WM08:
    case SIG_WM16: {
        BlockGuard<u8> sampled(static_cast<u8 *>(h.signature == SIG_WM08 ? SampleMatrix8ToLut8(object)
                                                                          : SampleMatrix16ToLut16(object)));
        if (!sampled) return nullptr;
        return ExpandObject(sampled.get(), ni, no);
    }
    default: return Fail(QV2_ERR_INVALID_ARG), nullptr;
    }
}

u32 ExpandTransformHandle(TransformHandle handle, u32 ni, u32 no) {
    if (handle == nullptr || handle->record == nullptr || handle->record->object == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    TransformRecord &record = *handle->record;
    const TransformHeader &h = ObjectHeader(record.object);
    const u32 i = h.inputChannels, o = h.outputChannels;
    if (i > ni || o > no || ni > 4 || no > 4) return Fail(QV2_ERR_INVALID_ARG);
    if (ni == i && no == o) return 1;
    void *grown = ExpandObject(record.object, ni, no);
    if (grown == nullptr) return 0;
    FreeBlock(record.object);
    record.object = grown;
    record.kind = KindOfSignature(ObjectHeader(grown).signature);
    return 1;
}

u32 SaveHardwareTable(TransformHandle handle, u32 destinationKind, void *destination, u32 bufferSize,
                      u32 byteOrder) {
    if (handle == nullptr || handle->record == nullptr || handle->record->kind != KIND_WL08 ||
        handle->record->object == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    const void *object = handle->record->object;
    const TransformHeader &h = ObjectHeader(object);
    if (h.inputChannels != 3 || h.outputChannels != 4 || h.gridPoints != GRID_POINTS)
        return Fail(QV2_ERR_INVALID_ARG);
    const u32 size = HardwareTableSize(object);
    if (destinationKind == QV2_SOURCE_MEMORY && (destination == nullptr || bufferSize < size))
        return Fail(QV2_ERR_INVALID_ARG);
    if (destinationKind != QV2_SOURCE_MEMORY && (destinationKind != QV2_SOURCE_FILE || destination == nullptr))
        return Fail(QV2_ERR_INVALID_ARG);

    // The tables are those of the object's 'mft1' form; the layout is that element's too.
    OwnedLut8 lut;
    if (!MakeLut8FromObject(object, &lut)) return 0;
    BlockGuard<u8> file;
    u8 *image = static_cast<u8 *>(destination);
    if (destinationKind == QV2_SOURCE_FILE) {
        file.reset(AllocBlock(size));
        if (!file) return Fail(QV2_ERR_NO_MEMORY);
        image = file.get();
    }
    const u32 gridBytes = GridNodeCount(GRID_POINTS, 3) * 4;
    std::memcpy(image + HLUT_HEADER_SIZE, lut.view.inputTables, 256 * 3);
    std::memcpy(image + HLUT_HEADER_SIZE + 256 * 3, lut.view.grid, gridBytes);
    std::memcpy(image + HLUT_HEADER_SIZE + 256 * 3 + gridBytes, lut.view.outputTables, 256 * 4);
    const bool bigEndian = destinationKind == QV2_SOURCE_FILE || byteOrder == BYTE_ORDER_BIG_ENDIAN;
    // Header words: signature, size and the nine matrix entries; the rest are bytes.
    auto put = [&](u32 offset, u32 value) {
        if (bigEndian) WriteBE32(image + offset, value);
        else std::memcpy(image + offset, &value, 4);
    };
    put(0, SIG_HLUT);
    put(4, size);
    image[8] = 3, image[9] = 4, image[10] = u8(GRID_POINTS), image[11] = 0;
    for (u32 k = 0; k < 9; ++k) put(12 + 4 * k, (k % 4 == 0) ? 0x10000u : 0);
    if (destinationKind == QV2_SOURCE_FILE)
        return WriteFileSafely(static_cast<const char *>(destination), image, size);
    return 1;
}
