#include "core/status.h"

namespace qv2 {

// Per thread: each thread reads the code of its own last failing call.
thread_local u32 lastError = 0;
thread_local u32 profileError = 0;

}  // namespace qv2
