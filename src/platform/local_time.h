// The local time without the C library's shared buffer, so that threads do not race on it.
#pragma once
#include <ctime>

namespace qv2 {

// Fills *out with the local time of `when` and returns out; null when it cannot be had.
std::tm *LocalTime(std::time_t when, std::tm *out);

}  // namespace qv2
