/*
 * Reads and writes PNG and TIFF images and passes JPEG and WebP to their own modules.
 * OpenImageReader picks a reader from the file's first bytes, OpenImageWriter a writer from the
 * format or the file name. A reader's open fills info_ with size, depth, channels, profile and
 * metadata, after which readRows hands out interleaved rows from top to bottom; a writer takes
 * rows in that layout and needs finish to complete the file. libpng's failures come back by
 * longjmp and libtiff's text through a thread-local buffer, and both end up in the caller's error
 * string.
 */
#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>
#if QV2_TOOL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "jpeg_io.h"
#include "memory_budget.h"
#include "pixel_pipeline.h"
#include "tiff_lzw.h"
#include "webp_io.h"
#include "worker_pool.h"

namespace qv2tool {
namespace {

// Looks at the first byte in memory of a 16-bit 1: it is 1 when the low byte comes first. PNG
// stores 16-bit samples high byte first, so the answer decides whether libpng has to swap them.
bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

std::string LowerExtension(const std::string &path) {
    // A dot in a folder name can be the one found, as in "a.b/image"; the result "b/image" then
    // matches no known type.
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
    // The text is copied before the jump, as the message may not outlive libpng's call. The jump
    // goes back to the setjmp of the method in progress, so this function never returns to libpng.
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) {
    // libpng drops a profile it finds unfit (damaged, or of the wrong colour space for the
    // image) with only a warning; that reason is worth keeping.
    auto *state = static_cast<PngErrorState *>(png_get_error_ptr(png));
    // The first reason is kept and later ones are ignored; warnings on other matters are dropped.
    if (std::strncmp(message, "iCCP", 4) == 0 && !state->profileWarning[0])
        std::snprintf(state->profileWarning, sizeof state->profileWarning, "%s", message);
}

// PNG's keywords for the texts the model keeps by TIFF tag.
constexpr struct {
    const char *keyword;
    uint16_t tag;
} kPngTexts[] = {{"Author", kTagArtist},
                 {"Copyright", kTagCopyright},
                 {"Description", kTagImageDescription},
                 {"Software", kTagSoftware}};
constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";
// IPTC as ImageMagick and exiftool store it in PNG: a compressed text of hexadecimal digits.
constexpr char kPngIptcKeyword[] = "Raw profile type iptc";

// Writes the name, the byte count in a field of 8, and lines of 36 bytes as 72 digits. One test
// makes the line break both at a full line and after the last byte, so 36 bytes give one break and
// 40 bytes give lines of 72 and 8 digits.
std::string HexProfileText(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    char head[32];
    std::snprintf(head, sizeof head, "\niptc\n%8zu\n", bytes.size());
    std::string text = head;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 36 == 35 || i + 1 == bytes.size()) text += '\n';
    }
    return text;
}

