// Tables for a hardware colour converter: widening a transform's channel counts and writing the
// 'HLUT' image (3 inputs, 4 outputs, 17 grid points, 8-bit tables) to a file or a buffer.
#pragma once
#include "core/transform_list.h"
#include "core/types.h"
#include "qv2/api.h"

namespace qv2 {

constexpr u32 SIG_HLUT = Sig("HLUT");
constexpr u32 HLUT_HEADER_SIZE = 48;

// The 'HLUT' size of a wl08 object's own counts: 48 + 256 i + g^i o + 256 o.
u32 HardwareTableSize(const void *wl08);

// A new lookup-table object with `inputs` inputs and `outputs` outputs holding the object's
// colours, the added outputs zero; matrix-shaper objects are sampled into grids first. An added
// input is laid out as the fastest-varying grid axis with the old nodes at its position 0, so a
// zero input table addresses exactly the copied nodes. Null with lastError on failure.
void *ExpandObject(const void *object, u32 inputs, u32 outputs);

// Replaces the handle's object by its expansion (see ExpandObject); 1 also when the counts
// already match. 0 with lastError 11 for a bad handle or counts, else the expansion's code; the
// handle keeps its object on failure.
u32 ExpandTransformHandle(TransformHandle handle, u32 inputs, u32 outputs);

// Writes the 'HLUT' image of a 3-to-4, 17-point wl08 handle to a file (safely: a failed write
// leaves an existing file as it was) or into a caller buffer. 1, or 0 with lastError.
u32 SaveHardwareTable(TransformHandle handle, u32 destinationKind, void *destination,
                      u32 bufferSize, u32 byteOrder);

// The 'HLUT' size of a wl08 handle; 0 with lastError 11 for another handle.
u32 HardwareTableSizeOfHandle(TransformHandle h);

// Builds the chain's 8-bit lookup-table transform, expands it to 3 inputs and 4 outputs when the
// options ask, and writes it as an 'HLUT' (file or a new memory block) or an mft1 device link
// as the options select; fills *table. The status (0 on success).
u16 InitHardwareTable(HardwareTable *table, s32 profileCount, const u32 *intents,
                      const ProfileSource *const *sources, u16 options, const char *fileName);
// Frees a memory table's block (a file table's name copy); 0, or 11 for a null record.
u16 EndHardwareTable(HardwareTable *table);

}  // namespace qv2
