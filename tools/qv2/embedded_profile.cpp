/*
 * Rebuilds serialised ICC profiles as new byte images, and makes a grey profile out of the
 * built-in sRGB one. Both uses end in ConformingCopy, which checks the tag table, lays the
 * elements out again behind a table with room for missing tags, and rewrites the header fields
 * that depend on the new bytes. The helpers write big-endian numbers, either over existing bytes
 * or at the end of a growing vector. An empty vector means failure, so callers must test for it
 * before they use a result.
 */
#include "embedded_profile.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "common.h"
#include "profile_report.h"

namespace qv2tool {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTagTable = 128;
constexpr uint32_t kDesc = 0x64657363;  // 'desc'
constexpr uint32_t kCprt = 0x63707274;  // 'cprt'

void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    // The most significant byte goes first, so 0x00010000 is stored as 00 01 00 00. The four bytes
    // must already exist, as nothing is grown here.
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

void Put16(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    bytes[at] = uint8_t(value >> 8);
    bytes[at + 1] = uint8_t(value);
}

void Append32(std::vector<uint8_t> &bytes, uint32_t value) {
    bytes.resize(bytes.size() + 4);
    Put32(bytes, bytes.size() - 4, value);
}

// Rounds the length up to a multiple of four with zero bytes: 5 becomes 8, and 8 stays 8.
void PadTo4(std::vector<uint8_t> &bytes) { bytes.resize((bytes.size() + 3) & ~size_t(3), 0); }

// textDescriptionType: the ASCII description with its NUL, and empty Unicode and ScriptCode
// parts (67 bytes of Macintosh name, all zero).
std::vector<uint8_t> DescriptionElement(const std::string &text) {
    std::vector<uint8_t> e;
    Append32(e, kDesc);
    Append32(e, 0);
    Append32(e, uint32_t(text.size() + 1));
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    Append32(e, 0);  // Unicode language
    Append32(e, 0);  // Unicode count
    e.insert(e.end(), 2 + 1 + 67, 0);
    return e;
}

// textType: ASCII with its NUL.
std::vector<uint8_t> TextElement(const std::string &text) {
    std::vector<uint8_t> e;
    Append32(e, 0x74657874);  // 'text'
    Append32(e, 0);
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    return e;
}

// The date of the library release: a fixed date that still says which library made the profile.
void StampReleaseDate(std::vector<uint8_t> &bytes) {
    VersionRecord version{};
    QV2GetVersion(&version);
    const uint32_t date = version.date;  // decimal YYYYMMDD
    const uint32_t fields[6] = {date / 10000, date / 100 % 100, date % 100, 0, 0, 0};
    // The six 16-bit fields fill header bytes 24 to 35; the time of day stays zero.
    for (size_t i = 0; i < 6; ++i) Put16(bytes, 24 + 2 * i, fields[i]);
}

struct Tag {
    uint32_t signature, offset, size;
};

}  // namespace

