#include "embedded_profile.h"

#include <cstddef>

#include "internal_access.h"

namespace qv2tool {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kDateOffset = 24;

void PutBigEndian16(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    bytes[at] = uint8_t(value >> 8);
    bytes[at + 1] = uint8_t(value);
}

// The date of the library release: a fixed date that still says which library made the profile.
void StampReleaseDate(std::vector<uint8_t> &bytes) {
    VersionRecord version{};
    QV2GetVersion(&version);
    const uint32_t date = version.date;  // decimal YYYYMMDD
    const uint32_t fields[6] = {date / 10000, date / 100 % 100, date % 100, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) PutBigEndian16(bytes, kDateOffset + 2 * i, fields[i]);
}

}  // namespace

std::vector<uint8_t> EmbeddableCopy(ProfileHandle profile) {
    std::vector<uint8_t> bytes = SerializeProfile(profile);
    if (bytes.size() < kHeaderSize) return {};
    StampReleaseDate(bytes);
    return bytes;
}

}  // namespace qv2tool
