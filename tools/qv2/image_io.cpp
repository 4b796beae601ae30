#include "image_io.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jpeg_io.h"

namespace qv2tool {
namespace {

bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

std::string LowerExtension(const std::string &path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// ---- PNG -------------------------------------------------------------------------------------

// libpng reports errors by longjmp; every call that can fail runs inside a function with only
// trivially destructible locals, and the message is kept in the reader's state.
struct PngErrorState {
    char message[256] = {};
    char profileWarning[256] = {};  // why libpng dropped an iCCP chunk
};

void PngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngErrorState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) {
    // libpng drops a profile it finds unfit (damaged, or of the wrong colour space for the
    // image) with only a warning; that reason is worth keeping.
    auto *state = static_cast<PngErrorState *>(png_get_error_ptr(png));
    if (std::strncmp(message, "iCCP", 4) == 0 && !state->profileWarning[0])
        std::snprintf(state->profileWarning, sizeof state->profileWarning, "%s", message);
}

class PngReader final : public ImageReader {
  public:
    ~PngReader() override {
        if (png_) png_destroy_read_struct(&png_, &pngInfo_, nullptr);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string &path, std::string &error) {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            error = "cannot open for reading";
            return false;
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, PngError, PngWarning);
        if (png_) pngInfo_ = png_create_info_struct(png_);
        if (!png_ || !pngInfo_) {
            error = "out of memory";
            return false;
        }
        if (!readHeader()) {
            error = std::string("bad PNG: ") + errors_.message;
            return false;
        }
        if (interlaced_) {
            // Interlaced rows arrive in passes; such images are decoded whole.
            whole_.resize(info_.rowBytes() * info_.height);
            if (!readWhole()) {
                error = std::string("bad PNG: ") + errors_.message;
                return false;
            }
        }
        return true;
    }

    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        if (interlaced_) {
            const size_t bytes = info_.rowBytes();
            std::memcpy(buffer, whole_.data() + bytes * nextRow_, bytes * rows);
            nextRow_ += rows;
            return true;
        }
        if (!readSequential(buffer, rows)) {
            error = std::string("bad PNG: ") + errors_.message;
            return false;
        }
        return true;
    }

  private:
    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_);
        png_set_user_limits(png_, 1u << 20, 1u << 20);
        png_read_info(png_, pngInfo_);
        png_uint_32 width, height;
        int depth, colourType, interlace;
        png_get_IHDR(png_, pngInfo_, &width, &height, &depth, &colourType, &interlace, nullptr,
                     nullptr);
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (png_get_valid(png_, pngInfo_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (depth < 8) png_set_expand(png_);
        if (depth == 16 && HostIsLittleEndian()) png_set_swap(png_);
        interlaced_ = interlace != PNG_INTERLACE_NONE;
        if (interlaced_) png_set_interlace_handling(png_);
        png_read_update_info(png_, pngInfo_);

        info_.width = width;
        info_.height = height;
        info_.bits = png_get_bit_depth(png_, pngInfo_) == 16 ? 16 : 8;
        const int channels = png_get_channels(png_, pngInfo_);
        info_.colourChannels = channels >= 3 ? 3 : 1;
        info_.alpha = channels == 2 || channels == 4;
        png_charp name;
        int compression;
        png_bytep profile;
        png_uint_32 length;
        if (png_get_iCCP(png_, pngInfo_, &name, &compression, &profile, &length) && length)
            info_.icc.assign(profile, profile + length);
        else if (errors_.profileWarning[0])
            info_.iccProblem = std::string("the PNG reader dropped it: ") + errors_.profileWarning;
        return true;
    }

    bool readSequential(uint8_t *buffer, uint32_t rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r) png_read_row(png_, buffer + bytes * r, nullptr);
        return true;
    }

    bool readWhole() {
        if (setjmp(png_jmpbuf(png_))) return false;
        const size_t bytes = info_.rowBytes();
        std::vector<png_bytep> rows(info_.height);
        for (uint32_t r = 0; r < info_.height; ++r) rows[r] = whole_.data() + bytes * r;
        png_read_image(png_, rows.data());
        return true;
    }

    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrorState errors_;
    bool interlaced_ = false;
    std::vector<uint8_t> whole_;
    uint32_t nextRow_ = 0;
};

