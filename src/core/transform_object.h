// Layout of a transform object: one contiguous block, a 40-byte header followed by its tables,
// internal references held as offsets so the block can be copied, saved and loaded as it is.
#pragma once
#include <cstddef>

#include "core/byte_order.h"
#include "core/transform_list.h"
#include "core/types.h"

namespace qv2 {

constexpr u32 SIG_WL08 = Sig("wl08");
constexpr u32 SIG_WL16 = Sig("wl16");
constexpr u32 SIG_WM08 = Sig("wm08");
constexpr u32 SIG_WM16 = Sig("wm16");

// Which table sections a 16-bit constructor allocates.
constexpr u32 TABLES_BOTH = 0x80060000u;
constexpr u32 TABLES_NO_INPUT = 0x80060001u;
constexpr u32 TABLES_NO_OUTPUT = 0x80060010u;
constexpr u32 TABLES_NONE = 0x80060011u;
// Asked for among the lookup-table builders only; never handed to a constructor.
constexpr u32 TABLES_LIGHTNESS_FIRST = 0x80060002u;

constexpr u32 TRANSFORM_HEADER_SIZE = 40;
constexpr u32 GRID_POINTS = 17;

struct TransformHeader {
    u32 signature;
    u32 totalSize;
    u32 inputSpace;
    u32 outputSpace;
    u8 inputChannels;
    u8 outputChannels;
    u8 gridPoints;
    u8 intentRecord;
    u32 reserved;
    u32 inputOffset;   // 0 when absent
    u32 gridOffset;    // grid (wl08, wl16) or matrix (wm08, wm16)
    u32 outputOffset;  // 0 when absent
    u32 trailingOffset;
};
static_assert(sizeof(TransformHeader) == TRANSFORM_HEADER_SIZE);
static_assert(offsetof(TransformHeader, inputChannels) == 16);
static_assert(offsetof(TransformHeader, intentRecord) == 19);
static_assert(offsetof(TransformHeader, reserved) == 20);
static_assert(offsetof(TransformHeader, trailingOffset) == 36);

// Objects are AllocBlock blocks, aligned for any scalar, so the header and the tables that the
// constructors place (always at even offsets) can be addressed in place.
inline TransformHeader &ObjectHeader(void *object) {
    return *static_cast<TransformHeader *>(object);
}
inline const TransformHeader &ObjectHeader(const void *object) {
    return *static_cast<const TransformHeader *>(object);
}
template <typename T>
inline T *ObjectSection(void *object, u32 offset) {
    return reinterpret_cast<T *>(static_cast<u8 *>(object) + offset);
}
template <typename T>
inline const T *ObjectSection(const void *object, u32 offset) {
    return reinterpret_cast<const T *>(static_cast<const u8 *>(object) + offset);
}

constexpr u32 KindOfSignature(u32 signature) {
    switch (signature) {
        case SIG_WL08:
            return KIND_WL08;
        case SIG_WL16:
            return KIND_WL16;
        case SIG_WM08:
            return KIND_WM08;
        case SIG_WM16:
            return KIND_WM16;
        default:
            return KIND_UNKNOWN;
    }
}

// Grid node count g^n, as the layout defines it (floating point, truncated).
u32 GridNodeCount(u32 gridPoints, u32 inputChannels);

// Byte sizes of each section for the given kind and shape. Absent sections are 0.
struct ObjectLayout {
    u32 inputOffset, gridOffset, outputOffset, totalSize;
};
ObjectLayout LayoutLut16(u32 in, u32 out, u32 grid, u32 tables);
ObjectLayout LayoutLut8(u32 in, u32 out, u32 grid);
ObjectLayout LayoutMatrix16(u32 in, u32 out, u32 tables);
ObjectLayout LayoutMatrix8(u32 in, u32 out);

// Constructors: allocate and fill signature, size, channel counts, grid points and offsets; the
// colour spaces and the tables are left to the caller. Null with lastError 1 when out of memory.
void *NewLut16(u32 inputChannels, u32 outputChannels, u32 gridPoints, u32 tables);
void *NewLut8(u32 inputChannels, u32 outputChannels, u32 gridPoints);
void *NewMatrix16(u32 inputChannels, u32 outputChannels, u32 tables);
void *NewMatrix8(u32 inputChannels, u32 outputChannels);

// Channel counts and grid points the kernels of the object's kind support: 3 or 4 inputs and
// outputs with 2 to 65 grid points for the lookup-table kinds (GridShapeReadable), 3 to 3 for the
// matrix-shaper kinds.
// Objects of an unrecognised signature pass: no kernel ever runs them.
bool ShapeIsEvaluable(const TransformHeader &header);

}  // namespace qv2
