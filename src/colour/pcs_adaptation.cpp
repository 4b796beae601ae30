/*
 * Carries connection-space triples from the first record of a link to the second, as 16-bit codes
 * or doubles. AdaptLink16 and AdaptLinkReal choose the route from the link's code: the relative
 * route goes through Lab, the absolute one scales XYZ from one media white to the other, and the
 * chromatic one puts a 3 by 3 matrix between those two scalings. ReadSides must run before the
 * loops, which divide by the values it has made non-zero. The 16-bit routes fix their Lab or XYZ
 * branches at compile time through Dispatch; the double routes test them per triple.
 * MovePerceptualBlack16 stands apart and rewrites triples of one space in place.
 */
#include "colour/pcs_adaptation.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "colour/matrix3.h"
#include "colour/pcs_encoding.h"
#include "colour/pcs_kernels.h"
#include "core/signatures.h"
#include "core/status.h"

namespace qv2 {

namespace {

using u64 = std::uint64_t;

// Takes 64 bits so that the wide products of ConvertLoop16 are clamped before they are narrowed,
// not after.
inline u32 Min16(u64 v) { return v > 65535 ? 65535u : u32(v); }

// What the loops need of one record, read once per call. A white component of 0 (a 'wtpt'
// component of 1/65536 halves to it) would be divided by: it is taken as 1, the smallest code,
// which is also what a component of 2/65536 gives.
struct Side {
    bool lab;
    // Held as u32, not u16, so that products with a 16-bit code are unsigned; two u16 operands
    // would promote to int and could overflow it.
    u32 white[3];
    u32 illum[3];
};

// False (lastError 11) for a PCS other than 'XYZ ' and 'Lab ', or an illuminant component of 0,
// which every conversion through the illuminant would divide by.
bool ReadSide(const PcsPointRecord &r, Side &s) {
    // Comparing the result of Fail with 0 turns its u32 into the bool returned here, after the
    // error code has been recorded.
    if (r.pcs != SPACE_XYZ && r.pcs != SPACE_LAB) return Fail(QV2_ERR_INVALID_ARG) != 0;
    s.lab = r.pcs == SPACE_LAB;
    for (int c = 0; c < 3; ++c) {
        if (r.illuminant[c] == 0) return Fail(QV2_ERR_INVALID_ARG) != 0;
        s.white[c] = r.mediaWhite[c] == 0 ? 1u : r.mediaWhite[c];
        s.illum[c] = r.illuminant[c];
    }
    return true;
}

bool SameIlluminant(const PcsPointRecord &a, const PcsPointRecord &b) {
    return a.illuminant[0] == b.illuminant[0] && a.illuminant[1] == b.illuminant[1] &&
           a.illuminant[2] == b.illuminant[2];
}

// Compares the stored values, before ReadSide replaces 0 by 1. Whites of 0 and 1 therefore count
// as different here and take the full route, although the loops then treat them alike.
bool SameWhite(const PcsPointRecord &a, const PcsPointRecord &b) {
    return a.mediaWhite[0] == b.mediaWhite[0] && a.mediaWhite[1] == b.mediaWhite[1] &&
           a.mediaWhite[2] == b.mediaWhite[2];
}

// ---- 16-bit per-triple steps ----------------------------------------------------------------
// Every operand is at most 65535, so a product plus 16384 stays below 2^32: 32-bit arithmetic.

// A triple of the side's PCS to XYZ scaled to its media white.
template <bool Lab>
inline void ToAbsolute(const Side &s, const u16 *in, u32 *v) {
    u32 x[3];
    if constexpr (Lab) {
        u16 n[3];
        LabToXyz16Triple(in, n);
        // LabToXyz16Triple gives XYZ with 32768 at the illuminant; multiplying by the illuminant
        // and dividing by 2^15 makes it a plain XYZ code, the form the other branch starts from.
        for (int c = 0; c < 3; ++c) x[c] = Min16((s.illum[c] * n[c] + 16384u) >> 15);
    } else {
        for (int c = 0; c < 3; ++c) x[c] = in[c];
    }
    // The illuminant's own code lands on the media white. With white 24576 and illuminant 32768,
    // code 32768 becomes 24576 and code 16384 becomes 12288. The clamp keeps the result within the
    // 16-bit range FromAbsolute needs.
    for (int c = 0; c < 3; ++c) v[c] = Min16((s.white[c] * x[c] + 16384u) / s.illum[c]);
}

// Absolute XYZ (each at most 65535) into the side's PCS.
template <bool Lab>
inline void FromAbsolute(const Side &s, const u32 *x, u16 *out) {
    u32 v[3];
    // Undoes the scaling of ToAbsolute: with white 24576 and illuminant 32768, 24576 returns to
    // 32768. Colours brighter than the media white can pass 65535 and are clamped. ReadSide has
    // made sure that the white is at least 1.
    for (int c = 0; c < 3; ++c) v[c] = Min16((x[c] * s.illum[c] + 16384u) / s.white[c]);
    if constexpr (Lab) {
        u16 n[3];
        // XyzToLab16Triple expects 32768 at the illuminant, so the plain code is normalised first.
        // The product is at most 65535 x 32768 and still fits 32 bits with the offset added.
        for (int c = 0; c < 3; ++c) n[c] = u16(Min16((v[c] * 32768u + 16384u) / s.illum[c]));
        XyzToLab16Triple(n, out);
    } else {
        for (int c = 0; c < 3; ++c) out[c] = u16(v[c]);
    }
}

template <bool FirstLab, bool SecondLab>
void ConvertLoop16(const Side &a, const Side &b, const u16 *in, u16 *out, u32 count) {
    // 2^30 / illuminant normalises a plain XYZ code to the illuminant (33984, 32768, 39724 for
    // D50); kept at 32 bits so an illuminant below 0.5 is not cut.
    u32 scale[3];
    for (int c = 0; c < 3; ++c) scale[c] = (u32(1) << 30) / a.illum[c];
    for (u64 i = 0; i < count; ++i, in += 3, out += 3) {
        // Lab is the meeting point of all four variants: it is relative to the illuminant, so Lab
        // to Lab is a copy even between different illuminants, and XYZ to XYZ goes through Lab
        // too. The local array also lets in and out be the same buffer.
        u16 lab[3];
        if constexpr (FirstLab) {
            lab[0] = in[0], lab[1] = in[1], lab[2] = in[2];
        } else {
            u16 n[3];
            // The product needs 64 bits: an illuminant of 1 gives a scale of 2^30. Both the scale
            // and the shift truncate, so an input equal to an illuminant of 31595 gives 31595 x
            // 33984 >> 15 = 32767, not 32768.
            for (int c = 0; c < 3; ++c) n[c] = u16(Min16((u64(in[c]) * scale[c]) >> 15));
            XyzToLab16Triple(n, lab);
        }
        if constexpr (SecondLab) {
            out[0] = lab[0], out[1] = lab[1], out[2] = lab[2];
        } else {
            u16 x[3];
            LabToXyz16Triple(lab, x);
            for (int c = 0; c < 3; ++c) out[c] = u16(Min16((u64(x[c]) * b.illum[c]) >> 15));
        }
    }
}

template <bool FirstLab, bool SecondLab>
void AbsoluteLoop16(const Side &a, const Side &b, const u16 *in, u16 *out, u32 count) {
    for (u64 i = 0; i < count; ++i, in += 3, out += 3) {
        u32 v[3];
        // The whole input triple is read into v before out is written, which is what makes
        // in-place use work.
        ToAbsolute<FirstLab>(a, in, v);
        FromAbsolute<SecondLab>(b, v, out);
    }
}

template <bool FirstLab, bool SecondLab>
void ChromaticLoop16(const Side &a, const Side &b, const s32 *f, const u16 *in, u16 *out,
                     u32 count) {
    for (u64 i = 0; i < count; ++i, in += 3, out += 3) {
        u32 t[3], u[3];
        ToAbsolute<FirstLab>(a, in, t);
        for (int r = 0; r < 3; ++r) {
            // An s15.16 entry times a 16-bit code can need 47 bits and a sign, so the sum is kept
            // in 64 bits. An entry of 98304 (1.5) times 20000 gives 1966080000, and the shift by
            // 16 leaves 30000.
            const std::int64_t sum = std::int64_t(f[3 * r]) * t[0] +
                                     std::int64_t(f[3 * r + 1]) * t[1] +
                                     std::int64_t(f[3 * r + 2]) * t[2];
            const std::int64_t v = sum >> 16;
            // Negative matrix entries can push a component below 0. Both ends are clamped because
            // FromAbsolute multiplies in unsigned 32 bits and relies on operands of at most 65535.
            u[r] = v < 0 ? 0u : v > 65535 ? 65535u : u32(v);
        }
        FromAbsolute<SecondLab>(b, u, out);
    }
}

// Runs Loop<firstLab, secondLab> with the two flags as compile-time constants.
template <template <bool, bool> class Loop, typename... Args>
void Dispatch(bool firstLab, bool secondLab, Args... args) {
    // The flags are tested once per call rather than per triple. Arguments travel by value, which
    // is why the sides are handed over as pointers.
    if (firstLab) {
        if (secondLab)
            Loop<true, true>::Run(args...);
        else
            Loop<true, false>::Run(args...);
    } else {
        if (secondLab)
            Loop<false, true>::Run(args...);
        else
            Loop<false, false>::Run(args...);
    }
}

// Wraps the loop in a struct because a template template parameter accepts class templates but not
// function templates; the same holds for the two structs below.
template <bool A, bool B>
struct ConvertRun {
    static void Run(const Side *a, const Side *b, const u16 *in, u16 *out, u32 n) {
        ConvertLoop16<A, B>(*a, *b, in, out, n);
    }
};
template <bool A, bool B>
struct AbsoluteRun {
    static void Run(const Side *a, const Side *b, const u16 *in, u16 *out, u32 n) {
        AbsoluteLoop16<A, B>(*a, *b, in, out, n);
    }
};
template <bool A, bool B>
struct ChromaticRun {
    static void Run(const Side *a, const Side *b, const s32 *f, const u16 *in, u16 *out, u32 n) {
        ChromaticLoop16<A, B>(*a, *b, f, in, out, n);
    }
};

// ---- double per-triple steps -------------------------------------------------------------------

// Illuminant-relative XYZ of the side's connection space, from its Lab or plain XYZ.
void ToAbsoluteReal(const Side &s, const double *in, double *v) {
    // Working on a copy leaves the input intact and allows in and v to be the same array.
    double x[3] = {in[0], in[1], in[2]};
    if (s.lab) {
        LabToXyzReal(x, x);
        for (int c = 0; c < 3; ++c) x[c] *= DecodeXyz16(u16(s.illum[c]));
    }
    // White and illuminant are both codes on one scale, so their ratio needs no decoding. Unlike
    // the 16-bit step, nothing is rounded or clamped, and values outside the code range carry on.
    for (int c = 0; c < 3; ++c) v[c] = x[c] * s.white[c] / s.illum[c];
}

// The inverse of ToAbsoluteReal, with its steps in reverse order: back from the media white to the
// illuminant, then, for Lab, division by the decoded illuminant, since XyzToLabReal takes XYZ
// relative to it.
void FromAbsoluteReal(const Side &s, const double *x, double *out) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = x[c] * s.illum[c] / s.white[c];
    if (s.lab) {
        for (int c = 0; c < 3; ++c) v[c] /= DecodeXyz16(u16(s.illum[c]));
        XyzToLabReal(v, v);
    }
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
}

// Both records checked at once, before anything is written.
bool ReadSides(const LinkRecord &link, Side &a, Side &b) {
    // The && stops at the first bad record, so b may be unfilled when this returns false; callers
    // leave at once in that case.
    return ReadSide(link.first, a) && ReadSide(link.second, b);
}

constexpr u32 TRIPLE16 = 3 * sizeof(u16);
constexpr u32 TRIPLE_REAL = 3 * sizeof(double);

}  // namespace

