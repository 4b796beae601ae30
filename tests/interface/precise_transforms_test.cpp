// Precise transforms (QV2_BUILD_PRECISE): their accuracy against the exact reference of
// tests/support/accuracy.h on a modest sample (the benchmark bench/accuracy_bench takes the large
// one), their objects, and their way through transform files, device links and hardware tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/grid_geometry.h"
#include "core/heap.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "qv2/extensions.h"
#include "support/random.h"

#if defined(QV2_HAVE_LCMS2)
#include "support/accuracy.h"
#endif

namespace {

using namespace qv2;

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// A two-profile transform from data files, relative colorimetric.
TransformHandle Create(const char *source, const char *destination, int32_t mode) {
    ProfileHandle chain[2] = {QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(source).c_str(), 0),
                              QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(destination).c_str(), 0)};
    const uint32_t intents[1] = {QV2_INTENT_RELATIVE};
    TransformHandle t =
        chain[0] && chain[1] ? QV2CreateTransform(chain, 2, intents, 1, nullptr, 0, mode) : nullptr;
    if (chain[0]) QV2CloseProfile(chain[0]);
    if (chain[1]) QV2CloseProfile(chain[1]);
    return t;
}

const TransformHeader &HeaderOf(TransformHandle t) { return ObjectHeader(t->record->object); }

constexpr int32_t PRECISE = int32_t(QV2_BUILD_PRECISE);

