// The colour-matching units end to end: initialise from source records, run, save, load, end;
// the proof and link initialisers; the hardware unit; and the status rules.
#include "interface/colour_matching_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/transform_list.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/portable.h"

using namespace qv2;

namespace {

// These strings live for the whole run, so a source record can keep a pointer into them. data must
// stay first, because strings in one file are initialised in order and the three paths are built
// from it.
const std::string data = QV2_TEST_DATA;
const std::string srgbPath = data + "/sRGB.icm";
const std::string clayPath = data + "/ClayRGB1998.icm";
const std::string cmykPath = data + "/default_cmyk.icc";

// A file that cannot be opened gives an empty vector, not an error, so callers learn of it only
// through later size or content checks.
std::vector<uint8_t> Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The record borrows the characters of path and copies nothing. The string must outlive each use
// of the record, so never pass a temporary here.
ProfileSource FileSource(const std::string &path) {
    ProfileSource s{};
    s.sourceType = QV2_PROFILE_FROM_FILE;
    s.sourcePointer = path.c_str();
    return s;
}

// For a memory source, sourceValue carries the length in bytes. The vector must stay alive and
// must not be resized while the record is in use, since either could leave the pointer dangling.
ProfileSource MemorySource(const std::vector<uint8_t> &bytes) {
    ProfileSource s{};
    s.sourceType = QV2_PROFILE_FROM_MEMORY;
    s.sourceValue = uint32_t(bytes.size());
    s.sourcePointer = bytes.data();
    return s;
}

// A standard profile is chosen by number alone, so sourcePointer stays null.
ProfileSource StandardSource(uint32_t number) {
    ProfileSource s{};
    s.sourceType = QV2_PROFILE_FROM_STANDARD;
    s.sourceValue = number;
    return s;
}

// Gives repeatable sample data, with values wrapping modulo 256: element 9 is 261 + 1 = 262,
// stored as 6. Without the i / 7 term the sequence would repeat every 256 elements; with it,
// element 256 is 36, not 0.
std::vector<uint8_t> Ramp(size_t pixels, unsigned channels) {
    std::vector<uint8_t> v(pixels * channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 29 + i / 7);
    return v;
}

// The units are shared by all tests in the process, so each test must leave them empty. TearDown
// also runs after a failed ASSERT, which lets tests leave units occupied on return.
class Units : public ::testing::Test {
  protected:
    void TearDown() override {
        // The status is ignored because ending an empty unit returns QV2_ERR_INVALID_ARG, which is
        // normal here. The profile count is read after this loop, once no unit holds a transform.
        for (uint32_t u = 0; u < 10; ++u) CMPColorMatching_end(u);
        EXPECT_EQ(OpenProfileCount(), 0u) << "every unit call closes the profiles it opened";
    }
    // Only builds a path; the test that writes the file also removes it.
    std::string Temp(const std::string &name) {
        return testing::TempDir() + "qv2_units_" + ProcessTag() + "_" + name;
    }
};

}  // namespace

