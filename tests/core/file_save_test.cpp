/*
 * Exercises SaveFileReplacing and the naming of its temporaries on real folders. Most tests set up
 * a starting state, take a Snapshot of the whole folder, save once and compare the folder again,
 * so a stray temporary is noticed just like a damaged file. Failures come from switches such as
 * SetSafeWriteFault and SetAllocFailure, which are armed only after the files and the snapshot are
 * ready, so that they strike the save and not the preparation.
 */
#include "core/file_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/heap.h"
#include "platform/file_system.h"
#include "support/file_helpers.h"

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace qv2;

namespace {

using Bytes = std::vector<u8>;
using Files = std::map<std::string, Bytes>;

// Every file of a directory with its content.
Files Snapshot(const std::string &directory) {
    // The map is keyed by bare name, so two snapshots are equal only when the same names hold the
    // same bytes, in whatever order the folder was listed.
    Files files;
    for (const std::string &name : Entries(directory))
        files[name] = ReadAll(directory + "/" + name);
    return files;
}

// Longer than the "old" and "older" of Prepare and with other bytes, so neither a partial write
// nor an untouched file can pass for the new content.
const Bytes NEW_BYTES(5000, 'n');

// Which of t.icc and t.icc.bak exist before the save.
struct Start {
    bool target, backup;
};
// The third entry is a backup without a target: there is nothing to back up then, so the existing
// backup has to survive even when a backup is asked for.
constexpr Start STARTS[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// The two contents differ, so a snapshot shows which old file ended up under which name: after a
// save with backup, t.icc.bak must hold "old" and no longer "older".
void Prepare(const TempDir &dir, const Start &start) {
    if (start.target) WriteAll(dir / "t.icc", {'o', 'l', 'd'});
    if (start.backup) WriteAll(dir / "t.icc.bak", {'o', 'l', 'd', 'e', 'r'});
}

SaveOutcome Save(const TempDir &dir, bool withBackup) {
    const std::string target = dir / "t.icc", backup = dir / "t.icc.bak";
    // A null backup path asks for a save that keeps no backup.
    return SaveFileReplacing(target.c_str(), NEW_BYTES.data(), u32(NEW_BYTES.size()),
                             withBackup ? backup.c_str() : nullptr);
}

// With hard links, and with copies where the file system has none.
TEST(FileSave, SuccessLeavesTheNewFileAndTheOldOneAsBackup) {
    for (const Start &start : STARTS)
        for (bool withBackup : {false, true})
            for (bool links : {true, false}) {
                // Four digits name the failing combination: "1011" is an existing target, no
                // existing backup, a backup asked for, and hard links available.
                SCOPED_TRACE(std::to_string(start.target) + std::to_string(start.backup) +
                             std::to_string(withBackup) + std::to_string(links));
                TempDir dir{"qv2-save"};
                Prepare(dir, start);
                Files expected = Snapshot(dir.path);
                expected["t.icc"] = NEW_BYTES;
                // The backup changes only if one was asked for and there was a target to keep;
                // otherwise the snapshot's entry, or its absence, stays the expectation.
                if (withBackup && start.target) expected["t.icc.bak"] = {'o', 'l', 'd'};
                if (!links) SetSafeWriteFault(SafeWriteFault::NO_LINKS);
                ASSERT_EQ(Save(dir, withBackup), SaveOutcome::SAVED);
                EXPECT_EQ(Snapshot(dir.path), expected);
            }
}

#if defined(__linux__)
// The new file has no name until it is complete: while it is written, the folder holds only
// what it held before.
TEST(FileSave, TheNewFileIsUnnamedWhileWritten) {
    TempDir dir{"qv2-save"};
    const std::string target = dir / "t.icc";
    std::FILE *file = CreateUnnamedFile(target.c_str());
    ASSERT_NE(file, nullptr) << "this file system has no unnamed files";
    EXPECT_EQ(std::fwrite("new", 1, 3, file), 3u);
    // The content is flushed before the file gets its name, so the name never stands for data
    // still in a buffer.
    EXPECT_TRUE(FlushToDisk(file));
    EXPECT_TRUE(Entries(dir.path).empty());
    ASSERT_TRUE(NameUnnamedFile(file, target.c_str()));
    // Naming must refuse a name that is taken instead of replacing its file. Clearing errno first
    // proves that EEXIST comes from this second call.
    errno = 0;
    EXPECT_FALSE(NameUnnamedFile(file, target.c_str()));
    EXPECT_EQ(errno, EEXIST);
    std::fclose(file);
    EXPECT_EQ(ReadAll(target), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"t.icc"});
}

// Temporaries of ended processes go with the next save that renames; a running process's,
// and names of any other form, stay.
TEST(FileSave, TemporariesOfEndedProcessesAreRemoved) {
    TempDir dir{"qv2-save"};
    // A child that has ended supplies the id of a process that is no longer running. It leaves by
    // _exit so that it runs none of the test program's exit handlers, and waitpid must reap it,
    // since a zombie's id still counts as existing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    char dead[64], live[64];
    std::snprintf(dead, sizeof dead, ".qv2-%lx-3.tmp", static_cast<unsigned long>(child));
    // The process id is written in hexadecimal: process 4660 would give ".qv2-1234-3.tmp". The
    // parent is certain to be another process than this one.
    std::snprintf(live, sizeof live, ".qv2-%lx-3.tmp", static_cast<unsigned long>(getppid()));
    for (const char *name :
         std::initializer_list<const char *>{dead, live, ".qv2-zz-3.tmp", ".qv2-1-3.tmpx", "x.tmp"})
        WriteAll(dir / name, {'l'});
    WriteAll(dir / "t.icc", {'o'});
    ASSERT_EQ(Save(dir, true), SaveOutcome::SAVED);
    // Only the ended process's file is missing here. The list is sorted at run time because the
    // place of the live name depends on the parent's id.
    std::vector<std::string> kept = {".qv2-1-3.tmpx", live,        ".qv2-zz-3.tmp",
                                     "t.icc",         "t.icc.bak", "x.tmp"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(dir.path), kept);
}
#endif

// A short write or any one failing rename: every file as it was and no temporary left.
TEST(FileSave, EveryFailureLeavesTheFilesAsTheyWere) {
    struct Fault {
        SafeWriteFault kind;
        u32 nth;
        SaveOutcome outcome;
    };
    // The second member counts from 1, so {RENAME, 2} lets the first rename through and fails the
    // next, when part of the exchange has to be undone.
    const Fault faults[] = {{SafeWriteFault::SHORT_WRITE, 1, SaveOutcome::SHORT_WRITE},
                            {SafeWriteFault::RENAME, 1, SaveOutcome::NOT_REPLACED},
                            {SafeWriteFault::RENAME, 2, SaveOutcome::NOT_REPLACED},
                            {SafeWriteFault::RENAME, 3, SaveOutcome::NOT_REPLACED}};
    for (const Start &start : STARTS)
        for (bool withBackup : {false, true})
            for (const Fault &f : faults)
                for (bool links : {true, false}) {
                    // The renames a save makes: the new file's, then with a backup and an existing
                    // target the target's and (before both) an existing backup's.
                    const u32 renames = 1 + (withBackup && start.target ? 1 + start.backup : 0);
                    // With target, backup and withBackup all true there are 1 + 1 + 1 = 3 renames;
                    // without an existing target there is 1. A fault numbered beyond that would
                    // never strike, and the save would rightly succeed.
                    if (f.kind == SafeWriteFault::RENAME && f.nth > renames) continue;
                    SCOPED_TRACE(std::to_string(start.target) + std::to_string(start.backup) +
                                 std::to_string(withBackup) + " fault " +
                                 std::to_string(u32(f.kind)) + "/" + std::to_string(f.nth) +
                                 (links ? "" : " without links"));
                    TempDir dir{"qv2-save"};
                    Prepare(dir, start);
                    const Files before = Snapshot(dir.path);
                    // NO_LINKS has to add to the counted fault, not replace it, or the save
                    // without links would succeed.
                    SetSafeWriteFault(f.kind, f.nth);
                    if (!links) SetSafeWriteFault(SafeWriteFault::NO_LINKS);
                    EXPECT_EQ(Save(dir, withBackup), f.outcome);
                    EXPECT_EQ(Snapshot(dir.path), before);
                }
}

TEST(FileSave, NoMemoryOrNoFolderTouchesNothing) {
    TempDir dir{"qv2-save"};
    Prepare(dir, {true, true});
    const Files before = Snapshot(dir.path);
    // Switched off with 0 before the folder is read again.
    SetAllocFailure(1);
    EXPECT_EQ(Save(dir, true), SaveOutcome::NO_MEMORY);
    SetAllocFailure(0);
    EXPECT_EQ(Snapshot(dir.path), before);
    // The parent folder does not exist, so no new file can be created beside the target; the
    // unchanged snapshot also shows that the folder is not made on the way.
    const std::string missing = dir / "missing/t.icc";
    EXPECT_EQ(SaveFileReplacing(missing.c_str(), "x", 1), SaveOutcome::NOT_CREATED);
    EXPECT_EQ(Snapshot(dir.path), before);
}

// Leftovers of interrupted saves, even under the very names this process tries next, are
// skipped and kept.
TEST(FileSave, LeftoverTemporariesNeverBlockASave) {
    TempDir dir{"qv2-save"};
    const std::string target = dir / "t.icc";
    char name[512];
    for (u32 k = 0; k < 40; ++k) {
        // Counting up from the process's own next sequence number makes the save's first choices
        // collide with these files.
        ASSERT_TRUE(TemporaryName(target.c_str(), NextTemporarySequence() + k, name, sizeof name));
        WriteAll(name, {u8(k)});
    }
    const Files leftovers = Snapshot(dir.path);
    // Forty entries prove that the forty names were all different.
    ASSERT_EQ(leftovers.size(), 40u);
    ASSERT_EQ(Save(dir, true), SaveOutcome::SAVED);
    // The first save finds no target and so makes no backup; the second moves the first one's
    // bytes to t.icc.bak, which is why both files are expected to hold NEW_BYTES.
    ASSERT_EQ(Save(dir, true), SaveOutcome::SAVED);
    Files expected = leftovers;
    expected["t.icc"] = NEW_BYTES;
    expected["t.icc.bak"] = NEW_BYTES;
    EXPECT_EQ(Snapshot(dir.path), expected);
}

// A temporary's name is short whatever the target's, in the target's folder.
TEST(FileSave, TemporaryNamesAreShortAndBesideTheTarget) {
    TempDir dir{"qv2-save"};
    // A file name of 240 characters, or as long as Windows' path limit (259) lets the whole name
    // be.
#if defined(_WIN32)
    const std::size_t length = 259 - dir.path.size() - 1;
#else
    const std::size_t length = 240;
#endif
    const std::string target = dir / std::string(length, 'L');
    char name[512];
    // The largest sequence number gives the most digits, so the length limit is tested at its
    // worst.
    ASSERT_TRUE(TemporaryName(target.c_str(), 0xFFFFFFFFu, name, sizeof name));
    EXPECT_EQ(std::string(name).rfind(dir.path + "/", 0), 0u);
    EXPECT_LE(std::strlen(name), dir.path.size() + 1 + TEMPORARY_NAME_MAX);
    EXPECT_EQ(std::string(name).find('/', dir.path.size() + 1), std::string::npos);
    // This size leaves no room for the slash and the terminating zero beside a name of the
    // greatest length; the call must fail and not cut the name short.
    EXPECT_FALSE(TemporaryName(target.c_str(), 0, name, dir.path.size() + TEMPORARY_NAME_MAX));
    ASSERT_TRUE(TemporaryName("bare.icc", 3, name, sizeof name));
    EXPECT_EQ(std::strchr(name, '/'), nullptr);
    // The long target itself is saved (and backed up) normally.
    WriteAll(target, {'o'});
    // Four characters are exchanged for four, so the backup's name is as long as the target's and
    // stays within the same limit.
    const std::string backup = target.substr(0, target.size() - 4) + ".bak";
    ASSERT_EQ(SaveFileReplacing(target.c_str(), "new", 3, backup.c_str()), SaveOutcome::SAVED);
    EXPECT_EQ(ReadAll(target), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(ReadAll(backup), Bytes{'o'});
}

TEST(FileSave, FullDiskLeavesTheFilesAsTheyWere) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs the superuser";
    WriteAll(disk / "t.icc", {'o', 'l', 'd'});
    WriteAll(disk / "t.icc.bak", {'o', 'l', 'd', 'e', 'r'});
    // Filled after the old files are written and before the snapshot, so whatever fills the disk
    // is in both snapshots.
    disk.Fill();
    const Files before = Snapshot(disk.dir.path);
    const std::string target = disk / "t.icc", backup = disk / "t.icc.bak";
    EXPECT_EQ(
        SaveFileReplacing(target.c_str(), NEW_BYTES.data(), u32(NEW_BYTES.size()), backup.c_str()),
        SaveOutcome::SHORT_WRITE);
    EXPECT_EQ(Snapshot(disk.dir.path), before);
}

}  // namespace