// ---- relative link ------------------------------------------------------------------------------

u32 ConvertPcs16(const LinkRecord *link, const u16 *in, u16 *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // With equal spaces and illuminants the trip through Lab would only add rounding, so the codes
    // are copied exactly. memmove allows the buffers to overlap. Media whites play no part in the
    // relative route.
    if (link->first.pcs == link->second.pcs && SameIlluminant(link->first, link->second)) {
        if (in != out && count != 0) std::memmove(out, in, std::size_t(count) * TRIPLE16);
        return 1;
    }
    // An empty call succeeds before the records are checked, but null pointers have already
    // failed.
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    Dispatch<ConvertRun>(a.lab, b.lab, &a, &b, in, out, count);
    return 1;
}

u32 ConvertPcsReal(const LinkRecord *link, const double *in, double *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    if (link->first.pcs == link->second.pcs && SameIlluminant(link->first, link->second)) {
        if (in != out && count != 0) std::memmove(out, in, std::size_t(count) * TRIPLE_REAL);
        return 1;
    }
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    double i1[3], i2[3];
    for (int c = 0; c < 3; ++c) {
        i1[c] = DecodeXyz16(u16(a.illum[c]));
        i2[c] = DecodeXyz16(u16(b.illum[c]));
    }
    for (u32 i = 0; i < count; ++i, in += 3, out += 3) {
        double v[3] = {in[0], in[1], in[2]};
        // The same hub as in ConvertLoop16: XYZ is divided by the first illuminant on the way into
        // Lab and multiplied by the second on the way out. ReadSide has refused illuminants of 0,
        // so the division is defined.
        if (!a.lab) {
            for (int c = 0; c < 3; ++c) v[c] /= i1[c];
            XyzToLabReal(v, v);
        }
        if (!b.lab) {
            LabToXyzReal(v, v);
            for (int c = 0; c < 3; ++c) v[c] *= i2[c];
        }
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
    }
    return 1;
}

