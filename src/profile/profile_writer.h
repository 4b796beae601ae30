// The profile writer: lays a profile out as a byte image and writes write-mode profiles to their
// file when they are closed, keeping the previous file under a backup name.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

// Backup names are "<name>.bak" and are built in a buffer of this size, so a file name may be
// at most BACKUP_NAME_BUFFER - 5 characters long; longer names are refused, never truncated.
constexpr u32 BACKUP_NAME_BUFFER = 256;
constexpr u32 PROFILE_NAME_MAX = BACKUP_NAME_BUFFER - 5;

// Space an element takes in an image: its size rounded up to a multiple of 4.
constexpr u32 PaddedElementSize(u32 size) { return (size + 3u) & ~3u; }

// The profile's byte image in file form: header, tag count, tag table, then the elements in
// directory order, each at a multiple of 4 with zero padding. The caller owns the block (its
// length is the big-endian value of its first four bytes). The profile's header size field is
// set to that length. Null with profileError 1 when out of memory or when the image would not
// fit 32 bits, 11 for a null profile.
u8 *ProfileSerialize(ProfileObject *profile);

// Writes the profile to its file name. 1 when written or when the profile has no name. The image
// goes to a temporary beside the file first; only once it is on the disk is an existing file of
// that name renamed to "<name>.bak" (an older backup is replaced) and the temporary renamed into
// place. 0 with profileError, and the file and an existing backup as they were:
//   11 the name is longer than PROFILE_NAME_MAX;
//    1 out of memory;
//    4 the existing file is write-protected or is not a regular file, no file can be created
//      in its folder, or a rename failed;
//    5 the image could not be written in full (a full disk, say).
u32 ProfileSaveFile(ProfileObject *profile);

// The header of a profile of the library's own making (device links, standard profiles): CMM
// and maker 'QLMA' and 'XWPE', creator 'XWPE', the date and time of now, no flags, model or
// attributes, and the given class, spaces, platform and rendering intent. The fields that
// ProfileSetHeader does not copy keep the defaults of a new profile.
void LibraryProfileHeader(IccHeader *header, u32 deviceClass, u32 colourSpace, u32 pcs,
                          u32 platform, u32 renderingIntent);

// Closes a write-mode profile without saving it: a file of its name is left untouched.
inline u32 ProfileDiscard(ProfileHandle handle) { return ProfileRelease(handle, false); }

}  // namespace qv2
