#include "create/matrix_shaper_build.h"

#include <cmath>
#include <cstring>

#include "colour/matrix3.h"
#include "colour/pcs_adaptation.h"
#include "colour/pcs_records.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

// The model a getter gives; null, storing 1, when the getter failed for want of memory, and null
// without a code when the tags do not give one.
MatrixModel *MatrixModelOf(ProfileHandle profile) {
    CodeFrame frame;
    MatrixModel *model = GetMatrixModel(profile);
    if (model == nullptr && frame.OutOfMemory()) Fail(QV2_ERR_NO_MEMORY);
    return model;
}

constexpr u32 TABLE16 = 65536;
constexpr u32 MASK_ITRC = 0x10000000u;

// Releases the models and the link record of one build on every path.
struct BuildParts {
    MatrixModel *source = nullptr;
    MatrixModel *destination = nullptr;
    LinkRecord *link = nullptr;
    ~BuildParts() {
        FreeMatrixModel(source);
        FreeMatrixModel(destination);
        FreeBlock(link);
    }
};

bool AllCurvesIdentity(const MatrixModel &m) {
    return m.curves[0].count == 0 && m.curves[1].count == 0 && m.curves[2].count == 0;
}

// s15.16 (or any real scaled to 4096) into the matrix's s3.12, limited to the s16 range so that
// an out-of-range entry saturates instead of wrapping to the opposite sign.
s16 LimitMatrixEntry(long long v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return s16(v);
}

bool SameCurve(const ModelCurve &a, const ModelCurve &b) {
    if (a.count != b.count) return false;
    if (a.count == 0 || a.entries == b.entries) return true;
    return a.entries != nullptr && b.entries != nullptr &&
           std::memcmp(a.entries, b.entries, std::size_t(a.count) * sizeof(u16)) == 0;
}

// The three channel tables of a model's curves, each expanded with expand. Profiles usually
// give all three channels the same curve; its table is then expanded once and copied, which is
// what expanding it again would give.
bool ExpandChannelCurves(const MatrixModel &m, u16 *tables,
                         u32 (*expand)(u32, const u16 *, u16 *)) {
    for (u32 c = 0; c < 3; ++c) {
        u16 *table = tables + c * TABLE16;
        u32 same = 0;
        while (same < c && !SameCurve(m.curves[same], m.curves[c])) ++same;
        if (same < c)
            std::memcpy(table, tables + same * TABLE16, TABLE16 * sizeof(u16));
        else if (!expand(m.curves[c].count, m.curves[c].entries, table))
            return false;
    }
    return true;
}

bool IsFoldable(const void *object) {
    if (object == nullptr) return false;
    const KindDescription *kind = DescribeSignature(ObjectHeader(object).signature);
    return kind != nullptr && kind->sampleBytes == 2;
}

// Folds the 'iTRC' curve of a profile, when it has a readable one, into the object.
// false only when a present curve could not be folded, or memory ran out while looking for it
// (a transform silently built without the curve would give other colours).
bool FoldItrc(ProfileHandle profile, void *object, bool intoOutput) {
    {
        CodeFrame frame;
        if (!ProfileLoadTags(profile, MASK_ITRC)) {
            if (!frame.OutOfMemory()) return true;
            Fail(QV2_ERR_NO_MEMORY);
            return false;
        }
    }
    CurveView curve{};
    if (!GetCurveTag(profile, TAG_ITRC, &curve)) return true;
    return intoOutput ? ApplyItrcToOutput(object, curve.count, curve.entries) != 0
                      : ApplyItrcToInput(object, curve.count, curve.entries) != 0;
}

}  // namespace

