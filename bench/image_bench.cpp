// Whole images through QV2TranslateImage beside the packed translation of the same transform
// (QV2TranslateColors8/16 on packed RGB or CMYK) and beside Little CMS 2.14 with the same
// layouts (TYPE_BGRA_8 and so on, alpha copied with cmsFLAGS_COPY_ALPHA), on 4 M random pixels
// of a 2048 x 2048 image, one thread; and a 24-megapixel BGRA8 image on one thread and on one
// thread per core (the cores the process may run on: `taskset -c 0-7` gives eight). Built with
// Little CMS's fast-float plug-in (QV2_BENCH_LCMS_FAST_FLOAT), a second Little CMS column runs
// it, with a "plugin" counter telling whether it took the transform or left it to Little CMS's own
// code; with its threaded plug-in too, the 24-megapixel image also runs there on as many threads.
// After the runs a table gives the best rate of each over the repetitions
// (--benchmark_repetitions=N) with the ratios, the peers' against the fastest peer.
#include <benchmark/benchmark.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernels/kernel_variant.h"
#include "qv2/extensions.h"
#include "support/random.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include <lcms2.h>

#include "lcms_plugins.h"
#endif

#ifndef QV2_TEST_DATA
// Measures image translation in pixels per second and sets it beside packed translation and, where
// built in, Little CMS. The table kCases drives everything: Register makes one benchmark per case
// and side, and each benchmark builds its transform and random input before the timed loop starts.
// The sides meet again only through their names: RatioReporter stores the best rate under each
// benchmark's name, and its final table looks the rates up by the same strings. Register has to
// run after the library is initialised and before the benchmarks are run.
#define QV2_TEST_DATA "tests/data"
#endif