// The stated length is skipped, not used: the digits alone decide the size. Text with fewer than
// three line breaks gives no bytes.
std::vector<uint8_t> HexProfileBytes(const char *text, size_t length) {
    // "\nNAME\n   LENGTH\nHEX...": the digits after the third line break.
    size_t at = 0;
    for (int breaks = 0; at < length && breaks < 3; ++at) breaks += text[at] == '\n';
    std::vector<uint8_t> bytes;
    // The first digit of a pair waits here; -1 means none is waiting. Line breaks and other
    // characters between digits are passed over, so 4a, a line break and 4f give the bytes 0x4A
    // and 0x4F. A lone last digit is dropped.
    int high = -1;
    for (; at < length; ++at) {
        const char c = text[at];
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

// eXIf, the texts, XMP (iTXt), IPTC and pHYs, once libpng has read the chunks before the image.
void CollectPngMetadata(png_structp png, png_infop pngInfo, ImageMetadata &metadata) {
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    // Comes before the texts and the resolution because those fill in just what is still unset, so
    // values from the EXIF block win over PNG's own chunks.
    if (png_get_eXIf_1(png, pngInfo, &exifSize, &exif) && exif && exifSize)
        ParseExifBlock({exif, exifSize}, metadata);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, pngInfo, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text &text = texts[i];
        // libpng keeps the length of iTXt entries, whose compression code is above zero, in
        // another field than that of tEXt and zTXt.
        const size_t length = text.compression > 0 ? text.itxt_length : text.text_length;
        if (!text.key || !text.text) continue;
        if (std::strcmp(text.key, kPngXmpKeyword) == 0) {
            metadata.xmp.assign(text.text, length);
        } else if (std::strcmp(text.key, kPngIptcKeyword) == 0) {
            metadata.iptc = HexProfileBytes(text.text, length);
        } else {
            for (const auto &entry : kPngTexts)
                if (std::strcmp(text.key, entry.keyword) == 0 && !metadata.text(entry.tag))
                    metadata.setText(entry.tag, std::string(text.text, length));
        }
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (!metadata.resolutionUnit && png_get_pHYs(png, pngInfo, &x, &y, &unit) &&
        unit == PNG_RESOLUTION_METER && x && y) {
        metadata.resolutionUnit = 3;  // per centimetre, as pixels per metre divide exactly
        // 11811 pixels per metre become 118.11 per centimetre, which is about 300 per inch.
        metadata.xResolution = x / 100.0;
        metadata.yResolution = y / 100.0;
    }
}

// What a PNG writer sets before the header goes out, made beforehand: libpng's error exits must
// not skip destructors.
struct PngMetadata {
    std::vector<uint8_t> exif;
    std::vector<std::string> keys, values;
    std::vector<png_text> texts;
    png_uint_32 x = 0, y = 0;

    explicit PngMetadata(const ImageMetadata &metadata) : exif(BuildExifBlock(metadata)) {
        auto add = [&](const char *key, std::string value) {
            keys.emplace_back(key);
            values.push_back(std::move(value));
        };
        for (const auto &entry : kPngTexts)
            if (const std::string *text = metadata.text(entry.tag)) add(entry.keyword, *text);
        // Entries before this index are ordinary texts; those from it on are XMP, written as iTXt,
        // and IPTC, written compressed.
        const size_t plain = keys.size();
        if (!metadata.xmp.empty()) add(kPngXmpKeyword, metadata.xmp);
        if (!metadata.iptc.empty()) add(kPngIptcKeyword, HexProfileText(metadata.iptc));
        // The pointers are taken once both vectors are complete, because growing them could move
        // the strings. The vectors must stay unchanged until png_set_text has taken the texts
        // over.
        for (size_t i = 0; i < keys.size(); ++i) {
            png_text text{};
            text.key = keys[i].data();
            text.text = values[i].data();
            if (i < plain) {
                text.compression = PNG_TEXT_COMPRESSION_NONE;
                text.text_length = values[i].size();
            } else if (keys[i] == kPngXmpKeyword) {
                text.compression = PNG_ITXT_COMPRESSION_NONE;
                text.itxt_length = values[i].size();
            } else {
                text.compression = PNG_TEXT_COMPRESSION_zTXt;
                text.text_length = values[i].size();
            }
            texts.push_back(text);
        }
        const double dpi = DotsPerInch(metadata.xResolution, metadata.resolutionUnit);
        const double dpiY = DotsPerInch(metadata.yResolution, metadata.resolutionUnit);
        if (dpi > 0 && dpiY > 0) {
            // An inch is 0.0254 m, so 300 dpi becomes 11811 pixels per metre. Unless both
            // directions are above zero, x and y stay 0 and PngWriter writes no pHYs.
            x = png_uint_32(std::lround(dpi / 0.0254));
            y = png_uint_32(std::lround(dpiY / 0.0254));
        }
    }
};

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
        // This builds strings and vectors, whose destructors a longjmp would skip, so it stays out
        // of readHeader.
        CollectPngMetadata(png_, pngInfo_, info_.metadata);
        if (interlaced_) {
            // Interlaced rows arrive in passes; such images are decoded whole, so they must fit
            // in the memory limit before anything is allocated for them.
            const uint64_t bytes = SaturatingProduct(info_.rowBytes(), info_.height) +
                                   SaturatingProduct(info_.height, sizeof(png_bytep));
            // A refused reservation arrives as an exception, but open reports by its return value,
            // so the message is passed on in error.
            try {
                wholeReservation_ = MemoryReservation(
                    bytes, "an interlaced PNG of " + std::to_string(info_.width) + " x " +
                               std::to_string(info_.height) + " pixels is decoded whole and");
            } catch (const ToolError &refused) {
                error = refused.message;
                return false;
            }
            whole_ = RawBuffer(size_t(SaturatingProduct(info_.rowBytes(), info_.height)));
            rowPointers_.resize(info_.height);
            if (!readWhole()) {
                error = std::string("bad PNG: ") + errors_.message;
                return false;
            }
        }
        return true;
    }

    // The caller must ask for no more rows than remain. Rows of an interlaced image are copied
    // from whole_ at nextRow_; otherwise libpng keeps the position itself.
    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        if (interlaced_) {
            const size_t bytes = info_.rowBytes();
            std::memcpy(buffer, whole_.get() + bytes * nextRow_, bytes * rows);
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
        // The jump target has to be set again in each method that drives libpng, since the one set
        // earlier dies with its frame. After a jump just false is returned and no local is read,
        // so values changed since setjmp do not matter.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_);
        // Widths and heights above 2^20, or 1048576, are refused by libpng while it reads the
        // header.
        png_set_user_limits(png_, 1u << 20, 1u << 20);
        png_read_info(png_, pngInfo_);
        png_uint_32 width, height;
        int depth, colourType, interlace;
        png_get_IHDR(png_, pngInfo_, &width, &height, &depth, &colourType, &interlace, nullptr,
                     nullptr);
        // The conversions are asked for between png_read_info, which makes the source format
        // known, and png_read_update_info, which fixes the output format. They turn palettes into
        // RGB, transparency into an alpha channel and samples below 8 bits into 8-bit ones.
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (png_get_valid(png_, pngInfo_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (depth < 8) png_set_expand(png_);
        if (depth == 16 && HostIsLittleEndian()) png_set_swap(png_);
        interlaced_ = interlace != PNG_INTERLACE_NONE;
        if (interlaced_) png_set_interlace_handling(png_);
        png_read_update_info(png_, pngInfo_);

        info_.width = width;
        info_.height = height;
        // Depth and channels are read again here since the conversions change them. One channel is
        // grey, 2 grey with alpha, 3 RGB and 4 RGB with alpha, so a palette image with
        // transparency arrives as 4.
        info_.bits = png_get_bit_depth(png_, pngInfo_) == 16 ? 16 : 8;
        const int channels = png_get_channels(png_, pngInfo_);
        info_.colourChannels = channels >= 3 ? 3 : 1;
        info_.alpha = channels == 2 || channels == 4;
        png_charp name;
        int compression;
        png_bytep profile;
        png_uint_32 length;
        // The profile belongs to libpng, so it is copied. When none came through but a warning was
        // kept, its reason goes into iccProblem.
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
        // An interlaced image is filled in over several passes, so libpng needs pointers to the
        // rows of the full height at once, here into one large buffer.
        for (uint32_t r = 0; r < info_.height; ++r) rowPointers_[r] = whole_.get() + bytes * r;
        png_read_image(png_, rowPointers_.data());
        return true;
    }

    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrorState errors_;
    bool interlaced_ = false;
    MemoryReservation wholeReservation_;
    std::unique_ptr<uint8_t[]> whole_;
    std::vector<png_bytep> rowPointers_;
    uint32_t nextRow_ = 0;
};

class PngWriter final : public ImageWriter {
  public:
    ~PngWriter() override {
        if (png_) png_destroy_write_struct(&png_, &pngInfo_);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string &path, const ImageInfo &info, int level, std::string &error) {
        // Tested before the file is opened, so an image that PNG cannot hold leaves an existing
        // file untouched.
        if (info.colourChannels != 3 && info.colourChannels != 1) {
            error = "PNG holds grey and RGB images only; write CMYK as .tif or .jpg";
            return false;
        }
        info_ = info;
        level_ = level;
        metadata_ = std::make_unique<PngMetadata>(info.metadata);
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

    // Without this call the file lacks its closing chunk, as the destructor just frees and closes.
    bool finish(std::string &error) override {
        if (!writeEnd()) {
            error = std::string("cannot write PNG: ") + errors_.message;
            return false;
        }
        // Closing writes out what stdio still buffers, so a full disk may show up here. file_ is
        // cleared whatever the result, which keeps the destructor from closing it twice.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) error = "cannot write PNG: the file could not be completed";
        return closed;
    }

  private:
    bool writeHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_);
        // libpng's benign errors then count as warnings and do not end the write.
        png_set_benign_errors(png_, 1);
        png_set_compression_level(png_, level_);
        // Trying all five row filters costs as much as compressing; the fast levels use Paeth,
        // usually the best single one for photographs, and the strong ones let libpng choose.
        if (level_ < 6) png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
        const int colourType = info_.colourChannels == 1
                                   ? (info_.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                   : (info_.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
        png_set_IHDR(png_, pngInfo_, info_.width, info_.height, int(info_.bits), colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!info_.icc.empty())
            png_set_iCCP(png_, pngInfo_, "ICC profile", PNG_COMPRESSION_TYPE_BASE, info_.icc.data(),
                         png_uint_32(info_.icc.size()));
        if (!metadata_->exif.empty())
            png_set_eXIf_1(png_, pngInfo_, png_uint_32(metadata_->exif.size()),
                           metadata_->exif.data());
        if (!metadata_->texts.empty())
            png_set_text(png_, pngInfo_, metadata_->texts.data(), int(metadata_->texts.size()));
        if (metadata_->x)
            png_set_pHYs(png_, pngInfo_, metadata_->x, metadata_->y, PNG_RESOLUTION_METER);
        // The fields above have to be set before this call, which writes the header and the chunks
        // that precede the pixels.
        png_write_info(png_, pngInfo_);
        // libpng accepts the swap request once it knows the depth is 16, which it learns when the
        // header is written; asked for earlier, it would do nothing.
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
    std::unique_ptr<PngMetadata> metadata_;
    int level_ = Z_DEFAULT_COMPRESSION;
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrorState errors_;
};

// ---- TIFF ------------------------------------------------------------------------------------

// A zlib stream of `size` bytes at level 6, as TIFF's Deflate strips hold; false when memory runs
// out. Safe to call from several threads at once.
size_t ZlibBound(size_t size) {
#if QV2_TOOL_HAVE_LIBDEFLATE
    // A null compressor asks for a bound that holds for any libdeflate compressor, so none has to
    // exist yet.
    return libdeflate_zlib_compress_bound(nullptr, size);
#else
    return compressBound(uLong(size));
#endif
}

// out grows to the worst-case size first, takes the stream, and is then cut to the bytes written.
// On false its contents mean nothing.
bool CompressZlib(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    out.resize(ZlibBound(size));
#if QV2_TOOL_HAVE_LIBDEFLATE
    struct Free {
        void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
    };
    // The compressor is kept per thread and used again, which saves an allocation per strip and
    // keeps threads from sharing one. After a failed allocation it stays null, so the next call
    // tries again.
    auto &compressor = ThreadScratch<std::unique_ptr<libdeflate_compressor, Free>>();
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(6));
    if (!compressor) return false;
    const size_t written =
        libdeflate_zlib_compress(compressor.get(), data, size, out.data(), out.size());
    if (written == 0) return false;  // cannot happen with a bound-sized buffer
    out.resize(written);
    return true;
#else
    uLongf written = uLongf(out.size());
    if (compress2(out.data(), &written, data, uLong(size), 6) != Z_OK) return false;
    out.resize(written);
    return true;
#endif
}

// libtiff's last message on this thread, in a fixed buffer (no thread-local destructor: see
// ThreadScratch).
struct TiffMessage {
    // Longer messages are cut to 511 characters. Thread storage starts zeroed, so a message nobody
    // has set counts as empty.
    char text[512];
    void clear() { text[0] = '\0'; }
    bool empty() const { return text[0] == '\0'; }
    TiffMessage &operator=(const std::string &message) {
        std::snprintf(text, sizeof text, "%s", message.c_str());
        return *this;
    }
    operator std::string() const { return text; }
    friend std::string operator+(const char *before, const TiffMessage &message) {
        return std::string(before) + message.text;
    }
};
// Callers clear it before a libtiff call and read it after a failure; without the clearing, an old
// message would be reported for a new error.
thread_local TiffMessage tiffMessage;

// A new message replaces the one before, so the last of a chain of errors is what callers see. The
// arguments are formatted at once, as a va_list is good just during the call.
void TiffError(const char *module, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

// Replaces libtiff's default handler, which would print warnings to standard error.
void TiffWarning(const char *, const char *, va_list) {}

void InstallTiffHandlers() {
    // libtiff's handlers hold for the whole process, so opening a file sets the same ones again;
    // the messages still go to the buffer of the thread that made the call.
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
}

// libtiff sizes some buffers from the file's tags; none may exceed the memory limit.
TIFF *OpenTiff(const std::string &path, const char *mode) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    const uint64_t limit = std::min<uint64_t>(MemoryLimit(), uint64_t(PTRDIFF_MAX));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(limit));
    TIFF *tiff = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The texts, resolution, Orientation, XMP, IPTC and the EXIF and GPS directories of the current
// directory of a TIFF read from `path`.
void CollectTiffMetadata(TIFF *tiff, const std::string &path, ImageMetadata &metadata) {
    for (uint16_t tag : TextTags()) {
        // The pointers libtiff gives belong to it and change with the directory, so texts and
        // blocks are copied into metadata.
        char *text = nullptr;
        if (TIFFGetField(tiff, tag, &text) && text) metadata.setText(tag, text);
    }
    uint16_t orientation = 0, unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 &&
        orientation <= 8)
        metadata.orientation = orientation;
    float x = 0, y = 0;
    // Both directions must be present, positive and finite, or the resolution is left unset. A
    // unit outside 1 to 3 is taken as inches.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 && std::isfinite(x) &&
        std::isfinite(y)) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.resolutionUnit = unit >= 1 && unit <= 3 ? unit : RESUNIT_INCH;
        metadata.xResolution = x;
        metadata.yResolution = y;
    }
    uint32_t size = 0;
    void *data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &size, &data) && data && size)
        metadata.xmp.assign(static_cast<const char *>(data), size);
    // libtiff reads and writes this field as bytes (UNDEFINED), its count in bytes.
    if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &size, &data) && data && size)
        metadata.iptc.assign(static_cast<const uint8_t *>(data),
                             static_cast<const uint8_t *>(data) + size);
    if (TIFFIsBigTIFF(tiff)) return;  // its directories have another layout
    // A second handle on the file lets ReadDirectory seek without moving the position libtiff
    // works from.
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return;
    // Succeeds just when the full number of bytes arrives, so a short read near the end of the
    // file counts as failure. Offsets above INT64_MAX are refused before the cast to a signed
    // type.
    const ByteSource source = [file](uint64_t offset, size_t bytes, uint8_t *out) {
        return offset <= uint64_t(INT64_MAX) && fseeko(file, off_t(offset), SEEK_SET) == 0 &&
               std::fread(out, 1, bytes, file) == bytes;
    };
    const bool little = !TIFFIsBigEndian(tiff);
    toff_t offset = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) && offset) {
        metadata.exif = ReadDirectory(source, little, offset);
        std::erase_if(metadata.exif, [](const ExifEntry &e) { return e.tag == 40965; });
    }
    if (TIFFGetField(tiff, TIFFTAG_GPSIFD, &offset) && offset)
        metadata.gps = ReadDirectory(source, little, offset);
    std::fclose(file);
}

