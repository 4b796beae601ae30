#include "core/status.h"

u32 lastError = 0;
u32 profileError = 0;
