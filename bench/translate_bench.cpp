// Pixel translation through the public functions for the six everyday cases (RGB to RGB by
// matrix-shaper, RGB to CMYK and CMYK to RGB by lookup table; 8 and 16 bits), beside Little CMS
// with its default flags in the same run, on 4 M random pixels and on a photo-like image (smooth
// content plus noise). Transform creation is timed for the same pairs. After the runs a table gives
// the best rate of each side over the repetitions (--benchmark_repetitions=N) and their ratio.
// Each libqv2 row runs twice: the classic objects and the precise ones (QV2_BUILD_PRECISE), whose
// rate is also given as a share of the classic one. Built with Little CMS's fast-float plug-in
// (QV2_BENCH_LCMS_FAST_FLOAT), Little CMS runs a second time with it, a "plugin" counter telling
// whether it took the transform or left it to Little CMS's own code, and the ratios are against
// the faster of the two peers. The kernel variant in use is printed first; QV2_KERNELS chooses
// another one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernels/kernel_variant.h"
#include "qv2/api.h"
#include "qv2/extensions.h"
#include "support/random.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include <lcms2.h>

#include "lcms_plugins.h"
#endif

#ifndef QV2_TEST_DATA
#define QV2_TEST_DATA "tests/data"
#endif

namespace {

constexpr uint32_t WIDTH = 2048, HEIGHT = 2048;
constexpr uint32_t PIXELS = WIDTH * HEIGHT;

// One row of the comparison. The channel counts are stated, not read from the profiles, and size
// the buffers, so they must agree with the colour spaces of the two files.
struct Case {
    const char *name;
    const char *source;
    const char *destination;
    uint32_t intent;
    bool sixteen;
    uint32_t inChannels, outChannels;
};

const Case CASES[] = {
    {"RGB8_to_RGB8", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, false, 3, 3},
    {"RGB16_to_RGB16", "sRGB.icm", "ClayRGB1998.icm", QV2_INTENT_RELATIVE, true, 3, 3},
    {"RGB8_to_CMYK8", "sRGB.icm", "default_cmyk.icc", QV2_INTENT_PERCEPTUAL, false, 3, 4},
    {"RGB16_to_CMYK16", "sRGB.icm", "default_cmyk.icc", QV2_INTENT_PERCEPTUAL, true, 3, 4},
    {"CMYK8_to_RGB8", "default_cmyk.icc", "sRGB.icm", QV2_INTENT_RELATIVE, false, 4, 3},
    {"CMYK16_to_RGB16", "default_cmyk.icc", "sRGB.icm", QV2_INTENT_RELATIVE, true, 4, 3},
};

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

using fixtures::Random;

// Samples on 0..max: uniform random, or a picture of overlapping soft waves and gradients (each
// channel its own) with a little noise, as photographs have.
std::vector<uint16_t> Samples(uint32_t channels, uint32_t max, bool photo) {
    std::vector<uint16_t> v(std::size_t(PIXELS) * channels);
    Random rnd(12345 + channels);
    if (!photo) {
        for (uint16_t &x : v) x = uint16_t((rnd.next() >> 8) % (max + 1));
        return v;
    }
    std::size_t i = 0;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const double u = double(x) / WIDTH, w = double(y) / HEIGHT;
                double s = 0.5 + 0.3 * std::sin(6.0 * u + 2.0 * c + 3.0 * w * w) +
                           0.15 * std::cos(9.0 * w - 1.5 * c + 4.0 * u * w);
                s += (double(rnd.next() % 2001) - 1000.0) / 1000.0 * 0.012;  // about 3 of 255
                s = s < 0 ? 0 : (s > 1 ? 1 : s);
                v[i++] = uint16_t(s * max + 0.5);
            }
        }
    }
    return v;
}

// The input buffer of a case, as bytes or 16-bit samples.
struct Input {
    // Exactly one of the two vectors is filled, and data() tells which by testing bytes for
    // emptiness.
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    const void *data() const {
        return bytes.empty() ? static_cast<const void *>(words.data()) : bytes.data();
    }
};

Input MakeInput(const Case &c, bool photo) {
    Input in;
    // Samples are always produced as 16-bit words. For 8-bit cases they are limited to 255 first,
    // so the copy into bytes loses nothing.
    in.words = Samples(c.inChannels, c.sixteen ? 65535 : 255, photo);
    if (!c.sixteen) {
        in.bytes.assign(in.words.begin(), in.words.end());
        in.words.clear();
    }
    return in;
}

