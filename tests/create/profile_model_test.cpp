/*
 * Checks the device models, connection-space points and link records derived from ICC profiles
 * against exact stored values, offsets and error codes. Profiles come either from the test data
 * folder or from tag elements that small builders write big-endian and join into one memory image.
 * OpenProfile opens the file or image and is passed straight to the getters; the tests then
 * inspect the returned model and free it while its profile is still open. Errors are read from
 * shared state, lastError and the profile layer's own error, so tests clear lastError before a
 * call whose effect on it matters. Allocation-failure tests also arm a shared failure counter and
 * must disarm it before going on.
 */
#include "create/profile_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "create/model_evaluation.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

// ---- Profiles ----------------------------------------------------------------------------------

// An open profile, closed at the end of the test. A memory profile keeps its bytes here.
struct OpenProfile {
    // The destructor body runs before members are destroyed, so the handle is closed while these
    // bytes still exist.
    std::vector<u8> bytes;
    ProfileHandle handle = nullptr;
    OpenProfile() = default;
    explicit OpenProfile(const std::string &name) {
        const std::string path = std::string(QV2_TEST_DATA) + "/" + name;
        handle = ProfileOpen(QV2_SOURCE_FILE, path.c_str(), 0);
        // A fatal ASSERT cannot be used in a constructor, because it returns from the function. A
        // failed open is therefore reported here and the test carries on with a null handle.
        EXPECT_NE(handle, nullptr) << name;
    }
    explicit OpenProfile(std::vector<u8> image) : bytes(std::move(image)) {
        // Points into the member, not the parameter, which has been moved from by now.
        handle = ProfileOpen(QV2_SOURCE_MEMORY, bytes.data(), u32(bytes.size()));
        EXPECT_NE(handle, nullptr);
    }
    // A copy would hold the same handle, and both destructors would close it.
    OpenProfile(const OpenProfile &) = delete;
    OpenProfile &operator=(const OpenProfile &) = delete;
    ~OpenProfile() { ProfileClose(handle); }
    operator ProfileHandle() const { return handle; }
};

// Appends the most significant byte first, as ICC data requires: 0x02200000 becomes 02 20 00 00.
void Put32(std::vector<u8> &b, u32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(u8(v >> s));
}
void Put16(std::vector<u8> &b, u16 v) {
    b.push_back(u8(v >> 8));
    b.push_back(u8(v));
}

// Components are signed 16.16 fixed point, so 65536 is 1.0. The casts keep the bit pattern of
// negative values: -1 is written as FF FF FF FF.
std::vector<u8> XyzElement(s32 x, s32 y, s32 z) {
    std::vector<u8> e;
    Put32(e, Sig("XYZ "));
    Put32(e, 0);
    Put32(e, u32(x));
    Put32(e, u32(y));
    Put32(e, u32(z));
    return e;
}

// The entry count selects the meaning: none is the identity, one is a gamma in 8.8 fixed point
// (563 / 256 is about 2.2), and more are evenly spaced samples.
std::vector<u8> CurveElement(const std::vector<u16> &entries) {
    std::vector<u8> e;
    Put32(e, Sig("curv"));
    Put32(e, 0);
    Put32(e, u32(entries.size()));
    for (u16 v : entries) Put16(e, v);
    return e;
}

// An 'mft2' table with identity matrix, two-entry linear curves and a grid whose every value
// is `fill`.
std::vector<u8> Mft2Element(u32 inputs, u32 outputs, u32 grid, u16 fill) {
    std::vector<u8> e;
    Put32(e, Sig("mft2"));
    Put32(e, 0);
    e.push_back(u8(inputs));
    e.push_back(u8(outputs));
    e.push_back(u8(grid));
    e.push_back(0);
    // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, and 65536 is 1.0.
    for (u32 k = 0; k < 9; ++k) Put32(e, k % 4 == 0 ? 65536u : 0u);
    // Entries per input curve, then per output curve. They must agree with the two values written
    // for each channel below.
    Put16(e, 2);
    Put16(e, 2);
    for (u32 c = 0; c < inputs; ++c) {
        Put16(e, 0);
        Put16(e, 65535);
    }
    // The grid has grid^inputs nodes with one value per output: 4 inputs, 3 points and 3 outputs
    // give 81 * 3 = 243 values.
    u32 nodes = 1;
    for (u32 a = 0; a < inputs; ++a) nodes *= grid;
    for (u32 v = 0; v < nodes * outputs; ++v) Put16(e, fill);
    for (u32 c = 0; c < outputs; ++c) {
        Put16(e, 0);
        Put16(e, 65535);
    }
    return e;
}

