// What a profile holds, as the library reads it (the inspection queries of qv2/extensions.h),
// and the parts of `qv2 info` made from it: texts, white point, curves, tables, and what the
// profile can be used for. The tool reads no profile bytes itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qv2/extensions.h"

namespace qv2tool {

// A four-character signature as profiles store it: IccSig("kTRC").
constexpr uint32_t IccSig(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kSignatureGrey = IccSig("GRAY");
constexpr uint32_t kClassLink = IccSig("link");

// A profile's bytes opened as a memory profile for the library's queries; the caller keeps the
// bytes alive. A profile the library cannot open (shorter than a header, no 'acsp') answers
// every query as empty.
class InspectedProfile {
  public:
    explicit InspectedProfile(std::span<const uint8_t> bytes);
    ~InspectedProfile();
    InspectedProfile(const InspectedProfile &) = delete;
    InspectedProfile &operator=(const InspectedProfile &) = delete;

    ProfileHandle handle() const { return handle_; }
    bool opened() const { return handle_ != nullptr; }
    uint32_t openCode() const { return openCode_; }  // the code of a failed open
    std::span<const uint8_t> bytes() const { return bytes_; }
    bool hasHeader() const { return bytes_.size() >= 128; }
    bool hasSignature() const { return opened(); }
    const QV2ProfileHeader &header() const { return header_; }
    uint32_t declaredSize() const { return header_.size; }
    uint32_t versionMajor() const { return header_.version >> 24; }
    std::string versionText() const;  // "2.1.0"
    uint32_t deviceClass() const { return header_.deviceClass; }
    uint32_t colourSpace() const { return header_.colorSpace; }
    uint32_t pcs() const { return header_.pcs; }
    bool tagTableFits() const { return tableFits_; }
    const std::vector<QV2ProfileTag> &tags() const { return tags_; }
    bool has(uint32_t signature) const;
    // The type of the first tag with this signature; 0 when absent or outside the bytes.
    uint32_t elementType(uint32_t signature) const;
    // The stored bytes of the first tag with this signature, where the library's tag table
    // places them; empty when absent or outside the bytes.
    std::span<const uint8_t> element(uint32_t signature) const;

    // The library's reading of one tag; false when it is absent, of another type or damaged.
    bool text(uint32_t tag, std::string &out) const;
    bool xyz(uint32_t tag, double out[3]) const;
    bool curve(uint32_t tag, QV2CurveInfo &out) const;
    std::vector<double> curveSamples(uint32_t tag, uint32_t count) const;  // empty on failure
    bool table(uint32_t tag, QV2TableInfo &out) const;

  private:
    std::span<const uint8_t> bytes_;
    ProfileHandle handle_ = nullptr;
    uint32_t openCode_ = 0;
    QV2ProfileHeader header_{};
    bool tableFits_ = false;
    std::vector<QV2ProfileTag> tags_;
};

// "gamma 2.2", "1024 entries", "identity", "parametric, function type 3, gamma 2.4".
std::string CurveWords(const QV2CurveInfo &curve);
// "'mft2' 4 in, 3 out, 33 grid points, curves of 256 and 256 entries".
std::string TableWords(const QV2TableInfo &table);

// "RGB", "CMYK", "grey", ... for messages; the signature in quotes for others.
std::string ColourSpaceWords(uint32_t space);
std::string DeviceClassWords(uint32_t deviceClass);

// Description, copyright, white point, each curve (gamma or entry count) and each table (kind,
// channels, grid points), on stdout.
void PrintProfileDetails(const InspectedProfile &profile);

// Whether the profile can be a source, a destination or a link of the tool's chains, with the
// reason and what to do when it cannot.
void PrintProfileUses(std::span<const uint8_t> bytes);

}  // namespace qv2tool
