// The leak check of the allocation-failure sweeps: after a sweep has failed every allocation of
// an operation in turn, LeakSanitizer (in the sanitizer build) looks for blocks that nothing
// points to any more. Other builds have no leak checker, and the check passes there.
#pragma once
#include <gtest/gtest.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QV2_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV2_LEAK_CHECK 1
#endif
#endif
#ifdef QV2_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Adds a failure naming `what` when LeakSanitizer finds a leak.
inline void ExpectNoLeak(const std::string &what) {
#ifdef QV2_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak in " << what;
#else
    (void)what;
#endif
}
