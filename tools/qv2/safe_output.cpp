#include "safe_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace qv2tool {
namespace {

// The temporaries that exist right now, for the signal handler. A slot's path is written before
// the slot is marked used and the mark is cleared before the path changes, so the handler only
// ever reads complete names; it calls nothing but unlink, which is async-signal-safe.
constexpr int kSlots = 8;
char tempNames[kSlots][PATH_MAX];
std::atomic<bool> slotUsed[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporaries(int signal) {
    const int savedErrno = errno;
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i].load()) unlink(tempNames[i]);
    errno = savedErrno;
    // SA_RESETHAND restored the default action and SA_NODEFER left the signal unblocked, so this
    // ends the process with the status a shell expects from the signal.
    raise(signal);
}

int RegisterTemporary(const std::string &path) {
    if (path.size() >= PATH_MAX) throw ToolError{path + ": the name is too long"};
    for (int i = 0; i < kSlots; ++i) {
        if (slotUsed[i].load()) continue;
        std::memcpy(tempNames[i], path.c_str(), path.size() + 1);
        slotUsed[i].store(true);
        return i;
    }
    throw ToolError{path + ": too many outputs open at once"};
}

void ReleaseSlot(int slot) {
    if (slot >= 0) slotUsed[slot].store(false);
}

std::string FolderOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string DescribeErrno(int error) { return std::strerror(error); }

}  // namespace

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaries;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals) {
        // A signal the caller ignores (nohup, background jobs) stays ignored.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void CheckInputFile(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) throw ToolError{path + ": no such file"};
        throw ToolError{path + ": cannot open for reading: " + DescribeErrno(errno)};
    }
    if (S_ISDIR(status.st_mode)) throw ToolError{path + ": is a folder, not a file"};
}

SafeOutput::SafeOutput(const std::string &target, const std::vector<std::string> &inputs,
                       Temporary kind)
    : target_(target), resolved_(target) {
    if (target.empty()) throw ToolError{"an output needs a file name"};
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            throw ToolError{target + ": is a folder; give the output a file name"};
        for (const std::string &input : inputs) {
            struct stat other {};
            if (stat(input.c_str(), &other) == 0 && other.st_dev == status.st_dev &&
                other.st_ino == status.st_ino)
                throw ToolError{target + ": is the same file as the input " + input +
                                "; write the output elsewhere"};
        }
        // A file its owner may not write is refused, as the library refuses it, not replaced.
        if (access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
            throw ToolError{target + ": cannot write the file: " +
                            CodeInWords(QV2_ERR_FILE_ACCESS) + " (it is read-only)"};
        replacing_ = true;
        // A link stays a link: the file it points to is the one replaced.
        if (char *real = realpath(target.c_str(), nullptr)) {
            resolved_ = real;
            std::free(real);
        }
    }

    // Short names in the target's own folder, so that the final rename stays on one file system.
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(resolved_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            folder + "/.qv2-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
        if (kind == Temporary::NameOnly) {
            struct stat existing {};
            if (lstat(name.c_str(), &existing) == 0) continue;
            temp_ = name;
            slot_ = RegisterTemporary(temp_);
            return;
        }
        // Registered first, so that a signal during creation removes the file as well.
        slot_ = RegisterTemporary(name);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temp_ = name;
            return;
        }
        const int error = errno;
        ReleaseSlot(slot_);
        slot_ = -1;
        if (error != EEXIST)
            throw ToolError{target + ": cannot write in the folder " + folder + ": " +
                            DescribeErrno(error)};
    }
    throw ToolError{target + ": cannot find a free temporary name in " + folder};
}

SafeOutput::~SafeOutput() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    ReleaseSlot(slot_);
}

void SafeOutput::commit() {
    struct stat old {};
    if (replacing_ && stat(resolved_.c_str(), &old) == 0) {
        chmod(temp_.c_str(), old.st_mode & 07777);
        // The old file is about to go: the new one must be on disk first, so that a crash leaves
        // one of the two whole.
        const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced)
            throw ToolError{target_ + ": cannot write the file: " + DescribeErrno(errno) +
                            " (the existing file is unchanged)"};
    }
    if (std::rename(temp_.c_str(), resolved_.c_str()) != 0)
        throw ToolError{target_ + ": cannot write the file: " + DescribeErrno(errno) +
                        (replacing_ ? " (the existing file is unchanged)" : "")};
    committed_ = true;
    ReleaseSlot(slot_);
    slot_ = -1;
}

SignalHold::SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanupSignals) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qv2tool
