/*
 * Keeps one process-wide account of reserved bytes against a limit, both atomics, so threads can
 * reserve and release without a lock. A reservation adds its size on construction and subtracts it
 * on destruction, and nothing here allocates the memory itself.
 */
#include "memory_budget.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.h"

namespace qv2tool {
namespace {

std::atomic<uint64_t> limit{kDefaultMemoryLimit};
std::atomic<uint64_t> reserved{0};

}  // namespace

void SetMemoryLimit(uint64_t bytes) { limit = bytes; }
uint64_t MemoryLimit() { return limit; }

uint64_t ParseMemorySize(const std::string &text, const std::string &option) {
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    std::string unit(end ? end : "");
    for (char &c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Stays 0 for an unknown unit, which the check below rejects. "1.5GiB" gives 1.5 and "GIB",
    // hence 1610612736 bytes.
    double scale = 0;
    if (unit.empty() || unit == "B")
        scale = 1;
    else if (unit == "K" || unit == "KB" || unit == "KIB")
        scale = 1024.0;
    else if (unit == "M" || unit == "MB" || unit == "MIB")
        scale = 1024.0 * 1024;
    else if (unit == "G" || unit == "GB" || unit == "GIB")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T" || unit == "TB" || unit == "TIB")
        scale = 1024.0 * 1024 * 1024 * 1024;
    const double bytes = number * scale;
    // The upper bound keeps the value within uint64_t, so the final cast is defined.
    if (text.empty() || end == text.c_str() || scale == 0 || !std::isfinite(bytes) ||
        bytes < double(16 << 20) || bytes > 1e18)
        throw UsageError{"option " + option +
                         " takes a size of at least 16M, such as 512M or 4G (binary units)"};
    return uint64_t(bytes);
}

std::string BytesInWords(uint64_t bytes) {
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = double(bytes);
    // Stops at the last unit, keeping the index in range; 2684354560 takes three divisions to
    // become "2.5 GiB".
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) value /= 1024, ++unit;
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

MemoryReservation::MemoryReservation(uint64_t bytes, const std::string &what) {
    uint64_t before = reserved.load();
    do {
        // Testing `bytes` first keeps the subtraction from wrapping, and subtracting avoids an
        // overflowing sum.
        if (bytes > limit || before > limit - bytes)
            throw ToolError{what + " needs " + BytesInWords(bytes) + ", over the memory limit of " +
                            BytesInWords(limit) + " (see --memory-limit)"};
    } while (!reserved.compare_exchange_weak(before, before + bytes));
    // Set only on success; a throwing constructor runs no destructor, so a refused request
    // releases nothing.
    bytes_ = bytes;
}

MemoryReservation::~MemoryReservation() { reserved -= bytes_; }

MemoryReservation &MemoryReservation::operator=(MemoryReservation &&other) noexcept {
    if (this != &other) {
        // Gives back this object's own bytes before taking over the other's, whose share stays
        // counted in the total.
        reserved -= bytes_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t ab, abc;
    // An overflow in a * b saturates even when c is 0.
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return UINT64_MAX;
    return abc;
}

}  // namespace qv2tool
