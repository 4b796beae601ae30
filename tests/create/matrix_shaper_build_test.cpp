/*
 * Tests of the builders that turn one or two matrix-shaper profiles into a matrix transform
 * object. Each case describes profiles as a ProfileShape, MatrixProfile turns that into an
 * in-memory image, Chain opens the images and runs the build, and Owned holds the object so that
 * its header, matrix and curve tables can be compared with expected numbers. The cases cover
 * matrix arithmetic, curve tables that are left out, 'iTRC' folding, the lookup-table and 8-bit
 * forms, and refused or failing builds. The error variables and the allocation failure setting are
 * shared by all cases, so a test resets them around the call it examines.
 */
#include "create/matrix_shaper_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "create/model_evaluation.h"
#include "create/profile_model.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"

using namespace qv2;

namespace {

using fixture::Bytes;
using fixture::Curve;
using fixture::Xyz;

constexpr u32 RGB = Sig("RGB ");
constexpr u32 XYZ = Sig("XYZ ");
// Entries per channel table, one for each 16-bit value. A value read from one table can therefore
// index another directly, without interpolation, which the round-trip and folding checks rely on.
constexpr u32 TABLE = 65536;

// Owns a built object and frees it at the end of the scope. The accessors read through the header,
// so a test asserts that p is not null first. Offset 0 means that a section was left out: input()
// and output() are only for objects whose offset is not 0.
struct Owned {
    void *p;
    explicit Owned(void *q = nullptr) : p(q) {}
    ~Owned() { FreeBlock(p); }
    const TransformHeader &h() const { return ObjectHeader(p); }
    const s16 *matrix() const { return ObjectSection<s16>(p, h().gridOffset); }
    const u16 *input(u32 c) const { return ObjectSection<u16>(p, h().inputOffset) + c * TABLE; }
    const u16 *output(u32 c) const { return ObjectSection<u16>(p, h().outputOffset) + c * TABLE; }
};

// Colorant columns in s15Fixed16 (red X Y Z, green X Y Z, blue X Y Z).
using Colorants = u32[9];
// The columns add up to the white point written by MatrixProfile, within two units: for Y, 0x38F5
// + 0xB787 + 0x0F84 = 0x10000, which is exactly 1.0.
constexpr Colorants PRIMARIES = {0x6FA2, 0x38F5, 0x0390, 0x6297, 0xB787,
                                 0x18DA, 0x249F, 0x0F84, 0xB6C4};

// Colorants are only pointed to, so the array must live until MatrixProfile has run. A curve with
// no entries is the identity, one entry is a gamma in 1/256 steps (0x0233 = 563 / 256, about 2.2),
// and more entries are samples.
struct ProfileShape {
    const u32 *colorants = PRIMARIES;
    std::vector<u16> curves[3] = {{0x0233}, {0x0233}, {0x0233}};
    std::vector<fixture::Tag> extra;
    u32 colorSpace = RGB;
};

Bytes MatrixProfile(const ProfileShape &s) {
    const u32 *c = s.colorants;
    std::vector<fixture::Tag> tags = {
        {Sig("wtpt"), Xyz(0xF6D6, 0x10000, 0xD32D)}, {Sig("rXYZ"), Xyz(c[0], c[1], c[2])},
        {Sig("gXYZ"), Xyz(c[3], c[4], c[5])},        {Sig("bXYZ"), Xyz(c[6], c[7], c[8])},
        {Sig("rTRC"), Curve(s.curves[0])},           {Sig("gTRC"), Curve(s.curves[1])},
        {Sig("bTRC"), Curve(s.curves[2])},
    };
    // Extra tags are added after the seven standard ones and do not replace them.
    for (const auto &t : s.extra) tags.push_back(t);
    fixture::Header h;
    h.colorSpace = s.colorSpace;
    return fixture::Image(tags, h);
}

// Opened memory profiles, closed at the end of the test.
struct Chain {
    std::vector<Bytes> images;
    std::vector<ProfileHandle> p;
    // The handles are opened on the buffers held in images, since imgs has been moved from by
    // then. The destructor body closes them before the members, and so the buffers, are destroyed.
    explicit Chain(std::vector<Bytes> imgs) : images(std::move(imgs)) {
        for (Bytes &b : images)
            p.push_back(QV2OpenICCProfile(QV2_SOURCE_MEMORY, b.data(), u32(b.size())));
    }
    ~Chain() {
        for (ProfileHandle h : p) QV2CloseProfile(h);
    }
    // For chains of one or two profiles, as intents has two entries. One link code serves the
    // pair.
    void *Build(u32 intent = 1, u32 code = LINK_AUTO) {
        const u32 intents[2] = {intent, intent};
        return BuildMatrixShaper16(p.data(), intents, &code, u32(p.size()));
    }
};

TEST(MatrixShaperBuild, SingleProfileIsDeviceToXyz) {
    // In s3.12 the value 9.0 would be 0x90000 >> 4 = 36864, above the limit of 32767; a plain cast
    // to 16 bits would make it -28672.
    ProfileShape s;
    // Entries of 9.0 and -9.0 do not fit s3.12: they saturate (never wrap to the other sign).
    const Colorants big = {0x90000, 0x38F5,      0x0390, 0x6297, 0xB787,
                           0x18DA,  0xFFF70000u, 0x0F84, 0xB6C4};
    s.colorants = big;
    Chain chain({MatrixProfile(s)});
    Owned o(chain.Build());
    ASSERT_NE(o.p, nullptr) << lastError;
    EXPECT_EQ(o.h().signature, SIG_WM16);
    EXPECT_EQ(o.h().inputSpace, RGB);
    EXPECT_EQ(o.h().outputSpace, XYZ);
    EXPECT_EQ(o.h().inputOffset, 40u);
    EXPECT_EQ(o.h().outputOffset, 0u);
    // 40 bytes of header, 3 * 65536 * 2 = 393216 bytes of input tables and 18 bytes of matrix.
    EXPECT_EQ(o.h().totalSize, 393274u);
    // Rows X, Y, Z; columns red, green, blue.
    const s16 expect[9] = {32767,       0x6297 >> 4, -32768,      0x38F5 >> 4, 0xB787 >> 4,
                           0x0F84 >> 4, 0x0390 >> 4, 0x18DA >> 4, 0xB6C4 >> 4};
    for (u32 e = 0; e < 9; ++e) EXPECT_EQ(o.matrix()[e], expect[e]) << e;
    // Gamma 2.2 input curve.
    EXPECT_EQ(o.input(0)[0], 0);
    EXPECT_EQ(o.input(0)[65535], 65535);
    // The exponent is the stored 563 / 256 and not 2.2; the expected entry is about 14271.
    EXPECT_NEAR(o.input(1)[32768], 65535 * std::pow(32768 / 65535.0, 0x233 / 256.0), 2);
}

TEST(MatrixShaperBuild, SameProfileTwiceIsTheIdentity) {
    Chain chain({MatrixProfile({}), MatrixProfile({})});
    Owned o(chain.Build());
    ASSERT_NE(o.p, nullptr) << lastError;
    EXPECT_EQ(o.h().inputSpace, RGB);
    EXPECT_EQ(o.h().outputSpace, RGB);
    EXPECT_EQ(o.h().inputOffset, 40u);
    // The matrix follows the input tables at 40 + 393216, and the output tables follow its 18
    // bytes.
    EXPECT_EQ(o.h().gridOffset, 393256u);
    EXPECT_EQ(o.h().outputOffset, 393274u);
    // Elements 0, 4 and 8 are the diagonal, and 4096 is 1.0 in s3.12. The composed matrix may be
    // one unit off through rounding.
    for (u32 e = 0; e < 9; ++e) EXPECT_NEAR(o.matrix()[e], e % 4 == 0 ? 4096 : 0, 1) << e;
    // Output tables invert the input curves.
    for (u32 v : {0u, 1000u, 30000u, 65535u}) EXPECT_NEAR(o.output(0)[o.input(0)[v]], v, 40) << v;
}

TEST(MatrixShaperBuild, IdentityCurvesDropTables) {
    // All three destination curves identities: no output tables; the source's tables stay even
    // when its own curves are identities.
    ProfileShape linear;
    linear.curves[0] = linear.curves[1] = linear.curves[2] = {};
    {
        Chain chain({MatrixProfile(linear), MatrixProfile(linear)});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        EXPECT_EQ(o.h().outputOffset, 0u);
        EXPECT_EQ(o.h().inputOffset, 40u);
        EXPECT_EQ(o.input(2)[12345], 12345);
    }
    // A linear source before a curved destination needs no input tables.
    {
        Chain chain({MatrixProfile(linear), MatrixProfile({})});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        EXPECT_EQ(o.h().inputOffset, 0u);
        EXPECT_NE(o.h().outputOffset, 0u);
    }
    // One identity curve beside real ones keeps every table: the real curves must still apply.
    ProfileShape mixed;
    mixed.curves[1] = {};
    {
        Chain chain({MatrixProfile(mixed), MatrixProfile(mixed)});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        EXPECT_NE(o.h().inputOffset, 0u);
        EXPECT_NE(o.h().outputOffset, 0u);
        EXPECT_EQ(o.input(1)[777], 777);
        // About 14271 with the gamma applied; an identity table would give 32768.
        EXPECT_LT(o.input(0)[32768], 20000);  // gamma 2.2
    }
}

TEST(MatrixShaperBuild, MatrixLimitsAndSingularDestination) {
    // Destination primaries at half strength: the composed matrix doubles the source's.
    const Colorants half = {0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000};
    const Colorants strong = {0x48000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};  // red X 4.5
    ProfileShape src, dst;
    src.colorants = strong;
    dst.colorants = half;
    {
        Chain chain({MatrixProfile(src), MatrixProfile(dst)});
        Owned o(chain.Build(1, LINK_RELATIVE));
        ASSERT_NE(o.p, nullptr) << lastError;
        // Red X is 4.5 / 0.5 = 9.0, which saturates; the next diagonal element is 1.0 / 0.5 = 2.0,
        // or 8192.
        EXPECT_EQ(o.matrix()[0], 32767);  // 9.0
        EXPECT_EQ(o.matrix()[4], 8192);
    }
    // A green colorant of zero makes the destination matrix singular. It has no inverse, so the
    // build must fail instead of dividing by zero.
    const Colorants zeroColumn = {0x6FA2, 0x38F5, 0x0390, 0, 0, 0, 0x249F, 0x0F84, 0xB6C4};
    dst.colorants = zeroColumn;
    Chain chain({MatrixProfile({}), MatrixProfile(dst)});
    lastError = 0;
    EXPECT_EQ(chain.Build(), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST(MatrixShaperBuild, ItrcFolding) {
    const std::vector<fixture::Tag> itrc = {{Sig("iTRC"), Curve({0x0200})}};  // gamma 2.0
    u16 forward[TABLE], inverse[TABLE];
    ASSERT_EQ(ExpandCurve(1, std::vector<u16>{0x0200}.data(), forward), 1u);
    ASSERT_EQ(ExpandInverseCurve(1, std::vector<u16>{0x0200}.data(), inverse), 1u);
    ProfileShape plain, withItrc, other;
    withItrc.extra = itrc;
    // This profile carries the tag as well, so only its colour space can stop the folding.
    other.extra = itrc;
    other.colorSpace = Sig("3CLR");

    // The pair without 'iTRC' is the reference for the three cases below.
    Chain base({MatrixProfile(plain), MatrixProfile(plain)});
    Owned ref(base.Build());
    ASSERT_NE(ref.p, nullptr);
    {
        // In the source: its curve before the destination's output curves.
        Chain chain({MatrixProfile(withItrc), MatrixProfile(plain)});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        // Folding into the output tables changes the index: with gamma 2.0, entry 32786 must hold
        // what the plain table holds at about 16402. The step of 97 is odd, so the samples do not
        // keep hitting the same low bits.
        for (u32 c = 0; c < 3; ++c)
            for (u32 i = 0; i < TABLE; i += 97) {
                ASSERT_EQ(o.output(c)[i], ref.output(c)[forward[i]]) << c << " " << i;
                ASSERT_EQ(o.input(c)[i], ref.input(c)[i]);
            }
    }
    {
        // In the destination: its inverse after the source's input curves.
        Chain chain({MatrixProfile(plain), MatrixProfile(withItrc)});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        // Here the folding changes the stored value and not the index: an input entry of 16402
        // becomes about 32786.
        for (u32 c = 0; c < 3; ++c)
            for (u32 i = 0; i < TABLE; i += 97) {
                ASSERT_EQ(o.input(c)[i], inverse[ref.input(c)[i]]) << c << " " << i;
                ASSERT_EQ(o.output(c)[i], ref.output(c)[i]);
            }
    }
    {
        // Not an RGB to RGB pair: nothing folded.
        Chain chain({MatrixProfile(withItrc), MatrixProfile(other)});
        Owned o(chain.Build());
        ASSERT_NE(o.p, nullptr);
        EXPECT_EQ(o.h().outputSpace, Sig("3CLR"));
        for (u32 i = 0; i < TABLE; i += 97) ASSERT_EQ(o.output(0)[i], ref.output(0)[i]);
    }
}

// The lookup-table form built directly is the matrix-shaper object sampled into a grid, byte for
// byte: one profile, a pair with curves of their own per channel and 'iTRC' tags, and a
// destination whose identity curves leave out the output tables.
TEST(MatrixShaperBuild, DirectLookupTableFormIsTheSampledObject) {
    ProfileShape mixed, itrc, identity;
    mixed.curves[1] = {0, 9000, 30000, 65535};
    mixed.curves[2] = {0x01CD};
    itrc.extra = {{Sig("iTRC"), Curve({0x0200})}};
    identity.curves[0] = identity.curves[1] = identity.curves[2] = {};
    // The last chain has a source 'iTRC' but no output tables to fold it into; both routes must
    // treat that alike.
    const std::vector<std::vector<ProfileShape>> chains = {
        {mixed}, {mixed, itrc}, {itrc, mixed}, {itrc, identity}};
    for (const auto &shapes : chains) {
        std::vector<Bytes> images;
        for (const auto &shape : shapes) images.push_back(MatrixProfile(shape));
        Chain chain(images);
        const u32 intents[2] = {1, 1}, code = LINK_AUTO;
        Owned wm16(chain.Build());
        ASSERT_NE(wm16.p, nullptr) << lastError;
        Owned sampled(SampleMatrix16ToLut16(wm16.p));
        Owned direct(BuildMatrixShaperLut16(chain.p.data(), intents, &code, u32(chain.p.size())));
        ASSERT_NE(sampled.p, nullptr);
        ASSERT_NE(direct.p, nullptr) << lastError;
        // Equal sizes are asserted first, so that the comparison cannot read past the shorter
        // object.
        ASSERT_EQ(direct.h().totalSize, sampled.h().totalSize);
        EXPECT_EQ(std::memcmp(direct.p, sampled.p, sampled.h().totalSize), 0) << shapes.size();
    }
}

TEST(MatrixShaperBuild, ItrcArguments) {
    const u16 gamma[1] = {0x0200};
    EXPECT_EQ(ApplyItrcToOutput(nullptr, 1, gamma), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    Owned wl08(NewLut8(3, 3, 17));
    // Cleared because the call above has already left the same code there.
    lastError = 0;
    EXPECT_EQ(ApplyItrcToInput(wl08.p, 1, gamma), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // Without the section there is nothing to fold into.
    Owned none(NewMatrix16(3, 3, TABLES_NONE));
    EXPECT_EQ(ApplyItrcToOutput(none.p, 1, gamma), 1u);
    EXPECT_EQ(ApplyItrcToInput(none.p, 1, gamma), 1u);
    Owned wl16(NewLut16(3, 3, 17, TABLES_BOTH));
    // Set only after the object exists, so the first allocation to fail is one made by the folding
    // itself.
    SetAllocFailure(1);
    lastError = 0;
    EXPECT_EQ(ApplyItrcToOutput(wl16.p, 1, gamma), 0u);
    EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
    SetAllocFailure(0);
}

TEST(MatrixShaperBuild, BadArgumentsAndCounts) {
    lastError = 0;
    EXPECT_EQ(BuildMatrixShaper8(nullptr, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    // The same handles serve both cases: a count of 3 is refused, while a count of 2 uses the
    // first two and succeeds.
    Chain three({MatrixProfile({}), MatrixProfile({}), MatrixProfile({})});
    const u32 intents[3] = {1, 1, 1}, codes[2] = {LINK_AUTO, LINK_AUTO};
    EXPECT_EQ(BuildMatrixShaper16(three.p.data(), intents, codes, 3), nullptr);
    // The 8-bit build is the 16-bit one reduced.
    Owned wm08(BuildMatrixShaper8(three.p.data(), intents, codes, 2));
    ASSERT_NE(wm08.p, nullptr);
    EXPECT_EQ(wm08.h().signature, SIG_WM08);
    EXPECT_EQ(wm08.h().totalSize, 13882u);
}

TEST(MatrixShaperBuild, AllocationFailuresFreeEverything) {
    ProfileShape withItrc;
    withItrc.extra = {{Sig("iTRC"), Curve({0x200})}};
    Chain chain({MatrixProfile({}), MatrixProfile(withItrc)});
    SetAllocFailure(0);
    Owned ok(chain.Build());
    ASSERT_NE(ok.p, nullptr);
    // The clean build gives the number of allocations, and the loop then makes each of them fail
    // in turn.
    const u32 calls = AllocCallCount();
    for (u32 n = 1; n <= calls; ++n) {
        SetAllocFailure(n);
        lastError = 0;
        profileError = 0;
        Owned o(chain.Build());
        // Switched off before the checks, so the setting never outlives the build it is meant for.
        SetAllocFailure(0);
        if (o.p == nullptr) {
            // The code may arrive in either variable, so both are cleared before each build. A
            // build that still returns an object is accepted, and Owned frees it.
            EXPECT_TRUE(lastError == QV2_ERR_NO_MEMORY || profileError == QV2_ERR_NO_MEMORY) << n;
        }
    }
}

}  // namespace
