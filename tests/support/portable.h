// What the tests need from the operating system, written once for Linux and Windows.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

// The process id, which keeps concurrent test runs from sharing a file name.
inline std::string ProcessTag() {
#if defined(_WIN32)
    return std::to_string(_getpid());
#else
    return std::to_string(getpid());
#endif
}

// Why a test that needs a write-protected file cannot make its point here, or null when it can.
// Windows' read-only attribute binds every user; POSIX permissions do not bind the superuser.
inline const char *WriteProtectionUnenforced() {
#if defined(_WIN32)
    return nullptr;
#else
    return geteuid() == 0 ? "file permissions do not bind the superuser" : nullptr;
#endif
}

// Why a test that needs an unreadable file or a write-protected directory cannot run here, or
// null when it can.
inline const char *PosixPermissionsUnenforced() {
#if defined(_WIN32)
    return "Windows has no permission bits that deny reading a file or creating files in a "
           "directory";
#else
    return WriteProtectionUnenforced();
#endif
}

// Takes write permission away from a file or directory, for every user class (on Windows: sets
// the read-only attribute, which does not protect a directory's entries).
inline bool MakeReadOnly(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    return !ec;
}

// Removes a directory with everything in it, write-protected parts included; no error if absent.
inline void RemoveTree(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// Limits the size of the files this process writes while it lives, so that a write comes up
// short for any user. `unsupported` is the reason when the system has no such limit.
struct FileSizeLimit {
#if defined(_WIN32)
    static constexpr const char *unsupported = "Windows has no per-process file-size limit";
    bool active = false;
    explicit FileSizeLimit(unsigned long long) {}
#else
    static constexpr const char *unsupported = nullptr;
    struct rlimit saved {};
    void (*oldHandler)(int) = nullptr;
    bool active = false;
    explicit FileSizeLimit(unsigned long long bytes) {
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return;
        struct rlimit small = saved;
        small.rlim_cur = rlim_t(bytes);
        // The write fails with EFBIG instead of the process being stopped.
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (active) setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }
#endif
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
