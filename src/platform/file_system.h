// The few file-system queries the library needs beyond the C streams.
#pragma once
#include <cstdint>
#include <cstdio>

namespace qv2 {

// True when a file of that name exists (whether or not it can be opened).
bool FileExists(const char *path);

// True when the file may be opened for writing (permission test only; nothing is opened). On
// Windows this is the read-only attribute.
bool FileWritable(const char *path);

// True when the name is a regular file (not a directory, device or anything else).
bool IsRegularFile(const char *path);

// Creates a new file for binary writing and fails (null) when one of that name already exists,
// so a temporary name never captures somebody else's file. errno tells why it failed.
std::FILE *CreateNewFile(const char *path);

// The length in bytes of the file open in `file`, or -1; leaves the position at the start. In 64
// bits on every system (Windows' long, which ftell returns, has 32).
std::int64_t StreamLength(std::FILE *file);

// Pushes a stream's buffered bytes and the system's cache to the disk; false on failure.
bool FlushToDisk(std::FILE *file);

// Renames `from` to `to`, replacing any file named `to` in one step; false on failure.
bool RenameOver(const char *from, const char *to);

// Opens the file for binary reading, refusing anything but a regular file (null, errno EINVAL
// then): a FIFO would block the open and a device would never end a read.
std::FILE *OpenRegularFileForReading(const char *path);

// A new file without a name in the folder of `target` (Linux's O_TMPFILE), open for binary
// writing: nothing is left behind if the process dies before it is named. Null where the
// system or the file system has no such files; the caller then makes a named temporary.
std::FILE *CreateUnnamedFile(const char *target);

// Gives the unnamed file open in `file` the name `path`, which must not exist yet (errno
// EEXIST when it does); false on failure.
bool NameUnnamedFile(std::FILE *file, const char *path);

// Gives the file `from` the second name `to` (a hard link), which must not exist yet (errno
// EEXIST when it does); false on failure, as on file systems without links, and always on
// Windows (where a held file's links could not be renamed or removed).
bool LinkFile(const char *from, const char *to);

// Copies the file `from` to a new file `to`, created exclusively, and flushes the copy to the
// disk; on failure nothing of that name is left. For where links fail.
bool CopyToNewFile(const char *from, const char *to);

}  // namespace qv2