// The same, set on a TIFF being written (the EXIF and GPS directories come after, at the end).
void SetTiffMetadata(TIFF *tiff, const ImageMetadata &metadata) {
    for (const auto &[tag, text] : metadata.texts) TIFFSetField(tiff, tag, text.c_str());
    if (metadata.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, metadata.orientation);
    if (metadata.resolutionUnit) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(metadata.xResolution));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(metadata.yResolution));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, metadata.resolutionUnit);
    }
    // TIFFSetField takes variable arguments, so the count must be passed as the 32-bit type
    // libtiff reads back; no conversion from size_t would happen on the way.
    if (!metadata.xmp.empty())
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(metadata.xmp.size()), metadata.xmp.data());
    if (!metadata.iptc.empty())
        TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, uint32_t(metadata.iptc.size()),
                     metadata.iptc.data());
}

// Reads TIFF images: strips or tiles, contiguous or planar samples, any compression libtiff
// decodes (JPEG as RGB), 8 and 16-bit integers and 32-bit floats (handed on as 16 bits), every
// page in turn.
class TiffReader final : public ImageReader {
  public:
    ~TiffReader() override {
        if (tiff_) TIFFClose(tiff_);
    }

    bool open(const std::string &path, std::string &error) {
        InstallTiffHandlers();
        tiffMessage.clear();
        path_ = path;
        tiff_ = OpenTiff(path, "r");
        if (!tiff_) {
            error = "bad TIFF: " + (tiffMessage.empty() ? std::string("cannot open") : tiffMessage);
            return false;
        }
        pages_ = TIFFNumberOfDirectories(tiff_);
        return setup(error);
    }

