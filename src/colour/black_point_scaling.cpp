/*
 * Moves a black point on 16-bit XYZ or Lab triples in place. ScaleBlackPoint16 first turns both
 * blacks into white-relative form and derives a gain per component, then takes each triple through
 * real XYZ and back. SameBlackPoint lets it skip the loop when the move would be lost in rounding.
 */
#include "colour/black_point_scaling.h"

#include <cmath>

#include "colour/pcs_encoding.h"
#include "colour/pcs_records.h"
#include "core/signatures.h"
#include "core/status.h"

namespace qv2 {

namespace {

// Clamping comes before the cast because converting an out-of-range double to u16 is undefined;
// NaN fails both tests and gives 0.
u16 RoundCode(double v) {
    v += 0.5;
    return v >= 65535.0 ? u16(65535) : (v > 0.0 ? u16(v) : u16(0));
}

}  // namespace

bool SameBlackPoint(const double a[3], const double b[3]) {
    // Written as a negated "less than" so that NaN counts as different.
    for (u32 c = 0; c < 3; ++c)
        if (!(std::fabs(a[c] - b[c]) < 0.5 / 32768.0)) return false;
    return true;
}

u32 ScaleBlackPoint16(u32 pcs, u16 *triples, u32 count, const double from[3], const double to[3]) {
    if (triples == nullptr || from == nullptr || to == nullptr ||
        (pcs != SPACE_XYZ && pcs != SPACE_LAB))
        return Fail(QV2_ERR_INVALID_ARG);
    double white[3], f[3], t[3], gain[3];
    for (u32 c = 0; c < 3; ++c) {
        white[c] = DecodeXyz16(D50_XYZ16[c]);
        f[c] = from[c] / white[c];
        t[c] = to[c] / white[c];
        // A black at (or beyond) white leaves no range to scale.
        if (!(f[c] < 1.0) || !(t[c] < 1.0)) return Fail(QV2_ERR_INVALID_ARG);
        gain[c] = (1.0 - t[c]) / (1.0 - f[c]);
    }
    // Tested after the range checks, so two equal blacks at white still fail.
    if (SameBlackPoint(from, to)) return 1;
    for (u32 n = 0; n < count; ++n) {
        u16 *v = triples + 3 * std::size_t(n);
        double xyz[3];
        if (pcs == SPACE_LAB) {
            // Code 65280 is L = 100, and 32768 is a or b = 0.
            const double lab[3] = {v[0] / 652.8, v[1] / 256.0 - 128.0, v[2] / 256.0 - 128.0};
            LabToXyzReal(lab, xyz);
        } else {
            for (u32 c = 0; c < 3; ++c) xyz[c] = double(v[c]) / double(D50_XYZ16[c]);
        }
        for (u32 c = 0; c < 3; ++c) xyz[c] = t[c] + (xyz[c] - f[c]) * gain[c];
        if (pcs == SPACE_LAB) {
            double lab[3];
            XyzToLabReal(xyz, lab);
            v[0] = RoundCode(lab[0] * 652.8);
            v[1] = RoundCode((lab[1] + 128.0) * 256.0);
            v[2] = RoundCode((lab[2] + 128.0) * 256.0);
        } else {
            for (u32 c = 0; c < 3; ++c) v[c] = EncodeXyz16(xyz[c] * white[c]);
        }
    }
    return 1;
}

}  // namespace qv2