// ---- absolute link ------------------------------------------------------------------------------

u32 AbsoluteLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // Equal whites and illuminants make the two scalings cancel, so only the space can differ.
    // Handing over to ConvertPcs16 avoids two roundings and, for equal spaces, copies the codes
    // unchanged.
    if (SameWhite(link->first, link->second) && SameIlluminant(link->first, link->second))
        return ConvertPcs16(link, in, out, count);
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    Dispatch<AbsoluteRun>(a.lab, b.lab, &a, &b, in, out, count);
    return 1;
}

u32 AbsoluteLinkReal(const LinkRecord *link, const double *in, double *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    if (SameWhite(link->first, link->second) && SameIlluminant(link->first, link->second))
        return ConvertPcsReal(link, in, out, count);
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    for (u32 i = 0; i < count; ++i, in += 3, out += 3) {
        // The intermediate XYZ is local, so out may be the same buffer as in.
        double v[3];
        ToAbsoluteReal(a, in, v);
        FromAbsoluteReal(b, v, out);
    }
    return 1;
}

// ---- chromatic adaptation -----------------------------------------------------------------------

namespace {

// Cone-response matrices A (XYZ to cone space) and their tabulated inverses B, row-major. B is
// the table's, not a computed inverse: for the perceptual set B x A is off the identity by up
// to 0.0006, and the stored transforms depend on these very numbers.
constexpr double CONE_PERCEPTUAL[9] = {0.243, 3.237, -0.053, 0.757, -2.237, -0.166, 0, 0, 1.22};
constexpr double INVERSE_PERCEPTUAL[9] = {0.747, 1.081, 0.18, 0.253, -0.081, 0, 0, 0, 0.82};
constexpr double CONE_BRADFORD[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                     0.0367, 0.0389, -0.0685, 1.0296};
constexpr double INVERSE_BRADFORD[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836,
                                        0.049291, -0.008529, 0.040043, 0.968487};
constexpr double CONE_VON_KRIES[9] = {0.40024, 0.7076, -0.08081, -0.2263, 1.16532,
                                      0.0457,  0,      0,        0.91822};
constexpr double INVERSE_VON_KRIES[9] = {1.859936,  -1.129382, 0.219897, 0.361191, 0.638812,
                                         -0.000006, 0,         0,        1.089064};
constexpr double IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

const double *ConeTable(u32 code, bool inverse) {
    switch (code) {
        case LINK_ADAPT_PERCEPTUAL:
            return inverse ? INVERSE_PERCEPTUAL : CONE_PERCEPTUAL;
        case LINK_ADAPT_BRADFORD:
            return inverse ? INVERSE_BRADFORD : CONE_BRADFORD;
        case LINK_ADAPT_VON_KRIES:
            return inverse ? INVERSE_VON_KRIES : CONE_VON_KRIES;
        default:
            // Any other code gets the identity in both directions, which makes AdaptationMatrix a
            // plain scaling of X, Y and Z by the ratio of the whites.
            return IDENTITY;
    }
}

}  // namespace

