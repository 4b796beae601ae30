// Transform creation from real profiles: RGB to RGB (matrix-shaper and sampled grid), RGB to
// CMYK and CMYK to RGB (lookup-table route), at 8 and 16 bits.
#include <benchmark/benchmark.h>

#include <string>

#include "creation_loop.h"
#include "qv2/api.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include <lcms2.h>
#endif

namespace {

using qv2bench::Creation;
using qv2bench::DataPath;

// Measures how long it takes to build and delete a transform, over pairs of profiles that lead to
// different kinds of transform. The shared Creation loop opens the profiles once and repeats only
// creation and deletion. Where Little CMS is available, ReferenceCreation does the same with that
// library, and its captures repeat the names, profiles and intents used here so that results can
// be read side by side. A change to a pair or an intent therefore has to be made in both groups.
BENCHMARK_CAPTURE(Creation, RgbToRgbMatrix16, "sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_AUTO16, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, RgbToRgbMatrix8, "sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_AUTO8, 1)
    ->Unit(benchmark::kMillisecond);
// Same profiles and intent as RgbToRgbMatrix16 with only the build mode changed, so the two times
// compare the grid with the matrix-shaper.
BENCHMARK_CAPTURE(Creation, RgbToRgbGrid16, "sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_LUT16, 1)
    ->Unit(benchmark::kMillisecond);
// The last argument is the rendering intent: 0, perceptual, for RGB to CMYK and 1, relative
// colorimetric, for the others.
BENCHMARK_CAPTURE(Creation, RgbToCmyk16, "sRGB.icm", "test-cmyk-press.icc", QV2_BUILD_AUTO16, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, RgbToCmyk8, "sRGB.icm", "test-cmyk-press.icc", QV2_BUILD_AUTO8, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, CmykToRgb16, "test-cmyk-press.icc", "sRGB.icm", QV2_BUILD_AUTO16, 1)
    ->Unit(benchmark::kMillisecond);
// The 8-bit case reads another CMYK profile than the 16-bit one, so their times differ by more
// than depth.
BENCHMARK_CAPTURE(Creation, CmykToRgb8, "default_cmyk.icc", "sRGB.icm", QV2_BUILD_AUTO8, 1)
    ->Unit(benchmark::kMillisecond);

#ifdef QV2_BENCH_HAVE_LCMS
// The reference CMM's transform creation for the same pairs and depths, with a 17-point grid
// wherever it samples one (as ours does) and without its one-pixel cache, to put the numbers
// above in proportion.
void ReferenceCreation(benchmark::State &state, const char *source, const char *destination,
                       bool cmykIn, bool cmykOut, bool sixteen, uint32_t intent) {
    cmsHPROFILE in = cmsOpenProfileFromFile(DataPath(source).c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(DataPath(destination).c_str(), "r");
    if (in == nullptr || out == nullptr) {
        state.SkipWithError("profiles not found");
        return;
    }
    // The format must match the channel count of its profile, or creation fails; the two CMYK
    // flags therefore follow the profiles named in each capture.
    const cmsUInt32Number inFormat =
        cmykIn ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    const cmsUInt32Number outFormat =
        cmykOut ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_GRIDPOINTS(17);
    for (auto _ : state) {
        cmsHTRANSFORM t = cmsCreateTransform(in, inFormat, out, outFormat, intent, flags);
        // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
        // The profiles are still closed after it.
        if (t == nullptr) {
            state.SkipWithError("creation failed");
            break;
        }
        benchmark::DoNotOptimize(t);
        // Deletion is inside the timed loop, as it is in Creation, so both libraries are charged
        // for the same work.
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}
// The three flags are CMYK input, CMYK output and 16-bit depth, followed by the intent.
BENCHMARK_CAPTURE(ReferenceCreation, RgbToRgb16, "sRGB.icm", "ClayRGB1998.icm", false, false, true,
                  1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceCreation, RgbToRgb8, "sRGB.icm", "ClayRGB1998.icm", false, false, false,
                  1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceCreation, RgbToCmyk16, "sRGB.icm", "test-cmyk-press.icc", false, true,
                  true, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceCreation, RgbToCmyk8, "sRGB.icm", "test-cmyk-press.icc", false, true,
                  false, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceCreation, CmykToRgb16, "test-cmyk-press.icc", "sRGB.icm", true, false,
                  true, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceCreation, CmykToRgb8, "default_cmyk.icc", "sRGB.icm", true, false, false,
                  1)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
