#include "persist/transform_use.h"

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "eval/kernels.h"
#include "persist/device_link.h"
#include "persist/transform_file.h"
#include "persist/transform_image_check.h"

namespace {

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

u32 TranslateHandle8(TransformHandle h, const u8 *in, u32 pixelCount, u8 *out) {
    const void *object = EvaluableObject(h, KIND_WL08, KIND_WM08);
    if (object == nullptr) return 0;
    // Handed on as signed: counts from 2^31 up are negative and refused by the kernels.
    const s32 count = s32(pixelCount);
    return h->record->kind == KIND_WL08 ? EvalLut8(object, in, out, count)
                                        : EvalMatrixShaper8(object, in, out, count);
}

u32 TranslateHandle16(TransformHandle h, const u16 *in, u32 pixelCount, u16 *out) {
    const void *object = EvaluableObject(h, KIND_WL16, KIND_WM16);
    if (object == nullptr) return 0;
    const s32 count = s32(pixelCount);
    return h->record->kind == KIND_WL16 ? EvalLut16(object, in, out, count)
                                        : EvalMatrixShaper16(object, in, out, count);
}

TransformHandle LoadTransformHandle(u32 sourceKind, const void *source) {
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

u32 SaveTransformHandle(TransformHandle h, u32 destinationKind, void *destination, u32 bufferSize) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return SaveTransformObject(h->record->object, destinationKind, destination, bufferSize);
}

u32 SaveHandleAsDeviceLink(TransformHandle h, u32 elementType, const char *fileName) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    return WriteDeviceLink(h->record->object, elementType, fileName);
}
