/*
 * Drives QV2CreateTransform with chains of profiles and checks which route the creation takes,
 * matrix-shaper or lookup-table, and what it leaves behind. Profiles gathers a chain and closes
 * its handles at the end of its scope, MatrixProfile builds profile images in memory that have a
 * tag added, missing or damaged, and Create passes a chain on with one intent. The results are
 * read both through the C interface and directly from the transform's record, its object header
 * and the list of live transforms. lastError and profileError keep their values between calls, so
 * a test that checks a code first sets a known value. Transforms have to be deleted by the test
 * that made them, while profiles may be closed as soon as the creation returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "create/transform_creation.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"

using namespace qv2;

namespace {

using fixture::Bytes;
using fixture::DataPath;

// Sig packs the four characters with the first in the high byte, so "RGB " is 0x52474220. The
// trailing space is part of the code.
constexpr u32 RGB = Sig("RGB ");
constexpr u32 XYZ = Sig("XYZ ");

// An ordered chain of open profiles, source first. File and Memory return the object itself, so a
// chain can be written as one expression. The handles belong to this object, so helpers take it by
// reference or pointer.
struct Profiles {
    std::vector<ProfileHandle> p;
    std::vector<Bytes> images;  // memory profiles' blocks live as long as the profiles
    Profiles &File(const char *name) {
        // A failed open is reported without stopping the test, and its null handle still takes its
        // place in the chain. The temporary path string lives until the open call has returned.
        p.push_back(QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(name).c_str(), 0));
        EXPECT_NE(p.back(), nullptr) << name;
        return *this;
    }
    Profiles &Memory(Bytes image) {
        // With room for eight images set aside first, adding up to eight moves none of the earlier
        // ones while open profiles refer to their bytes.
        images.reserve(8);
        images.push_back(std::move(image));
        p.push_back(
            QV2OpenICCProfile(QV2_SOURCE_MEMORY, images.back().data(), u32(images.back().size())));
        EXPECT_NE(p.back(), nullptr);
        return *this;
    }
    // The body runs before the members are destroyed, so the memory profiles are closed while the
    // blocks in images still exist.
    ~Profiles() {
        for (ProfileHandle h : p) QV2CloseProfile(h);
    }
    const ProfileHandle *data() const { return p.data(); }
    u32 size() const { return u32(p.size()); }
};

// One intent stands for the whole chain, and no link codes are given. The mode goes through
// unchecked, so tests can also pass values outside the valid range.
TransformHandle Create(const Profiles &ps, int32_t mode, u32 intent = 1) {
    return QV2CreateTransform(ps.data(), ps.size(), &intent, 1, nullptr, 0, mode);
}

u32 KindOf(TransformHandle h) { return h->record->kind; }

// Walks the library's own list of transforms from its head. Tests compare the count before and
// after a failed creation, which shows that no half-made handle stayed linked in.
u32 TransformCount() {
    u32 n = 0;
    for (TransformHandle h = transformList; h != nullptr; h = h->next) ++n;
    return n;
}

// A matrix-shaper RGB profile: colorants as s15Fixed16 columns, gamma curves (count 1) unless
// told, optional extra tags.
Bytes MatrixProfile(const u32 (&colorants)[9], std::vector<fixture::Tag> extra = {},
                    bool rgbCurves = true) {
    using fixture::Curve;
    using fixture::Xyz;
    // The white point is D50 in s15Fixed16: 0xF6D6 is 63190/65536, about 0.9642, then 1.0 and
    // about 0.8249. The three colorants of PRIMARIES add up to it within rounding; for Y, 14581 +
    // 46983 + 3972 = 65536, which is exactly 1.0.
    std::vector<fixture::Tag> tags = {
        {Sig("wtpt"), Xyz(0xF6D6, 0x10000, 0xD32D)},
        {Sig("rXYZ"), Xyz(colorants[0], colorants[1], colorants[2])},
        {Sig("gXYZ"), Xyz(colorants[3], colorants[4], colorants[5])},
        {Sig("bXYZ"), Xyz(colorants[6], colorants[7], colorants[8])},
    };
    // A curve with a single entry is a gamma in u8Fixed8, so 0x0233 is 563/256, about 2.2. A
    // caller that wants a missing or mistyped curve passes false and puts its own curve tags in
    // extra, which avoids two tags with the same signature.
    if (rgbCurves) {
        tags.push_back({Sig("rTRC"), Curve({0x0233})});
        tags.push_back({Sig("gTRC"), Curve({0x0233})});
        tags.push_back({Sig("bTRC"), Curve({0x0233})});
    }
    for (auto &t : extra) tags.push_back(t);
    return fixture::Image(tags);
}

// D50-balanced primaries (roughly those of sRGB adapted to D50).
constexpr u32 PRIMARIES[9] = {0x6FA2, 0x38F5, 0x0390, 0x6297, 0xB787,
                              0x18DA, 0x249F, 0x0F84, 0xB6C4};

// A table counts against the matrix route only in the direction the chain would use it: 'A2B0' in
// a source, 'B2A0' in a destination. For that reason images *0 and *1 are each tried in both
// positions, with opposite answers.
TEST(CreateTransform, RouteTest) {
    const Bytes matrixWithB2A =
        MatrixProfile(PRIMARIES, {{Sig("B2A0"), fixture::Mft2(3, 3, 2, 2, 2)}});
    const Bytes matrixWithA2B =
        MatrixProfile(PRIMARIES, {{Sig("A2B0"), fixture::Mft2(3, 3, 2, 2, 2)}});
    const Bytes curvesOnly = fixture::Image({{Sig("rTRC"), fixture::Curve({0x233})}});
    struct Case {
        std::vector<const char *> files;  // "*0".."*2": the images below
        u32 expect;
    } cases[] = {
        {{"sRGB.icm"}, 1},
        {{"sRGB.icm", "ClayRGB1998.icm"}, 1},
        {{"sRGB.icm", "sRGB.icm", "sRGB.icm"}, 0},
        {{"test-rgb-lut.icc", "sRGB.icm"}, 0},  // source has 'A2B0'
        {{"sRGB.icm", "default_cmyk.icc"}, 0},  // connection spaces differ
        {{"sRGB.icm", "*0"}, 0},                // destination has 'B2A0'
        {{"*0", "sRGB.icm"}, 1},                // ... which a source does not use
        {{"*1", "sRGB.icm"}, 0},
        {{"sRGB.icm", "*1"}, 1},
        {{"*2"}, 0},  // no colorants
        {{"lab.icc"}, 0},
    };
    // The digit after the star is the index here, so "*1" gives '1' - '0' = 1, the image with
    // 'A2B0'. The order must match the names used in the cases.
    const Bytes *images[] = {&matrixWithB2A, &matrixWithA2B, &curvesOnly};
    for (const Case &c : cases) {
        // Built anew for each case, so the handles of one case are closed before the next begins.
        Profiles ps;
        for (const char *f : c.files) {
            if (f[0] == '*')
                ps.Memory(*images[f[1] - '0']);
            else
                ps.File(f);
        }
        EXPECT_EQ(IsMatrixShaperRoute(ps.data(), ps.size()), c.expect)
            << c.files[0] << " " << c.files.size();
    }
}

// The cases fix the rules for counts. There is either one intent or one per profile, so 2 for
// three profiles is refused. Link codes go up to one per neighbouring pair, so three profiles
// accept 2 and refuse 3. Null arrays and zero counts are refused as well.
TEST(CreateTransform, ArgumentCounts) {
    Profiles three;
    three.File("sRGB.icm").File("sRGB.icm").File("sRGB.icm");
    const u32 intents[3] = {1, 1, 1};
    const u32 codes[3] = {LINK_AUTO, LINK_AUTO, LINK_AUTO};
    struct Case {
        const ProfileHandle *profiles;
        u32 profileCount;
        const u32 *intents;
        u32 intentCount;
        u32 linkCodeCount;
        bool ok;
    } cases[] = {
        {nullptr, 3, intents, 1, 0, false},      {three.data(), 3, nullptr, 1, 0, false},
        {three.data(), 0, intents, 1, 0, false}, {three.data(), 3, intents, 0, 0, false},
        {three.data(), 3, intents, 2, 0, false}, {three.data(), 3, intents, 1, 3, false},
        {three.data(), 3, intents, 1, 2, true},  {three.data(), 3, intents, 3, 1, true},
        {three.data(), 1, intents, 1, 1, true},  // one minus one is 0; 1 is always allowed
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the code checked below comes from this call and not from
        // an earlier refusal.
        lastError = 0;
        const u32 before = TransformCount();
        TransformHandle h = QV2CreateTransform(c.profiles, c.profileCount, c.intents, c.intentCount,
                                               codes, c.linkCodeCount, QV2_BUILD_AUTO16);
        if (c.ok) {
            ASSERT_NE(h, nullptr) << c.profileCount << " " << c.intentCount << " "
                                  << c.linkCodeCount << " error " << lastError;
            EXPECT_EQ(QV2DeleteTransform(h), 1u);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
            EXPECT_EQ(TransformCount(), before);
        }
    }
}

TEST(CreateTransform, ModesGiveTheirKinds) {
    Profiles pair;
    pair.File("sRGB.icm").File("ClayRGB1998.icm");
    // A chain of one matrix profile ends in the connection space, which is why its cases expect
    // XYZ as the output space.
    Profiles one;
    one.File("sRGB.icm");
    struct Case {
        const Profiles *ps;
        int32_t mode;
        u32 kind, inSpace, outSpace;
    } cases[] = {
        {&pair, QV2_BUILD_AUTO8, KIND_WM08, RGB, RGB},
        {&pair, QV2_BUILD_AUTO16, KIND_WM16, RGB, RGB},
        {&pair, QV2_BUILD_LUT8, KIND_WL08, RGB, RGB},
        {&pair, QV2_BUILD_LUT16, KIND_WL16, RGB, RGB},
        {&pair, QV2_BUILD_MATRIX8, KIND_WM08, RGB, RGB},
        {&pair, QV2_BUILD_MATRIX16, KIND_WM16, RGB, RGB},
        {&one, QV2_BUILD_MATRIX16, KIND_WM16, RGB, XYZ},
        {&one, QV2_BUILD_LUT16, KIND_WL16, RGB, XYZ},
        {&one, QV2_BUILD_AUTO8, KIND_WM08, RGB, XYZ},
    };
    for (const Case &c : cases) {
        TransformHandle h = Create(*c.ps, c.mode);
        ASSERT_NE(h, nullptr) << "mode " << c.mode << " error " << lastError;
        EXPECT_EQ(KindOf(h), c.kind) << "mode " << c.mode;
        EXPECT_EQ(QV2GetInputChannels(h), 3);
        EXPECT_EQ(QV2GetOutputChannels(h), 3);
        EXPECT_EQ(QV2GetInputColorSpace(h), c.inSpace);
        EXPECT_EQ(QV2GetOutputColorSpace(h), c.outSpace);
        // The kind is held twice, in the record and as a signature in the object's header. Both
        // must agree with the requested mode.
        EXPECT_EQ(KindOfSignature(ObjectHeader(h->record->object).signature), c.kind);
        QV2DeleteTransform(h);
    }
    lastError = 0;
    // The valid modes run from 0 to 5, so 6 and -1 are the nearest values outside at either end.
    EXPECT_EQ(Create(pair, 6), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(Create(pair, -1), nullptr);
}

TEST(CreateTransform, LookupTableChainsTakeTheTableRoute) {
    Profiles lutSource;
    lutSource.File("test-rgb-lut.icc").File("sRGB.icm");
    Profiles printer;
    printer.File("sRGB.icm").File("default_cmyk.icc");
    Profiles proof;
    proof.File("sRGB.icm").File("test-cmyk-press.icc").File("sRGB.icm");
    // Matrix profiles throughout, but a chain of three is not a matrix-shaper route, so it has to
    // be built as a table like the others.
    Profiles threeMatrix;
    threeMatrix.File("sRGB.icm").File("ClayRGB1998.icm").File("sRGB.icm");
    for (const Profiles *ps : {&lutSource, &printer, &proof, &threeMatrix}) {
        // Indexed by mode. The automatic modes 0 and 1 end up with the same kinds as the explicit
        // table modes 2 and 3, since these chains have no matrix route to prefer.
        const u32 kinds[4] = {KIND_WL08, KIND_WL16, KIND_WL08, KIND_WL16};
        for (int32_t mode = 0; mode < 4; ++mode) {
            TransformHandle h = Create(*ps, mode);
            ASSERT_NE(h, nullptr) << "mode " << mode << " error " << lastError;
            EXPECT_EQ(KindOf(h), kinds[mode]);
            QV2DeleteTransform(h);
        }
        // Modes 4 and 5 do not fall back, and say nothing new.
        for (int32_t mode : {QV2_BUILD_MATRIX8, QV2_BUILD_MATRIX16}) {
            // 77 is a marker: finding it afterwards shows that the failed call did not write
            // lastError at all, which a starting value of 0 could not tell apart from a reset.
            lastError = 77;
            EXPECT_EQ(Create(*ps, mode), nullptr);
            EXPECT_EQ(lastError, 77u);
        }
    }
    TransformHandle h = Create(printer, QV2_BUILD_AUTO8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QV2GetOutputChannels(h), 4);
    EXPECT_EQ(QV2GetOutputColorSpace(h), Sig("CMYK"));
    QV2DeleteTransform(h);
}

// Built-in profiles: two RGB ones take the matrix-shaper route; the XYZ profile (identity curves
// and colorants) is a matrix-shaper source or destination too, whose tables drop out.
TEST(CreateTransform, StandardProfiles) {
    // Owns a pair of built-in profiles. The destructor closes whatever the two slots hold, so
    // swapping them later still closes each handle once.
    struct Standard {
        ProfileHandle p[2];
        Standard(u32 a, u32 b) : p{QV2CreateStandardProfile(a), QV2CreateStandardProfile(b)} {}
        ~Standard() {
            QV2CloseProfile(p[0]);
            QV2CloseProfile(p[1]);
        }
    };
    const u32 intent = 1;
    Standard rgb(0x40001, 0x40002);
    ASSERT_TRUE(rgb.p[0] && rgb.p[1]);
    // Indexed by mode, 0 to 5. The automatic modes give the same kinds as the matrix modes here,
    // because both profiles qualify for the matrix route.
    const u32 kinds[6] = {KIND_WM08, KIND_WM16, KIND_WL08, KIND_WL16, KIND_WM08, KIND_WM16};
    for (int32_t mode = 0; mode < 6; ++mode) {
        TransformHandle h = QV2CreateTransform(rgb.p, 2, &intent, 1, nullptr, 0, mode);
        ASSERT_NE(h, nullptr) << mode << " error " << lastError;
        EXPECT_EQ(KindOf(h), kinds[mode]);
        QV2DeleteTransform(h);
    }
    Standard xyz(QV2_STANDARD_XYZ, 0x40001);
    ASSERT_TRUE(xyz.p[0] && xyz.p[1]);
    TransformHandle toRgb = QV2CreateTransform(xyz.p, 2, &intent, 1, nullptr, 0, QV2_BUILD_AUTO16);
    ASSERT_NE(toRgb, nullptr);
    EXPECT_EQ(KindOf(toRgb), KIND_WM16);
    EXPECT_EQ(QV2GetInputColorSpace(toRgb), XYZ);
    // An offset of 0 means that the object has no input table: identity curves need none. The same
    // holds for the output table once the chain is reversed.
    EXPECT_EQ(ObjectHeader(toRgb->record->object).inputOffset, 0u);
    // D50 white in the 16-bit XYZ encoding, where 32768 stands for 1.0: 31595/32768 is about
    // 0.9642 and 27030/32768 about 0.8249. It should come out as RGB white, within 300 codes of
    // 65535.
    const u16 white[3] = {31595, 32768, 27030};
    u16 out[3];
    ASSERT_EQ(QV2TranslateColors16(toRgb, white, 1, out), 1u);
    for (u16 v : out) EXPECT_GE(v, 65535 - 300);
    QV2DeleteTransform(toRgb);
    // Reverses the chain in place, so the XYZ profile becomes the destination and white is checked
    // in the other direction.
    std::swap(xyz.p[0], xyz.p[1]);
    TransformHandle toXyz = QV2CreateTransform(xyz.p, 2, &intent, 1, nullptr, 0, QV2_BUILD_AUTO16);
    ASSERT_NE(toXyz, nullptr);
    EXPECT_EQ(QV2GetOutputColorSpace(toXyz), XYZ);
    EXPECT_EQ(ObjectHeader(toXyz->record->object).outputOffset, 0u);
    const u16 rgbWhite[3] = {65535, 65535, 65535};
    ASSERT_EQ(QV2TranslateColors16(toXyz, rgbWhite, 1, out), 1u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], white[c], 150) << c;
    QV2DeleteTransform(toXyz);
}

// A matrix-shaper transform sampled into a grid gives the matrix's colours: the matrix is linear
// and the input tables place linear values on the grid, so only rounding separates them (a linear
// code of difference is some 30 output codes near black, where the output curves are steep; no
// clamping happens from sRGB into the wider ClayRGB gamut or into XYZ).
TEST(CreateTransform, SampledGridsAgreeWithTheMatrix) {
    Profiles pair;
    pair.File("sRGB.icm").File("ClayRGB1998.icm");
    Profiles one;
    one.File("sRGB.icm");
    std::vector<u16> in16;
    // The steps give 11 red, 9 green and 6 blue levels, 594 pixels in all. Blue ends exactly at
    // 65535, but red stops at 65530 and green at 65528, so full white is not among them.
    for (u32 r = 0; r < 65536; r += 6553)
        for (u32 g = 0; g < 65536; g += 8191)
            for (u32 b = 0; b < 65536; b += 13107)
                in16.insert(in16.end(), {u16(r), u16(g), u16(b)});
    // Adds true white, pure red and a pixel just above black, the ends that the loops miss. In the
    // 8-bit copy the last one becomes plain black, since 3 >> 8 is 0.
    in16.insert(in16.end(), {65535, 65535, 65535, 65535, 0, 0, 1, 2, 3});
    std::vector<u8> in8(in16.size());
    for (size_t k = 0; k < in16.size(); ++k) in8[k] = u8(in16[k] >> 8);
    const u32 pixels = u32(in16.size() / 3);
    for (const Profiles *ps : {&pair, &one}) {
        TransformHandle m16 = Create(*ps, QV2_BUILD_AUTO16), l16 = Create(*ps, QV2_BUILD_LUT16);
        TransformHandle m8 = Create(*ps, QV2_BUILD_AUTO8), l8 = Create(*ps, QV2_BUILD_LUT8);
        ASSERT_TRUE(m16 && l16 && m8 && l8);
        std::vector<u16> a16(in16.size()), b16(in16.size());
        std::vector<u8> a8(in8.size()), b8(in8.size());
        ASSERT_EQ(QV2TranslateColors16(m16, in16.data(), pixels, a16.data()), 1u);
        ASSERT_EQ(QV2TranslateColors16(l16, in16.data(), pixels, b16.data()), 1u);
        ASSERT_EQ(QV2TranslateColors8(m8, in8.data(), pixels, a8.data()), 1u);
        ASSERT_EQ(QV2TranslateColors8(l8, in8.data(), pixels, b8.data()), 1u);
        // The 16-bit results may differ by 64 codes, about 0.1% of the range. The 8-bit limit
        // follows the matrix result: at 40 the grid may give 28 to 52, at 200 only 199 to 201.
        for (size_t k = 0; k < in16.size(); ++k) {
            ASSERT_NEAR(a16[k], b16[k], 64) << ps->size() << " sample " << k;
            // 8-bit grid nodes hold linear light in 256 steps, coarse near black.
            ASSERT_NEAR(a8[k], b8[k], a8[k] < 64 ? 12 : 1) << ps->size() << " sample " << k;
        }
        for (TransformHandle h : {m16, l16, m8, l8}) QV2DeleteTransform(h);
    }
}

// The object owns everything it needs: closing the profiles changes nothing.
TEST(CreateTransform, TransformOutlivesItsProfiles) {
    // Declared outside the inner block, because the end of that block destroys pair and closes
    // both profiles while the transform lives on.
    TransformHandle h;
    u16 before[3] = {};
    const u16 in[3] = {30000, 20000, 10000};
    {
        Profiles pair;
        pair.File("sRGB.icm").File("ClayRGB1998.icm");
        h = Create(pair, QV2_BUILD_AUTO16);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(QV2TranslateColors16(h, in, 1, before), 1u);
    }
    u16 after[3] = {};
    ASSERT_EQ(QV2TranslateColors16(h, in, 1, after), 1u);
    EXPECT_EQ(std::vector<u16>(before, before + 3), std::vector<u16>(after, after + 3));
    QV2DeleteTransform(h);
}

// Every allocation of a creation may fail: the call then fails with 1 (or falls back and
// succeeds) and leaves no handle behind; the sanitizer build checks that nothing leaks.
TEST(CreateTransform, AllocationFailuresLeaveNothing) {
    Profiles pair;
    pair.File("sRGB.icm").File("ClayRGB1998.icm");
    Profiles printer;
    printer.File("sRGB.icm").File("test-cmyk-press.icc");
    for (const Profiles *ps : {&pair, &printer}) {
        for (int32_t mode : {QV2_BUILD_AUTO8, QV2_BUILD_LUT16, QV2_BUILD_MATRIX16}) {
            if (ps == &printer && mode != QV2_BUILD_AUTO8) continue;
            // A first creation with no failure set measures how many allocations there are. The
            // count is read before the deletion, so that it covers the creation alone, and the
            // loop then makes allocation 1, 2 and so on up to that count fail in turn.
            SetAllocFailure(0);
            TransformHandle h = Create(*ps, mode);
            const u32 calls = AllocCallCount();
            QV2DeleteTransform(h);
            for (u32 n = 1; n <= calls; ++n) {
                // Taken again in each round, just before the creation, so a round is judged only
                // by what it adds itself.
                const u32 count = TransformCount();
                SetAllocFailure(n);
                lastError = 0;
                profileError = 0;
                h = Create(*ps, mode);
                // Failures are switched off before the checks, so that the code after the
                // creation, including the deletion, runs with normal allocation.
                SetAllocFailure(0);
                if (h == nullptr) {
                    // A profile-layer shortage in the route test or the model reads as "no
                    // matrix-shaper route"; mode 5 then leaves lastError as it was.
                    // (The lookup-table route may name the missing table rather than the memory.)
                    const u32 code = lastError ? lastError : profileError;
                    if (ps == &pair) {
                        EXPECT_EQ(code, QV2_ERR_NO_MEMORY)
                            << "allocation " << n << " mode " << mode;
                    } else {
                        EXPECT_NE(lastError, 0u) << "allocation " << n << " mode " << mode;
                    }
                    EXPECT_EQ(TransformCount(), count);
                } else {
                    // A transform may still come out when the failed allocation belonged to a
                    // route that has a fallback. It has to be deleted here, or the next round
                    // would start with it in the list.
                    QV2DeleteTransform(h);
                }
            }
        }
    }
}

// Profiles that cannot be built from fail with the code of the step that found the fault.
TEST(CreateTransform, BrokenProfilesFail) {
    Profiles srgb;
    srgb.File("sRGB.icm");
    struct Case {
        const char *what;
        Bytes destination;
        int32_t mode;
        u32 lastErrorCode;  // 0: lastError as it was (77)
        u32 profileCode;    // 0: not checked
    };
    // The green colorant is all zero, so the matrix has determinant 0 and no inverse. A
    // destination needs the inverse, to get from the connection space back to RGB.
    const u32 singular[9] = {0x6FA2, 0x38F5, 0x0390, 0, 0, 0, 0x249F, 0x0F84, 0xB6C4};
    std::vector<Case> cases;
    cases.push_back({"singular destination matrix", MatrixProfile(singular), QV2_BUILD_MATRIX16,
                     QV2_ERR_INVALID_ARG, 0});
    cases.push_back({"missing green curve",
                     MatrixProfile(PRIMARIES,
                                   {{Sig("rTRC"), fixture::Curve({0x0233})},
                                    {Sig("bTRC"), fixture::Curve({0x0233})}},
                                   false),
                     QV2_BUILD_MATRIX16, 0, QV2_ERR_TAG_NOT_FOUND});
    // The green tag is present but holds XYZ data, so the lookup succeeds and the type check
    // fails. This separates QV2_ERR_TAG_TYPE from the QV2_ERR_TAG_NOT_FOUND of the case before.
    cases.push_back({"mistyped curve",
                     MatrixProfile(PRIMARIES,
                                   {{Sig("rTRC"), fixture::Curve({0x0233})},
                                    {Sig("gTRC"), fixture::Xyz(1, 2, 3)},
                                    {Sig("bTRC"), fixture::Curve({0x0233})}},
                                   false),
                     QV2_BUILD_MATRIX16, 0, QV2_ERR_TAG_TYPE});
    for (const Case &c : cases) {
        Profiles pair;
        pair.File("sRGB.icm").Memory(c.destination);
        // A lastErrorCode of 0 in a case means that this 77 must survive. The two curve faults are
        // reported through profileError alone, while the singular matrix sets lastError.
        lastError = 77;
        profileError = 0;
        const u32 count = TransformCount();
        EXPECT_EQ(Create(pair, c.mode), nullptr) << c.what;
        EXPECT_EQ(lastError, c.lastErrorCode ? c.lastErrorCode : 77u) << c.what;
        if (c.profileCode) {
            EXPECT_EQ(profileError, c.profileCode) << c.what;
        }
        EXPECT_EQ(TransformCount(), count);
    }
}

// The lookup-table route needs the destination's PCS-to-device table and supported channel
// counts; a chain without them fails, whatever the mode.
TEST(CreateTransform, UnbuildableLookupTableChainsFail) {
    using fixture::Mft2;
    // Describes a CMYK printer with Lab as its connection space. The tables that go with it are
    // given as inputs, then outputs: 4 to 3 for the way from CMYK to Lab.
    fixture::Header cmyk;
    cmyk.deviceClass = Sig("prtr");
    cmyk.colorSpace = Sig("CMYK");
    cmyk.pcs = Sig("Lab ");
    // A2B0 only: no way back from the PCS.
    const Bytes noB2A = fixture::Image(
        {{Sig("wtpt"), fixture::Xyz(0xF6D6, 0x10000, 0xD32D)}, {Sig("A2B0"), Mft2(4, 3, 2, 2, 2)}},
        cmyk);
    // Keeps the printer class and Lab and changes only the device space, to two channels. Both
    // tables are present this time, so the channel count is what makes the chain fail.
    fixture::Header two = cmyk;
    two.colorSpace = Sig("2CLR");
    const Bytes twoChannels = fixture::Image(
        {{Sig("A2B0"), Mft2(2, 3, 2, 2, 2)}, {Sig("B2A0"), Mft2(3, 2, 2, 2, 2)}}, two);
    {
        Profiles ps;
        ps.File("sRGB.icm").Memory(noB2A);
        // Covers the automatic and the table modes, which must all end with the same code. Modes 4
        // and 5 do not try the table route and so are left out.
        for (int32_t mode = 0; mode < 4; ++mode) {
            lastError = 0;
            EXPECT_EQ(Create(ps, mode), nullptr) << mode;
            EXPECT_EQ(lastError, QV2_ERR_NO_TAG) << mode;
        }
    }
    {
        Profiles ps;
        // The two-channel profile stands first, as the source, so its 'A2B0' table with two inputs
        // is the one the chain calls for.
        ps.Memory(twoChannels).File("sRGB.icm");
        for (int32_t mode = 0; mode < 4; ++mode) {
            lastError = 0;
            EXPECT_EQ(Create(ps, mode), nullptr) << mode;
            // The two-input table is refused as a model, so no usable table is found.
            EXPECT_EQ(lastError, QV2_ERR_NO_TAG) << mode;
        }
    }
}

}  // namespace
