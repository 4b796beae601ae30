// Saves that nothing can break: device links killed at random points of their save, opened
// and saved by other threads meanwhile; special files refused before they are read; and a
// transform not expanded under a call that uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/status.h"
#include "core/transform_list.h"
#include "qv2/api.h"
#include "support/file_helpers.h"
#include "support/random.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<u8>;

TransformHandle SrgbToSrgb(int32_t mode) {
    ProfileHandle a = QV2CreateStandardProfile(QV2_STANDARD_SRGB);
    ProfileHandle b = QV2CreateStandardProfile(QV2_STANDARD_WIDE_GAMUT_RGB);
    ProfileHandle chain[2] = {a, b};
    const uint32_t intents[2] = {QV2_INTENT_PERCEPTUAL, QV2_INTENT_PERCEPTUAL};
    TransformHandle t = QV2CreateTransform(chain, 2, intents, 2, nullptr, 0, mode);
    QV2CloseProfile(a);
    QV2CloseProfile(b);
    return t;
}

#if !defined(_WIN32)
// A save killed (SIGKILL) at a random instant, 200 times: the link is always the old file or
// the new one in full, the backup the old backup or the old link (the old link whenever the new
// one is in place), and nothing else is ever left.
TEST(KilledSaves, DeviceLinkIsAlwaysTheOldOrTheNewFile) {
    TransformHandle old8 = SrgbToSrgb(QV2_BUILD_AUTO8), new8 = SrgbToSrgb(QV2_BUILD_AUTO16);
    ASSERT_NE(old8, nullptr);
    ASSERT_NE(new8, nullptr);
    const uint16_t unit = 3;
    // The units name built-in profiles by their own numbers: 24 is sRGB, 25 the wide-gamut RGB.
    const ProfileSource srgb{QV2_PROFILE_FROM_STANDARD, 24, nullptr},
        wide{QV2_PROFILE_FROM_STANDARD, 25, nullptr};
    ASSERT_EQ(CMPColorMatching_init16(unit, 0, &srgb, &wide), 0);

    TempDir dir{"qv2-killed"};
    const std::string link = dir / "link.icc", backup = link + ".bak";
    ASSERT_EQ(QV2SaveTransformToIcc(old8, QV2_LUT_MFT1, link.c_str()), 1u);
    const Bytes oldBackup = ReadAll(link);
    ASSERT_EQ(QV2SaveTransformToIcc(old8, QV2_LUT_MFT2, link.c_str()), 1u);
    const Bytes oldLink = ReadAll(link);
    // What each save writes (the date in the header is that of the save: compared without it).
    auto sameLink = [](const Bytes &a, const Bytes &b) {
        return a.size() == b.size() && a.size() > 36 &&
               std::equal(a.begin(), a.begin() + 24, b.begin()) &&
               std::equal(a.begin() + 36, a.end(), b.begin() + 36);
    };
    ASSERT_EQ(QV2SaveTransformToIcc(new8, QV2_LUT_MFT2, (dir / "new.icc").c_str()), 1u);
    const Bytes newByHandle = ReadAll(dir / "new.icc");
    ASSERT_EQ(CMPSaveDeviceLinkProfile(unit, (dir / "new.icc").c_str()), 0);
    const Bytes newByUnit = ReadAll(dir / "new.icc");
    std::remove((dir / "new.icc").c_str());
    std::remove((dir / "new.icc.bak").c_str());

    fixtures::Random random(25);
    struct Counts {
        int oldKept = 0, newInPlace = 0;
    } counts[2];
    auto save = [&](bool byUnit) {
        return byUnit ? CMPSaveDeviceLinkProfile(unit, link.c_str()) == 0
                      : QV2SaveTransformToIcc(new8, QV2_LUT_MFT2, link.c_str()) == 1;
    };
    // The delays run up to a little beyond a whole save in a child, so that every step of it is
    // hit: the time of the slowest of three unkilled ones.
    std::chrono::microseconds span[2]{};
    for (bool byUnit : {false, true})
        for (int k = 0; k < 3; ++k) {
            WriteAll(link, oldLink);
            WriteAll(backup, oldBackup);
            const auto start = std::chrono::steady_clock::now();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) _exit(save(byUnit) ? 0 : 1);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            span[byUnit] =
                std::max(span[byUnit], std::chrono::duration_cast<std::chrono::microseconds>(
                                           (std::chrono::steady_clock::now() - start) * 11 / 10));
        }
    int interruptedRenames = 0;
    for (int kill = 0; kill < 200; ++kill) {
        const bool byUnit = kill % 2 == 1;
        const bool withBackup = kill % 4 < 2;
        WriteAll(link, oldLink);
        std::remove(backup.c_str());
        if (withBackup) WriteAll(backup, oldBackup);
        const auto delay = std::chrono::microseconds(random.next() % (span[byUnit].count() + 1));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(save(byUnit) ? 0 : 1);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) +
                     " us");
        const Bytes now = ReadAll(link), kept = ReadAll(backup);
        const Bytes &expectedNew = byUnit ? newByUnit : newByHandle;
        const bool isOld = now == oldLink, isNew = sameLink(now, expectedNew);
        ASSERT_TRUE(isOld || isNew) << "a link of " << now.size() << " bytes";
        if (isNew) {
            EXPECT_EQ(kept, oldLink);
        } else if (withBackup) {
            EXPECT_TRUE(kept == oldBackup || kept == oldLink);
        } else {
            EXPECT_TRUE(!Exists(backup) || kept == oldLink);
        }
        std::vector<std::string> expected = {"link.icc"};
        if (withBackup || Exists(backup)) expected.push_back("link.icc.bak");
        // Killed in the instant between naming its files and renaming them (a few system
        // calls), a save can leave a temporary: the next save that renames removes it.
        if (Entries(dir.path) != expected) {
            ++interruptedRenames;
            const std::string other = dir / "other.icc";
            WriteAll(other, {'o'});
            ASSERT_EQ(QV2SaveTransformToIcc(old8, QV2_LUT_MFT2, other.c_str()), 1u);
            std::remove(other.c_str());
            std::remove((other + ".bak").c_str());
        }
        EXPECT_EQ(Entries(dir.path), expected);
        ++(isNew ? counts[byUnit].newInPlace : counts[byUnit].oldKept);
    }
    for (const Counts &c : counts)
        std::printf("[ kills    ] old link kept %d, new link in place %d\n", c.oldKept,
                    c.newInPlace);
    std::printf("[ kills    ] %d left a temporary for the next save\n", interruptedRenames);
    EXPECT_EQ(CMPColorMatching_end16(unit), 0);
    QV2DeleteTransform(old8);
    QV2DeleteTransform(new8);
}
#endif

