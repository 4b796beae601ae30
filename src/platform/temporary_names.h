// What a unique temporary name beside a file needs from the system.
#pragma once
#include <cstddef>

namespace qv2 {

// The calling process's id.
unsigned long ProcessId();

// Length of the folder part of a path, its last separator included (0 for a bare name), so that
// a temporary made from it lies in the same folder as the file.
std::size_t FolderPartLength(const char *path);

// Removes from the folder of `target` the temporaries named ".qv2-PID-N.tmp" (PID and N in
// hex) whose process no longer runs: what a save killed in the instant between naming its files
// and renaming them leaves. Another process's temporaries are never touched while it runs.
// Linux only (elsewhere it does nothing).
void RemoveDeadTemporaries(const char *target);

}  // namespace qv2
