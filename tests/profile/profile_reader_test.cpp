/*
 * Tests how ICC profiles are opened, loaded, summarised and closed, both from a memory block and
 * from a file. A typical test builds an image in bytes, opens it, loads tags picked by a bit mask,
 * then checks the getters, the tag directory or the error code. The entry points report through
 * QV2GetLastError, the inner profile calls through profileError, and both codes outlive a call, so
 * tests often zero them first. The list of open profiles and the allocation-failure hook are
 * shared by the whole process too. A test must therefore close its handles and switch the hook
 * off, or the open-profile counts checked elsewhere go wrong.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"

using namespace qv2;

using namespace fixture;

namespace {

// Holds one handle for the length of a test and closes it on the way out, even when an ASSERT
// returns early. A failed open leaves h null, which the close accepts. Copying an Open would close
// the same handle twice.
struct Open {
    ProfileHandle h;
    // The profile keeps a pointer to the caller's bytes instead of a copy, so the image must
    // outlive this object. Declare it before the Open, and don't pass a temporary.
    explicit Open(const Bytes &image)
        : h(QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()))) {}
    explicit Open(const char *file) : h(QV2OpenICCProfile(QV2_SOURCE_FILE, file, 0)) {}
    ~Open() { QV2CloseProfile(h); }
};

// Runs an open that has to fail and returns its code. The code is zeroed first, so a stale value
// from an earlier failure can't pass for the expected one. The close only matters if the open
// wrongly succeeds; then it keeps the handle off the open list.
u32 OpenError(u32 source, const void *data, u32 size) {
    lastError = 0;
    ProfileHandle h = QV2OpenICCProfile(source, data, size);
    EXPECT_EQ(h, nullptr);
    QV2CloseProfile(h);
    return QV2GetLastError();
}

// The seven-tag base image. Its curves cover three forms of 'curv': a single gamma value (0x0233
// is 563/256, about 2.2), no entries (identity) and a sampled table. Count and order matter: other
// tests expect 7 tags, replace index 1 as 'rXYZ', and list the signatures in this sequence.
std::vector<Tag> MatrixTags() {
    return {{Sig("wtpt"), Xyz(0xF6D6, 0x10000, 0xD32D)},
            {Sig("rXYZ"), Xyz(1, 2, 3)},
            {Sig("gXYZ"), Xyz(4, 5, 6)},
            {Sig("bXYZ"), Xyz(7, 8, 9)},
            {Sig("rTRC"), Curve({0x0233})},
            {Sig("gTRC"), Curve({})},
            {Sig("bTRC"), Curve({0, 0x8000, 0xFFFF})}};
}

}  // namespace

TEST(ProfileOpen, ErrorCodesOfTheEntryPoint) {
    Bytes good = Image(MatrixTags());
    // 127 bytes is one short of the 128-byte ICC header.
    TempFile shortFile("short.icc", Bytes(good.begin(), good.begin() + 127));
    Bytes badMagic = good;
    // Offset 36 holds the 'acsp' magic; changing one letter makes the header invalid and leaves
    // the rest intact.
    Put32(badMagic, 36, Sig("acsq"));
    TempFile magicFile("magic.icc", badMagic);
    // A directory that is named like a profile. It exists, so the expected code is the access
    // error and not the not-found one. The process tag keeps test programs running at the same
    // time apart.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("qv2_profile_dir" + ProcessTag() + ".icc"))
            .string();
    std::filesystem::create_directory(dir);

    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, "/nonexistent/qv2/none.icc", 0), QV2_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, dir.c_str(), 0), QV2_ERR_FILE_ACCESS);
    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, shortFile.c_str(), 0), QV2_ERR_FILE_DATA);
    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, magicFile.c_str(), 0), QV2_ERR_FILE_DATA);
    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, "", 0), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(QV2_SOURCE_FILE, nullptr, 0), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(QV2_SOURCE_MEMORY, good.data(), 0), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(QV2_SOURCE_MEMORY, nullptr, 200), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(0x30003, good.data(), u32(good.size())), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(0x30000, good.data(), u32(good.size())), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(OpenError(QV2_SOURCE_MEMORY, badMagic.data(), u32(badMagic.size())),
              QV2_ERR_FILE_DATA);
    // A block too small to hold a header is never read past its end.
    EXPECT_EQ(OpenError(QV2_SOURCE_MEMORY, good.data(), 127), QV2_ERR_FILE_DATA);
    std::filesystem::remove(dir);
    // None of the failed opens may leave an entry on the open list.
    EXPECT_EQ(OpenProfileCount(), 0u);
}

TEST(ProfileOpen, ReadsOnlyTheHeaderAndConvertsIt) {
    // The header values differ from the RGB and XYZ defaults of the fixture, so the checks below
    // can only pass on values that came from the file.
    Bytes image = Image(MatrixTags(), {Sig("prtr"), Sig("CMYK"), Sig("Lab "), 0x02200000});
    TempFile file("header.icc", image);
    Open p(file.c_str());
    ASSERT_NE(p.h, nullptr);
    const IccHeader *h = ProfileGetHeader(p.h);
    EXPECT_EQ(h->size, image.size());
    EXPECT_EQ(h->cmmType, Sig("test"));
    EXPECT_EQ(h->version, 0x02200000u);
    EXPECT_EQ(h->deviceClass, Sig("prtr"));
    EXPECT_EQ(h->colourSpace, Sig("CMYK"));
    EXPECT_EQ(h->pcs, Sig("Lab "));
    EXPECT_EQ(h->dateTime[0], 2026);
    // The letters 'acsp' written as a number, which checks the byte order without relying on Sig.
    EXPECT_EQ(h->magic, 0x61637370u);
    EXPECT_EQ(h->illuminant[0], 0xF6D6u);
    for (u8 r : h->reserved) EXPECT_EQ(r, 0);
    EXPECT_EQ(p.h->profile->mode, PROFILE_MODE_READ);
    EXPECT_STREQ(p.h->profile->fileName, file.c_str());
    EXPECT_EQ(p.h->profile->image, nullptr);  // the rest of the file is not read yet
    EXPECT_EQ(p.h->profile->tagCount, 0u);
}

TEST(ProfileOpen, EveryAllocationFailureIsReportedAndLeaksNothing) {
    Bytes image = Image(MatrixTags());
    TempFile file("alloc.icc", image);
    // Fails the first, second and third allocation in turn. An open that makes fewer than n
    // allocations isn't hit and may succeed, so the error is checked only when the count reached
    // n.
    for (u32 n = 1; n <= 3; ++n) {
        SetAllocFailure(n);
        ProfileHandle h = QV2OpenICCProfile(QV2_SOURCE_FILE, file.c_str(), 0);
        // Read before the next SetAllocFailure call, because that call starts the count again.
        bool failed = AllocCallCount() >= n;
        SetAllocFailure(0);
        if (failed) {
            EXPECT_EQ(h, nullptr) << n;
            EXPECT_EQ(QV2GetLastError(), QV2_ERR_NO_MEMORY);
        }
        QV2CloseProfile(h);
        EXPECT_EQ(OpenProfileCount(), 0u);
    }
}

TEST(ProfileClose, SecondCloseAndForeignHandlesReturnZero) {
    Bytes image = Image(MatrixTags());
    ProfileHandle a = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
    ProfileHandle b = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
    ProfileHandle c = ProfileCreate(nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(OpenProfileCount(), 3u);
    EXPECT_EQ(openProfiles, a);  // appended at the tail
    // Closes the middle entry of three, so the list has to be joined up again around it; the next
    // line checks that both neighbours are still found.
    EXPECT_EQ(QV2CloseProfile(b), 1u);
    EXPECT_TRUE(ProfileIsOpen(a) && ProfileIsOpen(c) && !ProfileIsOpen(b));
    // A node that was never put on the list but points at a real open profile. Handles are
    // recognised by the node itself and not by the profile behind it, so this close returns 0 and
    // must leave a's profile alone for the close below.
    QV2ProfileNode stranger{a->profile, nullptr};
    EXPECT_EQ(QV2CloseProfile(&stranger), 0u);
    // Null counts as a successful close, unlike a foreign handle.
    EXPECT_EQ(QV2CloseProfile(nullptr), 1u);
    EXPECT_EQ(QV2CloseProfile(a), 1u);
    EXPECT_EQ(QV2CloseProfile(c), 1u);  // write mode without a name writes nothing
    EXPECT_EQ(OpenProfileCount(), 0u);
    // The caller's block is untouched by the close.
    EXPECT_EQ(image, Image(MatrixTags()));
}

TEST(ProfileCreate, DefaultHeaderAndArguments) {
    // Creation refuses an empty name but takes a null one, as other tests here do for a profile
    // without a file.
    profileError = 0;
    EXPECT_EQ(ProfileCreate(""), nullptr);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    ProfileHandle h = ProfileCreate("/tmp/qv2_never_written.icc");
    ASSERT_NE(h, nullptr);
    const IccHeader *hd = ProfileGetHeader(h);
    EXPECT_EQ(h->profile->mode, PROFILE_MODE_WRITE);
    EXPECT_EQ(hd->cmmType, Sig("Win "));
    EXPECT_EQ(hd->version, 0x02200000u);
    // The date comes from the clock at creation, so only plausible ranges can be checked.
    EXPECT_GE(hd->dateTime[0], 2024);
    EXPECT_GE(hd->dateTime[1], 1);
    EXPECT_LE(hd->dateTime[1], 12);
    EXPECT_EQ(hd->magic, Sig("acsp"));
    EXPECT_EQ(hd->platform, Sig("MSFT"));
    EXPECT_EQ(hd->manufacturer, Sig("VQZR"));
    EXPECT_EQ(hd->creator, Sig("VQZR"));
    // The default white is one unit lower in X and Z than the 0xF6D6 and 0xD32D used in the test
    // images; the values are compared exactly, so the two sets can't be swapped.
    EXPECT_EQ(hd->illuminant[0], 0xF6D5u);
    EXPECT_EQ(hd->illuminant[1], 0x10000u);
    EXPECT_EQ(hd->illuminant[2], 0xD32Cu);
    EXPECT_EQ(hd->size, 0u);
    EXPECT_EQ(ProfileRelease(h, false), 1u);
}

TEST(ProfileHeader, SetHeaderCopiesOnlyTheSettableFields) {
    ProfileHandle h = ProfileCreate(nullptr);
    ASSERT_NE(h, nullptr);
    // A copy, not the pointer: ProfileGetHeader returns the live header, which the next calls
    // change. Further down, hd shows the second update without being fetched again.
    IccHeader before = *ProfileGetHeader(h);
    IccHeader src;
    // Fills each field with a pattern, so a copied field reads 0x5A5A5A5A and a field that must be
    // left alone still equals its value in before.
    std::memset(&src, 0x5A, sizeof src);
    src.cmmType = 0;      // zero keeps the default
    src.dateTime[0] = 0;  // zero year keeps the date
    src.deviceClass = Sig("link");
    EXPECT_EQ(ProfileSetHeader(h, &src), 1u);
    const IccHeader *hd = ProfileGetHeader(h);
    EXPECT_EQ(hd->cmmType, before.cmmType);
    // Compares all six 16-bit date fields. Only the year in src is zero, the other five hold the
    // pattern, so a zero year must hold back the whole date and not just the year.
    EXPECT_EQ(std::memcmp(hd->dateTime, before.dateTime, 12), 0);
    EXPECT_EQ(hd->deviceClass, Sig("link"));
    EXPECT_EQ(hd->colourSpace, 0x5A5A5A5Au);
    EXPECT_EQ(hd->renderingIntent, 0x5A5A5A5Au);
    EXPECT_EQ(hd->words84[3], 0x5A5A5A5Au);
    // Size, version, magic and illuminant belong to the library; the pattern in src must not reach
    // them.
    EXPECT_EQ(hd->size, before.size);
    EXPECT_EQ(hd->version, before.version);
    EXPECT_EQ(hd->magic, Sig("acsp"));
    EXPECT_EQ(std::memcmp(hd->illuminant, before.illuminant, 12), 0);
    src.cmmType = Sig("QLMA");
    src.dateTime[0] = 1999;
    EXPECT_EQ(ProfileSetHeader(h, &src), 1u);
    EXPECT_EQ(hd->cmmType, Sig("QLMA"));
    EXPECT_EQ(hd->dateTime[0], 1999);
    EXPECT_EQ(ProfileSetHeader(h, nullptr), 0u);
    EXPECT_EQ(profileError, QV2_ERR_INVALID_ARG);
    ProfileRelease(h, false);

    Bytes image = Image(MatrixTags());
    Open r(image);
    // A profile opened for reading refuses header changes, and its device class stays as read from
    // the image.
    EXPECT_EQ(ProfileSetHeader(r.h, &src), 0u);
    EXPECT_EQ(profileError, QV2_ERR_NO_TAG);
    EXPECT_EQ(ProfileGetHeader(r.h)->deviceClass, Sig("mntr"));
}

TEST(ProfileHeader, ConversionIsItsOwnInverse) {
    u8 raw[128], host[128], back[128];
    // Neighbouring bytes differ by 7, so a swapped or misplaced byte shows up. The first four are
    // 0x01, 0x08, 0x0F and 0x16, which gives the size 0x01080F16 expected below.
    for (int k = 0; k < 128; ++k) raw[k] = u8(k * 7 + 1);
    ConvertHeader(raw, host);
    ConvertHeader(host, back);
    // The round trip holds for the first 100 bytes only; the reserved bytes from 100 on come out
    // as zero whatever went in.
    EXPECT_EQ(std::memcmp(raw, back, 100), 0);
    for (int k = 100; k < 128; ++k) EXPECT_EQ(back[k], 0);
    IccHeader h;
    std::memcpy(&h, host, 128);
    EXPECT_EQ(h.size, 0x01080F16u);
    EXPECT_EQ(h.dateTime[0], u16((raw[24] << 8) | raw[25]));
}

// Tag selection by mask, on one profile with 'wtpt', 'A2B1' and the matrix set but no 'A2B0'.
TEST(ProfileLoadTags, MaskSelection) {
    std::vector<Tag> tags = MatrixTags();
    tags.push_back({Sig("A2B1"), Mft1(3, 3, 2)});
    tags.push_back({Sig("bkpt"), Xyz(0, 0, 0)});
    tags.push_back({Sig("iTRC"), Curve({0x100})});
    tags.push_back({Sig("desc"), Element(Sig("desc"), 12)});
    // Eleven tags in total: the seven basic ones and the four added here.
    Bytes image = Image(tags);
    Open p(image);
    ASSERT_NE(p.h, nullptr);
    // The result says whether a tag the mask asks for was found; tagCount is what the directory
    // holds afterwards, the extra 'wtpt' included. Thus 0x1F2 keeps 'wtpt', 'A2B1' and six matrix
    // tags, which makes 8, while 0x101 returns 0 and still keeps 1.
    struct Case {
        u32 mask;
        u32 result;
        u32 tagCount;
    } cases[] = {
        {0x101, 0, 1},                        // 'wtpt' read but not counted, no 'A2B0'
        {0x102, 1, 2},                        // 'wtpt' and 'A2B1'
        {0x104, 0, 1},  {0x1F2, 1, 8},        // A2B1 with the matrix tags
        {0xF0, 1, 7},                         // matrix tags and the uncounted 'wtpt'
        {0x1000, 1, 1},                       // 'wtpt' counted
        {0x2000, 1, 2},                       // 'bkpt' and 'wtpt'
        {0xF000, 1, 2}, {0x10000000, 1, 2},   // 'iTRC' and 'wtpt'
        {0x302, 0, 1},                        // not one of the six table combinations
        {0x0, 0, 1},    {0xFFFFFFFF, 1, 11},  // everything, unknown types included
    };
    for (const Case &c : cases) {
        profileError = 0;
        EXPECT_EQ(ProfileLoadTags(p.h, c.mask), c.result) << std::hex << c.mask;
        EXPECT_EQ(p.h->profile->tagCount, c.tagCount) << std::hex << c.mask;
        if (!c.result) {
            EXPECT_EQ(profileError, QV2_ERR_NO_TAG) << std::hex << c.mask;
        }
        // The kept, uncounted 'wtpt' is still readable after a failed load.
        u32 x, y, z;
        EXPECT_EQ(GetXYZTag(p.h, Sig("wtpt"), &x, &y, &z), 1u);
    }
    // A memory profile keeps its block.
    EXPECT_EQ(p.h->profile->image, image.data());
}

TEST(ProfileLoadTags, MissingMatrixTagIsReportedByItsGetter) {
    std::vector<Tag> tags = {{Sig("rXYZ"), Xyz(1, 2, 3)}};
    Bytes image = Image(tags);
    Open p(image);
    // One of the six matrix tags is enough for the load to succeed. A caller that needs the full
    // set has to check each getter.
    ASSERT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    u32 x, y, z;
    EXPECT_EQ(GetXYZTag(p.h, Sig("gXYZ"), &x, &y, &z), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_NOT_FOUND);

    Bytes onlyWhite = Image({{Sig("wtpt"), Xyz(1, 2, 3)}});
    Open w(onlyWhite);
    // The same tag counts as a hit when its own bit asks for it, and doesn't when it is only kept
    // alongside the matrix tags, as in the next load.
    EXPECT_EQ(ProfileLoadTags(w.h, 0x1000), 1u);
    EXPECT_EQ(ProfileLoadTags(w.h, 0xF0), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_NO_TAG);
    EXPECT_EQ(w.h->profile->tagCount, 1u);
}

TEST(ProfileLoadTags, DuplicatesAreKeptAndTheFirstIsFound) {
    Bytes image = Image({{Sig("rXYZ"), Xyz(1, 1, 1)}, {Sig("rXYZ"), Xyz(2, 2, 2)}});
    Open p(image);
    // The loader neither merges nor rejects repeated signatures; a lookup stops at the first in
    // file order.
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_ALL), 1u);
    EXPECT_EQ(p.h->profile->tagCount, 2u);
    u32 x, y, z;
    ASSERT_EQ(GetXYZTag(p.h, Sig("rXYZ"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 1u);
}

TEST(ProfileLoadTags, SecondLoadReplacesTheDirectory) {
    std::vector<Tag> tags = MatrixTags();
    tags.push_back({Sig("B2A0"), Mft2(3, 1, 2, 2, 2)});
    Bytes image = Image(tags);
    Open p(image);
    ASSERT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    EXPECT_EQ(p.h->profile->tagCount, 7u);
    ASSERT_EQ(ProfileLoadTags(p.h, 0x201), 1u);
    // Just 'wtpt' and 'B2A0': the matrix tags of the first load are gone, so element pointers
    // taken before a reload must not be used after it.
    EXPECT_EQ(p.h->profile->tagCount, 2u);
    EXPECT_EQ(ProfileFindTag(p.h->profile, Sig("rXYZ")), nullptr);
    EXPECT_NE(ProfileFindTag(p.h->profile, Sig("B2A0")), nullptr);
}

TEST(ProfileLoadTags, HeaderChangedInMemoryIsOverwritten) {
    Bytes image = Image(MatrixTags());
    Open p(image);
    // A load takes the header from the image again, so edits made in memory on a read profile are
    // lost.
    p.h->profile->header.deviceClass = Sig("abst");
    ASSERT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    EXPECT_EQ(ProfileGetHeader(p.h)->deviceClass, Sig("mntr"));
}

TEST(ProfileLoadTags, FileIsReadAgainAtEveryLoad) {
    TempFile file("reload.icc", Image(MatrixTags()));
    Open p(file.c_str());
    ASSERT_NE(p.h, nullptr);
    ASSERT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    EXPECT_EQ(p.h->profile->image, nullptr);  // released after the load
    u32 x, y, z;
    ASSERT_EQ(GetXYZTag(p.h, Sig("rXYZ"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 1u);
    std::vector<Tag> changed = MatrixTags();
    changed[1] = {Sig("rXYZ"), Xyz(42, 2, 3)};
    file.Write(Image(changed));
    ASSERT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    ASSERT_EQ(GetXYZTag(p.h, Sig("rXYZ"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 42u);
    // A file that has gone away fails the load with the access code.
    std::remove(file.c_str());
    // The same missing file gives the not-found code when opening but the access code when
    // loading.
    EXPECT_EQ(ProfileLoadTags(p.h, 0xF0), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
}

TEST(ProfileLoadTags, SizeFieldLargerThanTheFileFailsWithoutAllocatingIt) {
    Bytes image = Image(MatrixTags(), {}, 0xFFFFFF00u);
    TempFile file("claims.icc", image);
    Open p(file.c_str());
    // Opening succeeds because only the header is read; the false size matters first when the tags
    // are loaded.
    ASSERT_NE(p.h, nullptr);
    SetAllocFailure(0);
    EXPECT_EQ(ProfileLoadTags(p.h, 0xF0), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_DATA);
    // The claimed size has to be compared with the real file length before memory is requested, or
    // a tiny file could ask for almost 4 GB.
    EXPECT_EQ(AllocCallCount(), 0u);
    // One byte short of its claim.
    image = Image(MatrixTags());
    image.pop_back();
    file.Write(image);
    EXPECT_EQ(ProfileLoadTags(p.h, 0xF0), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_DATA);
}

TEST(ProfileLoadTags, WriteModeProfileWithoutImageIsNotLoaded) {
    // The file on disk is a valid profile, which shows that a write-mode handle refuses the load
    // instead of quietly reading the file under its name.
    TempFile file("writer.icc", Image(MatrixTags()));
    ProfileHandle h = ProfileCreate(file.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1u);
    EXPECT_EQ(ProfileLoadTags(h, TAGS_ALL), 0u);
    EXPECT_EQ(profileError, QV2_ERR_NO_TAG);
    EXPECT_EQ(h->profile->tagCount, 1u);  // what was set stays
    ProfileRelease(h, false);
}

// Images whose tables or elements point outside the image, or whose elements are too small
// for what they describe, are refused with the data code and nothing is read past the image.
TEST(ProfileLoadTags, BadImagesAreRejected) {
    struct Case {
        const char *what;
        std::vector<Tag> tags;
        u32 sizeField = 0;
        long trim = 0;  // bytes cut off the end of the image after it is built
    };
    Bytes xyz = Xyz(1, 2, 3);
    // Two cases aim at 32-bit wrap-around. Offset 0xFFFFFFF0 plus size 0x20 wraps to 0x10, and
    // 0x80000001 curve entries of 2 bytes wrap to 2 bytes, so a check done in 32 bits would find
    // that both fit.
    std::vector<Case> cases = {
        {"element past the end", {{Sig("rXYZ"), xyz, ~0u, 400}}},
        {"offset + size overflows", {{Sig("rXYZ"), xyz, 0xFFFFFFF0u, 0x20}}},
        {"tag table past the end", {{Sig("rXYZ"), xyz}}},
        {"XYZ smaller than 20", {{Sig("rXYZ"), Xyz(1, 2, 3, 16)}}},
        {"curv smaller than 12", {{Sig("rTRC"), Element(Sig("curv"), 10)}}},
        {"curv count past the element", {{Sig("rTRC"), Curve({1, 2}, 3)}}},
        {"curv count overflows", {{Sig("rTRC"), Curve({1, 2}, 0x80000001u)}}},
        {"mft1 fixed part", {{Sig("A2B0"), Element(Sig("mft1"), 47)}}},
        {"mft1 tables do not fit", {{Sig("A2B0"), Mft1(3, 3, 2, -1)}}},
        {"mft1 huge grid",
         {{Sig("A2B0"),
           [] {
               // In an 'mft1' element byte 8 is the number of input channels and byte 10 the grid
               // points per channel. 255 to the power of 255 fits no integer type, so the size
               // check has to stop before its product overflows.
               Bytes e = Mft1(1, 1, 2);
               e[8] = 255;
               e[10] = 255;
               return e;
           }()}}},
        {"mft2 fixed part", {{Sig("A2B0"), Element(Sig("mft2"), 51)}}},
        {"mft2 tables do not fit", {{Sig("A2B0"), Mft2(3, 3, 2, 2, 2, -2)}}},
        {"mft2 entry counts",
         {{Sig("A2B0"),
           [] {
               // Offset 48 holds the number of entries per input table. Three tables of 65535
               // two-byte entries need 393210 bytes, far more than the element has.
               Bytes e = Mft2(3, 3, 2, 2, 2);
               Put16(e, 48, 0xFFFF);
               return e;
           }()}}},
        {"text without NUL", {{Sig("cprt"), Text("abc", false)}}},
        {"unknown type under 8 bytes", {{Sig("zzzz"), Element(Sig("zzzz"), 6)}}},
        {"size under 4", {{Sig("rXYZ"), xyz, ~0u, 2}}},
        {"image shorter than a tag table", {}, 0, 1},
    };
    // One good 'wtpt' first: it must be thrown away with the rest, not returned half-loaded.
    for (Case &c : cases) {
        std::vector<Tag> tags = {{Sig("wtpt"), Xyz(1, 1, 1)}};
        tags.insert(tags.end(), c.tags.begin(), c.tags.end());
        // This case and the one on the tag table are picked out by their text, so changing either
        // label in the table also means changing it here.
        if (std::string(c.what) == "image shorter than a tag table") tags.clear();
        Bytes image = Image(tags, {}, c.sizeField);
        if (c.trim) image.resize(image.size() - std::size_t(c.trim));
        // Offset 128 is the tag count. A thousand entries of 12 bytes would need 12000 bytes,
        // while the image holds only a few.
        if (std::string(c.what) == "tag table past the end") Put32(image, 128, 1000);
        // Memory: bounded by the block's size.
        Bytes block = image;
        // Drops spare capacity where the library allows it, so a memory checker can notice a read
        // just past the image.
        block.shrink_to_fit();
        ProfileHandle h = QV2OpenICCProfile(QV2_SOURCE_MEMORY, block.data(), u32(block.size()));
        ASSERT_NE(h, nullptr) << c.what;
        profileError = 0;
        EXPECT_EQ(ProfileLoadTags(h, TAGS_ALL), 0u) << c.what;
        EXPECT_EQ(profileError, QV2_ERR_FILE_DATA) << c.what;
        QV2CloseProfile(h);
        // File: bounded by the size field (set to the real length here).
        Put32(image, 0, u32(image.size()));
        TempFile file("bad.icc", image);
        h = QV2OpenICCProfile(QV2_SOURCE_FILE, file.c_str(), 0);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(ProfileLoadTags(h, TAGS_ALL), 0u) << c.what;
        EXPECT_EQ(profileError, QV2_ERR_FILE_DATA) << c.what;
        QV2CloseProfile(h);
    }
}

TEST(ProfileLoadTags, MemoryReadsAreBoundedByTheGivenSize) {
    Bytes image = Image(MatrixTags());
    // The size field is right, but the caller says the block is shorter.
    ProfileHandle h = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size() - 4));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ProfileLoadTags(h, TAGS_ALL), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_DATA);
    // Tags that are not selected are not read, so they may lie outside.
    EXPECT_EQ(ProfileLoadTags(h, 0x1000), 1u);
    QV2CloseProfile(h);
}

TEST(ProfileLoadTags, UnselectedEntriesMayPointAnywhere) {
    std::vector<Tag> tags = MatrixTags();
    tags.push_back({Sig("zzzz"), Xyz(0, 0, 0), 0xFFFFFFF0u, 0x100});
    Bytes image = Image(tags);
    Open p(image);
    // Bounds are checked for selected entries only. The broken 'zzzz' entry goes unnoticed with
    // the matrix mask and fails the load once the mask takes in everything.
    EXPECT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
    EXPECT_EQ(ProfileLoadTags(p.h, TAGS_ALL), 0u);
}

TEST(ProfileLoadTags, AllocationFailureMidwayIsReportedAndReleased) {
    Bytes image = Image(MatrixTags());
    TempFile file("mid.icc", image);
    Open p(file.c_str());
    // Moves the failure one allocation further each round, and stops at the first n that the load
    // doesn't reach, where it has to succeed.
    for (u32 n = 1; n <= 16; ++n) {
        SetAllocFailure(n);
        u32 ok = ProfileLoadTags(p.h, 0xF0);
        bool hit = AllocCallCount() >= n;
        SetAllocFailure(0);
        if (!hit) {
            EXPECT_EQ(ok, 1u);
            break;
        }
        EXPECT_EQ(ok, 0u) << n;
        EXPECT_EQ(profileError, QV2_ERR_NO_MEMORY) << n;
        EXPECT_EQ(p.h->profile->image, nullptr);
    }
    // After the run of failures the same handle must still load normally.
    EXPECT_EQ(ProfileLoadTags(p.h, 0xF0), 1u);
}

TEST(ProfileSummary, PairsFollowTheDirectory) {
    std::vector<Tag> tags = MatrixTags();
    tags.push_back({Sig("cprt"), Text("free")});
    Bytes image = Image(tags);
    Open p(image);
    ProfileSummary s{};
    // Points pairs at something that isn't null, so the check below proves that a failed summary
    // clears it.
    s.pairs = reinterpret_cast<const u32 *>(&s);
    EXPECT_EQ(ProfileGetSummary(p.h, &s), 0u);
    EXPECT_EQ(profileError, QV2_ERR_NO_TAG);
    EXPECT_EQ(s.pairs, nullptr);
    ASSERT_EQ(ProfileLoadTags(p.h, TAGS_ALL), 1u);
    ASSERT_EQ(ProfileGetSummary(p.h, &s), 1u);
    EXPECT_EQ(s.version, 0x02100000u);
    EXPECT_EQ(s.deviceClass, Sig("mntr"));
    EXPECT_EQ(s.colourSpace, Sig("RGB "));
    EXPECT_EQ(s.pcs, Sig("XYZ "));
    // Each tag gives two words in pairs, its signature and then its element type, so 8 tags fill
    // the 16 values compared below.
    ASSERT_EQ(s.tagCount, 8u);
    const u32 want[16] = {Sig("wtpt"), Sig("XYZ "), Sig("rXYZ"), Sig("XYZ "),
                          Sig("gXYZ"), Sig("XYZ "), Sig("bXYZ"), Sig("XYZ "),
                          Sig("rTRC"), Sig("curv"), Sig("gTRC"), Sig("curv"),
                          Sig("bTRC"), Sig("curv"), Sig("cprt"), Sig("text")};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.pairs[k], want[k]) << k;
    ASSERT_EQ(ProfileGetSummary(p.h, &s), 1u);  // replaces the earlier array
    // The array belongs to the profile and is replaced by the next summary, so callers must
    // neither free it nor hold on to it.
    EXPECT_EQ(s.pairs, p.h->profile->summaryPairs);
}

TEST(ProfileDirectory, SetFindRemoveClear) {
    ProfileHandle h = ProfileCreate(nullptr);
    ProfileObject *p = h->profile;
    // Makes a 12-byte element whose type word serves as a label. It comes from AllocBlock because
    // the directory takes over the block once ProfileSetTag succeeds.
    auto element = [](u32 type) {
        u8 *e = static_cast<u8 *>(AllocBlock(12));
        std::memset(e, 0, 12);
        StoreAt<u32>(e, 0, type);
        return e;
    };
    ASSERT_EQ(ProfileSetTag(p, element(1), Sig("aaaa"), 12), 1u);
    ASSERT_EQ(ProfileSetTag(p, element(2), Sig("bbbb"), 12), 1u);
    ASSERT_EQ(ProfileSetTag(p, element(3), Sig("aaaa"), 10), 1u);  // replaces in place
    // Setting 'aaaa' again swaps the element and the size but keeps its place at the head, so the
    // count stays at 2 and 'bbbb' still follows it.
    EXPECT_EQ(p->tagCount, 2u);
    EXPECT_EQ(p->tags->signature, Sig("aaaa"));
    EXPECT_EQ(p->tags->size, 10u);
    EXPECT_EQ(LoadAt<u32>(p->tags->element, 0), 3u);
    // Allocated before the failure is armed, since the helper uses the same allocator and would
    // take the failure itself.
    u8 *lone = element(4);
    SetAllocFailure(1);
    EXPECT_EQ(ProfileSetTag(p, lone, Sig("cccc"), 12), 0u);
    SetAllocFailure(0);
    EXPECT_EQ(profileError, QV2_ERR_NO_MEMORY);
    EXPECT_EQ(p->tagCount, 2u);
    // When ProfileSetTag fails the block still belongs to the caller, who has to free it.
    FreeBlock(lone);
    EXPECT_EQ(ProfileFindTag(p, Sig("bbbb")), p->tags->next);
    ProfileClearTags(p);
    EXPECT_EQ(p->tagCount, 0u);
    EXPECT_EQ(p->tags, nullptr);
    ProfileRelease(h, false);
}

TEST(ProfileReadWhole, LengthComesFromTheSizeField) {
    Bytes image = Image(MatrixTags());
    Bytes padded = image;
    padded.resize(image.size() + 100, 0xAB);  // trailing bytes beyond the claim are not read
    TempFile file("whole.icc", padded);
    u32 length = 0;
    u8 *whole = ProfileReadWhole(file.c_str(), &length);
    ASSERT_NE(whole, nullptr);
    // The image length, not the 100 bytes more that the file really has. The caller owns the
    // returned block and releases it with FreeBlock.
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(std::memcmp(whole, image.data(), image.size()), 0);
    FreeBlock(whole);
    EXPECT_EQ(ProfileReadWhole("/nonexistent/qv2.icc"), nullptr);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
    TempFile empty("empty.icc");
    // An empty file can be opened but has no size field to read, so it gives the data code and not
    // the access code.
    EXPECT_EQ(ProfileReadWhole(empty.c_str()), nullptr);
    EXPECT_EQ(profileError, QV2_ERR_FILE_DATA);
}
