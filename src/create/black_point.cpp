#include "create/black_point.h"

#include <cmath>
#include <cstring>

#include "colour/black_point_scaling.h"
#include "colour/pcs_adaptation.h"
#include "colour/pcs_encoding.h"
#include "colour/pcs_records.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/lut_transform_build.h"
#include "create/profile_model.h"
#include "profile/profile.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {

constexpr u32 TABLE_ENTRIES = 65536;
constexpr u32 SPACE_GRAY = Sig("GRAY");
constexpr u32 CLASS_ABSTRACT = Sig("abst");
// Neutral colours of the lightness ramp through a destination's round trip.
constexpr u32 RAMP = 256;
// A black lighter than this is no black: the tables are taken to be wrong there.
constexpr double DARKEST_BLACK_LIMIT = 50.0;

double White(u32 c) { return DecodeXyz16(D50_XYZ16[c]); }

void ZeroBlack(double xyz[3]) { xyz[0] = xyz[1] = xyz[2] = 0.0; }

// The neutral black of a lightness, limited to 0..50.
void NeutralBlack(double lightness, double xyz[3]) {
    if (!(lightness > 0.0)) lightness = 0.0;
    if (lightness > DARKEST_BLACK_LIMIT) lightness = DARKEST_BLACK_LIMIT;
    const double y = YFromLightness(lightness);
    for (u32 c = 0; c < 3; ++c) xyz[c] = y * White(c);
}

// The lightness of a connection-space value.
double LightnessOf(u32 pcs, const u16 *v) {
    return pcs == SPACE_LAB ? v[0] / 652.8 : LightnessFromY(v[1] / 32768.0);
}

// The neutral colour of a lightness in a connection space's encoding.
void EncodeNeutral(u32 pcs, double lightness, u16 *v) {
    if (pcs == SPACE_LAB) {
        const double code = lightness * 652.8 + 0.5;
        v[0] = code >= 65535.0 ? u16(65535) : (code > 0.0 ? u16(code) : u16(0));
        v[1] = v[2] = 32768;
        return;
    }
    const double y = YFromLightness(lightness);
    for (u32 c = 0; c < 3; ++c) v[c] = EncodeXyz16(y * White(c));
}

// The codes as they were before a search whose failures mean only that a profile has no such
// table; a lack of memory is kept (Keep()) and fails the detection.
struct QuietCodes {
    u32 last = lastError, profile = profileError;
    bool kept = false;
    QuietCodes() = default;
    QuietCodes(const QuietCodes &) = delete;
    QuietCodes &operator=(const QuietCodes &) = delete;
    bool OutOfMemory() const {
        return lastError == QV2_ERR_NO_MEMORY || profileError == QV2_ERR_NO_MEMORY;
    }
    void Keep() {
        kept = true;
        lastError = QV2_ERR_NO_MEMORY;
    }
    ~QuietCodes() {
        if (kept) return;
        lastError = last;
        profileError = profile;
    }
};

// A wl16 whose grid nodes hold the points themselves. A stage composes its model onto every
// node, so the stages run on it evaluate the profile's tables at exactly these points (the
// nodes past count repeat the last point).
void *PointObject(u32 channels, u32 space, const u16 *points, u32 count) {
    void *object = NewLut16(3, channels, GRID_POINTS, TABLES_NONE);
    if (object == nullptr) return nullptr;
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = space;
    h.outputSpace = space;
    u16 *grid = ObjectSection<u16>(object, h.gridOffset);
    const u32 nodes = GridNodeCount(GRID_POINTS, 3);
    for (u32 n = 0; n < nodes; ++n)
        std::memcpy(grid + std::size_t(n) * channels,
                    points + std::size_t(n < count ? n : count - 1) * channels,
                    channels * sizeof(u16));
    return object;
}

// The values of node n, read through the output tables when the object has them; the object's
// output channels must fit `out` (the callers ask for connection-space triples).
void NodeValues(const void *object, u32 n, u16 *out) {
    const TransformHeader &h = ObjectHeader(object);
    const u16 *grid = ObjectSection<u16>(object, h.gridOffset) + std::size_t(n) * h.outputChannels;
    const u16 *tables = h.outputOffset != 0 ? ObjectSection<u16>(object, h.outputOffset) : nullptr;
    for (u32 c = 0; c < h.outputChannels; ++c)
        out[c] = tables ? tables[std::size_t(c) * TABLE_ENTRIES + grid[c]] : grid[c];
}

enum class Run { DONE, NO_TABLE, FAILED };

