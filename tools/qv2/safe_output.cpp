#include "safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// SIGXFSZ too: a file-size limit reached mid-write ends the run as a kill would, but tidily.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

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

// Removes the temporaries ".qv2-PID-N.tmp" (hex, the library's form too) in `folder` whose
// process has ended: what a run killed between naming its output and renaming it leaves.
void RemoveDeadTemporaries(const std::string &folder) {
    DIR *entries = opendir(folder.c_str());
    if (entries == nullptr) return;
    while (const dirent *entry = readdir(entries)) {
        unsigned long pid = 0;
        unsigned sequence = 0;
        char expected[64];
        if (std::sscanf(entry->d_name, ".qv2-%lx-%x.tmp", &pid, &sequence) != 2) continue;
        std::snprintf(expected, sizeof expected, ".qv2-%lx-%x.tmp", pid, sequence);
        if (std::strcmp(expected, entry->d_name) != 0 || pid == 0 || pid > 0x7FFFFFFFul ||
            pid == static_cast<unsigned long>(getpid()))
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        unlinkat(dirfd(entries), entry->d_name, 0);
    }
    closedir(entries);
}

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
    // A FIFO would block the read and a device would never end it.
    if (!S_ISREG(status.st_mode)) throw ToolError{path + ": not a regular file"};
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

    const std::string folder = FolderOf(resolved_);
    if (kind == Temporary::Create) {
        // Unnamed until complete, so that no kill, crash or full disk leaves anything behind;
        // the writers reach it through /proc. Where either is missing, a named temporary.
        unnamed_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (unnamed_ >= 0) {
            temp_ = "/proc/self/fd/" + std::to_string(unnamed_);
            if (access(temp_.c_str(), W_OK) == 0) return;
            close(unnamed_);
            unnamed_ = -1;
        }
    }
    temp_ = FreshName(folder, kind == Temporary::Create, slot_);
}

// A short name in the folder of the target, so that the final rename stays on one file system;
// created empty and exclusively when `create`. Registered for the signal handler in `slot`.
std::string SafeOutput::FreshName(const std::string &folder, bool create, int &slot) const {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The library's form (hex process id and number): its saves remove such names only
        // when their process has ended.
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "/.qv2-%lx-%x.tmp", static_cast<unsigned long>(getpid()),
                      counter++);
        const std::string name = folder + leaf;
        if (!create) {
            struct stat existing {};
            if (lstat(name.c_str(), &existing) == 0) continue;
            slot = RegisterTemporary(name);
            return name;
        }
        // Registered first, so that a signal during creation removes the file as well.
        slot = RegisterTemporary(name);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        const int error = errno;
        ReleaseSlot(slot);
        slot = -1;
        if (error != EEXIST)
            throw ToolError{target_ + ": cannot write in the folder " + folder + ": " +
                            DescribeErrno(error)};
    }
    throw ToolError{target_ + ": cannot find a free temporary name in " + folder};
}

SafeOutput::~SafeOutput() {
    if (unnamed_ >= 0)
        close(unnamed_);  // an unnamed temporary goes with its last descriptor
    else if (!committed_ && !temp_.empty())
        unlink(temp_.c_str());
    ReleaseSlot(slot_);
}

void SafeOutput::commit() {
    const auto failed = [&] {
        return ToolError{target_ + ": cannot write the file: " + DescribeErrno(errno) +
                         (replacing_ ? " (the existing file is unchanged)" : "")};
    };
    struct stat old {};
    const bool hasOld = replacing_ && stat(resolved_.c_str(), &old) == 0;
    if (unnamed_ >= 0) {
        if (hasOld) fchmod(unnamed_, old.st_mode & 07777);
        // On disk before it gets a name: a crash leaves the old file or the new one, whole.
        if (fsync(unnamed_) != 0) throw failed();
        // A new name is linked straight into place. A name in use cannot be linked over: the
        // file gets a temporary name first and is renamed over it, the one moment something
        // could be left behind.
        if (!hasOld &&
            linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, resolved_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            return;
        }
        if (!hasOld && errno != EEXIST) throw failed();
        const std::string fresh = FreshName(FolderOf(resolved_), false, slot_);
        if (linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, fresh.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const ToolError error = failed();
            ReleaseSlot(slot_);
            slot_ = -1;
            throw error;
        }
        if (std::rename(fresh.c_str(), resolved_.c_str()) != 0) {
            const ToolError error = failed();
            unlink(fresh.c_str());
            ReleaseSlot(slot_);
            slot_ = -1;
            throw error;
        }
        ReleaseSlot(slot_);
        slot_ = -1;
        committed_ = true;
        RemoveDeadTemporaries(FolderOf(resolved_));
        return;
    }
    if (hasOld) {
        chmod(temp_.c_str(), old.st_mode & 07777);
        // The old file is about to go: the new one must be on disk first, so that a crash leaves
        // one of the two whole.
        const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced) throw failed();
    }
    if (std::rename(temp_.c_str(), resolved_.c_str()) != 0) throw failed();
    committed_ = true;
    ReleaseSlot(slot_);
    slot_ = -1;
    RemoveDeadTemporaries(FolderOf(resolved_));
}

SignalHold::SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanupSignals) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qv2tool
