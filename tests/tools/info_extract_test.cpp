// `info` on profiles and images, and `extract`: texts, white point, curves and tables read from
// the bytes, the embedded profile of PNG, TIFF and JPEG images written out whole and safely.
#include "profile_report.h"
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

class InfoTool : public ToolFixture {};

// A plain substring search, so an expected text may stand anywhere in the output and matches a
// longer line too: "gamma 2.2" is also found in "gamma 2.20".
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(InfoTool, ProfileDetails) {
    struct Case {
        std::string profile;
        std::vector<std::string> lines;
    };
    // The profiles are chosen to differ in how they store colour: sampled, gamma and identity
    // curves, then 'mft1' and 'mft2' tables. The chromaticities in the white point line follow
    // from its XYZ: the sum is 3.0396, so x = 0.9505 / 3.0396 = 0.3127 and y = 1 / 3.0396 =
    // 0.3290.
    const std::vector<Case> cases = {
        {kData + "/sRGB.icm",
         {"description     sRGB IEC61966-2.1", "copyright       Created by Graeme W. Gill",
          "white point     X 0.9505 Y 1.0000 Z 1.0891  (x 0.3127 y 0.3290)",
          "  'rTRC'  1024 entries", "  'bTRC'  1024 entries", "as a source     usable"}},
        {kData + "/ClayRGB1998.icm", {"  'gTRC'  gamma 2.2"}},
        {kData + "/scrgb.icc", {"  'rTRC'  identity"}},
        {kData + "/default_cmyk.icc",
         {"description     Artifex CMYK SWOP Profile",
          "  'A2B0'  'mft2' 4 in, 3 out, 9 grid points, curves of 256 and 2 entries",
          "  'B2A0'  'mft1' 3 in, 4 out, 33 grid points"}},
        {kData + "/test-cmyk-press.icc", {"  'B2A1'  'mft2' 3 in, 4 out, 17 grid points"}},
    };
    for (const Case &c : cases) {
        const ToolRun run = tool("info " + c.profile);
        // A failed run ends the test here, since its output would be meaningless; the texts below
        // use EXPECT, so one missing line doesn't hide the others.
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    }

    // Version 4 elements, as Little CMS writes them: 'mluc' texts, 'para' curves, 'mAB ' tables.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    // The version passed here lets Little CMS store the table as 'mAB '; below 4 it would use the
    // older 'mft' types. The link is built from the live transform, so this has to come before the
    // transform is deleted.
    cmsHPROFILE link = cmsTransform2DeviceLink(t, 4.3, 0);
    cmsSaveProfileToFile(srgb, path("v4.icc").c_str());
    cmsSaveProfileToFile(link, path("link4.icc").c_str());
    for (cmsHPROFILE p : {lab, srgb, link}) cmsCloseProfile(p);
    cmsDeleteTransform(t);
    ToolRun run = tool("info " + path("v4.icc"));
    ASSERT_EQ(run.status, 0) << run.err;
    // Little CMS counts parametric curve types from 1 and the file format from 0, so its sRGB
    // curve, type 4 in the library, is reported as function type 3.
    for (const char *line :
         {"description     sRGB built-in", "  'rTRC'  parametric, function type 3, gamma 2.4",
          "as a source     usable", "as destination  usable"})
        EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    run = tool("info " + path("link4.icc"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "  'A2B0'  'mAB ' 3 in, 3 out")) << run.out;
    EXPECT_TRUE(Has(run.out, "as a link")) << run.out;
}

