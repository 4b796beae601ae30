#include "kernels/translate.h"

#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"

namespace qv2 {

namespace {

// The object of a handle whose record is of a kind with samples of T, in a shape its kernel
// supports, and that kind's description; null with 11 otherwise. Loaded images were checked
// when loaded and built objects have supported shapes, so the shape test only guards against
// what neither could produce.
template <typename T>
const void *EvaluableObject(TransformHandle h, const KindDescription *&kind) {
    if (h == nullptr || h->record == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    const TransformRecord &r = *h->record;
    kind = DescribeKind(r.kind);
    if (kind == nullptr || kind->sampleBytes != sizeof(T))
        return Fail(QV2_ERR_INVALID_ARG), nullptr;
    if (r.object == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    const TransformHeader &header = ObjectHeader(r.object);
    if (header.signature != kind->signature || !ShapeIsEvaluable(header))
        return Fail(QV2_ERR_INVALID_ARG), nullptr;
    return r.object;
}

}  // namespace

u32 TranslateHandle8(TransformHandle h, const u8 *in, u32 pixelCount, u8 *out) {
    const KindDescription *kind = nullptr;
    const void *object = EvaluableObject<u8>(h, kind);
    if (object == nullptr) return 0;
    // Handed on as signed: counts from 2^31 up are negative and refused by the kernels.
    const s32 count = s32(pixelCount);
    return kind->grid ? EvalLut8(object, in, out, count)
                      : EvalMatrixShaper8(object, in, out, count);
}

u32 TranslateHandle16(TransformHandle h, const u16 *in, u32 pixelCount, u16 *out) {
    const KindDescription *kind = nullptr;
    const void *object = EvaluableObject<u16>(h, kind);
    if (object == nullptr) return 0;
    const s32 count = s32(pixelCount);
    return kind->grid ? EvalLut16(object, in, out, count)
                      : EvalMatrixShaper16(object, in, out, count);
}

}  // namespace qv2
