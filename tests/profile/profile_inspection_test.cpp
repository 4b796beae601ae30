/*
 * Runs the tag-support query and the whole-profile check against images built in memory, temporary
 * files and stored profiles. The query tests open a handle, load tags by mask and only then ask,
 * because the answer comes from the directory the last load left. The check tests hand over a
 * source and get back two answers: a status for the call and a verdict for the profile, with the
 * header fields beside it. The check opens and closes its own handle, so many of its tests end by
 * expecting a count of zero open profiles. Error codes live in shared variables, which the tests
 * set beforehand where stale values matter.
 */
#include "profile/profile_inspection.h"

#include <gtest/gtest.h>

#include <string>

#include "core/status.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"

using namespace qv2;

using namespace fixture;

namespace {

// The six tags that together make the matrix status OK. The tests spoil one member at a time, so
// this list has to stay complete and correctly typed: dropping bXYZ turns the status to absent,
// and giving it a curve turns it to wrong type.
std::vector<Tag> MatrixSet() {
    return {{Sig("rXYZ"), Xyz(1, 2, 3)}, {Sig("gXYZ"), Xyz(1, 2, 3)}, {Sig("bXYZ"), Xyz(1, 2, 3)},
            {Sig("rTRC"), Curve({})},    {Sig("gTRC"), Curve({})},    {Sig("bTRC"), Curve({})}};
}

// Works on its own copy of the list, so calls can be nested and the caller's list stays as it was.
// Every entry with the signature goes, and a signature that is not in the list changes nothing.
std::vector<Tag> Without(std::vector<Tag> tags, u32 tag) {
    std::erase_if(tags, [&](const Tag &t) { return t.signature == tag; });
    return tags;
}
// Swaps the element data but keeps the signature, which gives a tag whose name and type disagree.
// The element is copied and not moved, because more than one entry may match.
std::vector<Tag> Retyped(std::vector<Tag> tags, u32 tag, Bytes element) {
    for (Tag &t : tags)
        if (t.signature == tag) t.element = element;
    return tags;
}
// Appends without looking for an entry of the same signature. The duplicate case below relies on
// this to place a second A2B0 behind the first.
std::vector<Tag> With(std::vector<Tag> tags, u32 tag, Bytes element) {
    tags.push_back({tag, std::move(element)});
    return tags;
}

// Keeps the call's status apart from the verdict, since a call can succeed with status 0 and still
// report a bad profile.
struct CheckOutcome {
    u16 status;
    ProfileCheckResult result;
};

// Checks an image held in memory. The source carries only a pointer to the caller's bytes, and the
// call is over before this returns, so a temporary image is fine as the argument. A null
// expectation means that no header field is compared.
CheckOutcome Check(const Bytes &image, const ProfileExpectation *expected = nullptr) {
    ProfileSource src{QV2_PROFILE_FROM_MEMORY, u32(image.size()), image.data()};
    CheckOutcome out{};
    out.status = CMPCheckProfileValid(expected, &src, &out.result);
    return out;
}

}  // namespace