TEST_F(InfoTool, ImagesShowTheirEmbeddedProfile) {
    ImageInfo info;
    info.width = 30, info.height = 20, info.colourChannels = 3, info.bits = 16;
    info.icc = FileBytes(kData + "/ProPhoto.icm");
    WriteImage(path("tagged.png"), info, Chart(info));
    // The same ImageInfo describes the next image, so the profile has to be cleared or plain.tif
    // would be tagged as well.
    info.icc.clear();
    info.bits = 8;
    WriteImage(path("plain.tif"), info, Chart(info));
    // WriteJpeg takes its profile from the options, not from the ImageInfo, which by now has none
    // and is down to 8 bits, so Chart gives 8-bit samples.
    JpegOptions options;
    options.icc = FileBytes(kData + "/test-rgb-lut.icc");
    WriteJpeg(path("photo.jpg"), 30, 20, 3, Chart(info), options);

    ToolRun run = tool("info " + path("tagged.png"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *line :
         {"format          PNG, 30 x 20, RGB, 16-bit", "embedded        a profile of 2948 bytes",
          "(embedded profile)", "description     ProPhoto", "as a source     usable"})
        EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    run = tool("info " + path("plain.tif"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "format          TIFF, 30 x 20, RGB, 8-bit")) << run.out;
    EXPECT_TRUE(Has(run.out, "no profile")) << run.out;
    run = tool("info " + path("photo.jpg"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "format          JPEG, 30 x 20, RGB, 8-bit")) << run.out;
    EXPECT_TRUE(Has(run.out, "  'A2B0'  'mft2' 3 in, 3 out, 17 grid points")) << run.out;
}

TEST_F(InfoTool, ExtractWritesTheEmbeddedProfileWholeAndSafely) {
    ImageInfo info;
    info.width = 16, info.height = 8, info.colourChannels = 4, info.bits = 8;
    const auto cmyk = FileBytes(kData + "/default_cmyk.icc");
    info.icc = cmyk;
    WriteImage(path("press.tif"), info, Chart(info));
    JpegOptions options;
    // A JPEG segment's 16-bit length counts itself, which leaves 65519 profile bytes after the
    // 14-byte ICC_PROFILE header. A larger profile is split, and extract has to join the parts in
    // order to match the original.
    options.icc = cmyk;  // three APP2 segments
    WriteJpeg(path("press.jpg"), 16, 8, 4, Chart(info), options);
    // From here on the images are RGB; the CMYK profile belongs only with the four-channel images
    // above.
    info.colourChannels = 3;
    const auto srgb = FileBytes(kData + "/sRGB.icm");
    info.icc = srgb;
    WriteImage(path("screen.png"), info, Chart(info));
    info.icc.clear();
    WriteImage(path("plain.png"), info, Chart(info));

    // All three runs write to the same out.icc, so the second and third also show that an existing
    // output is replaced completely.
    for (const auto &[image, expected] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"press.tif", cmyk}, {"press.jpg", cmyk}, {"screen.png", srgb}}) {
        const ToolRun run = tool("extract " + path(image) + " " + path("out.icc"));
        ASSERT_EQ(run.status, 0) << image << ": " << run.err;
        EXPECT_EQ(FileBytes(path("out.icc")), expected) << image;
        EXPECT_TRUE(Has(tool("info " + path("out.icc")).out, "verdict         usable")) << image;
    }

    // Failures leave an existing output as it was, and no temporary behind.
    PutFile(path("keep.icc"), {1, 2, 3});
    // Each command line is paired with a word its message must contain. Naming the input as the
    // output is tried twice, the second time spelled with "/./", which a comparison of the path
    // strings alone would miss.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"extract " + path("plain.png") + " " + path("keep.icc"), "no embedded profile"},
        {"extract " + path("screen.png") + " " + path("screen.png"), "input"},
        {"extract " + path("screen.png") + " " + dir.string() + "/./screen.png", "input"},
        {"extract " + path("missing.png") + " " + path("keep.icc"), "missing.png"},
        {"extract " + path("screen.png"), "expected"},
    };
    for (const auto &[arguments, mention] : failures) {
        const ToolRun run = tool(arguments);
        EXPECT_NE(run.status, 0) << arguments;
        EXPECT_EQ(run.lines(), 1) << run.err;
        EXPECT_TRUE(Has(run.err, mention)) << arguments << "\n" << run.err;
    }
    // Two of the failing runs named keep.icc as their output, so one check after the loop covers
    // both.
    EXPECT_EQ(FileBytes(path("keep.icc")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(tool("extract --help").out.find("usage: qv2 extract"), std::string::npos);
    ImageInfo still;
    // The refused runs onto screen.png must leave it decodable in full. The info still describes
    // that image, as only its profile was cleared since: 16 x 3 x 8 = 384 bytes.
    EXPECT_EQ(ReadImage(path("screen.png"), still).size(), info.rowBytes() * info.height);
    // A name starting with a dot counts 100 and an ordinary one 1, so a single hidden temporary
    // breaks the limit below, while the handful of files made here stays far under it.
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir))
        files += entry.path().filename().string().starts_with(".") ? 100 : 1;
    EXPECT_LT(files, 100u) << "a temporary was left behind";
}

