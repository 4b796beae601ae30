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

// What one kind of object is: its signature, the depth of the pixels it takes, grid or matrix,
// and the form of its three sections. The constructors, the checks of loaded images, transform
// files, device links, the derivations and the translation read these entries rather than
// deciding by the kind themselves; a new kind is one more entry.
struct KindDescription {
    u32 kind;       // TransformKind of a record holding such an object
    u32 signature;  // its header signature
    // Bytes of one pixel sample, 1 or 2. With `grid` it picks the kernel: lookup-table or
    // matrix-shaper kernel of that depth.
    u32 sampleBytes;
    // A grid of gridPoints^inputs nodes, each one value per output; otherwise a matrix of
    // outputs x inputs s16 entries (4096 for 1.0) and grid points 0.
    bool grid;
    u32 inputEntries;      // u16 entries of each input table
    u32 middleEntryBytes;  // bytes of one grid value, or of one matrix entry
    u32 outputEntries;     // entries of each output table
    u32 outputEntryBytes;  // bytes of one output-table entry
    // The input and output table sections may be absent (identity curves; the grid or matrix
    // result is the output). 8-bit objects always carry both.
    bool tablesOptional;
};

inline constexpr KindDescription KIND_DESCRIPTIONS[] = {
    {KIND_WL08, SIG_WL08, 1, true, 256, 1, 4096, 1, false},
    {KIND_WL16, SIG_WL16, 2, true, 65536, 2, 65536, 2, true},
    {KIND_WM08, SIG_WM08, 1, false, 256, 2, 4096, 1, false},
    {KIND_WM16, SIG_WM16, 2, false, 65536, 2, 65536, 2, true},
};

// The entry of a signature or of a record's kind; null for anything else.
constexpr const KindDescription *DescribeSignature(u32 signature) {
    for (const KindDescription &d : KIND_DESCRIPTIONS)
        if (d.signature == signature) return &d;
    return nullptr;
}
constexpr const KindDescription *DescribeKind(u32 kind) {
    for (const KindDescription &d : KIND_DESCRIPTIONS)
        if (d.kind == kind) return &d;
    return nullptr;
}
// The entry of a route and depth (there is one of each pair).
constexpr const KindDescription &DescribeForm(bool grid, u32 sampleBytes) {
    for (const KindDescription &d : KIND_DESCRIPTIONS)
        if (d.grid == grid && d.sampleBytes == sampleBytes) return d;
    return KIND_DESCRIPTIONS[0];
}

constexpr u32 KindOfSignature(u32 signature) {
    const KindDescription *d = DescribeSignature(signature);
    return d != nullptr ? d->kind : u32(KIND_UNKNOWN);
}

// The three sections, in the order they follow the header.
enum ObjectSectionId : u32 { SECTION_INPUT = 0, SECTION_MIDDLE = 1, SECTION_OUTPUT = 2 };
constexpr ObjectSectionId OBJECT_SECTIONS[] = {SECTION_INPUT, SECTION_MIDDLE, SECTION_OUTPUT};

// Bytes of one entry of a section of the kind.
constexpr u32 SectionEntryBytes(const KindDescription &d, ObjectSectionId s) {
    return s == SECTION_INPUT ? 2 : s == SECTION_MIDDLE ? d.middleEntryBytes : d.outputEntryBytes;
}
// Whether whatever reads the kind reads the section even when its offset is 0.
constexpr bool SectionRequired(const KindDescription &d, ObjectSectionId s) {
    return s == SECTION_MIDDLE || !d.tablesOptional;
}
// The section's offset field in a header.
inline u32 SectionOffset(const TransformHeader &h, ObjectSectionId s) {
    return s == SECTION_INPUT ? h.inputOffset : s == SECTION_MIDDLE ? h.gridOffset : h.outputOffset;
}

// g^n in 64 bits, no longer multiplied once it passes 2^32, so that any header's counts give
// sizes that cannot overflow (and no real block could hold).
u64 BoundedGridNodeCount(u32 gridPoints, u32 inputChannels);
// Entries and bytes of a section for a shape, in 64 bits for any header's counts.
u64 SectionEntries(const KindDescription &d, ObjectSectionId s, u32 in, u32 out, u32 gridPoints);
inline u64 SectionBytes(const KindDescription &d, ObjectSectionId s, u32 in, u32 out,
                        u32 gridPoints) {
    return SectionEntries(d, s, in, out, gridPoints) * SectionEntryBytes(d, s);
}
// Whether every section the header places lies inside its block (totalSize): past the header,
// 16-bit sections at even offsets, and only optional sections absent.
bool SectionsInsideBlock(const KindDescription &d, const TransformHeader &h);

// Grid node count g^n, as the layout defines it (floating point, truncated).
u32 GridNodeCount(u32 gridPoints, u32 inputChannels);

// Where the sections of a kind and shape lie, and the block size; an absent section has offset 0.
struct ObjectLayout {
    u32 inputOffset, gridOffset, outputOffset, totalSize;
};
// The table-presence flags count only for kinds whose tables are optional.
ObjectLayout LayoutObject(const KindDescription &d, u32 in, u32 out, u32 grid, u32 tables);

// Constructors: allocate and fill signature, size, channel counts, grid points and offsets; the
// colour spaces and the tables are left to the caller. Null with lastError 1 when out of memory.
// The library makes its 8-bit objects from 16-bit ones; NewLut8 and NewMatrix8 make them by hand
// for the tests.
void *NewLut16(u32 inputChannels, u32 outputChannels, u32 gridPoints, u32 tables);
void *NewLut8(u32 inputChannels, u32 outputChannels, u32 gridPoints);
void *NewMatrix16(u32 inputChannels, u32 outputChannels, u32 tables);
void *NewMatrix8(u32 inputChannels, u32 outputChannels);
// The same for any kind: grid points count for grid kinds only, the flags for optional tables.
void *NewObject(const KindDescription &d, u32 inputChannels, u32 outputChannels, u32 gridPoints,
                u32 tables);
// The flags that name the table sections an existing header has.
u32 TablesOfHeader(const TransformHeader &h);

// Channel counts and grid points the kernels of the object's kind support: 3 or 4 inputs and
// outputs with 2 to 65 grid points for the lookup-table kinds (GridShapeReadable), 3 to 3 for the
// matrix-shaper kinds.
// Objects of an unrecognised signature pass: no kernel ever runs them.
bool ShapeIsEvaluable(const TransformHeader &header);

}  // namespace qv2