namespace {

// The matrix from the source's linear RGB to the destination's, in double precision: the
// destination's inverse colorant matrix times the source's, whose primaries are adapted through
// the link. False with lastError 11 for a singular destination or a failed adaptation.
bool CombinedMatrix(const MatrixModel &source, const MatrixModel &destination,
                    const LinkRecord &link, double m[9]) {
    double d[9], s[9];
    for (u32 e = 0; e < 9; ++e) {
        d[e] = destination.matrix[e] / 65536.0;
        s[e] = source.matrix[e] / 65536.0;
    }
    if (!MatInvert3(d, d)) return false;
    // The columns of S are the primaries' XYZ; adapt them as three colours.
    double primaries[9];
    for (u32 p = 0; p < 3; ++p)
        for (u32 r = 0; r < 3; ++r) primaries[p * 3 + r] = s[r * 3 + p];
    if (!AdaptLinkReal(&link, primaries, primaries, 3)) return false;
    for (u32 p = 0; p < 3; ++p)
        for (u32 r = 0; r < 3; ++r) s[r * 3 + p] = primaries[p * 3 + r];
    return MatMul3(d, s, m) != 0;
}

// A 17-point wl16 that holds a matrix too large for s3.12 without losing it: the grid holds each
// output's linear value beyond 0..1, so that interpolation between nodes reproduces the matrix
// exactly, and the output tables limit it to 0..1 and apply the destination's inverse curves.
// The range need reach only one cell's change beyond 0..1: a cell with a value inside 0..1 has
// all its corners within it, and a cell wholly outside stays outside when its corners are
// limited.
void *ComposeWideLut(const MatrixModel &source, const MatrixModel &destination,
                     const LinkRecord &link) {
    double m[9];
    if (!CombinedMatrix(source, destination, link, m)) return nullptr;
    BlockGuard<> object(NewLut16(3, 3, GRID_POINTS, TABLES_BOTH));
    if (!object) return nullptr;
    TransformHeader &h = ObjectHeader(object.get());
    h.inputSpace = source.inputSpace;
    h.outputSpace = destination.inputSpace;
    if (!ExpandChannelCurves(source, ObjectSection<u16>(object.get(), h.inputOffset), ExpandCurve))
        return nullptr;
    double low[3], high[3];
    for (u32 r = 0; r < 3; ++r) {
        low[r] = 0.0;
        high[r] = 1.0;
        double negative = 0.0, positive = 0.0;
        for (u32 c = 0; c < 3; ++c) (m[r * 3 + c] < 0 ? negative : positive) += m[r * 3 + c];
        if (!std::isfinite(negative) || !std::isfinite(positive)) {
            Fail(QV2_ERR_INVALID_ARG);
            return nullptr;
        }
        const double cell = (positive - negative) * 4096.0 / 65535.0;
        low[r] = negative < -cell ? -cell : (negative < 0.0 ? negative : 0.0);
        high[r] = positive > 1.0 + cell ? 1.0 + cell : (positive > 1.0 ? positive : 1.0);
    }
    // Node k of every axis sits at the linear value k x 4096 (the last at 65535).
    double at[GRID_POINTS];
    for (u32 k = 0; k < GRID_POINTS; ++k)
        at[k] = (k + 1 == GRID_POINTS ? 65535.0 : k * 4096.0) / 65535.0;
    u16 *grid = ObjectSection<u16>(object.get(), h.gridOffset);
    for (u32 i = 0; i < GRID_POINTS; ++i)
        for (u32 j = 0; j < GRID_POINTS; ++j)
            for (u32 k = 0; k < GRID_POINTS; ++k, grid += 3)
                for (u32 r = 0; r < 3; ++r) {
                    const double v = m[r * 3] * at[i] + m[r * 3 + 1] * at[j] + m[r * 3 + 2] * at[k];
                    const double code = (v - low[r]) / (high[r] - low[r]) * 65535.0 + 0.5;
                    grid[r] = code >= 65535.0 ? u16(65535) : code > 0.0 ? u16(code) : u16(0);
                }
    u16 *tables = ObjectSection<u16>(object.get(), h.outputOffset);
    BlockGuard<u16> inverse(AllocBlock(3 * TABLE16 * sizeof(u16)));
    if (!inverse) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!ExpandChannelCurves(destination, inverse.get(), ExpandInverseCurve)) return nullptr;
    for (u32 r = 0; r < 3; ++r)
        for (u32 e = 0; e < TABLE16; ++e) {
            const double v = low[r] + (high[r] - low[r]) * (e / 65535.0);
            const double code = v * 65535.0 + 0.5;
            const u32 linear = code >= 65535.0 ? 65535u : code > 0.0 ? u32(code) : 0u;
            tables[r * TABLE16 + e] = inverse.get()[r * TABLE16 + linear];
        }
    return object.release();
}