    uint32_t pages() const override { return pages_; }

    bool nextPage(std::string &error) override {
        tiffMessage.clear();
        if (!TIFFReadDirectory(tiff_)) {
            // page_ counts from 0 and still names the current page, so a failure to leave the
            // first one reports page 2.
            error = "bad TIFF: page " + std::to_string(page_ + 2) + " cannot be read" +
                    (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        ++page_;
        // State of the page before must not leak into the next: an old profile would remain in
        // info_, and an old blockIndex_ of 0 would pass its pixels off as block 0 of the new page.
        info_ = ImageInfo{};
        nextRow_ = 0;
        blockIndex_ = ~0u;
        return setup(error);
    }

    // Rows come strictly in order, as nextRow_ is the sole position. libtiff fills the caller's
    // row directly for plain strips; other layouts go through the block buffer. White-is-zero
    // samples are turned round at the end, when floats have already become 16-bit.
    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            tiffMessage.clear();
            uint8_t *row = buffer + bytes * r;
            if (!blocks_) {
                if (TIFFReadScanline(tiff_, row, nextRow_) < 0)
                    return fail(error, "row unreadable");
            } else if (!readBlockRow(row, error)) {
                return false;
            }
            ++nextRow_;
        }
        if (invertGrey_) {
            const uint32_t full = info_.bits == 16 ? 65535 : 255;
            const size_t samples = size_t(info_.width) * info_.samples() * rows;
            // Steps by whole pixels, so the grey sample is inverted and an alpha sample beside it
            // stays. An 8-bit 200 becomes 55; with grey and alpha the indexes are 0, 2, 4.
            for (size_t i = 0; i < samples; i += info_.samples()) {
                if (info_.bits == 16) {
                    uint16_t v;
                    // The buffer is bytes and may be unaligned for 16-bit access, which memcpy
                    // allows.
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
    bool fail(std::string &error, const char *what) const {
        error = "bad TIFF: " + (tiffMessage.empty() ? std::string(what) : tiffMessage);
        return false;
    }

    // Reads the current directory's layout, profile and metadata.
    bool setup(std::string &error) {
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
        uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_LZW)
            info_.tiffCompression = TiffCompression::Lzw;
        else if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            info_.tiffCompression = TiffCompression::Deflate;
        else if (compression == COMPRESSION_NONE)
            info_.tiffCompression = TiffCompression::None;
        else
            info_.tiffCompression = TiffCompression::Same;  // another scheme: the default applies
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
        float_ = sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32;
        if (!float_ && ((bits != 8 && bits != 16) || sampleFormat != SAMPLEFORMAT_UINT)) {
            error =
                "unsupported TIFF: samples must be 8 or 16-bit unsigned integers or 32-bit "
                "floats";
            return false;
        }
        // JPEG-compressed YCbCr comes out of libtiff's codec as RGB.
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
            // Has to be set before strip and tile sizes are asked for, since libtiff works them
            // out from the colour mode.
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            photometric = PHOTOMETRIC_RGB;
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
        // One sample beyond the colours is taken as alpha; further ones are refused.
        if (samples != colour && samples != colour + 1) {
            error = "unsupported TIFF: unexpected number of samples per pixel";
            return false;
        }
        info_.width = width;
        info_.height = height;
        info_.bits = float_ ? 16 : bits;  // floats are handed on as 16-bit integers
        info_.colourChannels = colour;
        info_.alpha = samples == colour + 1;
        uint32_t length = 0;
        void *profile = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length) {
            const auto *bytes = static_cast<const uint8_t *>(profile);
            info_.icc.assign(bytes, bytes + length);
        }
        // The size of a sample in the file, which differs from info_.bits for floats: 4 bytes
        // there, 2 in the rows handed on.
        sourceBytes_ = bits / 8u;
        planar_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
        tiled_ = TIFFIsTiled(tiff_) != 0;
        // Contiguous integer strips are read row by row; the rest a strip or a row of tiles at
        // a time, through a block of whole rows.
        blocks_ = tiled_ || planar_ || float_ || compression == COMPRESSION_JPEG;
        // A row as the file holds it: 1000 RGB float pixels take 12000 bytes, against 6000 in the
        // caller's row.
        const uint64_t sourceRow = SaturatingProduct(width, samples, sourceBytes_);
        // TIFFReadScanline writes this many bytes into the caller's row, so another size would
        // leave pixels missing or run past the end.
        if (!blocks_ && uint64_t(TIFFScanlineSize64(tiff_)) != sourceRow) {
            error = "unsupported TIFF: unexpected row layout";
            return false;
        }
        if (blocks_ && !setupBlocks(sourceRow, error)) return false;
        CollectTiffMetadata(tiff_, path_, info_.metadata);
        return true;
    }

    // Sets up two buffers: piece_ takes one decoded strip or tile, block_ a full-width band of
    // blockRows_ rows put together from the pieces.
    bool setupBlocks(uint64_t sourceRow, std::string &error) {
        uint32_t blockRows = 0;
        if (tiled_) {
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &blockRows);
            if (tileWidth_ == 0 || blockRows == 0 || tileWidth_ > (1u << 16) ||
                blockRows > (1u << 16)) {
                error = "bad TIFF: tile size out of range";
                return false;
            }
        } else {
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &blockRows);
            // The default for this tag is a huge number meaning one strip for the image, so it is
            // cut to the image height.
            blockRows = std::clamp<uint32_t>(blockRows, 1, info_.height);
        }
        blockRows_ = blockRows;
        // Tiles of 256 x 256 with 8-bit RGB are 196608 bytes each. For an image 1000 pixels wide
        // the block then takes 3000 * 256 = 768000 bytes.
        const uint64_t pieceBytes =
            uint64_t(tiled_ ? TIFFTileSize64(tiff_) : TIFFStripSize64(tiff_));
        const uint64_t blockBytes = SaturatingProduct(sourceRow, blockRows);
        const uint64_t samples = info_.samples();
        // A piece holds at most a block's rows of one plane or all samples.
        const uint64_t expected =
            SaturatingProduct(tiled_ ? tileWidth_ : info_.width, planar_ ? 1 : samples,
                              SaturatingProduct(sourceBytes_, blockRows));
        // loadBlock steps through a piece by the row size worked out from the tags, so a smaller
        // piece would make it read past the end.
        if (pieceBytes == 0 || pieceBytes < expected) {
            error = "unsupported TIFF: unexpected strip or tile layout";
            return false;
        }
        try {
            blockReservation_ = MemoryReservation(
                blockBytes + pieceBytes, "a TIFF of " + std::to_string(info_.width) +
                                             " pixels a row, read " + std::to_string(blockRows) +
                                             " rows at a time,");
        } catch (const ToolError &refused) {
            error = refused.message;
            return false;
        }
        block_ = RawBuffer(size_t(blockBytes));
        piece_ = RawBuffer(size_t(pieceBytes));
        pieceBytes_ = size_t(pieceBytes);
        return true;
    }

