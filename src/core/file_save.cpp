#include "core/file_save.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/heap.h"
#include "platform/file_system.h"
#include "platform/temporary_names.h"

namespace qv2 {

namespace {

thread_local SafeWriteFault pendingFault = SafeWriteFault::NONE;
thread_local u32 pendingNth = 0;

// Shared by every thread of the process, so no two saves of it try the same name.
std::atomic<u32> nextSequence{0};
// Names taken by others (a leftover whose process had our id, say) are skipped; this many are
// tried before a save gives up.
constexpr u32 NAME_TRIES = 4096;

// The fault armed for one save; counts the forward renames it sees.
struct ArmedFault {
    SafeWriteFault kind;
    u32 nth;
    u32 renames = 0;
    bool FailsRename() { return kind == SafeWriteFault::RENAME && ++renames == nth; }
};

// A new, empty temporary beside the target, created exclusively; its name goes to `name`. Null
// when none could be created (the folder does not exist or is not writable, ...).
std::FILE *CreateTemporary(const char *target, char *name, std::size_t capacity) {
    for (u32 tries = 0; tries < NAME_TRIES; ++tries) {
        if (!TemporaryName(target, nextSequence.fetch_add(1, std::memory_order_relaxed), name,
                           capacity))
            return nullptr;
        errno = 0;
        if (std::FILE *file = CreateNewFile(name)) return file;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Removes the named file when the save ends, unless the name is taken back.
struct Leftover {
    const char *name = nullptr;
    Leftover() = default;
    Leftover(const Leftover &) = delete;
    Leftover &operator=(const Leftover &) = delete;
    ~Leftover() {
        if (name != nullptr) std::remove(name);
    }
};

}  // namespace

bool TemporaryName(const char *target, u32 n, char *out, std::size_t capacity) {
    const std::size_t folder = FolderPartLength(target);
    if (capacity < folder + TEMPORARY_NAME_MAX + 1) return false;
    std::memcpy(out, target, folder);
    std::snprintf(out + folder, TEMPORARY_NAME_MAX + 1, ".qv2-%lx-%x.tmp",
                  ProcessId() & 0xFFFFFFFFul, n);
    return true;
}

u32 NextTemporarySequence() { return nextSequence.load(std::memory_order_relaxed); }

void SetSafeWriteFault(SafeWriteFault fault, u32 nth) {
    pendingFault = fault;
    pendingNth = nth;
}

SaveOutcome SaveFileReplacing(const char *target, const void *bytes, u32 size, const char *backup) {
    ArmedFault fault{pendingFault, pendingNth};
    pendingFault = SafeWriteFault::NONE;

    // Room for two temporary names: the new file's and, with a backup, the old backup's.
    const std::size_t capacity = FolderPartLength(target) + TEMPORARY_NAME_MAX + 1;
    BlockGuard<char> names(AllocBlock(2 * capacity));
    if (!names) return SaveOutcome::NO_MEMORY;
    char *temporary = names.get();
    char *setAside = names.get() + capacity;

    std::FILE *file = CreateTemporary(target, temporary, capacity);
    if (file == nullptr) return SaveOutcome::NOT_CREATED;
    Leftover newFile;
    newFile.name = temporary;
    const std::size_t wanted = fault.kind == SafeWriteFault::SHORT_WRITE ? size / 2 : size;
    const std::size_t written = std::fwrite(bytes, 1, wanted, file);
    const bool flushed = FlushToDisk(file);
    const bool closed = std::fclose(file) == 0;
    if (written != size || !flushed || !closed) return SaveOutcome::SHORT_WRITE;

    if (backup == nullptr || !FileExists(target)) {
        if (fault.FailsRename() || !RenameOver(temporary, target)) return SaveOutcome::NOT_REPLACED;
        newFile.name = nullptr;
        return SaveOutcome::SAVED;
    }

    // The old backup is set aside under a name of this save's own until the new file is in
    // place, so that a failure can put everything back.
    bool oldBackup = false;
    if (FileExists(backup)) {
        std::FILE *placeholder = CreateTemporary(target, setAside, capacity);
        if (placeholder == nullptr) return SaveOutcome::NOT_CREATED;
        std::fclose(placeholder);
        if (fault.FailsRename() || !RenameOver(backup, setAside)) {
            std::remove(setAside);
            return SaveOutcome::NOT_REPLACED;
        }
        oldBackup = true;
    }
    auto restoreBackup = [&] {
        if (oldBackup) RenameOver(setAside, backup);
    };
    if (fault.FailsRename() || !RenameOver(target, backup)) {
        restoreBackup();
        return SaveOutcome::NOT_REPLACED;
    }
    if (fault.FailsRename() || !RenameOver(temporary, target)) {
        RenameOver(backup, target);
        restoreBackup();
        return SaveOutcome::NOT_REPLACED;
    }
    newFile.name = nullptr;
    if (oldBackup) std::remove(setAside);
    return SaveOutcome::SAVED;
}

}  // namespace qv2
