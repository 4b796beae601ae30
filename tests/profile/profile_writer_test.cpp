// The profile writer: image layout, saving on close with a backup, and refusals that leave
// existing files alone.
#include "profile/profile_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/file_save.h"
#include "core/heap.h"
#include "core/status.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "support/file_helpers.h"

using namespace qv2;

namespace {

// A profile with three tags of sizes 20, 14 and 524.
void AddThreeTags(ProfileHandle p) {
    // The sizes follow from an 8-byte element head: an XYZ element adds three 4-byte words (20), a
    // curve adds a 4-byte count and 2 bytes per entry (12 + 2 = 14, 12 + 512 = 524). A failed
    // ASSERT here returns from this helper, not from the calling test, which then runs on with
    // fewer tags.
    ASSERT_EQ(SetXYZTag(p, Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D), 1u);
    const u16 gamma = 0x0233;
    CurveView g{1, &gamma};
    ASSERT_EQ(SetCurveTag(p, Sig("rTRC"), &g), 1u);
    u16 table[256];
    // Multiplying by 257 stretches 0..255 exactly onto 0..65535, since 255 * 257 = 65535, so the
    // last entry is full scale without overflowing 16 bits.
    for (u32 i = 0; i < 256; ++i) table[i] = u16(i * 257);
    CurveView t{256, table};
    ASSERT_EQ(SetCurveTag(p, Sig("gTRC"), &t), 1u);
}

// Each test runs between a snapshot of the open-profile count and a check that the count has come
// back to it. Comparing with the snapshot rather than with zero keeps a handle left open by an
// earlier test from failing later ones. A test that stops at an ASSERT before closing its profile
// fails here as well.
class ProfileWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { openBefore = OpenProfileCount(); }
    void TearDown() override {
        // Some tests arm an allocation failure and return without disarming it. The setting
        // outlives the fixture object, so it is cleared here before the next test can meet it.
        SetAllocFailure(0);
        EXPECT_EQ(OpenProfileCount(), openBefore);
    }
    u32 openBefore = 0;
};

