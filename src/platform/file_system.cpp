#include "platform/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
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

bool RenameOver(const char *from, const char *to) { return std::rename(from, to) == 0; }
#endif

#if defined(_WIN32)
std::FILE *OpenRegularFileForReading(const char *path) {
    // Windows' folders hold no FIFOs; devices ("CON", "NUL") are told apart by the query.
    if (!IsRegularFile(path)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path, "rb");
}

std::FILE *CreateUnnamedFile(const char *) { return nullptr; }
bool NameUnnamedFile(std::FILE *, const char *) { return false; }
bool LinkFile(const char *, const char *) {
    // Not on Windows: a second name shares the file's sharing mode, so while some program holds
    // the file without delete sharing that name could be neither renamed nor removed. Copies
    // serve instead.
    errno = EPERM;
    return false;
}
#else
std::FILE *OpenRegularFileForReading(const char *path) {
    if (path == nullptr) return nullptr;
    // Opened without blocking, then looked at: no name swapped in between can make it block.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

namespace {
// The name through which an open file can be linked: its entry in /proc.
void ProcName(int fd, char (&name)[32]) {
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}
}  // namespace

std::FILE *CreateUnnamedFile(const char *target) {
#if defined(O_TMPFILE)
    if (target == nullptr) return nullptr;
    // The folder part of the target ("." for a bare name); a longer one than fits here gets a
    // named temporary.
    char folder[4096] = ".";
    const char *slash = std::strrchr(target, '/');
    if (slash != nullptr) {
        const std::size_t length = std::size_t(slash - target) + 1;
        if (length >= sizeof folder) return nullptr;
        std::memcpy(folder, target, length);
        folder[length] = '\0';
    }
    const int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Without /proc the file could never be named: a named temporary serves instead.
    char name[32];
    ProcName(fd, name);
    std::FILE *file = access(name, F_OK) == 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) close(fd);
    return file;
#else
    (void)target;
    return nullptr;
#endif
}

bool NameUnnamedFile(std::FILE *file, const char *path) {
    if (file == nullptr || path == nullptr) return false;
    char name[32];
    ProcName(fileno(file), name);
    return linkat(AT_FDCWD, name, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

bool LinkFile(const char *from, const char *to) {
    return from != nullptr && to != nullptr && link(from, to) == 0;
}
#endif

bool CopyToNewFile(const char *from, const char *to) {
    std::FILE *in = OpenRegularFileForReading(from);
    if (in == nullptr) return false;
    std::FILE *out = CreateNewFile(to);
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    char buffer[16384];
    bool copied = true;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && std::fwrite(buffer, 1, got, out) != got) copied = false;
        if (got < sizeof buffer || !copied) break;
    }
    copied = copied && !std::ferror(in);
    std::fclose(in);
    copied = FlushToDisk(out) && copied;
    copied = std::fclose(out) == 0 && copied;
    if (!copied) std::remove(to);
    return copied;
}

#if defined(_WIN32)
std::FILE *CreateNewFile(const char *path) {
    if (path == nullptr) return nullptr;
    // msvcrt.dll knows no "x" mode: exclusive creation goes through the descriptor layer.
    const int fd = _open(path, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    if (file == nullptr) {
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