    // Decodes the strips or tiles of block `index` into whole interleaved rows.
    bool loadBlock(uint32_t index, std::string &error) {
        const uint32_t samples = info_.samples(), top = index * blockRows_;
        // The last block can have fewer rows than blockRows_, so the count is cut to what is left
        // of the image.
        const uint32_t rows = std::min(blockRows_, info_.height - top);
        const size_t pixelBytes = size_t(samples) * sourceBytes_;
        // Planar files keep each sample in pieces of its own, so the block is visited once per
        // plane; contiguous files need one visit.
        const uint32_t planes = planar_ ? samples : 1;
        const uint32_t pieceWidth = tiled_ ? tileWidth_ : info_.width;
        const size_t pieceRowBytes = size_t(pieceWidth) * (planar_ ? 1 : samples) * sourceBytes_;
        for (uint32_t plane = 0; plane < planes; ++plane) {
            for (uint32_t left = 0; left < info_.width; left += pieceWidth) {
                tiffMessage.clear();
                const tmsize_t got =
                    tiled_
                        ? TIFFReadEncodedTile(tiff_,
                                              TIFFComputeTile(tiff_, left, top, 0, uint16_t(plane)),
                                              piece_.get(), tmsize_t(pieceBytes_))
                        : TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, uint16_t(plane)),
                                               piece_.get(), tmsize_t(pieceBytes_));
                if (got < 0) return fail(error, "strip or tile unreadable");
                // Tiles at the right edge can reach past the image: at width 1000 with tiles of
                // 256, the last begins at 768 and gives 232 columns. Its rows are still a full
                // tile apart in piece_.
                const uint32_t columns = std::min(pieceWidth, info_.width - left);
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t *from = piece_.get() + pieceRowBytes * r;
                    uint8_t *to = block_.get() + (size_t(r) * info_.width + left) * pixelBytes;
                    if (!planar_) {
                        std::memcpy(to, from, columns * pixelBytes);
                        continue;
                    }
                    // Weaves one plane into the interleaved block. With 8-bit RGB, the green
                    // sample of pixel 2 goes to byte 2 * 3 + 1 = 7 of the row.
                    for (uint32_t x = 0; x < columns; ++x)
                        std::memcpy(to + x * pixelBytes + plane * sourceBytes_,
                                    from + size_t(x) * sourceBytes_, sourceBytes_);
                }
            }
        }
        // Set after the last piece, so a block that failed halfway is not recorded as loaded.
        blockIndex_ = index;
        return true;
    }

    bool readBlockRow(uint8_t *row, std::string &error) {
        // With 64 rows to a block, row 130 is row 2 of block 2. Rows come in order, so a block is
        // decoded once and serves its rows until the next is needed.
        const uint32_t index = nextRow_ / blockRows_;
        if (index != blockIndex_ && !loadBlock(index, error)) return false;
        const size_t samples = size_t(info_.width) * info_.samples();
        const uint8_t *from =
            block_.get() + size_t(nextRow_ - index * blockRows_) * samples * sourceBytes_;
        if (!float_) {
            std::memcpy(row, from, samples * sourceBytes_);
            return true;
        }
        // Floats from 0 to 1 become 0 to 65535; beyond are clamped, NaN is 0.
        for (size_t i = 0; i < samples; ++i) {
            float v;
            std::memcpy(&v, from + 4 * i, 4);
            // The comparison is false for NaN, which sends it to 0 along with negative values.
            const float clamped = v > 0 ? std::min(v, 1.0f) : 0.0f;
            // Adding 0.5 rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768.
            const uint16_t code = uint16_t(clamped * 65535.0f + 0.5f);
            std::memcpy(row + 2 * i, &code, 2);
        }
        return true;
    }

    TIFF *tiff_ = nullptr;
    std::string path_;
    uint32_t pages_ = 1, page_ = 0;
    uint32_t nextRow_ = 0;
    bool invertGrey_ = false;
    bool float_ = false, planar_ = false, tiled_ = false, blocks_ = false;
    uint32_t sourceBytes_ = 1, blockRows_ = 1, tileWidth_ = 0, blockIndex_ = ~0u;
    size_t pieceBytes_ = 0;
    MemoryReservation blockReservation_;
    std::unique_ptr<uint8_t[]> block_, piece_;
};

