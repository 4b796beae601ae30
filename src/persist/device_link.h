// Device-link export: a transform object written as an ICC device-link profile whose one
// lookup-table tag 'A2B0' holds the object's tables.
#pragma once
#include "core/heap.h"
#include "core/types.h"
#include "profile/tag_elements.h"

namespace qv2 {

// The copyright line written into every device link (a build setting).
const char *DeviceLinkCopyright();
// The description written into every device link.
constexpr char DEVICE_LINK_DESCRIPTION[] = "QELMA Devicelink Profile";

// An 'mft2' or 'mft1' view whose tables (one block) are owned by the record.
struct OwnedLut {
    LutView view{};
    BlockGuard<u8> tables;
};

// The 'mft2' form of any of the four object kinds: identity matrix, 17 grid points, 4096 input
// entries for 16-bit objects and 256 for 8-bit ones, 4096 output entries. 1, or 0 with lastError
// 11 (null or unsuitable object) or 1 (out of memory).
u32 MakeLut16FromObject(const void *object, OwnedLut *out);
// The 'mft1' form of a wl08 or wm08 object; 11 for any other kind.
u32 MakeLut8FromObject(const void *object, OwnedLut *out);

// Writes the object as a device link of element type 'mft2' (every kind) or 'mft1' (8-bit
// kinds) to the file, an existing file of that name being kept under "<name>.bak". 1, or 0
// with lastError, the file and an existing backup as they were:
//   11 null argument, a name longer than the backup buffer allows, an element type other than
//      'mft1' and 'mft2', or an object the element type cannot hold;
//    1 out of memory;
//    5 the link could not be written in full (a full disk, say);
//    4 the profile layer's code for a file that exists but cannot be replaced;
//    3 no file of that name exists and none could be created.
u32 WriteDeviceLink(const void *object, u32 elementType, const char *fileName);

}  // namespace qv2
