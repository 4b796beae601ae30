// Small file helpers shared by the tests that write files.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/types.h"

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
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A fresh directory under /tmp, removed with everything in it (write-protected parts included).
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::system(("chmod -R u+w " + path + " 2>/dev/null; rm -rf " + path).c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};