// Strips given as chunks are compressed here (Deflate, LZW), on the caller's threads, and
// stored raw: libtiff's own codecs work on one strip at a time in one thread. Rows given to
// writeRows go through libtiff's codecs.
class TiffWriter final : public ImageWriter {
  public:
    ~TiffWriter() override {
        if (tiff_) TIFFClose(tiff_);
    }

    bool open(const std::string &path, const ImageInfo &info, TiffCompression compression,
              std::string &error) {
        InstallTiffHandlers();
        info_ = info;
        // Same names no scheme of its own when it reaches the writer, so Deflate stands in for it.
        compression_ =
            compression == TiffCompression::Same ? TiffCompression::Deflate : compression;
        tiffMessage.clear();
        tiff_ = OpenTiff(path, "w");
        if (!tiff_) {
            error = "cannot open for writing" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        path_ = path;
        // Kept for finish, which adds the EXIF directories after the file is closed, when info_
        // may describe a later page.
        firstMetadata_ = info.metadata;
        setFields(info);
        return true;
    }

    // To be called before the first finish, which goes by this count to tell the end of a page
    // from the end of the file.
    void setPages(uint32_t pages) { pagesLeft_ = std::max(pages, 1u); }

    bool startPage(const ImageInfo &info, std::string &) override {
        info_ = info;
        // libtiff numbers rows and strips within a directory, so both start again. The compression
        // chosen in open stays for the later pages.
        nextRow_ = nextStrip_ = 0;
        setFields(info);
        return true;
    }

  private:
    // The fields of the directory being written.
    void setFields(const ImageInfo &info) {
        const uint16_t samples = uint16_t(info.samples());
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, info.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, info.height);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t(info.bits));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The compression comes before the predictor, as libtiff knows the predictor tag just for
        // codecs that have one and would refuse it earlier.
        switch (compression_) {
            case TiffCompression::Lzw:
                TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                break;
            case TiffCompression::Deflate:
                TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                break;
            default:
                TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
                break;
        }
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
        SetTiffMetadata(tiff_, info.metadata);
        // Strips of about 256 KiB: few enough to keep the directory small, small enough to stream
        // and to share out among threads.
        const size_t rows =
            std::max<size_t>(1, (size_t(256) << 10) / std::max<size_t>(info.rowBytes(), 1));
        // 262144 bytes hold 87 rows of 3000 bytes. A row larger than that gets a strip to itself,
        // and a low image is a single strip.
        stripRows_ = uint32_t(std::min<size_t>(rows, info.height));
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, stripRows_);
    }

  public:
    bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) override {
        // libtiff's predictor works in place, so each row goes through a copy: the caller's
        // rows stay as they were.
        const size_t bytes = info_.rowBytes();
        row_.resize(bytes);
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(row_.data(), buffer + bytes * r, bytes);
            tiffMessage.clear();
            if (TIFFWriteScanline(tiff_, row_.data(), nextRow_++) < 0) return fail(error);
        }
        return true;
    }

    // A chunk becomes one strip, so a caller must cut the image at multiples of this; the last
    // chunk alone may be shorter.
    uint32_t chunkRows() const override { return stripRows_; }

    // An upper limit on what encodeChunk gives for this many rows; uncompressed strips have
    // exactly the raw size.
    size_t chunkBound(uint32_t rows) const override {
        const size_t raw = info_.rowBytes() * rows;
        if (compression_ == TiffCompression::Deflate) return ZlibBound(raw);
        return compression_ == TiffCompression::Lzw ? LzwBound(raw) : raw;
    }

    // Changes no member and keeps its working copy per thread, so several chunks can be encoded at
    // once. The result must match the compression and predictor fields of setFields, because
    // writeChunk stores it as it is.
    bool encodeChunk(const uint8_t *rows, uint32_t count, std::vector<uint8_t> &encoded,
                     std::string &error) const override {
        const size_t raw = info_.rowBytes() * count;
        if (compression_ == TiffCompression::None) {
            encoded.assign(rows, rows + raw);
            return true;
        }
        // Horizontal differencing first (TIFF's predictor 2), on a copy: smooth images shrink
        // to a fraction, 16-bit ones most.
        struct Differences {};
        auto &differences = ThreadScratch<std::vector<uint8_t>, Differences>();
        differences.assign(rows, rows + raw);
        const size_t samples = info_.samples(), rowSamples = size_t(info_.width) * samples;
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t *row = differences.data() + info_.rowBytes() * r;
            if (info_.bits == 16) {
                // Goes from right to left so that the left neighbour still has its original value,
                // and stops before the first pixel, which stays whole. The neighbour is the same
                // channel one pixel away. The values keep the host's byte order, which is also
                // what libtiff writes in mode "w".
                for (size_t i = rowSamples; i-- > samples;) {
                    uint16_t value, left;
                    std::memcpy(&value, row + 2 * i, 2);
                    std::memcpy(&left, row + 2 * (i - samples), 2);
                    value = uint16_t(value - left);
                    std::memcpy(row + 2 * i, &value, 2);
                }
            } else {
                // For grey, 10 12 15 becomes 10 2 3. Differences wrap around modulo 256, so 250
                // followed by 4 gives 10 and the reader's addition wraps back to 4.
                for (size_t i = rowSamples; i-- > samples;)
                    row[i] = uint8_t(row[i] - row[i - samples]);
            }
        }
        if (compression_ == TiffCompression::Lzw) {
            CompressLzw(differences.data(), raw, encoded);
            return true;
        }
        if (!CompressZlib(differences.data(), raw, encoded)) {
            error = "out of memory compressing a strip";
            return false;
        }
        return true;
    }

    bool writeChunk(const std::vector<uint8_t> &encoded, uint32_t rows,
                    std::string &error) override {
        tiffMessage.clear();
        const tmsize_t size = tmsize_t(encoded.size());
        // The strip number is the order of arrival, so chunks must come here from top to bottom
        // even when they were encoded out of order. The bytes bypass libtiff's codec; the cast is
        // needed as its parameter is not const.
        if (TIFFWriteRawStrip(tiff_, nextStrip_++, const_cast<uint8_t *>(encoded.data()), size) !=
            size)
            return fail(error);
        nextRow_ += rows;
        return true;
    }

    bool finish(std::string &error) override {
        tiffMessage.clear();
        // With 3 pages, the first two calls write a directory and leave the file open for
        // startPage; the third closes it.
        if (pagesLeft_ > 1) {
            // A page of several: its directory goes out and the next one begins.
            --pagesLeft_;
            if (TIFFWriteDirectory(tiff_) != 1) return fail(error);
            return true;
        }
        // TIFFClose returns nothing, so an error while closing shows up just as a message; that is
        // why the text is tested as well. Clearing tiff_ keeps the destructor from closing again.
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!flushed || !tiffMessage.empty()) return fail(error);
        // Works on the file by its path, so it has to wait until libtiff has closed it.
        return AppendExifDirectories(path_, firstMetadata_, error);
    }

  private:
    bool fail(std::string &error) const {
        error = "cannot write TIFF" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
        return false;
    }

    ImageInfo info_;
    std::string path_;
    ImageMetadata firstMetadata_;  // the first page's, whose directory carries the EXIF
    TiffCompression compression_ = TiffCompression::Deflate;
    TIFF *tiff_ = nullptr;
    uint32_t stripRows_ = 1;
    uint32_t nextRow_ = 0;
    uint32_t nextStrip_ = 0;
    uint32_t pagesLeft_ = 1;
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
    if (ext == "webp") {
        format = ImageFormat::Webp;
        return true;
    }
    return false;
}

