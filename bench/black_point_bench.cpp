// Black-point compensation: how close compensated transforms (QV2_BUILD_BPC) come to Little CMS's
// (cmsFLAGS_BLACKPOINTCOMPENSATION, unoptimised, in doubles) on CMYK press profiles, and what the
// compensation costs at creation. The colours: a 9-point grid of the source space (6 points for
// CMYK) and 20,000 pseudo-random ones, compared in CIEDE2000 through the destination profile's
// relative colorimetric tables. Further press profiles may be named on the command line
// (--press FILE, any number); they are paired with sRGB and with the built-in test press.
//
//     build/bench/black_point_bench                      # creation times, then the table
//     build/bench/black_point_bench --press /tmp/FOGRA39L.icc --benchmark_filter=none
//     build/bench/black_point_bench --precise --benchmark_filter=none  # precise transforms
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "creation_loop.h"
#include "qv2/api.h"
#include "qv2/extensions.h"
#include "support/random.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include <lcms2.h>
#endif

namespace {

using qv2bench::Creation;
using qv2bench::DataPath;

// Two separate measurements share one program: benchmarks that time transform creation with and
// without compensation, and a table of colour differences printed once they have finished. The
// timed part goes through the shared Creation loop and, where Little CMS is built in, through a
// matching loop for that library over the same profile pairs. The table calls Compare for each
// chain and intent; Compare sends the same colours through both libraries and judges both results
// with one common conversion to Lab. Command-line options must be read before either part starts,
// because they choose the extra profiles and the build mode that the table uses.
constexpr int32_t BPC16 = QV2_BUILD_AUTO16 | int32_t(QV2_BUILD_BPC);
BENCHMARK_CAPTURE(Creation, RgbToCmyk16, "sRGB.icm", "test-cmyk-press.icc", QV2_BUILD_AUTO16, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, RgbToCmyk16Bpc, "sRGB.icm", "test-cmyk-press.icc", BPC16, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, CmykToCmyk16, "test-cmyk-press.icc", "default_cmyk.icc",
                  QV2_BUILD_AUTO16, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Creation, CmykToCmyk16Bpc, "test-cmyk-press.icc", "default_cmyk.icc", BPC16, 1)
    ->Unit(benchmark::kMillisecond);

#ifdef QV2_BENCH_HAVE_LCMS
void LittleCmsCreation(benchmark::State &state, const char *source, const char *destination,
                       bool cmykSource, cmsUInt32Number flags) {
    // Both profiles are opened before the loop, so the timing covers building and deleting the
    // transform but not opening the files.
    cmsHPROFILE a = cmsOpenProfileFromFile(DataPath(source).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(DataPath(destination).c_str(), "r");
    for (auto _ : state) {
        // The output format is fixed at 16-bit CMYK, so the destination has to be a CMYK profile;
        // only the source side is selectable.
        cmsHTRANSFORM t = cmsCreateTransform(a, cmykSource ? TYPE_CMYK_16 : TYPE_RGB_16, b,
                                             TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, flags);
        // Nothing reads the transform, so this keeps the compiler from treating its creation as
        // dead work.
        benchmark::DoNotOptimize(t);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}
// The flag before the Little CMS flags tells whether the source is CMYK and must agree with the
// source profile, since it selects the input format.
BENCHMARK_CAPTURE(LittleCmsCreation, RgbToCmyk16, "sRGB.icm", "test-cmyk-press.icc", false,
                  cmsFLAGS_NOCACHE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsCreation, RgbToCmyk16Bpc, "sRGB.icm", "test-cmyk-press.icc", false,
                  cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsCreation, CmykToCmyk16, "test-cmyk-press.icc", "default_cmyk.icc", true,
                  cmsFLAGS_NOCACHE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LittleCmsCreation, CmykToCmyk16Bpc, "test-cmyk-press.icc", "default_cmyk.icc",
                  true, cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION)
    ->Unit(benchmark::kMillisecond);

// --precise: our transforms built with QV2_BUILD_PRECISE as well (the tool's default).
bool precise = false;

// The result of one Compare call. It starts as not ok, so a return before the measurement reads as
// a failure and not as a perfect match of zero difference.
struct Difference {
    double mean = 0, max = 0;
    bool ok = false;
};

// One chain at one depth, ours (with or without compensation) against Little CMS's (the same).
Difference Compare(const std::string &from, const std::string &to, uint32_t intent, bool sixteen,
                   bool compensate) {
    Difference d;
    cmsHPROFILE a = cmsOpenProfileFromFile(DataPath(from).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(DataPath(to).c_str(), "r");
    ProfileHandle p[2] = {QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(from).c_str(), 0),
                          QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(to).c_str(), 0)};
    if (!a || !b || !p[0] || !p[1]) return d;
    // The channel counts come from the profiles themselves, so a press profile named on the
    // command line needs no description.
    const bool inCmyk = cmsGetColorSpace(a) == cmsSigCmykData;
    const bool outCmyk = cmsGetColorSpace(b) == cmsSigCmykData;
    const unsigned ic = inCmyk ? 4 : 3, oc = outCmyk ? 4 : 3;
    const uint32_t intents[2] = {intent, intent};
    const int32_t mode = (sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8) |
                         (compensate ? int32_t(QV2_BUILD_BPC) : 0) |
                         (precise ? int32_t(QV2_BUILD_PRECISE) : 0);
    TransformHandle t = QV2CreateTransform(p, 2, intents, 2, nullptr, 0, mode);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Without these flags Little CMS may replace the pipeline by a sampled grid, and the reference
    // would then carry interpolation errors of its own.
    const cmsUInt32Number exact = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    cmsHTRANSFORM ref = cmsCreateTransform(
        a, inCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, b, outCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, intent,
        exact | (compensate ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
    // The meter turns destination device values into Lab. It stays relative colorimetric and
    // uncompensated whatever is being tested, so both results are measured by the same scale and
    // only their device values can differ.
    cmsHTRANSFORM meter = cmsCreateTransform(b, outCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, lab,
                                             TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, exact);
    if (t && ref && meter) {
        // Device values as 16-bit codes (8-bit ones times 257 at 8 bits).
        std::vector<uint16_t> in;
        // Fewer steps for four channels keep the grid small: 6^4 = 1296 colours for CMYK, 9^3 =
        // 729 for RGB.
        const unsigned steps = inCmyk ? 6 : 9;
        unsigned total = 1;
        for (unsigned c = 0; c < ic; ++c) total *= steps;
        // The index n is read as a number in base steps, one digit per channel, lowest first. With
        // 9 steps, n = 10 gives the digits 1, 1, 0 and so the codes 8191, 8191, 0. Multiplying
        // before dividing makes the last digit land exactly on 65535.
        for (unsigned n = 0; n < total; ++n)
            for (unsigned c = 0, r = n; c < ic; ++c, r /= steps)
                in.push_back(uint16_t(r % steps * 65535 / (steps - 1)));
        // The seed is constant and the generator is made anew in each call, so repeated runs and
        // both depths draw the same sequence.
        fixtures::Random random(2027);
        for (unsigned k = 0; k < 20000 * ic; ++k) {
            const uint16_t v = uint16_t(random.next());
            // At 8 bits the high byte is repeated: 0x1234 becomes 0x1212. Shifting that right by 8
            // gives 0x12 back, and 0x1212 / 65535 equals 0x12 / 255, so both libraries get the
            // same random colour.
            in.push_back(sixteen ? v : uint16_t((v >> 8) * 257));
        }
        // For RGB input this is 729 + 20000 = 20729 colours, for CMYK 1296 + 20000 = 21296.
        const unsigned count = unsigned(in.size() / ic);
        std::vector<double> mine(size_t(count) * oc), theirs(mine.size()), inD(in.size());
        if (sixteen) {
            std::vector<uint16_t> out(mine.size());
            QV2TranslateColors16(t, in.data(), int32_t(count), out.data());
            // Both depths are brought to 0..1 here, so the code after the branch need not know
            // which one ran.
            for (size_t k = 0; k < out.size(); ++k) mine[k] = out[k] / 65535.0;
        } else {
            std::vector<uint8_t> in8(in.size()), out(mine.size());
            for (size_t k = 0; k < in.size(); ++k) in8[k] = uint8_t(in[k] >> 8);
            QV2TranslateColors8(t, in8.data(), int32_t(count), out.data());
            for (size_t k = 0; k < out.size(); ++k) mine[k] = out[k] / 255.0;
        }
        // Little CMS's double formats hold CMYK as ink percentages, 0..100, and RGB as 0..1. The
        // meter and the reference both expect those ranges.
        for (double &v : mine) v *= outCmyk ? 100.0 : 1.0;
        for (size_t k = 0; k < in.size(); ++k) inD[k] = in[k] / 65535.0 * (inCmyk ? 100.0 : 1.0);
        // The reference result stays in doubles, while ours was rounded to 8- or 16-bit codes, so
        // the difference found includes that rounding.
        cmsDoTransform(ref, inD.data(), theirs.data(), count);
        std::vector<cmsCIELab> l1(count), l2(count);
        cmsDoTransform(meter, theirs.data(), l1.data(), count);
        cmsDoTransform(meter, mine.data(), l2.data(), count);
        for (unsigned k = 0; k < count; ++k) {
            // The three ones are the standard CIEDE2000 weights for lightness, chroma and hue.
            const double e = cmsCIE2000DeltaE(&l1[k], &l2[k], 1, 1, 1);
            d.mean += e;
            d.max = std::fmax(d.max, e);
        }
        // Until here mean holds the sum. The count cannot be zero, as the grid and the random
        // colours are added for every chain.
        d.mean /= count;
        d.ok = true;
    }
    // Each transform is tested on its own, because the block above is skipped when just one of the
    // three could not be made and the others still have to be released.
    if (t) QV2DeleteTransform(t);
    if (ref) cmsDeleteTransform(ref);
    if (meter) cmsDeleteTransform(meter);
    cmsCloseProfile(lab);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    QV2CloseProfile(p[0]);
    QV2CloseProfile(p[1]);
    return d;
}

// Shortens a path for the table: "/tmp/FOGRA39L.icc" becomes "FOGRA39L.icc", and a name without a
// slash is returned whole.
std::string Name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Prints one Markdown row per chain and intent, each from three Compare calls, so adding a chain
// adds six comparisons.
void AccuracyTable(const std::vector<std::string> &extra) {
    std::vector<std::pair<std::string, std::string>> chains = {
        {"sRGB.icm", "default_cmyk.icc"},
        {"sRGB.icm", "test-cmyk-press.icc"},
        {"sRGB.icm", "ps_cmyk.icc"},
        {"default_cmyk.icc", "sRGB.icm"},
        {"test-cmyk-press.icc", "sRGB.icm"},
        {"test-cmyk-press.icc", "default_cmyk.icc"},
        {"default_cmyk.icc", "test-cmyk-press.icc"}};
    for (const std::string &press : extra) {
        // Each extra press is tried as a destination from sRGB and as a source into the test
        // press. DataPath takes a name with a slash as it is and looks for a bare one in the test
        // data.
        chains.push_back({"sRGB.icm", press});
        chains.push_back({press, "test-cmyk-press.icc"});
    }
    std::printf(
        "\nCIEDE2000 against Little CMS, mean / max; with compensation (both sides), and "
        "without it (both sides) for comparison%s\n\n",
        precise ? "; our transforms precise" : "");
    std::printf("| chain | intent | 8-bit BPC | 16-bit BPC | 16-bit without |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto &[from, to] : chains)
        for (uint32_t intent : {QV2_INTENT_RELATIVE, QV2_INTENT_PERCEPTUAL}) {
            const Difference d8 = Compare(from, to, intent, false, true);
            const Difference d16 = Compare(from, to, intent, true, true);
            const Difference plain = Compare(from, to, intent, true, false);
            // One failed comparison gives up the whole row, but the empty cells keep the table at
            // five columns and the remaining chains still run.
            if (!d8.ok || !d16.ok || !plain.ok) {
                // The label relies on the perceptual intent being zero.
                std::printf("| %s to %s | %s | failed | | |\n", Name(from).c_str(),
                            Name(to).c_str(), intent ? "relative" : "perceptual");
                continue;
            }
            std::printf("| %s to %s | %s | %.2f / %.1f | %.2f / %.1f | %.2f / %.1f |\n",
                        Name(from).c_str(), Name(to).c_str(), intent ? "relative" : "perceptual",
                        d8.mean, d8.max, d16.mean, d16.max, plain.mean, plain.max);
        }
}
#endif

}  // namespace

// Takes out this program's own options and hands the remaining arguments, program name included,
// to the benchmark library.
int main(int argc, char **argv) {
    std::vector<std::string> extra;
    std::vector<char *> rest;
    for (int k = 0; k < argc; ++k) {
        // A --press without a file after it is not taken here and passes on with the other
        // arguments.
        if (std::strcmp(argv[k], "--press") == 0 && k + 1 < argc) {
            extra.push_back(argv[++k]);
            continue;
        }
        if (std::strcmp(argv[k], "--precise") == 0) {
            // Only Compare reads this, so the option changes the table and leaves the creation
            // timings as they are.
            precise = true;
            continue;
        }
        rest.push_back(argv[k]);
    }
    int count = int(rest.size());
    // Initialize removes the options it recognises and lowers the count, so it needs a variable
    // and an array it may change.
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef QV2_BENCH_HAVE_LCMS
    AccuracyTable(extra);
#else
    std::printf("The accuracy table needs Little CMS (Debian liblcms2-dev)\n");
#endif
    return 0;
}
