// The file-system layer: exclusive binary creation, replacing renames, lengths and queries, the
// same on Linux and Windows.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_helpers.h"

namespace {

// Bytes a text-mode stream would change on Windows: line ends, a lone carriage return,
// end-of-file (0x1A) and a zero.
const std::vector<u8> AWKWARD = {'a', '\r', '\n', 'b', '\n', 0x1A, 'c', '\r', 0, 0xFF, '\n'};

TEST(CreateNewFile, WritesExactBytesAndNeverCapturesAnExistingFile) {
    TempDir dir{"qv2-platform"};
    const std::string name = dir / "new.bin";
    std::FILE *f = CreateNewFile(name.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(AWKWARD.data(), 1, AWKWARD.size(), f), AWKWARD.size());
    EXPECT_TRUE(FlushToDisk(f));
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(ReadAll(name), AWKWARD);

    // A second creation of the same name fails with EEXIST and leaves the file as it was.
    errno = 0;
    EXPECT_EQ(CreateNewFile(name.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(name), AWKWARD);

    // Nothing is created where no file can be.
    errno = 0;
    EXPECT_EQ(CreateNewFile((dir / "missing/new.bin").c_str()), nullptr);
    EXPECT_NE(errno, EEXIST);
    EXPECT_EQ(CreateNewFile(nullptr), nullptr);
}

TEST(RenameOver, ReplacesAnExistingTarget) {
    TempDir dir{"qv2-platform"};
    const std::string from = dir / "from", to = dir / "to";
    WriteAll(from, AWKWARD);
    WriteAll(to, {'o', 'l', 'd'});
    ASSERT_TRUE(RenameOver(from.c_str(), to.c_str()));
    EXPECT_EQ(ReadAll(to), AWKWARD);
    EXPECT_FALSE(Exists(from));
    // Onto a name that does not exist yet, too; a missing source fails.
    ASSERT_TRUE(RenameOver(to.c_str(), from.c_str()));
    EXPECT_EQ(ReadAll(from), AWKWARD);
    EXPECT_FALSE(RenameOver(to.c_str(), from.c_str()));
    EXPECT_EQ(ReadAll(from), AWKWARD);
}

TEST(StreamLength, CountsBytesAndRewinds) {
    TempDir dir{"qv2-platform"};
    const std::string empty = dir / "empty", awkward = dir / "awkward";
    WriteAll(empty, {});
    WriteAll(awkward, AWKWARD);
    for (const auto &[name, length] :
         {std::pair{empty, 0u}, std::pair{awkward, unsigned(AWKWARD.size())}}) {
        std::FILE *f = std::fopen(name.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fgetc(f);
        EXPECT_EQ(StreamLength(f), s64(length)) << name;
        EXPECT_EQ(std::ftell(f), 0) << name;
        std::fclose(f);
    }
}

TEST(FileQueries, TellFilesFromDirectoriesAndMissingNames) {
    TempDir dir{"qv2-platform"};
    const std::string file = dir / "file", sub = dir / "sub", missing = dir / "missing";
    WriteAll(file, {'x'});
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_TRUE(FileExists(sub.c_str()));
    EXPECT_FALSE(FileExists(missing.c_str()));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(IsRegularFile(file.c_str()));
    EXPECT_FALSE(IsRegularFile(sub.c_str()));
    EXPECT_FALSE(IsRegularFile(missing.c_str()));
    EXPECT_FALSE(IsRegularFile(nullptr));
    EXPECT_TRUE(FileWritable(file.c_str()));
    EXPECT_FALSE(FileWritable(missing.c_str()));
    EXPECT_FALSE(FileWritable(nullptr));
    if (const char *why = WriteProtectionUnenforced()) GTEST_SKIP() << why;
    ASSERT_TRUE(MakeReadOnly(file));
    EXPECT_FALSE(FileWritable(file.c_str()));
}

}  // namespace
