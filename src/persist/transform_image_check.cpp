#include "persist/transform_image_check.h"

namespace qv2 {

using u64 = std::uint64_t;

namespace {

struct Section {
    u32 offset;
    u64 bytes;
    bool wide;      // holds 16-bit entries, read in place
    bool required;  // read by the kernel even when the offset is 0
};

constexpr u64 TABLE16_BYTES = 65536 * 2;
constexpr u64 TABLE256_BYTES = 256 * 2;
constexpr u64 TABLE4096_BYTES = 4096;

bool SectionFits(const Section &s, u32 size) {
    if (s.offset == 0) return !s.required;
    if (s.offset < TRANSFORM_HEADER_SIZE || s.offset > size) return false;
    if (s.wide && (s.offset & 1u) != 0) return false;
    return s.bytes <= u64(size) - s.offset;
}

}  // namespace

bool TransformImageIsSound(const void *object, u32 size) {
    if (object == nullptr || size < TRANSFORM_HEADER_SIZE) return false;
    const TransformHeader &h = ObjectHeader(object);
    if (h.totalSize != size || !ShapeIsEvaluable(h)) return false;

    const u64 in = h.inputChannels, out = h.outputChannels;
    u64 nodes = 1;
    for (u32 c = 0; c < in; ++c) nodes *= h.gridPoints;  // shape checked: at most 65^4
    Section sections[3];
    switch (h.signature) {
        case SIG_WL16:
            sections[0] = {h.inputOffset, in * TABLE16_BYTES, true, false};
            sections[1] = {h.gridOffset, nodes * out * 2, true, true};
            sections[2] = {h.outputOffset, out * TABLE16_BYTES, true, false};
            break;
        case SIG_WL08:
            sections[0] = {h.inputOffset, in * TABLE256_BYTES, true, true};
            sections[1] = {h.gridOffset, nodes * out, false, true};
            sections[2] = {h.outputOffset, out * TABLE4096_BYTES, false, true};
            break;
        case SIG_WM16:
            sections[0] = {h.inputOffset, in * TABLE16_BYTES, true, false};
            sections[1] = {h.gridOffset, in * out * 2, true, true};
            sections[2] = {h.outputOffset, out * TABLE16_BYTES, true, false};
            break;
        case SIG_WM08:
            // 8-bit objects always carry both tables, and everything that reads a wm08 (the
            // kernel, the sampling into a grid, the device-link tables) relies on that.
            sections[0] = {h.inputOffset, in * TABLE256_BYTES, true, true};
            sections[1] = {h.gridOffset, in * out * 2, true, true};
            sections[2] = {h.outputOffset, out * TABLE4096_BYTES, false, true};
            break;
        default:
            return true;
    }
    for (const Section &s : sections)
        if (!SectionFits(s, size)) return false;
    return h.trailingOffset == 0 ||
           (h.trailingOffset >= TRANSFORM_HEADER_SIZE && h.trailingOffset <= size);
}

}  // namespace qv2
