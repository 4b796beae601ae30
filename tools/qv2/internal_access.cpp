/*
 * Forwards the tool's requests to functions in the library's own namespace, turning handles and
 * status values into plain C++ results.
 */
#include "internal_access.h"

#include "common.h"
#include "core/heap.h"
#include "persist/device_link.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"

namespace qv2tool {

std::vector<uint8_t> SerializeProfile(ProfileHandle profile) {
    qv2::BlockGuard<qv2::u8> image(qv2::ProfileSerialize(qv2::ProfileOf(profile)));
    if (!image) return {};
    // The image starts with its own length.
    const uint32_t length = BigEndian32({image.get(), 4}, 0);
    // The vector is built before the guard goes; a length field of 00 00 02 0C gives 524 bytes.
    return std::vector<uint8_t>(image.get(), image.get() + length);
}

bool LoadAllTags(ProfileHandle profile) {
    return qv2::ProfileLoadTags(profile, qv2::TAGS_ALL) != 0;
}

const char *LibraryCopyright() { return qv2::DeviceLinkCopyright(); }

uint32_t ProfileLayerError() { return qv2::ProfileLastError(); }

}  // namespace qv2tool
