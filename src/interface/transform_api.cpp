// Exported entry points for using a transform once it exists: translating pixels, the header
// getters, and saving and loading transform files and memory images.
#include "interface/api.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "persist/transform_use.h"

namespace {

// The header of a handle's object, or null. A null handle or record is "no transform" and sets
// no code; a record without an object is refused with 11.
const TransformHeader *HeaderOf(TransformHandle h) {
    if (h == nullptr || h->record == nullptr) return nullptr;
    if (h->record->object == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return &ObjectHeader(h->record->object);
}

}  // namespace

extern "C" {

uint32_t QV2TranslateColors8(TransformHandle h, const uint8_t *in, uint32_t pixelCount,
                             uint8_t *out) {
    return TranslateHandle8(h, in, pixelCount, out);
}

uint32_t QV2TranslateColors16(TransformHandle h, const uint16_t *in, uint32_t pixelCount,
                              uint16_t *out) {
    return TranslateHandle16(h, in, pixelCount, out);
}

uint32_t QV2GetTransformSize(TransformHandle h) {
    const TransformHeader *header = HeaderOf(h);
    return header != nullptr ? header->totalSize : 0;
}

uint32_t QV2GetInputColorSpace(TransformHandle h) {
    const TransformHeader *header = HeaderOf(h);
    return header != nullptr ? header->inputSpace : 0;
}

uint32_t QV2GetOutputColorSpace(TransformHandle h) {
    const TransformHeader *header = HeaderOf(h);
    return header != nullptr ? header->outputSpace : 0;
}

uint8_t QV2GetInputChannels(TransformHandle h) {
    const TransformHeader *header = HeaderOf(h);
    return header != nullptr ? header->inputChannels : 0;
}

uint8_t QV2GetOutputChannels(TransformHandle h) {
    const TransformHeader *header = HeaderOf(h);
    return header != nullptr ? header->outputChannels : 0;
}

TransformHandle QV2LoadTransform(uint32_t sourceKind, const void *source) {
    return LoadTransformHandle(sourceKind, source);
}

uint32_t QV2SaveTransform(TransformHandle h, uint32_t destinationKind, void *destination,
                          uint32_t bufferSize) {
    return SaveTransformHandle(h, destinationKind, destination, bufferSize);
}

}  // extern "C"
