/*
 * Reads ICC profile bytes into plain values for messages and for building other profiles. An
 * IccView is made first and indexes the tag table once; its element method then hands out spans of
 * the caller's bytes, which the free readers for text, XYZ, curves and lookup tables decode by the
 * type in their first four bytes. The readers report unfit data by returning false and do not
 * throw. The view and its spans own no bytes, so the caller's buffer must outlive them, while
 * decoded curves, texts and shapes are copies.
 */
#include "icc_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common.h"

namespace qv2tool {
namespace {

constexpr uint32_t kTypeDesc = IccSig("desc");
constexpr uint32_t kTypeText = IccSig("text");
constexpr uint32_t kTypeMluc = IccSig("mluc");
constexpr uint32_t kTypeXyz = IccSig("XYZ ");
constexpr uint32_t kTypeCurv = IccSig("curv");
constexpr uint32_t kTypePara = IccSig("para");
constexpr uint32_t kTypeMft1 = IccSig("mft1");
constexpr uint32_t kTypeMft2 = IccSig("mft2");
constexpr uint32_t kTypeMab = IccSig("mAB ");
constexpr uint32_t kTypeMba = IccSig("mBA ");

// The cast to a signed type brings back negative values: 0x00018000 is 1.5 and 0xFFFF0000 is -1.
double S15Fixed16(uint32_t v) { return int32_t(v) / 65536.0; }

// The limit is compared with the bytes already in text, before a character is added, so a
// character of several bytes is never cut in half but may end up to three bytes past the limit.
// Control codes and lone surrogates become '?'.
void AppendPrintable(std::string &text, uint32_t c, size_t limit) {
    if (text.size() >= limit) return;
    if (c >= 32 && c < 127) {
        text += char(c);
    } else if (c >= 0xA0 && c < 0x110000 && !(c >= 0xD800 && c < 0xE000)) {
        // UTF-8 for characters beyond ASCII (mluc texts are UTF-16).
        if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 gives C3 here and A9 from the shared last step below.
            text += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            text += char(0xE0 | (c >> 12));
            text += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            text += char(0xF0 | (c >> 18));
            text += char(0x80 | ((c >> 12) & 0x3F));
            text += char(0x80 | ((c >> 6) & 0x3F));
        }
        text += char(0x80 | (c & 0x3F));
    } else {
        text += '?';
    }
}

// Stops at the first zero byte or the end of the span, so a missing terminator does no harm. Bytes
// of 128 and above become '?' because their encoding is not known.
bool ReadAscii(std::span<const uint8_t> bytes, std::string &text, size_t limit) {
    text.clear();
    for (const uint8_t c : bytes) {
        if (c == 0) break;
        AppendPrintable(text, c < 128 ? c : '?', limit);
    }
    return true;
}

bool ReadMluc(std::span<const uint8_t> e, std::string &text, size_t limit) {
    const uint32_t records = BigEndian32(e, 8), recordSize = BigEndian32(e, 12);
    // The product is taken in 64 bits because it could wrap in 32: 2^28 records of 16 bytes would
    // come out as 0 and pass. A record size of at least 12 keeps the length and offset fields read
    // below inside the table.
    if (e.size() < 16 || records == 0 || recordSize < 12 ||
        uint64_t(records) * recordSize > e.size() - 16)
        return false;
    // The English record when there is one, else the first.
    size_t chosen = 16;
    for (uint32_t r = 0; r < records; ++r) {
        const size_t at = 16 + size_t(r) * recordSize;
        if (BigEndian16(e, at) == 0x656E) {  // 'en'
            chosen = at;
            break;
        }
    }
    const uint32_t length = BigEndian32(e, chosen + 4), offset = BigEndian32(e, chosen + 8);
    // Comparing the length with what is left after the offset avoids a sum of two file values that
    // could wrap.
    if (offset > e.size() || length > e.size() - offset) return false;
    text.clear();
    // Works in steps of two bytes; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint32_t c = BigEndian16(e, offset + i);
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. Without a partner it goes on as it is and prints as '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
            const uint32_t low = BigEndian16(e, offset + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c == 0) break;
        AppendPrintable(text, c, limit);
    }
    return true;
}

