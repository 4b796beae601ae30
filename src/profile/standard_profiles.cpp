#include "profile/standard_profiles.h"

#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

enum class Tone : u8 { GAMMA_22, GAMMA_18, TABLE, IDENTITY };

struct StandardRow {
    double red[3], green[3], blue[3];
    double whiteX, whiteZ;  // white Y is always 1.0
    Tone tone;
    u32 colourSpace, pcs;
};

// Rows that more than one id shares.
constexpr StandardRow ROW_1{{0.6097, 0.3111, 0.0195},
                            {0.2053, 0.6257, 0.0609},
                            {0.1492, 0.0632, 0.7446},
                            0.9505,
                            1.0891,
                            Tone::GAMMA_22,
                            SPACE_RGB,
                            SPACE_XYZ};
// Stands for both 0x4000F and 0x40019, so an edit here changes two profiles.
constexpr StandardRow ROW_F{{0.797674, 0.28804, 0.0},
                            {0.135192, 0.711874, 0.0},
                            {0.031476, 0.000086, 0.828438},
                            0.9643,
                            0.8251,
                            Tone::GAMMA_18,
                            SPACE_RGB,
                            SPACE_XYZ};
// Stands for both 0x40010 and 0x40018.
constexpr StandardRow ROW_10{{0.585045, 0.297361, 0.020485},
                             {0.188241, 0.627355, 0.053567},
                             {0.190936, 0.075285, 0.751161},
                             0.9505,
                             1.0891,
                             Tone::GAMMA_22,
                             SPACE_RGB,
                             SPACE_XYZ};

// Indexed by id - QV2_STANDARD_FIRST.
constexpr StandardRow STANDARD_ROWS[STANDARD_PROFILE_COUNT] = {
    ROW_1,
    {{0.4755, 0.2552, 0.0184},
     {0.3397, 0.6726, 0.1133},
     {0.149, 0.0723, 0.6931},
     0.9505,
     1.0891,
     Tone::GAMMA_18,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.4869, 0.1747, -0.0013},
     {0.3064, 0.8248, 0.017},
     {0.171, 0.0006, 0.8092},
     1.0,
     1.0,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.5032, 0.2716, 0.024},
     {0.3213, 0.659, 0.1089},
     {0.1397, 0.0694, 0.692},
     0.9643,
     0.8251,
     Tone::GAMMA_18,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.6344, 0.311, -0.0012},
     {0.1852, 0.5916, 0.0556},
     {0.1446, 0.0974, 0.7705},
     0.9807,
     1.1818,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.4552, 0.2323, 0.0145},
     {0.3676, 0.7078, 0.1049},
     {0.1414, 0.0599, 0.7055},
     0.9505,
     1.0891,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.4163, 0.2217, 0.0136},
     {0.3932, 0.7033, 0.0913},
     {0.1547, 0.075, 0.7199},
     0.9505,
     1.0891,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.4361, 0.2225, 0.0139},
     {0.3851, 0.7169, 0.0971},
     {0.1431, 0.0606, 0.7141},
     0.9505,
     1.0891,
     Tone::TABLE,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.7165, 0.2587, 0.0},
     {0.101, 0.7247, 0.0512},
     {0.1467, 0.0166, 0.7737},
     0.9643,
     0.8251,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    ROW_1,  // 0x4000A
    {{0.468994140625, 0.2530975341796875, 0.0222930908203125},
     {0.35650634765625, 0.6842041015625, 0.1092071533203125},
     {0.138702392578125, 0.0626068115234375, 0.69329833984375},
     0.9643,
     0.8251,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{1.0, 0.0, 0.0},
     {0.0, 1.0, 0.0},
     {0.0, 0.0, 1.0},
     0.9643,
     0.8251,
     Tone::IDENTITY,
     SPACE_LAB,
     SPACE_LAB},
    {{1.0, 0.0, 0.0},
     {0.0, 1.0, 0.0},
     {0.0, 0.0, 1.0},
     0.9643,
     0.8251,
     Tone::IDENTITY,
     SPACE_XYZ,
     SPACE_XYZ},
    {{0.418392, 0.212656, 0.01465},
     {0.362753, 0.715158, 0.090323},
     {0.183076, 0.072186, 0.720241},
     0.9505,
     1.0891,
     Tone::TABLE,
     SPACE_RGB,
     SPACE_XYZ},
    ROW_F,   // 0x4000F
    ROW_10,  // 0x40010
    {{0.456202, 0.244634, 0.019083},
     {0.320827, 0.672034, 0.106988},
     {0.187191, 0.083332, 0.69914},
     0.9505,
     1.0891,
     Tone::GAMMA_18,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.49112, 0.274884, 0.020015},
     {0.309425, 0.658132, 0.089768},
     {0.129177, 0.066985, 0.571192},
     1.0,
     1.0,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.509344, 0.274884, 0.024254},
     {0.320907, 0.658132, 0.108782},
     {0.13397, 0.066985, 0.692178},
     0.9643,
     0.8251,
     Tone::GAMMA_18,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.596715, 0.298839, 0.0},
     {0.170698, 0.586811, 0.046199},
     {0.196808, 0.11435, 0.779013},
     0.9807,
     1.1818,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.436817, 0.222021, 0.015295},
     {0.346487, 0.706645, 0.098173},
     {0.180916, 0.071334, 0.71174},
     0.9505,
     1.0891,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.39925, 0.212395, 0.014202},
     {0.370538, 0.701049, 0.084821},
     {0.194433, 0.086556, 0.726189},
     0.9505,
     1.0891,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    {{0.716104, 0.258187, 0.0},
     {0.10093, 0.724938, 0.051781},
     {0.147188, 0.016875, 0.773438},
     0.9643,
     0.8251,
     Tone::GAMMA_22,
     SPACE_RGB,
     SPACE_XYZ},
    ROW_10,  // 0x40018
    ROW_F,   // 0x40019
};

