// The qv2 tool run as a user runs it, for the tool's tests: a fresh directory per test, the
// tool's exit status and output, images written and read back, the same conversion through the
// C interface, and JPEG files and grey profiles made by libjpeg-turbo and Little CMS themselves.
// The tool's general tests use ToolTest; the others name a fixture of their own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common.h"
#include "embedded_profile.h"
#include "image_io.h"
#include "qv2/api.h"

namespace tooltest {

namespace fs = std::filesystem;
using qv2tool::ImageInfo;

inline const std::string kData = QV2_TEST_DATA;

struct ToolRun {
    int status;
    std::string out, err;
    int lines() const { return int(std::count(err.begin(), err.end(), '\n')); }
};

inline std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> FileBytes(const std::string &file) {
    const std::string text = Slurp(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void PutFile(const std::string &file, const std::vector<uint8_t> &bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Starts the tool with `arguments`, its output and errors to /dev/null; the caller waits.
inline pid_t SpawnQuietTool(const std::vector<std::string> &arguments) {
    std::vector<std::string> copy = arguments;
    std::vector<char *> argv;
    std::string tool = QV2_TOOL;
    argv.push_back(tool.data());
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(QV2_TOOL, argv.data());
        _exit(127);
    }
    return pid;
}

inline bool HaveCommand(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// True when `command FILE` succeeds (or the checker is not installed).
inline bool Accepted(const char *command, const std::string &file) {
    const std::string program(command, std::strcspn(command, " "));
    if (!HaveCommand(program.c_str())) return true;
    return std::system((std::string(command) + " " + file + " >/dev/null 2>&1").c_str()) == 0;
}

// The Python that has Pillow (Debian's, when another one comes first on the PATH) and, when
// `feature` is given, that feature of Pillow's ("webp"); "" when there is none.
inline std::string PythonWithPillow(const std::string &feature = "") {
    const std::string check =
        feature.empty() ? "import PIL"
                        : "from PIL import features; assert features.check('" + feature + "')";
    for (const char *python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c \"" + check + "\" >/dev/null 2>&1").c_str()) ==
            0)
            return python;
    return "";
}

// The independent checker for an output, by its extension: pngcheck, tiffinfo or djpeg.
inline bool ReadersAccept(const std::string &file) {
    const std::string ext = fs::path(file).extension().string();
    if (ext == ".png") return Accepted("pngcheck -q", file);
    if (ext == ".tif" || ext == ".tiff") return Accepted("tiffinfo", file);
    if (ext == ".jpg" || ext == ".jpeg") return Accepted("djpeg", file);
    return true;
}

class ToolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("qv2_tool_" + std::string(test->test_suite_name()) +
                                           "_" + test->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool through the shell with `stdinText` as its input; `prefix` comes first (for
    // example "ulimit -v 100000; ").
    ToolRun tool(const std::string &arguments, const std::string &stdinText = "",
                 const std::string &prefix = "") {
        const fs::path out = dir / "stdout", err = dir / "stderr", in = dir / "stdin";
        std::ofstream(in) << stdinText;
        const std::string command = prefix + QV2_TOOL + " " + arguments + " <" + in.string() +
                                    " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
};

class ToolTest : public ToolFixture {};

// A test chart: ramps across and down, every pixel different; `samples` per pixel.
inline std::vector<uint8_t> Chart(const ImageInfo &info) {
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    const uint32_t full = info.bits == 16 ? 65535 : 255;
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            for (uint32_t c = 0; c < info.samples(); ++c) {
                const size_t i = (size_t(y) * info.width + x) * info.samples() + c;
                const uint32_t v = (c == 0   ? x * full / (info.width - 1)
                                    : c == 1 ? y * full / (info.height - 1)
                                             : (x * 7 + y * 13 + c * 50) * 97 % (full + 1));
                if (info.bits == 16) {
                    const uint16_t s = uint16_t(v);
                    std::memcpy(&pixels[2 * i], &s, 2);
                } else {
                    pixels[i] = uint8_t(v);
                }
            }
    return pixels;
}

inline void WriteImage(const std::string &file, const ImageInfo &info,
                       const std::vector<uint8_t> &pixels) {
    std::string error;
    auto writer = qv2tool::OpenImageWriter(file, info, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->writeRows(pixels.data(), info.height, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
}

inline std::vector<uint8_t> ReadImage(const std::string &file, ImageInfo &info) {
    std::string error;
    auto reader = qv2tool::OpenImageReader(file, error);
    EXPECT_TRUE(reader) << file << ": " << error;
    if (!reader) return {};
    info = reader->info();
    std::vector<uint8_t> pixels(info.rowBytes() * info.height);
    EXPECT_TRUE(reader->readRows(pixels.data(), info.height, error)) << error;
    return pixels;
}

// A profile for the C interface: "builtin:NAME", a file, or bytes kept by the caller.
struct ApiProfile {
    std::string file;
    const std::vector<uint8_t> *bytes = nullptr;
    ApiProfile(const char *name) : file(name) {}
    ApiProfile(const std::string &name) : file(name) {}
    ApiProfile(const std::vector<uint8_t> &memory) : bytes(&memory) {}
    ProfileHandle open() const {
        if (bytes)
            return QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes->data(), uint32_t(bytes->size()));
        for (const qv2tool::BuiltinProfile &entry : qv2tool::BuiltinProfiles())
            if (file == std::string("builtin:") + entry.name)
                return QV2CreateStandardProfile(entry.id);
        return QV2OpenICCProfile(QV2_SOURCE_FILE, file.c_str(), 0);
    }
};

// A conversion through the C interface with exactly `mode`: `in` holds pixels of the chain's
// input channels.
inline std::vector<uint8_t> ApiConvertExact(const std::vector<ApiProfile> &chain, int32_t mode,
                                            uint32_t bits, const std::vector<uint8_t> &in,
                                            size_t pixels,
                                            uint32_t intent = QV2_INTENT_PERCEPTUAL) {
    std::vector<ProfileHandle> profiles;
    for (const ApiProfile &profile : chain) profiles.push_back(profile.open());
    std::vector<uint32_t> intents(chain.size(), intent);
    TransformHandle t =
        QV2CreateTransform(profiles.data(), uint32_t(profiles.size()), intents.data(),
                           uint32_t(intents.size()), nullptr, 0, mode);
    for (ProfileHandle p : profiles)
        if (p) QV2CloseProfile(p);
    EXPECT_TRUE(t) << "code " << QV2GetLastError();
    if (!t) return {};
    std::vector<uint8_t> out(pixels * QV2GetOutputChannels(t) * (bits / 8));
    const uint32_t ok =
        bits == 16
            ? QV2TranslateColors16(t, reinterpret_cast<const uint16_t *>(in.data()),
                                   uint32_t(pixels), reinterpret_cast<uint16_t *>(out.data()))
            : QV2TranslateColors8(t, in.data(), uint32_t(pixels), out.data());
    EXPECT_TRUE(ok);
    QV2DeleteTransform(t);
    return out;
}

// The same conversion as the tool's by default: `mode` with the tool's default precision.
inline std::vector<uint8_t> ApiConvert(const std::vector<ApiProfile> &chain, int32_t mode,
                                       uint32_t bits, const std::vector<uint8_t> &in, size_t pixels,
                                       uint32_t intent = QV2_INTENT_PERCEPTUAL) {
    const int32_t precise = qv2tool::kPreciseByDefault ? int32_t(QV2_BUILD_PRECISE) : 0;
    return ApiConvertExact(chain, mode | precise, bits, in, pixels, intent);
}

// Samples of channel `channel` of `channels`-sample pixels (16-bit samples in host order when
// `bits` is 16), as numbers.
inline std::vector<uint32_t> Channel(const std::vector<uint8_t> &pixels, uint32_t channels,
                                     uint32_t channel, uint32_t bits) {
    std::vector<uint32_t> values;
    const size_t bytes = bits / 8, count = pixels.size() / bytes / channels;
    for (size_t p = 0; p < count; ++p) {
        const size_t at = (p * channels + channel) * bytes;
        if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, &pixels[at], 2);
            values.push_back(v);
        } else {
            values.push_back(pixels[at]);
        }
    }
    return values;
}

// Every grey sample three times, as the tool hands grey to an RGB transform.
inline std::vector<uint8_t> RepeatedGrey(const std::vector<uint8_t> &grey, uint32_t bits) {
    const size_t bytes = bits / 8;
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < grey.size(); i += bytes)
        for (int c = 0; c < 3; ++c)
            rgb.insert(rgb.end(), grey.begin() + long(i), grey.begin() + long(i + bytes));
    return rgb;
}

// The profile through which the C interface converts grey as the tool does: the grey profile
// itself, which the library takes as three equal channels.
inline std::vector<uint8_t> GreyEquivalent(const std::vector<uint8_t> &greyProfile) {
    return greyProfile;
}

// ---- JPEG through libjpeg-turbo directly ------------------------------------------------------

struct JpegOptions {
    bool progressive = false;
    bool adobeInverted = true;  // CMYK stored inverted, as Adobe's applications store it
    int quality = 95;
    std::vector<uint8_t> icc;
    std::vector<std::vector<uint8_t>> app2;  // raw APP2 segments, written as they are
};

// Writes pixels of 1, 3 or 4 components (grey, RGB, CMYK with 0 = no ink) as a JPEG.
inline void WriteJpeg(const std::string &file, uint32_t width, uint32_t height, uint32_t components,
                      const std::vector<uint8_t> &pixels, const JpegOptions &options = {}) {
    FILE *out = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(out);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = width;
    c.image_height = height;
    c.input_components = int(components);
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.quality, TRUE);
    if (components == 4) c.write_Adobe_marker = options.adobeInverted;
    if (options.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!options.icc.empty())
        jpeg_write_icc_profile(&c, options.icc.data(), unsigned(options.icc.size()));
    for (const auto &segment : options.app2)
        jpeg_write_marker(&c, JPEG_APP0 + 2, segment.data(), unsigned(segment.size()));
    std::vector<uint8_t> row(size_t(width) * components);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), &pixels[size_t(y) * row.size()], row.size());
        if (components == 4 && options.adobeInverted)
            for (uint8_t &v : row) v = uint8_t(255 - v);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
}

