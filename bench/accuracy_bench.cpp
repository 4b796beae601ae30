// Accuracy of the classic and the precise objects beside Little CMS's own path, against the exact
// reference of tests/support/accuracy.h (Little CMS unoptimised, in doubles, relative
// colorimetric), on a 9-point lattice plus 20,000 pseudo-random colours per chain (--random N
// for another count). Not a timing: it prints one table, CIEDE2000 mean / max, and for the
// matrix-shaper chain the share of codes off the exact rounded value and their bias.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv2/extensions.h"

#ifdef QV2_BENCH_HAVE_LCMS
#include "support/accuracy.h"
#endif

#ifndef QV2_TEST_DATA
#define QV2_TEST_DATA "tests/data"
#endif

#ifdef QV2_BENCH_HAVE_LCMS
namespace {

const accuracy::Chain kChains[] = {
    {"sRGB to default_cmyk, 8-bit", "sRGB.icm", "default_cmyk.icc", false, 3, 4},
    {"sRGB to test-cmyk-press, 8-bit", "sRGB.icm", "test-cmyk-press.icc", false, 3, 4},
    {"default_cmyk to sRGB, 8-bit", "default_cmyk.icc", "sRGB.icm", false, 4, 3},
    {"test-cmyk-press to sRGB, 8-bit", "test-cmyk-press.icc", "sRGB.icm", false, 4, 3},
    {"sRGB to default_cmyk, 16-bit", "sRGB.icm", "default_cmyk.icc", true, 3, 4},
    {"sRGB to test-cmyk-press, 16-bit", "sRGB.icm", "test-cmyk-press.icc", true, 3, 4},
    {"default_cmyk to sRGB, 16-bit", "default_cmyk.icc", "sRGB.icm", true, 4, 3},
    {"ClayRGB1998 to sRGB (matrix-shaper), 8-bit", "ClayRGB1998.icm", "sRGB.icm", false, 3, 3},
    {"ClayRGB1998 to sRGB (matrix-shaper), 16-bit", "ClayRGB1998.icm", "sRGB.icm", true, 3, 3},
};

void Print(const char *what, const accuracy::Figures &f, bool codes) {
    if (codes) {
        std::printf("  %-12s %.3f / %.3f   codes off %5.2f %%, bias %+.3f\n", what, f.mean, f.max,
                    100.0 * f.codesOff, f.bias);
    } else {
        std::printf("  %-12s %.3f / %.3f\n", what, f.mean, f.max);
    }
}

}  // namespace
#endif

int main(int argc, char **argv) {
#ifdef QV2_BENCH_HAVE_LCMS
    uint32_t random = 20000;
    const char *only = nullptr;
    for (int a = 1; a + 1 < argc; ++a) {
        if (std::strcmp(argv[a], "--random") == 0) random = uint32_t(std::atoi(argv[a + 1]));
        if (std::strcmp(argv[a], "--only") == 0) only = argv[a + 1];
    }
    std::printf(
        "CIEDE2000 mean / max against Little CMS unoptimised in doubles (relative "
        "colorimetric), 9-point lattice + %u random colours\n",
        random);
    for (const accuracy::Chain &c : kChains) {
        if (only && std::strstr(c.name, only) == nullptr) continue;
        accuracy::Reference r;
        if (!accuracy::MakeReference(c, QV2_TEST_DATA, random, r)) {
            std::printf("%s: no reference\n", c.name);
            continue;
        }
        const bool codes = c.inputs == 3 && c.outputs == 3;
        const int32_t mode = c.sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
        accuracy::Figures f;
        std::printf("%s (%u colours)\n", c.name, r.count);
        if (accuracy::MeasureLibrary(r, mode, f)) Print("classic", f, codes);
        if (accuracy::MeasureLibrary(r, mode | int32_t(QV2_BUILD_PRECISE), f))
            Print("precise", f, codes);
        if (accuracy::MeasureLittleCms(r, f)) Print("Little CMS", f, codes);
        if (accuracy::Floor(r, f)) Print("floor", f, codes);
    }
    return 0;
#else
    (void)argc;
    (void)argv;
    std::printf("accuracy_bench needs Little CMS (Debian liblcms2-dev)\n");
    return 0;
#endif
}
