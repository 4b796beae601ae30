// Writing a block of bytes to a named file without ever leaving a half-written file in its place,
// with the transform layer's codes.
#pragma once
#include "core/file_save.h"
#include "core/types.h"

namespace qv2 {

// Writes `size` bytes to `path` through a temporary beside it (see SaveFileReplacing), so the
// file named either keeps its old content or holds the new bytes in full. Result 1, or 0 with
// lastError set:
//   11 null path or bytes;
//    3 the new file cannot be created and no file of that name exists;
//    4 it cannot be created, or the target cannot be replaced, and the target exists
//      (a target without write permission is left alone and also gives 4);
//    5 fewer bytes were written than asked (a full disk, say);
//    1 out of memory.
u32 WriteFileSafely(const char *path, const void *bytes, u32 size);

}  // namespace qv2
