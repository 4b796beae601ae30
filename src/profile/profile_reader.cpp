// Profile objects: opening, creating, loading tags from the byte image, the tag directory, the
// header and summary, and the open-profile list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"
#include "profile/version4_elements.h"

namespace qv2 {

namespace {
// Holds the nodes of the open profiles. RegisterProfile adds them and ProfileRelease takes them
// out.
Unreleased<HandleRegistry<QV2ProfileNode>> registry;
}  // namespace
HandleRegistry<QV2ProfileNode> &profileRegistry = registry.value;
// A reference to the registry's own head field, not a copy, so it follows the list as it changes.
ProfileHandle &openProfiles = registry.value.head;

namespace {

ProfileObject *NewProfileObject() {
    auto *profile = static_cast<ProfileObject *>(AllocBlock(sizeof(ProfileObject)));
    if (profile == nullptr) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    // Null pointers and a zero tag count let FreeProfileObject take apart a profile at whatever
    // stage its construction stopped.
    std::memset(profile, 0, sizeof *profile);
    profile->mode = PROFILE_MODE_READ;
    DefaultHeader(&profile->header);
    return profile;
}

// The image is freed if the profile is in write mode or has a file name, which leaves out exactly
// the memory profiles. The profile block goes last because ProfileClearTags still reads the tag
// list from it.
void FreeProfileObject(ProfileObject *profile) {
    if (profile == nullptr) return;
    // A memory profile's block stays the caller's.
    if (profile->mode == PROFILE_MODE_WRITE || profile->fileName != nullptr)
        FreeBlock(profile->image);
    // The name must outlive the test above, which uses it to tell a file profile from a memory
    // profile.
    FreeBlock(profile->fileName);
    FreeBlock(profile->summaryPairs);
    ProfileClearTags(profile);
    FreeBlock(profile);
}

// The profile keeps its own copy because the file is opened again by name at each tag load, long
// after the caller's string may be gone.
char *CopyName(const char *name) {
    std::size_t n = std::strlen(name) + 1;
    char *copy = static_cast<char *>(AllocBlock(n));
    if (copy == nullptr) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(copy, name, n);
    return copy;
}

// Appends a node for the profile; on failure (1) the profile is released.
ProfileHandle RegisterProfile(ProfileObject *profile) {
    // Takes over the profile in both outcomes: it is owned by the node on success and released on
    // failure, so callers must not free it after this call.
    void *block = AllocBlock(sizeof(QV2ProfileNode));
    if (block == nullptr) {
        FreeProfileObject(profile);
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    // Built in place in a heap block, so the destructor has to be called by hand before FreeBlock,
    // here and in ProfileRelease.
    auto *node = new (block) QV2ProfileNode;
    node->profile = profile;
    if (!profileRegistry.Add(node)) {
        node->~QV2ProfileNode();
        FreeBlock(block);
        FreeProfileObject(profile);
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    return node;
}

// Reads up to n bytes; a stream error counts as an access failure (4), a short read as bad
// data (5).
u32 ReadExactly(std::FILE *file, void *buffer, std::size_t n) {
    // A short count alone does not tell why the read stopped. For a 100-byte file asked for 128
    // bytes, the stream has no error set and the result is bad data.
    if (std::fread(buffer, 1, n, file) == n) return 0;
    return std::ferror(file) ? QV2_ERR_FILE_ACCESS : QV2_ERR_FILE_DATA;
}

struct FileCloser {
    std::FILE *file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

// The common gate of the handle functions: it stores the error itself, so callers just return. It
// tests for null and does not consult the open list, so a handle that was already closed must not
// be passed.
ProfileObject *ProfileOf(ProfileHandle handle) {
    if (handle == nullptr || handle->profile == nullptr) {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    return handle->profile;
}

// Gives two answers: the return value says whether to load the tag, and counted says whether it
// makes a load successful. The white point is the one tag that can be selected without counting.
bool TagSelected(TagSelectMask mask, u32 tag, bool *counted) {
    bool dummy;
    // With a null counted, writes go to a local variable, and the code below needs no further
    // test.
    bool &req = counted ? *counted : dummy;
    req = true;
    if (mask == TAGS_ALL) return true;
    switch (tag) {
        case TAG_WTPT:
            // The white point is always loaded, but counts just when it was asked for. A load for
            // A2B0 that finds nothing but 'wtpt' therefore still ends with QV2_ERR_NO_TAG.
            req = (mask & TAGS_WHITE_POINT) != 0;
            return true;
        case TAG_BKPT:
            return (mask & TAGS_BLACK_POINT) != 0;
        case TAG_ITRC:
            return (mask & TAGS_GREY_TRC) != 0;
        case TAG_CHAD:
            return (mask & TAGS_ADAPTATION) != 0;
        case TAG_RXYZ:
        case TAG_GXYZ:
        case TAG_BXYZ:
        case TAG_RTRC:
        case TAG_GTRC:
        case TAG_BTRC:
            return (mask & TAGS_MATRIX) != 0;
        default:
            break;
    }
    // The table bits are compared as one value rather than bit by bit, so a mask selects at most
    // one table. A combination equal to none of the six cases selects no table.
    switch (mask & 0xF0Fu) {
        case TAGS_A2B0:
            return tag == TAG_A2B0;
        case TAGS_A2B1:
            return tag == TAG_A2B1;
        case TAGS_A2B2:
            return tag == TAG_A2B2;
        case TAGS_B2A0:
            return tag == TAG_B2A0;
        case TAGS_B2A1:
            return tag == TAG_B2A1;
        case TAGS_B2A2:
            return tag == TAG_B2A2;
        default:
            return false;
    }
}

// Works field by field because the header mixes 32-bit and 16-bit numbers. The destination must
// have room for 128 bytes, all of which are written.
void ConvertHeader(const void *source, void *destination) {
    const u8 *src = static_cast<const u8 *>(source);
    u8 *dst = static_cast<u8 *>(destination);
    // Big-endian to host and host to big-endian are the same operation.
    for (u32 at = 0; at <= 20; at += 4) StoreAt<u32>(dst, at, ReadBE32(src + at));
    // The date is six 16-bit numbers. Swapped as 32-bit words they would change places: bytes 07
    // E8 00 05, year 2024 and month 5, would come out on a little-endian host as 5 and 2024.
    for (u32 at = 24; at < 36; at += 2) StoreAt<u16>(dst, at, ReadBE16(src + at));
    for (u32 at = 36; at <= 96; at += 4) StoreAt<u32>(dst, at, ReadBE32(src + at));
    // Bytes 100 to 127 are not carried over in either direction; they become zero.
    std::memset(dst + 100, 0, 28);
}

// Sets the values that a new profile starts from. Size, device class and both colour spaces stay
// zero here; the class and spaces are supplied through ProfileSetHeader.
void DefaultHeader(IccHeader *header) {
    std::memset(header, 0, sizeof *header);
    header->cmmType = Sig("Win ");
    // Major version in the top byte and minor version in the next four bits, so this is 2.2.
    header->version = 0x02200000u;
    std::tm local{};
    // If the local time cannot be had, the date stays all zero.
    if (const std::tm *t = LocalTime(std::time(nullptr), &local)) {
        // The C library counts years from 1900 and months from 0, while the header holds the full
        // year and months from 1.
        header->dateTime[0] = u16(t->tm_year + 1900);
        header->dateTime[1] = u16(t->tm_mon + 1);
        header->dateTime[2] = u16(t->tm_mday);
        header->dateTime[3] = u16(t->tm_hour);
        header->dateTime[4] = u16(t->tm_min);
        header->dateTime[5] = u16(t->tm_sec);
    }
    header->magic = Sig("acsp");
    header->platform = Sig("MSFT");
    header->manufacturer = Sig("VQZR");
    header->renderingIntent = 0;
    // The D50 white point that ICC profiles use as their reference, scaled so that Y is 1.
    header->illuminant[0] = ToFixed32(0.9642, FIXED_S15F16);
    header->illuminant[1] = ToFixed32(1.0, FIXED_S15F16);
    header->illuminant[2] = ToFixed32(0.8249, FIXED_S15F16);
    header->creator = Sig("VQZR");
}

// Reads and checks the header alone; tags come later through ProfileLoadTags. A memory block is
// not copied, so the caller must keep it valid and unchanged until the profile is closed.
ProfileHandle ProfileOpen(u32 source, const void *data, u32 size) {
    if ((source != QV2_SOURCE_FILE && source != QV2_SOURCE_MEMORY) || data == nullptr) {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const char *name = static_cast<const char *>(data);
    // An empty name or an empty block counts as a wrong argument, not as a file that cannot be
    // read or has bad data.
    if ((source == QV2_SOURCE_FILE && name[0] == '\0') ||
        (source == QV2_SOURCE_MEMORY && size == 0)) {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    ProfileObject *profile = NewProfileObject();
    if (profile == nullptr) return nullptr;
    if (source == QV2_SOURCE_FILE) {
        profile->fileName = CopyName(name);
        if (profile->fileName == nullptr) {
            FreeProfileObject(profile);
            return nullptr;
        }
        u8 raw[ICC_HEADER_SIZE];
        u32 code = 0;
        {
            // The inner block closes the file before the code is looked at, so an open profile
            // keeps no file open. The tag load opens it again.
            FileCloser file{OpenRegularFileForReading(name)};
            if (file.file == nullptr)
                code = QV2_ERR_FILE_ACCESS;
            else
                code = ReadExactly(file.file, raw, sizeof raw);
        }
        // The profile is released before the error is stored, so the stored code is the last thing
        // the failing call leaves behind.
        if (code != 0) {
            FreeProfileObject(profile);
            ProfileFail(code);
            return nullptr;
        }
        ConvertHeader(raw, &profile->header);
    } else {
        // The block must at least hold a header before anything is read from it.
        if (size < ICC_HEADER_SIZE) {
            FreeProfileObject(profile);
            ProfileFail(QV2_ERR_FILE_DATA);
            return nullptr;
        }
        // The const is cast away because the same field also holds blocks that the profile owns.
        // In read mode with no file name, FreeProfileObject leaves the block alone.
        profile->image = const_cast<u8 *>(static_cast<const u8 *>(data));
        profile->imageSize = size;
        ConvertHeader(profile->image, &profile->header);
    }
    profile->mode = PROFILE_MODE_READ;
    // The signature that ICC profiles carry in the header. Data without it is refused as bad data,
    // whatever the source.
    if (profile->header.magic != Sig("acsp")) {
        FreeProfileObject(profile);
        ProfileFail(QV2_ERR_FILE_DATA);
        return nullptr;
    }
    // Registered last, so a profile that failed one of the tests above was never in the open list.
    return RegisterProfile(profile);
}

// Adds two things to ProfileOpen: a missing file gets its own code instead of the general access
// failure, and a failure is copied from the profile layer's error to the last error.
ProfileHandle ProfileOpenChecked(u32 source, const void *data, u32 size) {
    // A null pointer or an empty name skips the existence test and is left to ProfileOpen, which
    // reports it as a wrong argument.
    if (source == QV2_SOURCE_FILE && data != nullptr &&
        static_cast<const char *>(data)[0] != '\0' &&
        !FileExists(static_cast<const char *>(data))) {
        Fail(QV2_ERR_FILE_NOT_FOUND);
        return nullptr;
    }
    ProfileHandle handle = ProfileOpen(source, data, size);
    if (handle == nullptr) FailWithProfileCode();
    return handle;
}

// A null name creates a profile without a file, while an empty name is an error. Nothing is
// written to disk here; a save is attempted when the profile is released with save set.
ProfileHandle ProfileCreate(const char *fileName) {
    if (fileName != nullptr && fileName[0] == '\0') {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    ProfileObject *profile = NewProfileObject();
    if (profile == nullptr) return nullptr;
    profile->mode = PROFILE_MODE_WRITE;
    if (fileName != nullptr) {
        profile->fileName = CopyName(fileName);
        if (profile->fileName == nullptr) {
            FreeProfileObject(profile);
            return nullptr;
        }
    }
    return RegisterProfile(profile);
}

bool ProfileIsOpen(ProfileHandle handle) { return profileRegistry.Contains(handle); }

u32 OpenProfileCount() { return profileRegistry.Count(); }

u32 ProfileRelease(ProfileHandle handle, bool save) {
    if (handle == nullptr) return 1;
    // The handle is looked up in the list before it is dereferenced. One that is not in the list,
    // such as a handle closed before, ends here with 0 and nothing is freed.
    if (!profileRegistry.Remove(handle)) return 0;
    // Fetched before the node is destroyed, since the node is the one that points to it.
    ProfileObject *profile = handle->profile;
    handle->~QV2ProfileNode();
    FreeBlock(handle);
    u32 result = 1;
    // Read-mode profiles are never written back, even when the caller asks for a save.
    if (save && profile != nullptr && profile->mode == PROFILE_MODE_WRITE) {
        // >>> Save of a write-mode profile: the one call point of the profile writer.
        result = ProfileSaveFile(profile);
        // <<<
    }
    // Runs even after a failed save. The result then tells of the failure, but the profile and its
    // handle are gone and the save cannot be repeated.
    FreeProfileObject(profile);
    return result;
}

// Holds and locks a set of profiles for the lifetime of the object. chain_ keeps the caller's
// order, including repeats, while locked_ lists each held profile once.
HeldProfiles::HeldProfiles(const ProfileHandle *profiles, u32 count) : count_(count) {
    if (count == 0 || profiles == nullptr) {
        count_ = 0;
        return;
    }
    ProfileHandle *space = inline_;
    // Short chains use the space inside the object. Longer ones get one block for both arrays,
    // hence the factor 2.
    if (count > INLINE_COUNT) {
        space = static_cast<ProfileHandle *>(AllocBlock(2 * sizeof(ProfileHandle) * count));
        if (space == nullptr) {
            Fail(QV2_ERR_NO_MEMORY);
            return;
        }
    }
    chain_ = space;
    // For a heap block with a count of 20, chain_ uses entries 0 to 19 and locked_ entries 20 to
    // 39.
    locked_ = space + count;
    for (u32 k = 0; k < count; ++k) {
        // A profile named twice is held once, by its first appearance.
        u32 first = 0;
        while (first < k && profiles[first] != profiles[k]) ++first;
        // For the profiles A, B, A the third entry finds A at index 0 and copies its chain entry.
        // Just A and B are locked, so one call does not lock the same profile twice.
        if (first < k) {
            chain_[k] = chain_[first];
            continue;
        }
        // A profile that cannot be held leaves a null in its place in chain_ and is not locked, so
        // the positions of the others still match the caller's array.
        chain_[k] = profileRegistry.Hold(profiles[k]);
        if (chain_[k] != nullptr) locked_[lockedCount_++] = chain_[k];
    }
    // Taken in address order, so that two calls holding the same profiles cannot deadlock.
    std::sort(locked_, locked_ + lockedCount_);
    for (u32 k = 0; k < lockedCount_; ++k) locked_[k]->use.lock();
}

HeldProfiles::~HeldProfiles() {
    // Undone in the reverse order of locking. The lock is a member of the node, so it is given up
    // before the hold on that node.
    for (u32 k = lockedCount_; k-- > 0;) {
        locked_[k]->use.unlock();
        profileRegistry.Release(locked_[k]);
    }
    // locked_ points into the same block as chain_, so one call frees both.
    if (chain_ != inline_) FreeBlock(chain_);
}

u32 ProfileClose(ProfileHandle handle) { return ProfileRelease(handle, true); }

// Returns a block that the caller owns. Its length comes from the size word at the start of the
// file, not from the length of the file.
u8 *ProfileReadWhole(const char *fileName, u32 *length) {
    if (fileName == nullptr || fileName[0] == '\0') {
        ProfileFail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    FileCloser file{OpenRegularFileForReading(fileName)};
    if (file.file == nullptr) {
        ProfileFail(QV2_ERR_FILE_ACCESS);
        return nullptr;
    }
    u8 first[4];
    if (u32 code = ReadExactly(file.file, first, 4)) {
        ProfileFail(code);
        return nullptr;
    }
    u32 claimed = ReadBE32(first);
    // The claimed length is checked against the file before anything that large is allocated.
    const s64 actual = StreamLength(file.file);
    if (actual < 0) {
        ProfileFail(QV2_ERR_FILE_ACCESS);
        return nullptr;
    }
    // A file of 1000 bytes that claims 4000 is refused. A file longer than its claim is accepted,
    // and the bytes after the claimed length are ignored.
    if (claimed < ICC_HEADER_SIZE || actual < s64(claimed)) {
        ProfileFail(QV2_ERR_FILE_DATA);
        return nullptr;
    }
    BlockGuard<u8> image(AllocBlock(claimed));
    if (!image) {
        ProfileFail(QV2_ERR_NO_MEMORY);
        return nullptr;
    }
    if (u32 code = ReadExactly(file.file, image.get(), claimed)) {
        ProfileFail(code);
        return nullptr;
    }
    // Written on success alone, so a failed call leaves the caller's variable as it was.
    if (length != nullptr) *length = claimed;
    return image.release();
}

// Replaces the tag directory and the header with what the image holds, keeping the tags that the
// mask selects. The elements are copied and converted to host byte order, so the directory does
// not depend on the image afterwards.
u32 ProfileLoadTags(ProfileHandle handle, TagSelectMask mask) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return 0;
    // A file profile's image lives only for the duration of this load.
    BlockGuard<u8> fileImage;
    const u8 *image = profile->image;
    u32 bound = profile->imageSize;
    if (image == nullptr) {
        // Nothing to read from: a write-mode profile that has not been laid out yet. Its own
        // directory (or a file of the same name) must not replace what was set.
        if (profile->fileName == nullptr || profile->mode == PROFILE_MODE_WRITE)
            return ProfileFail(QV2_ERR_NO_TAG);
        // The guard frees the image on each return below. The length it claims becomes the bound
        // for the range tests.
        fileImage.reset(ProfileReadWhole(profile->fileName, &bound));
        if (!fileImage) return 0;
        image = fileImage.get();
    } else if (bound == 0) {
        // An image laid out by the serializer carries its length in its first word.
        bound = ReadBE32(image);
    }
    if (bound < ICC_TAG_TABLE_OFFSET) return ProfileFail(QV2_ERR_FILE_DATA);

    // Failures above this point keep the old directory. From here on it is gone, and a failure
    // leaves the tags appended so far, each of them complete, to be freed by the next load or the
    // release.
    ProfileClearTags(profile);
    ConvertHeader(image, &profile->header);

    u32 n = ReadBE32(image + ICC_HEADER_SIZE);
    // Multiplied in 64 bits, so a huge count cannot wrap round to a small table.
    if (ICC_TAG_TABLE_OFFSET + 12ull * n > bound) return ProfileFail(QV2_ERR_FILE_DATA);

    // Points at the link to fill next, first the list head and then the last node's next field.
    // Tags keep the order of the table, and the first one needs no special case.
    TagNode **tail = &profile->tags;
    bool anyCounted = false;
    for (u32 k = 0; k < n; ++k) {
        const u8 *entry = image + ICC_TAG_TABLE_OFFSET + 12ull * k;
        u32 signature = ReadBE32(entry), offset = ReadBE32(entry + 4), size = ReadBE32(entry + 8);
        bool counted = false;
        // Unselected entries are skipped before their range is tested, so damage in them does not
        // fail a load that does not want them.
        if (!TagSelected(mask, signature, &counted)) continue;
        // Four bytes are needed for the type word read below. The sum is formed in 64 bits so that
        // a large offset cannot wrap to a small one.
        if (size < 4 || 1ull * offset + size > bound) return ProfileFail(QV2_ERR_FILE_DATA);
        const u8 *source = image + offset;
        u32 type = ReadBE32(source);
        // The conversion may read the fixed part of the type, so the element must be at least that
        // long.
        if (size < ElementFixedSize(type)) return ProfileFail(QV2_ERR_FILE_DATA);
        BlockGuard<u8> element;
        u32 wideValues = 0;
        // A version 4 profile's curves and tables are read in their version 2 forms.
        if (IsVersion4(profile->header)) {
            u8 *converted = nullptr;
            u32 convertedSize = 0;
            // A kept element goes on to the plain conversion below. A converted one is a new block
            // with its own size, and the guard takes it over so that later failures free it.
            switch (ConvertVersion4Element(profile->header, signature, source, size, &converted,
                                           &convertedSize, &wideValues)) {
                case Version4Conversion::FAILED:
                    return 0;
                case Version4Conversion::CONVERTED:
                    element.reset(converted);
                    size = convertedSize;
                    break;
                case Version4Conversion::KEPT:
                    break;
            }
        }
        // Reached with an empty guard by version 2 elements and by version 4 elements that were
        // kept.
        if (!element) {
            element.reset(AllocBlock(size));
            if (!element) return ProfileFail(QV2_ERR_NO_MEMORY);
            std::memset(element.get(), 0, size);
            ConvertElement(source, element.get(), type, size);
        }
        // Applies to both routes and compares the element's contents with its final size, so that
        // later code can rely on the two agreeing.
        if (!ElementFits(element.get(), size)) return ProfileFail(QV2_ERR_FILE_DATA);
        auto *node = static_cast<TagNode *>(AllocBlock(sizeof(TagNode)));
        if (node == nullptr) return ProfileFail(QV2_ERR_NO_MEMORY);
        // Ownership passes to the node only after the node has been allocated; until then the
        // guard frees the element on failure.
        node->element = element.release();
        node->size = size;
        node->signature = signature;
        node->next = nullptr;
        node->wideValues = wideValues;
        *tail = node;
        tail = &node->next;
        ++profile->tagCount;
        anyCounted = anyCounted || counted;
    }
    // Tags that were selected but do not count are still in the directory at this point, though
    // the load reports that it found none.
    if (profile->tagCount == 0 || !anyCounted) return ProfileFail(QV2_ERR_NO_TAG);
    return 1;
}

// The pointer leads into the profile object: it is valid until the profile is closed, and a load
// or ProfileSetHeader changes what it shows.
const IccHeader *ProfileGetHeader(ProfileHandle handle) {
    ProfileObject *profile = ProfileOf(handle);
    return profile ? &profile->header : nullptr;
}

// Copies the fields that a caller may choose. Size, version, signature and illuminant are not
// taken over, so differing values in the source have no effect.
u32 ProfileSetHeader(ProfileHandle handle, const IccHeader *source) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return 0;
    if (profile->mode != PROFILE_MODE_WRITE) return ProfileFail(QV2_ERR_NO_TAG);
    if (source == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    IccHeader &h = profile->header;
    // A zero here means no choice was made, so the current value stays.
    if (source->cmmType != 0) h.cmmType = source->cmmType;
    h.deviceClass = source->deviceClass;
    h.colourSpace = source->colourSpace;
    h.pcs = source->pcs;
    // The year decides for the whole date: with a zero year the creation time stays, even if the
    // other date fields are filled.
    if (source->dateTime[0] != 0) std::memcpy(h.dateTime, source->dateTime, sizeof h.dateTime);
    h.platform = source->platform;
    h.flags = source->flags;
    h.manufacturer = source->manufacturer;
    h.model = source->model;
    h.attributes[0] = source->attributes[0];
    h.attributes[1] = source->attributes[1];
    h.renderingIntent = source->renderingIntent;
    h.creator = source->creator;
    std::memcpy(h.words84, source->words84, sizeof h.words84);
    return 1;
}

// Lists the loaded tags as pairs of signature and type, tag k at 2k and 2k + 1. The array belongs
// to the profile; the next successful start of this step frees it, so callers must not keep or
// free it.
u32 ProfileGetSummary(ProfileHandle handle, ProfileSummary *out) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return 0;
    if (out == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    if (profile->tagCount == 0) {
        out->pairs = nullptr;
        return ProfileFail(QV2_ERR_NO_TAG);
    }
    FreeBlock(profile->summaryPairs);
    // Cleared at once, so that a failed allocation below does not leave a freed pointer for the
    // release to free again.
    profile->summaryPairs = nullptr;
    auto *pairs = static_cast<u32 *>(AllocBlock(sizeof(u32) * 2 * std::size_t(profile->tagCount)));
    if (pairs == nullptr) {
        out->pairs = nullptr;
        return ProfileFail(QV2_ERR_NO_MEMORY);
    }
    u32 k = 0;
    // Bounded by both the list and the count, so neither the array nor the list is overrun should
    // the two disagree.
    for (const TagNode *node = profile->tags; node != nullptr && k < profile->tagCount;
         node = node->next, ++k) {
        pairs[2 * k] = node->signature;
        // Loaded elements are in host byte order, so the type is read directly and not as a
        // big-endian word.
        pairs[2 * k + 1] = node->size >= 4 ? LoadAt<u32>(node->element, 0) : 0;
    }
    for (; k < profile->tagCount; ++k) pairs[2 * k] = pairs[2 * k + 1] = 0;
    profile->summaryPairs = pairs;
    out->version = profile->header.version;
    out->deviceClass = profile->header.deviceClass;
    out->colourSpace = profile->header.colourSpace;
    out->pcs = profile->header.pcs;
    out->tagCount = profile->tagCount;
    out->pairs = pairs;
    return 1;
}

u32 ProfileLastError() { return profileError; }

// Returns the first match, so a second tag with the same signature is not reachable this way. Not
// finding one stores no error.
TagNode *ProfileFindTag(ProfileObject *profile, u32 signature) {
    if (profile == nullptr) return nullptr;
    for (TagNode *node = profile->tags; node != nullptr; node = node->next)
        if (node->signature == signature) return node;
    return nullptr;
}

// On success the profile owns the element and frees it later. On failure nothing has been taken
// over and the caller still has to free it.
u32 ProfileSetTag(ProfileObject *profile, u8 *element, u32 signature, u32 size) {
    if (profile == nullptr || element == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    // A tag that exists already is replaced in place, which keeps its position and the tag count.
    if (TagNode *node = ProfileFindTag(profile, signature)) {
        // The caller may pass back the block that is already stored, perhaps with a new size.
        // Freeing it would leave the node with a dead pointer.
        if (node->element != element) FreeBlock(node->element);
        node->element = element;
        node->size = size;
        // The mark belonged to the replaced element, which a version 4 conversion may have
        // produced; it must not carry over to the new one.
        node->wideValues = 0;
        return 1;
    }
    auto *node = static_cast<TagNode *>(AllocBlock(sizeof(TagNode)));
    if (node == nullptr) return ProfileFail(QV2_ERR_NO_MEMORY);
    node->element = element;
    node->size = size;
    node->signature = signature;
    node->next = nullptr;
    node->wideValues = 0;
    // Walks to the end, so that new tags keep the order in which they were set.
    TagNode **tail = &profile->tags;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    ++profile->tagCount;
    return 1;
}

void ProfileClearTags(ProfileObject *profile) {
    if (profile == nullptr) return;
    TagNode *node = profile->tags;
    while (node != nullptr) {
        // Read before the node is freed, because the link is stored in the node itself.
        TagNode *next = node->next;
        FreeBlock(node->element);
        FreeBlock(node);
        node = next;
    }
    // The profile stays usable: a load can append to the empty list, and a second call finds
    // nothing to free.
    profile->tags = nullptr;
    profile->tagCount = 0;
}

}  // namespace qv2
