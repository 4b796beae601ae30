#include "persist/safe_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/heap.h"
#include "core/status.h"
#include "platform/file_system.h"

namespace qv2 {

namespace {

// Per thread: a test arms the next save of its own thread.
thread_local SafeWriteFault pendingFault = SafeWriteFault::NONE;

// Temporary names are the target's name plus ".tmp" and a digit; a few are tried so that a
// leftover from an interrupted save does not block every later one.
constexpr char TEMP_SUFFIX[] = ".tmp";
constexpr u32 TEMP_TRIES = 10;

// Closes the temporary file (if still open) and removes it unless it was renamed away.
struct TempFile {
    char *name = nullptr;
    std::FILE *file = nullptr;
    bool keep = false;
    ~TempFile() {
        if (file != nullptr) std::fclose(file);
        if (name != nullptr && !keep) std::remove(name);
        FreeBlock(name);
    }
};

}  // namespace

void SetSafeWriteFault(SafeWriteFault fault) { pendingFault = fault; }

u32 WriteFileSafely(const char *path, const void *bytes, u32 size) {
    const SafeWriteFault fault = pendingFault;
    pendingFault = SafeWriteFault::NONE;
    if (path == nullptr || bytes == nullptr) return Fail(QV2_ERR_INVALID_ARG);

    const bool targetExists = FileExists(path);
    const u32 openFailure = targetExists ? QV2_ERR_FILE_ACCESS : QV2_ERR_FILE_NOT_FOUND;
    // An empty name names no file that could be created.
    if (path[0] == '\0') return Fail(openFailure);
    // A file that may not be written over is not replaced behind its owner's back.
    if (targetExists && !FileWritable(path)) return Fail(QV2_ERR_FILE_ACCESS);

    const std::size_t pathLength = std::strlen(path);
    TempFile temp;
    char *name = static_cast<char *>(AllocBlock(pathLength + sizeof TEMP_SUFFIX + 1));
    if (name == nullptr) return Fail(QV2_ERR_NO_MEMORY);
    std::memcpy(name, path, pathLength);
    std::memcpy(name + pathLength, TEMP_SUFFIX, sizeof TEMP_SUFFIX - 1);
    char *digit = name + pathLength + sizeof TEMP_SUFFIX - 1;
    digit[1] = '\0';
    for (u32 i = 0; i < TEMP_TRIES && temp.file == nullptr; ++i) {
        *digit = char('0' + i);
        errno = 0;
        temp.file = CreateNewFile(name);
        if (temp.file == nullptr && errno != EEXIST) break;
    }
    if (temp.file == nullptr) {
        FreeBlock(name);
        return Fail(openFailure);
    }
    temp.name = name;

    const std::size_t wanted = fault == SafeWriteFault::SHORT_WRITE ? size / 2 : size;
    const std::size_t written = std::fwrite(bytes, 1, wanted, temp.file);
    const bool flushed = FlushToDisk(temp.file);
    const bool closed = std::fclose(temp.file) == 0;
    temp.file = nullptr;
    if (written != size || !flushed || !closed) return Fail(QV2_ERR_FILE_DATA);

    if (fault == SafeWriteFault::RENAME || !RenameOver(temp.name, path))
        return Fail(QV2_ERR_FILE_ACCESS);
    temp.keep = true;
    return 1;
}

}  // namespace qv2