TEST_F(Units, CountVersionAndUnitNumbers) {
    uint32_t count = 0;
    EXPECT_EQ(CMPGetColorMatching_unitno(&count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(CMPGetColorMatching_unitno(nullptr), QV2_ERR_INVALID_ARG);

    uint8_t version[10];
    // The fill shows which bytes the call writes. Index 5 of the expected bytes equals the fill
    // value, so the comparison passes when that byte is left as the caller had it.
    std::memset(version, 0xEE, sizeof version);
    EXPECT_EQ(CMPGetVersion(version), 0);
    const uint8_t expected[10] = {2, 1, 0, 0, 2, 0xEE, 0xD3, 0x07, 12, 5};
    EXPECT_EQ(0, std::memcmp(version, expected, 10));

    const ProfileSource a = FileSource(srgbPath), b = FileSource(cmykPath);
    uint8_t channels;
    uint32_t space, mode;
    uint8_t pixel[4] = {};
    // Valid unit numbers are 0 to 9, so 10 is the first one past the end. Both records are usable,
    // which leaves the unit number as the only reason to refuse.
    EXPECT_EQ(CMPColorMatching_init(10, 0, &a, &b), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPColorMatching_exec(10, pixel, pixel, 1), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPColorMatching_end(10), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPGetInputChannels(10, &channels), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPGetOutputColorSpace(10, &space), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPGetImageMode(-1, &mode), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPGetImageMode(10, &mode), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPSaveInnerLut(10, "x"), QV2_ERR_INVALID_ARG);
    // Unit 3 is within range but holds nothing, and it gives the same status as a number out of
    // range.
    EXPECT_EQ(CMPColorMatching_end(3), QV2_ERR_INVALID_ARG) << "an empty unit";
}

TEST_F(Units, InitExecMatchesTheTransformApiAndQueries) {
    const std::vector<uint8_t> cmykBytes = Bytes(cmykPath);
    const ProfileSource in = FileSource(srgbPath), out = MemorySource(cmykBytes);
    ASSERT_EQ(CMPColorMatching_init(0, QV2_INTENT_RELATIVE, &in, &out), 0);

    // Builds the reference transform straight through the API from the same two profiles. The
    // single intent given to the unit is repeated here, once per profile, so the two results can
    // be compared byte for byte.
    ProfileHandle chain[2] = {
        QV2OpenICCProfile(QV2_SOURCE_FILE, srgbPath.c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, cmykBytes.data(), uint32_t(cmykBytes.size()))};
    const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
    TransformHandle direct = QV2CreateTransform(chain, 2, intents, 2, nullptr, 0, QV2_BUILD_AUTO8);
    // Closing before the null check matters: a failed ASSERT returns at once, and handles still
    // open would then also fail the count in TearDown. The transform goes on working after its
    // profiles are closed.
    QV2CloseProfile(chain[0]);
    QV2CloseProfile(chain[1]);
    ASSERT_NE(direct, nullptr);
    const std::vector<uint8_t> rgb = Ramp(300, 3);
    std::vector<uint8_t> viaUnit(300 * 4), viaHandle(300 * 4);
    EXPECT_EQ(CMPColorMatching_exec(0, rgb.data(), viaUnit.data(), 300), 0);
    // The status conventions differ: this call returns 1 on success, while the unit calls return
    // 0.
    ASSERT_EQ(QV2TranslateColors8(direct, rgb.data(), 300, viaHandle.data()), 1u);
    EXPECT_EQ(viaUnit, viaHandle);
    QV2DeleteTransform(direct);

    uint8_t channels = 0;
    uint32_t space = 0, mode = 0;
    EXPECT_EQ(CMPGetInputChannels(0, &channels), 0);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(CMPGetOutputChannels(0, &channels), 0);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(CMPGetInputColorSpace(0, &space), 0);
    EXPECT_EQ(space, 16u);
    EXPECT_EQ(CMPGetOutputColorSpace(0, &space), 0);
    EXPECT_EQ(space, 32u);
    EXPECT_EQ(CMPGetImageMode(0, &mode), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(CMPGetInputChannels(0, nullptr), QV2_ERR_INVALID_ARG);

    // The 8-bit call refuses a count of zero, whereas the 16-bit call accepts it and returns 0.
    EXPECT_EQ(CMPColorMatching_exec(0, rgb.data(), viaUnit.data(), 0), QV2_ERR_INVALID_ARG);
    // An occupied unit is refused and keeps its transform.
    TransformHandle kept = units[0];
    EXPECT_EQ(CMPColorMatching_init(0, 0, &in, &out), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(units[0], kept);
    EXPECT_EQ(CMPColorMatching_end(0), 0);
    EXPECT_EQ(CMPColorMatching_end(0), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPColorMatching_init(0, 0, &in, &out), 0) << "an ended unit can be used again";
}

TEST_F(Units, SixteenBitStandardProfilesAndImageMode) {
    const ProfileSource a = StandardSource(17), b = FileSource(clayPath);
    ASSERT_EQ(CMPColorMatching_init16(1, 0, &a, &b), 0);
    uint32_t mode = 0;
    EXPECT_EQ(CMPGetImageMode(1, &mode), 0);
    EXPECT_EQ(mode, 2u);
    std::vector<uint16_t> px(3 * 50, 40000), out(3 * 50);
    EXPECT_EQ(CMPColorMatching_exec16(1, px.data(), out.data(), 50), 0);
    EXPECT_EQ(CMPColorMatching_exec16(1, px.data(), out.data(), 0), 0);
    uint8_t pixel[4];
    EXPECT_NE(CMPColorMatching_exec(1, pixel, pixel, 1), 0)
        << "an 8-bit call on a 16-bit unit fails";

    // Number 17 is accepted as a standard profile above, but 6 is refused, so not every number
    // names one.
    const ProfileSource unknown = StandardSource(6);
    EXPECT_EQ(CMPColorMatching_init(2, 0, &unknown, &b), QV2_ERR_INVALID_ARG);
}

TEST_F(Units, ProofChainAndSourceRecordRules) {
    const ProfileSource s = FileSource(srgbPath), p = FileSource(cmykPath),
                        d = FileSource(clayPath);
    const ProfileSource *three[3] = {&s, &p, &d};
    // Three profiles take two intents, one for each step between neighbours. The array has no
    // third entry to read.
    const uint32_t intents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_PERCEPTUAL};
    ASSERT_EQ(CMPColorMatching_Proofinit(2, 3, intents, three), 0);
    uint8_t channels = 0;
    EXPECT_EQ(CMPGetOutputChannels(2, &channels), 0);
    // The count comes from the last profile, which is RGB, not from the four-channel CMYK profile
    // in the middle.
    EXPECT_EQ(channels, 3);
    ASSERT_EQ(CMPColorMatching_Proofinit16(3, 3, intents, three), 0);

    // Both arrays really hold 13 entries, so the count itself is what gets refused.
    std::vector<const ProfileSource *> many(13, &s);
    const std::vector<uint32_t> manyIntents(13, 0);
    EXPECT_EQ(CMPColorMatching_Proofinit(4, 13, manyIntents.data(), many.data()),
              QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPColorMatching_Proofinit(4, 0, manyIntents.data(), many.data()),
              QV2_ERR_INVALID_ARG);

    ProfileSource bad = s;
    bad.sourceType = 4;
    // The bad record comes last, so any profiles opened for the records before it must be closed
    // again on failure; TearDown would count one left open.
    const ProfileSource *withBad[3] = {&s, &p, &bad};
    EXPECT_EQ(CMPColorMatching_Proofinit(4, 3, intents, withBad), QV2_ERR_INVALID_ARG);
    const ProfileSource *withNull[2] = {&s, nullptr};
    EXPECT_EQ(CMPColorMatching_Proofinit(4, 2, intents, withNull), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(units[4], nullptr);

    // The path needs a name of its own because the record keeps only a pointer to its characters.
    const std::string missingPath = data + "/no-such-profile.icc";
    const ProfileSource missing = FileSource(missingPath);
    EXPECT_EQ(CMPColorMatching_init(4, 0, &s, &missing), QV2_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(units[4], nullptr);
}

TEST_F(Units, InnerLutAndDeviceLinkRoundTrips) {
    const ProfileSource s = FileSource(srgbPath), p = FileSource(cmykPath);
    ASSERT_EQ(CMPColorMatching_init(0, 0, &s, &p), 0);
    const std::string lut = Temp("inner.qv2"), link = Temp("link.icc");
    ASSERT_EQ(CMPSaveInnerLut(0, lut.c_str()), 0);
    ASSERT_EQ(CMPSaveDeviceLinkProfile(0, link.c_str()), 0);
    EXPECT_EQ(CMPLoadInnerLut(0, lut.c_str()), QV2_ERR_INVALID_ARG) << "occupied";
    ASSERT_EQ(CMPLoadInnerLut(5, lut.c_str()), 0);
    // The temporary string lives until the full expression ends, so its pointer stays valid during
    // the call.
    EXPECT_EQ(CMPLoadInnerLut(6, Temp("missing").c_str()), QV2_ERR_FILE_NOT_FOUND);

    const std::vector<uint8_t> rgb = Ramp(400, 3);
    std::vector<uint8_t> a(400 * 4), b(400 * 4), c(400 * 4);
    ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), a.data(), 400), 0);
    ASSERT_EQ(CMPColorMatching_exec(5, rgb.data(), b.data(), 400), 0);
    EXPECT_EQ(a, b) << "a saved and loaded transform gives the same bytes";

    ASSERT_EQ(CMPLoadDeviceLinkProfile(6, link.c_str()), 0);
    ASSERT_EQ(CMPColorMatching_exec(6, rgb.data(), c.data(), 400), 0);
    int worst = 0;
    // Finds the largest difference in any single channel. The link may be off by up to 2, so 120
    // against 122 passes and 120 against 123 fails, while the inner table above must match
    // exactly.
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(c[i])));
    EXPECT_LE(worst, 2) << "the device link carries the transform";
    const ProfileSource linkSource = FileSource(link);
    ASSERT_EQ(CMPColorMatching_Linkinit16(7, &linkSource), 0);
    EXPECT_EQ(CMPLoadDeviceLinkProfile(8, nullptr), QV2_ERR_INVALID_ARG);

    // A profile that is not a device link is refused by the link initialisers.
    EXPECT_EQ(CMPColorMatching_Linkinit(8, &s), QV2_ERR_FILE_DATA);
    EXPECT_EQ(units[8], nullptr);
    std::remove(lut.c_str());
    std::remove(link.c_str());
    // Removal results are ignored, so it does not matter whether a backup file exists.
    std::remove((link + ".bak").c_str());
}

