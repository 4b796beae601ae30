// The in-memory ICC profile (version 2, or version 4 with its curves and tables read in their
// version 2 forms): the profile object, its header and tag directory, the open-profile list, and
// the reader that fills the directory from a profile's byte image.
#pragma once
#include <cstddef>

#include "core/handle_registry.h"
#include "core/types.h"
#include "platform/shared_lock.h"

namespace qv2 {

// Profile modes.
constexpr u32 PROFILE_MODE_READ = 0;   // opened from a file or a memory block
constexpr u32 PROFILE_MODE_WRITE = 1;  // created by ProfileCreate, written on close

constexpr u32 ICC_HEADER_SIZE = 128;
constexpr u32 ICC_TAG_TABLE_OFFSET = 132;  // after the header and the tag count
constexpr u32 ICC_TAG_ENTRY_SIZE = 12;

// The 128-byte header with every numeric field in host order, at the byte offsets of the file.
struct IccHeader {
    u32 size;             // 0
    u32 cmmType;          // 4
    u32 version;          // 8, 0x02200000 = 2.2.0
    u32 deviceClass;      // 12
    u32 colourSpace;      // 16
    u32 pcs;              // 20
    u16 dateTime[6];      // 24: year, month, day, hours, minutes, seconds
    u32 magic;            // 36, 'acsp'
    u32 platform;         // 40
    u32 flags;            // 44
    u32 manufacturer;     // 48
    u32 model;            // 52
    u32 attributes[2];    // 56
    u32 renderingIntent;  // 64
    u32 illuminant[3];    // 68, s15Fixed16 X, Y, Z
    u32 creator;          // 80
    u32 words84[4];       // 84, kept as four words
    u8 reserved[28];      // 100, zero after a conversion
};
static_assert(sizeof(IccHeader) == ICC_HEADER_SIZE);
static_assert(offsetof(IccHeader, dateTime) == 24 && offsetof(IccHeader, magic) == 36 &&
              offsetof(IccHeader, renderingIntent) == 64 && offsetof(IccHeader, creator) == 80 &&
              offsetof(IccHeader, reserved) == 100);

// One tag of the directory; the element is in host form and owned by the node.
struct TagNode {
    u8 *element;
    // The size recorded in the tag table, not rounded; for an element of a version 4 profile
    // read in its version 2 form, the size of that form.
    u32 size;
    u32 signature;  // tag signature
    TagNode *next;
    // A version 4 table converted by sampling whose values leave the 16-bit range keeps them,
    // unclipped, after the element in its block (at WideGridOffset(size)): its input tables
    // ('mft2' layout; they lead to nodes spread over the values' reach), padded to 4 bytes, then
    // this many floats, the grid's values in order, 1.0 the top of the 16-bit scale. 0 for every
    // other element.
    u32 wideValues;
};

// Offset of the unclipped grid after an element of `size` bytes.
constexpr u32 WideGridOffset(u32 size) { return (size + 7u) & ~7u; }

struct ProfileObject {
    u32 mode;        // PROFILE_MODE_READ or PROFILE_MODE_WRITE
    char *fileName;  // owned copy, or null
    // The byte image in file form, or null. A memory profile's image is the caller's block (not
    // owned); a file profile's is read at the start of each tag load and released at its end; a
    // write-mode profile's (a standard profile's serialized image) is owned.
    u8 *image;
    IccHeader header;
    u32 tagCount;
    TagNode *tags;      // head of the directory, in load or insertion order
    u32 *summaryPairs;  // owned, filled by ProfileGetSummary
    // Length of the image that may be read: the block size given for a memory profile, the
    // length read for a file profile. 0 with an image set means "the size in the image's first
    // four bytes" (as for an image made by the serializer).
    u32 imageSize;
};

}  // namespace qv2

// A handle is the address of a node of the open-profile list (the public header names the type).
struct QV2ProfileNode {
    qv2::ProfileObject *profile = nullptr;  // first field: operations reach the profile through it
    QV2ProfileNode *next = nullptr;
    QV2ProfileNode *prev = nullptr;
    qv2::u32 pins = 0;
    qv2::SharedLock use{};
};

namespace qv2 {

extern HandleRegistry<QV2ProfileNode> &profileRegistry;
// Head of the process-wide open-profile list (new profiles are appended at the tail).
extern ProfileHandle &openProfiles;

// One call's hold on a chain of profile handles: each registered profile is kept from being
// closed and is used by this call alone (a tag load rewrites its directory); get() is the chain
// with every handle that is not registered replaced by null, so that it is treated as a null
// one. The same profile may appear more than once. Ok() is false (lastError 1) when a long
// chain's copy could not be allocated; get() is then null.
class HeldProfiles {
  public:
    HeldProfiles(const ProfileHandle *profiles, u32 count);
    ~HeldProfiles();
    HeldProfiles(const HeldProfiles &) = delete;
    HeldProfiles &operator=(const HeldProfiles &) = delete;
    bool Ok() const { return chain_ != nullptr || count_ == 0; }
    const ProfileHandle *get() const { return chain_; }