// The points through the profile's tables for the intent, found as a build finds them: its A2B
// side when forward, else its B2A side.
Run Through(BlockGuard<> &object, ProfileHandle profile, u32 intent, bool forward) {
    QuietCodes quiet;
    void *next = forward ? AppendForwardStage(object.get(), profile, intent)
                         : AppendReverseStage(object.get(), profile, intent);
    if (next == nullptr) {
        if (!quiet.OutOfMemory()) return Run::NO_TABLE;
        quiet.Keep();
        return Run::FAILED;
    }
    object.reset(next);
    return Run::DONE;
}

Run Failed() {
    Fail(QV2_ERR_NO_MEMORY);
    return Run::FAILED;
}

// The lightness of the darkest colour of the device's space (no light, or every ink full)
// through its tables for the intent.
Run DarkestColorant(ProfileHandle profile, u32 intent, double *lightness) {
    const IccHeader *h = ProfileGetHeader(profile);
    u16 black[4] = {0, 0, 0, 0};
    u32 channels = 3;
    if (h->colourSpace == SPACE_CMYK || h->colourSpace == SPACE_CMY) {
        channels = h->colourSpace == SPACE_CMYK ? 4 : 3;
        black[0] = black[1] = black[2] = black[3] = 65535;
    } else if (h->colourSpace != SPACE_RGB) {
        return Run::NO_TABLE;
    }
    BlockGuard<> object(PointObject(channels, h->colourSpace, black, 1));
    if (!object) return Failed();
    const Run run = Through(object, profile, intent, true);
    if (run != Run::DONE) return run;
    // A table that does not end in a connection-space triple says nothing about a black.
    const u32 pcs = ObjectHeader(object.get()).outputSpace;
    if ((pcs != SPACE_LAB && pcs != SPACE_XYZ) || ObjectHeader(object.get()).outputChannels != 3)
        return Run::NO_TABLE;
    u16 v[3];
    NodeValues(object.get(), 0, v);
    *lightness = LightnessOf(pcs, v);
    return Run::DONE;
}

// Neutral colours of the given lightnesses through the profile's B2A tables for the intent and
// back through its relative colorimetric A2B tables: the lightnesses that come back.
Run RoundTrip(ProfileHandle profile, u32 intent, const double *in, double *out, u32 count) {
    const u32 pcs = ProfileGetHeader(profile)->pcs;
    if ((pcs != SPACE_LAB && pcs != SPACE_XYZ) || count == 0 || count > RAMP) return Run::NO_TABLE;
    u16 points[RAMP * 3];
    for (u32 k = 0; k < count; ++k) EncodeNeutral(pcs, in[k], points + 3 * k);
    BlockGuard<> object(PointObject(3, pcs, points, count));
    if (!object) return Failed();
    Run run = Through(object, profile, intent, false);
    if (run == Run::DONE) run = Through(object, profile, QV2_INTENT_RELATIVE, true);
    if (run != Run::DONE) return run;
    const u32 back = ObjectHeader(object.get()).outputSpace;
    if ((back != SPACE_LAB && back != SPACE_XYZ) || ObjectHeader(object.get()).outputChannels != 3)
        return Run::NO_TABLE;
    for (u32 k = 0; k < count; ++k) {
        u16 v[3];
        NodeValues(object.get(), k, v);
        out[k] = LightnessOf(back, v);
    }
    return Run::DONE;
}

using LutGetter = LutModel *(*)(ProfileHandle, u32);

// Whether the profile has a lookup table of the direction for the intent (and, unless exact,
// for intent 0 in its place). *failed when memory ran out.
bool HasLutTable(ProfileHandle profile, u32 intent, bool forward, bool exact, bool *failed) {
    const LutGetter getters[2] = {forward ? GetA2BLut8Model : GetB2ALut8Model,
                                  forward ? GetA2BLut16Model : GetB2ALut16Model};
    const u32 intents[2] = {intent, 0};
    *failed = false;
    for (u32 pass = 0; pass < (exact ? 1u : 2u); ++pass)
        for (LutGetter get : getters) {
            QuietCodes quiet;
            LutModel *model = get(profile, intents[pass]);
            if (model != nullptr) {
                FreeLutModel(model);
                return true;
            }
            if (quiet.OutOfMemory()) {
                quiet.Keep();
                *failed = true;
                return false;
            }
        }
    return false;
}

bool IsPerceptualIntent(u32 intent) {
    return intent == QV2_INTENT_PERCEPTUAL || intent == QV2_INTENT_SATURATION;
}