class PngWriter final : public ImageWriter {
  public:
    ~PngWriter() override {
        if (png_) png_destroy_write_struct(&png_, &pngInfo_);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string &path, const ImageInfo &info, std::string &error) {
        if (info.colourChannels != 3 && info.colourChannels != 1) {
            error = "PNG holds grey and RGB images only; write CMYK as .tif or .jpg";
            return false;
        }
        info_ = info;
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error = "cannot open for writing";
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, PngError, PngWarning);
        if (png_) pngInfo_ = png_create_info_struct(png_);
        if (!png_ || !pngInfo_) {
            error = "out of memory";
            return false;
        }
        if (!writeHeader()) {
            error = std::string("cannot write PNG: ") + errors_.message;
            return false;
        }
        return true;
    }

    bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) override {
        if (!writeSequential(buffer, rows)) {
            error = std::string("cannot write PNG: ") + errors_.message;
            return false;
        }
        return true;
    }

    bool finish(std::string &error) override {
        if (!writeEnd()) {
            error = std::string("cannot write PNG: ") + errors_.message;
            return false;
        }
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) error = "cannot write PNG: the file could not be completed";
        return closed;
    }

  private:
    bool writeHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_);
        png_set_benign_errors(png_, 1);
        const int colourType = info_.colourChannels == 1
                                   ? (info_.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                   : (info_.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
        png_set_IHDR(png_, pngInfo_, info_.width, info_.height, int(info_.bits), colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!info_.icc.empty())
            png_set_iCCP(png_, pngInfo_, "ICC profile", PNG_COMPRESSION_TYPE_BASE, info_.icc.data(),
                         png_uint_32(info_.icc.size()));
        png_write_info(png_, pngInfo_);
        if (info_.bits == 16 && HostIsLittleEndian()) png_set_swap(png_);
        return true;
    }

    bool writeSequential(const uint8_t *buffer, uint32_t rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r)
            png_write_row(png_, const_cast<png_bytep>(buffer + bytes * r));
        return true;
    }

    bool writeEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    ImageInfo info_;
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrorState errors_;
};

// ---- TIFF ------------------------------------------------------------------------------------

thread_local std::string tiffMessage;

void TiffError(const char *module, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

void TiffWarning(const char *, const char *, va_list) {}

void InstallTiffHandlers() {
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
}

class TiffReader final : public ImageReader {
  public:
    ~TiffReader() override {
        if (tiff_) TIFFClose(tiff_);
    }

    bool open(const std::string &path, std::string &error) {
        InstallTiffHandlers();
        tiffMessage.clear();
        tiff_ = TIFFOpen(path.c_str(), "r");
        if (!tiff_) {
            error = "bad TIFF: " + (tiffMessage.empty() ? std::string("cannot open") : tiffMessage);
            return false;
        }
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
        uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) {
            error = "bad TIFF: no photometric interpretation";
            return false;
        }
        if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) {
            error = "bad TIFF: image size out of range";
            return false;
        }
        if ((bits != 8 && bits != 16) || sampleFormat != SAMPLEFORMAT_UINT) {
            error = "unsupported TIFF: samples must be 8 or 16-bit unsigned integers";
            return false;
        }
        if (planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff_)) {
            error = "unsupported TIFF: only contiguous strip images are read";
            return false;
        }
        uint32_t colour;
        if (photometric == PHOTOMETRIC_RGB)
            colour = 3;
        else if (photometric == PHOTOMETRIC_SEPARATED)
            colour = 4;
        else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
            colour = 1;
        else {
            error = "unsupported TIFF: only grey, RGB and CMYK images are read";
            return false;
        }
        // White-is-zero grey is handed on black-is-zero, as every other grey.
        invertGrey_ = photometric == PHOTOMETRIC_MINISWHITE;
        if (samples != colour && samples != colour + 1) {
            error = "unsupported TIFF: unexpected number of samples per pixel";
            return false;
        }
        info_.width = width;
        info_.height = height;
        info_.bits = bits;
        info_.colourChannels = colour;
        info_.alpha = samples == colour + 1;
        uint32_t length = 0;
        void *profile = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length) {
            const auto *bytes = static_cast<const uint8_t *>(profile);
            info_.icc.assign(bytes, bytes + length);
        }
        if (uint64_t(TIFFScanlineSize64(tiff_)) != uint64_t(info_.rowBytes())) {
            error = "unsupported TIFF: unexpected row layout";
            return false;
        }
        return true;
    }

    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            tiffMessage.clear();
            if (TIFFReadScanline(tiff_, buffer + bytes * r, nextRow_++) < 0) {
                error = "bad TIFF: " +
                        (tiffMessage.empty() ? std::string("row unreadable") : tiffMessage);
                return false;
            }
        }
        if (invertGrey_) {
            const uint32_t full = info_.bits == 16 ? 65535 : 255;
            const size_t samples = size_t(info_.width) * info_.samples() * rows;
            for (size_t i = 0; i < samples; i += info_.samples()) {
                if (info_.bits == 16) {
                    uint16_t v;
                    std::memcpy(&v, buffer + 2 * i, 2);
                    v = uint16_t(full - v);
                    std::memcpy(buffer + 2 * i, &v, 2);
                } else {
                    buffer[i] = uint8_t(full - buffer[i]);
                }
            }
        }
        return true;
    }

  private:
    TIFF *tiff_ = nullptr;
    uint32_t nextRow_ = 0;
    bool invertGrey_ = false;
};