  private:
    static constexpr u32 INLINE_COUNT = 16;
    u32 count_;
    ProfileHandle *chain_ = nullptr;   // the chain as the call sees it
    ProfileHandle *locked_ = nullptr;  // the distinct held profiles, in address order
    u32 lockedCount_ = 0;
    ProfileHandle inline_[2 * INLINE_COUNT];
};

struct ProfileSummary {
    u32 version;
    u32 deviceClass;
    u32 colourSpace;
    u32 pcs;
    u32 tagCount;
    const u32 *pairs;  // tagCount pairs (tag signature, element type), owned by the profile
};

// Which tags ProfileLoadTags reads.
using TagSelectMask = u32;
constexpr TagSelectMask TAGS_ALL = 0xFFFFFFFFu;
constexpr TagSelectMask TAGS_WHITE_POINT = 0x1000u;
constexpr TagSelectMask TAGS_BLACK_POINT = 0x2000u;
constexpr TagSelectMask TAGS_POINTS = 0xF000u;
constexpr TagSelectMask TAGS_GREY_TRC = 0x10000000u;
constexpr TagSelectMask TAGS_ADAPTATION = 0x20000000u;  // 'chad', read for version 4 whites
constexpr TagSelectMask TAGS_MATRIX = 0xF0u;
constexpr TagSelectMask TAGS_A2B0 = 0x101u;
constexpr TagSelectMask TAGS_A2B1 = 0x102u;
constexpr TagSelectMask TAGS_A2B2 = 0x104u;
constexpr TagSelectMask TAGS_B2A0 = 0x201u;
constexpr TagSelectMask TAGS_B2A1 = 0x202u;
constexpr TagSelectMask TAGS_B2A2 = 0x204u;

// Whether a mask selects tag signature `tag`; *counted tells whether it counts as required
// ('wtpt' is read by every mask but counted only with TAGS_WHITE_POINT).
bool TagSelected(TagSelectMask mask, u32 tag, bool *counted);

// Header conversion between file and host form; its own inverse. The 28 reserved bytes of the
// destination are zeroed. Source and destination are 128-byte blocks that do not overlap.
void ConvertHeader(const void *source, void *destination);
// The header every new profile object starts with: CMM 'Win ', version 2.2.0, the local time,
// 'acsp', platform 'MSFT', maker and creator 'VQZR', intent 0, the D50 illuminant.
void DefaultHeader(IccHeader *header);

// Opening worker: 0x30001 with a zero-terminated file name (size ignored) or 0x30002 with a
// memory block of `size` bytes that must stay valid until the close. Null with profileError
// 11, 1, 4 or 5 on failure; nothing is kept.
ProfileHandle ProfileOpen(u32 source, const void *data, u32 size);
// ProfileOpen as the exported families see it: a file name that does not exist stores 3 in
// lastError; any other failure copies profileError into lastError (the one place it is, for
// opened profiles).
ProfileHandle ProfileOpenChecked(u32 source, const void *data, u32 size);
// A new, empty profile in write mode; the name (when given) is where the close writes it.
ProfileHandle ProfileCreate(const char *fileName);
// 1 on success; a write-mode profile is saved first and the save's result returned; 0 for a
// handle that is not open (nothing released, no code set). Null gives 1. A call holding the
// profile (HeldProfiles) is waited for.
u32 ProfileClose(ProfileHandle handle);
// Unlinks and releases a profile; `save` runs the write-mode save first (ProfileClose is
// ProfileRelease(handle, true), a discard is ProfileRelease(handle, false)). Only the save
// stores a code.
u32 ProfileRelease(ProfileHandle handle, bool save);
// True when the handle is a node of the open-profile list (for the tests).
bool ProfileIsOpen(ProfileHandle handle);
// Number of open profiles (for leak checks).
u32 OpenProfileCount();

// Rebuilds the tag directory from the image with the tags the mask selects. 1, or 0 with
// profileError (1, 4, 5 or 12). A load that finds no counted tag fails with 12 but keeps the
// tags it appended.
u32 ProfileLoadTags(ProfileHandle handle, TagSelectMask mask);
// The whole profile file as an owned image (its length is the header's size field), or null
// with profileError 4, 5 or 1. *length (when not null) receives the length.
u8 *ProfileReadWhole(const char *fileName, u32 *length = nullptr);

// Read-only header of the profile, or null (11) for a null handle.
const IccHeader *ProfileGetHeader(ProfileHandle handle);
// Copies the settable header fields (write mode only, else 12). 1 or 0.
u32 ProfileSetHeader(ProfileHandle handle, const IccHeader *source);
// Header fields, tag count and (tag, type) pairs of the loaded directory. 1, or 0 with 12 when
// no tags are loaded (out->pairs set to null), 1 when out of memory, 11 for null arguments.
u32 ProfileGetSummary(ProfileHandle handle, ProfileSummary *out);
// The profile layer's last failure code.
u32 ProfileLastError();

// Tag directory. ProfileFindTag returns the first node with that signature, or null.
TagNode *ProfileFindTag(ProfileObject *profile, u32 signature);
// Installs an element (ownership passes to the profile on success) under a signature,
// replacing the element of an existing node in place. 1, or 0 with 1 (element not taken).
u32 ProfileSetTag(ProfileObject *profile, u8 *element, u32 signature, u32 size);
// Releases every node and element; tagCount becomes 0.
void ProfileClearTags(ProfileObject *profile);

// The profile object behind a handle, or null (profileError 11) for a null handle.
ProfileObject *ProfileOf(ProfileHandle handle);

}  // namespace qv2
