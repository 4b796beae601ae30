// The extension header's profile queries and the transform kind, through the exported functions.
#include "qv2/extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/profile_fixtures.h"

using namespace fixture;

namespace {

// A signature named at run time.
u32 S(const char *text) {
    // Packs the first four characters with the first in the top byte: "desc" gives 0x64657363.
    // Each goes through u8 first, since a negative char would otherwise sign-extend over the bytes
    // above it. The text needs at least four characters.
    return u32(u8(text[0])) << 24 | u32(u8(text[1])) << 16 | u32(u8(text[2])) << 8 | u8(text[3]);
}

// An open memory profile over bytes the fixture keeps alive.
struct Opened {
    // Handed to the library by pointer, so it must stay in place and unchanged in size while h is
    // open.
    Bytes bytes;
    ProfileHandle h = nullptr;
    // A failed open leaves h null without a message here, so tests check h before they rely on it.
    explicit Opened(Bytes b) : bytes(std::move(b)) {
        h = QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), u32(bytes.size()));
    }
    // The destructor body runs before the members are destroyed, so the profile is closed while
    // its bytes still exist.
    ~Opened() { QV2CloseProfile(h); }
};

// Reads a text in two calls, the first with no buffer to learn the size and the second to fill
// one. A failure comes back as "<code N>", so a table of cases can hold an expected text or an
// expected error in the same column.
std::string TextOf(ProfileHandle h, u32 tag) {
    u32 size = 0;
    if (!QV2GetProfileText(h, tag, nullptr, &size))
        return "<code " + std::to_string(QV2GetLastError()) + ">";
    // The size counts the terminator: "ascii" reports 6. The terminator is checked and then
    // dropped, so that the result compares equal to a plain string.
    std::string text(size, '\0');
    EXPECT_EQ(QV2GetProfileText(h, tag, text.data(), &size), 1u);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// Builds a version 2 description element. For "ascii" it has 12 + 5 + 1 + 78 = 96 bytes, and the
// count at offset 8 is 6 because it includes the terminator. Only the five characters are copied;
// the bytes after them stay as Element made them.
Bytes Desc(const std::string &ascii) {
    Bytes e = Element(Sig("desc"), 12 + ascii.size() + 1 + 78);
    Put32(e, 8, u32(ascii.size() + 1));
    std::memcpy(e.data() + 12, ascii.data(), ascii.size());
    return e;
}

}  // namespace

