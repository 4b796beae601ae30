// Every input the fuzz targets have found a fault with, and the hand-made seeds, replayed
// through the same calls; under the sanitizer build any fault resurfaces here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/harness.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void ReplayAll(const fs::path &folder, void (*run)(const uint8_t *, size_t)) {
    if (!fs::exists(folder)) return;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> bytes = Bytes(entry.path());
        run(bytes.data(), bytes.size());
    }
}

}  // namespace

TEST(FuzzRegression, ProfileInputs) {
    ReplayAll(fs::path(QV2_TEST_DATA) / "fuzz" / "profile", RunProfileInput);
    ReplayAll(fs::path(QV2_TEST_DATA) / ".." / ".." / "fuzz" / "seeds" / "profile",
              RunProfileInput);
    ReplayAll(fs::path(QV2_TEST_DATA), RunProfileInput);
}

TEST(FuzzRegression, TransformInputs) {
    ReplayAll(fs::path(QV2_TEST_DATA) / "fuzz" / "transform", RunTransformInput);
    ReplayAll(fs::path(QV2_TEST_DATA) / ".." / ".." / "fuzz" / "seeds" / "transform",
              RunTransformInput);
}
