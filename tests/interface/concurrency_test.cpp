// The library called from many threads at once, through the C interface: shared and private
// transforms, profiles opened and closed, per-thread error codes, units, and handles deleted or
// closed while other threads use them. Run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv2/extensions.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int THREADS = 8;
constexpr uint32_t PIXELS = 1024;

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

Bytes ReadFile(const std::string &path) {
    Bytes bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// A reusable barrier for `count` threads. std::barrier is not used: MinGW's libstdc++ builds it on
// an atomic wait that can miss a wake-up under wine and hang.
class Barrier {
  public:
    explicit Barrier(int count) : count_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned round = round_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++round_;
            woken_.notify_all();
        } else {
            woken_.wait(lock, [&] { return round_ != round; });
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    const int count_;
    int arrived_ = 0;
    unsigned round_ = 0;
};

// Runs body(thread number) on THREADS threads and waits for all of them.
void OnThreads(const std::function<void(int)> &body, int count = THREADS) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (std::thread &t : threads) t.join();
}

// Pseudo-random RGB samples, the same for every run.
template <typename T>
std::vector<T> Pixels(uint32_t count, uint32_t seed) {
    std::vector<T> v(3 * count);
    for (T &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = T(seed >> (sizeof(T) == 1 ? 24 : 16));
    }
    return v;
}

class Concurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        cmykImage = ReadFile(DataPath("default_cmyk.icc"));
        ASSERT_FALSE(cmykImage.empty());
        rgb8 = Pixels<uint8_t>(PIXELS, 1);
        rgb16 = Pixels<uint16_t>(PIXELS, 2);
    }

    // sRGB from its file to the CMYK printer from memory, in a build mode.
    TransformHandle Create(int32_t mode) {
        ProfileHandle chain[2] = {OpenFile("sRGB.icm"), OpenMemory()};
        const uint32_t intents[1] = {QV2_INTENT_PERCEPTUAL};
        TransformHandle t = QV2CreateTransform(chain, 2, intents, 1, nullptr, 0, mode);
        // Counted, not expected: worker threads leave the checks to the main thread.
        if (QV2CloseProfile(chain[0]) != 1 || QV2CloseProfile(chain[1]) != 1) ++badCloses;
        return t;
    }
    ProfileHandle OpenFile(const char *name) {
        const std::string path = DataPath(name);
        return QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
    }
    ProfileHandle OpenMemory() {
        return QV2OpenICCProfile(QV2_SOURCE_MEMORY, cmykImage.data(), uint32_t(cmykImage.size()));
    }

    Bytes Translate8(TransformHandle t) {
        Bytes out(4 * PIXELS);
        EXPECT_EQ(QV2TranslateColors8(t, rgb8.data(), PIXELS, out.data()), 1u);
        return out;
    }
    std::vector<uint16_t> Translate16(TransformHandle t) {
        std::vector<uint16_t> out(4 * PIXELS);
        EXPECT_EQ(QV2TranslateColors16(t, rgb16.data(), PIXELS, out.data()), 1u);
        return out;
    }

    void TearDown() override { EXPECT_EQ(badCloses, 0); }

    std::atomic<int> badCloses{0};
    Bytes cmykImage;
    std::vector<uint8_t> rgb8;
    std::vector<uint16_t> rgb16;
};

