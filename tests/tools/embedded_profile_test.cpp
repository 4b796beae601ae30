// Embedded profiles: used when the library can use them; otherwise one warning line naming the
// file, the reason and the fallback, and the pixels of that fallback. Profiles given on the
// command line that cannot be used fail with a reason a user can act on. The profiles the tool
// embeds read cleanly everywhere: 'desc' and 'cprt', the D50 illuminant as the ICC encodes it,
// tags on 4-byte boundaries. libpng reads every PNG the tool writes without a warning, Little CMS
// opens the embedded profiles, and they convert as the built-in ones do.
#include "embedded_profile.h"

#include <png.h>
#include <zlib.h>

#include "common.h"
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

using qv2tool::BigEndian32;

class EmbeddedProfileTool : public ToolFixture {};

// Little CMS builds its sRGB profile as version 4. It is saved in two passes: with a null buffer
// the first call just reports the size, and the second fills a vector of exactly that size.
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
    // The name and its closing zero take 12 bytes, and sequence and count make it 14 before the
    // profile data starts. The two numbers go in unchecked, so a test can build a set that
    // contradicts itself, such as segment 3 of 2.
    std::vector<uint8_t> segment = {'I', 'C', 'C', '_', 'P', 'R',      'O',
                                    'F', 'I', 'L', 'E', 0,   sequence, count};
    segment.insert(segment.end(), part.begin(), part.end());
    return segment;
}

