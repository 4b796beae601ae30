// What a unique temporary name beside a file needs from the system.
#pragma once
#include <cstddef>

namespace qv2 {

// The calling process's id.
unsigned long ProcessId();

// Length of the folder part of a path, its last separator included (0 for a bare name), so that
// a temporary made from it lies in the same folder as the file.
std::size_t FolderPartLength(const char *path);

}  // namespace qv2