TEST_F(Concurrency, SharedTransformFromEightThreadsAlsoInPlace) {
    TransformHandle t8 = Create(QV2_BUILD_AUTO8), t16 = Create(QV2_BUILD_AUTO16);
    ASSERT_TRUE(t8 && t16);
    const Bytes expected8 = Translate8(t8);
    const std::vector<uint16_t> expected16 = Translate16(t16);
    std::atomic<int> wrong{0};
    OnThreads([&](int thread) {
        for (int round = 0; round < 4; ++round) {
            const bool inPlace = (thread + round) % 2 == 1;
            // In place with four outputs per three inputs: the buffer holds the output, and
            // the input starts it.
            Bytes out8(4 * PIXELS);
            std::vector<uint16_t> out16(4 * PIXELS);
            std::copy(rgb8.begin(), rgb8.end(), out8.begin());
            std::copy(rgb16.begin(), rgb16.end(), out16.begin());
            const uint8_t *in8 = inPlace ? out8.data() : rgb8.data();
            const uint16_t *in16 = inPlace ? out16.data() : rgb16.data();
            if (QV2TranslateColors8(t8, in8, PIXELS, out8.data()) != 1 || out8 != expected8)
                ++wrong;
            if (QV2TranslateColors16(t16, in16, PIXELS, out16.data()) != 1 || out16 != expected16)
                ++wrong;
            if (QV2GetOutputChannels(t8) != 4 ||
                QV2GetInputColorSpace(t16) != 0x52474220u /* 'RGB ' */)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QV2DeleteTransform(t8), 1u);
    EXPECT_EQ(QV2DeleteTransform(t16), 1u);
}

// Images split over threads started by the library, from several threads at once on one
// transform, in place and apart: the same bytes as one thread's translation.
TEST_F(Concurrency, ImagesOverTheLibrarysThreadsFromManyThreads) {
    TransformHandle t = Create(QV2_BUILD_AUTO8);
    ASSERT_TRUE(t);
    constexpr uint32_t WIDTH = 64, HEIGHT = PIXELS * 3 / 4 / WIDTH;  // RGBX8 rows
    const Bytes image(rgb8.begin(), rgb8.begin() + 4 * WIDTH * HEIGHT);
    Bytes expected(4 * WIDTH * HEIGHT);
    ASSERT_EQ(QV2TranslateImage(t, image.data(), QV2_PIXEL_RGBX8, 4 * WIDTH, expected.data(),
                                QV2_PIXEL_CMYK8, 4 * WIDTH, WIDTH, HEIGHT, 1),
              1u);
    std::atomic<int> wrong{0};
    OnThreads(
        [&](int thread) {
            for (int round = 0; round < 2; ++round) {
                Bytes out = image;
                const uint8_t *in = (thread + round) % 2 ? out.data() : image.data();
                if (QV2TranslateImage(t, in, QV2_PIXEL_RGBX8, 4 * WIDTH, out.data(),
                                      QV2_PIXEL_CMYK8, 4 * WIDTH, WIDTH, HEIGHT,
                                      uint32_t(2 + thread % 3)) != 1 ||
                    out != expected)
                    ++wrong;
            }
        },
        4);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QV2DeleteTransform(t), 1u);
}

TEST_F(Concurrency, IndependentCreateTranslateDelete) {
    const int32_t modes[3] = {QV2_BUILD_AUTO8, QV2_BUILD_LUT8, QV2_BUILD_AUTO16};
    Bytes expected[3];
    for (int m = 0; m < 3; ++m) {
        TransformHandle t = Create(modes[m]);
        ASSERT_NE(t, nullptr);
        if (modes[m] == QV2_BUILD_AUTO16) {
            const std::vector<uint16_t> out = Translate16(t);
            expected[m].assign(reinterpret_cast<const uint8_t *>(out.data()),
                               reinterpret_cast<const uint8_t *>(out.data() + out.size()));
        } else {
            expected[m] = Translate8(t);
        }
        QV2DeleteTransform(t);
    }
    std::atomic<int> wrong{0};
    OnThreads([&](int thread) {
        for (int round = 0; round < 2; ++round) {
            const int m = (thread + round) % 3;
            TransformHandle t = Create(modes[m]);
            if (t == nullptr) {
                ++wrong;
                continue;
            }
            Bytes got;
            if (modes[m] == QV2_BUILD_AUTO16) {
                std::vector<uint16_t> out(4 * PIXELS);
                if (QV2TranslateColors16(t, rgb16.data(), PIXELS, out.data()) != 1) ++wrong;
                got.assign(reinterpret_cast<const uint8_t *>(out.data()),
                           reinterpret_cast<const uint8_t *>(out.data() + out.size()));
            } else {
                got.resize(4 * PIXELS);
                if (QV2TranslateColors8(t, rgb8.data(), PIXELS, got.data()) != 1) ++wrong;
            }
            if (got != expected[m]) ++wrong;
            if (QV2DeleteTransform(t) != 1) ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

TEST_F(Concurrency, ProfilesOpenedAndClosedFromFilesAndMemory) {
    std::atomic<int> wrong{0};
    OnThreads([&](int thread) {
        std::vector<ProfileHandle> open;
        for (int round = 0; round < 50; ++round) {
            ProfileHandle p = round % 3 == 0   ? OpenFile("sRGB.icm")
                              : round % 3 == 1 ? OpenMemory()
                                               : QV2CreateStandardProfile(0x40001u);
            if (p == nullptr) ++wrong;
            open.push_back(p);
            // Closed in another order than opened, some right away.
            if ((round + thread) % 4 != 0) {
                if (QV2CloseProfile(open.front()) != 1) ++wrong;
                open.erase(open.begin());
            }
        }
        for (ProfileHandle p : open)
            if (QV2CloseProfile(p) != 1) ++wrong;
    });
    EXPECT_EQ(wrong, 0);
}

TEST_F(Concurrency, ErrorCodesArePerThread) {
    // Each thread fails with its own code, waits until every thread has, and reads its own.
    Barrier sync(4);
    uint32_t seen[4] = {};
    OnThreads(
        [&](int thread) {
            QV2ResetErrorCode();
            switch (thread) {
                case 0:  // 11: no transform to translate through
                    QV2TranslateColors8(nullptr, rgb8.data(), 1, nullptr);
                    break;
                case 1:  // 3: no such file
                    QV2OpenICCProfile(QV2_SOURCE_FILE, "/nonexistent/qv2/none.icc", 0);
                    break;
                case 2:  // 5: not a profile
                    QV2OpenICCProfile(QV2_SOURCE_MEMORY, rgb8.data(), 200);
                    break;
                default:  // nothing fails
                    break;
            }
            sync.arrive_and_wait();
            seen[thread] = QV2GetLastError();
            sync.arrive_and_wait();
            QV2ResetErrorCode();
        },
        4);
    EXPECT_EQ(seen[0], QV2_ERR_INVALID_ARG);
    EXPECT_EQ(seen[1], QV2_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(seen[2], QV2_ERR_FILE_DATA);
    EXPECT_EQ(seen[3], QV2_ERR_NONE);
}

TEST_F(Concurrency, UnitsOnDifferentNumbersAtOnce) {
    const std::string srgb = DataPath("sRGB.icm");
    const ProfileSource input{QV2_PROFILE_FROM_FILE, 0, srgb.c_str()};
    const ProfileSource output{QV2_PROFILE_FROM_MEMORY, uint32_t(cmykImage.size()),
                               cmykImage.data()};
    ASSERT_EQ(CMPColorMatching_init(0, 0, &input, &output), 0);
    Bytes expected(4 * PIXELS);
    ASSERT_EQ(CMPColorMatching_exec(0, rgb8.data(), expected.data(), int32_t(PIXELS)), 0);
    ASSERT_EQ(CMPColorMatching_end(0), 0);
    std::atomic<int> wrong{0};
    OnThreads([&](int unit) {
        for (int round = 0; round < 2; ++round) {
            Bytes out(4 * PIXELS);
            uint8_t channels = 0;
            if (CMPColorMatching_init(uint32_t(unit), 0, &input, &output) != 0 ||
                CMPColorMatching_exec(uint32_t(unit), rgb8.data(), out.data(), int32_t(PIXELS)) !=
                    0 ||
                CMPGetOutputChannels(uint32_t(unit), &channels) != 0 || channels != 4 ||
                out != expected || CMPColorMatching_end(uint32_t(unit)) != 0)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

// A transform deleted while other threads translate through it: the deletion waits for the
// translations under way, and later calls find no transform, as for a null handle.
TEST_F(Concurrency, DeletionDuringTranslationWaitsAndLeavesAStaleHandle) {
    TransformHandle t = Create(QV2_BUILD_AUTO8);
    ASSERT_NE(t, nullptr);
    const Bytes expected = Translate8(t);
    std::atomic<int> started{0}, wrong{0};
    std::vector<std::thread> users;
    for (int k = 0; k < 4; ++k)
        users.emplace_back([&] {
            Bytes out(4 * PIXELS);
            bool counted = false;
            for (;;) {
                if (QV2TranslateColors8(t, rgb8.data(), PIXELS, out.data()) != 1) break;
                if (out != expected) ++wrong;
                if (!counted) ++started, counted = true;
            }
            // The stale handle: a null handle's answers.
            if (QV2GetLastError() != QV2_ERR_INVALID_ARG) ++wrong;
            QV2ResetErrorCode();
            if (QV2GetTransformSize(t) != 0 || QV2GetLastError() != 0) ++wrong;
            if (QV2SaveTransform(t, QV2_SOURCE_MEMORY, out.data(), uint32_t(out.size())) != 0 ||
                QV2GetLastError() != QV2_ERR_INVALID_ARG)
                ++wrong;
        });
    while (started < 4) std::this_thread::yield();
    EXPECT_EQ(QV2DeleteTransform(t), 1u);
    for (std::thread &u : users) u.join();
    EXPECT_EQ(QV2DeleteTransform(t), 0u);
    EXPECT_EQ(wrong, 0);
}

// Profiles shared by several creations at once, then closed while creations may still use them:
// every creation gives the same transform or finds its profiles gone.
TEST_F(Concurrency, SharedProfilesAndAClosedChain) {
    TransformHandle reference = Create(QV2_BUILD_AUTO8);
    ASSERT_NE(reference, nullptr);
    const Bytes expected = Translate8(reference);
    QV2DeleteTransform(reference);

    ProfileHandle chain[2] = {OpenFile("sRGB.icm"), OpenMemory()};
    ASSERT_TRUE(chain[0] && chain[1]);
    const uint32_t intents[1] = {QV2_INTENT_PERCEPTUAL};
    std::atomic<int> wrong{0};
    Barrier closing(THREADS + 1);
    auto create = [&](bool mayFail) {
        TransformHandle t = QV2CreateTransform(chain, 2, intents, 1, nullptr, 0, 0);
        if (t == nullptr) {
            if (!mayFail || QV2GetLastError() == 0) ++wrong;
            return;
        }
        Bytes out(4 * PIXELS);
        if (QV2TranslateColors8(t, rgb8.data(), PIXELS, out.data()) != 1 || out != expected)
            ++wrong;
        QV2DeleteTransform(t);
    };
    std::vector<std::thread> creators;
    for (int k = 0; k < THREADS; ++k)
        creators.emplace_back([&] {
            create(false);
            closing.arrive_and_wait();
            create(true);  // races the close: the same transform, or profiles gone
        });
    closing.arrive_and_wait();
    EXPECT_EQ(QV2CloseProfile(chain[0]), 1u);
    EXPECT_EQ(QV2CloseProfile(chain[1]), 1u);
    for (std::thread &c : creators) c.join();
    EXPECT_EQ(QV2CloseProfile(chain[0]), 0u);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