struct DecodedJpeg {
    uint32_t width = 0, height = 0, components = 0;
    bool adobe = false;
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    std::vector<uint8_t> pixels;  // as stored (CMYK not inverted back)
    std::vector<uint8_t> icc;     // as libjpeg-turbo puts the segments together
};

inline DecodedJpeg ReadJpeg(const std::string &file) {
    DecodedJpeg result;
    FILE *in = std::fopen(file.c_str(), "rb");
    EXPECT_TRUE(in) << file;
    if (!in) return result;
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    if (d.jpeg_color_space == JCS_YCbCr) d.out_color_space = JCS_RGB;
    if (d.jpeg_color_space == JCS_YCCK) d.out_color_space = JCS_CMYK;
    JOCTET *icc = nullptr;
    unsigned length = 0;
    if (jpeg_read_icc_profile(&d, &icc, &length) && icc) {
        result.icc.assign(icc, icc + length);
        std::free(icc);
    }
    jpeg_start_decompress(&d);
    result.width = d.output_width;
    result.height = d.output_height;
    result.components = uint32_t(d.output_components);
    result.adobe = d.saw_Adobe_marker;
    result.stored = d.jpeg_color_space;
    result.pixels.resize(size_t(result.width) * result.height * result.components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &result.pixels[size_t(d.output_scanline) * result.width * result.components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(in);
    return result;
}

// ---- grey profiles made by Little CMS ---------------------------------------------------------

// A version 2 grey profile with a gamma curve, or a tabulated one when `tabulated` (the sRGB
// curve's shape with this exponent: a linear toe that no gamma describes); the curve gives Y, or
// L* with `labPcs`.
inline std::vector<uint8_t> LcmsGreyProfile(double gamma, bool tabulated, double version = 2.1,
                                            bool labPcs = false) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve *curve = nullptr;
    if (tabulated) {
        std::vector<cmsUInt16Number> table(1024);
        for (size_t i = 0; i < table.size(); ++i) {
            const double x = double(i) / double(table.size() - 1);
            const double y = x < 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, gamma);
            table[i] = cmsUInt16Number(y * 65535 + 0.5);
        }
        curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    } else {
        curve = cmsBuildGamma(nullptr, gamma);
    }
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    cmsSetProfileVersion(profile, version);
    if (labPcs) cmsSetPCS(profile, cmsSigLabData);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Pixels through Little CMS between two profiles given as bytes, 8 or 16 bits per sample.
inline std::vector<uint8_t> LcmsConvert(const std::vector<uint8_t> &from, uint32_t inChannels,
                                        const std::vector<uint8_t> &to, uint32_t outChannels,
                                        uint32_t bits, const std::vector<uint8_t> &in,
                                        size_t pixels, uint32_t intent) {
    auto format = [&](uint32_t channels) -> cmsUInt32Number {
        const cmsUInt32Number bytes = bits == 16 ? 2 : 1;
        if (channels == 1) return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes);
        if (channels == 4) return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes);
        return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes);
    };
    cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM t = cmsCreateTransform(a, format(inChannels), b, format(outChannels), intent,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    std::vector<uint8_t> out(pixels * outChannels * (bits / 8));
    EXPECT_TRUE(t);
    if (t) cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(pixels));
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

// The largest difference between two sample lists of equal length.
inline uint32_t LargestDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    EXPECT_EQ(a.size(), b.size());
    uint32_t worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return worst;
}

}  // namespace tooltest
