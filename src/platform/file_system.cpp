/*
 * Wraps the file calls that differ between Windows and POSIX, with one of two parallel sets of
 * functions chosen at compile time. Path queries and file creation treat a null path as a failure,
 * while the stream functions and RenameOver pass their arguments on unchecked.
 */
#include "platform/file_system.h"

#include <sys/stat.h>

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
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

bool IsRegularFile(const char *path) {
    struct _stat64 st;
    return path != nullptr && _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

// The order matters: _commit sees only what fflush has already handed from the stream's buffer to
// the descriptor.
bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

std::int64_t StreamLength(std::FILE *file) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = _ftelli64(file);
    // A failed _ftelli64 gives -1, which passes through here as the result even when the seek back
    // succeeds.
    return _fseeki64(file, 0, SEEK_SET) == 0 ? length : -1;
}

bool RenameOver(const char *from, const char *to) {
    // The C rename refuses an existing target on Windows.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
bool FileExists(const char *path) { return path != nullptr && access(path, F_OK) == 0; }
bool FileWritable(const char *path) { return path != nullptr && access(path, W_OK) == 0; }

bool IsRegularFile(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// fflush must come first, since fsync knows nothing of bytes still in the stream's buffer.
bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

std::int64_t StreamLength(std::FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = ftello(file);
    return fseeko(file, 0, SEEK_SET) == 0 ? length : -1;
}

// POSIX rename replaces an existing target by itself, so no flag is needed.
bool RenameOver(const char *from, const char *to) { return std::rename(from, to) == 0; }
#endif

#if defined(_WIN32)
std::FILE *CreateNewFile(const char *path) {
    if (path == nullptr) return nullptr;
    // msvcrt.dll knows no "x" mode: exclusive creation goes through the descriptor layer.
    const int fd = _open(path, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    // Without a stream the descriptor would leak and an empty file would stay behind, so both are
    // undone.
    if (file == nullptr) {
        // _close and _unlink may overwrite errno, and the caller reads it to learn why creation
        // failed.
        const int saved = errno;
        _close(fd);
        _unlink(path);  // created just now, by this call: nobody else's file
        errno = saved;
    }
    return file;
}
#else
std::FILE *CreateNewFile(const char *path) {
    if (path == nullptr) return nullptr;
    // "x": exclusive creation, standard since C11.
    return std::fopen(path, "wbx");
}
#endif

}  // namespace qv2
