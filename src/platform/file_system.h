// The few file-system queries the library needs beyond the C streams.
#pragma once
#include <cstdio>

namespace qv2 {

// True when a file of that name exists (whether or not it can be opened).
bool FileExists(const char *path);

// True when the file may be opened for writing (permission test only; nothing is opened).
bool FileWritable(const char *path);

// Creates a new file for binary writing and fails (null) when one of that name already exists,
// so a temporary name never captures somebody else's file. errno tells why it failed.
std::FILE *CreateNewFile(const char *path);

// Pushes a stream's buffered bytes and the system's cache to the disk; false on failure.
bool FlushToDisk(std::FILE *file);

// Renames `from` to `to`, replacing any file named `to` in one step; false on failure.
bool RenameOver(const char *from, const char *to);

}  // namespace qv2
