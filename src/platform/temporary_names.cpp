#include "platform/temporary_names.h"

#include <cstring>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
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

}  // namespace qv2
