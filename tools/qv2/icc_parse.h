// The tool's own reading of profile bytes, for what the library does not report: texts, white
// point, curves and table shapes, and the reasons a profile cannot be used. Every read is
// bounds-checked against the bytes given; nothing here trusts a size or offset from the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv2tool {

// A four-character signature as profiles store it: IccSig("kTRC").
constexpr uint32_t IccSig(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kSignatureGrey = IccSig("GRAY");
constexpr uint32_t kClassLink = IccSig("link");

struct IccTagEntry {
    uint32_t signature = 0, offset = 0, size = 0;
    bool inside = false;  // the element lies wholly inside the bytes
};

// A profile's header and tag table over bytes the caller keeps alive.
class IccView {
  public:
    explicit IccView(std::span<const uint8_t> bytes);
    bool hasHeader() const { return bytes_.size() >= 128; }
    bool hasSignature() const;  // 'acsp' at offset 36
    uint32_t declaredSize() const;
    uint32_t versionMajor() const;
    std::string versionText() const;  // "2.1.0"
    uint32_t deviceClass() const;
    uint32_t colourSpace() const;
    uint32_t pcs() const;
    bool tagTableFits() const { return tableFits_; }
    const std::vector<IccTagEntry> &tags() const { return tags_; }
    // The element of the first tag with this signature; empty when absent or outside the bytes.
    std::span<const uint8_t> element(uint32_t signature) const;
    bool has(uint32_t signature) const;
    uint32_t elementType(uint32_t signature) const;  // 0 when absent or too short
    std::span<const uint8_t> bytes() const { return bytes_; }

  private:
    std::span<const uint8_t> bytes_;
    std::vector<IccTagEntry> tags_;
    bool tableFits_ = false;
};

// The text of a 'desc' (textDescriptionType), 'text' or 'mluc' element, printable characters
// only (others become '?') and at most `limit` of them; false when the element is none of these
// or is damaged.
bool ReadText(std::span<const uint8_t> element, std::string &text, size_t limit = 200);

// An 'XYZ ' element's first value.
bool ReadXyz(std::span<const uint8_t> element, double xyz[3]);

// A tone curve of a 'curv' or 'para' element.
struct ToneCurve {
    enum Kind { Identity, Gamma, Table, Parametric } kind = Identity;
    double gamma = 1.0;            // Gamma, and the exponent of a Parametric curve
    std::vector<uint16_t> table;   // Table
    uint16_t function = 0;         // Parametric: the function type, 0 to 4
    double parameters[7] = {1.0};  // Parametric: g a b c d e f, as many as the type has
    // The curve at x in [0, 1], clipped to [0, 1].
    double operator()(double x) const;
    std::string describe() const;  // "gamma 2.20", "1024 entries", "identity", ...
};
bool ReadCurve(std::span<const uint8_t> element, ToneCurve &curve);

// The shape of a lookup-table element ('mft1', 'mft2', 'mAB ', 'mBA ').
struct TableShape {
    uint32_t type = 0;
    uint32_t inputs = 0, outputs = 0;
    std::vector<uint32_t> grid;                    // points along each input, empty without a grid
    uint32_t inputEntries = 0, outputEntries = 0;  // 'mft1' and 'mft2' curve tables
    std::string describe() const;
};
bool ReadTableShape(std::span<const uint8_t> element, TableShape &shape);

// "RGB", "CMYK", "grey", ... for messages; the signature in quotes for others.
std::string ColourSpaceWords(uint32_t space);
std::string DeviceClassWords(uint32_t deviceClass);

}  // namespace qv2tool