TEST(ExtensionTexts, EveryTextTypeAndItsFaults) {
    Bytes damaged = Mluc({{"en", "US", u"cut"}});
    // An 'mluc' element has 16 bytes before its first record, and a record starts with two bytes
    // each of language and country, so its length field is at 16 + 4. The text "cut" really takes
    // 6 bytes in UTF-16.
    Put32(damaged, 16 + 4, 400);  // the text's length runs past the element
    Opened p(Image(
        {{Sig("desc"), Mluc({{"fr", "FR", u"Profil"}, {"en", "US", u"\u00e9t\u00e9 \U0001F600"}})},
         {Sig("dmnd"), Mluc({{"de", "DE", u"Farbe"}})},
         {Sig("cprt"), Text("free \xA9")},
         {Sig("dmdd"), Desc("ascii")},
         {Sig("vued"), Xyz(1, 2, 3)},
         {Sig("targ"), damaged},
         {Sig("outs"), Text("x"), 1u << 20}}));
    ASSERT_NE(p.h, nullptr);
    // Texts are expected in UTF-8: U+00E9 becomes C3 A9, and the surrogate pair of U+1F600 becomes
    // the four bytes F0 9F 98 80. Of the codes, 102 is a tag that is there but holds no text, 101
    // a tag that is absent, and 5 damaged data.
    struct Case {
        const char *tag;
        std::string text;  // or the code
    } cases[] = {
        {"desc", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},  // the English record, big-endian UTF-16
        {"dmnd", "Farbe"},                               // no English record: the first
        {"cprt", "free \xC2\xA9"},                       // Latin-1 beyond ASCII
        {"dmdd", "ascii"},
        {"vued", "<code 102>"},
        {"targ", "<code 5>"},
        {"outs", "<code 5>"},  // outside the profile
        {"wtpt", "<code 101>"},
    };
    for (const Case &c : cases) EXPECT_EQ(TextOf(p.h, S(c.tag)), c.text) << c.tag;

    // Four bytes are too few for the six of "ascii" and its terminator. The call fails but still
    // stores the size needed, so a caller can allocate and try again.
    char small[4];
    u32 size = sizeof small;
    EXPECT_EQ(QV2GetProfileText(p.h, Sig("dmdd"), small, &size), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(QV2GetProfileText(p.h, Sig("dmdd"), small, nullptr), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
}

// Real profiles, as stored: version 4 texts are UTF-16BE, curves and tables as they are in the
// file (not the version 2 forms a tag load makes of them).
TEST(ExtensionProfiles, RealProfilesAsStored) {
    // The temporary path string lives until the end of the full expression, so the pointer is
    // valid for the whole call.
    ProfileHandle srgb4 =
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("colord-sRGB.icc").c_str(), 0);
    ASSERT_NE(srgb4, nullptr);
    EXPECT_EQ(TextOf(srgb4, Sig("desc")), "sRGB");
    QV2CurveInfo curve{};
    ASSERT_EQ(QV2GetProfileCurve(srgb4, Sig("rTRC"), &curve), 1u);
    EXPECT_EQ(curve.kind, QV2_CURVE_PARAMETRIC);
    EXPECT_EQ(curve.function, 3u);
    // Parametric curves store their numbers in steps of 1/65536, which cannot hold 2.4 exactly,
    // hence a comparison with a tolerance.
    EXPECT_NEAR(curve.parameters[0], 2.4, 1e-4);
    double samples[3];
    // Samples are evenly spaced with both ends included, so three of them fall at 0, 0.5 and 1.
    // The middle one is ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
    ASSERT_EQ(QV2SampleProfileCurve(srgb4, Sig("rTRC"), samples, 3), 1u);
    EXPECT_NEAR(samples[0], 0.0, 1e-6);
    EXPECT_NEAR(samples[1], 0.214, 1e-3);  // sRGB's 0.5
    EXPECT_NEAR(samples[2], 1.0, 1e-4);
    double white[3];
    ASSERT_EQ(QV2GetProfileXYZ(srgb4, Sig("wtpt"), white), 1u);
    EXPECT_NEAR(white[0], 0.9642, 1e-3);
    EXPECT_NEAR(white[1], 1.0, 1e-3);
    QV2ProfileHeader header{};
    ASSERT_EQ(QV2GetProfileHeader(srgb4, &header), 1u);
    // The major version is the top byte of the field.
    EXPECT_EQ(header.version >> 24, 4u);
    EXPECT_EQ(header.colorSpace, Sig("RGB "));
    EXPECT_EQ(header.magic, Sig("acsp"));
    EXPECT_NEAR(header.illuminant[2], 0.8249, 1e-4);
    QV2CloseProfile(srgb4);

    // A zero in gridBytes or stages means that the row does not check that value.
    struct TableCase {
        const char *file, *tag;
        u32 type, inputs, outputs, points, gridBytes, stages;
    } tables[] = {
        {"default_cmyk.icc", "A2B0", Sig("mft2"), 4, 3, 0, 2,
         QV2_STAGE_MATRIX | QV2_STAGE_INPUT_CURVES | QV2_STAGE_GRID | QV2_STAGE_OUTPUT_CURVES},
        {"default_cmyk.icc", "B2A0", Sig("mft1"), 3, 4, 0, 1,
         QV2_STAGE_MATRIX | QV2_STAGE_INPUT_CURVES | QV2_STAGE_GRID | QV2_STAGE_OUTPUT_CURVES},
        {"test-rgb-lut-v4.icc", "A2B0", Sig("mAB "), 3, 3, 0, 0, 0},
        {"test-rgb-lut-v4.icc", "B2A0", Sig("mBA "), 3, 3, 0, 0, 0},
    };
    for (const TableCase &c : tables) {
        ProfileHandle h = QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.file).c_str(), 0);
        ASSERT_NE(h, nullptr) << c.file;
        QV2TableInfo t{};
        ASSERT_EQ(QV2GetProfileTable(h, S(c.tag), &t), 1u) << c.file << c.tag;
        EXPECT_EQ(t.type, c.type) << c.file << c.tag;
        EXPECT_EQ(t.inputChannels, c.inputs);
        EXPECT_EQ(t.outputChannels, c.outputs);
        EXPECT_NE(t.gridPoints[0], 0u);
        // Entries past the last input channel are zero. With four inputs this reads gridPoints[4],
        // so the array has to be longer than the channel count.
        EXPECT_EQ(t.gridPoints[t.inputChannels], 0u);
        if (c.gridBytes) {
            EXPECT_EQ(t.gridBytes, c.gridBytes);
        }
        if (c.stages) {
            EXPECT_EQ(t.stages, c.stages);
        }
        // Also covers the rows whose stages are not compared in full: each of these tables has a
        // grid.
        EXPECT_TRUE(t.stages & QV2_STAGE_GRID);
        QV2CloseProfile(h);
    }
}

