#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace qv2tool {
namespace {

// A file in the temporary folder with no name left: only the descriptor reaches it.
int UnlinkedTemporary(std::string &path) {
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/qv2-stream-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw ToolError{"cannot make a temporary file for a stream: " +
                        std::string(std::strerror(errno))};
    unlink(name.c_str());
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

bool WriteAll(int fd, const char *data, size_t size) {
    while (size) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= size_t(done);
    }
    return true;
}

// Copies from `from`'s current position to its end into `to`; false on a read or write error.
bool Copy(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, buffer, size_t(got))) return false;
    }
}

}  // namespace

StandardInput::StandardInput() {
    fd_ = UnlinkedTemporary(path_);
    if (!Copy(STDIN_FILENO, fd_))
        throw ToolError{"-: cannot read standard input: " + std::string(std::strerror(errno))};
}

StandardInput::~StandardInput() {
    if (fd_ >= 0) close(fd_);
}

StandardOutput::StandardOutput() { fd_ = UnlinkedTemporary(path_); }

StandardOutput::~StandardOutput() {
    if (fd_ >= 0) close(fd_);
}

void StandardOutput::commit() {
    // The writers wrote through their own descriptors; this one still sees the whole file.
    if (lseek(fd_, 0, SEEK_SET) != 0 || !Copy(fd_, STDOUT_FILENO))
        throw ToolError{"-: cannot write standard output: " + std::string(std::strerror(errno))};
}

}  // namespace qv2tool