std::string Number(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Tags are recorded only when the whole table fits. Otherwise the list stays empty, lookups find
// nothing, and tagTableFits tells callers why.
IccView::IccView(std::span<const uint8_t> bytes) : bytes_(bytes) {
    if (bytes_.size() < 132) return;
    const uint32_t count = BigEndian32(bytes_, 128);
    // Dividing the space left keeps a huge count from overflowing a product: 180 bytes leave 48
    // after the first 132, room for 4 entries.
    if (count > (bytes_.size() - 132) / 12) return;
    tableFits_ = true;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 132 + size_t(12) * i;
        IccTagEntry tag;
        tag.signature = BigEndian32(bytes_, at);
        tag.offset = BigEndian32(bytes_, at + 4);
        tag.size = BigEndian32(bytes_, at + 8);
        // An entry pointing outside the bytes is kept and marked, so that has() still finds it
        // while element() gives an empty span; ReadGreyProfile tells damage from absence that way.
        tag.inside = tag.offset <= bytes_.size() && tag.size <= bytes_.size() - tag.offset;
        tags_.push_back(tag);
    }
}

bool IccView::hasSignature() const {
    return hasHeader() && BigEndian32(bytes_, 36) == IccSig("acsp");
}
uint32_t IccView::declaredSize() const { return hasHeader() ? BigEndian32(bytes_, 0) : 0; }
uint32_t IccView::versionMajor() const { return hasHeader() ? bytes_[8] : 0; }
// The major version is a whole byte and the other two numbers share the next one, four bits each:
// bytes 02 10 read as "2.1.0".
std::string IccView::versionText() const {
    if (!hasHeader()) return "?";
    return std::to_string(bytes_[8]) + "." + std::to_string(bytes_[9] >> 4) + "." +
           std::to_string(bytes_[9] & 15);
}
uint32_t IccView::deviceClass() const { return hasHeader() ? BigEndian32(bytes_, 12) : 0; }
uint32_t IccView::colourSpace() const { return hasHeader() ? BigEndian32(bytes_, 16) : 0; }
uint32_t IccView::pcs() const { return hasHeader() ? BigEndian32(bytes_, 20) : 0; }

// The first match decides even when it lies outside the bytes; a later entry with the same
// signature is not tried.
std::span<const uint8_t> IccView::element(uint32_t signature) const {
    for (const IccTagEntry &tag : tags_)
        if (tag.signature == signature)
            return tag.inside ? bytes_.subspan(tag.offset, tag.size) : std::span<const uint8_t>{};
    return {};
}

bool IccView::has(uint32_t signature) const {
    return std::any_of(tags_.begin(), tags_.end(),
                       [&](const IccTagEntry &tag) { return tag.signature == signature; });
}

// Eight bytes are the type signature and the reserved word that stand at the head of an element.
uint32_t IccView::elementType(uint32_t signature) const {
    const auto e = element(signature);
    return e.size() >= 8 ? BigEndian32(e, 0) : 0;
}

bool ReadText(std::span<const uint8_t> e, std::string &text, size_t limit) {
    if (e.size() < 8) return false;
    switch (BigEndian32(e, 0)) {
        case kTypeDesc: {
            const uint32_t count = BigEndian32(e, 8);
            if (e.size() < 12 || count > e.size() - 12) return false;
            return ReadAscii(e.subspan(12, count), text, limit);
        }
        case kTypeText:
            // This type has no count of its own, so the text runs to the first zero byte or the
            // end of the element.
            return ReadAscii(e.subspan(8), text, limit);
        case kTypeMluc:
            return ReadMluc(e, text, limit);
        default:
            return false;
    }
}

// Needs 8 bytes of head and three 4-byte numbers. On failure xyz is left as it was.
bool ReadXyz(std::span<const uint8_t> e, double xyz[3]) {
    if (e.size() < 20 || BigEndian32(e, 0) != kTypeXyz) return false;
    for (int i = 0; i < 3; ++i) xyz[i] = S15Fixed16(BigEndian32(e, 8 + 4 * size_t(i)));
    return true;
}

