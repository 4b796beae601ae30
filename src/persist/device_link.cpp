#include "persist/device_link.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/grid_geometry.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "create/intent_rules.h"
#include "platform/file_system.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"

namespace qv2 {

#ifndef QV2_COPYRIGHT_TEXT
#define QV2_COPYRIGHT_TEXT "Copyright (c) 2026 The libqv2 developers. Free to modify."
#endif

namespace {

constexpr char COPYRIGHT[] = QV2_COPYRIGHT_TEXT;

constexpr u32 TABLE256_ENTRIES = 256;     // each table of an 'mft1'
constexpr u32 LINK_TABLE_ENTRIES = 4096;  // output entries of every 'mft2', inputs of 16-bit ones
constexpr s32 FIXED_ONE = 0x10000;
// 17^8 nodes would not fit any block, so larger input counts cannot describe a real object.
constexpr u32 MAX_INPUT_CHANNELS = 7;

constexpr s32 IDENTITY_MATRIX[9] = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0, 0, 0, FIXED_ONE};

// Index of a 4096-entry table into a 65536-entry one: k's 12 bits followed by its top 4 bits,
// so 0 reads 0 and 4095 reads 65535.
constexpr u32 Widen12To16(u32 k) { return (k << 4) | (k >> 8); }
// Index of a 256-entry table into a 4096-entry one, by the same rule.
constexpr u32 Widen8To12(u32 k) { return (k << 4) | (k >> 4); }

// True when every section the kind needs lies inside the object's block and the shape is one
// the device-link tables can describe: a 17-point grid, or a three-to-three matrix (the only
// shape the matrix sampling handles). Objects loaded from files may carry anything.
bool ObjectExportable(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    const u32 in = h.inputChannels, out = h.outputChannels;
    if (h.totalSize < TRANSFORM_HEADER_SIZE || in < 1 || out < 1 || in > MAX_INPUT_CHANNELS) {
        return false;
    }
    const KindDescription *kind = DescribeSignature(h.signature);
    if (kind == nullptr) return false;
    // Grids of other sizes come from precise builds; the elements carry them as they are.
    if (kind->grid && !GridShapeReadable(h.gridPoints, in, out)) return false;
    if (!kind->grid && (in != 3 || out != 3)) return false;
    return SectionsInsideBlock(*kind, h);
}

// The 16-bit grid of a matrix: the sampling of the 16-bit matrix-to-grid derivation, applied to
// a matrix-only copy of the object (8-bit objects' matrices have the same encoding).
u32 SampleMatrixGrid16(const void *object, u16 *grid) {
    const TransformHeader &h = ObjectHeader(object);
    BlockGuard<u8> matrixOnly(NewMatrix16(3, 3, TABLES_NONE));
    if (!matrixOnly) return 0;
    TransformHeader &m = ObjectHeader(matrixOnly.get());
    m.inputSpace = h.inputSpace;
    m.outputSpace = h.outputSpace;
    std::memcpy(ObjectSection<s16>(matrixOnly.get(), m.gridOffset),
                ObjectSection<s16>(object, h.gridOffset), 9 * sizeof(s16));
    BlockGuard<u8> sampled(SampleMatrix16ToLut16(matrixOnly.get()));
    if (!sampled) return 0;
    const TransformHeader &s = ObjectHeader(sampled.get());
    std::memcpy(grid, ObjectSection<u16>(sampled.get(), s.gridOffset),
                std::size_t(GridNodeCount(GRID_POINTS, 3)) * 3 * sizeof(u16));
    return 1;
}

// An object's input-table entry (a grid position) as an element's grid coordinate on 0..full:
// the same number (its high byte) for classic objects, rescaled from the last node's position
// and rounded for precise ones.
// Objects of precise builds (with a 16-bit grid beside the 8-bit one, or another grid size)
// round where the classic ones keep the high byte.
bool PreciseObject(const void *object) {
    const TransformHeader &h = ObjectHeader(object);
    return h.gridPoints != GRID_POINTS || WideGrid(object) != nullptr;
}

u32 PositionToCoordinate(u32 position, u32 points, u32 full, bool precise) {
    if (!precise) return full == 65535 ? position : HighByte16(u16(position));
    const u64 last = GridLastPosition(points);
    const u64 p = position < last ? position : last;
    return u32((p * full * 2 + last) / (2 * last));
}

// Where the tables of an element being made are written.
template <typename T>
struct Tables {
    T *input, *grid, *output;
};

// One block for the three tables of an element type (bytes for 'mft1', u16 for 'mft2'), the view
// set up to describe it: i inputs and o outputs, n and m entries per input and output table.
template <typename T>
u32 AllocTables(OwnedLut *out, u32 type, u32 i, u32 o, u32 g, u32 n, u32 m, Tables<T> &t) {
    const std::size_t inputs = std::size_t(n) * i, outputs = std::size_t(m) * o;
    const std::size_t nodes = std::size_t(GridNodeCount(g, i)) * o;
    out->tables.reset(AllocBlock((inputs + nodes + outputs) * sizeof(T)));
    if (!out->tables) return Fail(QV2_ERR_NO_MEMORY);
    t.input = reinterpret_cast<T *>(out->tables.get());
    t.grid = t.input + inputs;
    t.output = t.grid + nodes;
    LutView &v = out->view;
    v = LutView{};
    v.elementType = type;
    v.inputChannels = u8(i);
    v.outputChannels = u8(o);
    v.gridPoints = u8(g);
    std::memcpy(v.matrix, IDENTITY_MATRIX, sizeof v.matrix);
    v.inputEntries = u16(n);
    v.outputEntries = u16(m);
    if constexpr (sizeof(T) == 2) {
        v.inputTables16 = t.input;
        v.clut16 = t.grid;
        v.outputTables16 = t.output;
    } else {
        v.inputTables8 = t.input;
        v.clut8 = t.grid;
        v.outputTables8 = t.output;
    }
    return 1;
}

enum class LinkWrite { WRITTEN, NOT_BUILT, NOT_SAVED };

// Creates the link profile, installs its header and tags, and closes it, which saves it. The
// tables are released as soon as the setter has copied them. On failure the profile layer's
// code tells why; a profile that was not built is discarded unwritten.
LinkWrite BuildAndSaveLink(const char *fileName, const IccHeader &source, OwnedLut *lut) {
    ProfileHandle handle = ProfileCreate(fileName);
    if (handle == nullptr) return LinkWrite::NOT_BUILT;
    const ProfileSequence emptySequence{0, nullptr};
    bool built = ProfileSetHeader(handle, &source) != 0;
    if (built) built = SetLutTag(handle, &lut->view) != 0;
    lut->tables.reset();
    built = built && SetCprtTag(handle, COPYRIGHT) &&
            SetDescriptionTag(handle, DEVICE_LINK_DESCRIPTION) &&
            SetSequenceTag(handle, &emptySequence);
    if (!built) {
        ProfileDiscard(handle);
        return LinkWrite::NOT_BUILT;
    }
    return ProfileClose(handle) ? LinkWrite::WRITTEN : LinkWrite::NOT_SAVED;
}

}  // namespace