// A PNG with an iCCP chunk put in by hand after IHDR: libpng itself would not write a profile
// that does not fit the image.
void AddPngProfile(const std::string &file, const std::vector<uint8_t> &profile) {
    // The file is read whole, changed in memory and written back in place. The ASSERT below leaves
    // this function alone, not the test that called it.
    std::vector<uint8_t> png = FileBytes(file);
    // The chunk's type, the profile name "icc" with its closing zero, then compression method 0,
    // which is deflate. The type comes first because the checksum covers type and data together.
    std::vector<uint8_t> chunk = {'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
    // compressBound gives the worst case, so compress cannot run out of room. compress then
    // overwrites packed with the true length, and just that many bytes go into the chunk.
    uLongf packed = compressBound(uLong(profile.size()));
    std::vector<uint8_t> data(packed);
    ASSERT_EQ(compress(data.data(), &packed, profile.data(), uLong(profile.size())), Z_OK);
    chunk.insert(chunk.end(), data.begin(), data.begin() + long(packed));
    // A PNG chunk length counts the data alone, so the four bytes of the type are taken off. The
    // length is also outside the checksum, which is why it is framed separately.
    const uint32_t length = uint32_t(chunk.size() - 4);
    const uint32_t crc = uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
    std::vector<uint8_t> framed = {uint8_t(length >> 24), uint8_t(length >> 16),
                                   uint8_t(length >> 8), uint8_t(length)};
    framed.insert(framed.end(), chunk.begin(), chunk.end());
    // Appends the checksum with its highest byte first, at shifts 24, 16, 8 and 0. The counter has
    // to be signed, as the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(uint8_t(crc >> shift));
    // IHDR's 25 bytes are length 4, type 4, data 13 and checksum 4. iCCP must come before PLTE and
    // IDAT, so the place right after IHDR suits any PNG.
    png.insert(png.begin() + 33, framed.begin(), framed.end());  // signature 8, IHDR 25
    PutFile(file, png);
}

TEST_F(EmbeddedProfileTool, UnusableEmbeddedProfilesAreNamedAndReplaced) {
    const uint32_t w = 24, h = 16;
    ImageInfo rgb;
    rgb.width = w, rgb.height = h, rgb.colourChannels = 3, rgb.bits = 8;
    const auto pixels = Chart(rgb);
    ImageInfo grey = rgb;
    // Copied from rgb, so the grey image has the same size and depth and differs in its channel
    // count.
    grey.colourChannels = 1;
    std::vector<uint8_t> greyPixels(size_t(w) * h);
    // A ramp over 384 pixels: the first is 0 and the last is 383 * 255 / 384 = 254.
    for (size_t i = 0; i < greyPixels.size(); ++i)
        greyPixels[i] = uint8_t(i * 255 / greyPixels.size());

    const auto srgb = FileBytes(kData + "/sRGB.icm");
    const auto cmyk = FileBytes(kData + "/default_cmyk.icc");
    // The header survives in the first 1000 bytes and still states the full size, so the reader
    // can tell a truncated profile from something that is no profile.
    std::vector<uint8_t> cut(srgb.begin(), srgb.begin() + 1000);
    // 300 bytes are more than the 128-byte ICC header, so this has to be refused for what it
    // contains and not for being too short.
    const std::vector<uint8_t> junk(300, 'x');
    // Goes into JPEG segments only. There the numbering is at fault: one case lacks the second of
    // two segments, the other has a sequence number above the count.
    std::vector<uint8_t> half(srgb.begin(), srgb.begin() + 1500);

    // A case fills either icc or app2 and leaves the other empty. The extension of file picks the
    // way the image is written, and reason is a piece of text the warning must contain.
    struct Case {
        const char *file;
        std::vector<uint8_t> icc;                // embedded through the tool's writer
        std::vector<std::vector<uint8_t>> app2;  // or raw JPEG segments
        const char *reason;
    };
    // The PNG rows expect other words than the TIFF rows for the same mismatch, so the two formats
    // need their own reasons here.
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
        // The file name decides which image is written and which fallback is expected. A new case
        // on a grey image must start with "rgb-in-grey", or it is written as RGB and checked
        // against builtin:srgb.
        const bool isGrey = std::string(c.file).starts_with("rgb-in-grey");
        if (std::string(c.file).ends_with(".jpg")) {
            JpegOptions options;
            options.app2 = c.app2;
            WriteJpeg(path(c.file), w, h, 3, pixels, options);
        } else if (std::string(c.file).ends_with(".png")) {
            // Neither rgb nor grey carries a profile, so the PNG is written without one and the
            // unsuitable profile is spliced in afterwards.
            WriteImage(path(c.file), isGrey ? grey : rgb, isGrey ? greyPixels : pixels);
            AddPngProfile(path(c.file), c.icc);
        } else {
            // A copy takes the profile, so that rgb and grey stay without one for the cases that
            // follow.
            ImageInfo info = isGrey ? grey : rgb;
            info.icc = c.icc;
            WriteImage(path(c.file), info, isGrey ? greyPixels : pixels);
        }
        ImageInfo read;
        // The expected result starts from the pixels as read back, not from those written: JPEG is
        // lossy, and the tool sees the decoded values too.
        const auto input = ReadImage(path(c.file), read);
        const ToolRun run = tool("convert " + path(c.file) + " " + path("out.tif") + " --to " +
                                 kData + "/sRGB.icm");
        ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_EQ(run.lines(), 1) << c.file << ": " << run.err;
        // The one line must name the file, say that the embedded profile is meant, give the reason
        // and name the fallback. The fallback follows the image: builtin:grey for grey,
        // builtin:srgb for RGB.
        for (const std::string &mention :
             {std::string(c.file), std::string("embedded profile"), std::string(c.reason),
              std::string(isGrey ? "builtin:grey" : "builtin:srgb")})
            EXPECT_NE(run.err.find(mention), std::string::npos) << c.file << ": " << run.err;
        EXPECT_TRUE(ReadersAccept(path("out.tif")));
        ImageInfo written;
        const auto out = ReadImage(path("out.tif"), written);
        // The C interface is given the fallback profile directly. Grey samples are repeated into
        // three channels and go through the RGB equivalent of the built-in grey profile. The
        // comparison is exact, so a warning followed by a different conversion would fail.
        const auto fallback =
            isGrey
                ? ApiConvert({GreyEquivalent(qv2tool::BuiltinGreyProfile()), kData + "/sRGB.icm"},
                             QV2_BUILD_AUTO8, 8, RepeatedGrey(input, 8), size_t(w) * h)
                : ApiConvert({"builtin:srgb", kData + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, input,
                             size_t(w) * h);
        EXPECT_EQ(out, fallback) << c.file << ": converted as the fallback";
    }
}

// Converts one tagged file twice. The first run must take the embedded profile as source, the
// second must read the same pixels as builtin:srgb.
TEST_F(EmbeddedProfileTool, NoEmbeddedIgnoresAUsableProfile) {
    ImageInfo info;
    info.width = 20, info.height = 12, info.colourChannels = 3, info.bits = 8;
    // The source has to differ from builtin:srgb. With equal profiles both runs would give the
    // same pixels and the option could be ignored unnoticed.
    info.icc = FileBytes(kData + "/ClayRGB1998.icm");
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string to = kData + "/sRGB.icm";
    const size_t count = size_t(info.width) * info.height;
    ImageInfo written;

    ToolRun run = tool("convert " + path("in.png") + " " + path("a.png") + " --to " + to);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Byte for byte what the C interface gives with the embedded profile as the source; the empty
    // error output above shows that a usable profile is taken silently.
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
    // The same description is reused with four channels, after rgb.png has been written with three
    // and no profile.
    info.colourChannels = 4;
    // RGB and grey images have a built-in fallback for such a mismatch. The CMYK image is expected
    // to fail instead, and the message must point to --from, with which the user can supply a
    // source.
    info.icc = srgb;  // an RGB profile in a CMYK image
    WriteImage(path("cmyk.tif"), info, Chart(info));

    const std::string convert = "convert " + path("rgb.png") + " " + path("o.tif");
    // Each entry pairs a command line with the pieces its single error line must contain. For a
    // wrong kind of profile that means both sides of the mismatch, the profile's and the image's.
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
    // The same profile is used in two ways: embedded in tagged.tif here, and as the file v4.icc,
    // which the C interface reads for the expected pixels and the later commands take as an
    // argument.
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
    // These runs are checked for success and silence, not for pixels, so p.tif may be overwritten
    // from one to the next. The roles are destination, source, middle profile and end of a link.
    for (const std::string &arguments :
         {convert + " --to " + path("v4.icc"), convert + " --from " + path("v4.icc"),
          convert + " --to " + clay + " --via " + path("v4.icc"),
          "link " + path("l.icc") + " --from builtin:srgb --to " + path("v4.icc")}) {
        run = tool(arguments);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
        EXPECT_EQ(run.lines(), 0) << arguments << "\n" << run.err;
    }
}

// Every warning libpng gives while reading the whole file.
std::vector<std::string> PngWarnings(const std::string &file) {
    // Both handlers reach this through libpng's error pointer. Fatal errors are stored next to the
    // warnings, so a file that cannot be read to its end gives a list that is not empty.
    struct State {
        std::vector<std::string> warnings;
    } state;
    FILE *in = std::fopen(file.c_str(), "rb");
    // Reported as an entry of its own: an empty list would look like a PNG read without a warning.
    if (!in) return {"cannot open " + file};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &state,
        [](png_structp p, png_const_charp message) {
            // libpng does not allow an error handler to return. The message is stored first, then
            // the jump goes back to the setjmp below.
            static_cast<State *>(png_get_error_ptr(p))->warnings.push_back(message);
            png_longjmp(p, 1);
        },
        [](png_structp p, png_const_charp message) {
            // Returns normally, so reading goes on and later warnings are collected as well.
            static_cast<State *>(png_get_error_ptr(p))->warnings.push_back(message);
        });
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 on the first pass and the read starts. After an error it returns 1, the block
    // is skipped, and both ways meet at the clean-up, so the structures and the file are released
    // either way.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, in);
        // Reads from the signature to the end of the file, including the chunks after the image
        // data, where a warning could still come up.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return state.warnings;
}