// The composition into a new object: a wm16 whose matrix is its grid section, or (sampled) a
// 17-point wl16 with the same tables, whose matrix goes to sampledMatrix for its grid to be
// sampled from later.
void *ComposeInto(const MatrixModel *source, const MatrixModel *destination, const LinkRecord *link,
                  s16 *sampledMatrix, bool mustFit) {
    if (source == nullptr || (destination != nullptr && link == nullptr)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    // An identity curve needs no table; a section is left out only when all three of its curves
    // are identities (a single identity curve beside real ones still needs its table).
    const bool hasOutput = destination != nullptr && !AllCurvesIdentity(*destination);
    const bool hasInput = !(hasOutput && AllCurvesIdentity(*source));
    const u32 flags = !hasInput ? TABLES_NO_INPUT : (hasOutput ? TABLES_BOTH : TABLES_NO_OUTPUT);
    BlockGuard<> object(sampledMatrix ? NewLut16(3, 3, GRID_POINTS, flags)
                                      : NewMatrix16(3, 3, flags));
    if (!object) return nullptr;
    TransformHeader &h = ObjectHeader(object.get());
    h.inputSpace = source->inputSpace;
    h.outputSpace = destination != nullptr ? destination->inputSpace : source->outputSpace;

    if (hasInput &&
        !ExpandChannelCurves(*source, ObjectSection<u16>(object.get(), h.inputOffset), ExpandCurve))
        return nullptr;

    s16 *matrix = sampledMatrix ? sampledMatrix : ObjectSection<s16>(object.get(), h.gridOffset);
    double m[9];
    if (destination != nullptr && !CombinedMatrix(*source, *destination, *link, m)) return nullptr;
    if (destination == nullptr) {
        for (u32 e = 0; e < 9; ++e) {
            const s32 v = source->matrix[e] >> 4;
            if (mustFit && (v > 32767 || v < -32768)) return nullptr;
            matrix[e] = LimitMatrixEntry(v);
        }
    } else {
        for (u32 e = 0; e < 9; ++e) {
            // Limited in floating point first: a nearly singular destination can give entries
            // far outside any integer type.
            const double v = m[e] * 4096.0 + 0.5;
            // Asked to fit, an entry the s3.12 form cannot hold fails the build without a code.
            if (mustFit && !(v < 32768.0 && v > -32769.0)) return nullptr;
            matrix[e] = !(v < 32768.0)  ? s16(32767)
                        : v <= -32768.0 ? s16(-32768)
                                        : LimitMatrixEntry((long long)v);
        }
    }

    if (hasOutput &&
        !ExpandChannelCurves(*destination, ObjectSection<u16>(object.get(), h.outputOffset),
                             ExpandInverseCurve))
        return nullptr;
    return object.release();
}

// BuildMatrixShaper16, or (sampled) its result sampled into a 17-point wl16 as
// SampleMatrix16ToLut16 would, without the wm16 in between.
void *BuildMatrixShaper(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                        u32 profileCount, bool sampled, const BuildOptions &options) {
    if (profiles == nullptr || intents == nullptr || (profileCount == 2 && linkCodes == nullptr)) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    if (profileCount != 1 && profileCount != 2) return nullptr;
    BuildParts parts;
    if (profileCount == 2) {
        parts.link = static_cast<LinkRecord *>(AllocBlock(sizeof(LinkRecord)));
        if (parts.link == nullptr) {
            Fail(QV2_ERR_NO_MEMORY);
            return nullptr;
        }
        std::memset(parts.link, 0, sizeof(LinkRecord));
        if (!MakeLinkRecord(profiles[0], profiles[1], intents[0], intents[1], linkCodes[0],
                            parts.link))
            return nullptr;
    }
    // A model that cannot be had for want of memory fails with 1; one the tags do not give stays
    // without a code, as the route's other failures.
    parts.source = MatrixModelOf(profiles[0]);
    if (parts.source == nullptr) return nullptr;
    if (profileCount == 2) {
        parts.destination = MatrixModelOf(profiles[1]);
        if (parts.destination == nullptr) return nullptr;
    }
    s16 matrix[9];
    BlockGuard<> object(ComposeInto(parts.source, parts.destination, parts.link,
                                    sampled ? matrix : nullptr, options.matrixMustFit));
    if (!object) return nullptr;
    if (profileCount == 2 && parts.source->inputSpace == SPACE_RGB &&
        parts.destination->inputSpace == SPACE_RGB) {
        if (!FoldItrc(profiles[0], object.get(), true)) return nullptr;
        if (!FoldItrc(profiles[1], object.get(), false)) return nullptr;
    }
    if (sampled && !SampleMatrixIntoLut16(matrix, object.get())) return nullptr;
    return object.release();
}

}  // namespace

