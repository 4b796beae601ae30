#include "tiff_lzw.h"

#include <memory>

#include "worker_pool.h"

namespace qv2tool {
namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258;
constexpr uint32_t kMaxBits = 12;
// libtiff's decoder treats code 4094 as the table's end: the encoder clears before reaching it.
constexpr uint32_t kFull = (1u << kMaxBits) - 2;
constexpr uint32_t kSlotBits = 13;  // twice the table's size: short probes
constexpr uint32_t kSlots = 1u << kSlotBits;

// The string table as a hash from (prefix code, next byte) to code. A slot is live only when
// it carries the current generation, so a Clear costs nothing.
struct Table {
    uint32_t keys[kSlots];
    uint16_t codes[kSlots];
    uint32_t generations[kSlots] = {};
    uint32_t generation = 1;

    static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

    // The slot for `key`: holding it, or empty where it would go.
    uint32_t find(uint32_t key) const {
        uint32_t slot = Slot(key);
        while (generations[slot] == generation && keys[slot] != key)
            slot = (slot + 1) & (kSlots - 1);
        return slot;
    }
    bool holds(uint32_t slot) const { return generations[slot] == generation; }
    void put(uint32_t slot, uint32_t key, uint32_t code) {
        keys[slot] = key;
        codes[slot] = uint16_t(code);
        generations[slot] = generation;
    }
    void clear() { ++generation; }
};

class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
    void put(uint32_t code, uint32_t bits) {
        buffer_ = buffer_ << bits | code;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(uint8_t(buffer_ >> count_));
        }
    }
    void flush() {
        if (count_) out_.push_back(uint8_t(buffer_ << (8 - count_)));
        count_ = 0;
    }

  private:
    std::vector<uint8_t> &out_;
    uint64_t buffer_ = 0;
    uint32_t count_ = 0;
};

}  // namespace

size_t LzwBound(size_t size) {
    // At worst every byte costs a 12-bit code, plus the Clear codes and the end.
    return size + size / 2 + size / 1024 * 2 + 16;
}

void CompressLzw(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    out.clear();
    out.reserve(LzwBound(size));
    Table *table = &ThreadScratch<Table>();
    table->clear();
    BitWriter writer(out);
    uint32_t bits = 9, next = kFirst;
    writer.put(kClear, bits);
    if (size == 0) {
        writer.put(kEnd, bits);
        writer.flush();
        return;
    }
    // After each code the decoder adds a table entry one step behind the encoder; the width
    // grows as soon as the next code would not fit, so both sides change it at the same code.
    auto added = [&] {
        ++next;
        if (next == kFull) {
            writer.put(kClear, bits);
            table->clear();
            next = kFirst;
            bits = 9;
        } else if (next > (1u << bits) - 1) {
            ++bits;
        }
    };
    uint32_t prefix = data[0];
    for (size_t i = 1; i < size; ++i) {
        const uint32_t key = prefix << 8 | data[i];
        const uint32_t slot = table->find(key);
        if (table->holds(slot)) {
            prefix = table->codes[slot];
            continue;
        }
        writer.put(prefix, bits);
        table->put(slot, key, next);
        added();
        prefix = data[i];
    }
    writer.put(prefix, bits);
    added();  // the decoder adds an entry for the last code too
    writer.put(kEnd, bits);
    writer.flush();
}

}  // namespace qv2tool