// Checks the bytes directly first, then through Little CMS. An ASSERT that fails here ends this
// function, and the calling test carries on with its next file.
void ExpectConforming(const std::vector<uint8_t> &icc, const std::string &description) {
    // 128 bytes of header and 4 of tag count. Every fixed position read below lies inside them,
    // the last at 128.
    ASSERT_GE(icc.size(), 132u);
    EXPECT_EQ(BigEndian32(icc, 0), icc.size());
    EXPECT_EQ(icc.size() % 4, 0u);
    // The illuminant's X, Y and Z as signed 16.16 fixed-point numbers: 0xF6D6 / 65536 = 0.9642,
    // 0x10000 is 1.0 and 0xD32D / 65536 = 0.8249.
    EXPECT_EQ(BigEndian32(icc, 68), 0xF6D6u);
    EXPECT_EQ(BigEndian32(icc, 72), 0x10000u);
    EXPECT_EQ(BigEndian32(icc, 76), 0xD32Du);
    const uint32_t count = BigEndian32(icc, 128);
    bool desc = false, cprt = false;
    for (uint32_t i = 0; i < count; ++i) {
        // Tag entries are 12 bytes each, starting at 132: signature, offset, size. Entry 1 is
        // therefore read at 144, 148 and 152.
        const uint32_t signature = BigEndian32(icc, 132 + 12 * i),
                       offset = BigEndian32(icc, 136 + 12 * i),
                       size = BigEndian32(icc, 140 + 12 * i);
        EXPECT_EQ(offset % 4, 0u) << i;
        // Added in 64 bits, because a large offset and size could wrap around in 32 bits and seem
        // to fit.
        EXPECT_LE(uint64_t(offset) + size, icc.size()) << i;
        // The two numbers are 'desc' and 'cprt' as big-endian ASCII. The flags stay set once
        // found, so the order of the tags does not matter.
        desc = desc || signature == 0x64657363;
        cprt = cprt || signature == 0x63707274;
    }
    EXPECT_TRUE(desc && cprt);
    // An independent reader opens it and finds the description.
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    ASSERT_NE(profile, nullptr);
    // Zeroed, so that a missing description leaves an empty string and the search below fails
    // plainly.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_NE(std::string(text).find(description), std::string::npos) << text;
    cmsGetProfileInfoASCII(profile, cmsInfoCopyright, "en", "US", text, sizeof text);
    EXPECT_NE(std::string(text).find("Copyright"), std::string::npos) << text;
    cmsCloseProfile(profile);
}