TEST(SupportInfo, StatusesFromTheLoadedTags) {
    struct Case {
        const char *what;
        std::vector<Tag> tags;
        ProfileSupportInfo want;
    };
    const u32 OK = QV2_SUPPORT_OK, AB = QV2_SUPPORT_ABSENT, WT = QV2_SUPPORT_WRONG_TYPE;
    // The wanted values are in the order A2B0, B2A0, matrix. For the matrix set a missing tag
    // outweighs a mistyped one: bXYZ as a curve alone gives wrong type, but with gTRC also gone
    // the answer is absent. With two A2B0 entries the later one counts, so a good table followed
    // by text gives wrong type.
    std::vector<Case> cases = {
        {"matrix set", MatrixSet(), {AB, AB, OK}},
        {"tables of both types",
         With(With({}, Sig("A2B0"), Mft1(3, 3, 2)), Sig("B2A0"), Mft2(3, 3, 2, 2, 2)),
         {OK, OK, AB}},
        {"A2B0 as text", With({}, Sig("A2B0"), Text("x")), {WT, AB, AB}},
        {"one colorant missing", Without(MatrixSet(), Sig("bXYZ")), {AB, AB, AB}},
        {"one colorant mistyped", Retyped(MatrixSet(), Sig("bXYZ"), Curve({})), {AB, AB, WT}},
        {"mistyped and missing",
         Retyped(Without(MatrixSet(), Sig("gTRC")), Sig("bXYZ"), Curve({})),
         {AB, AB, AB}},
        {"later duplicate decides",
         With(With({}, Sig("A2B0"), Mft1(3, 3, 2)), Sig("A2B0"), Text("x")),
         {WT, AB, AB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = Image(c.tags);
        ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
        // All tags are loaded, so an absent status here means that the image lacks the tag and not
        // that the mask left it out.
        ASSERT_EQ(ProfileLoadTags(p, TAGS_ALL), 1u);
        ProfileSupportInfo info{};
        ASSERT_EQ(QV2GetProfileSupportInfo(p, &info), 1u);
        EXPECT_EQ(info.a2b0, c.want.a2b0);
        EXPECT_EQ(info.b2a0, c.want.b2a0);
        EXPECT_EQ(info.matrix, c.want.matrix);
        QV2CloseProfile(p);
    }
}

TEST(SupportInfo, LooksOnlyAtTheLastLoad) {
    // The image has both a table and the full matrix set, so each absent status below comes from
    // the mask used in the load and not from the profile.
    Bytes image =
        Image(With(With(MatrixSet(), Sig("A2B0"), Mft1(3, 3, 2)), Sig("wtpt"), Xyz(1, 1, 1)));
    ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
    ProfileSupportInfo info{};
    // Cleared first, so that the code read afterwards must come from this query.
    lastError = 0;
    EXPECT_EQ(QV2GetProfileSupportInfo(p, &info), 0u);  // nothing loaded yet
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_NO_TAG);
    // This mask takes in A2B0 and 'wtpt' but none of the matrix tags, which is why the matrix
    // status is absent although all six are in the image.
    ASSERT_EQ(ProfileLoadTags(p, 0x101), 1u);
    ASSERT_EQ(QV2GetProfileSupportInfo(p, &info), 1u);
    EXPECT_EQ(info.a2b0, QV2_SUPPORT_OK);
    EXPECT_EQ(info.matrix, QV2_SUPPORT_ABSENT);
    // A load that finds no counted tag keeps the uncounted 'wtpt', so the query still answers.
    EXPECT_EQ(ProfileLoadTags(p, 0x201), 0u);
    // The directory now holds 'wtpt' alone. A2B0 from the load before is gone, because a load
    // replaces the directory even when it returns 0.
    ASSERT_EQ(QV2GetProfileSupportInfo(p, &info), 1u);
    EXPECT_EQ(info.a2b0, QV2_SUPPORT_ABSENT);
    EXPECT_EQ(info.b2a0, QV2_SUPPORT_ABSENT);

    lastError = 0;
    EXPECT_EQ(QV2GetProfileSupportInfo(nullptr, &info), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    // Cleared again, or the code left by the null handle would satisfy the check for the null
    // result pointer.
    lastError = 0;
    EXPECT_EQ(QV2GetProfileSupportInfo(p, nullptr), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    QV2CloseProfile(p);
}

TEST(CheckProfileValid, VerdictsByClassAndTags) {
    struct Case {
        const char *what;
        Header header;
        std::vector<Tag> tags;
        u16 verdict;
    };
    // The default header is a monitor profile with RGB data and an XYZ connection space. The link
    // header has CMYK in the connection space field, which is accepted for that class, while a
    // monitor with RGB there is refused below.
    const Header mntr{}, prtr{Sig("prtr"), Sig("CMYK"), Sig("Lab ")},
        scnr{Sig("scnr"), Sig("RGB "), Sig("Lab ")}, link{Sig("link"), Sig("RGB "), Sig("CMYK")};
    const Bytes lut1 = Mft1(3, 3, 2), lut2 = Mft2(3, 4, 2, 2, 2), text = Text("x");
    // A monitor needs the matrix set or both tables, a printer needs B2A0, a scanner needs A2B0 or
    // the matrix set, and a link needs A2B0. If nothing usable is found, a mistyped candidate
    // gives the bad type verdict and not the missing one: a printer with no B2A0 and A2B0 as text
    // is reported as mistyped. The space and class rows carry tags that would otherwise do, so
    // only the header can cause their verdicts.
    std::vector<Case> cases = {
        {"monitor with matrix set", mntr, MatrixSet(), CMP_CHECK_OK},
        {"monitor without bXYZ", mntr, Without(MatrixSet(), Sig("bXYZ")), CMP_CHECK_TAGS_MISSING},
        {"monitor with bXYZ as curv", mntr, Retyped(MatrixSet(), Sig("bXYZ"), Curve({})),
         CMP_CHECK_BAD_TAG_TYPE},
        {"monitor with both tables", mntr, With(With({}, Sig("A2B0"), lut1), Sig("B2A0"), lut2),
         CMP_CHECK_OK},
        {"monitor with A2B0 only", mntr, With({}, Sig("A2B0"), lut1), CMP_CHECK_TAGS_MISSING},
        {"monitor, both tables, one mistyped", mntr,
         With(With({}, Sig("A2B0"), lut1), Sig("B2A0"), text), CMP_CHECK_BAD_TAG_TYPE},
        {"printer with B2A0 only", prtr, With({}, Sig("B2A0"), lut2), CMP_CHECK_OK},
        {"printer with A2B0 as text", prtr, With({}, Sig("A2B0"), text), CMP_CHECK_BAD_TAG_TYPE},
        {"printer without tables", prtr, MatrixSet(), CMP_CHECK_TAGS_MISSING},
        {"scanner with A2B0", scnr, With({}, Sig("A2B0"), lut2), CMP_CHECK_OK},
        {"scanner with matrix set", scnr, MatrixSet(), CMP_CHECK_OK},
        {"scanner with B2A0 only", scnr, With({}, Sig("B2A0"), lut2), CMP_CHECK_TAGS_MISSING},
        {"scanner with A2B0 as text", scnr, With({}, Sig("A2B0"), text), CMP_CHECK_BAD_TAG_TYPE},
        {"link with CMYK PCS", link, With({}, Sig("A2B0"), lut2), CMP_CHECK_OK},
        {"link without A2B0", link, With({}, Sig("B2A0"), lut2), CMP_CHECK_TAGS_MISSING},
        {"link with A2B0 as text", link, With({}, Sig("A2B0"), text), CMP_CHECK_BAD_TAG_TYPE},
        {"link with PCS 'abcd'",
         {Sig("link"), Sig("RGB "), Sig("abcd")},
         With({}, Sig("A2B0"), lut2),
         CMP_CHECK_BAD_SPACE},
        {"monitor with RGB PCS",
         {Sig("mntr"), Sig("RGB "), Sig("RGB ")},
         MatrixSet(),
         CMP_CHECK_BAD_PCS},
        {"abstract class",
         {Sig("abst"), Sig("Lab "), Sig("Lab ")},
         MatrixSet(),
         CMP_CHECK_BAD_CLASS},
        {"colour space 'GRAY'",
         {Sig("mntr"), Sig("GRAY"), Sig("XYZ ")},
         MatrixSet(),
         CMP_CHECK_BAD_SPACE},
        {"printer 3CLR",
         {Sig("prtr"), Sig("3CLR"), Sig("XYZ ")},
         With({}, Sig("B2A0"), lut1),
         CMP_CHECK_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CheckOutcome out = Check(Image(c.tags, c.header));
        // Even a refused profile gives status 0, because the check itself was carried out.
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.result.verdict, c.verdict);
        // The header fields are filled in for every verdict, including bad class and bad space, so
        // a caller can report what the profile claimed to be.
        EXPECT_EQ(out.result.deviceClass, c.header.deviceClass);
        EXPECT_EQ(out.result.colorSpace, c.header.colorSpace);
        EXPECT_EQ(out.result.pcs, c.header.pcs);
        EXPECT_EQ(out.result.version, c.header.version);
    }
    // Covers all the rows at once: no verdict may leave the check's own handle on the open list.
    EXPECT_EQ(OpenProfileCount(), 0u);
}

TEST(CheckProfileValid, Expectation) {
    Bytes image = Image(MatrixSet());
    // A zero field in an expectation matches anything, so four zeros ask for nothing and the
    // normal verdict comes through.
    ProfileExpectation none{0, 0, 0, 0};
    EXPECT_EQ(Check(image, &none).result.verdict, CMP_CHECK_OK);
    ProfileExpectation same{0x02100000u, Sig("mntr"), Sig("RGB "), Sig("XYZ ")};
    EXPECT_EQ(Check(image, &same).result.verdict, CMP_CHECK_OK);
    ProfileExpectation printer{0, Sig("prtr"), 0, 0};
    CheckOutcome out = Check(image, &printer);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.result.verdict, CMP_CHECK_MISMATCH);
    // The result shows the class found in the profile, not the expected one, which means the
    // fields are filled before the comparison ends the check.
    EXPECT_EQ(out.result.deviceClass, Sig("mntr"));
    // The check stops at the mismatch: a bad class is not looked at.
    Bytes abstract = Image(MatrixSet(), {Sig("abst"), Sig("Lab "), Sig("Lab ")});
    EXPECT_EQ(Check(abstract, &printer).result.verdict, CMP_CHECK_MISMATCH);
    // The image's version is 0x02100000, so naming 0x04000000 is a mismatch even with the other
    // three fields left open.
    ProfileExpectation version{0x04000000u, 0, 0, 0};
    EXPECT_EQ(Check(image, &version).result.verdict, CMP_CHECK_MISMATCH);
}

TEST(CheckProfileValid, SourcesAndOpenFailures) {
    ProfileCheckResult r{};
    // A file that can't be opened counts as a finding about the profile: the status stays 0 and
    // the verdict carries the reason. Unusable arguments, further down, give a nonzero status
    // instead.
    ProfileSource missing{QV2_PROFILE_FROM_FILE, 0, "/nonexistent/qv2/none.icc"};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &missing, &r), 0);
    EXPECT_EQ(r.verdict, 0xFF03);
    Bytes image = Image(MatrixSet());
    // 100 bytes is less than the 128-byte header, so the open itself fails, before any tag is
    // looked at.
    Bytes shortFile(image.begin(), image.begin() + 100);
    TempFile file("check_short.icc", shortFile);
    ProfileSource shortSrc{QV2_PROFILE_FROM_FILE, 0, file.c_str()};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &shortSrc, &r), 0);
    EXPECT_EQ(r.verdict, 0xFF05);
    ProfileSource standard{QV2_PROFILE_FROM_STANDARD, 0x40001, nullptr};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &standard, &r), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(r.verdict, CMP_CHECK_FAILED);
    ProfileSource emptyName{QV2_PROFILE_FROM_FILE, 0, ""};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &emptyName, &r), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(r.verdict, CMP_CHECK_FAILED);
    // The pointer is good and only the size is zero, so this shows that the size is checked on its
    // own.
    ProfileSource zeroBlock{QV2_PROFILE_FROM_MEMORY, 0, image.data()};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &zeroBlock, &r), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPCheckProfileValid(nullptr, nullptr, &r), QV2_ERR_INVALID_ARG);
    ProfileSource good{QV2_PROFILE_FROM_MEMORY, u32(image.size()), image.data()};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &good, nullptr), QV2_ERR_INVALID_ARG);
    // The same image as a file gives the OK verdict, so the failures above come from their sources
    // and not from the contents.
    TempFile real("check_good.icc", image);
    ProfileSource fromFile{QV2_PROFILE_FROM_FILE, 0, real.c_str()};
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &fromFile, &r), 0);
    EXPECT_EQ(r.verdict, CMP_CHECK_OK);
    EXPECT_EQ(OpenProfileCount(), 0u);
}