namespace {

// 2048 x 2048 is 4,194,304 pixels, so even the smallest layout here, at 4 bytes per pixel, fills
// 16 MiB.
constexpr uint32_t kWidth = 2048, kHeight = 2048;

// One row of the comparison, described for each side that runs it. The depth flag belongs to the
// transform and not to the image: RGB16be_to_RGBA8 is built at 16 bits although its output is
// 8-bit.
struct Case {
    const char *name;
    const char *source, *destination;
    uint32_t intent;
    bool sixteen;
    uint32_t inFormat, outFormat;  // QV2_PIXEL_
    // Alpha and padding are left out here but counted in the bytes below: BGRX8 has 3 packed
    // channels and 4 bytes per pixel.
    uint32_t inPacked, outPacked;  // channels of the packed translation
    uint32_t inBytes, outBytes;    // per pixel, in the image
#ifdef QV2_BENCH_HAVE_LCMS
    cmsUInt32Number lcmsIn, lcmsOut;
#endif
};

#ifdef QV2_BENCH_HAVE_LCMS
// The leading comma is part of the macro, so a build without Little CMS drops the two initialisers
// together with their comma and never needs the TYPE_ names.
#define LCMS(a, b) , a, b
#else
#define LCMS(a, b)
#endif

// The first row also serves the 24-megapixel runs, whose names and printed lines say BGRA8, so it
// has to stay first. The order of the rows is the order of the printed table.
const Case kCases[] = {
    {"BGRA8_to_BGRA8", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, false, QV2_PIXEL_BGRA8,
     QV2_PIXEL_BGRA8, 3, 3, 4, 4 LCMS(TYPE_BGRA_8, TYPE_BGRA_8)},
    {"RGBA16_to_RGBA16", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true, QV2_PIXEL_RGBA16,
     QV2_PIXEL_RGBA16, 3, 3, 8, 8 LCMS(TYPE_RGBA_16, TYPE_RGBA_16)},
    {"BGRA8p_to_BGRA8p", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, false,
     QV2_PIXEL_BGRA8 | QV2_PIXEL_PREMULTIPLIED, QV2_PIXEL_BGRA8 | QV2_PIXEL_PREMULTIPLIED, 3, 3, 4,
     4 LCMS(TYPE_BGRA_8_PREMUL, TYPE_BGRA_8_PREMUL)},
    {"RGB16be_to_RGBA8", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true,
     QV2_PIXEL_RGB16 | QV2_PIXEL_SWAP_BYTES, QV2_PIXEL_RGBA8, 3, 3, 6,
     4 LCMS(TYPE_RGB_16_SE, TYPE_RGBA_8)},
    {"BGRX8_to_CMYK8", "sRGB.icm", "default_cmyk.icc", QV2_INTENT_PERCEPTUAL, false,
     QV2_PIXEL_BGRX8, QV2_PIXEL_CMYK8, 3, 4, 4, 4 LCMS(TYPE_BGRA_8, TYPE_CMYK_8)},
    {"CMYK8inv_to_BGRA8", "default_cmyk.icc", "sRGB.icm", QV2_INTENT_RELATIVE, false,
     QV2_PIXEL_CMYK8 | QV2_PIXEL_INVERTED, QV2_PIXEL_BGRA8, 4, 3, 4,
     4 LCMS(TYPE_CMYK_8_REV, TYPE_BGRA_8)},
    {"RGB_F32_to_RGB_F32", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true,
     QV2_PIXEL_RGB_F32, QV2_PIXEL_RGB_F32, 3, 3, 12, 12 LCMS(TYPE_RGB_FLT, TYPE_RGB_FLT)},
    {"RGBA16p_to_RGBA16p", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true,
     QV2_PIXEL_RGBA16 | QV2_PIXEL_PREMULTIPLIED, QV2_PIXEL_RGBA16 | QV2_PIXEL_PREMULTIPLIED, 3, 3,
     8, 8 LCMS(TYPE_RGBA_16_PREMUL, TYPE_RGBA_16_PREMUL)},
    {"RGBA16_to_RGBA8", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true, QV2_PIXEL_RGBA16,
     QV2_PIXEL_RGBA8, 3, 3, 8, 4 LCMS(TYPE_RGBA_16, TYPE_RGBA_8)},
    {"RGBA_F32_to_RGBA_F32", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true,
     QV2_PIXEL_RGBA_F32, QV2_PIXEL_RGBA_F32, 3, 3, 16, 16 LCMS(TYPE_RGBA_FLT, TYPE_RGBA_FLT)},
};

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// Random bytes, or random floats on 0..1 for float layouts; premultiplied layouts get colours
// no larger than their alpha.
std::vector<uint8_t> MakeImage(const Case &c, uint32_t width, uint32_t height) {
    std::vector<uint8_t> v(std::size_t(width) * height * c.inBytes);
    fixtures::Random rnd(777);
    // The formats are compared whole, so a float layout combined with a flag such as premultiplied
    // would not match and would be filled with raw bytes.
    if (c.inFormat == QV2_PIXEL_RGB_F32 || c.inFormat == QV2_PIXEL_RGBA_F32) {
        for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
            // The remainder runs from 0 to 65535, so both 0.0 and 1.0 can occur.
            const float f = float(rnd.next() % 65536) / 65535.0f;
            std::memcpy(&v[i], &f, 4);
        }
        return v;
    }
    for (uint8_t &b : v) b = uint8_t(rnd.next() >> 8);
    // This case must come before the general premultiplied one, which assumes 4-byte pixels with
    // alpha in the last byte. Here the limit has to be applied to whole 16-bit samples, with the
    // fourth as alpha.
    if (c.inFormat == (QV2_PIXEL_RGBA16 | QV2_PIXEL_PREMULTIPLIED)) {
        for (std::size_t i = 0; i + 8 <= v.size(); i += 8) {
            uint16_t s[4];
            std::memcpy(s, &v[i], 8);
            for (int k = 0; k < 3; ++k)
                if (s[k] > s[3]) s[k] = s[3];
            std::memcpy(&v[i], s, 8);
        }
    } else if (c.inFormat & QV2_PIXEL_PREMULTIPLIED) {
        // A pixel of bytes 200, 90, 40 with alpha 100 becomes 100, 90, 40, 100.
        for (std::size_t i = 0; i + 4 <= v.size(); i += 4)
            for (int k = 0; k < 3; ++k)
                if (v[i + std::size_t(k)] > v[i + 3]) v[i + std::size_t(k)] = v[i + 3];
    }
    return v;
}