u32 ConeMatrix(double *out, u32 code) {
    if (out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    std::memcpy(out, ConeTable(code, false), sizeof(IDENTITY));
    return 1;
}

u32 InverseConeMatrix(double *out, u32 code) {
    if (out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    std::memcpy(out, ConeTable(code, true), sizeof(IDENTITY));
    return 1;
}

u32 AdaptationMatrix(double *out, const LinkRecord *link) {
    if (out == nullptr || link == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    double w1[3], w2[3];
    for (int c = 0; c < 3; ++c) {
        // The same white as the absolute steps use: 0 taken as 1.
        w1[c] = DecodeXyz16(link->first.mediaWhite[c] == 0 ? u16(1) : link->first.mediaWhite[c]);
        w2[c] = DecodeXyz16(link->second.mediaWhite[c] == 0 ? u16(1) : link->second.mediaWhite[c]);
    }
    double a[9], b[9], c1[3], c2[3];
    ConeMatrix(a, link->code);
    InverseConeMatrix(b, link->code);
    // The second white also goes through the first matrix a, since both responses must be in the
    // same cone space before they are divided.
    if (!MatVec3(a, w1, c1) || !MatVec3(a, w2, c2)) return 0;
    // A white whose cone response is 0 in one channel has no adaptation to another white.
    if (c1[0] == 0.0 || c1[1] == 0.0 || c1[2] == 0.0) return Fail(QV2_ERR_INVALID_ARG);
    // Gains per cone channel: a response of 0.8 that has to become 0.4 gets 0.5.
    const double d[9] = {c2[0] / c1[0], 0, 0, 0, c2[1] / c1[1], 0, 0, 0, c2[2] / c1[2]};
    double bd[9], m[9];
    // The product is b x d x a, read from right to left: into cone space, scale, back to XYZ.
    // Changing the order would scale along the wrong axes.
    if (!MatMul3(b, d, bd) || !MatMul3(bd, a, m)) return 0;
    // The result is built in m and copied only once all nine entries are finite, so a failure
    // leaves out unchanged.
    for (double v : m)
        if (!std::isfinite(v)) return Fail(QV2_ERR_INVALID_ARG);
    std::memcpy(out, m, sizeof(m));
    return 1;
}

u32 ChromaticLinkReal(const LinkRecord *link, const double *in, double *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    double m[9];
    // Built before the count is looked at, so an unusable white fails even for an empty call.
    // There is no shortcut for equal whites: the gains are then 1 and the matrix is b x a, which
    // the tabulated inverses bring only close to the identity.
    if (!AdaptationMatrix(m, link)) return 0;
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    for (u32 i = 0; i < count; ++i, in += 3, out += 3) {
        double t[3], u[3];
        ToAbsoluteReal(a, in, t);
        // The first media white enters as its own XYZ and leaves close to the second one, which
        // FromAbsoluteReal then places at the second illuminant.
        for (int r = 0; r < 3; ++r)
            u[r] = m[3 * r] * t[0] + m[3 * r + 1] * t[1] + m[3 * r + 2] * t[2];
        FromAbsoluteReal(b, u, out);
    }
    return 1;
}

u32 ChromaticLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    double m[9];
    s32 f[9];
    // One fixed-point matrix serves the whole call. MatToFixed truncates toward zero, so 16-bit
    // results can differ slightly from those of ChromaticLinkReal.
    if (!AdaptationMatrix(m, link) || !MatToFixed(m, f)) return 0;
    if (count == 0) return 1;
    Side a, b;
    if (!ReadSides(*link, a, b)) return 0;
    Dispatch<ChromaticRun>(a.lab, b.lab, &a, &b, static_cast<const s32 *>(f), in, out, count);
    return 1;
}

// ---- dispatch -----------------------------------------------------------------------------------

u32 AdaptLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    switch (link->code) {
        case LINK_ABSOLUTE:
            return AbsoluteLink16(link, in, out, count);
        case LINK_ADAPT_PERCEPTUAL:
        case LINK_ADAPT_BRADFORD:
        case LINK_ADAPT_VON_KRIES:
            return ChromaticLink16(link, in, out, count);
        // Every code not listed is handled as a relative link instead of being refused.
        default:
            return ConvertPcs16(link, in, out, count);
    }
}

u32 AdaptLinkReal(const LinkRecord *link, const double *in, double *out, u32 count) {
    if (link == nullptr || in == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    switch (link->code) {
        case LINK_ABSOLUTE:
            return AbsoluteLinkReal(link, in, out, count);
        case LINK_ADAPT_PERCEPTUAL:
        case LINK_ADAPT_BRADFORD:
        case LINK_ADAPT_VON_KRIES:
            return ChromaticLinkReal(link, in, out, count);
        default:
            return ConvertPcsReal(link, in, out, count);
    }
}

u32 MovePerceptualBlack16(u32 pcs, u16 *triples, u32 count, bool toVersion4) {
    if (triples == nullptr || (pcs != SPACE_XYZ && pcs != SPACE_LAB))
        return Fail(QV2_ERR_INVALID_ARG);
    // The black on the white-relative scale of each component.
    double black[3];
    for (u32 k = 0; k < 3; ++k)
        black[k] = PERCEPTUAL_REFERENCE_BLACK[k] / DecodeXyz16(D50_XYZ16[k]);
    for (u32 n = 0; n < count; ++n) {
        // Widened before the multiplication: in 32 bits, 3 x n would wrap once n passes
        // 1431655765.
        u16 *t = triples + 3 * std::size_t(n);
        double xyz[3];
        if (pcs == SPACE_LAB) {
            const double lab[3] = {t[0] / 652.8, t[1] / 256.0 - 128.0, t[2] / 256.0 - 128.0};
            LabToXyzReal(lab, xyz);
        } else {
            for (u32 k = 0; k < 3; ++k) xyz[k] = double(t[k]) / double(D50_XYZ16[k]);
        }
        // White stays at 1 in both directions. With a black of 0.01, 0 moves to 0.01 and 0.5 to
        // 0.505; the other direction takes 0.505 back to 0.495 / 0.99 = 0.5. Values below the
        // black turn negative there.
        for (u32 k = 0; k < 3; ++k)
            xyz[k] = toVersion4 ? black[k] + xyz[k] * (1.0 - black[k])
                                : (xyz[k] - black[k]) / (1.0 - black[k]);
        if (pcs == SPACE_LAB) {
            double lab[3];
            XyzToLabReal(xyz, lab);
            const double codes[3] = {lab[0] * 652.8, (lab[1] + 128.0) * 256.0,
                                     (lab[2] + 128.0) * 256.0};
            for (u32 k = 0; k < 3; ++k) {
                const double v = codes[k] + 0.5;
                // Clamps before the cast, as an out-of-range conversion is undefined; a negative L
                // ends at code 0.
                t[k] = v >= 65535.0 ? u16(65535) : (v > 0.0 ? u16(v) : u16(0));
            }
        } else {
            for (u32 k = 0; k < 3; ++k) t[k] = EncodeXyz16(xyz[k] * DecodeXyz16(D50_XYZ16[k]));
        }
    }
    return 1;
}

}  // namespace qv2