// precise: with QV2_BUILD_PRECISE (finer grids, rounded 8-bit reductions).
TransformHandle CreateQv2(const Case &c, bool precise) {
    ProfileHandle profiles[2] = {
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.source).c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(c.destination).c_str(), 0)};
    TransformHandle h = nullptr;
    if (profiles[0] != nullptr && profiles[1] != nullptr) {
        const uint32_t intents[2] = {c.intent, c.intent};
        h = QV2CreateTransform(profiles, 2, intents, 2, nullptr, 0,
                               (c.sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8) |
                                   (precise ? int32_t(QV2_BUILD_PRECISE) : 0));
    }
    if (profiles[0] != nullptr) QV2CloseProfile(profiles[0]);
    if (profiles[1] != nullptr) QV2CloseProfile(profiles[1]);
    return h;
}

void TranslateQv2(benchmark::State &state, const Case &c, bool photo, bool precise) {
    TransformHandle h = CreateQv2(c, precise);
    if (h == nullptr) {
        state.SkipWithError("no transform");
        return;
    }
    const Input in = MakeInput(c, photo);
    std::vector<uint16_t> out(std::size_t(PIXELS) * c.outChannels);
    for (auto _ : state) {
        const uint32_t ok = c.sixteen
                                ? QV2TranslateColors16(h, in.words.data(), PIXELS, out.data())
                                : QV2TranslateColors8(h, in.bytes.data(), PIXELS,
                                                      reinterpret_cast<uint8_t *>(out.data()));
        if (ok != 1) {
            state.SkipWithError("translation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PIXELS);
    QV2DeleteTransform(h);
}

void CreateQv2Bench(benchmark::State &state, const Case &c, bool precise) {
    for (auto _ : state) {
        TransformHandle h = CreateQv2(c, precise);
        if (h == nullptr) {
            state.SkipWithError("no transform");
            break;
        }
        QV2DeleteTransform(h);
    }
}

#ifdef QV2_BENCH_HAVE_LCMS
// In the global context, or in one with the fast-float plug-in (context given).
cmsHTRANSFORM CreateLcms(const Case &c, cmsContext context) {
    cmsHPROFILE a = cmsOpenProfileFromFileTHR(context, DataPath(c.source).c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFileTHR(context, DataPath(c.destination).c_str(), "r");
    cmsHTRANSFORM x = nullptr;
    if (a != nullptr && b != nullptr) {
        const cmsUInt32Number inFormat = c.inChannels == 4
                                             ? (c.sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                             : (c.sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
        const cmsUInt32Number outFormat = c.outChannels == 4
                                              ? (c.sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                              : (c.sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
        x = cmsCreateTransformTHR(context, a, inFormat, b, outFormat, c.intent, 0);
    }
    if (a != nullptr) cmsCloseProfile(a);
    if (b != nullptr) cmsCloseProfile(b);
    return x;
}

void TranslateLcms(benchmark::State &state, const Case &c, bool photo, cmsContext context) {
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
    lcms_plugins::Engaged() = false;
#endif
    cmsHTRANSFORM x = CreateLcms(c, context);
    if (x == nullptr) {
        state.SkipWithError("no transform");
        return;
    }
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
    if (context != nullptr) state.counters["plugin"] = lcms_plugins::Engaged() ? 1 : 0;
#endif
    const Input in = MakeInput(c, photo);
    std::vector<uint16_t> out(std::size_t(PIXELS) * c.outChannels);
    for (auto _ : state) {
        cmsDoTransform(x, in.data(), out.data(), PIXELS);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PIXELS);
    cmsDeleteTransform(x);
}

void CreateLcmsBench(benchmark::State &state, const Case &c, cmsContext context) {
    for (auto _ : state) {
        cmsHTRANSFORM x = CreateLcms(c, context);
        if (x == nullptr) {
            state.SkipWithError("no transform");
            break;
        }
        cmsDeleteTransform(x);
    }
}
#endif

// Names are "<what>/<case>/<input>/<cmm>"; the reporter pairs the two CMMs of each row by them.
void Register() {
    for (const Case &c : CASES) {
        for (bool photo : {false, true}) {
            const std::string row =
                std::string("Translate/") + c.name + (photo ? "/photo" : "/random");
            benchmark::RegisterBenchmark((row + "/qv2").c_str(), TranslateQv2, c, photo, false)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + "/qv2precise").c_str(), TranslateQv2, c, photo,
                                         true)
                ->Unit(benchmark::kMillisecond);
#ifdef QV2_BENCH_HAVE_LCMS
            benchmark::RegisterBenchmark((row + "/lcms").c_str(), TranslateLcms, c, photo,
                                         cmsContext(nullptr))
                ->Unit(benchmark::kMillisecond);
#endif
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
            benchmark::RegisterBenchmark((row + "/fastfloat").c_str(), TranslateLcms, c, photo,
                                         lcms_plugins::FastFloatContext(0))
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    for (const Case &c : CASES) {
        const std::string row = std::string("Create/") + c.name + "/-";
        benchmark::RegisterBenchmark((row + "/qv2").c_str(), CreateQv2Bench, c, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/qv2precise").c_str(), CreateQv2Bench, c, true)
            ->Unit(benchmark::kMillisecond);
#ifdef QV2_BENCH_HAVE_LCMS
        benchmark::RegisterBenchmark((row + "/lcms").c_str(), CreateLcmsBench, c,
                                     cmsContext(nullptr))
            ->Unit(benchmark::kMillisecond);
#endif
#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
        benchmark::RegisterBenchmark((row + "/fastfloat").c_str(), CreateLcmsBench, c,
                                     lcms_plugins::FastFloatContext(0))
            ->Unit(benchmark::kMillisecond);
#endif
    }
}

// The console report, then the best of each benchmark over its repetitions side by side.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            double value;
            if (name.rfind("Create/", 0) == 0) {
                value = r.GetAdjustedRealTime();  // milliseconds, lower is better
                auto it = best_.find(name);
                if (it == best_.end() || value < it->second) best_[name] = value;
            } else {
                auto counter = r.counters.find("items_per_second");
                if (counter == r.counters.end()) continue;
                value = counter->second.value / 1e6;
                auto it = best_.find(name);
                if (it == best_.end() || value > it->second) best_[name] = value;
                auto plugin = r.counters.find("plugin");
                if (plugin != r.counters.end()) engaged_[name] = plugin->second.value > 0;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nkernels: %s (best of the repetitions)\n",
                    qv2::KernelVariantName(qv2::ActiveKernelVariant()));
        // "fast float" is Little CMS with the plug-in, "(own)" after it when the plug-in declined
        // the transform and Little CMS's own code ran it; the ratios are against the faster peer
        // (the quicker creation), which the last column names.
        std::printf("%-18s %-7s %12s %12s %16s %8s %12s %9s %9s %s\n", "case", "input", "libqv2",
                    "Little CMS", "fast float", "ratio", "precise", "/classic", "/peer",
                    "fastest peer");
        for (const char *what : {"Translate", "Create"}) {
            for (const Case &c : CASES) {
                for (const char *input : {"random", "photo", "-"}) {
                    const std::string row = std::string(what) + "/" + c.name + "/" + input;
                    auto q = best_.find(row + "/qv2"), l = best_.find(row + "/lcms");
                    auto p = best_.find(row + "/qv2precise"), f = best_.find(row + "/fastfloat");
                    if (q == best_.end()) continue;
                    const bool create = std::string(what) == "Create";
                    const double lv = l == best_.end() ? 0 : l->second;
                    const double fv = f == best_.end() ? 0 : f->second;
                    const double pv = p == best_.end() ? 0 : p->second;
                    const bool fastest = fv != 0 && (lv == 0 || (create ? fv < lv : fv > lv));
                    const double peer = fastest ? fv : lv;
                    auto e = engaged_.find(row + "/fastfloat");
                    const char *own = e != engaged_.end() && !e->second ? "(own)" : "";
                    // Rates: higher is better; creation times: lower is better.
                    const auto better = [&](double a, double b) {
                        return a == 0 || b == 0 ? 0 : (create ? b / a : a / b);
                    };
                    const char *unit = create ? "ms" : "M/s";
                    std::printf(
                        "%-18s %-7s %10.1f%s %10.1f%s %10.1f%s%-5s %7.2fx %10.1f%s %8.2fx %8.2fx "
                        "%s\n",
                        c.name, create ? "create" : input, q->second, unit, lv, unit, fv, unit, own,
                        better(q->second, peer), pv, unit, better(pv, q->second), better(pv, peer),
                        peer == 0 ? "-" : (fastest && *own == 0 ? "fast float" : "Little CMS"));
                }
            }
        }
    }

  private:
    std::map<std::string, double> best_;
    std::map<std::string, bool> engaged_;
};

}  // namespace

int main(int argc, char **argv) {
    // Removes the options the library knows from argv, so whatever the next call still finds is
    // unknown and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Must come before the run call, which executes only what is registered by then.
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
