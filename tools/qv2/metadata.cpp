/*
 * Turns TIFF-structured bytes into ImageMetadata and back. In memory, values are kept big-endian
 * whatever the source's order: ReadDirectory swaps little-endian values as it reads them, and
 * AppendDirectory swaps them again when it writes a little-endian directory. ParseExifBlock reads
 * through ReadDirectory, while BuildExifBlock (a new block) and AppendExifDirectories (a finished
 * TIFF, edited in place) both lay out their directories with AppendDirectory. Offsets are worked
 * out before the bytes they point to are written, so size calculation and layout must agree. The
 * Photoshop functions stand apart and only wrap or unwrap IPTC records.
 */
#include "metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qv2tool {
namespace {

// ParseExifBlock takes these tags as texts only when the field's type is ASCII.
constexpr uint16_t kTextTags[] = {269, 270, 271, 272, 285, 305, 306, 315, 316, 33432};
constexpr uint16_t kTagOrientation = 274, kTagXResolution = 282, kTagYResolution = 283,
                   kTagResolutionUnit = 296, kTagExifDirectory = 34665, kTagGpsDirectory = 34853,
                   kTagInteroperability = 40965, kTagExifColourSpace = 40961;
constexpr uint16_t kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5;

// Bounds against damaged or hostile directories: no real one comes near them.
constexpr uint32_t kMostEntries = 1024;
// 1 MiB for one value; ReadDirectory also allows 16 times this, 16 MiB, for all values of a
// directory together.
constexpr uint64_t kLargestValue = uint64_t(1) << 20;

// The byte-order unit of each field type (RATIONAL is two LONGs); 0 for unknown types.
size_t UnitSize(uint16_t type) {
    // Indexed by the TIFF type number. RATIONAL (5) gives 4, the width to swap, not the 8 bytes
    // one value takes; ValueSize makes up the difference.
    static constexpr uint8_t sizes[] = {0, 1, 1, 2, 4, 4, 1, 1, 2, 4, 4, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

size_t ValueSize(uint16_t type, uint32_t count) {
    const size_t unit = UnitSize(type);
    // Types 5 and 10 are the rationals, two units to a value: three RATIONALs take 2 * 4 * 3 = 24
    // bytes.
    return (type == kTypeRational || type == 10 ? 2 : 1) * unit * count;
}

// Reverses each unit of a value: big-endian to little and back.
void SwapUnits(std::vector<uint8_t> &bytes, size_t unit) {
    // Single bytes have no order, and a unit of 0 would keep the loop below from advancing.
    if (unit < 2) return;
    // An incomplete unit at the end is left as it is.
    for (size_t i = 0; i + unit <= bytes.size(); i += unit)
        std::reverse(bytes.begin() + long(i), bytes.begin() + long(i + unit));
}

uint32_t Read32(const uint8_t *p, bool little) {
    return little
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t Read16(const uint8_t *p, bool little) {
    return uint16_t(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}

// Writes in place: `out` must already reach at + 2 bytes, as nothing here grows it. Put32 likewise
// needs at + 4.
void Put16(std::vector<uint8_t> &out, size_t at, uint16_t v, bool little) {
    out[at] = uint8_t(little ? v : v >> 8);
    out[at + 1] = uint8_t(little ? v >> 8 : v);
}

void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v, bool little) {
    // For 0x01020304 the shifts are 0, 8, 16, 24 when little (04 03 02 01) and 24, 16, 8, 0 when
    // big (01 02 03 04).
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (little ? 8 * i : 24 - 8 * i));
}

uint32_t BigValue32(const ExifEntry &entry, size_t index = 0) {
    // A value too short for the index reads as 0, so a damaged field needs no check by the caller.
    if (entry.value.size() < 4 * (index + 1)) return 0;
    return Read32(entry.value.data() + 4 * index, false);
}

// The first number of a SHORT, LONG or IFD (type 13) field, read big-endian because entries are
// held that way; other types give 0. Not for raw entries, which keep the file's order.
uint32_t EntryNumber(const ExifEntry &entry) {
    if (entry.type == kTypeShort && entry.value.size() >= 2)
        return Read16(entry.value.data(), false);
    if (entry.type == kTypeLong || entry.type == 13) return BigValue32(entry);
    return 0;
}

double EntryRational(const ExifEntry &entry) {
    if (entry.type != kTypeRational) return double(EntryNumber(entry));
    const uint32_t denominator = BigValue32(entry, 1);
    // A zero denominator gives 0, which ParseExifBlock then treats as no resolution.
    return denominator ? double(BigValue32(entry)) / denominator : 0;
}

ExifEntry ShortEntry(uint16_t tag, uint16_t value) {
    return {tag, kTypeShort, 1, {uint8_t(value >> 8), uint8_t(value)}, false};
}

ExifEntry LongEntry(uint16_t tag, uint32_t value) {
    return {tag,
            kTypeLong,
            1,
            {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)},
            false};
}

ExifEntry RationalEntry(uint16_t tag, double value) {
    // Whole numbers stay exact; fractions keep four decimals.
    uint32_t denominator = std::floor(value) == value ? 1 : 10000;
    // 72 becomes 72/1 and 118.11 becomes 1181100/10000. The clamp keeps the numerator within the
    // 32 bits of its field, so negative values become 0.
    const double scaled = std::clamp(value * denominator, 0.0, 4294967295.0);
    const uint32_t numerator = uint32_t(std::lround(scaled));
    ExifEntry entry{tag, kTypeRational, 1, std::vector<uint8_t>(8), false};
    Put32(entry.value, 0, numerator, false);
    Put32(entry.value, 4, denominator, false);
    return entry;
}

ExifEntry TextEntry(uint16_t tag, const std::string &text) {
    // The count includes the terminating NUL, as TIFF asks: "Ann" has count 4 and so still fits
    // inside the field.
    ExifEntry entry{tag, kTypeAscii, uint32_t(text.size() + 1),
                    std::vector<uint8_t>(text.begin(), text.end()), false};
    entry.value.push_back(0);
    return entry;
}

std::string EntryText(const ExifEntry &entry) {
    std::string text(entry.value.begin(), entry.value.end());
    text.resize(std::strlen(text.c_str()));  // up to the first NUL
    return text;
}

// The size of a directory with its values: the entries, the next-directory field and the values
// that do not fit in a field, each on an even offset.
size_t DirectorySize(const std::vector<ExifEntry> &entries) {
    // Two bytes of count, 12 for each entry and 4 for the next-directory offset. BuildExifBlock
    // places directories by this sum, so it must match what AppendDirectory appends: one 5-byte
    // value gives 2 + 12 + 4 + 6 = 24.
    size_t size = 2 + 12 * entries.size() + 4;
    for (const ExifEntry &entry : entries)
        if (!entry.raw && entry.value.size() > 4)
            size += entry.value.size() + (entry.value.size() & 1);
    return size;
}

// Appends a directory (entries sorted by tag) to `out`, whose first byte lies at `base` in the
// file or block; offsets are written from `base`.
void AppendDirectory(std::vector<uint8_t> &out, std::vector<ExifEntry> entries, bool little,
                     uint64_t base, uint32_t next = 0) {
    // TIFF wants fields in ascending tag order, and callers add pointers at the end of their
    // lists. Equal tags keep their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ExifEntry &a, const ExifEntry &b) { return a.tag < b.tag; });
    const size_t start = out.size();
    // The fixed part is reserved first, so that long values can be appended behind it while the
    // fields are filled in. The zeros also pad values shorter than four bytes.
    out.resize(start + 2 + 12 * entries.size() + 4, 0);
    Put16(out, start, uint16_t(entries.size()), little);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ExifEntry &entry = entries[i];
        const size_t field = start + 2 + 12 * i;
        Put16(out, field, entry.tag, little);
        Put16(out, field + 2, entry.type, little);
        Put32(out, field + 4, entry.count, little);
        // A raw field already holds the file's own byte order, so it is copied without swapping,
        // and an offset in it keeps pointing to the old place.
        if (entry.raw) {
            std::memcpy(&out[field + 8], entry.value.data(),
                        std::min<size_t>(4, entry.value.size()));
            continue;
        }
        std::vector<uint8_t> value = entry.value;
        if (little) SwapUnits(value, UnitSize(entry.type));
        if (value.size() <= 4) {
            std::copy(value.begin(), value.end(), out.begin() + long(field + 8));
            continue;
        }
        // Must be taken before the insert, while out.size() is still where the value will start.
        // BuildExifBlock has its header in `out` and passes base 0; AppendExifDirectories starts
        // with an empty `out` and passes the file position.
        Put32(out, field + 8, uint32_t(base + out.size()), little);
        out.insert(out.end(), value.begin(), value.end());
        // Keeps the next value on an even offset, which holds in the file only if `base` is even
        // too.
        if (out.size() & 1) out.push_back(0);
    }
    Put32(out, start + 2 + 12 * entries.size(), next, little);
}

bool SpanSource(std::span<const uint8_t> bytes, uint64_t offset, size_t size, uint8_t *out) {
    // Compares by subtraction, because offset + size could wrap around for an offset taken from a
    // damaged file.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    if (size) std::memcpy(out, bytes.data() + offset, size);
    return true;
}

}  // namespace