// Builds the image in memory, checks it at absolute offsets and then opens the same bytes again,
// so that writer and reader are held to one layout.
TEST_F(ProfileWriterTest, LaysOutElementsOnFourByteBoundariesInSetOrder) {
    ProfileHandle p = ProfileCreate(nullptr);
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    // Replacing a tag keeps its place in the directory.
    const u16 gamma18 = 0x01CC;
    // The new curve has one entry like the old one, so the sizes stay as they were. What shows the
    // replacement is the stored value, and its place between wtpt and gTRC shows that the order
    // was kept.
    CurveView replacement{1, &gamma18};
    ASSERT_EQ(SetCurveTag(p, Sig("rTRC"), &replacement), 1u);

    BlockGuard<u8> image(ProfileSerialize(ProfileOf(p)));
    ASSERT_TRUE(image);
    const u8 *b = image.get();
    // The header (128), the tag count (4) and three 12-byte entries end at 168. The elements then
    // take 168 + 20 = 188 and 188 + 14 = 202, rounded up to 204, and 204 + 524 gives 728.
    EXPECT_EQ(ReadBE32(b), 728u);
    // Serializing also updates the size in the profile's own header, not just in the returned
    // bytes.
    EXPECT_EQ(ProfileOf(p)->header.size, 728u);
    EXPECT_EQ(ReadBE32(b + 128), 3u);
    // Signature, offset and size per tag. The size is the unpadded one: rTRC is listed with 14
    // bytes although the next element starts 16 bytes after it.
    const u32 expected[3][3] = {
        {Sig("wtpt"), 168, 20}, {Sig("rTRC"), 188, 14}, {Sig("gTRC"), 204, 524}};
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(ReadBE32(b + 132 + 12 * k), expected[k][0]) << k;
        EXPECT_EQ(ReadBE32(b + 136 + 12 * k), expected[k][1]) << k;
        EXPECT_EQ(ReadBE32(b + 140 + 12 * k), expected[k][2]) << k;
    }
    // Within an XYZ element the type is at 0, a reserved word at 4 and X, Y and Z at 8, 12 and 16,
    // hence 176 for X and 184 for Z.
    EXPECT_EQ(ReadBE32(b + 168), Sig("XYZ "));
    EXPECT_EQ(ReadBE32(b + 176), 0xF6D6u);
    EXPECT_EQ(ReadBE32(b + 184), 0xD32Du);
    EXPECT_EQ(ReadBE32(b + 188), Sig("curv"));
    EXPECT_EQ(ReadBE32(b + 196), 1u);
    // The first curve entry follows the type, the reserved word and the count: 188 + 12 = 200.
    // Finding 0x01CC and not 0x0233 there shows that the second SetCurveTag took effect.
    EXPECT_EQ(ReadBE16(b + 200), 0x01CC);
    EXPECT_EQ(ReadBE16(b + 202), 0u);  // padding of the 14-byte element
    // The last table entry lies at 204 + 12 + 510 = 726, the final two bytes of the 728-byte
    // image.
    EXPECT_EQ(ReadBE16(b + 204 + 12 + 2 * 255), 65535u);
    // The header's tail, bytes 100 to 127, has to be zero, so the block may not keep whatever its
    // memory held before.
    for (u32 i = 100; i < 128; ++i) EXPECT_EQ(b[i], 0u) << i;
    EXPECT_EQ(ReadBE32(b + 36), Sig("acsp"));
    EXPECT_EQ(ReadBE32(b + 8), 0x02200000u);

    // The image reads back as a memory profile with the same tags.
    ProfileHandle back = ProfileOpen(QV2_SOURCE_MEMORY, b, 728);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(ProfileLoadTags(back, TAGS_ALL), 1u);
    u32 x = 0, y = 0, z = 0;
    ASSERT_EQ(GetXYZTag(back, Sig("wtpt"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 0xF6D6u);
    EXPECT_EQ(z, 0xD32Du);
    CurveView c{};
    ASSERT_EQ(GetCurveTag(back, Sig("gTRC"), &c), 1u);
    ASSERT_EQ(c.count, 256u);
    // Entry 128 is 0x8080, the same in either byte order, so this checks position and scale; the
    // wtpt words above are the ones that depend on byte order.
    EXPECT_EQ(c.entries[128], 128 * 257);
    EXPECT_EQ(ProfileClose(back), 1u);
    EXPECT_EQ(ProfileClose(p), 1u);
}

// The smallest image is the 128-byte header plus the 4-byte tag count, which is written even when
// it is zero.
TEST_F(ProfileWriterTest, ProfileWithoutTagsIs132Bytes) {
    ProfileHandle p = ProfileCreate(nullptr);
    ASSERT_NE(p, nullptr);
    BlockGuard<u8> image(ProfileSerialize(ProfileOf(p)));
    ASSERT_TRUE(image);
    EXPECT_EQ(ReadBE32(image.get()), 132u);
    EXPECT_EQ(ReadBE32(image.get() + 128), 0u);
    EXPECT_EQ(ProfileClose(p), 1u);
}

TEST_F(ProfileWriterTest, SerializeOutOfMemoryReturnsNullWithCode1) {
    ProfileHandle p = ProfileCreate(nullptr);
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    // Cleared first so that the code checked below must come from the serializer and not from an
    // earlier call.
    profileError = 0;
    // Armed after the tags are set, because setting them could otherwise use up the one failure
    // before the serializer runs.
    SetAllocFailure(1);
    EXPECT_EQ(ProfileSerialize(ProfileOf(p)), nullptr);
    EXPECT_EQ(profileError, QV2_ERR_NO_MEMORY);
    // The profile stays usable after the failed call, and having no name it closes with success
    // and saves nothing.
    EXPECT_EQ(ProfileClose(p), 1u);
}

TEST_F(ProfileWriterTest, CloseWritesFileAndKeepsOneBackup) {
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "out.icc";
    const std::vector<u8> original = {'o', 'l', 'd'};
    WriteAll(name, original);
    // The older backup has different contents from the file, so the checks can tell which of the
    // two ends up under the backup name.
    WriteAll(name + ".bak", {'o', 'l', 'd', 'e', 'r'});

    ProfileHandle p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    ASSERT_EQ(ProfileClose(p), 1u);
    std::vector<u8> first = ReadAll(name);
    ASSERT_EQ(first.size(), 728u);
    // The size field at offset 0 has to match the length on disk, which rules out both a cut file
    // and trailing bytes.
    EXPECT_EQ(ReadBE32(first.data()), first.size());
    EXPECT_EQ(ReadAll(name + ".bak"), original);

    // Saving again moves the first save to the backup, replacing the older one.
    p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    // This profile has no tags, so its 132-byte file cannot be mistaken for the 728-byte one that
    // should now be the backup.
    ASSERT_EQ(ProfileClose(p), 1u);
    EXPECT_EQ(ReadAll(name).size(), 132u);
    EXPECT_EQ(ReadAll(name + ".bak"), first);
}

TEST_F(ProfileWriterTest, UnnamedProfileAndDiscardWriteNothing) {
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "kept.icc";
    WriteAll(name, {'k', 'e', 'p', 't'});
    ProfileHandle p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    // Discarding ends the profile as closing does, but skips the save: the named file keeps its
    // bytes and no backup appears.
    EXPECT_EQ(ProfileDiscard(p), 1u);
    EXPECT_EQ(ReadAll(name), (std::vector<u8>{'k', 'e', 'p', 't'}));
    EXPECT_FALSE(Exists(name + ".bak"));

    p = ProfileCreate(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ProfileClose(p), 1u);
    // Saving without a profile is refused with 0, whereas closing a profile that has no name
    // succeeds.
    EXPECT_EQ(ProfileSaveFile(nullptr), 0u);
}

TEST_F(ProfileWriterTest, NameLongerThanBackupBufferIsRefusedUntouched) {
    TempDir dir{"qv2-writer"};
    // A full name of 251 characters is the longest whose backup name fits the buffer.
    std::string fits = dir.path + "/";
    // Fills the name up to the limit whatever the length of the temporary directory's path. That
    // path must itself be shorter than the limit, because the subtraction is unsigned. With 251
    // characters, \".bak\" and the terminator make 256.
    fits += std::string(PROFILE_NAME_MAX - fits.size(), 'a');
    ASSERT_EQ(fits.size(), 251u);
    ProfileHandle p = ProfileCreate(fits.c_str());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ProfileClose(p), 1u);
    // The first save found no file to keep, so a second one is needed before the 255-character
    // backup name is actually used.
    p = ProfileCreate(fits.c_str());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ProfileClose(p), 1u);
    EXPECT_TRUE(Exists(fits + ".bak"));

    // One more character makes the backup name 256 long, 257 with its terminator.
    const std::string tooLong = fits + "b";
    WriteAll(tooLong, {'x'});
    p = ProfileCreate(tooLong.c_str());
    // The length is not judged at creation: the handle is valid, and the refusal comes from the
    // close, before the existing file is moved or written.
    ASSERT_NE(p, nullptr);
    profileError = 0;
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(ReadAll(tooLong), (std::vector<u8>{'x'}));
    EXPECT_FALSE(Exists(tooLong + ".bak"));
}