// Least squares fit of y = a x^2 + b x + c, and the lightness where it rises through 0 (limited
// to 0..50): the black that the ramp's toe and straight part point to.
double QuadraticRoot(const double *x, const double *y, u32 n) {
    double s[5] = {}, t[3] = {};
    for (u32 k = 0; k < n; ++k) {
        double p = 1.0;
        for (u32 e = 0; e < 5; ++e, p *= x[k]) {
            s[e] += p;
            if (e < 3) t[e] += p * y[k];
        }
    }
    // Normal equations in (a, b, c), solved by Cramer's rule.
    const double m[9] = {s[4], s[3], s[2], s[3], s[2], s[1], s[2], s[1], s[0]};
    const double r[3] = {t[2], t[1], t[0]};
    auto det = [](const double *q) {
        return q[0] * (q[4] * q[8] - q[5] * q[7]) - q[1] * (q[3] * q[8] - q[5] * q[6]) +
               q[2] * (q[3] * q[7] - q[4] * q[6]);
    };
    const double d = det(m);
    if (!(std::fabs(d) > 0.0)) return 0.0;
    double coefficient[3];
    for (u32 col = 0; col < 3; ++col) {
        double q[9];
        std::memcpy(q, m, sizeof q);
        for (u32 row = 0; row < 3; ++row) q[row * 3 + col] = r[row];
        coefficient[col] = det(q) / d;
    }
    const double a = coefficient[0], b = coefficient[1], c = coefficient[2];
    double root = 0.0;
    if (std::fabs(a) < 1e-10) {
        root = b != 0.0 ? -c / b : 0.0;
    } else {
        const double discriminant = b * b - 4.0 * a * c;
        if (!(discriminant > 0.0)) return 0.0;
        // The root where the curve rises (slope 2ax + b = sqrt of the discriminant).
        root = (-b + std::sqrt(discriminant)) / (2.0 * a);
    }
    if (!(root > 0.0)) return 0.0;
    return root < DARKEST_BLACK_LIMIT ? root : DARKEST_BLACK_LIMIT;
}

}  // namespace

bool CompensatesBlack(const LinkRecord &link, u32 sourceIntent, u32 destinationIntent) {
    auto compensated = [](u32 intent) {
        return intent == QV2_INTENT_PERCEPTUAL || intent == QV2_INTENT_RELATIVE;
    };
    return link.code != LINK_ABSOLUTE && compensated(sourceIntent) &&
           compensated(destinationIntent);
}

bool DetectSourceBlack(ProfileHandle profile, u32 intent, double xyz[3]) {
    ZeroBlack(xyz);
    const IccHeader *h = ProfileGetHeader(profile);
    if (h == nullptr || h->deviceClass == CLASS_LINK || h->deviceClass == CLASS_ABSTRACT ||
        h->colourSpace == h->pcs)
        return true;
    if (IsVersion4(*h) && IsPerceptualIntent(intent)) {
        // Version 4 perceptual tables put black at the reference medium's; a matrix-shaper
        // profile has no such tables and keeps its colorimetric black.
        bool failed = false;
        if (HasLutTable(profile, intent, true, false, &failed)) {
            std::memcpy(xyz, PERCEPTUAL_REFERENCE_BLACK, 3 * sizeof(double));
            return true;
        }
        if (failed) return false;
        intent = QV2_INTENT_RELATIVE;
    }
    double lightness = 0.0;
    Run run = Run::NO_TABLE;
    if (intent == QV2_INTENT_RELATIVE && h->deviceClass == CLASS_OUTPUT &&
        h->colourSpace == SPACE_CMYK) {
        // A printer's full inks lie beyond its ink limit; its darkest colour is where the
        // perceptual tables take black, read back colorimetrically.
        // Version 4 perceptual tables start at the reference medium's black, not at zero.
        const double start = IsVersion4(*h) ? LightnessFromY(PERCEPTUAL_REFERENCE_BLACK[1]) : 0.0;
        run = RoundTrip(profile, QV2_INTENT_PERCEPTUAL, &start, &lightness, 1);
        if (run == Run::FAILED) return false;
    }
    if (run == Run::NO_TABLE) run = DarkestColorant(profile, intent, &lightness);
    if (run == Run::FAILED) return false;
    if (run == Run::DONE) NeutralBlack(lightness, xyz);
    return true;
}