u32 ApplyItrcToOutput(void *object, u32 count, const u16 *entries) {
    if (!IsFoldable(object) || (count != 0 && entries == nullptr)) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &h = ObjectHeader(object);
    if (h.outputOffset == 0) return 1;
    BlockGuard<u16> work(AllocBlock(2 * TABLE16 * sizeof(u16)));
    if (!work) return Fail(QV2_ERR_NO_MEMORY);
    u16 *curve = work.get();
    u16 *old = work.get() + TABLE16;
    if (!ExpandCurve(count, entries, curve)) return 0;
    u16 *tables = ObjectSection<u16>(object, h.outputOffset);
    for (u32 c = 0; c < h.outputChannels; ++c) {
        u16 *table = tables + c * TABLE16;
        std::memcpy(old, table, TABLE16 * sizeof(u16));
        for (u32 i = 0; i < TABLE16; ++i) table[i] = old[curve[i]];
    }
    return 1;
}

u32 ApplyItrcToInput(void *object, u32 count, const u16 *entries) {
    if (!IsFoldable(object) || (count != 0 && entries == nullptr)) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &h = ObjectHeader(object);
    if (h.inputOffset == 0) return 1;
    BlockGuard<u16> inverse(AllocBlock(TABLE16 * sizeof(u16)));
    if (!inverse) return Fail(QV2_ERR_NO_MEMORY);
    if (!ExpandInverseCurve(count, entries, inverse.get())) return 0;
    u16 *tables = ObjectSection<u16>(object, h.inputOffset);
    for (u32 i = 0; i < u32(h.inputChannels) * TABLE16; ++i) tables[i] = inverse.get()[tables[i]];
    return 1;
}

void *BuildMatrixShaper16(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                          u32 profileCount, const BuildOptions &options) {
    return BuildMatrixShaper(profiles, intents, linkCodes, profileCount, false, options);
}

void *BuildMatrixShaperLut16(const ProfileHandle *profiles, const u32 *intents,
                             const u32 *linkCodes, u32 profileCount, const BuildOptions &options) {
    return BuildMatrixShaper(profiles, intents, linkCodes, profileCount, true, options);
}

void *BuildWideMatrixLut16(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                           u32 profileCount) {
    if (profiles == nullptr || intents == nullptr || linkCodes == nullptr || profileCount != 2) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    BuildParts parts;
    parts.link = static_cast<LinkRecord *>(AllocBlock(sizeof(LinkRecord)));
    if (parts.link == nullptr) {
        Fail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memset(parts.link, 0, sizeof(LinkRecord));
    if (!MakeLinkRecord(profiles[0], profiles[1], intents[0], intents[1], linkCodes[0], parts.link))
        return nullptr;
    parts.source = MatrixModelOf(profiles[0]);
    if (parts.source == nullptr) return nullptr;
    parts.destination = MatrixModelOf(profiles[1]);
    if (parts.destination == nullptr) return nullptr;
    BlockGuard<> object(ComposeWideLut(*parts.source, *parts.destination, *parts.link));
    if (!object) return nullptr;
    if (parts.source->inputSpace == SPACE_RGB && parts.destination->inputSpace == SPACE_RGB) {
        if (!FoldItrc(profiles[0], object.get(), true)) return nullptr;
        if (!FoldItrc(profiles[1], object.get(), false)) return nullptr;
    }
    return object.release();
}

void *BuildMatrixShaper8(const ProfileHandle *profiles, const u32 *intents, const u32 *linkCodes,
                         u32 profileCount, const BuildOptions &options) {
    if (profiles == nullptr || intents == nullptr || profileCount == 0) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    BlockGuard<> wm16(BuildMatrixShaper16(profiles, intents, linkCodes, profileCount, options));
    if (!wm16) return nullptr;
    return ReduceMatrix16To8(wm16.get());
}

}  // namespace qv2
