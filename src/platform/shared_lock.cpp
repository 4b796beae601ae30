/*
 * Passes each SharedLock call on Windows straight to the system lock held in state_; on other
 * systems it compiles to nothing.
 */
#include "platform/shared_lock.h"

#if defined(_WIN32)
#include <windows.h>

namespace qv2 {

// Native treats the void pointer member as an SRWLOCK, so their sizes must agree.
static_assert(sizeof(SRWLOCK) == sizeof(void *));

namespace {
PSRWLOCK Native(void **state) { return reinterpret_cast<PSRWLOCK>(state); }
}  // namespace

void SharedLock::lock() { AcquireSRWLockExclusive(Native(&state_)); }
bool SharedLock::try_lock() { return TryAcquireSRWLockExclusive(Native(&state_)) != 0; }
void SharedLock::unlock() { ReleaseSRWLockExclusive(Native(&state_)); }
void SharedLock::lock_shared() { AcquireSRWLockShared(Native(&state_)); }
void SharedLock::unlock_shared() { ReleaseSRWLockShared(Native(&state_)); }

}  // namespace qv2
#endif