std::span<const uint16_t> TextTags() { return kTextTags; }

bool ImageMetadata::empty() const {
    // The resolution counts as present by its unit alone; the two numbers are not consulted.
    return exif.empty() && gps.empty() && texts.empty() && !orientation && !resolutionUnit &&
           xmp.empty() && iptc.empty();
}

// The pointer leads into `texts`, so a later setText that adds a tag can invalidate it.
const std::string *ImageMetadata::text(uint16_t tag) const {
    for (const auto &[key, value] : texts)
        if (key == tag) return &value;
    return nullptr;
}

void ImageMetadata::setText(uint16_t tag, const std::string &value) {
    for (auto &[key, old] : texts)
        if (key == tag) {
            old = value;
            return;
        }
    texts.emplace_back(tag, value);
    // Pairs sort by tag first, and the loop above keeps each tag unique among those set here.
    std::sort(texts.begin(), texts.end());
}

void ImageMetadata::convertedBetweenProfiles() {
    // Only an existing colour space entry is changed to 0xFFFF, uncalibrated; none is added when
    // the input had none.
    for (ExifEntry &entry : exif)
        if (entry.tag == kTagExifColourSpace) entry = ShortEntry(kTagExifColourSpace, 0xFFFF);
}

std::vector<ExifEntry> ReadDirectory(const ByteSource &source, bool little, uint64_t offset) {
    std::vector<ExifEntry> entries;
    uint8_t countBytes[2];
    // Offset 0 is TIFF's mark for no directory, so it gives an empty list like an unreadable one.
    if (!offset || !source(offset, 2, countBytes)) return entries;
    const uint32_t count = std::min<uint32_t>(Read16(countBytes, little), kMostEntries);
    std::vector<uint8_t> fields(size_t(count) * 12);
    // The field table is read in one piece: if it is cut short, no entry is returned, whereas a
    // bad single value below costs only its own entry.
    if (!count || !source(offset + 2, fields.size(), fields.data())) return entries;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *field = &fields[size_t(i) * 12];
        ExifEntry entry;
        entry.tag = Read16(field, little);
        entry.type = Read16(field + 2, little);
        entry.count = Read32(field + 4, little);
        const size_t unit = UnitSize(entry.type);
        if (!unit) continue;  // a type this reader does not know: its size is unknown too
        // Multiplied in 64 bits: a count of 4294967295 eight-byte values cannot wrap to a small
        // size and slip under the limits.
        const uint64_t size = uint64_t(ValueSize(entry.type, 1)) * entry.count;
        // Once the sum passes 16 MiB it stays there, so all later entries are skipped as well.
        if (size > kLargestValue || (total += size) > 16 * kLargestValue) continue;
        entry.value.resize(size_t(size));
        // TIFF keeps a value of up to four bytes in the field itself, from its first byte on; a
        // longer one leaves its offset there.
        if (size <= 4)
            std::copy(field + 8, field + 8 + size, entry.value.begin());
        else if (!source(Read32(field + 8, little), size_t(size), entry.value.data()))
            continue;
        if (little) SwapUnits(entry.value, unit);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ParseExifBlock(std::span<const uint8_t> block, ImageMetadata &metadata) {
    if (block.size() < 8) return false;
    const bool little = block[0] == 'I' && block[1] == 'I';
    if (!little && !(block[0] == 'M' && block[1] == 'M')) return false;
    // 42 marks classic TIFF; BigTIFF, with 43 and wider offsets, is refused.
    if (Read16(block.data() + 2, little) != 42) return false;
    const ByteSource source = [block](uint64_t offset, size_t size, uint8_t *out) {
        return SpanSource(block, offset, size, out);
    };
    for (const ExifEntry &entry : ReadDirectory(source, little, Read32(block.data() + 4, little))) {
        const uint16_t tag = entry.tag;
        if (std::find(std::begin(kTextTags), std::end(kTextTags), tag) != std::end(kTextTags) &&
            entry.type == kTypeAscii) {
            // The first text wins: one the caller has already set, or an earlier duplicate in the
            // block, is not replaced.
            if (!metadata.text(tag)) metadata.setText(tag, EntryText(entry));
        } else if (tag == kTagOrientation) {
            const uint32_t value = EntryNumber(entry);
            // Values outside 1 to 8 leave the orientation as it was.
            if (value >= 1 && value <= 8) metadata.orientation = uint16_t(value);
        } else if (tag == kTagXResolution) {
            metadata.xResolution = EntryRational(entry);
        } else if (tag == kTagYResolution) {
            metadata.yResolution = EntryRational(entry);
        } else if (tag == kTagResolutionUnit) {
            metadata.resolutionUnit = uint16_t(EntryNumber(entry));
        } else if (tag == kTagExifDirectory) {
            metadata.exif = ReadDirectory(source, little, EntryNumber(entry));
            // The interoperability field is an offset into this block and would point to unrelated
            // bytes once the directory is written elsewhere.
            std::erase_if(metadata.exif,
                          [](const ExifEntry &e) { return e.tag == kTagInteroperability; });
        } else if (tag == kTagGpsDirectory) {
            metadata.gps = ReadDirectory(source, little, EntryNumber(entry));
        }
    }
    // A resolution needs both numbers; the unit defaults to inches, as TIFF's does.
    if (metadata.xResolution > 0 && metadata.yResolution > 0) {
        if (metadata.resolutionUnit < 1 || metadata.resolutionUnit > 3) metadata.resolutionUnit = 2;
    } else {
        // A unit of 0 is what empty() and BuildExifBlock take as no resolution, even if one of the
        // numbers is set.
        metadata.resolutionUnit = 0;
    }
    return true;
}

std::vector<uint8_t> BuildExifBlock(const ImageMetadata &metadata) {
    std::vector<ExifEntry> first;
    for (const auto &[tag, text] : metadata.texts) first.push_back(TextEntry(tag, text));
    if (metadata.orientation) first.push_back(ShortEntry(kTagOrientation, metadata.orientation));
    if (metadata.resolutionUnit) {
        first.push_back(RationalEntry(kTagXResolution, metadata.xResolution));
        first.push_back(RationalEntry(kTagYResolution, metadata.yResolution));
        first.push_back(ShortEntry(kTagResolutionUnit, metadata.resolutionUnit));
    }
    // Without any field there is no block at all, rather than a header with an empty directory.
    if (first.empty() && metadata.exif.empty() && metadata.gps.empty()) return {};
    // The pointers are fields like any other; their targets follow the first directory.
    const size_t pointers = (metadata.exif.empty() ? 0 : 1) + (metadata.gps.empty() ? 0 : 1);
    // The pointers are not in `first` yet but will take 12 bytes each, with their values inside
    // the fields. With just an orientation and an EXIF directory this is 18 + 12 = 30, so the EXIF
    // directory starts at 8 + 30 = 38.
    const size_t firstSize = DirectorySize(first) + 12 * pointers;
    const uint32_t exifAt = uint32_t(8 + firstSize);
    const uint32_t gpsAt =
        uint32_t(exifAt + (metadata.exif.empty() ? 0 : DirectorySize(metadata.exif)));
    if (!metadata.exif.empty()) first.push_back(LongEntry(kTagExifDirectory, exifAt));
    if (!metadata.gps.empty()) first.push_back(LongEntry(kTagGpsDirectory, gpsAt));
    // The big-endian header: "MM", 42 and the first directory's offset, 8, right after it.
    std::vector<uint8_t> block = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // The three appends must keep the order first, EXIF, GPS, since exifAt and gpsAt were computed
    // for it.
    AppendDirectory(block, first, false, 0);
    if (!metadata.exif.empty()) AppendDirectory(block, metadata.exif, false, 0);
    if (!metadata.gps.empty()) AppendDirectory(block, metadata.gps, false, 0);
    return block;
}

bool AppendExifDirectories(const std::string &path, const ImageMetadata &metadata,
                           std::string &error) {
    if (metadata.exif.empty() && metadata.gps.empty()) return true;
    struct Close {
        void operator()(FILE *f) const { std::fclose(f); }
    };
    // "r+b" opens for reading and writing without emptying the file, and fails if it does not
    // exist.
    std::unique_ptr<FILE, Close> file(std::fopen(path.c_str(), "r+b"));
    if (!file) {
        error = "cannot reopen the TIFF to add its EXIF directory";
        return false;
    }
    FILE *f = file.get();
    const ByteSource source = [f](uint64_t offset, size_t size, uint8_t *out) {
        return offset <= uint64_t(INT64_MAX) && fseeko(f, off_t(offset), SEEK_SET) == 0 &&
               std::fread(out, 1, size, f) == size;
    };
    uint8_t header[8];
    if (!source(0, 8, header)) {
        error = "cannot read back the TIFF header";
        return false;
    }
    const bool little = header[0] == 'I';
    const uint32_t firstAt = Read32(header + 4, little);
    uint8_t countBytes[2];
    // The copy below relies on classic 12-byte fields and 32-bit offsets, so any other version
    // number is refused.
    if (Read16(header + 2, little) != 42 || !source(firstAt, 2, countBytes)) {
        error = "cannot read back the TIFF directory";
        return false;
    }
    // The first directory's fields are copied as they are (their offsets stay valid), with the
    // two pointers added.
    const uint16_t count = Read16(countBytes, little);
    // The extra 4 bytes are the next-directory offset that follows the fields.
    std::vector<uint8_t> fields(size_t(count) * 12 + 4);
    if (!source(firstAt + 2, fields.size(), fields.data())) {
        error = "cannot read back the TIFF directory";
        return false;
    }
    std::vector<ExifEntry> first;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *field = &fields[size_t(i) * 12];
        const uint16_t tag = Read16(field, little);
        // Old pointers are dropped, so that the ones added below do not appear twice.
        if (tag == kTagExifDirectory || tag == kTagGpsDirectory) continue;
        first.push_back({tag, Read16(field + 2, little), Read32(field + 4, little),
                         std::vector<uint8_t>(field + 8, field + 12), true});
    }
    // Carried over to the new first directory, so that further pages of the file stay linked.
    const uint32_t next = Read32(&fields[size_t(count) * 12], little);
    // Besides finding the end, this is the repositioning C requires between reading a stream and
    // writing to it.
    if (fseeko(f, 0, SEEK_END) != 0) {
        error = "cannot extend the TIFF";
        return false;
    }
    const off_t end = ftello(f);
    // tail[i] lands at end + i; directories start on even offsets.
    std::vector<uint8_t> tail(size_t(end) & 1, 0);
    // Lays one directory behind what `tail` already holds and records its pointer in `first`. In a
    // file of 1001 bytes `tail` starts with one pad byte, so the EXIF directory lands at 1002;
    // directories have even length, so the next one is even too.
    auto place = [&](const std::vector<ExifEntry> &entries, uint16_t tag) {
        if (entries.empty()) return;
        const uint64_t at = uint64_t(end) + tail.size();
        std::vector<uint8_t> directory;
        AppendDirectory(directory, entries, little, at);
        tail.insert(tail.end(), directory.begin(), directory.end());
        first.push_back(LongEntry(tag, uint32_t(at)));
    };
    place(metadata.exif, kTagExifDirectory);
    place(metadata.gps, kTagGpsDirectory);
    // The first directory goes last, because it needs the pointers that both place calls have
    // added.
    const uint64_t newFirst = uint64_t(end) + tail.size();
    std::vector<uint8_t> directory;
    AppendDirectory(directory, first, little, newFirst, next);
    tail.insert(tail.end(), directory.begin(), directory.end());
    // Checked before the first write, so a file that would outgrow 32-bit offsets is left
    // unchanged, and the offsets cut to 32 bits above are never used.
    if (newFirst + directory.size() > 0xFFFFFFFFu) {
        error = "the TIFF is too large for an EXIF directory";
        return false;
    }
    std::vector<uint8_t> pointer(4);
    Put32(pointer, 0, uint32_t(newFirst), little);
    // The header's pointer at byte 4 is switched only after the tail has been written: if that
    // fails, the header still leads to the old directory.
    const bool written = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size() &&
                         fseeko(f, 4, SEEK_SET) == 0 && std::fwrite(pointer.data(), 1, 4, f) == 4 &&
                         std::fflush(f) == 0;
    if (!written) error = "cannot write the TIFF's EXIF directory";
    return written;
}

