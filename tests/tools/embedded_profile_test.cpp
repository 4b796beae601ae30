// The profiles the tool embeds read cleanly everywhere: 'desc' and 'cprt', the D50 illuminant as
// the ICC encodes it, tags on 4-byte boundaries. libpng reads every PNG the tool writes without a
// warning, Little CMS opens the embedded profiles, and they convert as the built-in ones do.
#include "embedded_profile.h"

#include <lcms2.h>
#include <png.h>

#include "common.h"
#include "tool_fixture.h"

using namespace tooltest;
using qv2tool::BigEndian32;

namespace {

// Every warning libpng gives while reading the whole file.
std::vector<std::string> PngWarnings(const std::string &file) {
    struct State {
        std::vector<std::string> warnings;
    } state;
    FILE *in = std::fopen(file.c_str(), "rb");
    if (!in) return {"cannot open " + file};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &state,
        [](png_structp p, png_const_charp message) {
            static_cast<State *>(png_get_error_ptr(p))->warnings.push_back(message);
            png_longjmp(p, 1);
        },
        [](png_structp p, png_const_charp message) {
            static_cast<State *>(png_get_error_ptr(p))->warnings.push_back(message);
        });
    png_infop info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, in);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return state.warnings;
}

void ExpectConforming(const std::vector<uint8_t> &icc, const std::string &description) {
    ASSERT_GE(icc.size(), 132u);
    EXPECT_EQ(BigEndian32(icc, 0), icc.size());
    EXPECT_EQ(icc.size() % 4, 0u);
    EXPECT_EQ(BigEndian32(icc, 68), 0xF6D6u);
    EXPECT_EQ(BigEndian32(icc, 72), 0x10000u);
    EXPECT_EQ(BigEndian32(icc, 76), 0xD32Du);
    const uint32_t count = BigEndian32(icc, 128);
    bool desc = false, cprt = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t signature = BigEndian32(icc, 132 + 12 * i),
                       offset = BigEndian32(icc, 136 + 12 * i),
                       size = BigEndian32(icc, 140 + 12 * i);
        EXPECT_EQ(offset % 4, 0u) << i;
        EXPECT_LE(uint64_t(offset) + size, icc.size()) << i;
        desc = desc || signature == 0x64657363;
        cprt = cprt || signature == 0x63707274;
    }
    EXPECT_TRUE(desc && cprt);
    // An independent reader opens it and finds the description.
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    ASSERT_NE(profile, nullptr);
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_NE(std::string(text).find(description), std::string::npos) << text;
    cmsGetProfileInfoASCII(profile, cmsInfoCopyright, "en", "US", text, sizeof text);
    EXPECT_NE(std::string(text).find("Copyright"), std::string::npos) << text;
    cmsCloseProfile(profile);
}

}  // namespace

TEST_F(ToolTest, EveryPngTheToolWritesReadsWithoutAWarning) {
    ImageInfo info;
    info.width = 48, info.height = 32, info.colourChannels = 3, info.bits = 16;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = data + "/default_cmyk.icc";
    for (const std::string &arguments : {
             "chart " + path("chart.png") + " --size 64x48",
             "convert " + path("in.png") + " " + path("wide.png") + " -t builtin:wide-rgb",
             "convert " + path("in.png") + " " + path("srgb8.png") + " -b 8 --out-bits 8",
             "proof " + path("in.png") + " " + path("proof.png") + " -p " + cmyk,
         }) {
        ASSERT_EQ(tool(arguments).status, 0) << arguments;
    }
    for (const char *name : {"chart.png", "wide.png", "srgb8.png", "proof.png"}) {
        EXPECT_EQ(PngWarnings(path(name)), std::vector<std::string>{}) << name;
        if (HaveCommand("pngcheck")) {
            EXPECT_EQ(std::system(("pngcheck -q " + path(name) + " >/dev/null").c_str()), 0);
        }
        if (HaveCommand("exiftool")) {
            const std::string report = path("exif.txt");
            std::system(("exiftool -validate -warning -a " + path(name) + " >" + report).c_str());
            const std::string text = Slurp(report);
            EXPECT_NE(text.find("Validate"), std::string::npos) << text;
            EXPECT_EQ(text.find("Warning"), std::string::npos) << name << "\n" << text;
        }
        ImageInfo written;
        ReadImage(path(name), written);
        ExpectConforming(written.icc, "qv2 built-in");
    }
    ImageInfo wide;
    ReadImage(path("wide.png"), wide);
    ExpectConforming(wide.icc, "qv2 built-in wide-rgb");
}

TEST_F(ToolTest, TheEmbeddedCopyConvertsAsTheBuiltInProfile) {
    // Read back as the source of a second conversion, the copy gives the built-in's pixels.
    ImageInfo info;
    info.width = 64, info.height = 40, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    ASSERT_EQ(
        tool("convert " + path("in.png") + " " + path("wide.png") + " -t builtin:wide-rgb").status,
        0);
    ImageInfo written;
    const auto wide = ReadImage(path("wide.png"), written);
    std::ofstream(path("copy.icc"), std::ios::binary)
        .write(reinterpret_cast<const char *>(written.icc.data()), long(written.icc.size()));
    const size_t count = size_t(info.width) * info.height;
    EXPECT_EQ(ApiConvert({path("copy.icc"), data + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, wide, count,
                         QV2_INTENT_RELATIVE),
              ApiConvert({"builtin:wide-rgb", data + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, wide, count,
                         QV2_INTENT_RELATIVE));
}

TEST(ConformingCopy, KeepsWhatIsThereAndSharedElementsStayShared) {
    // A profile of its own: 'desc' present, two tags sharing one element, one oddly aligned.
    std::vector<uint8_t> image(128 + 4 + 3 * 12, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        if (image.size() < at + 4) image.resize(at + 4, 0);
        for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put32(128, 3);
    const uint32_t first = uint32_t(image.size());
    put32(132, 0x72545243), put32(136, first), put32(140, 14);      // rTRC
    put32(144, 0x67545243), put32(148, first), put32(152, 14);      // gTRC, shared
    put32(156, 0x64657363), put32(160, first + 14), put32(164, 8);  // desc, unaligned
    for (uint32_t i = 0; i < 14; ++i) image.push_back(uint8_t(i + 1));
    for (uint32_t i = 0; i < 8; ++i) image.push_back(uint8_t(0xA0 + i));
    put32(0, uint32_t(image.size()));

    const auto copy = qv2tool::ConformingCopy(image, "unused", "Copyright test");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(BigEndian32(copy, 128), 4u) << "only 'cprt' is added";
    EXPECT_EQ(BigEndian32(copy, 136), BigEndian32(copy, 148)) << "still shared";
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t offset = BigEndian32(copy, 136 + 12 * i);
        const uint32_t size = BigEndian32(copy, 140 + 12 * i);
        EXPECT_EQ(offset % 4, 0u);
        if (i < 3) {
            const uint32_t old = BigEndian32(image, 136 + 12 * i);
            EXPECT_TRUE(std::equal(copy.begin() + offset, copy.begin() + offset + size,
                                   image.begin() + old))
                << i;
        }
    }
    EXPECT_EQ(BigEndian32(copy, 0), copy.size());

    // A tag table that runs past the end is no profile to copy.
    std::vector<uint8_t> damaged = image;
    damaged[131] = 200;
    EXPECT_TRUE(qv2tool::ConformingCopy(damaged, "x", "y").empty());
    damaged = image;
    damaged[139] = 0xF0;  // an element far outside
    EXPECT_TRUE(qv2tool::ConformingCopy(damaged, "x", "y").empty());
}
