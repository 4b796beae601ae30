// Small file helpers shared by the tests that write files.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// The names in a directory, sorted.
inline std::vector<std::string> Entries(const std::string &directory) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(directory))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small file system (tmpfs) in a fresh directory, to be filled up for a full disk. Mounting
// needs the superuser: mounted() is false otherwise (and where mounting is not allowed), and the
// test then skips.
struct SmallDisk {
    TempDir dir{"qv2-disk"};
    bool isMounted = false;
    explicit SmallDisk(unsigned kib = 256) {
#if defined(_WIN32)
        (void)kib;  // no tmpfs: the full-disk tests skip
#else
        if (geteuid() != 0) return;
        const std::string command = "mount -t tmpfs -o size=" + std::to_string(kib) +
                                    "k qv2-test " + dir.path + " 2>/dev/null";
        isMounted = std::system(command.c_str()) == 0;
#endif
    }
    ~SmallDisk() {
        if (isMounted) std::system(("umount " + dir.path).c_str());
    }
    bool mounted() const { return isMounted; }
    std::string operator/(const std::string &name) const { return dir / name; }
    // Writes a file of that name until the disk is full: no further byte can be written.
    void Fill(const std::string &name = "filler") const {
        std::FILE *f = std::fopen((dir / name).c_str(), "wb");
        if (f == nullptr) return;
        std::vector<char> block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
};
