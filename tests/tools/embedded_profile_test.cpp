// Embedded profiles: used when the library can use them; otherwise one warning line naming the
// file, the reason and the fallback, and the pixels of that fallback. Profiles given on the
// command line that cannot be used fail with a reason a user can act on.
#include <zlib.h>

#include "support/tool_fixture.h"

namespace tooltest {
namespace {

class EmbeddedProfileTool : public ToolFixture {};

std::vector<uint8_t> LcmsSrgbVersion4() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An ICC_PROFILE APP2 segment: sequence number, count and a part of the profile.
std::vector<uint8_t> IccSegment(uint8_t sequence, uint8_t count, const std::vector<uint8_t> &part) {
    std::vector<uint8_t> segment = {'I', 'C', 'C', '_', 'P', 'R',      'O',
                                    'F', 'I', 'L', 'E', 0,   sequence, count};
    segment.insert(segment.end(), part.begin(), part.end());
    return segment;
}

// A PNG with an iCCP chunk put in by hand after IHDR: libpng itself would not write a profile
// that does not fit the image.
void AddPngProfile(const std::string &file, const std::vector<uint8_t> &profile) {
    std::vector<uint8_t> png = FileBytes(file);
    std::vector<uint8_t> chunk = {'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
    uLongf packed = compressBound(uLong(profile.size()));
    std::vector<uint8_t> data(packed);
    ASSERT_EQ(compress(data.data(), &packed, profile.data(), uLong(profile.size())), Z_OK);
    chunk.insert(chunk.end(), data.begin(), data.begin() + long(packed));
    const uint32_t length = uint32_t(chunk.size() - 4);
    const uint32_t crc = uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
    std::vector<uint8_t> framed = {uint8_t(length >> 24), uint8_t(length >> 16),
                                   uint8_t(length >> 8), uint8_t(length)};
    framed.insert(framed.end(), chunk.begin(), chunk.end());
    for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(uint8_t(crc >> shift));
    png.insert(png.begin() + 33, framed.begin(), framed.end());  // signature 8, IHDR 25
    PutFile(file, png);
}

TEST_F(EmbeddedProfileTool, UnusableEmbeddedProfilesAreNamedAndReplaced) {
    const uint32_t w = 24, h = 16;
    ImageInfo rgb;
    rgb.width = w, rgb.height = h, rgb.colourChannels = 3, rgb.bits = 8;
    const auto pixels = Chart(rgb);
    ImageInfo grey = rgb;
    grey.colourChannels = 1;
    std::vector<uint8_t> greyPixels(size_t(w) * h);
    for (size_t i = 0; i < greyPixels.size(); ++i)
        greyPixels[i] = uint8_t(i * 255 / greyPixels.size());

    const auto srgb = FileBytes(kData + "/sRGB.icm");
    const auto cmyk = FileBytes(kData + "/default_cmyk.icc");
    std::vector<uint8_t> cut(srgb.begin(), srgb.begin() + 1000);
    const std::vector<uint8_t> junk(300, 'x');
    std::vector<uint8_t> half(srgb.begin(), srgb.begin() + 1500);

    struct Case {
        const char *file;
        std::vector<uint8_t> icc;                // embedded through the tool's writer
        std::vector<std::vector<uint8_t>> app2;  // or raw JPEG segments
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"cmyk-in-rgb.tif", cmyk, {}, "a CMYK profile, for an RGB image"},
        {"cut.tif", cut, {}, "cut short"},
        {"junk.tif", junk, {}, "not an ICC profile"},
        {"rgb-in-grey.tif", srgb, {}, "an RGB profile, for a grey image"},
        {"missing-segment.jpg", {}, {IccSegment(1, 2, half)}, "only 1 of its 2"},
        {"numbering.jpg", {}, {IccSegment(3, 2, half)}, "numbered inconsistently"},
        {"cmyk-in-rgb.png", cmyk, {}, "color space"},
        {"rgb-in-grey.png", srgb, {}, "grayscale"},
    };
    for (const Case &c : cases) {
        const bool isGrey = std::string(c.file).starts_with("rgb-in-grey");
        if (std::string(c.file).ends_with(".jpg")) {
            JpegOptions options;
            options.app2 = c.app2;
            WriteJpeg(path(c.file), w, h, 3, pixels, options);
        } else if (std::string(c.file).ends_with(".png")) {
            WriteImage(path(c.file), isGrey ? grey : rgb, isGrey ? greyPixels : pixels);
            AddPngProfile(path(c.file), c.icc);
        } else {
            ImageInfo info = isGrey ? grey : rgb;
            info.icc = c.icc;
            WriteImage(path(c.file), info, isGrey ? greyPixels : pixels);
        }
        ImageInfo read;
        const auto input = ReadImage(path(c.file), read);
        const ToolRun run = tool("convert " + path(c.file) + " " + path("out.tif") + " --to " +
                                 kData + "/sRGB.icm");
        ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_EQ(run.lines(), 1) << c.file << ": " << run.err;
        for (const std::string &mention :
             {std::string(c.file), std::string("embedded profile"), std::string(c.reason),
              std::string(isGrey ? "builtin:grey" : "builtin:srgb")})
            EXPECT_NE(run.err.find(mention), std::string::npos) << c.file << ": " << run.err;
        EXPECT_TRUE(ReadersAccept(path("out.tif")));
        ImageInfo written;
        const auto out = ReadImage(path("out.tif"), written);
        const auto fallback =
            isGrey
                ? ApiConvert({GreyEquivalent(qv2tool::BuiltinGreyProfile()), kData + "/sRGB.icm"},
                             QV2_BUILD_AUTO8, 8, RepeatedGrey(input, 8), size_t(w) * h)
                : ApiConvert({"builtin:srgb", kData + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, input,
                             size_t(w) * h);
        EXPECT_EQ(out, fallback) << c.file << ": converted as the fallback";
    }
}

TEST_F(EmbeddedProfileTool, NoEmbeddedIgnoresAUsableProfile) {
    ImageInfo info;
    info.width = 20, info.height = 12, info.colourChannels = 3, info.bits = 8;
    info.icc = FileBytes(kData + "/ClayRGB1998.icm");
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string to = kData + "/sRGB.icm";
    const size_t count = size_t(info.width) * info.height;
    ImageInfo written;

    ToolRun run = tool("convert " + path("in.png") + " " + path("a.png") + " --to " + to);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadImage(path("a.png"), written),
              ApiConvert({kData + "/ClayRGB1998.icm", to}, QV2_BUILD_AUTO8, 8, pixels, count));

    run =
        tool("convert " + path("in.png") + " " + path("b.png") + " --to " + to + " --no-embedded");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "ignoring on request is nothing to warn about";
    EXPECT_EQ(ReadImage(path("b.png"), written),
              ApiConvert({"builtin:srgb", to}, QV2_BUILD_AUTO8, 8, pixels, count));
}

TEST_F(EmbeddedProfileTool, ProfilesThatCannotServeFailWithAReason) {
    PutFile(path("v4.icc"), LcmsSrgbVersion4());
    const auto srgb = FileBytes(kData + "/sRGB.icm");
    PutFile(path("cut.icc"), std::vector<uint8_t>(srgb.begin(), srgb.begin() + 1000));
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("rgb.png"), info, Chart(info));
    info.colourChannels = 4;
    info.icc = srgb;  // an RGB profile in a CMYK image
    WriteImage(path("cmyk.tif"), info, Chart(info));