// Grid sizes, the 16-bit grid of the 8-bit objects, and the classic objects without the flag.
TEST(PreciseTransforms, ObjectsOfEachShape) {
    struct Case {
        const char *source, *destination;
        int32_t mode;
        uint32_t kind, points;
        bool wideGrid;
    } cases[] = {
        {"sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO16 | PRECISE, KIND_WL16, 37, false},
        {"sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO8 | PRECISE, KIND_WL08, 33, true},
        {"default_cmyk.icc", "sRGB.icm", QV2_BUILD_AUTO16 | PRECISE, KIND_WL16, 17, false},
        {"default_cmyk.icc", "sRGB.icm", QV2_BUILD_AUTO8 | PRECISE, KIND_WL08, 17, true},
        {"sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO8, KIND_WL08, 17, false},
        {"ClayRGB1998.icm", "sRGB.icm", QV2_BUILD_AUTO8 | PRECISE, KIND_WM08, 0, false},
        {"ClayRGB1998.icm", "sRGB.icm", QV2_BUILD_LUT16 | PRECISE, KIND_WL16, 17, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.destination + " mode " +
                     std::to_string(c.mode));
        TransformHandle t = Create(c.source, c.destination, c.mode);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->record->kind, c.kind);
        EXPECT_EQ(HeaderOf(t).gridPoints, c.points);
        EXPECT_EQ(WideGrid(t->record->object) != nullptr, c.wideGrid);
        EXPECT_LE(QV2GetTransformSize(t), 4u << 20);
        QV2DeleteTransform(t);
    }
    // Flags the library does not know stay refused.
    EXPECT_EQ(Create("sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO8 | 0x400), nullptr);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
}

// 'mft1' tables with a Lab side are read at 256ths: through the Lab identity profile (2-point
// 'mft1' tables both ways) L* 100 and the neutral axis come back as they went in; the classic
// objects, reading 257ths, move them.
TEST(PreciseTransforms, EightBitLabTablesReadAsTheIccDefines) {
    const uint16_t lab[9] = {65280, 32768, 32768, 32640, 32768, 32768, 13056, 40000, 20000};
    uint16_t precise[9], classic[9];
    TransformHandle p = Create("lab.icc", "lab.icc", QV2_BUILD_AUTO16 | PRECISE);
    TransformHandle c = Create("lab.icc", "lab.icc", QV2_BUILD_AUTO16);
    ASSERT_TRUE(p != nullptr && c != nullptr);
    ASSERT_EQ(QV2TranslateColors16(p, lab, 3, precise), 1u);
    ASSERT_EQ(QV2TranslateColors16(c, lab, 3, classic), 1u);
    int classicOff = 0;
    for (int v = 0; v < 9; ++v) {
        EXPECT_NEAR(precise[v], lab[v], 2) << v;
        classicOff = std::max(classicOff, std::abs(int(classic[v]) - int(lab[v])));
    }
    EXPECT_GT(classicOff, 64);
    QV2DeleteTransform(p);
    QV2DeleteTransform(c);
}

// A transform file keeps a precise object byte for byte (its 16-bit grid in the file's byte
// order, big-endian like the rest) and translates as before; so does a memory image.
TEST(PreciseTransforms, TransformFilesCarryTheLargerGrids) {
    TransformHandle t = Create("sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO8 | PRECISE);
    ASSERT_NE(t, nullptr);
    const uint32_t size = QV2GetTransformSize(t);
    std::vector<uint8_t> image(size);
    ASSERT_EQ(QV2SaveTransform(t, QV2_SOURCE_MEMORY, image.data(), size), 1u);
    const TransformHeader &h = HeaderOf(t);
    const uint16_t first = WideGrid(t->record->object)[1];
    EXPECT_EQ(image[h.trailingOffset + WIDE_GRID_HEADER + 2], first >> 8);
    EXPECT_EQ(image[h.trailingOffset + WIDE_GRID_HEADER + 3], first & 0xFF);
    const std::string file =
        (std::filesystem::temp_directory_path() / "qv2-precise-test.qv2").string();
    ASSERT_EQ(QV2SaveTransform(t, QV2_SOURCE_FILE, const_cast<char *>(file.c_str()), 0), 1u);
    TransformHandle fromMemory = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
    TransformHandle fromFile = QV2LoadTransform(QV2_SOURCE_FILE, file.c_str());
    std::remove(file.c_str());
    ASSERT_TRUE(fromMemory != nullptr && fromFile != nullptr);
    std::vector<uint8_t> pixels(3 * 4096), a(4 * 4096), b(4 * 4096), c(4 * 4096);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 3);
    ASSERT_EQ(QV2TranslateColors8(t, pixels.data(), 4096, a.data()), 1u);
    ASSERT_EQ(QV2TranslateColors8(fromMemory, pixels.data(), 4096, b.data()), 1u);
    ASSERT_EQ(QV2TranslateColors8(fromFile, pixels.data(), 4096, c.data()), 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(std::memcmp(t->record->object, fromFile->record->object, size), 0);
    QV2DeleteTransform(t);
    QV2DeleteTransform(fromMemory);
    QV2DeleteTransform(fromFile);
}

// The hardware format has 17 points: a precise transform is resampled to them. The table, read
// back as a 17-point object, gives the transform's colours.
TEST(PreciseTransforms, HardwareTablesAreResampledTo17Points) {
    TransformHandle t = Create("sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO8 | PRECISE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(QV2GetHWSize(t), 21492u);
    std::vector<uint8_t> table(21492);
    ASSERT_EQ(QV2SaveTransformToHW(t, QV2_SOURCE_MEMORY, table.data(), 21492, 0x80070002u), 1u);
    EXPECT_EQ(table[10], 17);
    const uint8_t *in = table.data() + 48, *grid = in + 3 * 256, *out = grid + 17 * 17 * 17 * 4;
    void *object = NewLut8(3, 4, 17);
    ASSERT_NE(object, nullptr);
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = Sig("RGB ");
    h.outputSpace = Sig("CMYK");
    // Table entry e is the grid coordinate e / 255: position e x 65535 / 255 = 257 e.
    for (int i = 0; i < 3 * 256; ++i)
        ObjectSection<u16>(object, h.inputOffset)[i] = u16(257 * in[i]);
    std::memcpy(ObjectSection<u8>(object, h.gridOffset), grid, 17 * 17 * 17 * 4);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4096; ++j)
            ObjectSection<u8>(object, h.outputOffset)[k * 4096 + j] =
                out[k * 256 + std::min(255, (j + 8) / 16)];
    fixtures::Random rnd(11);
    std::vector<uint8_t> pixels(3 * 3000), direct(4 * 3000), throughTable(4 * 3000);
    for (uint8_t &p : pixels) p = uint8_t(rnd.next() >> 24);
    ASSERT_EQ(QV2TranslateColors8(t, pixels.data(), 3000, direct.data()), 1u);
    ASSERT_EQ(EvalLut8(object, pixels.data(), throughTable.data(), 3000), 1u);
    double sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        const int d = std::abs(int(direct[i]) - int(throughTable[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    // A 17-point grid cannot follow the 33-point one everywhere; on average it is close.
    EXPECT_LT(sum / double(direct.size()), 1.0);
    EXPECT_LE(worst, 16);
    FreeBlock(object);
    QV2DeleteTransform(t);
}

#if defined(QV2_HAVE_LCMS2)

// The chains of the measurement, each on 3000 random colours (the lattice of the benchmark, whose
// colours are nodes of the peer's grids, would weigh too much in so small a sample): precise
// objects at least as close to the exact result as Little CMS's own path (a margin of 0.01 for
// the small sample), within 0.1 of the floor, and far closer than the classic objects.
TEST(PreciseTransforms, AsCloseToTheExactReferenceAsThePeer) {
    const accuracy::Chain chains[] = {
        {"sRGB to default_cmyk 8", "sRGB.icm", "default_cmyk.icc", false, 3, 4},
        {"sRGB to test-cmyk-press 8", "sRGB.icm", "test-cmyk-press.icc", false, 3, 4},
        {"default_cmyk to sRGB 8", "default_cmyk.icc", "sRGB.icm", false, 4, 3},
        {"sRGB to default_cmyk 16", "sRGB.icm", "default_cmyk.icc", true, 3, 4},
        {"sRGB to test-cmyk-press 16", "sRGB.icm", "test-cmyk-press.icc", true, 3, 4},
    };
    for (const accuracy::Chain &c : chains) {
        SCOPED_TRACE(c.name);
        accuracy::Reference r;
        ASSERT_TRUE(accuracy::MakeReference(c, QV2_TEST_DATA, 3000, r, 0));
        const int32_t mode = c.sixteen ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
        accuracy::Figures precise, peer, floor, classic;
        ASSERT_TRUE(accuracy::MeasureLibrary(r, mode | PRECISE, precise));
        ASSERT_TRUE(accuracy::MeasureLibrary(r, mode, classic));
        ASSERT_TRUE(accuracy::MeasureLittleCms(r, peer));
        ASSERT_TRUE(accuracy::Floor(r, floor));
        std::printf("%-28s precise %.3f / %.3f, Little CMS %.3f / %.3f, floor %.3f\n", c.name,
                    precise.mean, precise.max, peer.mean, peer.max, floor.mean);
        EXPECT_LE(precise.mean, peer.mean + 0.01);
        EXPECT_LE(precise.max, std::max(1.0, peer.max));
        EXPECT_LE(precise.mean, floor.mean + 0.1);
        EXPECT_LT(precise.mean, classic.mean * 0.8);
    }
}

// The 8-bit matrix-shaper: rounded output tables put at most 5 % of the codes off the exact
// rounded value, with no bias (the classic ones, keeping high bytes, put about a fifth off).
TEST(PreciseTransforms, EightBitMatrixShaperCodes) {
    accuracy::Reference r;
    ASSERT_TRUE(
        accuracy::MakeReference({"ClayRGB1998 to sRGB", "ClayRGB1998.icm", "sRGB.icm", false, 3, 3},
                                QV2_TEST_DATA, 2000, r));
    accuracy::Figures precise, classic;
    ASSERT_TRUE(accuracy::MeasureLibrary(r, QV2_BUILD_AUTO8 | PRECISE, precise));
    ASSERT_TRUE(accuracy::MeasureLibrary(r, QV2_BUILD_AUTO8, classic));
    std::printf("codes off: precise %.2f %% (bias %+.3f), classic %.2f %% (bias %+.3f)\n",
                100 * precise.codesOff, precise.bias, 100 * classic.codesOff, classic.bias);
    EXPECT_LE(precise.codesOff, 0.05);
    EXPECT_LT(std::fabs(precise.bias), 0.02);
    EXPECT_GT(classic.codesOff, 0.15);
}

// A device link of a precise transform ('mft2' with its grid of 37 points) gives, in Little CMS,
// the transform's own colours.
TEST(PreciseTransforms, DeviceLinksCarryTheLargerGrids) {
    TransformHandle t = Create("sRGB.icm", "default_cmyk.icc", QV2_BUILD_AUTO16 | PRECISE);
    ASSERT_NE(t, nullptr);
    const std::string file =
        (std::filesystem::temp_directory_path() / "qv2-precise-link.icc").string();
    ASSERT_EQ(QV2SaveTransformToIcc(t, 0x6D667432u /* 'mft2' */, file.c_str()), 1u);
    cmsHPROFILE link = cmsOpenProfileFromFile(file.c_str(), "r");
    ASSERT_NE(link, nullptr);
    cmsHTRANSFORM x = cmsCreateTransform(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(link);
    std::remove(file.c_str());
    std::remove((file + ".bak").c_str());
    ASSERT_NE(x, nullptr);
    fixtures::Random rnd(7);
    std::vector<uint16_t> pixels(3 * 2000), ours(4 * 2000), theirs(4 * 2000);
    for (uint16_t &p : pixels) p = uint16_t(rnd.next());
    ASSERT_EQ(QV2TranslateColors16(t, pixels.data(), 2000, ours.data()), 1u);
    cmsDoTransform(x, pixels.data(), theirs.data(), 2000);
    cmsDeleteTransform(x);
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::fabs(double(ours[i]) - double(theirs[i])));
    EXPECT_LT(worst, 65535 * 0.004);
    QV2DeleteTransform(t);
}

#endif

}  // namespace
