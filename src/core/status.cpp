#include "core/status.h"

namespace qv2 {

u32 lastError = 0;
u32 profileError = 0;

}  // namespace qv2