// The curve is reset first, so after a failure it is the identity and holds nothing from an
// earlier read.
bool ReadCurve(std::span<const uint8_t> e, ToneCurve &curve) {
    curve = ToneCurve{};
    if (e.size() < 12) return false;
    const uint32_t type = BigEndian32(e, 0);
    if (type == kTypeCurv) {
        const uint32_t count = BigEndian32(e, 8);
        if (count > (e.size() - 12) / 2) return false;
        // No entries means the identity curve, which is what the reset has left.
        if (count == 0) return true;
        if (count == 1) {
            curve.kind = ToneCurve::Gamma;
            // A single entry is an exponent in 8.8 fixed point: 0x0233 is 563 / 256, about 2.2.
            curve.gamma = BigEndian16(e, 12) / 256.0;
            return true;
        }
        curve.kind = ToneCurve::Table;
        // At least two entries from here on, which the interpolation in ToneCurve's call operator
        // relies on when it subtracts 2 from the size.
        curve.table.resize(count);
        for (uint32_t i = 0; i < count; ++i) curve.table[i] = BigEndian16(e, 12 + 2 * size_t(i));
        return true;
    }
    if (type == kTypePara) {
        // The number of parameters for function types 0 to 4. Type 3 has five and so needs 12 + 20
        // = 32 bytes; parameters a type lacks stay 0.
        static constexpr uint32_t kCounts[5] = {1, 3, 4, 5, 7};
        const uint16_t function = BigEndian16(e, 8);
        if (function > 4 || e.size() < 12 + 4 * size_t(kCounts[function])) return false;
        curve.kind = ToneCurve::Parametric;
        curve.function = function;
        for (uint32_t i = 0; i < kCounts[function]; ++i)
            curve.parameters[i] = S15Fixed16(BigEndian32(e, 12 + 4 * size_t(i)));
        curve.gamma = curve.parameters[0];
        return true;
    }
    return false;
}

double ToneCurve::operator()(double x) const {
    x = std::clamp(x, 0.0, 1.0);
    double y = x;
    switch (kind) {
        case Identity:
            break;
        case Gamma:
            y = std::pow(x, gamma);
            break;
        case Table: {
            const double at = x * double(table.size() - 1);
            // Stopping at the last but one entry keeps table[i + 1] in range: at x = 1 the
            // fraction t becomes 1 and the last entry is returned. For entries 0, 16384, 65535 and
            // x = 0.75, i is 1, t is 0.5 and y is about 0.625.
            const size_t i = std::min(size_t(at), table.size() - 2);
            const double t = at - double(i);
            y = (table[i] + t * (double(table[i + 1]) - table[i])) / 65535.0;
            break;
        }
        case Parametric: {
            const double g = parameters[0], a = parameters[1], b = parameters[2], c = parameters[3],
                         d = parameters[4], e = parameters[5], f = parameters[6];
            // A negative base with a fractional exponent would give NaN, so bases of 0 and below
            // count as 0.
            auto power = [&](double base) { return base > 0 ? std::pow(base, g) : 0.0; };
            switch (function) {
                case 0:
                    y = power(x);
                    break;
                case 1:
                    // The curve is zero below -b / a; testing a first avoids a division by zero.
                    y = a != 0 && x >= -b / a ? power(a * x + b) : 0.0;
                    break;
                case 2:
                    y = (a != 0 && x >= -b / a ? power(a * x + b) : 0.0) + c;
                    break;
                case 3:
                    y = x >= d ? power(a * x + b) : c * x;
                    break;
                default:
                    y = x >= d ? power(a * x + b) + e : c * x + f;
                    break;
            }
            break;
        }
    }
    // Extreme parameters can overflow to infinity or give NaN, which clamping would not cure, so
    // such results become 0.
    return std::isfinite(y) ? std::clamp(y, 0.0, 1.0) : 0.0;
}