namespace {
constexpr char kPhotoshopSignature[] = "8BIM";
constexpr uint16_t kIptcResource = 0x0404;
}  // namespace

std::vector<uint8_t> IptcFromPhotoshop(std::span<const uint8_t> resources) {
    // Each resource: "8BIM", a 2-byte id, a Pascal name padded to even, a 4-byte size, the data
    // padded to even.
    size_t at = 0;
    // 12 is the smallest resource header: 4 for the signature, 2 for the id, 2 for an empty name
    // and 4 for the size.
    while (at + 12 <= resources.size()) {
        if (std::memcmp(&resources[at], kPhotoshopSignature, 4) != 0) break;
        const uint16_t id = Read16(&resources[at + 4], false);
        // The length byte counts towards the padding: an empty name takes 2 bytes, one of 4
        // letters takes 6.
        size_t name = 1 + resources[at + 6];
        name += name & 1;
        if (at + 6 + name + 4 > resources.size()) break;
        const uint32_t size = Read32(&resources[at + 6 + name], false);
        const size_t data = at + 6 + name + 4;
        // The check above keeps `data` within the block, so the subtraction cannot wrap; a size
        // reaching past the end stops the search.
        if (size > resources.size() - data) break;
        if (id == kIptcResource)
            return std::vector<uint8_t>(resources.begin() + long(data),
                                        resources.begin() + long(data + size));
        // With data at 20 and size 5 the next resource is at 26. A missing last pad byte only
        // takes `at` past the end, which ends the loop.
        at = data + size + (size & 1);
    }
    return {};
}

std::vector<uint8_t> PhotoshopFromIptc(std::span<const uint8_t> iptc) {
    // The resource: signature, id, an empty name padded to even, the size, the records.
    std::vector<uint8_t> out(12 + iptc.size(), 0);
    std::memcpy(out.data(), kPhotoshopSignature, 4);
    Put16(out, 4, kIptcResource, false);
    // The size is that of the records alone; the pad byte added at the end is not counted. The
    // name's two bytes, 6 and 7, stay zero from the fill.
    Put32(out, 8, uint32_t(iptc.size()), false);
    if (!iptc.empty()) std::memcpy(out.data() + 12, iptc.data(), iptc.size());
    if (out.size() & 1) out.push_back(0);
    return out;
}

double DotsPerInch(double resolution, uint16_t unit) {
    if (unit == 2) return resolution;
    // 118.11 dots per centimetre come to about 300 per inch. Unit 1 gives only a ratio of width to
    // height, so it ends as 0 below.
    if (unit == 3) return resolution * 2.54;
    return 0;
}

}  // namespace qv2tool