// A failure inside the transform layer that stores no code of its own must not come back as
// success with a stale or empty code.
TEST_F(Units, FailureIsNeverReportedAsSuccess) {
    units[9] = RegisterTransform(nullptr);  // a node without a record
    ASSERT_NE(units[9], nullptr);
    // With the stored code cleared, a call that merely returned that code after failing would
    // report 0, which means success.
    QV2ResetErrorCode();
    uint8_t channels = 0;
    uint32_t space = 0;
    EXPECT_NE(CMPGetInputChannels(9, &channels), 0);
    EXPECT_NE(CMPGetOutputColorSpace(9, &space), 0);
    uint8_t pixel[3] = {1, 2, 3};
    QV2ResetErrorCode();
    EXPECT_NE(CMPColorMatching_exec(9, pixel, pixel, 1), 0);
    // The node has no record to free; unlink it without the unit's end.
    UnregisterTransform(units[9]);
    // The slot must be cleared by hand, or TearDown would pass the unregistered node to the unit's
    // end.
    units[9] = nullptr;
}

TEST_F(Units, HardwareUnit) {
    const ProfileSource s = FileSource(srgbPath), p = FileSource(cmykPath);
    const ProfileSource *chain[2] = {&s, &p};
    const uint32_t intents[1] = {0};
    HardwareTable table{};

    ASSERT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x1100, nullptr), 0);
    EXPECT_EQ(table.type, 2);
    EXPECT_EQ(table.size, 21492u);
    ASSERT_NE(table.data, nullptr);
    // The size is stored high byte first: 0x53F4 is 83 * 256 + 244 = 21492. memcmp is needed
    // because the zero bytes would stop a string comparison early.
    EXPECT_EQ(0, std::memcmp(table.data, "HLUT\x00\x00\x53\xF4", 8));
    EXPECT_EQ(CMPHardwareColorMatching_end(&table), 0);
    EXPECT_EQ(table.data, nullptr);

    ASSERT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x1200, nullptr), 0);
    uint32_t size;
    std::memcpy(&size, static_cast<uint8_t *>(table.data) + 4, 4);
    EXPECT_EQ(size, 21492u) << "host byte order";
    CMPHardwareColorMatching_end(&table);

    const std::string file = Temp("table.hlut"), link = Temp("hw-link.icc");
    ASSERT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x0100, file.c_str()), 0);
    EXPECT_EQ(table.type, 1);
    // In this mode data holds the file name instead of the table, and size counts its terminating
    // zero.
    EXPECT_EQ(table.size, file.size() + 1);
    EXPECT_STREQ(static_cast<const char *>(table.data), file.c_str());
    EXPECT_EQ(Bytes(file).size(), 21492u);
    CMPHardwareColorMatching_end(&table);

    ASSERT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x0000, link.c_str()), 0);
    const std::vector<uint8_t> written = Bytes(link);
    // An ICC profile has a 128-byte header and a 4-byte tag count, so a longer file holds more
    // than those. The check also makes reading the device class at bytes 12 to 15 valid.
    ASSERT_GT(written.size(), 132u);
    EXPECT_EQ(0, std::memcmp(&written[12], "link", 4));
    CMPHardwareColorMatching_end(&table);

    // An RGB-to-RGB chain has 3 outputs: refused unless expanded.
    const ProfileSource d = FileSource(clayPath);
    const ProfileSource *rgbChain[2] = {&s, &d};
    EXPECT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, rgbChain, 0x1100, nullptr),
              QV2_ERR_INVALID_ARG);
    // Only the lowest bit differs from the refused call, and it is what lets the three-output
    // chain through.
    ASSERT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, rgbChain, 0x1101, nullptr), 0);
    CMPHardwareColorMatching_end(&table);

    EXPECT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x0300, file.c_str()),
              QV2_ERR_INVALID_ARG);
    // The mode that writes a table file succeeded above with a name, so here the missing name is
    // the reason to refuse.
    EXPECT_EQ(CMPHardwareColorMatching_init(&table, 2, intents, chain, 0x0100, nullptr),
              QV2_ERR_INVALID_ARG);
    EXPECT_EQ(CMPHardwareColorMatching_init(nullptr, 2, intents, chain, 0x1100, nullptr),
              QV2_ERR_INVALID_ARG);
    // Ending a zeroed table that was never initialised succeeds, but a null table pointer is an
    // error.
    HardwareTable untouched{};
    EXPECT_EQ(CMPHardwareColorMatching_end(&untouched), 0);
    EXPECT_EQ(CMPHardwareColorMatching_end(nullptr), QV2_ERR_INVALID_ARG);
    std::remove(file.c_str());
    std::remove(link.c_str());
}
