// Exported hardware-table functions: expanding transforms and writing 'HLUT' tables.
#include <cstring>

#include "interface/api.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "persist/colour_matching_units.h"
#include "persist/device_link.h"
#include "persist/hardware_table.h"

static_assert(QV2_BYTE_ORDER_HOST == BYTE_ORDER_HOST && QV2_BYTE_ORDER_BIG_ENDIAN == BYTE_ORDER_BIG_ENDIAN);

namespace {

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

extern "C" {

uint32_t QV2GetHWSize(TransformHandle h) {
    if (h == nullptr || h->record == nullptr || h->record->kind != KIND_WL08 || h->record->object == nullptr)
        return Fail(QV2_ERR_INVALID_ARG);
    return HardwareTableSize(h->record->object);
}

uint32_t QV2ExpandTransform(TransformHandle h, uint32_t inputCount, uint32_t outputCount) {
    return ExpandTransformHandle(h, inputCount, outputCount);
}

uint32_t QV2SaveTransformToHW(TransformHandle h, uint32_t destinationKind, void *destination,
                              uint32_t bufferSize, uint32_t byteOrder) {
    return SaveHardwareTable(h, destinationKind, destination, bufferSize, byteOrder);
}

uint16_t CMPHardwareColorMatching_init(HardwareTable *table, int32_t profileCount,
                                       const uint32_t *intents, const ProfileSource *const *sources,
                                       uint16_t options, const char *fileName) {
    const bool hlut = (options & 0x0F00) == 0x100 || (options & 0x0F00) == 0x200;
    const bool memory = (options & 0xF000) == 0x1000;
    if (!OptionsAccepted(options) || intents == nullptr || sources == nullptr ||
        (!memory && fileName == nullptr) || table == nullptr)
        return QV2_ERR_INVALID_ARG;

    u16 status;
    TransformHandle h = UnitBuildTransform(
        profileCount, intents, reinterpret_cast<const UnitProfileSource *const *>(sources),
        QV2_BUILD_LUT8, &status);
    if (h == nullptr) return status;
    LayerCall call;
    if ((options & 0x000F) == 1 && !ExpandTransformHandle(h, 3, 4)) {
        status = call.failed();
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
            written = SaveHardwareTable(h, memory ? QV2_SOURCE_MEMORY : QV2_SOURCE_FILE,
                                        memory ? static_cast<void *>(data.get()) : const_cast<char *>(fileName),
                                        size, (options >> 8) == 0x12 ? BYTE_ORDER_HOST : BYTE_ORDER_BIG_ENDIAN);
        else
            written = WriteDeviceLink(h->record->object, QV2_LUT_MFT1, fileName) != 0;
    }
    if (!written) {
        status = call.failed();
        DeleteHandle(h);
        return status;
    }
    DeleteHandle(h);
    table->type = type;
    table->size = size;
    table->data = data.release();
    return 0;
}

uint16_t CMPHardwareColorMatching_end(HardwareTable *table) {
    if (table == nullptr) return QV2_ERR_INVALID_ARG;
    if (table->type == TABLE_IN_FILE || table->type == TABLE_IN_MEMORY) {
        FreeBlock(table->data);
        table->data = nullptr;
    }
    return 0;
}

}  // extern "C"
