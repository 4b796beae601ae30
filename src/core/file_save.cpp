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
thread_local bool pendingNoLinks = false;

// Shared by every thread of the process, so no two saves of it try the same name.
std::atomic<u32> nextSequence{0};
// Names taken by others (a leftover whose process had our id, say) are skipped; this many are
// tried before a save gives up.
constexpr u32 NAME_TRIES = 4096;

// The fault armed for one save; counts the steps that move a file forward.
struct ArmedFault {
    SafeWriteFault kind;
    u32 nth;
    u32 steps = 0;
    bool FailsStep() { return kind == SafeWriteFault::RENAME && ++steps == nth; }
    bool noLinks = false;
    bool NoLinks() const { return noLinks; }
};

// Finds a free temporary name beside the target and hands it to `take`, which returns 1 when
// it made a file of that name, 0 when the name was taken (EEXIST) and -1 on any other failure.
template <class Take>
bool TakeTemporaryName(const char *target, char *name, std::size_t capacity, Take take) {
    for (u32 tries = 0; tries < NAME_TRIES; ++tries) {
        if (!TemporaryName(target, nextSequence.fetch_add(1, std::memory_order_relaxed), name,
                           capacity))
            return false;
        errno = 0;
        if (take(name)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// A new, empty temporary beside the target, created exclusively; its name goes to `name`. Null
// when none could be created (the folder does not exist or is not writable, ...).
std::FILE *CreateTemporary(const char *target, char *name, std::size_t capacity) {
    std::FILE *file = nullptr;
    TakeTemporaryName(target, name, capacity, [&](const char *candidate) {
        file = CreateNewFile(candidate);
        return file != nullptr;
    });
    return file;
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

// The new file of a save: unnamed where the system allows, so that a save killed while it
// writes leaves nothing; otherwise under a temporary name, removed again unless kept.
struct NewFile {
    std::FILE *file = nullptr;
    bool unnamed = false;
    Leftover named;
    NewFile() = default;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile() {
        if (file != nullptr) std::fclose(file);
    }

    bool Create(const char *target, char *name, std::size_t capacity) {
        file = CreateUnnamedFile(target);
        unnamed = file != nullptr;
        if (!unnamed) {
            file = CreateTemporary(target, name, capacity);
            if (file != nullptr) named.name = name;
        }
        return file != nullptr;
    }

    // Writes the bytes and flushes them to the disk; a named file is closed then, an unnamed one
    // stays open until it has a name.
    bool Write(const void *bytes, std::size_t size, std::size_t wanted) {
        const std::size_t written = std::fwrite(bytes, 1, wanted, file);
        const bool flushed = FlushToDisk(file);
        bool closed = true;
        if (!unnamed) {
            closed = std::fclose(file) == 0;
            file = nullptr;
        }
        return written == size && flushed && closed;
    }

    // Gives an unnamed file a temporary name beside the target (a named one has it already).
    bool Name(const char *target, char *name, std::size_t capacity) {
        if (!unnamed) return true;
        if (!TakeTemporaryName(target, name, capacity, [&](const char *candidate) {
                return NameUnnamedFile(file, candidate);
            }))
            return false;
        named.name = name;
        return true;
    }

    // Whether the save gave the file a temporary name: then a save killed at that instant may
    // have left one too, and a successful save tidies those of ended processes up.
    bool UsedNames() const { return !unnamed || named.name != nullptr || renamed; }
    bool renamed = false;

    // Puts the file in place of the target in one step: an unnamed file is linked straight to
    // a target name that is free, else named and renamed over the target.
    bool PutInPlace(const char *target, char *name, std::size_t capacity) {
        if (unnamed && !FileExists(target)) {
            if (NameUnnamedFile(file, target)) return true;
            if (errno != EEXIST) return false;  // else it appeared meanwhile: replace it
        }
        if (!Name(target, name, capacity) || !RenameOver(name, target)) return false;
        named.name = nullptr;
        renamed = true;
        return true;
    }
};

// A second name `to` for the file `from`: a hard link, or a copy where links fail.
bool LinkOrCopy(const char *from, const char *to, const ArmedFault &fault) {
    if (!fault.NoLinks() && LinkFile(from, to)) return true;
    return errno != EEXIST && CopyToNewFile(from, to);
}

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
    if (fault == SafeWriteFault::NO_LINKS) {
        pendingNoLinks = true;
        return;
    }
    pendingFault = fault;
    pendingNth = nth;
}

SaveOutcome SaveFileReplacing(const char *target, const void *bytes, u32 size, const char *backup) {
    ArmedFault fault{pendingFault, pendingNth};
    fault.noLinks = pendingNoLinks;
    pendingFault = SafeWriteFault::NONE;
    pendingNoLinks = false;

    // Room for three temporary names: the new file's, the backup's copy of the target and,
    // with an old backup, that one's.
    const std::size_t capacity = FolderPartLength(target) + TEMPORARY_NAME_MAX + 1;
    BlockGuard<char> names(AllocBlock(3 * capacity));
    if (!names) return SaveOutcome::NO_MEMORY;
    char *fresh = names.get();
    char *copy = fresh + capacity;
    char *setAside = copy + capacity;

    NewFile file;
    if (!file.Create(target, fresh, capacity)) return SaveOutcome::NOT_CREATED;
    const std::size_t wanted = fault.kind == SafeWriteFault::SHORT_WRITE ? size / 2 : size;
    if (!file.Write(bytes, size, wanted)) return SaveOutcome::SHORT_WRITE;

    if (backup == nullptr || !FileExists(target)) {
        if (fault.FailsStep() || !file.PutInPlace(target, fresh, capacity))
            return SaveOutcome::NOT_REPLACED;
        if (file.UsedNames()) RemoveDeadTemporaries(target);
        return SaveOutcome::SAVED;
    }

    // With a backup the target's name is never empty: the backup is a second name (or a copy)
    // of the target that replaces the old backup in one rename, and then the new file replaces
    // the target in another. Killed at any point, the target is the old file or the new one,
    // and the backup the old backup or the old target. The new file is named first, so that
    // nothing is touched when that fails.
    if (!file.Name(target, fresh, capacity)) return SaveOutcome::NOT_REPLACED;
    // An old backup keeps a second name until the new file is in place, so that a failure can
    // put it back.
    Leftover oldBackup;
    if (FileExists(backup)) {
        if (fault.FailsStep() ||
            !TakeTemporaryName(target, setAside, capacity, [&](const char *candidate) {
                return LinkOrCopy(backup, candidate, fault);
            }))
            return SaveOutcome::NOT_REPLACED;
        oldBackup.name = setAside;
    }
    Leftover targetCopy;
    if (fault.FailsStep() || !TakeTemporaryName(target, copy, capacity, [&](const char *candidate) {
            return LinkOrCopy(target, candidate, fault);
        }))
        return SaveOutcome::NOT_REPLACED;
    // The copy's name is removed in any case: a rename between two names of one file (a backup
    // made by a concurrent save of the same target) leaves both.
    targetCopy.name = copy;
    if (!RenameOver(copy, backup)) return SaveOutcome::NOT_REPLACED;
    if (fault.FailsStep() || !RenameOver(fresh, target)) {
        // The backup as it was: the old one back, or none.
        if (oldBackup.name != nullptr ? RenameOver(setAside, backup) : std::remove(backup) == 0)
            oldBackup.name = nullptr;
        return SaveOutcome::NOT_REPLACED;
    }
    file.named.name = nullptr;
    RemoveDeadTemporaries(target);
    return SaveOutcome::SAVED;
}

}  // namespace qv2
