#include "platform/file_system.h"

#if defined(_WIN32)
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qv2 {

#if defined(_WIN32)
bool FileExists(const char *path) { return path != nullptr && _access(path, 0) == 0; }
bool FileWritable(const char *path) { return path != nullptr && _access(path, 2) == 0; }

bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

bool RenameOver(const char *from, const char *to) {
    // The C rename refuses an existing target on Windows.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
bool FileExists(const char *path) { return path != nullptr && access(path, F_OK) == 0; }
bool FileWritable(const char *path) { return path != nullptr && access(path, W_OK) == 0; }

bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool RenameOver(const char *from, const char *to) { return std::rename(from, to) == 0; }
#endif

std::FILE *CreateNewFile(const char *path) {
    if (path == nullptr) return nullptr;
    // "x": exclusive creation, standard since C11 and honoured by both C runtimes we target.
    return std::fopen(path, "wbx");
}

}  // namespace qv2
