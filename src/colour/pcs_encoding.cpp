#include "colour/pcs_encoding.h"

#include <cmath>

#include "colour/pcs_kernels.h"
#include "core/status.h"

namespace qv2 {

namespace {

// Entry i is the nearest integer to cbrt(i x 2^30). Entries never decrease, so one pass that
// advances the candidate n while n + 1/2 lies below the root does it: 8 i 2^30 > (2n + 1)^3.
// The cube of an odd number is odd, so no entry is a tie.
constexpr std::array<u16, 65536> MakeCubeRootTable() {
    std::array<u16, 65536> t{};
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < 65536; ++i) {
        const std::uint64_t target = i << 33;
        while ((2 * n + 1) * (2 * n + 1) * (2 * n + 1) < target) ++n;
        t[i] = u16(n);
    }
    return t;
}

}  // namespace

constexpr std::array<u16, 65536> CUBE_ROOT_TABLE = MakeCubeRootTable();

static_assert(CUBE_ROOT_TABLE[0] == 0 && CUBE_ROOT_TABLE[1] == 1024 && CUBE_ROOT_TABLE[8] == 2048 &&
              CUBE_ROOT_TABLE[27] == 3072 && CUBE_ROOT_TABLE[32768] == 32768 &&
              CUBE_ROOT_TABLE[65535] == 41285);

u32 XyzToLab16(const u16 *xyz, u16 *lab) {
    if (xyz == nullptr || lab == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    XyzToLab16Triple(xyz, lab);
    return 1;
}

u32 LabToXyz16(const u16 *lab, u16 *xyz) {
    if (lab == nullptr || xyz == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    LabToXyz16Triple(lab, xyz);
    return 1;
}

namespace {

constexpr double SIXTEEN_116 = 0.13793103448275862;  // 16 / 116

double CubeRoot(double t) { return std::exp(std::log(t) * 0.3333333333333333); }

// f of CIE 1976 L*a*b*.
double LabF(double t) { return t > 0.008856 ? CubeRoot(t) : 7.787 * t + SIXTEEN_116; }

// Inverse of f for the a and b sides.
double LabFInverse(double f) { return f > 0.2069 ? f * f * f : (f - SIXTEEN_116) / 7.787; }

}  // namespace

double LightnessFromY(double t) { return t > 0.008856 ? 116.0 * CubeRoot(t) - 16.0 : 903.29 * t; }

double YFromLightness(double lightness) {
    return lightness > 8.0 ? std::pow((lightness + 16.0) / 116.0, 3.0) : lightness / 903.29;
}

double LabAFromXyz(const double *xyz) { return 500.0 * (LabF(xyz[0]) - LabF(xyz[1])); }
double LabBFromXyz(const double *xyz) { return 200.0 * (LabF(xyz[1]) - LabF(xyz[2])); }

u32 XyzToLabReal(const double *xyz, double *lab) {
    if (xyz == nullptr || lab == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    const double l = LightnessFromY(xyz[1]);
    const double a = LabAFromXyz(xyz);
    const double b = LabBFromXyz(xyz);
    lab[0] = l;
    lab[1] = a;
    lab[2] = b;
    return 1;
}

u32 LabToXyzReal(const double *lab, double *xyz) {
    if (lab == nullptr || xyz == nullptr) return Fail(QV2_ERR_INVALID_ARG);
    const double l = lab[0], a = lab[1], b = lab[2];
    const double fy = l > 8.0 ? (l + 16.0) / 116.0 : l / 903.29 * 7.787 + SIXTEEN_116;
    const double x = LabFInverse(fy + a * 0.002);
    const double y = l > 8.0 ? std::pow((l + 16.0) / 116.0, 3.0) : l / 903.29;
    const double z = LabFInverse(fy - b / 200.0);
    xyz[0] = x;
    xyz[1] = y;
    xyz[2] = z;
    return 1;
}

double DecodeXyz16(u16 code) { return code * (1.0 / 32768.0); }

namespace {

// Truncation of scaled + 0.5 toward zero, limited to 0..65535; NaN gives 0.
u16 RoundTo16(double scaled) {
    const double v = scaled + 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return u16(v);
}

}  // namespace

u16 EncodeXyz16(double value) { return RoundTo16(value * 32768.0); }
u16 EncodeLightness16(double lightness) { return RoundTo16(lightness * 655.35); }

}  // namespace qv2