    const std::string convert = "convert " + path("rgb.png") + " " + path("o.tif");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {convert + " --to " + path("cut.icc"), {"cut.icc", "cut short"}},
        {convert + " --from " + kData + "/default_cmyk.icc", {"CMYK profile", "RGB image"}},
        {"convert " + path("cmyk.tif") + " " + path("o.png"),
         {"cmyk.tif", "RGB profile", "--from"}},
    };
    for (const auto &[arguments, mentions] : cases) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.lines(), 1) << arguments << "\n" << run.err;
        for (const std::string &mention : mentions)
            EXPECT_NE(run.err.find(mention), std::string::npos) << arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find("(code "), std::string::npos) << "a reason, not a code: " << run.err;
    }
}

// Version 4 profiles, as Little CMS writes them ('para' curves), serve wherever version 2 ones do:
// embedded, and given as source, destination, middle profile or link end.
TEST_F(EmbeddedProfileTool, Version4ProfilesAreUsed) {
    PutFile(path("v4.icc"), LcmsSrgbVersion4());
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    info.icc = LcmsSrgbVersion4();
    WriteImage(path("tagged.tif"), info, pixels);
    const std::string clay = kData + "/ClayRGB1998.icm";
    ToolRun run = tool("convert " + path("tagged.tif") + " " + path("o.tif") + " --to " + clay);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), 0) << run.err;
    ImageInfo written;
    EXPECT_EQ(ReadImage(path("o.tif"), written),
              ApiConvert({path("v4.icc"), clay}, QV2_BUILD_AUTO8, 8, pixels, size_t(8) * 8));
    const std::string convert = "convert " + path("tagged.tif") + " " + path("p.tif");
    for (const std::string &arguments :
         {convert + " --to " + path("v4.icc"), convert + " --from " + path("v4.icc"),
          convert + " --to " + clay + " --via " + path("v4.icc"),
          "link " + path("l.icc") + " --from builtin:srgb --to " + path("v4.icc")}) {
        run = tool(arguments);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
        EXPECT_EQ(run.lines(), 0) << arguments << "\n" << run.err;
    }
}

}  // namespace
}  // namespace tooltest
