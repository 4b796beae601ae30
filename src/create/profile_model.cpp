#include "create/profile_model.h"

#include <cstring>

#include "colour/matrix3.h"
#include "colour/pcs_encoding.h"
#include "colour/pcs_records.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "create/intent_rules.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

bool HasProfile(ProfileHandle profile) { return profile != nullptr && profile->profile != nullptr; }

// The four lookup-table getters: the element type ('mft1' or 'mft2'), the tag family (forward is
// A2B) and with it the direction of the model's spaces.
LutModel *GetLutModel(ProfileHandle profile, u32 intent, u32 elementType, bool forward) {
    if (!HasProfile(profile)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    BlockGuard<LutModel> model(AllocBlock(sizeof(LutModel)));
    BlockGuard<LutView> descriptor(AllocBlock(sizeof(LutView)));
    if (!model || !descriptor) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    *model.get() = LutModel{};
    *descriptor.get() = LutView{};
    if (!IsValidIntent(intent)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const LutTagChoice choice = LutTagOfIntent(intent, forward);
    // A missing or mistyped tag is an ordinary outcome: the profile layer's code says which.
    if (!ProfileLoadTags(profile, choice.mask)) return nullptr;
    const u32 found = elementType == TYPE_MFT1 ? GetLut8Tag(profile, choice.tag, descriptor.get())
                                               : GetLut16Tag(profile, choice.tag, descriptor.get());
    if (!found) return nullptr;
    const IccHeader &header = profile->profile->header;
    model.get()->descriptor = descriptor.get();
    const u32 input = forward ? header.colourSpace : header.pcs;
    const u32 output = forward ? header.pcs : header.colourSpace;
    if (!SetLutModelGrid(model.get(), input, output)) {
        model.get()->descriptor = nullptr;
        return nullptr;
    }
    descriptor.release();
    return model.release();
}

}  // namespace

LutModel *GetA2BLut8Model(ProfileHandle profile, u32 intent) {
    return GetLutModel(profile, intent, TYPE_MFT1, true);
}
LutModel *GetA2BLut16Model(ProfileHandle profile, u32 intent) {
    return GetLutModel(profile, intent, TYPE_MFT2, true);
}
LutModel *GetB2ALut8Model(ProfileHandle profile, u32 intent) {
    return GetLutModel(profile, intent, TYPE_MFT1, false);
}
LutModel *GetB2ALut16Model(ProfileHandle profile, u32 intent) {
    return GetLutModel(profile, intent, TYPE_MFT2, false);
}

void FreeLutModel(LutModel *model) {
    if (!model) return;
    FreeBlock(model->cornerOffsets);
    FreeBlock(model->descriptor);
    FreeBlock(model);
}

MatrixModel *GetMatrixModel(ProfileHandle profile) {
    if (!HasProfile(profile)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    if (!ProfileLoadTags(profile, TAGS_MATRIX)) return nullptr;
    constexpr u32 COLORANTS[3] = {TAG_RXYZ, TAG_GXYZ, TAG_BXYZ};
    constexpr u32 CURVES[3] = {TAG_RTRC, TAG_GTRC, TAG_BTRC};
    u32 xyz[3][3];
    CurveView curves[3];
    for (u32 c = 0; c < 3; ++c)
        if (!GetXYZTag(profile, COLORANTS[c], &xyz[c][0], &xyz[c][1], &xyz[c][2])) return nullptr;
    for (u32 c = 0; c < 3; ++c)
        if (!GetCurveTag(profile, CURVES[c], &curves[c])) return nullptr;

    BlockGuard<MatrixModel> guard(AllocBlock(sizeof(MatrixModel)));
    if (!guard) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    MatrixModel *model = guard.get();
    *model = MatrixModel{};
    for (u32 c = 0; c < 3; ++c) {
        if (curves[c].count == 0) continue;
        const std::size_t bytes = std::size_t(curves[c].count) * sizeof(u16);
        model->curves[c].entries = static_cast<u16 *>(AllocBlock(bytes));
        if (!model->curves[c].entries) {
            FreeMatrixModel(guard.release());
            Fail(QV2_ERR_NO_MEMORY);
            return nullptr;
        }
        std::memcpy(model->curves[c].entries, curves[c].entries, bytes);
        model->curves[c].count = curves[c].count;
    }
    // Colorant c fills column c: rows X, Y, Z.
    for (u32 c = 0; c < 3; ++c)
        for (u32 r = 0; r < 3; ++r) model->matrix[r * 3 + c] = s32(xyz[c][r]);
    const IccHeader &header = profile->profile->header;
    model->kind = MODEL_FORWARD_MATRIX;
    model->inputSpace = header.colourSpace;
    model->outputSpace = header.pcs;
    return guard.release();
}

MatrixModel *GetInverseMatrixModel(ProfileHandle profile) {
    MatrixModel *model = GetMatrixModel(profile);
    if (!model) return nullptr;
    model->kind = MODEL_INVERSE_MATRIX;
    const u32 input = model->inputSpace;
    model->inputSpace = model->outputSpace;
    model->outputSpace = input;
    return model;
}

void FreeMatrixModel(MatrixModel *model) {
    if (!model) return;
    for (ModelCurve &curve : model->curves) FreeBlock(curve.entries);
    FreeBlock(model);
}

u32 SetLutModelGrid(LutModel *model, u32 inputSpace, u32 outputSpace) {
    if (!model || !model->descriptor) return Fail(QV2_ERR_INVALID_ARG);
    const LutView &d = *model->descriptor;
    const u32 i = d.inputChannels, o = d.outputChannels, g = d.gridPoints;
    // Fewer than two grid points leave no cell to interpolate in (and no step to divide by).
    if ((i != 3 && i != 4) || g < 2 || o == 0) return Fail(QV2_ERR_INVALID_ARG);
    const u32 corners = 1u << i;
    u32 *table = static_cast<u32 *>(AllocBlock(corners * sizeof(u32)));
    if (!table) return Fail(QV2_ERR_NO_MEMORY);
    FreeBlock(model->cornerOffsets);
    model->cornerOffsets = table;
    model->step = u16(65535.0 / double(g - 1) + 0.5);
    // Innermost axis last; g^3 * o stays below 2^32 for u8 counts.
    model->strides[i - 1] = o;
    for (u32 a = i - 1; a > 0; --a) model->strides[a - 1] = model->strides[a] * g;
    if (i == 3) model->strides[3] = 0;
    for (u32 c = 0; c < corners; ++c) {
        u32 offset = 0;
        for (u32 a = 0; a < i; ++a)
            if (c & (1u << (i - 1 - a))) offset += model->strides[a];
        model->cornerOffsets[c] = offset;
    }
    model->state = 1;
    model->inputSpace = inputSpace;
    model->outputSpace = outputSpace;
    if (d.elementType == TYPE_MFT1) model->step = u16(255.0 / double(g - 1) + 0.5);
    return 1;
}
namespace {

// The white of the medium before the chromatic adaptation that a version 4 profile records in
// 'chad' (its 'wtpt' is the adapted white, D50 for a display): the inverse of the matrix applied
// to the 'wtpt' numbers. False without a usable matrix or when the white leaves the range that
// media whites may take.
bool UnadaptedWhite(ProfileHandle profile, const u32 (&white)[3], u16 (&out)[3]) {
    s32 chad[9];
    double m[9], w[3], x[3];
    // A missing tag or a singular matrix leaves the adapted white, and the codes as they were.
    const u32 savedLast = lastError, savedProfile = profileError;
    bool ok = GetSf32Tag(profile, TAG_CHAD, chad, 9) != 0;
    if (ok) {
        for (u32 k = 0; k < 9; ++k) m[k] = chad[k] / 65536.0;
        for (u32 k = 0; k < 3; ++k) w[k] = s32(white[k]) / 65536.0;
        ok = MatInvert3(m, m) && MatVec3(m, w, x);
    }
    for (u32 k = 0; k < 3 && ok; ++k) ok = x[k] > 0.0 && x[k] < 2.0 && EncodeXyz16(x[k]) != 0;
    if (!ok) {
        lastError = savedLast;
        profileError = savedProfile;
        return false;
    }
    for (u32 k = 0; k < 3; ++k) out[k] = EncodeXyz16(x[k]);
    return true;
}

// GetPcsPoints, and for a version 4 profile also the white of the medium before its recorded
// adaptation (the media white otherwise).
u32 FillPcsPoints(ProfileHandle profile, PcsPointRecord *record, u16 (&mediumWhite)[3]) {
    if (!HasProfile(profile) || !record) return Fail(QV2_ERR_INVALID_ARG);
    const bool version4 = IsVersion4(profile->profile->header);
    record->pcs = profile->profile->header.pcs;
    for (u32 k = 0; k < 3; ++k) {
        record->mediaWhite[k] = D50_XYZ16[k];
        record->blackPoint[k] = 0;
        record->illuminant[k] = D50_XYZ16[k];
        mediumWhite[k] = D50_XYZ16[k];
    }
    // Profiles without the points keep the defaults; running out of memory is a failure, not an
    // absence, or the link would silently use the defaults.
    {
        CodeFrame frame;
        const TagSelectMask mask = version4 ? TAGS_POINTS | TAGS_ADAPTATION : TAGS_POINTS;
        if (!ProfileLoadTags(profile, mask))
            return frame.OutOfMemory() ? Fail(QV2_ERR_NO_MEMORY) : 1;
    }
    u32 white[3], black[3];
    if (GetXYZTag(profile, TAG_WTPT, &white[0], &white[1], &white[2])) {
        bool usable = true;
        for (u32 v : white) usable = usable && s32(v) > 0 && s32(v) < 0x20000;
        if (usable) {
            for (u32 k = 0; k < 3; ++k) mediumWhite[k] = record->mediaWhite[k] = u16(white[k] >> 1);
            if (version4) UnadaptedWhite(profile, white, mediumWhite);
        }
    }
    if (GetXYZTag(profile, TAG_BKPT, &black[0], &black[1], &black[2])) {
        bool usable = true;
        for (u32 v : black) usable = usable && s32(v) >= 0 && s32(v) <= 0x1FFFF;
        if (usable)
            for (u32 k = 0; k < 3; ++k) record->blackPoint[k] = u16(black[k] >> 1);
    }
    return 1;
}

}  // namespace

u32 GetPcsPoints(ProfileHandle profile, PcsPointRecord *record) {
    u16 mediumWhite[3];
    return FillPcsPoints(profile, record, mediumWhite);
}

u32 MakeLinkRecord(ProfileHandle a, ProfileHandle b, u32 intentA, u32 intentB, u32 linkCode,
                   LinkRecord *link) {
    if (!link) return Fail(QV2_ERR_INVALID_ARG);
    u16 mediumA[3], mediumB[3];
    if (!FillPcsPoints(a, &link->first, mediumA) || !FillPcsPoints(b, &link->second, mediumB))
        return 0;
    ChooseLinkCode(a->profile->header, b->profile->header, intentA, intentB, linkCode, mediumA,
                   mediumB, link);
    return 1;
}

}  // namespace qv2