TEST_F(ProfileWriterTest, OutOfMemoryLeavesExistingFileInPlace) {
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "out.icc";
    WriteAll(name, {'o', 'l', 'd'});
    ProfileHandle p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    profileError = 0;
    SetAllocFailure(1);  // the image, the first allocation of the save
    // A close that fails to save still releases the handle; TearDown's count would show it
    // otherwise.
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_NO_MEMORY);
    EXPECT_EQ(ReadAll(name), (std::vector<u8>{'o', 'l', 'd'}));
    EXPECT_FALSE(Exists(name + ".bak"));
}

TEST_F(ProfileWriterTest, UnwritableTargetsGiveCode4) {
    TempDir dir{"qv2-writer"};
    // A directory of the file's name is neither moved aside nor replaced.
    const std::string asDir = dir / "taken.icc";
    // The name is occupied by something that is not a regular file, so the save must stop before
    // its renames, which could move a directory as easily as a file.
    ASSERT_TRUE(std::filesystem::create_directory(asDir));
    ProfileHandle p = ProfileCreate(asDir.c_str());
    ASSERT_NE(p, nullptr);
    profileError = 0;
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
    EXPECT_TRUE(std::filesystem::is_directory(asDir));
    EXPECT_FALSE(Exists(asDir + ".bak"));

    // A directory that does not exist cannot be written to.
    p = ProfileCreate((dir / "missing/x.icc").c_str());
    ASSERT_NE(p, nullptr);
    profileError = 0;
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
}