constexpr u32 TONE_TABLE_SIZE = 256;

// Signed fixed point is needed because a few colorants are slightly negative, such as -0.0013. The
// array reference makes a triple of the wrong length a compile error.
u32 SetXYZ(ProfileHandle handle, u32 tag, const double (&xyz)[3]) {
    return SetXYZTag(handle, tag, ToFixed32(xyz[0], FIXED_S15F16), ToFixed32(xyz[1], FIXED_S15F16),
                     ToFixed32(xyz[2], FIXED_S15F16));
}

}  // namespace

// Samples the sRGB decoding curve at n even steps from 0 to 1. At least two entries are needed, as
// the step divides by n - 1. A refusal goes to the library's status, not to the profile code.
u32 StandardToneTable(u16 *table, u32 n) {
    if (table == nullptr || n < 2) return Fail(QV2_ERR_INVALID_ARG);
    const double step = 1.0 / (n - 1);
    // x is accumulated, not recomputed as k * step: the stored tables depend on the drift
    // (the last entry comes out one below full scale).
    double x = 0.0;
    for (u32 k = 0; k < n; ++k, x += step) {
        // Below the threshold the curve is a straight line. With 256 entries, entry 10 has x of
        // about 0.0392, just under it: 0.0392157 / 12.92 * 65535 is 198.9.
        double v = x > 0.03928 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
        v *= 65535.0;
        // The cast drops the fraction, so that 198.9 is stored as 198. Clamping comes first
        // because converting a double outside the range of u16 is undefined.
        table[k] = v < 0.0 ? 0 : v > 65535.0 ? 65535 : static_cast<u16>(v);
    }
    return 1;
}

u32 FillStandardProfile(ProfileHandle handle, u32 id) {
    ProfileObject *profile = ProfileOf(handle);
    if (profile == nullptr) return 0;
    if (!IsStandardProfileId(id)) return ProfileFail(QV2_ERR_INVALID_ARG);
    const StandardRow &row = STANDARD_ROWS[id - QV2_STANDARD_FIRST];

    u16 toneTable[TONE_TABLE_SIZE];
    u16 gamma = 0;
    CurveView curve{0, nullptr};
    switch (row.tone) {
        case Tone::GAMMA_22:
        case Tone::GAMMA_18:
            gamma = ToFixed16(row.tone == Tone::GAMMA_22 ? 2.2 : 1.8, FIXED_U8F8);
            curve = {1, &gamma};
            break;
        case Tone::TABLE:
            StandardToneTable(toneTable, TONE_TABLE_SIZE);
            curve = {TONE_TABLE_SIZE, toneTable};
            break;
        case Tone::IDENTITY:
            break;
    }

    IccHeader source;
    LibraryProfileHeader(&source, CLASS_DISPLAY, row.colourSpace, row.pcs, Sig("VQZR"), 0);
    if (!ProfileSetHeader(handle, &source)) return 0;

    const double white[3] = {row.whiteX, 1.0, row.whiteZ};
    if (!SetXYZ(handle, TAG_WTPT, white) || !SetXYZ(handle, TAG_RXYZ, row.red) ||
        !SetXYZ(handle, TAG_GXYZ, row.green) || !SetXYZ(handle, TAG_BXYZ, row.blue) ||
        !SetCurveTag(handle, TAG_RTRC, &curve) || !SetCurveTag(handle, TAG_GTRC, &curve) ||
        !SetCurveTag(handle, TAG_BTRC, &curve)) {
        return 0;
    }

    u8 *image = ProfileSerialize(profile);
    if (image == nullptr) return 0;
    // Tag loads read this image as they read a memory profile's block.
    FreeBlock(profile->image);
    profile->image = image;
    profile->imageSize = ReadBE32(image);
    return 1;
}

// The id is checked before anything is registered. The profile has no file name, so closing it
// writes no file.
ProfileHandle ProfileCreateStandard(u32 id) {
    if (!IsStandardProfileId(id)) return ProfileFail(QV2_ERR_INVALID_ARG), nullptr;
    ProfileHandle handle = ProfileCreate(nullptr);
    if (handle == nullptr) return nullptr;
    if (!FillStandardProfile(handle, id)) {
        ProfileDiscard(handle);  // stores no code: the filling's stands
        return nullptr;
    }
    return handle;
}

// For callers that read the library's status: the profile layer's code is carried over to it on
// failure.
ProfileHandle ProfileCreateStandardChecked(u32 id) {
    ProfileHandle handle = ProfileCreateStandard(id);
    if (handle == nullptr) FailWithProfileCode();
    return handle;
}

}  // namespace qv2
