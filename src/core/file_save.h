// Saving a block of bytes under a file name without ever losing a file: the bytes go to a new
// temporary file in the target's folder and reach the disk before any existing file is moved.
// Each layer turns the outcome into its own code.
#pragma once
#include <cstddef>

#include "core/types.h"

namespace qv2 {

enum class SaveOutcome {
    SAVED,
    NO_MEMORY,     // nothing touched
    NOT_CREATED,   // no temporary could be created in the target's folder; nothing touched
    SHORT_WRITE,   // the bytes did not all reach the temporary (a full disk, say); nothing touched
    NOT_REPLACED,  // a file could not be renamed; the files are as they were
};

// Writes `size` bytes to a new file beside `target` and flushes it to the disk, then puts it in
// place of the target in one rename. The new file has no name while it is written where the
// system allows (Linux), else a temporary one. With a `backup` name and an existing target, the
// backup first becomes a second name (a hard link, or a copy where links fail) of the target,
// replacing any older backup in one rename, so the target's name is never empty: a save killed
// at any instant leaves the old target or the new file under the name, and the old backup or
// the old target under the backup's. SAVED: the target holds the new bytes (and the backup the
// old target). Anything else: the target and an existing backup are as they were and no
// temporary is left. Temporaries are created exclusively, so a leftover of an interrupted save
// is never overwritten, and it never blocks a later save.
SaveOutcome SaveFileReplacing(const char *target, const void *bytes, u32 size,
                              const char *backup = nullptr);

// The temporary name of sequence number n for a target: the target's folder followed by a name
// of at most TEMPORARY_NAME_MAX characters (made of the process id and n), whatever the length
// of the target's own name. False when `capacity` is too small.
constexpr std::size_t TEMPORARY_NAME_MAX = 26;
bool TemporaryName(const char *target, u32 n, char *out, std::size_t capacity);
// The sequence number the next temporary name of this process tries first.
u32 NextTemporarySequence();

// Test hook: make the next save of the calling thread fail at one step, once. RENAME fails the
// nth step that moves a file forward (with a backup and both files present: 1 gives the old
// backup a second name, 2 makes the target's copy for the backup, 3 puts the new file in place).
// NO_LINKS (armed beside any other fault) makes every hard link of the next save fail, as on a
// file system without them, so that copies are made.
enum class SafeWriteFault : u32 { NONE, SHORT_WRITE, RENAME, NO_LINKS };
void SetSafeWriteFault(SafeWriteFault fault, u32 nth = 1);

}  // namespace qv2