// Names a type from the first 12 bytes without opening a decoder. Null covers a path that is no
// regular file, one that cannot be read and an unknown type alike.
const char *ImageFormatName(const std::string &path) {
    uint8_t magic[12] = {};
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) return nullptr;
    const size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) return "PNG";
    if (IsJpegSignature(magic, got)) return "JPEG";
    if (IsWebpSignature(magic, got)) return "WebP";
    // Asks for the number 42 in the byte order the first two letters state; OpenImageReader goes
    // by the letters alone and leaves the rest to libtiff.
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)))
        return "TIFF";
    return nullptr;
}

std::string FitToFormat(const std::string &path, ImageInfo &info, bool bitsGiven) {
    ImageFormat format;
    // An unknown type is no error here: info stays as it is, and OpenImageWriter reports the name
    // when it is given the path.
    if (!FormatForPath(path, format)) return {};
    return FitToFormat(format, info, bitsGiven);
}

// A 16-bit RGBA image becomes 8-bit RGB for JPEG, with a message, and 8-bit RGBA for WebP, without
// one. A depth asked for explicitly is left alone, and PNG and TIFF change nothing.
std::string FitToFormat(ImageFormat format, ImageInfo &info, bool bitsGiven) {
    if (format != ImageFormat::Jpeg && format != ImageFormat::Webp) return {};
    std::string dropped;
    if (info.bits != 8 && !bitsGiven) info.bits = 8;
    if (info.alpha && format == ImageFormat::Jpeg) {
        info.alpha = false;
        dropped = "the alpha channel is dropped (JPEG has none)";
    }
    return dropped;
}

