#include "persist/transform_file.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "persist/safe_write.h"
#include "persist/transform_image_check.h"
#include "platform/file_system.h"

namespace qv2 {

namespace {

// Header words converted in every image; the single bytes at 16..19 and the reserved word stay.
constexpr u32 HEADER_WORDS[] = {0, 4, 8, 12, 24, 28, 32, 36};

// Number of u16 entries from offset 40 on: the 16-bit sections, which come first in every kind,
// counted from bytes 16..18 and the non-zero tests of the offsets, which read the same in either
// byte order. Only the header words of an unknown signature are converted.
u64 Run16Count(u32 signature, const u8 *image) {
    const KindDescription *kind = DescribeSignature(signature);
    if (kind == nullptr) return 0;
    constexpr u32 OFFSET_FIELDS[] = {24, 28, 32};  // input, grid or matrix, output
    u64 run = 0;
    for (ObjectSectionId s : OBJECT_SECTIONS) {
        if (SectionEntryBytes(*kind, s) != 2 || LoadAt<u32>(image, OFFSET_FIELDS[s]) == 0) continue;
        run += SectionEntries(*kind, s, image[16], image[17], image[18]);
    }
    return run;
}

// The 16-bit grid that precise 8-bit objects carry in their trailing block (core/grid_geometry.h)
// is converted like the 16-bit run: where it starts and how many entries it has, or 0 when the
// image has none that fits. hostOrder: the header words are still in host order.
u64 WideGridAt(u32 signature, const u8 *image, u32 size, bool hostOrder, u64 *entries) {
    if (signature != SIG_WL08) return 0;
    const u32 word = LoadAt<u32>(image, 36);
    const u64 at = hostOrder ? word : Swap32(word);
    *entries = BoundedGridNodeCount(image[18], image[16]) * image[17];
    if (at < TRANSFORM_HEADER_SIZE || at % 8 != 0 ||
        at + WIDE_GRID_HEADER + 2 * *entries > u64(size) ||
        std::memcmp(image + at, WIDE_GRID_MARK, 4) != 0)
        return 0;
    return at;
}

void SwapPairs(u8 *p, u64 count) {
    // Byte pairs, so that a caller's buffer need not be aligned.
    for (u64 k = 0; k < count; ++k, p += 2) {
        const u8 t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

struct FileCloser {
    std::FILE *file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

void *LoadFromFile(const char *name) {
    if (name[0] == '\0') return Fail(QV2_ERR_INVALID_ARG), nullptr;
    if (!FileExists(name)) return Fail(QV2_ERR_FILE_NOT_FOUND), nullptr;
    FileCloser f{OpenRegularFileForReading(name)};
    if (f.file == nullptr) return Fail(QV2_ERR_FILE_ACCESS), nullptr;
    u8 start[8];
    if (std::fread(start, 1, sizeof start, f.file) != sizeof start)
        return Fail(QV2_ERR_FILE_DATA), nullptr;
    const u32 signature = ReadBE32(start), size = ReadBE32(start + 4);
    if (size > TRANSFORM_FILE_SIZE_LIMIT) return Fail(QV2_ERR_FILE_DATA), nullptr;
    std::rewind(f.file);
    BlockGuard<u8> block(AllocBlock(size));
    if (!block) return Fail(QV2_ERR_NO_MEMORY), nullptr;
    if (std::fread(block.get(), 1, size, f.file) != size) return Fail(QV2_ERR_FILE_DATA), nullptr;
    if (ConvertTransformImage(signature, size, block.get()) == 0) return nullptr;
    return block.release();
}

}  // namespace

u32 ConvertTransformImage(u32 signature, u32 size, void *image) {
    if (image == nullptr || size < TRANSFORM_HEADER_SIZE) return Fail(QV2_ERR_INVALID_ARG);
    auto *bytes = static_cast<u8 *>(image);
    // Checked before anything is swapped, so a refused image is left untouched.
    const u64 run = Run16Count(signature, bytes);
    if (run > (u64(size) - TRANSFORM_HEADER_SIZE) / 2) return Fail(QV2_ERR_FILE_DATA);
    // The same routine serves both directions: an image whose first word is the signature as
    // given is in host order.
    u64 wideEntries = 0;
    const u64 wide =
        WideGridAt(signature, bytes, size, LoadAt<u32>(bytes, 0) == signature, &wideEntries);
    for (u32 offset : HEADER_WORDS) StoreAt<u32>(bytes, offset, Swap32(LoadAt<u32>(bytes, offset)));
    SwapPairs(bytes + TRANSFORM_HEADER_SIZE, run);
    if (wide != 0) SwapPairs(bytes + wide + WIDE_GRID_HEADER, wideEntries);
    return 1;
}

void *CopyConvertTransformImage(u32 signature, u32 size, const void *image) {
    if (image == nullptr || size == 0) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    BlockGuard<u8> copy(AllocBlock(size));
    if (!copy) return Fail(QV2_ERR_NO_MEMORY), nullptr;
    std::memcpy(copy.get(), image, size);
    if (ConvertTransformImage(signature, size, copy.get()) == 0) return nullptr;
    return copy.release();
}

u32 SaveTransformObject(const void *object, u32 destinationKind, void *destination,
                        u32 bufferSize) {
    if (object == nullptr || destination == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &h = ObjectHeader(object);
    const u32 size = h.totalSize;
    switch (destinationKind) {
        case QV2_SOURCE_MEMORY:
            // Tested before copying, so a buffer that is too small keeps its content.
            if (bufferSize < size) return Fail(QV2_ERR_INVALID_ARG);
            if (size < TRANSFORM_HEADER_SIZE) return Fail(QV2_ERR_INVALID_ARG);
            std::memcpy(destination, object, size);
            return ConvertTransformImage(h.signature, size, destination);
        case QV2_SOURCE_FILE: {
            // The swap happens in a copy, leaving the live object usable.
            BlockGuard<u8> copy(CopyConvertTransformImage(h.signature, size, object));
            if (!copy) return 0;
            return WriteFileSafely(static_cast<const char *>(destination), copy.get(), size);
        }
        default:
            return Fail(QV2_ERR_INVALID_ARG);
    }
}

void *LoadTransformObject(u32 sourceKind, const void *source) {
    if (source == nullptr) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    BlockGuard<u8> object;
    u32 size = 0;
    switch (sourceKind) {
        case QV2_SOURCE_FILE:
            object.reset(LoadFromFile(static_cast<const char *>(source)));
            break;
        case QV2_SOURCE_MEMORY: {
            const auto *image = static_cast<const u8 *>(source);
            // No length comes with a memory source; the image's own second word decides how many
            // bytes are read, so the buffer must hold that many.
            object.reset(CopyConvertTransformImage(ReadBE32(image), ReadBE32(image + 4), image));
            break;
        }
        default:
            return Fail(QV2_ERR_INVALID_ARG), nullptr;
    }
    if (!object) return nullptr;
    // Readable as a native value only because the header has been converted by now.
    size = ObjectHeader(object.get()).totalSize;
    if (!TransformImageIsSound(object.get(), size)) return Fail(QV2_ERR_FILE_DATA), nullptr;
    return object.release();
}

}  // namespace qv2
