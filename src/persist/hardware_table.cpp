#include "persist/hardware_table.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "create/profile_sources.h"
#include "kernels/lut_interpolation.h"
#include "persist/device_link.h"
#include "persist/safe_write.h"
#include "persist/transform_file.h"
#include "qv2/api.h"

namespace qv2 {

namespace {

u32 ClrSpace(u32 channels) { return channels == 3 ? SPACE_3CLR : SPACE_4CLR; }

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

// What differs between the expansion of a wl08 and of a wl16: the table lengths, the entry type
// of grid and output tables, the new object, and how the colour spaces are named.
struct Lut8Form {
    using Entry = u8;  // grid and output tables; input tables are u16 in both forms
    static constexpr const KindDescription &KIND = DescribeForm(true, 1);
    // A space is renamed only when its channel count changes.
    static u32 Space(u32 space, u32 count, u32 newCount) {
        return newCount == count ? space : ClrSpace(newCount);
    }
};
struct Lut16Form {
    using Entry = u16;
    static constexpr const KindDescription &KIND = DescribeForm(true, 2);
    // The 16-bit form names the spaces by channel count whenever it can.
    static u32 Space(u32 space, u32, u32 newCount) {
        return (newCount == 3 || newCount == 4) ? ClrSpace(newCount) : space;
    }
};

// The object with ni inputs and no outputs: the old tables copied and zero tables added, the old
// grid nodes copied with zero outputs added (a grid that cannot be one of 3 or 4 inputs is
// zero). A 16-bit object's absent tables stay absent.
template <typename Form>
void *ExpandLut(const void *object, u32 ni, u32 no) {
    using T = typename Form::Entry;
    const TransformHeader &old = ObjectHeader(object);
    const u32 i = old.inputChannels, o = old.outputChannels, g = old.gridPoints;
    const bool input = old.inputOffset != 0, output = old.outputOffset != 0;
    void *grown = NewObject(Form::KIND, ni, no, g, TablesOfHeader(old));
    if (grown == nullptr) return nullptr;
    TransformHeader &h = ObjectHeader(grown);
    h.inputSpace = Form::Space(old.inputSpace, i, ni);
    h.outputSpace = Form::Space(old.outputSpace, o, no);
    h.intentRecord = old.intentRecord;
    h.reserved = old.reserved;
    // A section the new object has but the old one lacks (only a malformed wl08 could) is zero.
    if (h.inputOffset != 0)
        ExpandTables(ObjectSection<u16>(object, old.inputOffset),
                     ObjectSection<u16>(grown, h.inputOffset), Form::KIND.inputEntries,
                     input ? i : 0, ni);
    if (i == 3 || i == 4)
        ExpandGrid(ObjectSection<T>(object, old.gridOffset), ObjectSection<T>(grown, h.gridOffset),
                   g, i, o, ni, no);
    else
        std::memset(ObjectSection<T>(grown, h.gridOffset), 0,
                    size_t(GridNodeCount(g, ni)) * no * sizeof(T));
    if (h.outputOffset != 0)
        ExpandTables(ObjectSection<T>(object, old.outputOffset),
                     ObjectSection<T>(grown, h.outputOffset), Form::KIND.outputEntries,
                     output ? o : 0, no);
    return grown;
}

}  // namespace

// The format has 17 points whatever the object's grid (grids of other sizes are resampled).
u32 HardwareTableSize(const void *wl08) {
    const TransformHeader &h = ObjectHeader(wl08);
    return HLUT_HEADER_SIZE + 256 * h.inputChannels +
           GridNodeCount(GRID_POINTS, h.inputChannels) * h.outputChannels + 256 * h.outputChannels;
}

namespace {

// A three-to-four wl08 of another grid size (a precise build's) at the format's 17 points: the
// input positions rescaled to the 17-point grid, each new node the object's own interpolation at
// its place (from the 16-bit grid when the object has one), rounded to 8 bits, the output tables
// as they are.
void *ResampleTo17Points(const void *wl08) {
    const TransformHeader &h = ObjectHeader(wl08);
    const bool wide = WideGrid(wl08) != nullptr;
    if (!lut::GridReadable(h)) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    BlockGuard<u8> object(static_cast<u8 *>(NewLut8(3, 4, GRID_POINTS)));
    if (!object) return nullptr;
    TransformHeader &t = ObjectHeader(object.get());
    t.inputSpace = h.inputSpace;
    t.outputSpace = h.outputSpace;
    t.intentRecord = h.intentRecord;
    t.reserved = h.reserved;
    const u64 last = GridLastPosition(h.gridPoints);
    const u16 *in = ObjectSection<u16>(wl08, h.inputOffset);
    u16 *newIn = ObjectSection<u16>(object.get(), t.inputOffset);
    for (u32 i = 0; i < 3 * 256; ++i) {
        const u64 p = (u64(in[i] < last ? in[i] : last) * 65536 * 2 + last) / (2 * last);
        newIn[i] = u16(p > 65535 ? 65535 : p);
    }
    const lut::AnyShape<3> shape = lut::ShapeOf<3>(h);
    u8 *grid = ObjectSection<u8>(object.get(), t.gridOffset);
    u16 p[3], r[4];
    for (u32 i = 0; i < GRID_POINTS; ++i)
        for (u32 j = 0; j < GRID_POINTS; ++j)
            for (u32 k = 0; k < GRID_POINTS; ++k) {
                const u32 node[3] = {i, j, k};
                for (u32 c = 0; c < 3; ++c) {
                    const u64 at = node[c] * last / 16;
                    p[c] = u16(at > 65535 ? 65535 : at);
                }
                if (wide) {
                    lut::InterpolatePixelAny<lut::Traits8Wide, 3, 4>(WideGrid(wl08), p, r, shape);
                } else {
                    lut::InterpolatePixelAny<lut::Traits8, 3, 4>(
                        ObjectSection<u8>(wl08, h.gridOffset), p, r, shape);
                }
                for (u32 c = 0; c < 4; ++c) *grid++ = u8(r[c] + 8 >= 4080 ? 255 : (r[c] + 8) / 16);
            }
    std::memcpy(ObjectSection<u8>(object.get(), t.outputOffset),
                ObjectSection<u8>(wl08, h.outputOffset), 4 * 4096);
    return object.release();
}

}  // namespace

void *ExpandObject(const void *object, u32 ni, u32 no) {
    const KindDescription *kind = DescribeSignature(ObjectHeader(object).signature);
    if (kind == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    if (!kind->grid) {
        // A matrix is expanded as the grid it samples into.
        BlockGuard<u8> sampled(static_cast<u8 *>(SampleMatrixToLut(object)));
        if (!sampled) return nullptr;
        return ExpandObject(sampled.get(), ni, no);
    }
    return kind->sampleBytes == 1 ? ExpandLut<Lut8Form>(object, ni, no)
                                  : ExpandLut<Lut16Form>(object, ni, no);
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

u32 SaveHardwareTable(TransformHandle handle, u32 destinationKind, void *destination,
                      u32 bufferSize, u32 byteOrder) {
    if (handle == nullptr || handle->record == nullptr || handle->record->kind != KIND_WL08 ||
        handle->record->object == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    const void *object = handle->record->object;
    const TransformHeader &h = ObjectHeader(object);
    if (h.inputChannels != 3 || h.outputChannels != 4) return Fail(QV2_ERR_INVALID_ARG);
    const u32 size = HardwareTableSize(object);
    if (destinationKind == QV2_SOURCE_MEMORY && (destination == nullptr || bufferSize < size))
        return Fail(QV2_ERR_INVALID_ARG);
    if (destinationKind != QV2_SOURCE_MEMORY &&
        (destinationKind != QV2_SOURCE_FILE || destination == nullptr))
        return Fail(QV2_ERR_INVALID_ARG);

    // The tables are those of the object's 'mft1' form; the layout is that element's too.
    BlockGuard<u8> resampled;
    if (h.gridPoints != GRID_POINTS) {
        resampled.reset(static_cast<u8 *>(ResampleTo17Points(object)));
        if (!resampled) return 0;
        object = resampled.get();
    }
    OwnedLut lut;
    if (!MakeLut8FromObject(object, &lut)) return 0;
    BlockGuard<u8> file;
    u8 *image = static_cast<u8 *>(destination);
    if (destinationKind == QV2_SOURCE_FILE) {
        file.reset(AllocBlock(size));
        if (!file) return Fail(QV2_ERR_NO_MEMORY);
        image = file.get();
    }
    const u32 gridBytes = GridNodeCount(GRID_POINTS, 3) * 4;
    std::memcpy(image + HLUT_HEADER_SIZE, lut.view.inputTables8, 256 * 3);
    std::memcpy(image + HLUT_HEADER_SIZE + 256 * 3, lut.view.clut8, gridBytes);
    std::memcpy(image + HLUT_HEADER_SIZE + 256 * 3 + gridBytes, lut.view.outputTables8, 256 * 4);
    const bool bigEndian =
        destinationKind == QV2_SOURCE_FILE || byteOrder == QV2_BYTE_ORDER_BIG_ENDIAN;
    // Header words: signature, size and the nine matrix entries; the rest are bytes.
    auto put = [&](u32 offset, u32 value) {
        if (bigEndian)
            WriteBE32(image + offset, value);
        else
            std::memcpy(image + offset, &value, 4);
    };
    put(0, SIG_HLUT);
    put(4, size);
    image[8] = 3, image[9] = 4, image[10] = u8(GRID_POINTS), image[11] = 0;
    for (u32 k = 0; k < 9; ++k) put(12 + 4 * k, (k % 4 == 0) ? 0x10000u : 0);
    if (destinationKind == QV2_SOURCE_FILE)
        return WriteFileSafely(static_cast<const char *>(destination), image, size);
    return 1;
}

namespace {

// The HardwareTable's type: the table in a file (data is the name) or an 'HLUT' image in memory.
constexpr u8 TABLE_IN_FILE = 1;
constexpr u8 TABLE_IN_MEMORY = 2;

bool OptionsAccepted(u16 options) {
    return options == 0 || (options & 0x000F) == 1 || (options & 0x0F00) == 0x100 ||
           (options & 0x0F00) == 0x200 || (options & 0xF000) == 0x1000 || (options >> 8) == 0x12;
}

void DeleteHandle(TransformHandle h) {
    if (TransformRecord *record = UnregisterTransform(h)) FreeRecord(record);
}

char *CopyName(const char *name, u32 *size) {
    const size_t length = std::strlen(name);
    if (length >= 0xFFFFFFFFu) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    char *copy = static_cast<char *>(AllocBlock(length + 1));
    if (copy == nullptr) return Fail(QV2_ERR_NO_MEMORY), nullptr;
    std::memcpy(copy, name, length + 1);
    *size = u32(length + 1);
    return copy;
}

}  // namespace

u32 HardwareTableSizeOfHandle(TransformHandle h) {
    if (h == nullptr || h->record == nullptr || h->record->kind != KIND_WL08 ||
        h->record->object == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    return HardwareTableSize(h->record->object);
}

u16 InitHardwareTable(HardwareTable *table, s32 profileCount, const u32 *intents,
                      const ProfileSource *const *sources, u16 options, const char *fileName) {
    const bool hlut = (options & 0x0F00) == 0x100 || (options & 0x0F00) == 0x200;
    const bool memory = (options & 0xF000) == 0x1000;
    if (!OptionsAccepted(options) || intents == nullptr || sources == nullptr ||
        (!memory && fileName == nullptr) || table == nullptr)
        return QV2_ERR_INVALID_ARG;

    u16 status;
    TransformHandle h = UnitBuildTransform(profileCount, intents, sources, QV2_BUILD_LUT8, &status);
    if (h == nullptr) return status;
    CodeFrame call(CodeFrame::KEEP_ON_FAILURE);
    if ((options & 0x000F) == 1 && !ExpandTransformHandle(h, 3, 4)) {
        status = call.Failed();
        DeleteHandle(h);
        return status;
    }
    const TransformHeader &header = ObjectHeader(h->record->object);
    if (header.inputChannels != 3 || header.outputChannels != 4) {
        DeleteHandle(h);
        return QV2_ERR_INVALID_ARG;
    }

    u8 type = TABLE_IN_FILE;
    u32 size = 0;
    BlockGuard<u8> data;
    if (hlut && memory) {
        type = TABLE_IN_MEMORY;
        size = HardwareTableSize(h->record->object);
        data.reset(AllocBlock(size));
        if (!data) Fail(QV2_ERR_NO_MEMORY);
    } else if (fileName != nullptr) {
        data.reset(CopyName(fileName, &size));
    } else {
        Fail(QV2_ERR_INVALID_ARG);
    }
    bool written = false;
    if (data) {
        if (hlut)
            written = SaveHardwareTable(
                h, memory ? QV2_SOURCE_MEMORY : QV2_SOURCE_FILE,
                memory ? static_cast<void *>(data.get()) : const_cast<char *>(fileName), size,
                (options >> 8) == 0x12 ? QV2_BYTE_ORDER_HOST : QV2_BYTE_ORDER_BIG_ENDIAN);
        else
            written = WriteDeviceLink(h->record->object, QV2_LUT_MFT1, fileName) != 0;
    }
    if (!written) {
        status = call.Failed();
        DeleteHandle(h);
        return status;
    }
    DeleteHandle(h);
    table->type = type;
    table->size = size;
    table->data = data.release();
    return 0;
}

u16 EndHardwareTable(HardwareTable *table) {
    if (table == nullptr) return QV2_ERR_INVALID_ARG;
    if (table->type == TABLE_IN_FILE || table->type == TABLE_IN_MEMORY) {
        FreeBlock(table->data);
        table->data = nullptr;
    }
    return 0;
}

}  // namespace qv2
