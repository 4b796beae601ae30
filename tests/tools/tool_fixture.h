// What the tool's tests share: a scratch folder per test, running the tool as a user would,
// test images and the same conversions through the C interface.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common.h"
#include "image_io.h"
#include "qv2/api.h"

namespace tooltest {

namespace fs = std::filesystem;
using qv2tool::ImageInfo;

inline const std::string data = QV2_TEST_DATA;

// `out` and `err` are copies read back after the run, so an earlier result stays valid when a
// later call overwrites the capture files.
struct ToolRun {
    int status;
    std::string out, err;
};

// Binary mode keeps the bytes unchanged, which the profile comparisons need. A file that cannot be
// opened gives an empty string, not an error.
inline std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Test name and process id together keep tests that run at the same time in separate
        // folders. Clearing the folder first removes leftovers from an earlier process with the
        // same id.
        dir = fs::temp_directory_path() /
              ("qv2_tool_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool through the shell; `prefix` comes first (for example "ulimit -v 100000; ").
    ToolRun tool(const std::string &arguments, const std::string &stdinText = "",
                 const std::string &prefix = "") {
        const fs::path out = dir / "stdout", err = dir / "stderr", in = dir / "stdin";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the shell opens the file. With no text the file is still created, and the tool meets end
        // of input instead of waiting on a terminal.
        std::ofstream(in) << stdinText;
        // The shell splits this line itself, so callers separate words with spaces and quote
        // whatever needs quoting. The redirections belong to the tool's own command, not to one in
        // `prefix` that ends with a semicolon.
        const std::string command = prefix + QV2_TOOL + " " + arguments + " <" + in.string() +
                                    " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(command.c_str());
        // A shell ended by a signal gives -1, which a test for a non-zero status also accepts.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
};

// A test chart: a ramp across, a second ramp down, every pixel different.
inline std::vector<uint8_t> Chart(const ImageInfo &info) {
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    const uint32_t full = info.bits == 16 ? 65535 : 255;
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            for (uint32_t c = 0; c < info.samples(); ++c) {
                const size_t i = (size_t(y) * info.width + x) * info.samples() + c;
                // Width and height must be at least 2, because both ramps divide by the size less
                // one. In 8 bits and 61 columns, x = 30 gives 30 * 255 / 60 = 127 and x = 60 gives
                // 255. Later channels, alpha included, take a scattered pattern: x = 1, y = 0, c =
                // 2 gives 107 * 97 % 256 = 139.
                const uint32_t v = (c == 0   ? x * full / (info.width - 1)
                                    : c == 1 ? y * full / (info.height - 1)
                                             : (x * 7 + y * 13 + c * 50) * 97 % (full + 1));
                if (info.bits == 16) {
                    // Samples are stored in the machine's byte order, as ApiConvert needs when it
                    // reads the same buffer as uint16_t.
                    const uint16_t s = uint16_t(v);
                    std::memcpy(&pixels[2 * i], &s, 2);
                } else {
                    pixels[i] = uint8_t(v);
                }
            }
    return pixels;
}

// A failed ASSERT leaves only this helper; the calling test carries on.
inline void WriteImage(const std::string &file, const ImageInfo &info,
                       const std::vector<uint8_t> &pixels) {
    std::string error;
    auto writer = qv2tool::OpenImageWriter(file, info, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->writeRows(pixels.data(), info.height, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
}

// A file that will not open gives an empty vector and leaves `info` as it was. If only reading the
// rows fails, the buffer is still returned, with the failure already recorded.
inline std::vector<uint8_t> ReadImage(const std::string &file, ImageInfo &info) {
    std::string error;
    auto reader = qv2tool::OpenImageReader(file, error);
    EXPECT_TRUE(reader) << error;
    if (!reader) return {};
    info = reader->info();
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    EXPECT_TRUE(reader->readRows(pixels.data(), info.height, error)) << error;
    return pixels;
}

inline std::vector<uint8_t> FileBytes(const std::string &file) {
    const std::string text = Slurp(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A "builtin:" name that matches no entry falls through and is tried as a file path.
inline ProfileHandle OpenForApi(const std::string &profileName) {
    for (const qv2tool::BuiltinProfile &entry : qv2tool::BuiltinProfiles())
        if (profileName == std::string("builtin:") + entry.name)
            return QV2CreateStandardProfile(entry.id);
    return QV2OpenICCProfile(QV2_SOURCE_FILE, profileName.c_str(), 0);
}

// The same conversion through the C interface.
inline std::vector<uint8_t> ApiConvert(const std::vector<std::string> &chain, int32_t mode,
                                       uint32_t bits, const std::vector<uint8_t> &in, size_t pixels,
                                       uint32_t intent) {
    std::vector<ProfileHandle> profiles;
    for (const std::string &profileName : chain) profiles.push_back(OpenForApi(profileName));
    std::vector<uint32_t> intents(chain.size(), intent);
    TransformHandle t =
        QV2CreateTransform(profiles.data(), uint32_t(profiles.size()), intents.data(),
                           uint32_t(intents.size()), nullptr, 0, mode);
    // The profiles are closed before the result is checked, so the early return leaks none of
    // them. The transform has to work without them from here on.
    for (ProfileHandle p : profiles) QV2CloseProfile(p);
    EXPECT_TRUE(t) << "code " << QV2GetLastError();
    if (!t) return {};
    // The output size follows the destination's channels: 2257 pixels to CMYK in 8 bits take 2257
    // * 4 * 1 = 9028 bytes.
    std::vector<uint8_t> out(pixels * QV2GetOutputChannels(t) * (bits / 8));
    const uint32_t ok =
        bits == 16
            ? QV2TranslateColors16(t, reinterpret_cast<const uint16_t *>(in.data()),
                                   uint32_t(pixels), reinterpret_cast<uint16_t *>(out.data()))
            : QV2TranslateColors8(t, in.data(), uint32_t(pixels), out.data());
    EXPECT_TRUE(ok);
    QV2DeleteTransform(t);
    return out;
}

// Lets a test skip a check by an outside program that is not installed, instead of failing.
inline bool HaveCommand(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tooltest