class TiffWriter final : public ImageWriter {
  public:
    ~TiffWriter() override {
        if (tiff_) TIFFClose(tiff_);
    }

    bool open(const std::string &path, const ImageInfo &info, std::string &error) {
        InstallTiffHandlers();
        info_ = info;
        tiffMessage.clear();
        tiff_ = TIFFOpen(path.c_str(), "w");
        if (!tiff_) {
            error = "cannot open for writing" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        const uint16_t samples = uint16_t(info.samples());
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, info.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, info.height);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t(info.bits));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (info.colourChannels == 4) {
            TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
            TIFFSetField(tiff_, TIFFTAG_INKSET, INKSET_CMYK);
        } else if (info.colourChannels == 1) {
            TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
            TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        }
        if (info.alpha) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
        }
        if (!info.icc.empty())
            TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, uint32_t(info.icc.size()), info.icc.data());
        // Strips of about 256 KiB: few enough to keep the directory small, small enough to stream.
        const size_t rows =
            std::max<size_t>(1, (size_t(256) << 10) / std::max<size_t>(info.rowBytes(), 1));
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, uint32_t(std::min<size_t>(rows, info.height)));
        return true;
    }

    bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) override {
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            tiffMessage.clear();
            // libtiff applies the predictor to the row in place: it gets a copy, so that the
            // caller's rows stay as they were.
            row_.assign(buffer + bytes * r, buffer + bytes * (r + 1));
            if (TIFFWriteScanline(tiff_, row_.data(), nextRow_++) < 0) {
                error = "cannot write TIFF" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
                return false;
            }
        }
        return true;
    }

    bool finish(std::string &error) override {
        tiffMessage.clear();
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!flushed || !tiffMessage.empty()) {
            error = "cannot write TIFF" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        return true;
    }

  private:
    ImageInfo info_;
    TIFF *tiff_ = nullptr;
    uint32_t nextRow_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace

bool FormatForPath(const std::string &path, ImageFormat &format) {
    const std::string ext = LowerExtension(path);
    if (ext == "png") {
        format = ImageFormat::Png;
        return true;
    }
    if (ext == "tif" || ext == "tiff") {
        format = ImageFormat::Tiff;
        return true;
    }
    if (ext == "jpg" || ext == "jpeg") {
        format = ImageFormat::Jpeg;
        return true;
    }
    return false;
}

const char *ImageFormatName(const std::string &path) {
    uint8_t magic[8] = {};
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) return nullptr;
    const size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) return "PNG";
    if (IsJpegSignature(magic, got)) return "JPEG";
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)))
        return "TIFF";
    return nullptr;
}

std::string FitToFormat(const std::string &path, ImageInfo &info, bool bitsGiven) {
    ImageFormat format;
    if (!FormatForPath(path, format) || format != ImageFormat::Jpeg) return {};
    std::string dropped;
    if (info.bits != 8 && !bitsGiven) info.bits = 8;
    if (info.alpha) {
        info.alpha = false;
        dropped = "the alpha channel is dropped (JPEG has none)";
    }
    return dropped;
}

std::unique_ptr<ImageReader> OpenImageReader(const std::string &path, std::string &error) {
    uint8_t magic[8] = {};
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        error = "cannot open for reading";
        return nullptr;
    }
    const size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) {
        auto reader = std::make_unique<PngReader>();
        if (!reader->open(path, error)) return nullptr;
        return reader;
    }
    if (got >= 4 &&
        ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))) {
        auto reader = std::make_unique<TiffReader>();
        if (!reader->open(path, error)) return nullptr;
        return reader;
    }
    if (IsJpegSignature(magic, got)) return OpenJpegReader(path, error);
    error = "not a PNG, TIFF or JPEG image";
    return nullptr;
}

std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, const ImageInfo &info,
                                             std::string &error) {
    ImageFormat format;
    if (!FormatForPath(path, format)) {
        error = "unknown image type: name the output .png, .tif, .tiff, .jpg or .jpeg";
        return nullptr;
    }
    if (format == ImageFormat::Jpeg) return OpenJpegWriter(path, info, error);
    if (format == ImageFormat::Png) {
        auto writer = std::make_unique<PngWriter>();
        if (!writer->open(path, info, error)) return nullptr;
        return writer;
    }
    auto writer = std::make_unique<TiffWriter>();
    if (!writer->open(path, info, error)) return nullptr;
    return writer;
}

}  // namespace qv2tool
