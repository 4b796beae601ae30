/*
 * Gives the process id, finds where a path's folder part ends and, on Linux, clears leftovers from
 * a target's folder. The sweep opens the folder FolderPartLength marks off, or the current one for
 * a bare name. An entry is unlinked only after its name parses and its process proves gone.
 */
#include "platform/temporary_names.h"

#include <cstring>

#if defined(_WIN32)
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace qv2 {

#if defined(_WIN32)
unsigned long ProcessId() { return static_cast<unsigned long>(_getpid()); }

std::size_t FolderPartLength(const char *path) {
    // Either slash separates, and a drive's colon ends a folder part too ("C:name").
    std::size_t folder = 0;
    for (std::size_t k = 0; path[k] != '\0'; ++k)
        if (path[k] == '/' || path[k] == '\\' || path[k] == ':') folder = k + 1;
    return folder;
}
#else
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::size_t FolderPartLength(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? std::size_t(slash - path) + 1 : 0;
}
#endif

#if defined(__linux__)
void RemoveDeadTemporaries(const char *target) {
    char folder[4096] = ".";
    const std::size_t length = FolderPartLength(target);
    if (length >= sizeof folder) return;
    if (length > 0) {
        std::memcpy(folder, target, length);
        folder[length] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // On success the stream owns fd and closedir closes it; only a failure leaves it to be closed
    // here.
    DIR *entries = fdopendir(fd);
    if (entries == nullptr) {
        close(fd);
        return;
    }
    const unsigned long self = ProcessId();
    while (const dirent *entry = readdir(entries)) {
        // Exactly the form TemporaryName gives (printed back the same): nothing else is ever
        // removed.
        const char *name = entry->d_name;
        if (std::strncmp(name, ".qv2-", 5) != 0) continue;
        char *end = nullptr;
        const unsigned long pid = std::strtoul(name + 5, &end, 16);
        if (end == name + 5 || *end != '-') continue;
        const char *number = end + 1;
        const unsigned long sequence = std::strtoul(number, &end, 16);
        // For kill, pid 0 means the caller's own group, and a value above 0x7FFFFFFF would turn
        // negative and mean a group too.
        if (end == number || std::strcmp(end, ".tmp") != 0 || pid == self || pid == 0 ||
            pid > 0x7FFFFFFFul || sequence > 0xFFFFFFFFul)
            continue;
        char expected[64];
        // strtoul also accepts signs, spaces, capitals and leading zeros: ".qv2-0A-1.tmp" prints
        // back as ".qv2-a-1.tmp" and is skipped.
        std::snprintf(expected, sizeof expected, ".qv2-%lx-%lx.tmp", pid, sequence);
        if (std::strcmp(expected, name) != 0) continue;
        // Signal 0 only probes; EPERM means the process exists under another user, so ESRCH alone
        // allows removal.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        unlinkat(dirfd(entries), entry->d_name, 0);
    }
    closedir(entries);
}
#else
void RemoveDeadTemporaries(const char *) {}
#endif

}  // namespace qv2
