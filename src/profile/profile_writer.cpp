#include "profile/profile_writer.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/file_save.h"
#include "core/heap.h"
#include "core/status.h"
#include "platform/file_system.h"
#include "profile/tag_elements.h"

namespace qv2 {

u8 *ProfileSerialize(ProfileObject *profile) {
    if (profile == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG), nullptr;
    const u32 n = profile->tagCount;

    // Sum in 64 bits: a directory of huge elements must not wrap to a small block.
    unsigned long long total = ICC_TAG_TABLE_OFFSET + 12ull * n;
    u32 counted = 0;
    for (const TagNode *node = profile->tags; node != nullptr && counted < n;
         node = node->next, ++counted) {
        total += (static_cast<unsigned long long>(node->size) + 3u) & ~3ull;
    }
    if (total > 0xFFFFFFFFull) return ProfileFail(QV2_ERR_NO_MEMORY), nullptr;

    BlockGuard<u8> image(AllocBlock(static_cast<std::size_t>(total)));
    if (!image) return ProfileFail(QV2_ERR_NO_MEMORY), nullptr;
    u8 *out = image.get();
    std::memset(out, 0, static_cast<std::size_t>(total));

    profile->header.size = static_cast<u32>(total);
    ConvertHeader(&profile->header, out);
    WriteBE32(out + ICC_HEADER_SIZE, counted);

    u32 offset = ICC_TAG_TABLE_OFFSET + ICC_TAG_ENTRY_SIZE * counted;
    u32 k = 0;
    for (const TagNode *node = profile->tags; k < counted; node = node->next, ++k) {
        u8 *entry = out + ICC_TAG_TABLE_OFFSET + ICC_TAG_ENTRY_SIZE * k;
        WriteBE32(entry, node->signature);
        WriteBE32(entry + 4, offset);
        WriteBE32(entry + 8, node->size);
        // An element too small to hold its type word is carried as it stands.
        if (node->element != nullptr && node->size >= 4) {
            ConvertElement(node->element, out + offset, LoadAt<u32>(node->element, 0), node->size);
        } else if (node->element != nullptr) {
            std::memcpy(out + offset, node->element, node->size);
        }
        offset += PaddedElementSize(node->size);
    }
    return image.release();
}

u32 ProfileSaveFile(ProfileObject *profile) {
    if (profile == nullptr) return ProfileFail(QV2_ERR_INVALID_ARG);
    const char *name = profile->fileName;
    if (name == nullptr) return 1;

    char backup[BACKUP_NAME_BUFFER];
    const int length = std::snprintf(backup, sizeof backup, "%s.bak", name);
    if (length < 0 || static_cast<u32>(length) >= sizeof backup) {
        return ProfileFail(QV2_ERR_INVALID_ARG);
    }

    // The image is made before any file is touched, so running out of memory leaves an
    // existing file where it is.
    BlockGuard<u8> image(ProfileSerialize(profile));
    if (!image) return 0;
    const u32 size = ReadBE32(image.get());

    if (FileExists(name)) {
        // Only a regular file is moved aside and replaced: renaming a directory or a device node
        // to a backup name would break whatever relies on it.
        if (!IsRegularFile(name)) return ProfileFail(QV2_ERR_FILE_ACCESS);
        // A write-protected file is not moved aside and replaced behind its owner's back. Both
        // tests: opening for update (which changes nothing) is refused by POSIX permissions, and
        // the permission query also sees Windows' read-only attribute where the open may not
        // (wine run by the superuser opens such a file for writing).
        if (!FileWritable(name)) return ProfileFail(QV2_ERR_FILE_ACCESS);
        std::FILE *probe = std::fopen(name, "r+b");
        if (probe == nullptr) return ProfileFail(QV2_ERR_FILE_ACCESS);
        std::fclose(probe);
    }

    // The new image reaches the disk before the old file is moved to its backup name.
    switch (SaveFileReplacing(name, image.get(), size, backup)) {
        case SaveOutcome::SAVED:
            return 1;
        case SaveOutcome::NO_MEMORY:
            return ProfileFail(QV2_ERR_NO_MEMORY);
        case SaveOutcome::SHORT_WRITE:
            return ProfileFail(QV2_ERR_FILE_DATA);
        case SaveOutcome::NOT_CREATED:
        case SaveOutcome::NOT_REPLACED:
            break;
    }
    return ProfileFail(QV2_ERR_FILE_ACCESS);
}

void LibraryProfileHeader(IccHeader *header, u32 deviceClass, u32 colourSpace, u32 pcs,
                          u32 platform, u32 renderingIntent) {
    DefaultHeader(header);  // for the date and time of now
    header->cmmType = Sig("QLMA");
    header->deviceClass = deviceClass;
    header->colourSpace = colourSpace;
    header->pcs = pcs;
    header->platform = platform;
    header->flags = 0;
    header->manufacturer = Sig("XWPE");
    header->model = 0;
    header->attributes[0] = header->attributes[1] = 0;
    header->renderingIntent = renderingIntent;
    header->creator = Sig("XWPE");
    std::memset(header->words84, 0, sizeof header->words84);
}

}  // namespace qv2