#if !defined(_WIN32)
// While one thread saves a link again and again, other threads open it all the time and save
// it too: every open finds a whole profile and every save succeeds. (Not on Windows, where a
// file open for reading cannot be renamed over.)
TEST(ConcurrentSaves, OpensAndSavesBesideASaveNeverFail) {
    TransformHandle t = SrgbToSrgb(QV2_BUILD_AUTO8);
    ASSERT_NE(t, nullptr);
    TempDir dir{"qv2-concurrent"};
    const std::string link = dir / "link.icc";
    ASSERT_EQ(QV2SaveTransformToIcc(t, QV2_LUT_MFT2, link.c_str()), 1u);
    std::atomic<bool> done{false};
    std::atomic<int> failedOpens{0}, opens{0}, failedSaves{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&] {
            while (!done) {
                ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_FILE, link.c_str(), 0);
                ++opens;
                if (p == nullptr) {
                    ++failedOpens;
                    continue;
                }
                QV2CloseProfile(p);
            }
        });
    auto saver = [&](int count) {
        for (int k = 0; k < count; ++k)
            if (QV2SaveTransformToIcc(t, QV2_LUT_MFT2, link.c_str()) != 1) ++failedSaves;
    };
    std::thread second(saver, 100);
    saver(100);
    second.join();
    done = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failedOpens.load(), 0) << "of " << opens.load() << " opens";
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"link.icc", "link.icc.bak"}));
    QV2DeleteTransform(t);
}

// A FIFO or a device named as a profile or a transform file is refused with 4 before anything
// is read: the open does not block, the read does not run on.
TEST(SpecialFiles, AreRefusedWithCode4) {
    TempDir dir{"qv2-special"};
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        auto open = std::async(std::launch::async, [&] {
            QV2ResetErrorCode();
            ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_FILE, name.c_str(), 0);
            const u32 code = QV2GetLastError();
            if (p != nullptr) QV2CloseProfile(p);
            QV2ResetErrorCode();
            TransformHandle t = QV2LoadTransform(QV2_SOURCE_FILE, name.c_str());
            if (t != nullptr) QV2DeleteTransform(t);
            return std::pair{code, QV2GetLastError()};
        });
        if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // Writers that come and go let each blocked open and read end, so the test can.
            while (open.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) close(writer);
            }
            continue;
        }
        const auto codes = open.get();
        EXPECT_EQ(codes.first, QV2_ERR_FILE_ACCESS);
        EXPECT_EQ(codes.second, QV2_ERR_FILE_ACCESS);
    }
}
#endif

// An expansion is refused while another call holds the transform, and goes through once it
// has ended.
TEST(ExpandTransform, IsRefusedWhileTheTransformIsInUse) {
    TransformHandle t = SrgbToSrgb(QV2_BUILD_AUTO8);
    ASSERT_NE(t, nullptr);
    auto expand = [&] {
        return std::async(std::launch::async, [&] {
            QV2ResetErrorCode();
            const u32 result = QV2ExpandTransform(t, 3, 4);
            return std::pair{result, QV2GetLastError()};
        });
    };
    auto translating = std::make_unique<HeldTransform>(t);  // as a translation holds it
    auto refused = expand();
    const bool answered = refused.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the expansion waits for the other call";
    if (answered) {
        EXPECT_EQ(refused.get(), (std::pair<u32, u32>{0, QV2_ERR_INVALID_ARG}));
        EXPECT_EQ(QV2GetOutputChannels(t), 3u);
    }
    translating.reset();
    if (!answered) {
        refused.wait();
        QV2DeleteTransform(t);
        return;
    }
    EXPECT_EQ(expand().get(), (std::pair<u32, u32>{1, 0}));
    EXPECT_EQ(QV2GetOutputChannels(t), 4u);
    QV2DeleteTransform(t);
}

}  // namespace
