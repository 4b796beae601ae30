#include "create/derived_transforms.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/build_precision.h"

namespace qv2 {

namespace {

// The fields that every derivation carries over unchanged.
void CopyHeaderFields(const TransformHeader &from, TransformHeader &to) {
    to.inputSpace = from.inputSpace;
    to.outputSpace = from.outputSpace;
    to.intentRecord = from.intentRecord;
    to.reserved = from.reserved;
}

// Every 16-bit kind has 65536-entry tables and its 8-bit twin 256-entry input tables and
// 4096-entry byte output tables, whichever the route.
constexpr u32 TABLE16 = DescribeForm(true, 2).inputEntries;
constexpr u32 TABLE8_IN = DescribeForm(true, 1).inputEntries;
constexpr u32 TABLE8_OUT = DescribeForm(true, 1).outputEntries;
static_assert(DescribeForm(false, 2).inputEntries == TABLE16 &&
              DescribeForm(true, 2).outputEntries == TABLE16 &&
              DescribeForm(false, 2).outputEntries == TABLE16 &&
              DescribeForm(false, 1).inputEntries == TABLE8_IN &&
              DescribeForm(false, 1).outputEntries == TABLE8_OUT);

// 256-entry input tables from 65536-entry ones (or from identity curves when absent).
void ReduceInputTables(const void *source, void *target) {
    const TransformHeader &h = ObjectHeader(source);
    u16 *out = ObjectSection<u16>(target, ObjectHeader(target).inputOffset);
    for (u32 c = 0; c < h.inputChannels; ++c) {
        u16 *dst = out + c * TABLE8_IN;
        if (h.inputOffset != 0) {
            const u16 *src = ObjectSection<u16>(source, h.inputOffset) + c * TABLE16;
            for (u32 i = 0; i < TABLE8_IN; ++i) dst[i] = src[i * 257u];
        } else {
            for (u32 i = 0; i < TABLE8_IN; ++i) dst[i] = u16(i * 257u);
        }
    }
}

// 4096-entry byte output tables from 65536-entry ones: index j is the 12-bit value widened to
// 16 bits by repeating its top bits, so 0 and 4095 reach 0 and 65535 exactly.
void ReduceOutputTables(const void *source, void *target) {
    const TransformHeader &h = ObjectHeader(source);
    u8 *out = ObjectSection<u8>(target, ObjectHeader(target).outputOffset);
    for (u32 c = 0; c < h.outputChannels; ++c) {
        u8 *dst = out + c * TABLE8_OUT;
        if (h.outputOffset != 0) {
            const u16 *src = ObjectSection<u16>(source, h.outputOffset) + c * TABLE16;
            for (u32 j = 0; j < TABLE8_OUT; ++j) dst[j] = HighByte16(src[(j << 4) | (j >> 8)]);
        } else {
            for (u32 j = 0; j < TABLE8_OUT; ++j) dst[j] = HighByte16(u16((j << 4) | (j >> 8)));
        }
    }
}

// A 16-bit value to 8 bits, rounded: v x 255 / 65535 = v / 257.
constexpr u8 Round8(u32 v) { return u8((v + 128) / 257); }
static_assert(Round8(65535) == 255 && Round8(128) == 0 && Round8(129) == 1 && Round8(0x12FF) == 19);

// Precise 4096-entry output tables. A wl08 grid entry e stands for the 16-bit value 257 e, so the
// interpolated 12-bit value j (16 e at a node) stands for 257 j / 16; a wm08 result j is the
// rounded linear value divided by 16 (the largest, 4095, also stands for full scale). Each entry
// is the 16-bit output table there, rounded to 8 bits.
void ReduceOutputTablesRounded(const void *source, void *target, bool matrix) {
    const TransformHeader &h = ObjectHeader(source);
    u8 *out = ObjectSection<u8>(target, ObjectHeader(target).outputOffset);
    for (u32 c = 0; c < h.outputChannels; ++c) {
        u8 *dst = out + c * TABLE8_OUT;
        const u16 *src = h.outputOffset != 0
                             ? ObjectSection<u16>(source, h.outputOffset) + c * TABLE16
                             : nullptr;
        for (u32 j = 0; j < TABLE8_OUT; ++j) {
            // (For a grid, the middle of the index's step: the 16-bit grid's interpolation
            // truncates to it.)
            u32 at = matrix ? (j == 4095 ? 65535 : 16 * j) : ((2 * j + 1) * 257 + 16) / 32;
            if (at > 65535) at = 65535;
            dst[j] = Round8(src ? src[at] : at);
        }
    }
}

// A 16-bit object of either route into the 8-bit object of the same route, shape and tables:
// grid values keep their high bytes, matrix entries are copied (both depths share their
// encoding).
void *Reduce16To8(const void *source, bool grid) {
    const KindDescription &from = DescribeForm(grid, 2), &to = DescribeForm(grid, 1);
    if (source == nullptr || ObjectHeader(source).signature != from.signature) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const TransformHeader &h = ObjectHeader(source);
    const bool precise = BuildingPrecise();
    void *object = grid && precise ? NewLut8Wide(h.inputChannels, h.outputChannels, h.gridPoints)
                                   : NewObject(to, h.inputChannels, h.outputChannels, h.gridPoints,
                                               TABLES_BOTH);
    if (object == nullptr) return nullptr;
    TransformHeader &t = ObjectHeader(object);
    CopyHeaderFields(h, t);
    ReduceInputTables(source, object);
    if (grid) {
        const u32 entries = GridNodeCount(h.gridPoints, h.inputChannels) * h.outputChannels;
        const u16 *src = ObjectSection<u16>(source, h.gridOffset);
        u8 *dst = ObjectSection<u8>(object, t.gridOffset);
        if (precise) {
            // A precise build rounds where the classic objects keep the upper byte, and keeps
            // the grid at 16 bits beside, on the scale of the 8-bit one (the value 257 e there is
            // 256 e here, so that both interpolate to the same 12-bit indices): the pixels are
            // then rounded once, in the output tables.
            u16 *wide = WideGrid(object);
            for (u32 e = 0; e < entries; ++e) {
                dst[e] = Round8(src[e]);
                wide[e] = u16((u64(src[e]) * 65280u * 2 + 65535u) / (2 * 65535u));
            }
        } else {
            for (u32 e = 0; e < entries; ++e) dst[e] = HighByte16(src[e]);
        }
    } else {
        std::memcpy(ObjectSection<u8>(object, t.gridOffset),
                    ObjectSection<u8>(source, h.gridOffset),
                    std::size_t(h.inputChannels) * h.outputChannels * sizeof(s16));
    }
    if (precise) {
        ReduceOutputTablesRounded(source, object, !grid);
    } else {
        ReduceOutputTables(source, object);
    }
    return object;
}

// Shift and rounding of the matrix-shaper kernels for a colour-space pair; false for a pair they
// refuse. The 8-bit sampling uses the 8-bit kernel's shift plus 4 (node values are its 12-bit
// results divided by 16).
bool MatrixShift16(u32 in, u32 out, u32 &shift, s32 &rounding) {
    if (in == out) {
        shift = 12;
    } else if (in == SPACE_XYZ && out == SPACE_RGB) {
        shift = 11;
    } else if (in == SPACE_RGB && out == SPACE_XYZ) {
        shift = 13;
    } else {
        return false;
    }
    rounding = s32(1) << (shift - 1);
    return true;
}

constexpr u32 NodePosition(u32 k) { return k < 16 ? k * 4096u : 65535u; }

// Samples the 3x3 matrix at the 17^3 node positions into a grid of T, first input slowest.
template <typename T>
void SampleMatrixGrid(const s16 *m, u32 shift, s32 rounding, s32 limit, T *grid) {
    for (u32 i = 0; i < GRID_POINTS; ++i) {
        const s64 pi = NodePosition(i);
        for (u32 j = 0; j < GRID_POINTS; ++j) {
            const s64 pj = NodePosition(j);
            for (u32 k = 0; k < GRID_POINTS; ++k) {
                const s64 pk = NodePosition(k);
                for (u32 r = 0; r < 3; ++r) {
                    // 64-bit sums: a large matrix entry times a full-scale input can pass 2^31.
                    s64 v =
                        (m[r * 3] * pi + m[r * 3 + 1] * pj + m[r * 3 + 2] * pk + rounding) >> shift;
                    if (v < 0) v = 0;
                    if (v > limit) v = limit;
                    *grid++ = T(v);
                }
            }
        }
    }
}

bool IsThreeToThree(const TransformHeader &h) {
    return h.inputChannels == 3 && h.outputChannels == 3;
}

// A three-to-three matrix object sampled into a 17-point lookup-table object of the same
// precision: the tables that exist carry over, the grid is the matrix at the node positions.
// The 8-bit sampling adds 8 to the shift of its pair (the 8-bit kernel's shift is the 16-bit one
// plus 4, and node values are its 12-bit results divided by 16) and limits to 255.
template <typename Node>
void *SampleMatrixToLut(const void *matrix, u32 signature) {
    constexpr bool WIDE = sizeof(Node) == 2;
    if (matrix == nullptr || ObjectHeader(matrix).signature != signature ||
        !IsThreeToThree(ObjectHeader(matrix))) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    const TransformHeader &h = ObjectHeader(matrix);
    u32 shift;
    s32 rounding;
    const bool known = MatrixShift16(h.inputSpace, h.outputSpace, shift, rounding);
    const bool hasIn = h.inputOffset != 0, hasOut = h.outputOffset != 0;
    const KindDescription &lut = DescribeForm(true, sizeof(Node));
    BlockGuard<> object(NewObject(lut, 3, 3, GRID_POINTS, TablesOfHeader(h)));
    if (!object) return nullptr;
    if (!known) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    if (!WIDE) {
        shift += 8;
        rounding = s32(1) << (shift - 1);
    }
    TransformHeader &t = ObjectHeader(object.get());
    CopyHeaderFields(h, t);
    const std::size_t inBytes = std::size_t(SectionBytes(lut, SECTION_INPUT, 3, 3, GRID_POINTS));
    const std::size_t outBytes = std::size_t(SectionBytes(lut, SECTION_OUTPUT, 3, 3, GRID_POINTS));
    if (hasIn)
        std::memcpy(ObjectSection<u8>(object.get(), t.inputOffset),
                    ObjectSection<u8>(matrix, h.inputOffset), inBytes);
    SampleMatrixGrid(ObjectSection<s16>(matrix, h.gridOffset), shift, rounding, WIDE ? 65535 : 255,
                     ObjectSection<Node>(object.get(), t.gridOffset));
    if (hasOut)
        std::memcpy(ObjectSection<u8>(object.get(), t.outputOffset),
                    ObjectSection<u8>(matrix, h.outputOffset), outBytes);
    return object.release();
}

}  // namespace

void *ReduceLut16To8(const void *wl16) { return Reduce16To8(wl16, true); }

void *ReduceMatrix16To8(const void *wm16) { return Reduce16To8(wm16, false); }

void *SampleMatrix16ToLut16(const void *wm16) { return SampleMatrixToLut<u16>(wm16, SIG_WM16); }

u32 SampleMatrixIntoLut16(const s16 *matrix, void *wl16) {
    if (matrix == nullptr || wl16 == nullptr || ObjectHeader(wl16).signature != SIG_WL16 ||
        !IsThreeToThree(ObjectHeader(wl16)) || ObjectHeader(wl16).gridPoints != GRID_POINTS)
        return Fail(QV2_ERR_INVALID_ARG);
    const TransformHeader &t = ObjectHeader(wl16);
    u32 shift;
    s32 rounding;
    if (!MatrixShift16(t.inputSpace, t.outputSpace, shift, rounding))
        return Fail(QV2_ERR_INVALID_ARG);
    SampleMatrixGrid(matrix, shift, rounding, 65535, ObjectSection<u16>(wl16, t.gridOffset));
    return 1;
}

void *SampleMatrix8ToLut8(const void *wm08) { return SampleMatrixToLut<u8>(wm08, SIG_WM08); }

void *SampleMatrixToLut(const void *matrix) {
    const KindDescription *kind =
        matrix != nullptr ? DescribeSignature(ObjectHeader(matrix).signature) : nullptr;
    if (kind == nullptr || kind->grid) {
        Fail(QV2_ERR_INVALID_ARG);
        return nullptr;
    }
    return kind->sampleBytes == 2 ? SampleMatrix16ToLut16(matrix) : SampleMatrix8ToLut8(matrix);
}

}  // namespace qv2
