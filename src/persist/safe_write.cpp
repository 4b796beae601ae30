#include "persist/safe_write.h"

#include "core/status.h"
#include "platform/file_system.h"

namespace qv2 {

u32 WriteFileSafely(const char *path, const void *bytes, u32 size) {
    if (path == nullptr || bytes == nullptr) return Fail(QV2_ERR_INVALID_ARG);

    const bool targetExists = FileExists(path);
    const u32 notCreated = targetExists ? QV2_ERR_FILE_ACCESS : QV2_ERR_FILE_NOT_FOUND;
    // An empty name names no file that could be created.
    if (path[0] == '\0') return Fail(notCreated);
    // A file that may not be written over is not replaced behind its owner's back.
    if (targetExists && !FileWritable(path)) return Fail(QV2_ERR_FILE_ACCESS);

    switch (SaveFileReplacing(path, bytes, size)) {
        case SaveOutcome::SAVED:
            return 1;
        case SaveOutcome::NO_MEMORY:
            return Fail(QV2_ERR_NO_MEMORY);
        case SaveOutcome::NOT_CREATED:
            return Fail(notCreated);
        case SaveOutcome::SHORT_WRITE:
            return Fail(QV2_ERR_FILE_DATA);
        case SaveOutcome::NOT_REPLACED:
            break;
    }
    return Fail(QV2_ERR_FILE_ACCESS);
}

}  // namespace qv2