TEST_F(ProfileWriterTest, WriteProtectedFileAndDirectoryAreLeftAlone) {
    // Some users and systems can write despite the protection, and then the refusals below would
    // not happen.
    if (const char *why = WriteProtectionUnenforced()) GTEST_SKIP() << why;
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "ro.icc";
    WriteAll(name, {'r', 'o'});
    ASSERT_TRUE(MakeReadOnly(name));
    ProfileHandle p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    profileError = 0;
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
    EXPECT_EQ(ReadAll(name), (std::vector<u8>{'r', 'o'}));
    EXPECT_FALSE(Exists(name + ".bak"));

    // In a read-only directory the old file cannot be renamed: 4, the file untouched.
    if (const char *why = PosixPermissionsUnenforced()) GTEST_SKIP() << why;
    const std::string other = dir / "rw.icc";
    WriteAll(other, {'r', 'w'});
    // The directory is locked after the file is written, since creating the file needs the very
    // permission being taken away. The file itself stays writable, so the refusal comes from the
    // directory alone.
    ASSERT_TRUE(MakeReadOnly(dir.path));
    p = ProfileCreate(other.c_str());
    ASSERT_NE(p, nullptr);
    profileError = 0;
    EXPECT_EQ(ProfileClose(p), 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS);
    EXPECT_EQ(ReadAll(other), (std::vector<u8>{'r', 'w'}));
}

TEST_F(ProfileWriterTest, ShortWriteGivesCode5) {
    // A file-size limit makes the write come up short, for any user.
    if (FileSizeLimit::unsupported) GTEST_SKIP() << FileSizeLimit::unsupported;
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "short.icc";
    WriteAll(name, {'o', 'l', 'd'});
    ProfileHandle p = ProfileCreate(name.c_str());
    ASSERT_NE(p, nullptr);
    AddThreeTags(p);
    u32 result;
    {
        // The limit of 100 bytes is well under the 728 of the image. The inner scope lifts it
        // before the results are checked, so that it does not affect other output of the test
        // program.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.active);
        profileError = 0;
        result = ProfileClose(p);
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(profileError, QV2_ERR_FILE_DATA);
    // The short write went to a temporary: the old file stays in place, nothing else is left.
    EXPECT_EQ(ReadAll(name), (std::vector<u8>{'o', 'l', 'd'}));
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"short.icc"});
}

// Each rename of the save failing in turn (the old backup set aside, the old file moved to the
// backup name, the new file put in place): 4, and both files as they were.
TEST_F(ProfileWriterTest, FailedRenamesGiveCode4AndKeepBothFiles) {
    TempDir dir{"qv2-writer"};
    const std::string name = dir / "r.icc";
    WriteAll(name, {'o', 'l', 'd'});
    WriteAll(name + ".bak", {'o', 'l', 'd', 'e', 'r'});
    // The two files are written once, before the loop, so each pass starts from what the failed
    // save before it left behind. A pass that did not restore them would upset the following
    // passes too.
    for (u32 nth = 1; nth <= 3; ++nth) {
        ProfileHandle p = ProfileCreate(name.c_str());
        ASSERT_NE(p, nullptr);
        AddThreeTags(p);
        // Armed just before the close, so that the count of renames starts with the save. The
        // value nth picks which of its three renames fails.
        SetSafeWriteFault(SafeWriteFault::RENAME, nth);
        profileError = 0;
        EXPECT_EQ(ProfileClose(p), 0u) << nth;
        EXPECT_EQ(profileError, QV2_ERR_FILE_ACCESS) << nth;
        EXPECT_EQ(ReadAll(name), (std::vector<u8>{'o', 'l', 'd'})) << nth;
        EXPECT_EQ(ReadAll(name + ".bak"), (std::vector<u8>{'o', 'l', 'd', 'e', 'r'})) << nth;
        // The full listing also catches leftovers that the content checks miss, such as the
        // temporary or a backup still set aside under another name.
        EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"r.icc", "r.icc.bak"})) << nth;
    }
}

}  // namespace