std::vector<uint8_t> ConformingCopy(const std::vector<uint8_t> &image,
                                    const std::string &description, const std::string &copyright) {
    if (image.size() < kTagTable + 4) return {};
    const uint32_t count = BigEndian32(image, kTagTable);
    // Dividing the space left, instead of multiplying count, keeps a huge count from overflowing.
    // An image of 156 bytes has 24 bytes after the count, so at most 2 tags are accepted.
    if (count > (image.size() - kTagTable - 4) / 12) return {};
    std::vector<Tag> tags;
    bool hasDesc = false, hasCprt = false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kTagTable + 4 + 12 * size_t(i);
        const Tag tag{BigEndian32(image, at), BigEndian32(image, at + 4),
                      BigEndian32(image, at + 8)};
        // Subtracting after the first test cannot wrap, whereas offset + size could in 32 bits.
        // The copying below relies on this check for its iterator ranges.
        if (tag.offset > image.size() || tag.size > image.size() - tag.offset) return {};
        hasDesc = hasDesc || tag.signature == kDesc;
        hasCprt = hasCprt || tag.signature == kCprt;
        tags.push_back(tag);
    }
    std::vector<std::vector<uint8_t>> added;
    std::vector<uint32_t> addedSignatures;
    // A tag that exists keeps its text; the arguments serve just for the tags not found.
    if (!hasDesc)
        added.push_back(DescriptionElement(description)), addedSignatures.push_back(kDesc);
    if (!hasCprt) added.push_back(TextElement(copyright)), addedSignatures.push_back(kCprt);

    // Header, then the larger tag table, then each element once (shared ones stay shared) on a
    // 4-byte boundary, in the order they had, then the added ones.
    const uint32_t total = count + uint32_t(added.size());
    std::vector<uint8_t> out(image.begin(), image.begin() + kHeaderSize);
    out.resize(kTagTable + 4 + 12 * size_t(total), 0);
    Put32(out, kTagTable, total);
    // Sorting a copy leaves tags in table order, which the rewritten table keeps, while the
    // elements follow in file order.
    std::vector<Tag> byOffset = tags;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Tag &a, const Tag &b) { return a.offset < b.offset; });
    // Maps an old offset and size to the new offset. Tags that agree in both share one copy; an
    // element at the same offset with another size is copied separately.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> placed;
    for (const Tag &tag : byOffset) {
        if (placed.count({tag.offset, tag.size})) continue;
        PadTo4(out);
        placed[{tag.offset, tag.size}] = uint32_t(out.size());
        out.insert(out.end(), image.begin() + tag.offset, image.begin() + tag.offset + tag.size);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kTagTable + 4 + 12 * size_t(i);
        Put32(out, at, tags[i].signature);
        Put32(out, at + 4, placed[{tags[i].offset, tags[i].size}]);
        Put32(out, at + 8, tags[i].size);
    }
    for (size_t i = 0; i < added.size(); ++i) {
        PadTo4(out);
        // With count 9 and one added tag, its entry lies at 132 + 12 * 9 = 240 and the table ends
        // at 252.
        const size_t at = kTagTable + 4 + 12 * (count + i);
        Put32(out, at, addedSignatures[i]);
        Put32(out, at + 4, uint32_t(out.size()));
        Put32(out, at + 8, uint32_t(added[i].size()));
        out.insert(out.end(), added[i].begin(), added[i].end());
    }
    PadTo4(out);

    // Written after the last padding so that the declared size counts the padding too.
    Put32(out, 0, uint32_t(out.size()));
    // D50 as the ICC writes it; other values one unit off make readers warn.
    Put32(out, 68, 0x0000F6D6);
    Put32(out, 72, 0x00010000);
    Put32(out, 76, 0x0000D32D);
    StampReleaseDate(out);
    std::fill(out.begin() + 84, out.begin() + 100, 0);  // no profile ID: the bytes changed
    return out;
}

std::vector<uint8_t> EmbeddableCopy(ProfileHandle profile, const std::string &description) {
    return ConformingCopy(ProfileBytes(profile), description, QV2GetCopyright());
}

const std::vector<uint8_t> &BuiltinGreyProfile() {
    static const std::vector<uint8_t> profile = [] {
        std::vector<uint8_t> srgb;
        if (ProfileHandle handle = QV2CreateStandardProfile(QV2_STANDARD_SRGB)) {
            srgb = ProfileBytes(handle);
            QV2CloseProfile(handle);
        }
        // If the library gave no profile, srgb is empty here and the test below ends the work with
        // an empty result.
        const InspectedProfile view(srgb);
        const auto white = view.element(IccSig("wtpt"));
        const auto curve = view.element(IccSig("rTRC"));
        if (white.empty() || curve.empty()) return std::vector<uint8_t>{};
        // sRGB's header as a grey display profile, with its white and its red tone curve.
        std::vector<uint8_t> image(srgb.begin(), srgb.begin() + kHeaderSize);
        Put32(image, 12, IccSig("mntr"));
        Put32(image, 16, kSignatureGrey);
        image.resize(kTagTable + 4 + 2 * 12, 0);
        Put32(image, kTagTable, 2);
        const std::pair<uint32_t, std::span<const uint8_t>> tags[] = {{IccSig("wtpt"), white},
                                                                      {IccSig("kTRC"), curve}};
        // The table ends at 128 + 4 + 24 = 156, where the white starts. Were that element 20 bytes
        // long, the curve would start at 176.
        for (size_t i = 0; i < 2; ++i) {
            PadTo4(image);
            Put32(image, kTagTable + 4 + 12 * i, tags[i].first);
            Put32(image, kTagTable + 8 + 12 * i, uint32_t(image.size()));
            Put32(image, kTagTable + 12 + 12 * i, uint32_t(tags[i].second.size()));
            image.insert(image.end(), tags[i].second.begin(), tags[i].second.end());
        }
        PadTo4(image);
        Put32(image, 0, uint32_t(image.size()));
        return ConformingCopy(image, "Grey with the sRGB tone curve", QV2GetCopyright());
    }();
    return profile;
}

}  // namespace qv2tool
