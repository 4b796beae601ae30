// Small file helpers shared by the tests that write files.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/types.h"
#include "support/portable.h"

using namespace qv2;

inline std::vector<u8> ReadAll(const std::string &path) {
    std::vector<u8> bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    u8 buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

inline void WriteAll(const std::string &path, const std::vector<u8> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty vector's data() may be null, which fwrite must not be given.
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline bool Exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A fresh directory in the system's temporary directory, removed with everything in it
// (write-protected parts included).
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &prefix) {
        static std::atomic<unsigned> serial{0};
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        // The process id and a serial number: concurrent runs and earlier directories of this
        // run are never reused.
        for (;;) {
            std::filesystem::path candidate =
                base / (prefix + "-" + ProcessTag() + "-" + std::to_string(serial++));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                path = candidate.string();
                break;
            }
            if (ec) {
                ADD_FAILURE() << "cannot create " << candidate << ": " << ec.message();
                path = candidate.string();
                break;
            }
        }
    }
    ~TempDir() { RemoveTree(path); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};