TEST(ExtensionCurves, EveryKindAndDamage) {
    Bytes longCurve = Curve({0, 65535});
    // The entry count of a 'curv' element is at offset 8. Three 16-bit entries need 6 bytes, and
    // only 4 follow.
    Put32(longCurve, 8, 3);  // three entries claimed, two present
    // The number of entries decides what a 'curv' means: none is the identity, one is a gamma in
    // 8.8 fixed point (0x0200 is 2.0), and more are a table. The parametric function 1 here is
    // (1.0 x + 0.0)^2.0, so 0.5 gives 0.25.
    Opened p(Image({{Sig("rTRC"), Curve({})},
                    {Sig("gTRC"), Curve({0x0200})},
                    {Sig("bTRC"), Curve({0, 0x4000, 65535})},
                    {Sig("kTRC"), Para(1, {2.0, 1.0, 0.0})},
                    {Sig("aTRC"), longCurve},
                    {Sig("bXYZ"), Xyz(0, 0, 0)}}));
    // The entry count is reported for tables only; the gamma curve gives 0 although its element
    // stores one number. At 0.5 the three-entry table is read exactly at its middle entry, so no
    // interpolation enters the expected value.
    struct Case {
        const char *tag;
        u32 kind, entries;
        double gamma, middle;  // parameters[0] and the curve at 0.5
    } cases[] = {
        {"rTRC", QV2_CURVE_IDENTITY, 0, 0.0, 0.5},
        {"gTRC", QV2_CURVE_GAMMA, 0, 2.0, 0.25},
        {"bTRC", QV2_CURVE_TABLE, 3, 0.0, 0x4000 / 65535.0},
        {"kTRC", QV2_CURVE_PARAMETRIC, 0, 2.0, 0.25},
    };
    for (const Case &c : cases) {
        QV2CurveInfo info{};
        ASSERT_EQ(QV2GetProfileCurve(p.h, S(c.tag), &info), 1u) << c.tag;
        EXPECT_EQ(info.kind, c.kind) << c.tag;
        EXPECT_EQ(info.entries, c.entries) << c.tag;
        EXPECT_DOUBLE_EQ(info.parameters[0], c.gamma) << c.tag;
        double values[3];
        ASSERT_EQ(QV2SampleProfileCurve(p.h, S(c.tag), values, 3), 1u);
        EXPECT_NEAR(values[1], c.middle, 1e-9) << c.tag;
    }
    QV2CurveInfo info{};
    // One tag for each way to fail: a curve that is cut short, a tag of another type, and a tag
    // the profile does not have.
    const std::pair<const char *, u32> faults[] = {
        {"aTRC", QV2_ERR_FILE_DATA}, {"bXYZ", QV2_ERR_TAG_TYPE}, {"cTRC", QV2_ERR_TAG_NOT_FOUND}};
    for (const auto &[tag, code] : faults) {
        EXPECT_EQ(QV2GetProfileCurve(p.h, S(tag), &info), 0u) << tag;
        EXPECT_EQ(QV2GetLastError(), code) << tag;
    }
    // A single sample cannot cover both ends of the range, so a count of 1 is refused even for a
    // curve that is otherwise good.
    double one[1];
    EXPECT_EQ(QV2SampleProfileCurve(p.h, Sig("rTRC"), one, 1), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
}

TEST(ExtensionTables, ShapesStagesAndDamage) {
    LutAB grid;  // A curves, a 2 x 3 x 4 grid of bytes, M curves, matrix and B curves
    grid.a = {Curve({}), Curve({}), Curve({})};
    grid.m = grid.a;
    grid.b = grid.a;
    grid.matrix = std::vector<s32>(12, 0);
    grid.grid = {2, 3, 4};
    grid.precision = 1;
    // One byte for each output at each grid node: 2 * 3 * 4 nodes with 3 outputs make 72 values.
    grid.values.assign(2 * 3 * 4 * 3, 7);
    LutAB curvesOnly;  // an 'mBA ' of B curves alone
    curvesOnly.forward = false;
    curvesOnly.b = grid.a;
    LutAB badPrecision = grid;
    badPrecision.precision = 3;
    // Keeps 10 of the 72 values while the grid still claims 2 x 3 x 4 nodes.
    LutAB shortGrid = grid;
    shortGrid.values.resize(10);
    shortGrid.a.clear();  // so that the grid's values end the element
    Opened p(Image({{Sig("A2B0"), LutABElement(grid)},
                    {Sig("B2A0"), LutABElement(curvesOnly)},
                    {Sig("A2B1"), Mft1(3, 4, 5)},
                    {Sig("B2A1"), Mft2(4, 3, 2, 16, 8)},
                    {Sig("A2B2"), LutABElement(badPrecision)},
                    {Sig("B2A2"), LutABElement(shortGrid)},
                    {Sig("gamt"), Mft2(3, 1, 9, 2, 2, -1)}}));
    // The stages of an 'mft1' or 'mft2' table, whose layout has a place for all four.
    constexpr u32 MFT =
        QV2_STAGE_MATRIX | QV2_STAGE_INPUT_CURVES | QV2_STAGE_GRID | QV2_STAGE_OUTPUT_CURVES;
    // Stages are named by their place in the calculation, not by the curve letters. An 'mAB ' ends
    // with its B curves, so they count as output curves; an 'mBA ' begins with them, so B curves
    // alone are reported as input curves.
    struct Case {
        const char *tag;
        u32 inputs, outputs, stages, gridBytes, inputEntries, outputEntries;
        std::vector<u8> points;
    } cases[] = {
        {"A2B0", 3, 3, MFT | QV2_STAGE_MIDDLE_CURVES, 1, 0, 0, {2, 3, 4}},
        {"B2A0", 3, 3, QV2_STAGE_INPUT_CURVES, 0, 0, 0, {0, 0, 0}},
        {"A2B1", 3, 4, MFT, 1, 256, 256, {5, 5, 5}},
        {"B2A1", 4, 3, MFT, 2, 16, 8, {2, 2, 2, 2}},
    };
    for (const Case &c : cases) {
        QV2TableInfo t{};
        ASSERT_EQ(QV2GetProfileTable(p.h, S(c.tag), &t), 1u) << c.tag;
        EXPECT_EQ(t.inputChannels, c.inputs) << c.tag;
        EXPECT_EQ(t.outputChannels, c.outputs) << c.tag;
        EXPECT_EQ(t.stages, c.stages) << c.tag;
        EXPECT_EQ(t.gridBytes, c.gridBytes) << c.tag;
        EXPECT_EQ(t.inputEntries, c.inputEntries) << c.tag;
        EXPECT_EQ(t.outputEntries, c.outputEntries) << c.tag;
        // Only as many grid sizes are compared as the case lists, which is one per input channel.
        // Without a grid they are zero.
        EXPECT_EQ(std::vector<u8>(t.gridPoints, t.gridPoints + c.points.size()), c.points) << c.tag;
    }
    for (const char *tag : {"A2B2", "B2A2", "gamt"}) {
        QV2TableInfo t{};
        EXPECT_EQ(QV2GetProfileTable(p.h, S(tag), &t), 0u) << tag;
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_FILE_DATA) << tag;
    }
}

