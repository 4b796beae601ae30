#include "kernels/translate.h"

#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"

namespace qv2 {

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

}  // namespace qv2
