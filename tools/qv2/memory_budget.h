// The memory a command may use for buffers sized from its inputs (default 1 GiB, --memory-limit).
// Each such buffer is reserved before it is allocated, so a file that claims a huge image is
// refused with a message instead of driving the machine out of memory.
#pragma once

#include <cstdint>
#include <string>

namespace qv2tool {

constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;

void SetMemoryLimit(uint64_t bytes);
uint64_t MemoryLimit();

// "512M", "2G", "1.5GiB", "300000000": bytes; throws UsageError for anything else or below 16 MiB.
uint64_t ParseMemorySize(const std::string &text, const std::string &option);
std::string BytesInWords(uint64_t bytes);  // "2.5 GiB"

// Reserves `bytes` of the limit while it lives; throws ToolError naming `what` when they do not
// fit beside what is already reserved.
class MemoryReservation {
  public:
    MemoryReservation() = default;
    MemoryReservation(uint64_t bytes, const std::string &what);
    ~MemoryReservation();
    MemoryReservation(MemoryReservation &&other) noexcept : bytes_(other.bytes_) {
        other.bytes_ = 0;
    }
    MemoryReservation &operator=(MemoryReservation &&other) noexcept;
    MemoryReservation(const MemoryReservation &) = delete;
    MemoryReservation &operator=(const MemoryReservation &) = delete;

  private:
    uint64_t bytes_ = 0;
};

// a * b (* c), or UINT64_MAX when the product does not fit in 64 bits.
uint64_t SaturatingProduct(uint64_t a, uint64_t b, uint64_t c = 1);

}  // namespace qv2tool
