#include "colour/pcs_encoding.h"

#include "core/status.h"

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

constexpr std::array<u16, 65536> CubeRootTable = MakeCubeRootTable();

static_assert(CubeRootTable[0] == 0 && CubeRootTable[1] == 1024 && CubeRootTable[8] == 2048 &&
              CubeRootTable[27] == 3072 && CubeRootTable[32768] == 32768 &&
              CubeRootTable[65535] == 41285);

u32 XyzToLab16(const u16 *, u16 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 LabToXyz16(const u16 *, u16 *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 XyzToLabReal(const double *, double *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 LabToXyzReal(const double *, double *) { return Fail(QV2_ERR_INVALID_ARG); }
double LightnessFromY(double) { return 0.0; }
double YFromLightness(double) { return 0.0; }
double LabAFromXyz(const double *) { return 0.0; }
double LabBFromXyz(const double *) { return 0.0; }
double DecodeXyz16(u16 code) { return code * (1.0 / 32768.0); }
u16 EncodeXyz16(double) { return 0; }
u16 EncodeLightness16(double) { return 0; }
