// Profile models: the one colour transformation a profile contributes to a chain, taken from
// its lookup-table tags or from its colorant and tone-curve tags, and the records that describe
// the connection-space side of a link. Models are short-lived: a builder obtains one, samples it
// and releases it at once.
#pragma once
#include "colour/pcs_records.h"
#include "core/types.h"
#include "profile/tag_elements.h"

namespace qv2 {

// Matrix-shaper model kinds.
constexpr u32 MODEL_FORWARD_MATRIX = 0x80050000u;  // device to PCS
constexpr u32 MODEL_INVERSE_MATRIX = 0x80050001u;  // PCS to device

struct LutModel {
    u16 state;        // 1 once the grid geometry and corner table are set
    u32 inputSpace;   // data colour space for A2B, PCS for B2A
    u32 outputSpace;  // PCS for A2B, data colour space for B2A
    // Distance between grid nodes on the input scale: 65535 basis for 'mft2'; for 'mft1' the
    // 255 basis, shifted left by 8 when interpolating.
    u16 step;
    u32 strides[4];      // CLUT values between neighbouring nodes along axes 0..3
    u32 *cornerOffsets;  // 8 (three inputs) or 16 (four) offsets of a cell's corners, owned
    // The table's element, owned by the model; it points into the profile's loaded element and is
    // valid only until the profile's next tag load or its close.
    LutView *descriptor;
};

// A tone curve: count 0 = identity, 1 = gamma in u8Fixed8, otherwise samples over 0..65535.
struct ModelCurve {
    u32 count;
    u16 *entries;  // owned copy, null when count is 0
};

struct MatrixModel {
    u32 kind;         // MODEL_FORWARD_MATRIX or MODEL_INVERSE_MATRIX
    u32 inputSpace;   // forward: data colour space; inverse: PCS
    u32 outputSpace;  // forward: PCS; inverse: data colour space
    // s15Fixed16, rows X, Y, Z and columns red, green, blue: PCS XYZ = matrix x (r, g, b).
    // The inverse model keeps this forward matrix.
    s32 matrix[9];
    ModelCurve curves[3];  // red, green, blue
};

// Lookup-table models of intent 0..3 (3 reads the intent-1 table). None (null) when the tag is
// missing or of the other element type (the profile layer's code says which), with lastError 11
// for a bad handle, intent or channel count, 1 when out of memory.
LutModel *GetA2BLut8Model(ProfileHandle profile, u32 intent);
LutModel *GetA2BLut16Model(ProfileHandle profile, u32 intent);
LutModel *GetB2ALut8Model(ProfileHandle profile, u32 intent);
LutModel *GetB2ALut16Model(ProfileHandle profile, u32 intent);
// Releases the corner table, the descriptor and the model; null is accepted.
void FreeLutModel(LutModel *model);

MatrixModel *GetMatrixModel(ProfileHandle profile);
MatrixModel *GetInverseMatrixModel(ProfileHandle profile);
// Releases the curve copies and the model; null is accepted.
void FreeMatrixModel(MatrixModel *model);

// Sets the spaces, step, strides and corner offsets from the descriptor's table; 1, or 0 with
// lastError 11.
u32 SetLutModelGrid(LutModel *model, u32 inputSpace, u32 outputSpace);

// Fills the record with the profile's PCS, media white and black point (D50 white and zero
// black where the tags are missing or out of range). 1, or 0 with lastError 11.
u32 GetPcsPoints(ProfileHandle profile, PcsPointRecord *record);

// Fills the link record of the link from profile a to profile b with intents (intentA, intentB)
// and the requested link code, choosing the code when LINK_AUTO or LINK_ADAPT_PERCEPTUAL is asked.
u32 MakeLinkRecord(ProfileHandle a, ProfileHandle b, u32 intentA, u32 intentB, u32 linkCode,
                   LinkRecord *link);

}  // namespace qv2