TEST_F(ToolTest, EveryPngTheToolWritesReadsWithoutAWarning) {
    ImageInfo info;
    info.width = 48, info.height = 32, info.colourChannels = 3, info.bits = 16;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (const std::string &arguments : {
             "chart " + path("chart.png") + " --size 64x48",
             "convert " + path("in.png") + " " + path("wide.png") + " -t builtin:wide-rgb",
             "convert " + path("in.png") + " " + path("srgb8.png") + " -b 8 --out-bits 8",
             "proof " + path("in.png") + " " + path("proof.png") + " -p " + cmyk,
         }) {
        // Checked at once, because the loop below reads all four files and each must exist by
        // then.
        ASSERT_EQ(tool(arguments).status, 0) << arguments;
    }
    for (const char *name : {"chart.png", "wide.png", "srgb8.png", "proof.png"}) {
        EXPECT_EQ(PngWarnings(path(name)), std::vector<std::string>{}) << name;
        // The external checkers run where they are installed. Without them the libpng and Little
        // CMS checks still apply.
        if (HaveCommand("pngcheck")) {
            EXPECT_EQ(std::system(("pngcheck -q " + path(name) + " >/dev/null").c_str()), 0);
        }
        if (HaveCommand("exiftool")) {
            const std::string report = path("exif.txt");
            std::system(("exiftool -validate -warning -a " + path(name) + " >" + report).c_str());
            const std::string text = Slurp(report);
            // The report must contain the "Validate" line. Without this check an empty report from
            // a failed run would pass as free of warnings.
            EXPECT_NE(text.find("Validate"), std::string::npos) << text;
            EXPECT_EQ(text.find("Warning"), std::string::npos) << name << "\n" << text;
        }
        ImageInfo written;
        ReadImage(path(name), written);
        // All four files must carry a profile whose description contains this common text;
        // wide.png is checked for its full name after the loop.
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
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the conversion opens it by name.
    std::ofstream(path("copy.icc"), std::ios::binary)
        .write(reinterpret_cast<const char *>(written.icc.data()), long(written.icc.size()));
    const size_t count = size_t(info.width) * info.height;
    // Both conversions share pixels, destination and intent and differ in the source alone, so any
    // difference comes from the embedded copy.
    EXPECT_EQ(ApiConvert({path("copy.icc"), kData + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, wide, count,
                         QV2_INTENT_RELATIVE),
              ApiConvert({"builtin:wide-rgb", kData + "/sRGB.icm"}, QV2_BUILD_AUTO8, 8, wide, count,
                         QV2_INTENT_RELATIVE));
}

TEST(ConformingCopy, KeepsWhatIsThereAndSharedElementsStayShared) {
    // A profile of its own: 'desc' present, two tags sharing one element, one oddly aligned.
    std::vector<uint8_t> image(128 + 4 + 3 * 12, 0);
    // Writes a number with its highest byte first, as ICC profiles store them, and lengthens the
    // image if the position lies past its end.
    auto put32 = [&](size_t at, uint32_t v) {
        if (image.size() < at + 4) image.resize(at + 4, 0);
        for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put32(128, 3);
    // 168, where the first element will start. The third entry points 14 bytes further, to 182,
    // which is not a multiple of 4.
    const uint32_t first = uint32_t(image.size());
    put32(132, 0x72545243), put32(136, first), put32(140, 14);      // rTRC
    put32(144, 0x67545243), put32(148, first), put32(152, 14);      // gTRC, shared
    put32(156, 0x64657363), put32(160, first + 14), put32(164, 8);  // desc, unaligned
    // The two elements use separate ranges of values, 1 to 14 and 0xA0 to 0xA7, so an element
    // copied from the wrong place shows up.
    for (uint32_t i = 0; i < 14; ++i) image.push_back(uint8_t(i + 1));
    for (uint32_t i = 0; i < 8; ++i) image.push_back(uint8_t(0xA0 + i));
    // Set last, when both elements are in place: 168 + 14 + 8 = 190 bytes.
    put32(0, uint32_t(image.size()));

    // 'desc' is already there, so the description passed here must not lead to a second one; the
    // tag count of four confirms it.
    const auto copy = qv2tool::ConformingCopy(image, "unused", "Copyright test");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(BigEndian32(copy, 128), 4u) << "only 'cprt' is added";
    EXPECT_EQ(BigEndian32(copy, 136), BigEndian32(copy, 148)) << "still shared";
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t offset = BigEndian32(copy, 136 + 12 * i);
        const uint32_t size = BigEndian32(copy, 140 + 12 * i);
        EXPECT_EQ(offset % 4, 0u);
        // The first three entries are compared with those of the image in the same order, wherever
        // their data moved to. The fourth is the added 'cprt', which has no counterpart.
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
    // The lowest byte of the tag count, which turns from 3 into 200. The table would then end at
    // 132 + 200 * 12 = 2532, in a profile of 190 bytes.
    damaged[131] = 200;
    EXPECT_TRUE(qv2tool::ConformingCopy(damaged, "x", "y").empty());
    damaged = image;
    // The lowest byte of the first entry's offset, which turns from 168 into 240 and so lies past
    // the 190 bytes.
    damaged[139] = 0xF0;  // an element far outside
    EXPECT_TRUE(qv2tool::ConformingCopy(damaged, "x", "y").empty());
}

}  // namespace
}  // namespace tooltest