using Tags = std::vector<std::pair<u32, std::vector<u8>>>;

// A version 2 profile image with the given tags, elements laid out one after the other.
std::vector<u8> ProfileImage(u32 deviceClass, u32 space, u32 pcs, const Tags &tags) {
    // Header fields that are not set below stay zero.
    std::vector<u8> b(128, 0);
    // Overwrites bytes already in the header, whereas Put32 appends.
    auto set32 = [&](std::size_t at, u32 v) {
        for (int k = 0; k < 4; ++k) b[at + k] = u8(v >> (24 - 8 * k));
    };
    set32(8, 0x02200000);
    set32(12, deviceClass);
    set32(16, space);
    set32(20, pcs);
    set32(36, Sig("acsp"));
    Put32(b, u32(tags.size()));
    // Elements start after the 128-byte header, the 4-byte tag count and 12 bytes per directory
    // entry; with two tags the first one is at 156.
    u32 offset = 132 + 12 * u32(tags.size());
    for (const auto &[sig, element] : tags) {
        Put32(b, sig);
        Put32(b, offset);
        Put32(b, u32(element.size()));
        // Must advance exactly as the padding below does, or later tags point to the wrong place.
        // The directory keeps the unpadded size: a one-entry curve is 14 bytes long but takes up
        // 16.
        offset += (u32(element.size()) + 3) & ~3u;
    }
    for (const auto &[sig, element] : tags) {
        b.insert(b.end(), element.begin(), element.end());
        while (b.size() % 4) b.push_back(0);
    }
    // The total size is known only once the elements and their padding are in place.
    set32(0, u32(b.size()));
    return b;
}

// Covers the three curve forms: identity, single gamma and sampled. Tests replace or erase entries
// by position, so the order matters: index 1 is gXYZ and index 4 is gTRC.
Tags MatrixTags() {
    return {{Sig("rXYZ"), XyzElement(28576, 14581, 912)},
            {Sig("gXYZ"), XyzElement(25239, 46983, 6361)},
            {Sig("bXYZ"), XyzElement(9375, 3972, 46788)},
            {Sig("rTRC"), CurveElement({})},
            {Sig("gTRC"), CurveElement({563})},
            {Sig("bTRC"), CurveElement({0, 1000, 65535})}};
}

// ---- Lookup-table models -----------------------------------------------------------------------

TEST(LutModel, SixteenBitTableOfARealProfile) {
    OpenProfile p("test-rgb-lut.icc");
    LutModel *m = GetA2BLut16Model(p, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->state, 1);
    EXPECT_EQ(m->inputSpace, Sig("RGB "));
    EXPECT_EQ(m->outputSpace, Sig("Lab "));
    // 17 grid points leave 16 intervals, and 65535 / 16 rounds to 4096.
    EXPECT_EQ(m->step, 4096);
    // Distance in table values between neighbours on each axis: 17 * 17 * 3, 17 * 3 and 3. The
    // unused fourth axis has stride 0.
    const u32 strides[4] = {867, 51, 3, 0};
    // The bits of the corner number select axes, the first axis being the highest bit: corner 5
    // (binary 101) is 867 + 3 = 870.
    const u32 corners[8] = {0, 3, 51, 54, 867, 870, 918, 921};
    for (u32 a = 0; a < 4; ++a) EXPECT_EQ(m->strides[a], strides[a]);
    for (u32 c = 0; c < 8; ++c) EXPECT_EQ(m->cornerOffsets[c], corners[c]);
    const LutView &d = *m->descriptor;
    EXPECT_EQ(d.elementType, TYPE_MFT2);
    EXPECT_EQ(d.inputChannels, 3);
    EXPECT_EQ(d.outputChannels, 3);
    EXPECT_EQ(d.gridPoints, 17);
    EXPECT_EQ(d.inputEntries, 1024);
    EXPECT_EQ(d.outputEntries, 1024);
    EXPECT_EQ(d.matrix[0], 65536);
    EXPECT_EQ(d.matrix[1], 0);
    ASSERT_NE(d.clut16, nullptr);
    // The tables lie back to back in the element: three input curves, then 17^3 = 4913 nodes of
    // three values, then the output curves.
    EXPECT_EQ(d.clut16, d.inputTables16 + 3 * 1024);
    EXPECT_EQ(d.outputTables16, d.clut16 + 4913 * 3);
    EXPECT_EQ(d.clut8, nullptr);
    // At the nodes the interpolation gives the stored values.
    const u16 in[6] = {65535, 65535, 65535, 61440, 0, 4096};
    u16 out[6];
    ASSERT_EQ(InterpolateLut16Model(m, in, out, 2), 1u);
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_EQ(out[c], d.clut16[4912 * 3 + c]);
        EXPECT_EQ(out[3 + c], d.clut16[(15 * 289 + 0 * 17 + 1) * 3 + c]);
    }
    FreeLutModel(m);

    m = GetB2ALut16Model(p, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inputSpace, Sig("Lab "));
    EXPECT_EQ(m->outputSpace, Sig("RGB "));
    FreeLutModel(m);
}

