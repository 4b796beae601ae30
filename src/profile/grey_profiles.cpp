#include "profile/grey_profiles.h"

#include <cmath>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/signatures.h"
#include "core/status.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"

namespace qv2 {

namespace {

constexpr u32 SPACE_GREY = Sig("GRAY");
// The D50 illuminant as profiles encode it (s15Fixed16).
constexpr u32 D50[3] = {0xF6D6, 0x10000, 0xD32D};
// Entries of the luminance table made for a curve that gives L*.
constexpr u32 LIGHTNESS_TABLE = 4096;

// The curve at v in 0..1: identity, gamma (u8Fixed8) or a table interpolated linearly.
double EvaluateCurve(const CurveView &curve, double v) {
    if (curve.count == 0) return v;
    if (curve.count == 1) return std::pow(v, curve.entries[0] / 256.0);
    const double at = v * (curve.count - 1);
    const u32 i = at >= curve.count - 1 ? curve.count - 2 : u32(at);
    const double f = at - i;
    return (curve.entries[i] + f * (double(curve.entries[i + 1]) - curve.entries[i])) / 65535.0;
}

double YFromLightness(double lightness) {
    return lightness > 8.0 ? std::pow((lightness + 16.0) / 116.0, 3.0) : lightness / 903.2962963;
}

}  // namespace

bool ProfileIsGreySpace(ProfileHandle profile) {
    const IccHeader *header = ProfileGetHeader(profile);
    return header != nullptr && header->colourSpace == SPACE_GREY &&
           header->deviceClass != CLASS_LINK;
}

ProfileHandle ProfileCreateGreyEquivalent(ProfileHandle grey) {
    const IccHeader *header = ProfileGetHeader(grey);
    if (header == nullptr) return nullptr;
    const u32 pcs = header->pcs;
    if (pcs != SPACE_XYZ && pcs != SPACE_LAB) return ProfileFail(QV2_ERR_INVALID_ARG), nullptr;
    if (!ProfileLoadTags(grey, TAGS_ALL)) return nullptr;
    CurveView curve{};
    if (!GetCurveTag(grey, TAG_KTRC, &curve)) return nullptr;
    u32 white[3] = {D50[0], D50[1], D50[2]};
    // Without a white point the grey is on D50; a failed lookup is no failure here.
    const u32 code = profileError;
    u32 x, y, z;
    if (GetXYZTag(grey, TAG_WTPT, &x, &y, &z) && y != 0) {
        white[0] = x;
        white[1] = y;
        white[2] = z;
    }
    profileError = code;
    // A curve that gives L* becomes a table of the luminance it gives.
    BlockGuard<u16> table;
    if (pcs == SPACE_LAB) {
        table.reset(AllocBlock(LIGHTNESS_TABLE * sizeof(u16)));
        if (!table) return ProfileFail(QV2_ERR_NO_MEMORY), nullptr;
        for (u32 i = 0; i < LIGHTNESS_TABLE; ++i) {
            const double lightness = 100.0 * EvaluateCurve(curve, i / double(LIGHTNESS_TABLE - 1));
            const double luminance = YFromLightness(lightness < 0     ? 0
                                                    : lightness > 100 ? 100
                                                                      : lightness);
            table.get()[i] = u16(luminance * 65535.0 + 0.5);
        }
        curve = {LIGHTNESS_TABLE, table.get()};
    }

    ProfileHandle handle = ProfileCreate(nullptr);
    if (handle == nullptr) return nullptr;
    IccHeader equivalent;
    LibraryProfileHeader(&equivalent, CLASS_DISPLAY, SPACE_RGB, SPACE_XYZ, Sig("VQZR"), 0);
    // The colorants add up to D50 exactly, and only green has Y.
    const bool filled =
        ProfileSetHeader(handle, &equivalent) &&
        SetXYZTag(handle, TAG_WTPT, white[0], white[1], white[2]) &&
        SetXYZTag(handle, TAG_RXYZ, D50[0] / 2, 0, 0) &&
        SetXYZTag(handle, TAG_GXYZ, D50[0] - D50[0] / 2, D50[1], D50[2] - D50[2] / 2) &&
        SetXYZTag(handle, TAG_BXYZ, 0, 0, D50[2] / 2) && SetCurveTag(handle, TAG_RTRC, &curve) &&
        SetCurveTag(handle, TAG_GTRC, &curve) && SetCurveTag(handle, TAG_BTRC, &curve);
    ProfileObject *profile = ProfileOf(handle);
    u8 *image = filled && profile != nullptr ? ProfileSerialize(profile) : nullptr;
    if (image == nullptr) {
        ProfileDiscard(handle);
        return nullptr;
    }
    // Tag loads read this image as they read a memory profile's block.
    FreeBlock(profile->image);
    profile->image = image;
    profile->imageSize = ReadBE32(image);
    return handle;
}

}  // namespace qv2