std::unique_ptr<ImageReader> OpenImageReader(const std::string &path, std::string &error) {
    uint8_t magic[12] = {};
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "is a folder, not an image file";
        return nullptr;
    }
    // A FIFO would block the open and a device would never end the read.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        // errno has to be read straight after fopen, before another call can change it.
        error = errno == ENOENT ? "no such file" : "cannot open for reading";
        return nullptr;
    }
    const size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    // The tests go by how many bytes arrived, so an empty file matches neither PNG nor TIFF here.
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
    if (IsWebpSignature(magic, got)) return OpenWebpReader(path, error);
    error = "not a PNG, TIFF, JPEG or WebP image";
    return nullptr;
}

// The file name alone decides the format here; the overload below takes the format apart from the
// name and so accepts any path.
std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, const ImageInfo &info,
                                             std::string &error) {
    ImageFormat format;
    if (!FormatForPath(path, format)) {
        error = "unknown image type: name the output .png, .tif, .tiff, .jpg, .jpeg or .webp";
        return nullptr;
    }
    return OpenImageWriter(path, format, info, error);
}

std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, ImageFormat format,
                                             const ImageInfo &info, std::string &error,
                                             const WriteOptions &options) {
    if (format == ImageFormat::Jpeg) return OpenJpegWriter(path, info, options.jpegQuality, error);
    if (format == ImageFormat::Webp)
        return OpenWebpWriter(path, info, options.jpegQuality, options.webpLossless, error);
    if (format == ImageFormat::Png) {
        auto writer = std::make_unique<PngWriter>();
        if (!writer->open(path, info, options.pngLevel, error)) return nullptr;
        return writer;
    }
    auto writer = std::make_unique<TiffWriter>();
    if (!writer->open(path, info, options.tiffCompression, error)) return nullptr;
    writer->setPages(options.pages);
    return writer;
}

}  // namespace qv2tool
