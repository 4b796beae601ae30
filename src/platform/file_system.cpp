#include "platform/file_system.h"

#if defined(_WIN32)
#include <io.h>
bool FileExists(const char *path) { return path != nullptr && _access(path, 0) == 0; }
#else
#include <unistd.h>
bool FileExists(const char *path) { return path != nullptr && access(path, F_OK) == 0; }
#endif