const char *DeviceLinkCopyright() { return COPYRIGHT; }

u32 MakeLut16FromObject(const void *object, OwnedLut *out) {
    if (object == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    if (!ObjectExportable(object)) return Fail(QV2_ERR_INVALID_ARG);

    // A 16-bit matrix object is sampled into its lookup-table form first; the tables carry over.
    // An 8-bit one is sampled straight into the element's grid below.
    BlockGuard<u8> sampled;
    const KindDescription *kind = DescribeSignature(ObjectHeader(object).signature);
    if (!kind->grid && kind->sampleBytes == 2) {
        sampled.reset(SampleMatrixToLut(object));
        if (!sampled) return 0;
        object = sampled.get();
        kind = DescribeSignature(ObjectHeader(object).signature);
    }
    const TransformHeader &h = ObjectHeader(object);
    const u32 in = h.inputChannels, outs = h.outputChannels;
    const bool wide = kind->sampleBytes == 2;
    const u32 n = wide ? LINK_TABLE_ENTRIES : kind->inputEntries;
    const u32 g = kind->grid ? u32(h.gridPoints) : GRID_POINTS;
    const bool precise = kind->grid && PreciseObject(object);
    const u32 nodes = GridNodeCount(g, in) * outs;
    Tables<u16> t;
    if (!AllocTables(out, TYPE_MFT2, in, outs, g, n, LINK_TABLE_ENTRIES, t)) return 0;
    u16 *inputTables = t.input, *grid = t.grid, *outputTables = t.output;

    if (wide) {
        const u16 *src = h.inputOffset != 0 ? ObjectSection<u16>(object, h.inputOffset) : nullptr;
        for (u32 c = 0; c < in; ++c)
            for (u32 k = 0; k < n; ++k)
                inputTables[c * n + k] = u16(PositionToCoordinate(
                    src != nullptr ? src[c * kind->inputEntries + Widen12To16(k)] : Widen12To16(k),
                    g, 65535, precise));
        std::memcpy(grid, ObjectSection<u16>(object, h.gridOffset), std::size_t(nodes) * 2);
        const u16 *dst = h.outputOffset != 0 ? ObjectSection<u16>(object, h.outputOffset) : nullptr;
        for (u32 c = 0; c < outs; ++c)
            for (u32 k = 0; k < LINK_TABLE_ENTRIES; ++k)
                outputTables[c * LINK_TABLE_ENTRIES + k] =
                    dst != nullptr ? dst[c * kind->outputEntries + Widen12To16(k)]
                                   : u16(Widen12To16(k));
    } else {
        const u16 *positions = ObjectSection<u16>(object, h.inputOffset);
        for (u32 i = 0; i < n * in; ++i)
            inputTables[i] = u16(PositionToCoordinate(positions[i], g, 65535, precise));
        // A precise object's 16-bit grid, where it has one, is on the scale of 256 e.
        const u16 *wideGrid = kind->grid ? WideGrid(object) : nullptr;
        if (wideGrid != nullptr) {
            for (u32 i = 0; i < nodes; ++i)
                grid[i] = u16((u64(wideGrid[i]) * 65535 * 2 + 65280) / (2 * 65280));
        } else if (kind->grid) {
            const u8 *src = ObjectSection<u8>(object, h.gridOffset);
            for (u32 i = 0; i < nodes; ++i) grid[i] = Widen8To16(src[i], h.outputSpace);
        } else if (!SampleMatrixGrid16(object, grid)) {
            out->tables.reset();
            return 0;
        }
        const u8 *dst = ObjectSection<u8>(object, h.outputOffset);
        for (u32 i = 0; i < LINK_TABLE_ENTRIES * outs; ++i) outputTables[i] = u16(dst[i] * 257u);
    }

    return 1;
}

u32 MakeLut8FromObject(const void *object, OwnedLut *out) {
    if (object == nullptr || out == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    const KindDescription *kind = DescribeSignature(ObjectHeader(object).signature);
    if (kind == nullptr || kind->sampleBytes != 1 || !ObjectExportable(object)) {
        return Fail(QV2_ERR_INVALID_ARG);
    }
    BlockGuard<u8> sampled;
    if (!kind->grid) {
        sampled.reset(SampleMatrixToLut(object));
        if (!sampled) return 0;
        object = sampled.get();
    }
    const TransformHeader &h = ObjectHeader(object);
    const u32 in = h.inputChannels, outs = h.outputChannels;
    const u32 g = h.gridPoints;
    const u32 nodes = GridNodeCount(g, in) * outs;
    Tables<u8> t;
    if (!AllocTables(out, TYPE_MFT1, in, outs, g, TABLE256_ENTRIES, TABLE256_ENTRIES, t)) return 0;
    u8 *inputTables = t.input, *outputTables = t.output;
    const u16 *src = ObjectSection<u16>(object, h.inputOffset);
    static_assert(DescribeKind(KIND_WL08)->inputEntries == TABLE256_ENTRIES);
    for (u32 i = 0; i < TABLE256_ENTRIES * in; ++i)
        inputTables[i] = u8(PositionToCoordinate(src[i], g, 255, PreciseObject(object)));
    std::memcpy(t.grid, ObjectSection<u8>(object, h.gridOffset), nodes);
    const u8 *dst = ObjectSection<u8>(object, h.outputOffset);
    for (u32 c = 0; c < outs; ++c)
        for (u32 k = 0; k < TABLE256_ENTRIES; ++k)
            outputTables[c * TABLE256_ENTRIES + k] = dst[c * kind->outputEntries + Widen8To12(k)];

    return 1;
}

u32 WriteDeviceLink(const void *object, u32 elementType, const char *fileName) {
    if (object == nullptr || fileName == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    // A name whose backup name would not fit is refused before anything is built or touched.
    if (std::strlen(fileName) > PROFILE_NAME_MAX) return Fail(QV2_ERR_INVALID_ARG);
    if (elementType != TYPE_MFT1 && elementType != TYPE_MFT2) return Fail(QV2_ERR_INVALID_ARG);

    OwnedLut lut;
    if (elementType == TYPE_MFT2 ? !MakeLut16FromObject(object, &lut)
                                 : !MakeLut8FromObject(object, &lut)) {
        return 0;
    }

    const TransformHeader &t = ObjectHeader(object);
    IccHeader source;
    LibraryProfileHeader(&source, CLASS_LINK, t.inputSpace, t.outputSpace, Sig("MSFT"),
                         LatestIntentOfRecord(t.intentRecord));

    // The profile layer builds and writes the link; its code is the failure's, copied once.
    CodeFrame frame;
    const LinkWrite outcome = BuildAndSaveLink(fileName, source, &lut);
    if (outcome == LinkWrite::WRITTEN) return 1;
    // A save that could not create the file leaves no file of that name and says so.
    if (outcome == LinkWrite::NOT_SAVED && frame.ProfileCode() == QV2_ERR_FILE_ACCESS &&
        !FileExists(fileName))
        return Fail(QV2_ERR_FILE_NOT_FOUND);
    return FailWithProfileCode();
}

}  // namespace qv2