// A load failure reports the load's own code, never one left by an earlier call.
TEST(CheckProfileValid, TagLoadFailureReportsItsOwnCode) {
    struct Case {
        const char *what;
        Bytes image;
        u32 staleCode;
        u16 status;
        u16 verdict;
    };
    // The entry claims 500 bytes for an element of 20, which runs past the end of so small an
    // image. The header is good, so the open succeeds and the failure comes from the load.
    Bytes outside = Image({{Sig("rXYZ"), Xyz(1, 2, 3), ~0u, 500}});
    // The two failures are reported differently. A profile without tags gives a nonzero status and
    // the failed verdict, while damaged data gives status 0 and 0xFF05, the verdict a file with a
    // short header also gets. Each is tried with two earlier codes, and the outcome must be the
    // same for both.
    std::vector<Case> cases = {
        {"no tags", Image({}), QV2_ERR_FILE_NOT_FOUND, QV2_ERR_NO_TAG, CMP_CHECK_FAILED},
        {"no tags, other stale code", Image({}), QV2_ERR_FILE_DATA, QV2_ERR_NO_TAG,
         CMP_CHECK_FAILED},
        {"element outside", outside, QV2_ERR_NONE, 0, 0xFF05},
        {"element outside, stale code", outside, QV2_ERR_NO_TAG, 0, 0xFF05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both shared variables get the old code, so neither can leak into the result unnoticed.
        lastError = c.staleCode;
        profileError = c.staleCode;
        CheckOutcome out = Check(c.image);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.result.verdict, c.verdict);
    }
    // A file that goes away between opening and loading is the same case; here the file is
    // shorter than its size field by the time the tags are read.
    Bytes image = Image(MatrixSet(), {}, 4000);
    TempFile file("check_claims.icc", image);
    ProfileSource src{QV2_PROFILE_FROM_FILE, 0, file.c_str()};
    ProfileCheckResult r{};
    lastError = QV2_ERR_NO_MEMORY;
    EXPECT_EQ(CMPCheckProfileValid(nullptr, &src, &r), 0);
    EXPECT_EQ(r.verdict, 0xFF05);
    EXPECT_EQ(OpenProfileCount(), 0u);
}

