// Metadata carried through conversions: EXIF (with Orientation and GPS), XMP, IPTC, the text
// tags and the resolution, in every format the tool writes, and none of it with --strip. The
// source is made by Pillow and tagged by exiftool, and exiftool reads the outputs.
#include <sstream>

#include "support/tool_fixture.h"

using namespace tooltest;

namespace {

// The tags checked, as exiftool names them, and the values it prints for the source (-n).
const std::vector<std::pair<std::string, std::string>> kTags = {
    {"Artist", "Ann Author"},  {"Copyright", "(c) 2027 Ann"},
    {"Orientation", "6"},      {"XResolution", "300"},
    {"ExposureTime", "0.01"},  {"DateTimeOriginal", "2026:05:01 10:00:00"},
    {"GPSLatitude", "48.5"},   {"XMP-dc:Title", "A title"},
    {"IPTC:Keywords", "tree"},
};

class MetadataTest : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        python = PythonWithPillow();
        if (python.empty() || !HaveCommand("exiftool")) GTEST_SKIP() << "needs Pillow and exiftool";
    }

    // Makes a 64 x 48 JPEG at 300 dpi with Pillow and writes every tag of kTags with exiftool.
    void MakeSource(const std::string &file) {
        const std::string make = python +
                                 " -c \"from PIL import Image; Image.new('RGB', (64, 48), "
                                 "(200, 100, 50)).save('" +
                                 file + "', dpi=(300, 300))\"";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::string tag =
            "exiftool -q -overwrite_original -Artist='Ann Author' -Copyright='(c) 2027 Ann' "
            "-Orientation#=6 -DateTimeOriginal='2026:05:01 10:00:00' -ExposureTime=0.01 "
            "-GPSLatitude=48.5 -GPSLatitudeRef=N -XMP-dc:Title='A title' -IPTC:Keywords=tree " +
            file;
        ASSERT_EQ(std::system(tag.c_str()), 0);
    }

    // The value exiftool reads for each tag of kTags ("-" when missing).
    std::vector<std::string> Read(const std::string &file) {
        std::string command = "exiftool -n -s3 -f";
        for (const auto &[name, value] : kTags) command += " -" + name;
        const std::string listing = path("tags.txt");
        std::system((command + " " + file + " >" + listing).c_str());
        std::vector<std::string> values;
        std::istringstream lines(Slurp(listing));
        for (std::string line; std::getline(lines, line);) values.push_back(line);
        return values;
    }

    std::string python;
};

}  // namespace

TEST_F(MetadataTest, KeptInEveryFormatAndDroppedWithStrip) {
    const std::string source = path("a.jpg");
    MakeSource(source);
    std::vector<std::string> expected;
    for (const auto &[name, value] : kTags) expected.push_back(value);
    ASSERT_EQ(Read(source), expected) << "the source as made";

    // Each output read back by the tool for the next: JPEG, PNG, TIFF and JPEG again, each to
    // another profile than its input.
    std::string input = source;
    for (const char *name : {"b.png", "c.tif", "d.jpg", "e.tif", "f.png"}) {
        const std::string output = path(name);
        const ToolRun run = tool("convert " + input + " " + output + " -t builtin:wide-gamut");
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(Read(output), expected) << name;
        EXPECT_TRUE(ReadersAccept(output)) << name;
        input = output;
    }
    // WebP has no place for IPTC; everything else is in its EXIF and XMP chunks, and comes back.
    std::vector<std::string> webp = expected;
    webp.back() = "-";
    for (const char *name : {"w.webp", "w.tif"}) {
        ASSERT_EQ(tool("convert " + input + " " + path(name)).status, 0) << name;
        EXPECT_EQ(Read(path(name)), webp) << name;
        input = path("w.webp");
    }

    // The EXIF colour space no longer holds once the pixels are in another profile's colours.
    std::system(("exiftool -n -s3 -ColorSpace " + path("d.jpg") + " >" + path("cs.txt")).c_str());
    EXPECT_EQ(Slurp(path("cs.txt")), "65535\n");

    for (const char *name : {"s.jpg", "s.png", "s.tif", "s.webp"}) {
        const ToolRun run = tool("convert " + source + " " + path(name) + " --strip");
        ASSERT_EQ(run.status, 0) << run.err;
        // Nothing is left (JPEG's JFIF header says 1 dot per unit of no size).
        const std::vector<std::string> values = Read(path(name));
        ASSERT_EQ(values.size(), kTags.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(values[i] == "-" || (kTags[i].first == "XResolution" && values[i] == "1"))
                << name << " " << kTags[i].first << " " << values[i];
    }
}

TEST(MetadataModel, ExifBlocksRoundTripAndDamagedOnesAreReadSafely) {
    qv2tool::ImageMetadata metadata;
    metadata.setText(qv2tool::kTagCopyright, "(c) someone");
    metadata.setText(qv2tool::kTagArtist, "someone");
    metadata.orientation = 8;
    metadata.resolutionUnit = 3, metadata.xResolution = 118.11, metadata.yResolution = 59;
    // A short inline value, a long one, and a little-endian-sensitive LONG pair.
    metadata.exif = {{0x9000, 7, 4, {'0', '2', '3', '2'}, false},
                     {0x927C, 7, 300, std::vector<uint8_t>(300, 0xAB), false},
                     {0xA002, 4, 2, {0, 0, 1, 2, 0, 0, 3, 4}, false}};
    metadata.gps = {{0x0001, 2, 2, {'N', 0}, false}};
    const std::vector<uint8_t> block = qv2tool::BuildExifBlock(metadata);
    qv2tool::ImageMetadata back;
    ASSERT_TRUE(qv2tool::ParseExifBlock(block, back));
    EXPECT_EQ(back.texts, metadata.texts);
    EXPECT_EQ(back.orientation, 8);
    EXPECT_EQ(back.resolutionUnit, 3);
    EXPECT_NEAR(back.xResolution, 118.11, 1e-4);
    EXPECT_EQ(back.yResolution, 59);
    ASSERT_EQ(back.exif.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.exif[i].value, metadata.exif[i].value) << i;
    ASSERT_EQ(back.gps.size(), 1u);
    EXPECT_EQ(back.gps[0].value, metadata.gps[0].value);

    // Cut short anywhere, or with any byte changed, a block gives what it can, never more than
    // it holds (the sanitizers watch the reads).
    for (size_t size = 0; size < block.size(); ++size) {
        qv2tool::ImageMetadata part;
        qv2tool::ParseExifBlock({block.data(), size}, part);
        EXPECT_LE(part.exif.size(), 3u);
    }
    for (size_t at = 0; at < block.size(); ++at) {
        std::vector<uint8_t> damaged = block;
        damaged[at] ^= 0xFF;
        qv2tool::ImageMetadata part;
        qv2tool::ParseExifBlock(damaged, part);
        for (const qv2tool::ExifEntry &entry : part.exif) EXPECT_LE(entry.value.size(), 1u << 20);
    }
    EXPECT_FALSE(
        qv2tool::ParseExifBlock(std::vector<uint8_t>{'J', 'U', 'N', 'K', 0, 0, 0, 8}, back));
    // IPTC through Photoshop's resources and back.
    const std::vector<uint8_t> iptc = {0x1C, 2, 25, 0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(qv2tool::IptcFromPhotoshop(qv2tool::PhotoshopFromIptc(iptc)), iptc);
}
