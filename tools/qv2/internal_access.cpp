#include "internal_access.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"

using namespace qv2;

namespace qv2tool {

std::vector<uint8_t> SerializeProfile(ProfileHandle profile) {
    BlockGuard<u8> image(ProfileSerialize(ProfileOf(profile)));
    if (!image) return {};
    const u32 length = ReadBE32(image.get());
    return std::vector<uint8_t>(image.get(), image.get() + length);
}

bool LoadAllTags(ProfileHandle profile) { return ProfileLoadTags(profile, TAGS_ALL) != 0; }

}  // namespace qv2tool