std::string ToneCurve::describe() const {
    switch (kind) {
        case Identity:
            return "identity";
        case Gamma:
            return Number("gamma %.3g", gamma);
        case Table:
            return std::to_string(table.size()) + " entries";
        case Parametric:
            return "parametric, function type " + std::to_string(function) +
                   Number(", gamma %.3g", gamma);
    }
    return "?";
}

bool ReadTableShape(std::span<const uint8_t> e, TableShape &shape) {
    shape = TableShape{};
    if (e.size() < 12) return false;
    shape.type = BigEndian32(e, 0);
    shape.inputs = e[8];
    shape.outputs = e[9];
    if (shape.type == kTypeMft1 || shape.type == kTypeMft2) {
        if (e.size() < 48) return false;
        // These two types give one grid size for all inputs, so it is repeated per input: 3 inputs
        // and 33 points make 33, 33, 33.
        if (e[10]) shape.grid.assign(shape.inputs, e[10]);
        if (shape.type == kTypeMft1) {
            // The 8-bit type has fixed tables of 256 entries; the 16-bit type stores its two
            // counts at offsets 48 and 50.
            shape.inputEntries = shape.outputEntries = 256;
        } else {
            if (e.size() < 52) return false;
            shape.inputEntries = BigEndian16(e, 48);
            shape.outputEntries = BigEndian16(e, 50);
        }
        return true;
    }
    if (shape.type == kTypeMab || shape.type == kTypeMba) {
        if (e.size() < 32) return false;
        const uint32_t clut = BigEndian32(e, 24);
        // An offset of 0 means that the element has no grid, which is valid and leaves the list
        // empty.
        if (clut) {
            const uint32_t gridChannels = shape.type == kTypeMab ? shape.inputs : shape.outputs;
            if (clut > e.size() || e.size() - clut < 20 || gridChannels > 16) return false;
            for (uint32_t i = 0; i < gridChannels; ++i) shape.grid.push_back(e[clut + i]);
        }
        return true;
    }
    return false;
}

// Gives, for example, "'mft2' 3 in, 4 out, 33 grid points, curves of 256 and 256 entries"; sizes
// that differ are written like 33x17x17.
std::string TableShape::describe() const {
    std::string text = "'" + SignatureText(type) + "' " + std::to_string(inputs) + " in, " +
                       std::to_string(outputs) + " out";
    if (grid.empty()) {
        text += ", no grid";
    } else {
        const bool even = std::all_of(grid.begin(), grid.end(),
                                      [&](uint32_t points) { return points == grid[0]; });
        if (even) {
            text += ", " + std::to_string(grid[0]) + " grid points";
        } else {
            text += ", grid ";
            for (size_t i = 0; i < grid.size(); ++i)
                text += (i ? "x" : "") + std::to_string(grid[i]);
        }
    }
    if (inputEntries)
        text += ", curves of " + std::to_string(inputEntries) + " and " +
                std::to_string(outputEntries) + " entries";
    return text;
}

std::string ColourSpaceWords(uint32_t space) {
    switch (space) {
        case kSignatureRgb:
            return "RGB";
        case kSignatureCmyk:
            return "CMYK";
        case kSignatureGrey:
            return "grey";
        case kSignatureLab:
            return "Lab";
        case kSignatureXyz:
            return "XYZ";
        default:
            return "'" + SignatureText(space) + "'";
    }
}

std::string DeviceClassWords(uint32_t deviceClass) {
    // IccSig is constexpr, so its results can serve as case labels.
    switch (deviceClass) {
        case IccSig("mntr"):
            return "display";
        case IccSig("prtr"):
            return "printer";
        case IccSig("scnr"):
            return "input device";
        case kClassLink:
            return "device link";
        case IccSig("abst"):
            return "abstract";
        case IccSig("spac"):
            return "colour-space conversion";
        case IccSig("nmcl"):
            return "named-colour";
        default:
            return "'" + SignatureText(deviceClass) + "'";
    }
}

}  // namespace qv2tool