// Every prefix and a few corruptions of real profiles: the tool's reader stays inside the bytes
// (the sanitizer build checks), and info gives a verdict or one line of failure.
TEST_F(InfoTool, DamagedProfilesAreReadWithinTheirBytes) {
    const auto press = FileBytes(kData + "/test-cmyk-press.icc");
    // The cuts fall in different parts of the layout: 100 is inside the 128-byte header, 131
    // inside the four-byte tag count, and 140 inside the first 12-byte tag entry, after its offset
    // but before its size. The last two leave the start of the profile intact and cut further on.
    for (const size_t length : {size_t(100), size_t(131), size_t(140), size_t(700), size_t(5000)}) {
        PutFile(path("cut.icc"), std::vector<uint8_t>(press.begin(), press.begin() + long(length)));
        const ToolRun run = tool("info " + path("cut.icc"));
        EXPECT_TRUE(run.status == 0 || (run.status == 1 && run.lines() == 1))
            << length << ": " << run.status << " " << run.err;
        // Success is accepted for a cut profile only if the report itself says so.
        if (run.status == 0) {
            EXPECT_TRUE(Has(run.out, "damaged")) << length << "\n" << run.out;
        }
    }
    for (const char *name :
         {"sRGB.icm", "default_cmyk.icc", "ClayRGB1998.icm", "test-rgb-lut.icc"}) {
        const auto whole = FileBytes(kData + "/" + name);
        // Starts from no bytes at all. The step of 7 isn't a multiple of the format's 4-byte
        // fields, so the cuts also land in the middle of them.
        for (size_t length = 0; length <= std::min<size_t>(whole.size(), 4096); length += 7) {
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + long(length));
            // The damage adds up, because the bytes are copied once per length: pass 0 is the bare
            // prefix, pass 1 spoils the first tag's offset, and pass 2 its size on top. An offset
            // of 0x180 becomes 0x7F000180, and with a size of at least 0xFF000000 their sum no
            // longer fits 32 bits. Prefixes too short for a change go through unchanged.
            for (int damage = 0; damage < 3; ++damage) {
                if (damage == 1 && length > 140) bytes[136] ^= 0x7F;  // a tag offset
                if (damage == 2 && length > 144) bytes[140] = 0xFF;   // a tag size
                // The library's queries, as info makes them, stay within the bytes.
                const qv2tool::InspectedProfile view(bytes);
                // Each query is put to each listed tag, whatever its type, so a text query also
                // meets curves and tables. The results aren't compared with anything; only the
                // reads matter.
                for (const QV2ProfileTag &tag : view.tags()) {
                    std::string text;
                    double xyz[3];
                    QV2CurveInfo curve{};
                    QV2TableInfo table{};
                    view.text(tag.signature, text);
                    view.xyz(tag.signature, xyz);
                    // Samples are asked for only once the curve has been accepted.
                    if (view.curve(tag.signature, curve)) view.curveSamples(tag.signature, 3);
                    view.table(tag.signature, table);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tooltest