TEST(CheckProfileValid, RealProfiles) {
    struct Case {
        const char *file;
        u16 verdict;
    } cases[] = {
        {"sRGB.icm", CMP_CHECK_OK},
        {"ClayRGB1998.icm", CMP_CHECK_OK},
        {"ProPhoto.icm", CMP_CHECK_OK},
        {"scrgb.icc", CMP_CHECK_OK},
        {"default_cmyk.icc", CMP_CHECK_OK},
        {"test-cmyk-press.icc", CMP_CHECK_OK},
        {"test-rgb-lut.icc", CMP_CHECK_OK},
        {"lab.icc", CMP_CHECK_BAD_CLASS},  // a colour-space ('spac') profile
        // Version 4: 'para' curves and 'mAB '/'mBA ' tables are usable tags.
        {"colord-sRGB.icc", CMP_CHECK_OK},
        {"colord-AdobeRGB1998.icc", CMP_CHECK_OK},
        {"colord-Rec709.icc", CMP_CHECK_OK},
        {"default_cmyk-v4.icc", CMP_CHECK_OK},
        {"test-cmyk-press-v4.icc", CMP_CHECK_OK},
        {"test-rgb-lut-v4.icc", CMP_CHECK_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = DataPath(c.file);
        ProfileSource src{QV2_PROFILE_FROM_FILE, 0, path.c_str()};
        ProfileCheckResult r{};
        EXPECT_EQ(CMPCheckProfileValid(nullptr, &src, &r), 0);
        // The class is judged as well as the tags, so the Lab profile is refused here, although
        // the query in the next test finds both tables usable in its version 4 counterpart.
        EXPECT_EQ(r.verdict, c.verdict);
    }
    EXPECT_EQ(OpenProfileCount(), 0u);
}

// The support statuses of version 4 profiles are those of their version 2 forms, and the version
// an expectation names is still compared with the header as it stands.
TEST(CheckProfileValid, Version4Profiles) {
    struct Case {
        const char *file;
        u32 a2b0, b2a0, matrix;
    } cases[] = {
        {"colord-sRGB.icc", QV2_SUPPORT_ABSENT, QV2_SUPPORT_ABSENT, QV2_SUPPORT_OK},
        {"test-cmyk-press-v4.icc", QV2_SUPPORT_OK, QV2_SUPPORT_OK, QV2_SUPPORT_ABSENT},
        {"lab-v4.icc", QV2_SUPPORT_OK, QV2_SUPPORT_OK, QV2_SUPPORT_ABSENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = DataPath(c.file);
        ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
        // Stops the test if the data file can't be opened, since the calls below need a real
        // handle.
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ProfileLoadTags(p, TAGS_ALL), 1u);
        ProfileSupportInfo info{};
        ASSERT_EQ(QV2GetProfileSupportInfo(p, &info), 1u);
        EXPECT_EQ(info.a2b0, c.a2b0);
        EXPECT_EQ(info.b2a0, c.b2a0);
        EXPECT_EQ(info.matrix, c.matrix);
        QV2CloseProfile(p);
    }
    const std::string path = DataPath("colord-sRGB.icc");
    ProfileSource src{QV2_PROFILE_FROM_FILE, 0, path.c_str()};
    // Only the version is named. The stored header says 0x04400000, so the first expectation must
    // fail and the second must pass on the same file.
    ProfileExpectation version2{0x02100000u, 0, 0, 0}, version4{0x04400000u, 0, 0, 0};
    ProfileCheckResult r{};
    EXPECT_EQ(CMPCheckProfileValid(&version2, &src, &r), 0);
    EXPECT_EQ(r.verdict, CMP_CHECK_MISMATCH);
    // The version comes back as stored even after a mismatch and is not rewritten to a version 2
    // number.
    EXPECT_EQ(r.version, 0x04400000u);
    EXPECT_EQ(CMPCheckProfileValid(&version4, &src, &r), 0);
    EXPECT_EQ(r.verdict, CMP_CHECK_OK);
    EXPECT_EQ(OpenProfileCount(), 0u);
}
