// Exported entry points for using a transform once it exists: translating pixels, the header
// getters, and saving and loading transform files and memory images.
#include "interface/api.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "eval/kernels.h"
#include "persist/transform_file.h"
#include "persist/transform_image_check.h"

namespace {

// The header of a handle's object, or null. A null handle or record is "no transform" and sets
// no code; a record without an object is refused with 11.
const TransformHeader *HeaderOf(TransformHandle h) {
    if (h == nullptr || h->record == nullptr) return nullptr;
    if (h->record->object == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return &ObjectHeader(h->record->object);
}

// The object of a handle whose record is one of the two kinds given, in a shape its kernel
// supports; null with 11 otherwise. Loaded images were checked when loaded and built objects
// have supported shapes, so the shape test only guards against what neither could produce.
const void *EvaluableObject(TransformHandle h, u32 lutKind, u32 matrixKind) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    const TransformRecord &r = *h->record;
    if (r.kind != lutKind && r.kind != matrixKind) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    if (r.object == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    const TransformHeader &header = ObjectHeader(r.object);
    if (KindOfSignature(header.signature) != r.kind || !ShapeIsEvaluable(header))
        return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return r.object;
}

}  // namespace

extern "C" {

uint32_t QV2TranslateColors8(TransformHandle h, const uint8_t *in, uint32_t pixelCount,
                             uint8_t *out) {
    const void *object = EvaluableObject(h, KIND_WL08, KIND_WM08);
    if (object == nullptr) return 0;
    // Handed on as signed: counts from 2^31 up are negative and refused by the kernels.
    const s32 count = s32(pixelCount);
    return h->record->kind == KIND_WL08 ? EvalLut8(object, in, out, count)
                                        : EvalMatrixShaper8(object, in, out, count);
}

uint32_t QV2TranslateColors16(TransformHandle h, const uint16_t *in, uint32_t pixelCount,
                              uint16_t *out) {
    const void *object = EvaluableObject(h, KIND_WL16, KIND_WM16);
    if (object == nullptr) return 0;
    const s32 count = s32(pixelCount);
    return h->record->kind == KIND_WL16 ? EvalLut16(object, in, out, count)
                                        : EvalMatrixShaper16(object, in, out, count);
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
    BlockGuard<TransformRecord> record(AllocBlock(sizeof(TransformRecord)));
    if (!record) return Fail(QV2_ERR_NO_MEMORY), nullptr;
    BlockGuard<u8> object(LoadTransformObject(sourceKind, source));
    if (!object) return nullptr;
    record.get()->kind = KindOfSignature(ObjectHeader(object.get()).signature);
    record.get()->object = object.get();
    TransformHandle handle = RegisterTransform(record.get());
    if (handle == nullptr) return nullptr;
    object.release();
    record.release();
    return handle;
}

uint32_t QV2SaveTransform(TransformHandle h, uint32_t destinationKind, void *destination,
                          uint32_t bufferSize) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return SaveTransformObject(h->record->object, destinationKind, destination, bufferSize);
}

}  // extern "C"