bool DetectDestinationBlack(ProfileHandle profile, u32 intent, double xyz[3]) {
    ZeroBlack(xyz);
    const IccHeader *h = ProfileGetHeader(profile);
    if (h == nullptr) return true;
    if (IsVersion4(*h) && IsPerceptualIntent(intent))
        return DetectSourceBlack(profile, intent, xyz);
    // The round trip's toe is read only where the device is reached through tables of its own
    // for the intent; otherwise the black is the one the profile gives as a source.
    bool failed = false;
    const bool tables = (h->colourSpace == SPACE_RGB || h->colourSpace == SPACE_CMYK ||
                         h->colourSpace == SPACE_GRAY) &&
                        HasLutTable(profile, intent, false, true, &failed);
    if (failed) return false;
    if (!tables) return DetectSourceBlack(profile, intent, xyz);

    double initial[3] = {0.0, 0.0, 0.0};
    if (intent == QV2_INTENT_RELATIVE && !DetectSourceBlack(profile, intent, initial)) return false;
    double in[RAMP], out[RAMP];
    for (u32 l = 0; l < RAMP; ++l) in[l] = double(l) * 100.0 / double(RAMP - 1);
    const Run run = RoundTrip(profile, intent, in, out, RAMP);
    if (run == Run::FAILED) return false;
    if (run == Run::NO_TABLE) return DetectSourceBlack(profile, intent, xyz);
    // Made monotonic from the white down.
    for (u32 l = RAMP - 1; l-- > 0;) out[l] = out[l] < out[l + 1] ? out[l] : out[l + 1];
    const double low = out[0], high = out[RAMP - 1];
    if (!(low < high)) return true;
    if (intent == QV2_INTENT_RELATIVE) {
        // A round trip that stays on the diagonal above its shadows: the first estimate holds.
        bool straight = true;
        for (u32 l = 0; l < RAMP && straight; ++l)
            straight = in[l] <= low + 0.2 * (high - low) || std::fabs(in[l] - out[l]) < 4.0;
        if (straight) {
            std::memcpy(xyz, initial, sizeof initial);
            return true;
        }
    }
    // Otherwise the shadow part of the ramp (normalised output between the bounds) is fitted
    // with a parabola, whose rise from zero marks the black.
    const bool relative = intent == QV2_INTENT_RELATIVE;
    const double from = relative ? 0.1 : 0.03, to = relative ? 0.5 : 0.25;
    double x[RAMP], y[RAMP];
    u32 n = 0;
    for (u32 l = 0; l < RAMP; ++l) {
        const double v = (out[l] - low) / (high - low);
        if (v >= from && v < to) {
            x[n] = in[l];
            y[n] = v;
            ++n;
        }
    }
    if (n < 3) return true;
    NeutralBlack(QuadraticRoot(x, y, n), xyz);
    return true;
}

bool LinkBlacks(const LinkRecord &link, ProfileHandle from, u32 fromIntent, ProfileHandle to,
                u32 toIntent, double source[3], double destination[3]) {
    if (!DetectSourceBlack(from, fromIntent, source) ||
        !DetectDestinationBlack(to, toIntent, destination))
        return false;
    // The source's black as the link hands it to the destination's connection space.
    double v[3], w[3];
    if (link.first.pcs == SPACE_LAB) {
        double n[3];
        for (u32 c = 0; c < 3; ++c) n[c] = source[c] / White(c);
        XyzToLabReal(n, v);
    } else {
        std::memcpy(v, source, sizeof v);
    }
    if (!AdaptLinkReal(&link, v, w, 1)) return false;
    if (link.second.pcs == SPACE_LAB) {
        double n[3];
        LabToXyzReal(w, n);
        for (u32 c = 0; c < 3; ++c) source[c] = n[c] * White(c);
    } else {
        std::memcpy(source, w, sizeof w);
    }
    for (u32 c = 0; c < 3; ++c)
        if (!(source[c] > 0.0)) source[c] = 0.0;
    return true;
}

u32 CompensateBlackPoint(void *object, const LinkRecord &link, ProfileHandle from, u32 fromIntent,
                         ProfileHandle to, u32 toIntent) {
    if (object == nullptr || ObjectHeader(object).signature != SIG_WL16 ||
        ObjectHeader(object).outputChannels != 3)
        return Fail(QV2_ERR_INVALID_ARG);
    double source[3], destination[3];
    if (!LinkBlacks(link, from, fromIntent, to, toIntent, source, destination)) return 0;
    const TransformHeader &h = ObjectHeader(object);
    u16 *grid = ObjectSection<u16>(object, h.gridOffset);
    return ScaleBlackPoint16(h.outputSpace, grid, GridNodeCount(h.gridPoints, h.inputChannels),
                             source, destination);
}

}  // namespace qv2