TEST(ExtensionTags, TableEntriesCountsAndTheLoadedDirectory) {
    Opened p(Image({{Sig("rXYZ"), Xyz(1, 2, 3)},
                    {Sig("desc"), Text("a")},
                    {Sig("desc"), Text("second")},
                    {Sig("A2B0"), Text("far"), 1u << 30}}));
    u32 count = 0;
    // With no array the call only counts. With one, count carries its capacity in and the number
    // of tags out, so three places for four tags fail and set count back to 4.
    ASSERT_EQ(QV2GetProfileTags(p.h, nullptr, &count), 1u);
    ASSERT_EQ(count, 4u);
    std::vector<QV2ProfileTag> tags(3);
    count = 3;
    EXPECT_EQ(QV2GetProfileTags(p.h, tags.data(), &count), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(count, 4u);
    tags.resize(count);
    ASSERT_EQ(QV2GetProfileTags(p.h, tags.data(), &count), 1u);
    EXPECT_EQ(tags[0].signature, Sig("rXYZ"));
    EXPECT_EQ(tags[0].type, Sig("XYZ "));
    // An 'XYZ ' element has 8 bytes ahead of its three 4-byte numbers.
    EXPECT_EQ(tags[0].size, 20u);
    EXPECT_EQ(tags[0].within, 1u);
    EXPECT_EQ(tags[2].signature, Sig("desc"));  // duplicates are listed; queries take the first
    EXPECT_EQ(TextOf(p.h, Sig("desc")), "a");
    // The type is read from the element itself, not from the tag table, so an entry that points
    // outside the profile is listed with type 0.
    EXPECT_EQ(tags[3].within, 0u);
    EXPECT_EQ(tags[3].type, 0u);

    // The queries leave the directory of the last tag load as it was.
    ASSERT_EQ(QV2LoadProfileTags(p.h, 0xF0), 1u);
    // Both start zeroed, so members the query might leave unset cannot make the comparison differ.
    ProfileSupportInfo before{}, after{};
    ASSERT_EQ(QV2GetProfileSupportInfo(p.h, &before), 1u);
    EXPECT_EQ(TextOf(p.h, Sig("desc")), "a");
    ASSERT_EQ(QV2GetProfileSupportInfo(p.h, &after), 1u);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // A tag table that runs past the end of the block.
    Bytes cut = Image({{Sig("rXYZ"), Xyz(1, 2, 3)}});
    // The tag count follows the 128-byte header. At 12 bytes an entry, 1000 tags would need 12000
    // bytes, far more than this profile has. Opening still succeeds; the damage shows when the
    // tags are asked for.
    Put32(cut, 128, 1000);
    Opened damaged(cut);
    ASSERT_NE(damaged.h, nullptr);
    EXPECT_EQ(QV2GetProfileTags(damaged.h, nullptr, &count), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_FILE_DATA);
}

TEST(ExtensionProfiles, BuiltinFileAndNullProfiles) {
    // A built-in profile is laid out for the query; a file profile read again.
    ProfileHandle srgb = QV2CreateStandardProfile(QV2_STANDARD_SRGB);
    ASSERT_NE(srgb, nullptr);
    QV2CurveInfo curve{};
    ASSERT_EQ(QV2GetProfileCurve(srgb, Sig("rTRC"), &curve), 1u);
    EXPECT_EQ(curve.kind, QV2_CURVE_TABLE);
    u32 count = 0;
    ASSERT_EQ(QV2GetProfileTags(srgb, nullptr, &count), 1u);
    // A lower bound, so that the built-in profile may gain tags without breaking the test.
    EXPECT_GE(count, 7u);
    QV2CloseProfile(srgb);

    const std::string path = DataPath("sRGB.icm");
    ProfileHandle file = QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TextOf(file, Sig("desc")),
              "sRGB IEC61966-2.1 (Equivalent to www.srgb.com 1998 HP profile)");
    double lumi[3];
    ASSERT_EQ(QV2GetProfileXYZ(file, Sig("lumi"), lumi), 1u);
    EXPECT_NEAR(lumi[1], 80.0, 0.01);
    QV2CloseProfile(file);

    // Left unset on purpose: the calls below have to fail, and nothing reads these afterwards.
    QV2ProfileHeader header;
    QV2TableInfo table;
    double xyz[3];
    u32 size = 0;
    EXPECT_EQ(QV2GetProfileHeader(nullptr, &header), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    // The variable still holds the old handle value, and a closed handle is answered with the same
    // code as a null one.
    EXPECT_EQ(QV2GetProfileTable(file, Sig("A2B0"), &table), 0u);  // closed
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(QV2GetProfileXYZ(nullptr, Sig("wtpt"), xyz), 0u);
    EXPECT_EQ(QV2GetProfileText(nullptr, Sig("desc"), nullptr, &size), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
}

// Builds one chain in four modes, so a difference in kind can come only from the mode. The
// profiles stay open until the last transform is made.
TEST(ExtensionTransforms, KindOfEachRoute) {
    ProfileHandle chain[2] = {QV2CreateStandardProfile(QV2_STANDARD_SRGB),
                              QV2CreateStandardProfile(QV2_STANDARD_PROPHOTO_RGB)};
    const u32 intents[2] = {0, 0};
    const std::pair<int32_t, u32> modes[] = {{QV2_BUILD_LUT8, QV2_KIND_LUT8},
                                             {QV2_BUILD_LUT16, QV2_KIND_LUT16},
                                             {QV2_BUILD_MATRIX8, QV2_KIND_MATRIX8},
                                             {QV2_BUILD_MATRIX16, QV2_KIND_MATRIX16}};
    for (const auto &[mode, kind] : modes) {
        TransformHandle t = QV2CreateTransform(chain, 2, intents, 2, nullptr, 0, mode);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(QV2GetTransformKind(t), kind);
        QV2DeleteTransform(t);
        EXPECT_EQ(QV2GetTransformKind(t), 0u);  // deleted
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    }
    QV2CloseProfile(chain[0]);
    QV2CloseProfile(chain[1]);
}

// Walks the whole range of numbers, which therefore may have no gaps, and checks that looking up a
// name leads back to its number.
TEST(ExtensionStandardProfiles, OneNameAndDescriptionEach) {
    std::vector<std::string> names;
    for (u32 id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id) {
        const char *name = QV2GetStandardProfileName(id);
        const char *description = QV2GetStandardProfileDescription(id);
        // Fatal checks, because strlen and the string made from the name below would crash on
        // null.
        ASSERT_NE(name, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_GT(std::strlen(description), 10u) << name;
        EXPECT_EQ(QV2FindStandardProfile(name), id) << name;
        // One side is a std::string, so this compares characters and not pointers.
        for (const std::string &other : names) EXPECT_NE(other, name);
        names.push_back(name);
    }
    // The numbers just below and just above the range, to catch a bound that is off by one.
    for (u32 id : {QV2_STANDARD_FIRST - 1, QV2_STANDARD_LAST + 1}) {
        EXPECT_EQ(QV2GetStandardProfileDescription(id), nullptr);
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    }
}