TEST(LutModel, ElementTypeAndIntentChoice) {
    OpenProfile cmyk("default_cmyk.icc");
    // A2B0 is 16-bit, B2A0 8-bit: the getter of the other type finds nothing.
    lastError = 0;
    EXPECT_EQ(GetA2BLut8Model(cmyk, 0), nullptr);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    // A tag of the wrong type is reported by the profile layer only; lastError must stay
    // untouched.
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(GetB2ALut16Model(cmyk, 2), nullptr);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    EXPECT_EQ(lastError, 0u);
    LutModel *m = GetA2BLut16Model(cmyk, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->descriptor->inputChannels, 4);
    // Nine grid points: 65535 / 8 rounds to 8192, and the first stride is 9^3 * 3 = 2187.
    EXPECT_EQ(m->step, 8192);
    EXPECT_EQ(m->strides[0], 729u * 3);
    EXPECT_EQ(m->strides[3], 3u);
    // Corner 15 has all four bits set, so its offset is the sum of all four strides.
    EXPECT_EQ(m->cornerOffsets[15], 2187u + 243 + 27 + 3);
    FreeLutModel(m);
    m = GetB2ALut8Model(cmyk, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->descriptor->elementType, TYPE_MFT1);
    EXPECT_EQ(m->step, 8);  // 255 / 32, rounded
    EXPECT_EQ(m->descriptor->inputEntries, 256);
    EXPECT_EQ(m->descriptor->clut8, m->descriptor->inputTables8 + 3 * 256);
    FreeLutModel(m);

    // Intent 3 reads the intent-1 table; the getters never fall back to intent 0.
    OpenProfile made(ProfileImage(
        Sig("prtr"), Sig("CMYK"), Sig("Lab "),
        {{Sig("A2B0"), Mft2Element(4, 3, 2, 100)}, {Sig("A2B1"), Mft2Element(4, 3, 3, 200)}}));
    // The two tables differ in grid size, so gridPoints reveals which one was read.
    for (auto [intent, grid] : {std::pair{0u, 2u}, {1u, 3u}, {3u, 3u}}) {
        m = GetA2BLut16Model(made, intent);
        ASSERT_NE(m, nullptr) << intent;
        EXPECT_EQ(m->descriptor->gridPoints, grid) << intent;
        FreeLutModel(m);
    }
    // There is no A2B2 tag, and the existing A2B0 must not be used in its place.
    EXPECT_EQ(GetA2BLut16Model(made, 2), nullptr);
    lastError = 0;
    // Intents run from 0 to 3, so 4 is an argument error rather than a missing tag.
    EXPECT_EQ(GetA2BLut16Model(made, 4), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(GetB2ALut8Model(nullptr, 0), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(LutModel, UnsupportedChannelCountsAndGrids) {
    // Three cases have an input count other than 3 or 4. The last has a one-point grid, which has
    // no interval to interpolate in: the step would divide by grid - 1 = 0.
    for (auto [inputs, grid] : {std::pair{2u, 5u}, {5u, 2u}, {1u, 5u}, {3u, 1u}}) {
        OpenProfile p(ProfileImage(Sig("scnr"), Sig("RGB "), Sig("Lab "),
                                   {{Sig("A2B0"), Mft2Element(inputs, 3, grid, 0)}}));
        lastError = 0;
        EXPECT_EQ(GetA2BLut16Model(p, 0), nullptr) << inputs << " " << grid;
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
}

// The 2-point identity Lab table of a real profile passes the upper half of every axis.
TEST(LutModel, TwoPointLabTable) {
    OpenProfile p("lab.icc");
    LutModel *m = GetA2BLut8Model(p, 0);
    ASSERT_NE(m, nullptr);
    // Two points leave one interval, so the step is the whole 8-bit range.
    EXPECT_EQ(m->step, 255);
    EXPECT_EQ(m->inputSpace, Sig("Lab "));
    EXPECT_EQ(m->outputSpace, Sig("Lab "));
    const u8 *clut = m->descriptor->clut8;
    // Each node stores its own coordinates: channel 0 is bit 2 of n and channel 2 is bit 0, so
    // node 5 is (255, 0, 255).
    for (u32 n = 0; n < 8; ++n)
        for (u32 c = 0; c < 3; ++c) ASSERT_EQ(clut[n * 3 + c], (n >> (2 - c)) & 1 ? 255 : 0);
    // The values fall on both sides of the middle, and an identity table must return them without
    // any rounding error.
    const u16 in[3] = {50000, 32768, 20000};
    u16 out[3];
    ASSERT_EQ(InterpolateLut8Model(m, in, out, 1), 1u);
    for (u32 c = 0; c < 3; ++c) EXPECT_EQ(out[c], in[c]);
    FreeLutModel(m);
}

TEST(LutModel, AllocationFailuresReleaseEverything) {
    OpenProfile p("test-cmyk-press.icc");
    // Fails the first allocation, then the second and so on, until the getter needs fewer than nth
    // and succeeds. The limit of 50 stops the loop if that never happens.
    for (u32 nth = 1;; ++nth) {
        ASSERT_LT(nth, 50u);
        SetAllocFailure(nth);
        lastError = profileError = 0;
        LutModel *m = GetB2ALut16Model(p, 1);
        // Disarmed straight after the call, so that a pending failure cannot hit the code that
        // follows.
        SetAllocFailure(0);
        if (m) {
            EXPECT_EQ(m->descriptor->gridPoints, 17);
            FreeLutModel(m);
            break;
        }
        // Either layer may have run out of memory, so the code may be in either variable.
        EXPECT_TRUE(lastError == QV2_ERR_NO_MEMORY || profileError == QV2_ERR_NO_MEMORY) << nth;
    }
    FreeLutModel(nullptr);
}

// ---- Matrix-shaper models ----------------------------------------------------------------------

TEST(MatrixModel, ColorantsAndCurvesOfRealProfiles) {
    OpenProfile srgb("sRGB.icm");
    MatrixModel *m = GetMatrixModel(srgb);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MODEL_FORWARD_MATRIX);
    EXPECT_EQ(m->inputSpace, Sig("RGB "));
    EXPECT_EQ(m->outputSpace, Sig("XYZ "));
    // Stored by rows X, Y, Z with columns red, green, blue, so each colorant tag fills a column.
    // The rows add up to 63190, 65536 and 54061, the D50 white.
    const s32 matrix[9] = {28576, 25239, 9375, 14581, 46983, 3972, 912, 6361, 46788};
    for (u32 k = 0; k < 9; ++k) EXPECT_EQ(m->matrix[k], matrix[k]) << k;
    for (const ModelCurve &c : m->curves) {
        ASSERT_EQ(c.count, 1024u);
        EXPECT_EQ(c.entries[1], 5);
        EXPECT_EQ(c.entries[1023], 65535);
    }
    FreeMatrixModel(m);

    m = GetInverseMatrixModel(srgb);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MODEL_INVERSE_MATRIX);
    EXPECT_EQ(m->inputSpace, Sig("XYZ "));
    EXPECT_EQ(m->outputSpace, Sig("RGB "));
    // The same value as in the forward model: the colorants are stored uninverted, and kind tells
    // the two models apart.
    EXPECT_EQ(m->matrix[0], 28576);
    FreeMatrixModel(m);

    OpenProfile clay("ClayRGB1998.icm");
    m = GetMatrixModel(clay);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->curves[2].count, 1u);
    // A single entry is a gamma, 563 / 256, not a sample.
    EXPECT_EQ(m->curves[2].entries[0], 563);
    FreeMatrixModel(m);

    OpenProfile linear("scrgb.icc");
    m = GetMatrixModel(linear);
    ASSERT_NE(m, nullptr);
    // An identity curve has no entries at all, so count must be checked before entries is read.
    for (const ModelCurve &c : m->curves) {
        EXPECT_EQ(c.count, 0u);
        EXPECT_EQ(c.entries, nullptr);
    }
    FreeMatrixModel(m);
    FreeMatrixModel(nullptr);
}

// The spline through a real profile's sampled curve passes through its knots and stays close to
// an independent CMM's evaluation of the same tag; its inverse nearly undoes it.
TEST(MatrixModel, CurvesExpandLikeAReferenceCmm) {
#if defined(QV2_HAVE_LCMS2)  // the knots and the inverse are checked without the reference too
    const std::string path = std::string(QV2_TEST_DATA) + "/sRGB.icm";
    cmsHPROFILE reference = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(reference, nullptr);
    // The curve belongs to the reference profile, which therefore stays open until the comparison
    // is done.
    const auto *trc = static_cast<const cmsToneCurve *>(cmsReadTag(reference, cmsSigRedTRCTag));
    ASSERT_NE(trc, nullptr);
#endif
    OpenProfile srgb("sRGB.icm");
    MatrixModel *m = GetMatrixModel(srgb);
    ASSERT_NE(m, nullptr);
    // Refers into the model, so the model is freed only after the loop.
    const ModelCurve &red = m->curves[0];
    std::vector<u16> fwd(65536), inv(65536);
    ASSERT_EQ(ExpandCurve(red.count, red.entries, fwd.data()), 1u);
    ASSERT_EQ(ExpandInverseCurve(red.count, red.entries, inv.data()), 1u);
    // The 1024 samples are 65535 / 1023 apart, mostly at fractional inputs. As 1023 is 3 * 341,
    // samples 341 and 682 fall exactly on 21845 and 43690.
    EXPECT_EQ(fwd[21845], red.entries[341]);  // knots that fall on whole inputs
    EXPECT_EQ(fwd[43690], red.entries[682]);
    for (u32 i = 0; i < 65536; ++i) {
#if defined(QV2_HAVE_LCMS2)
        ASSERT_NEAR(fwd[i], cmsEvalToneCurve16(trc, u16(i)), 2) << i;
#endif
        // The expanded curve must never fall, or its inverse would be ambiguous.
        if (i) {
            ASSERT_LE(fwd[i - 1], fwd[i]) << i;
        }
        // Compares outputs rather than inputs: where the curve is flat, several inputs share one
        // output and the inverse can return only one of them.
        ASSERT_NEAR(fwd[inv[fwd[i]]], fwd[i], 6) << i;  // two splines, two truncations
    }
    FreeMatrixModel(m);
#if defined(QV2_HAVE_LCMS2)
    cmsCloseProfile(reference);
#endif
}

TEST(MatrixModel, MissingOrMistypedTags) {
    OpenProfile cmyk("default_cmyk.icc");
    lastError = 0;
    EXPECT_EQ(GetMatrixModel(cmyk), nullptr);
    EXPECT_EQ(lastError, 0u);

    Tags tags = MatrixTags();
    tags[4].second = XyzElement(1, 2, 3);  // gTRC of type 'XYZ '
    OpenProfile mistyped(ProfileImage(Sig("mntr"), Sig("RGB "), Sig("XYZ "), tags));
    EXPECT_EQ(GetInverseMatrixModel(mistyped), nullptr);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    EXPECT_EQ(lastError, 0u);

    // Starts from a fresh set, since the previous case changed the gTRC entry.
    tags = MatrixTags();
    tags.erase(tags.begin() + 1);  // no gXYZ
    OpenProfile missing(ProfileImage(Sig("mntr"), Sig("RGB "), Sig("XYZ "), tags));
    EXPECT_EQ(GetMatrixModel(missing), nullptr);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_NOT_FOUND);
    EXPECT_EQ(lastError, 0u);

    EXPECT_EQ(GetMatrixModel(nullptr), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(MatrixModel, AllocationFailuresReleaseEverything) {
    OpenProfile p(ProfileImage(Sig("mntr"), Sig("RGB "), Sig("XYZ "), MatrixTags()));
    for (u32 nth = 1;; ++nth) {
        ASSERT_LT(nth, 50u);
        SetAllocFailure(nth);
        lastError = profileError = 0;
        MatrixModel *m = GetMatrixModel(p);
        SetAllocFailure(0);
        if (m) {
            // Once the allocations succeed, each of the three curve forms must have arrived
            // intact.
            EXPECT_EQ(m->curves[0].count, 0u);
            EXPECT_EQ(m->curves[1].entries[0], 563);
            EXPECT_EQ(m->curves[2].entries[1], 1000);
            FreeMatrixModel(m);
            break;
        }
        EXPECT_TRUE(lastError == QV2_ERR_NO_MEMORY || profileError == QV2_ERR_NO_MEMORY) << nth;
    }
}

}  // namespace

namespace {

// ---- Connection-space points and link records -------------------------------------------------

void ExpectTriple(const u16 *v, u16 x, u16 y, u16 z) {
    // Non-fatal checks, so one call can report all three components. A failure shows these lines,
    // not the caller's.
    EXPECT_EQ(v[0], x);
    EXPECT_EQ(v[1], y);
    EXPECT_EQ(v[2], z);
}

TEST(PcsPoints, RealProfiles) {
    PcsPointRecord r{};
    OpenProfile srgb("sRGB.icm");
    ASSERT_EQ(GetPcsPoints(srgb, &r), 1u);
    EXPECT_EQ(r.pcs, Sig("XYZ "));
    // Points are unsigned with 32768 as 1.0, half the scale of the tags. This white is about
    // (0.950, 1.0, 1.089), near D65, while the illuminant below is D50.
    ExpectTriple(r.mediaWhite, 31144, 32768, 35686);
    ExpectTriple(r.blackPoint, 0, 0, 0);
    ExpectTriple(r.illuminant, 31595, 32768, 27030);

    OpenProfile press("test-cmyk-press.icc");
    ASSERT_EQ(GetPcsPoints(press, &r), 1u);
    EXPECT_EQ(r.pcs, Sig("Lab "));
    ExpectTriple(r.mediaWhite, 23205, 24108, 18708);
    ExpectTriple(r.blackPoint, 318, 324, 255);

    // A black point with a negative component (-2 in Z) stays at zero.
    OpenProfile lut("test-rgb-lut.icc");
    ASSERT_EQ(GetPcsPoints(lut, &r), 1u);
    ExpectTriple(r.mediaWhite, 31596, 32768, 27043);
    ExpectTriple(r.blackPoint, 0, 0, 0);

    lastError = 0;
    EXPECT_EQ(GetPcsPoints(nullptr, &r), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(GetPcsPoints(lut, nullptr), 0u);
}

// Running out of memory while loading the points is a failure, never a quiet fall-back to D50.
TEST(PcsPoints, OutOfMemoryIsAFailure) {
    PcsPointRecord r{};
    OpenProfile press("test-cmyk-press.icc");
    u32 failures = 0;
    for (u32 n = 1; n <= 8; ++n) {
        lastError = 0;
        SetAllocFailure(n);
        const u32 result = GetPcsPoints(press, &r);
        // Tells whether the call got as far as allocation n. If not, the failure never fired, and
        // the result is an ordinary success that ends the loop.
        const bool hit = AllocCallCount() >= n;
        SetAllocFailure(0);
        if (!hit) break;
        ++failures;
        EXPECT_EQ(result, 0u) << n;
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY) << n;
    }
    // Guards against a loop that ends without having tested a single failure.
    EXPECT_GT(failures, 0u);
    // The failed attempts must leave the profile usable, with its real black point and not the
    // zero default.
    ASSERT_EQ(GetPcsPoints(press, &r), 1u);
    ExpectTriple(r.blackPoint, 318, 324, 255);
}

TEST(PcsPoints, RangesOfWhiteAndBlack) {
    struct Case {
        s32 white[3], black[3];
        u16 expectWhite[3], expectBlack[3];
    };
    // Components are halved and truncated: 62289 gives 31144, and 511 gives 255. The largest that
    // fits 16 bits is 131071, giving 65535. A white X of 131072 or 0 yields the D50 value 31595,
    // and a black X of 0x20000 or -1 yields 0.
    const Case cases[] = {
        {{63190, 65536, 54061}, {0, 0, 0}, {31595, 32768, 27030}, {0, 0, 0}},
        {{62289, 65536, 71372}, {0x1FFFF, 1, 0}, {31144, 32768, 35686}, {65535, 0, 0}},
        {{131072, 65536, 54061}, {0x20000, 0, 0}, {31595, 32768, 27030}, {0, 0, 0}},
        {{0, 65536, 54061}, {-1, 0, 0}, {31595, 32768, 27030}, {0, 0, 0}},
        {{131071, 65536, 1}, {636, 648, 511}, {65535, 32768, 0}, {318, 324, 255}},
    };
    for (const Case &c : cases) {
        OpenProfile p(
            ProfileImage(Sig("prtr"), Sig("CMYK"), Sig("Lab "),
                         {{Sig("wtpt"), XyzElement(c.white[0], c.white[1], c.white[2])},
                          {Sig("bkpt"), XyzElement(c.black[0], c.black[1], c.black[2])}}));
        PcsPointRecord r{};
        ASSERT_EQ(GetPcsPoints(p, &r), 1u);
        ExpectTriple(r.mediaWhite, c.expectWhite[0], c.expectWhite[1], c.expectWhite[2]);
        ExpectTriple(r.blackPoint, c.expectBlack[0], c.expectBlack[1], c.expectBlack[2]);
    }
    // Without either tag the defaults stand.
    OpenProfile bare(ProfileImage(Sig("mntr"), Sig("RGB "), Sig("XYZ "), MatrixTags()));
    PcsPointRecord r{};
    // Preset to a nonzero value to show that the getter writes the zeros itself.
    std::fill(std::begin(r.blackPoint), std::end(r.blackPoint), u16(9));
    ASSERT_EQ(GetPcsPoints(bare, &r), 1u);
    EXPECT_EQ(r.pcs, Sig("XYZ "));
    ExpectTriple(r.mediaWhite, 31595, 32768, 27030);
    ExpectTriple(r.blackPoint, 0, 0, 0);
}

TEST(LinkRecord, CodeChoice) {
    OpenProfile monitor("test-rgb-lut.icc"), printer("test-cmyk-press.icc"), srgb("sRGB.icm"),
        lab("lab.icc");
    struct Case {
        // Borrowed from the OpenProfile objects above, which outlive the table.
        ProfileHandle a, b;
        u32 intentA, intentB, requested, code;
    };
    // A known requested code is taken as it is; an unknown one such as 0x12345 acts like
    // LINK_AUTO. Automatic choice gives perceptual adaptation when both intents are 0, and
    // otherwise relative. With a Lab colour-space profile on one side only the other side's intent
    // counts: 3 gives absolute, 0 gives relative.
    const Case cases[] = {
        {monitor, printer, 0, 0, LINK_AUTO, LINK_ADAPT_PERCEPTUAL},
        {monitor, printer, 0, 0, LINK_ADAPT_PERCEPTUAL, LINK_ADAPT_PERCEPTUAL},
        {monitor, printer, 0, 0, 0x12345, LINK_ADAPT_PERCEPTUAL},
        {monitor, printer, 1, 2, LINK_AUTO, LINK_RELATIVE},
        {monitor, printer, 0, 1, LINK_AUTO, LINK_RELATIVE},
        {monitor, printer, 0, 0, LINK_RELATIVE, LINK_RELATIVE},
        {monitor, printer, 1, 1, LINK_ADAPT_BRADFORD, LINK_ADAPT_BRADFORD},
        {monitor, printer, 1, 1, LINK_ADAPT_VON_KRIES, LINK_ADAPT_VON_KRIES},
        {monitor, printer, 1, 1, LINK_ABSOLUTE, LINK_ABSOLUTE},
        // A colour-space profile (data space = PCS) on either side.
        {lab, printer, 0, 0, LINK_AUTO, LINK_RELATIVE},
        {lab, printer, 0, 3, LINK_AUTO, LINK_ABSOLUTE},
        {lab, printer, 3, 0, LINK_AUTO, LINK_RELATIVE},
        {printer, lab, 3, 0, LINK_AUTO, LINK_ABSOLUTE},
        {printer, lab, 0, 3, LINK_AUTO, LINK_RELATIVE},
        {srgb, monitor, 0, 0, LINK_AUTO, LINK_ADAPT_PERCEPTUAL},
    };
    for (const Case &c : cases) {
        LinkRecord link{};
        ASSERT_EQ(MakeLinkRecord(c.a, c.b, c.intentA, c.intentB, c.requested, &link), 1u);
        EXPECT_EQ(link.code, c.code) << std::hex << c.requested << " " << c.intentA << c.intentB;
    }
}

TEST(LinkRecord, MediaWhiteRules) {
    OpenProfile monitor("test-rgb-lut.icc"), printer("test-cmyk-press.icc"), srgb("sRGB.icm");
    LinkRecord link{};
    // Absolute on one side: the other side's white becomes neutral.
    ASSERT_EQ(MakeLinkRecord(monitor, printer, 1, 3, LINK_AUTO, &link), 1u);
    EXPECT_EQ(link.code, LINK_ABSOLUTE);
    // Neutral means 1.0 in all three components, so scaling by this white changes nothing.
    ExpectTriple(link.first.mediaWhite, 32768, 32768, 32768);
    ExpectTriple(link.second.mediaWhite, 23205, 24108, 18708);
    EXPECT_EQ(link.first.pcs, Sig("Lab "));
    ASSERT_EQ(MakeLinkRecord(monitor, printer, 3, 2, LINK_AUTO, &link), 1u);
    ExpectTriple(link.first.mediaWhite, 31596, 32768, 27043);
    ExpectTriple(link.second.mediaWhite, 32768, 32768, 32768);
    // With intent 3 on both sides, both whites are kept.
    ASSERT_EQ(MakeLinkRecord(monitor, printer, 3, 3, LINK_AUTO, &link), 1u);
    ExpectTriple(link.first.mediaWhite, 31596, 32768, 27043);
    ExpectTriple(link.second.mediaWhite, 23205, 24108, 18708);

    // Monitor to printer by an adapting code: the printer's white becomes D65.
    for (u32 code : {LINK_AUTO, LINK_ADAPT_PERCEPTUAL, LINK_ADAPT_BRADFORD}) {
        ASSERT_EQ(MakeLinkRecord(srgb, printer, 0, 0, code, &link), 1u);
        ExpectTriple(link.first.mediaWhite, 31144, 32768, 35686);
        // Two units away from the monitor's own X and Z, so the check can tell the fixed D65 white
        // from a copy of the first profile's white.
        ExpectTriple(link.second.mediaWhite, 31146, 32768, 35688);
    }
    // Without adaptation the printer keeps its measured white.
    for (u32 code : {LINK_RELATIVE, LINK_ABSOLUTE}) {
        ASSERT_EQ(MakeLinkRecord(srgb, printer, 0, 0, code, &link), 1u);
        ExpectTriple(link.second.mediaWhite, 23205, 24108, 18708);
    }
    // Printer to monitor keeps both whites.
    ASSERT_EQ(MakeLinkRecord(printer, srgb, 0, 0, LINK_AUTO, &link), 1u);
    EXPECT_EQ(link.code, LINK_ADAPT_PERCEPTUAL);
    ExpectTriple(link.first.mediaWhite, 23205, 24108, 18708);
    ExpectTriple(link.second.mediaWhite, 31144, 32768, 35686);

    // A version 4 display's 'wtpt' is D50, its own white (about D65: X 0.9502, Z 1.0883) lies
    // behind 'chad': the adapting codes take that white, the absolute code keeps 'wtpt'. The same
    // profile written as version 2 keeps 'wtpt' in every case.
    OpenProfile colord("colord-sRGB.icc"), rewritten("colord-sRGB-v2.icc");
    // Read directly, the points still hold the 'wtpt' value; the white behind 'chad' appears only
    // when a link record is made.
    ASSERT_EQ(GetPcsPoints(colord, &link.first), 1u);
    ExpectTriple(link.first.mediaWhite, 31595, 32768, 27030);
    for (u32 code : {LINK_ADAPT_PERCEPTUAL, LINK_ADAPT_BRADFORD, LINK_ADAPT_VON_KRIES}) {
        ASSERT_EQ(MakeLinkRecord(printer, colord, 0, 0, code, &link), 1u);
        ExpectTriple(link.second.mediaWhite, 31135, 32768, 35661);
        ASSERT_EQ(MakeLinkRecord(printer, rewritten, 0, 0, code, &link), 1u);
        ExpectTriple(link.second.mediaWhite, 31595, 32768, 27030);
    }
    for (u32 code : {LINK_RELATIVE, LINK_ABSOLUTE}) {
        // The display is now on the first side, so the rule is checked for both positions. Intent
        // 3 on both sides keeps its white from being made neutral.
        ASSERT_EQ(MakeLinkRecord(colord, printer, 3, 3, code, &link), 1u);
        ExpectTriple(link.first.mediaWhite, 31595, 32768, 27030);
    }

    lastError = 0;
    EXPECT_EQ(MakeLinkRecord(srgb, printer, 0, 0, LINK_AUTO, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // Cleared again, so that the second check cannot pass on the error left by the first.
    lastError = 0;
    EXPECT_EQ(MakeLinkRecord(srgb, nullptr, 0, 0, LINK_AUTO, &link), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

}  // namespace
