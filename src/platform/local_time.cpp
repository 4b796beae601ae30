/*
 * Wraps each platform's reentrant conversion, whose arguments come in opposite order; failure
 * gives null.
 */
#include "platform/local_time.h"

namespace qv2 {

#if defined(_WIN32)
std::tm *LocalTime(std::time_t when, std::tm *out) {
    return localtime_s(out, &when) == 0 ? out : nullptr;
}
#else
std::tm *LocalTime(std::time_t when, std::tm *out) { return localtime_r(&when, out); }
#endif

}  // namespace qv2