// Builds the transform for the image and packed benchmarks alike, so their ratio compares two ways
// of running the same thing. Returns null on failure; otherwise the caller has to delete the
// handle.
TransformHandle CreateQv2(const Case &c) {
    ProfileHandle p[2] = {QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.source).c_str(), 0),
                          QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.destination).c_str(), 0)};
    TransformHandle h = nullptr;
    if (p[0] != nullptr && p[1] != nullptr) {
        const uint32_t intents[2] = {c.intent, c.intent};
        h = QV2CreateTransform(p, 2, intents, 2, nullptr, 0,
                               c.sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8);
    }
    // The profiles are needed only for creation and are closed before the transform is first used.
    QV2CloseProfile(p[0]);
    QV2CloseProfile(p[1]);
    return h;
}

// Times whole-image translation alone: the transform, the input and the output buffer are ready
// before the loop. Rows are stored without gaps, so a BGRA8 row of 2048 pixels has a stride of
// 8192 bytes.
void TranslateImage(benchmark::State &state, const Case &c, uint32_t width, uint32_t height,
                    uint32_t threads) {
    TransformHandle h = CreateQv2(c);
    if (h == nullptr) return state.SkipWithError("no transform");
    const std::vector<uint8_t> in = MakeImage(c, width, height);
    std::vector<uint8_t> out(std::size_t(width) * height * c.outBytes);
    for (auto _ : state) {
        if (QV2TranslateImage(h, in.data(), c.inFormat, std::ptrdiff_t(width) * c.inBytes,
                              out.data(), c.outFormat, std::ptrdiff_t(width) * c.outBytes, width,
                              height, threads) != 1) {
            state.SkipWithError("translation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume that the output is read after each pass, so the writes cannot
        // be dropped.
        benchmark::ClobberMemory();
    }
    // One item is one pixel. The library turns this into the items_per_second counter that
    // RatioReporter reads; without it the case would show as zero. The cast comes first so that
    // the product is formed in 64 bits.
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    QV2DeleteTransform(h);
}

// The same transform on packed samples of its depth.
void Packed(benchmark::State &state, const Case &c) {
    TransformHandle h = CreateQv2(c);
    if (h == nullptr) return state.SkipWithError("no transform");
    // The depth follows the transform, so the float layouts are compared with packed 16-bit
    // samples.
    const uint32_t pixels = kWidth * kHeight, bytes = c.sixteen ? 2 : 1;
    std::vector<uint8_t> in(std::size_t(pixels) * c.inPacked * bytes);
    fixtures::Random rnd(777);
    // The samples are plain random values with no alpha, so a premultiplied case is set against a
    // packed run that does no alpha work.
    for (uint8_t &b : in) b = uint8_t(rnd.next() >> 8);
    std::vector<uint8_t> out(std::size_t(pixels) * c.outPacked * bytes);
    for (auto _ : state) {
        const uint32_t ok =
            c.sixteen ? QV2TranslateColors16(h, reinterpret_cast<const uint16_t *>(in.data()),
                                             pixels, reinterpret_cast<uint16_t *>(out.data()))
                      : QV2TranslateColors8(h, in.data(), pixels, out.data());
        if (ok != 1) {
            state.SkipWithError("translation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
    QV2DeleteTransform(h);
}

#ifdef QV2_BENCH_HAVE_LCMS
// The plain library in its global context, or (context given) with the plug-ins registered there.
void Lcms(benchmark::State &state, const Case &c, cmsContext context, uint32_t width,
          uint32_t height) {
    cmsHPROFILE a = cmsOpenProfileFromFileTHR(context, DataPath(c.source).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFileTHR(context, DataPath(c.destination).c_str(), "r");
    cmsHTRANSFORM x = nullptr;
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
    // Cleared before creation because the flag is read right after it; otherwise a transform taken
    // earlier would count for this one.
    lcms_plugins::Engaged() = false;
#endif
    if (a != nullptr && b != nullptr)
        x = cmsCreateTransformTHR(context, a, c.lcmsIn, b, c.lcmsOut, c.intent,
                                  cmsFLAGS_COPY_ALPHA);
    if (a != nullptr) cmsCloseProfile(a);
    if (b != nullptr) cmsCloseProfile(b);
    if (x == nullptr) return state.SkipWithError("no transform");
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
    // The plain library runs with a null context and gets no counter, so only plug-in runs can be
    // marked as engaged or declined.
    if (context != nullptr) state.counters["plugin"] = lcms_plugins::Engaged() ? 1 : 0;
#endif
    const std::vector<uint8_t> in = MakeImage(c, width, height);
    std::vector<uint8_t> out(std::size_t(width) * height * c.outBytes);
    for (auto _ : state) {
        // The two zeros are the plane strides, which matter only for planar layouts. The call
        // returns nothing, so unlike the other two loops this one has no result to test.
        cmsDoTransformLineStride(x, in.data(), out.data(), width, height, width * c.inBytes,
                                 width * c.outBytes, 0, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    cmsDeleteTransform(x);
}
#endif

// The cores this process may run on (those `taskset` gives it), else all of them.
uint32_t Cores() {
#ifdef __linux__
    cpu_set_t set;
    // Process id 0 means the caller. If the call fails, as it can where the system has more cores
    // than a cpu_set_t holds, the count below is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return uint32_t(CPU_COUNT(&set));
#endif
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown, and one thread is then
    // assumed.
    return n == 0 ? 1 : n;
}

// Names are "<case>/<side>"; the reporter pairs them.
void Register() {
    for (const Case &c : kCases) {
        const std::string row = c.name;
        // The suffixes after the slash are repeated in RatioReporter::Finalize. One renamed here
        // alone would leave its column at zero without any error.
        benchmark::RegisterBenchmark((row + "/image").c_str(), TranslateImage, c, kWidth, kHeight,
                                     1u)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/packed").c_str(), Packed, c)
            ->Unit(benchmark::kMillisecond);
#ifdef QV2_BENCH_HAVE_LCMS
        benchmark::RegisterBenchmark((row + "/lcms").c_str(), Lcms, c, cmsContext(nullptr), kWidth,
                                     kHeight)
            ->Unit(benchmark::kMillisecond);
#endif
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
        benchmark::RegisterBenchmark((row + "/fastfloat").c_str(), Lcms, c,
                                     lcms_plugins::FastFloatContext(0), kWidth, kHeight)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    // 6000 x 4000 is 24 million pixels. UseRealTime bases the rate on elapsed time, since the main
    // thread's CPU time would leave out the work of other threads. It also adds "/real_time" to
    // the name, which the reporter's lookups include.
    benchmark::RegisterBenchmark("24MP_BGRA8/one", TranslateImage, kCases[0], 6000u, 4000u, 1u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("24MP_BGRA8/cores", TranslateImage, kCases[0], 6000u, 4000u,
                                 Cores())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
    benchmark::RegisterBenchmark("24MP_BGRA8/fastfloat_one", Lcms, kCases[0],
                                 lcms_plugins::FastFloatContext(0), 6000u, 4000u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
#ifdef QV2_BENCH_HAVE_LCMS_THREADED
    // Uses the same Cores() value as the "cores" run, so both are compared at an equal number of
    // threads.
    benchmark::RegisterBenchmark("24MP_BGRA8/fastfloat_cores", Lcms, kCases[0],
                                 lcms_plugins::FastFloatContext(int(Cores())), 6000u, 4000u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
}

// Keeps the normal console output and gathers rates on the side. ReportRuns is called as results
// arrive, and Finalize prints the comparison once all of them are in.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // Means, medians and deviations over the repetitions arrive as runs too; counting them
            // would mix summaries with measurements. Failed runs carry no usable rate.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto counter = r.counters.find("items_per_second");
            if (counter == r.counters.end()) continue;
            const double value = counter->second.value / 1e6;
            // A new name starts at 0, so its first rate is taken and later ones only if higher:
            // 310, 325, 318 leaves 325.
            double &best = best_[r.benchmark_name()];
            if (value > best) best = value;
            auto plugin = r.counters.find("plugin");
            if (plugin != r.counters.end()) engaged_[r.benchmark_name()] = plugin->second.value > 0;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nkernels: %s; millions of pixels per second, best of the repetitions\n",
                    qv2::KernelVariantName(qv2::ActiveKernelVariant()));
        // "fast float" is Little CMS with the plug-in; "(own)" after it: the plug-in declined the
        // transform and Little CMS's own code ran it. The last ratio is against the faster peer.
        std::printf("%-20s %9s %9s %7s %10s %16s %7s %-10s\n", "case", "image", "packed", "ratio",
                    "Little CMS", "fast float", "ratio", "fastest");
        for (const Case &c : kCases) {
            const std::string row = c.name;
            // Looking up a name that never ran yields 0, as happens with a benchmark filter or a
            // build without Little CMS. The ratios below therefore test their divisor first.
            const double image = best_[row + "/image"], packed = best_[row + "/packed"];
            const double lcms = best_[row + "/lcms"], fast = best_[row + "/fastfloat"];
            const double peer = std::max(lcms, fast);
            // The count is tested first so that a plug-in run that never took place is not
            // labelled as declined.
            const char *own =
                engaged_.count(row + "/fastfloat") != 0 && !engaged_[row + "/fastfloat"] ? "(own)"
                                                                                         : "";
            // With image 400, packed 500, Little CMS 100 and fast float 250, the ratios are 0.80
            // and 1.60. The last column names fast float only if it was faster and the plug-in
            // really took the transform; if it declined, Little CMS's own code gets the credit.
            std::printf("%-20s %9.1f %9.1f %7.2f %10.1f %10.1f%-6s %7.2f %-10s\n", c.name, image,
                        packed, packed > 0 ? image / packed : 0, lcms, fast, own,
                        peer > 0 ? image / peer : 0,
                        peer == 0 ? "-" : (fast > lcms && *own == 0 ? "fast float" : "Little CMS"));
        }
        const double one = best_["24MP_BGRA8/one/real_time"];
        const double all = best_["24MP_BGRA8/cores/real_time"];
        // The bracketed figure is the gain from threading: 200 on one thread and 1400 on all of
        // them gives 7.00.
        std::printf("24 MP BGRA8: %.1f on one thread, %.1f on %u threads (%.2f times)\n", one, all,
                    Cores(), one > 0 ? all / one : 0);
        const double fastOne = best_["24MP_BGRA8/fastfloat_one/real_time"];
        const double fastAll = best_["24MP_BGRA8/fastfloat_cores/real_time"];
        // These lines appear only when the plug-in benchmarks ran, which also keeps the divisions
        // by their rates from meeting a zero.
        if (fastOne > 0)
            std::printf("24 MP BGRA8, fast float: %.1f on one thread (libqv2 %.2f times)\n",
                        fastOne, one / fastOne);
        if (fastAll > 0)
            std::printf(
                "24 MP BGRA8, fast float + threaded: %.1f on %u threads (libqv2 %.2f "
                "times; %.2f times its one thread)\n",
                fastAll, Cores(), all / fastAll, fastOne > 0 ? fastAll / fastOne : 0);
    }

  private:
    // Millions of pixels per second, keyed by the full benchmark name.
    std::map<std::string, double> best_;
    // Holds an entry only for runs that reported the plugin counter; true means the plug-in took
    // the transform.
    std::map<std::string, bool> engaged_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the options it knows, so anything left is a mistyped or
    // foreign argument and ends the program before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    RatioReporter reporter;
    // Passing the reporter replaces the default console one, so its base class has to do the usual
    // printing.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
