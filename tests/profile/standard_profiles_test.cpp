// The built-in standard profiles: the tone table, the images and what an independent CMM and
// profile checker make of them.
#include "profile/standard_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/file_helpers.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

// The image a standard profile keeps, as bytes.
std::vector<u8> ImageOf(ProfileHandle p) {
    // The length comes from the size field in the image's first four bytes, so the profile must
    // hold a finished image. The result is a copy and stays valid after the handle is closed.
    const u8 *image = ProfileOf(p)->image;
    return std::vector<u8>(image, image + ReadBE32(image));
}

u32 Fixed(double v) { return ToFixed32(v, FIXED_S15F16); }
// Reads the first four characters as a big-endian word, so the string must have at least four.
u32 SigOf(const char *s) { return ReadBE32(reinterpret_cast<const u8 *>(s)); }

TEST(StandardToneTable, FollowsTheDecodingCurveWithAccumulatedStep) {
    u16 t[256];
    // The values are pinned exactly, because rounding or a differently computed position would
    // change single entries by one.
    ASSERT_EQ(StandardToneTable(t, 256), 1u);
    const u16 start[12] = {0, 19, 39, 59, 79, 99, 119, 139, 159, 179, 198, 219};
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(t[i], start[i]) << i;
    // Entry 10 is the last on the linear segment: x / 12.92, whereas entry 11 is not.
    EXPECT_EQ(t[10], u16(10.0 / 255 / 12.92 * 65535));
    EXPECT_NE(t[11], u16(11.0 / 255 / 12.92 * 65535));
    EXPECT_EQ(t[128], 14146);
    EXPECT_EQ(t[192], 34544);
    // One short of full scale: a sum of 255 inexact steps need not reach 1 exactly, and the
    // conversion cuts the fraction off. The two-entry table below takes a single step of 1 and
    // does end at 65535.
    EXPECT_EQ(t[255], 65534);

    lastError = 0;
    EXPECT_EQ(StandardToneTable(nullptr, 256), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    // One entry is refused because the step divides the range by the count less one, which would
    // be zero; two is the smallest table.
    EXPECT_EQ(StandardToneTable(t, 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    u16 two[2];
    ASSERT_EQ(StandardToneTable(two, 2), 1u);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 65535);
}

TEST(StandardProfiles, UnknownIdsGiveCode11AndAllocateNothing) {
    const u32 before = OpenProfileCount();
    // The first two ids lie directly below and above the valid range, the others far outside it.
    for (u32 id : {0x40000u, 0x4001Au, 0u, 0xFFFFFFFFu}) {
        QV2ResetErrorCode();
        // Placed just before the creation, so that the zero count checked below speaks for this
        // call alone and shows the id is rejected before any allocation.
        SetAllocFailure(0);
        EXPECT_EQ(QV2CreateStandardProfile(id), nullptr) << std::hex << id;
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
        EXPECT_EQ(AllocCallCount(), 0u);
    }
    EXPECT_EQ(OpenProfileCount(), before);
}

TEST(StandardProfiles, ImageSizesHeaderAndTagsOfEveryId) {
    for (u32 id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        ProfileHandle p = QV2CreateStandardProfile(id);
        ASSERT_NE(p, nullptr);
        const std::vector<u8> image = ImageOf(p);
        const bool table = id == 0x40008 || id == 0x4000E;
        const bool identity = id == QV2_STANDARD_LAB || id == QV2_STANDARD_XYZ;
        // Seven tags put the first element at 132 + 84 = 216, and four XYZ elements of 20 bytes
        // bring it to 296. Three curves then add 12 bytes each when empty (332), 16 each with one
        // entry and its padding (344), or 524 each with a table (1868).
        EXPECT_EQ(image.size(), identity ? 332u : table ? 1868u : 344u);
        EXPECT_EQ(ReadBE32(&image[4]), Sig("QLMA"));
        EXPECT_EQ(ReadBE32(&image[8]), 0x02200000u);
        EXPECT_EQ(ReadBE32(&image[12]), Sig("mntr"));
        const u32 space = id == QV2_STANDARD_LAB   ? Sig("Lab ")
                          : id == QV2_STANDARD_XYZ ? Sig("XYZ ")
                                                   : Sig("RGB ");
        EXPECT_EQ(ReadBE32(&image[16]), space);
        // The connection space is XYZ for every id but the Lab one, which has Lab on both sides.
        EXPECT_EQ(ReadBE32(&image[20]), id == QV2_STANDARD_LAB ? Sig("Lab ") : Sig("XYZ "));
        EXPECT_EQ(ReadBE32(&image[36]), Sig("acsp"));
        EXPECT_EQ(ReadBE32(&image[40]), Sig("VQZR"));
        EXPECT_EQ(ReadBE32(&image[48]), Sig("XWPE"));
        EXPECT_EQ(ReadBE32(&image[64]), 0u);
        // The illuminant is cut, not rounded: 0.9642 * 65536 = 63189.8 becomes 0xF6D5, and 0.8249
        // * 65536 = 54060.6 becomes 0xD32C.
        EXPECT_EQ(ReadBE32(&image[68]), 0xF6D5u);
        EXPECT_EQ(ReadBE32(&image[72]), 0x10000u);
        EXPECT_EQ(ReadBE32(&image[76]), 0xD32Cu);
        EXPECT_EQ(ReadBE32(&image[80]), Sig("XWPE"));
        // Only a lower bound, since the creation date differs between runs.
        EXPECT_GE(ReadBE16(&image[24]), 2026);
        EXPECT_EQ(ReadBE32(&image[128]), 7u);
        const char *tags[7] = {"wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
        // The directory order is the same for all ids, identity profiles included.
        for (u32 k = 0; k < 7; ++k) EXPECT_EQ(ReadBE32(&image[132 + 12 * k]), SigOf(tags[k]));

        // The profile answers tag loads from its image, like a memory profile.
        ASSERT_EQ(ProfileLoadTags(p, TAGS_ALL), 1u);
        CurveView c{};
        ASSERT_EQ(GetCurveTag(p, Sig("gTRC"), &c), 1u);
        // The three sizes above correspond to these three counts: no entries for the identity, 256
        // for a table and one for a plain gamma.
        EXPECT_EQ(c.count, identity ? 0u : table ? 256u : 1u);
        if (c.count == 1) {
            EXPECT_TRUE(c.entries[0] == 0x0233 || c.entries[0] == 0x01CC);
        }
        // The green colorant of an identity profile is (0, 1, 0), the middle column of a unit
        // matrix, so that values pass through unchanged.
        if (identity) {
            u32 x, y, z;
            ASSERT_EQ(GetXYZTag(p, Sig("gXYZ"), &x, &y, &z), 1u);
            EXPECT_EQ(x, 0u);
            EXPECT_EQ(y, 0x10000u);
            EXPECT_EQ(z, 0u);
        }
        EXPECT_EQ(QV2CloseProfile(p), 1u);
    }
}

TEST(StandardProfiles, TableValuesConvertedByTruncation) {
    ProfileHandle p = QV2CreateStandardProfile(0x40003);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ProfileLoadTags(p, TAGS_ALL), 1u);
    u32 x, y, z;
    ASSERT_EQ(GetXYZTag(p, Sig("rXYZ"), &x, &y, &z), 1u);
    EXPECT_EQ(x, Fixed(0.4869));
    EXPECT_EQ(y, Fixed(0.1747));
    // -0.0013 * 65536 is -85.2; rounding down instead of cutting would give -86. The cast is
    // needed because the getter returns the word unsigned.
    EXPECT_EQ(s32(z), -85);  // -0.0013 toward zero
    ASSERT_EQ(GetXYZTag(p, Sig("wtpt"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 0x10000u);
    EXPECT_EQ(z, 0x10000u);
    CurveView c{};
    ASSERT_EQ(GetCurveTag(p, Sig("bTRC"), &c), 1u);
    ASSERT_EQ(c.count, 1u);
    EXPECT_EQ(c.entries[0], 0x0233);
    EXPECT_EQ(QV2CloseProfile(p), 1u);

    // A D50 white is the table's (0.9643, 1.0, 0.8251), not the header's illuminant.
    p = QV2CreateStandardProfile(0x40004);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ProfileLoadTags(p, TAGS_WHITE_POINT), 1u);
    ASSERT_EQ(GetXYZTag(p, Sig("wtpt"), &x, &y, &z), 1u);
    // 0.9643 becomes 63196, seven steps above the header's 63189, so the two whites can be told
    // apart although they agree to three decimals.
    EXPECT_EQ(x, Fixed(0.9643));
    EXPECT_EQ(y, 0x10000u);
    EXPECT_EQ(z, Fixed(0.8251));
    EXPECT_NE(x, 0xF6D5u);
    EXPECT_EQ(ProfileGetHeader(p)->illuminant[0], 0xF6D5u);
    EXPECT_EQ(QV2CloseProfile(p), 1u);
}

TEST(StandardProfiles, SharedRowsGiveIdenticalImagesButForTheDate) {
    const u32 pairs[3][2] = {{0x4000A, 0x40001}, {0x40018, 0x40010}, {0x40019, 0x4000F}};
    for (const auto &pair : pairs) {
        ProfileHandle a = QV2CreateStandardProfile(pair[0]);
        ProfileHandle b = QV2CreateStandardProfile(pair[1]);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        std::vector<u8> ia = ImageOf(a), ib = ImageOf(b);
        // The creation date fills bytes 24 to 35. It is cleared in both copies because the two
        // profiles may be made on either side of a second's change.
        std::memset(&ia[24], 0, 12);
        std::memset(&ib[24], 0, 12);
        EXPECT_EQ(ia, ib) << std::hex << pair[0];
        EXPECT_EQ(QV2CloseProfile(a), 1u);
        EXPECT_EQ(QV2CloseProfile(b), 1u);
    }
    // Different rows do differ.
    ProfileHandle a = QV2CreateStandardProfile(0x40001);
    ProfileHandle b = QV2CreateStandardProfile(0x40002);
    EXPECT_NE(ImageOf(a), ImageOf(b));
    QV2CloseProfile(a);
    QV2CloseProfile(b);
}

TEST(StandardProfiles, FailureWhileFillingClosesTheProfileAndReportsNoMemory) {
    const u32 before = OpenProfileCount();
    // Running out of memory anywhere, in the creation or while filling, is reported with 1 in
    // the QV2 code, never with a stale one.
    for (u32 nth = 1; nth <= 20; ++nth) {
        // Two error variables are involved, the profile code and the QV2 code. Both are cleared in
        // each pass, so the checks below cannot pass on a value left by the previous one.
        QV2ResetErrorCode();
        profileError = 0;
        SetAllocFailure(nth);
        ProfileHandle p = QV2CreateStandardProfile(0x40008);
        // Disarmed at once, so that closing the profile and the test's own checks run with normal
        // allocation.
        SetAllocFailure(0);
        // Once nth exceeds the number of allocations a creation makes, nothing fails and a valid
        // profile comes back. That lets the loop run to a fixed 20 without knowing the exact
        // number.
        if (p != nullptr) {
            EXPECT_EQ(QV2CloseProfile(p), 1u);
            continue;
        }
        EXPECT_EQ(profileError, QV2_ERR_NO_MEMORY) << nth;
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_NO_MEMORY) << nth;
        // Checked in each pass, so that a half-built profile left open is tied to the allocation
        // that failed.
        EXPECT_EQ(OpenProfileCount(), before) << nth;
    }
}

// The serialized images open in Little CMS as matrix-shaper profiles whose full-scale
// primaries and white come out as the table's colorants.
TEST(StandardProfiles, OpenInLittleCmsWithTheExpectedPrimaries) {
#if !defined(QV2_HAVE_LCMS2)
    GTEST_SKIP() << NO_LITTLE_CMS;
#else
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    for (u32 id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id) {
        // The two identity profiles are not RGB, so the checks and the RGB transform below do not
        // apply to them.
        if (id == QV2_STANDARD_LAB || id == QV2_STANDARD_XYZ) continue;
        SCOPED_TRACE(testing::Message() << std::hex << id);
        ProfileHandle p = QV2CreateStandardProfile(id);
        ASSERT_NE(p, nullptr);
        const std::vector<u8> image = ImageOf(p);
        ASSERT_EQ(ProfileLoadTags(p, TAGS_MATRIX), 1u);
        u32 ours[3][3];
        const char *names[3] = {"rXYZ", "gXYZ", "bXYZ"};
        for (u32 c = 0; c < 3; ++c)
            ASSERT_EQ(GetXYZTag(p, SigOf(names[c]), &ours[c][0], &ours[c][1], &ours[c][2]), 1u);
        // From here on the test needs just the copied image and the colorants in ours, so the
        // Little CMS part does not depend on the handle.
        EXPECT_EQ(QV2CloseProfile(p), 1u);

        cmsHPROFILE h = cmsOpenProfileFromMem(image.data(), cmsUInt32Number(image.size()));
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(cmsIsMatrixShaper(h));
        EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
        EXPECT_EQ(cmsGetDeviceClass(h), cmsSigDisplayClass);
        // Relative intent gives the colorants as stored, without scaling by the white point.
        // Turning optimization off keeps Little CMS from replacing the curves and matrix with an
        // approximation.
        cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(t, nullptr);
        // One channel at full scale with the others at zero selects one matrix column, which is
        // that channel's colorant.
        const double primaries[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (u32 c = 0; c < 3; ++c) {
            cmsCIEXYZ out;
            cmsDoTransform(t, primaries[c], &out, 1);
            // The tolerance leaves room for the tone table's last entry: 65534 / 65535 is about
            // 0.000015 short of 1.
            EXPECT_NEAR(out.X, s32(ours[c][0]) / 65536.0, 2e-4) << c;
            EXPECT_NEAR(out.Y, s32(ours[c][1]) / 65536.0, 2e-4) << c;
            EXPECT_NEAR(out.Z, s32(ours[c][2]) / 65536.0, 2e-4) << c;
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(h);
    }
    cmsCloseProfile(xyz);
#endif
}

// ArgyllCMS's dump reads every image without a complaint (when the tool is installed).
TEST(StandardProfiles, ArgyllDumpReadsThemCleanly) {
    if (const char *why = NoIccdump()) GTEST_SKIP() << why;
    TempDir dir{"qv2-std"};
    for (u32 id : {0x40001u, 0x40008u, 0x4000Cu, 0x4000Du, 0x40019u}) {
        ProfileHandle p = QV2CreateStandardProfile(id);
        ASSERT_NE(p, nullptr);
        const std::vector<u8> image = ImageOf(p);
        QV2CloseProfile(p);
        const std::string name = dir / "std.icc", log = dir / "dump.txt";
        std::FILE *f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        // Closing flushes the buffered bytes, which has to happen before the tool opens the file.
        std::fclose(f);
        // The second redirection sends error output into the same log, so complaints are found on
        // whichever stream they appear.
        const int rc = std::system(("iccdump -v3 " + name + " >" + log + " 2>&1").c_str());
        EXPECT_EQ(rc, 0) << std::hex << id;
        std::string text;
        if (std::FILE *l = std::fopen(log.c_str(), "rb")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, l)) > 0) text.append(buffer, n);
            std::fclose(l);
        }
        // Leaving out the first letter matches the word with a capital as well as a small one.
        EXPECT_EQ(text.find("rror"), std::string::npos) << std::hex << id << "\n" << text;
        EXPECT_EQ(text.find("arning"), std::string::npos) << std::hex << id << "\n" << text;
        // The tags are numbered from 0, so this is the seventh and last. It also keeps an empty or
        // cut-off log from passing, as the two searches above succeed on finding nothing.
        EXPECT_NE(text.find("tag 6:"), std::string::npos) << text;
    }
}

}  // namespace
