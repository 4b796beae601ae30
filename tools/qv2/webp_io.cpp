/*
 * Hands WebP images in and out as rows, although decoding and encoding each happen in one piece.
 * When reading, open() loads the file, decodes it into pixels_ and copies out the profile and
 * metadata; readRows() then only deals out slices in order. When writing, open() checks the
 * format's limits and reserves memory, writeRows() gathers the picture as RGB or RGBA, and
 * finish() encodes it, wraps it with any metadata and writes the file. All rows must have been
 * given before finish(), since the encoder is told the full height.
 */
#include "webp_io.h"

#include <sys/stat.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"
#include "memory_budget.h"

namespace qv2tool {
namespace {

constexpr uint32_t kLargestSide = 16383;  // WebP's limit
constexpr char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

struct MuxDelete {
    void operator()(WebPMux *mux) const { WebPMuxDelete(mux); }
};
using MuxPointer = std::unique_ptr<WebPMux, MuxDelete>;

// Copies the chunk out, because the pointer libwebpmux returns refers to memory that the mux or
// its source buffer owns. A null mux, an absent chunk and an empty one all give an empty vector,
// so callers need no separate error path. Chunk names have four characters, hence the trailing
// space in "XMP ".
std::vector<uint8_t> Chunk(WebPMux *mux, const char *name) {
    WebPData data{};
    if (!mux || WebPMuxGetChunk(mux, name, &data) != WEBP_MUX_OK || !data.bytes) return {};
    return std::vector<uint8_t>(data.bytes, data.bytes + data.size);
}

class WebpReader final : public ImageReader {
  public:
    bool open(const std::string &path, std::string &error) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            error = "cannot open for reading";
            return false;
        }
        // Reserved before the buffer is allocated, so that a file over the limit is refused before
        // it is loaded. The refusal arrives as an exception and leaves as a message, like the
        // other failures here.
        try {
            fileReservation_ =
                MemoryReservation(uint64_t(status.st_size), "a WebP file is read whole and");
        } catch (const ToolError &refused) {
            error = refused.message;
            return false;
        }
        std::vector<uint8_t> file(size_t(status.st_size));
        FILE *in = std::fopen(path.c_str(), "rb");
        const bool read = in && std::fread(file.data(), 1, file.size(), in) == file.size();
        if (in) std::fclose(in);
        if (!read) {
            error = "cannot read the file";
            return false;
        }
        // Only the headers are parsed at this point; they give the size and alpha flag needed to
        // reserve and size the pixel buffer before the costly decoding.
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
            error = "bad WebP: not a WebP image";
            return false;
        }
        if (features.has_animation) {
            error = "unsupported WebP: an animation (convert its frames one by one)";
            return false;
        }
        if (features.width <= 0 || features.height <= 0) {
            error = "bad WebP: image size out of range";
            return false;
        }
        // These fields must be filled in before rowBytes() is used below, where it decides the
        // reservation, the buffer size and the stride.
        info_.width = uint32_t(features.width);
        info_.height = uint32_t(features.height);
        info_.bits = 8;
        info_.colourChannels = 3;
        info_.alpha = features.has_alpha != 0;
        try {
            pixelReservation_ = MemoryReservation(SaturatingProduct(info_.rowBytes(), info_.height),
                                                  "a WebP image of " + std::to_string(info_.width) +
                                                      " x " + std::to_string(info_.height) +
                                                      " pixels is decoded whole and");
        } catch (const ToolError &refused) {
            error = refused.message;
            return false;
        }
        pixels_.resize(info_.rowBytes() * info_.height);
        // The stride is exactly one row, so rows lie back to back in pixels_ and readRows() can
        // copy several with one memcpy.
        const int stride = int(info_.rowBytes());
        const uint8_t *decoded = info_.alpha
                                     ? WebPDecodeRGBAInto(file.data(), file.size(), pixels_.data(),
                                                          pixels_.size(), stride)
                                     : WebPDecodeRGBInto(file.data(), file.size(), pixels_.data(),
                                                         pixels_.size(), stride);
        if (!decoded) {
            error = "bad WebP: the picture cannot be decoded";
            return false;
        }
        // The 0 lets the mux borrow the bytes of `file` instead of copying them. `file` is
        // declared earlier and so outlives the mux.
        const WebPData data{file.data(), file.size()};
        const MuxPointer mux(WebPMuxCreate(&data, 0));
        info_.icc = Chunk(mux.get(), "ICCP");
        std::vector<uint8_t> exif = Chunk(mux.get(), "EXIF");
        // Some writers keep JPEG's "Exif\0\0" in front of the block.
        const size_t skip =
            exif.size() >= 6 && std::memcmp(exif.data(), kExifPrefix, 6) == 0 ? 6 : 0;
        // A 20-byte chunk with the prefix passes its last 14 bytes to the parser. A chunk of just
        // the prefix fails the test (6 > 6) and counts as having no EXIF.
        if (exif.size() > skip)
            ParseExifBlock({exif.data() + skip, exif.size() - skip}, info_.metadata);
        const std::vector<uint8_t> xmp = Chunk(mux.get(), "XMP ");
        info_.metadata.xmp.assign(xmp.begin(), xmp.end());
        return true;
    }

    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        // nextRow_ never passes the height, so the unsigned subtraction cannot wrap. With a height
        // of 100 and 96 rows read, a request for 4 succeeds and one for 5 fails without copying
        // anything.
        if (rows > info_.height - nextRow_) {
            error = "rows missing";
            return false;
        }
        const size_t bytes = info_.rowBytes();
        std::memcpy(buffer, pixels_.data() + bytes * nextRow_, bytes * rows);
        nextRow_ += rows;
        return true;
    }

  private:
    MemoryReservation fileReservation_, pixelReservation_;
    std::vector<uint8_t> pixels_;
    uint32_t nextRow_ = 0;
};

class WebpWriter final : public ImageWriter {
  public:
    bool open(const std::string &path, const ImageInfo &info, uint32_t quality, bool lossless,
              std::string &error) {
        if (info.colourChannels != 1 && info.colourChannels != 3) {
            error = "WebP holds RGB images only; write CMYK as .tif or .jpg";
            return false;
        }
        if (info.bits != 8) {
            error = "WebP holds 8-bit samples only (leave out --out-bits 16, or write .png/.tif)";
            return false;
        }
        if (info.width > kLargestSide || info.height > kLargestSide) {
            error = "image too large for WebP (at most 16383 pixels a side)";
            return false;
        }
        info_ = info;
        path_ = path;
        quality_ = quality;
        lossless_ = lossless;
        // Counts what pixels_ holds per pixel, not what the caller sends: grey input also takes 3
        // here, or 4 with alpha.
        channels_ = info.alpha ? 4 : 3;
        try {
            // The picture, and the encoder's own copy and output, which are of the same order.
            reservation_ =
                MemoryReservation(SaturatingProduct(size_t(info.width) * channels_, info.height, 3),
                                  "a WebP image of " + std::to_string(info.width) + " x " +
                                      std::to_string(info.height) + " pixels is encoded whole and");
        } catch (const ToolError &refused) {
            error = refused.message;
            return false;
        }
        // Reserving the full size up front keeps writeRows() from reallocating, which would
        // briefly hold the old and the new buffer together.
        pixels_.reserve(size_t(info.width) * channels_ * info.height);
        // The file is made now, so that a folder that cannot be written fails before the work.
        FILE *probe = std::fopen(path.c_str(), "wb");
        if (!probe) {
            error = "cannot open for writing";
            return false;
        }
        // The probe leaves an empty file, replacing any earlier contents; finish() opens the path
        // again for the real bytes.
        std::fclose(probe);
        return true;
    }

    bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &) override {
        const size_t pixels = size_t(info_.width) * rows;
        // Colour input already has the layout of pixels_, so whole rows are appended unchanged.
        if (info_.colourChannels == 3) {
            pixels_.insert(pixels_.end(), buffer, buffer + pixels * channels_);
            return true;
        }
        // Grey (and alpha) repeated into R, G and B.
        const uint32_t samples = info_.samples();
        // Grey with alpha has two samples a pixel: pixel 3 takes its grey from buffer[6] and its
        // alpha from buffer[7], and becomes four bytes.
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t grey = buffer[p * samples];
            pixels_.insert(pixels_.end(), {grey, grey, grey});
            if (info_.alpha) pixels_.push_back(buffer[p * samples + 1]);
        }
        return true;
    }

    bool finish(std::string &error) override {
        // The advanced interface, for `exact`: colours under transparent pixels are kept, as
        // a colour conversion must.
        WebPConfig config;
        WebPPicture picture;
        WebPMemoryWriter memory;
        if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
            error = "cannot write WebP: the encoder is not the one this tool was built with";
            return false;
        }
        WebPMemoryWriterInit(&memory);
        config.lossless = lossless_ ? 1 : 0;
        // In lossless mode libwebp reads quality as compression effort, not as picture loss, so
        // the caller's value is not used there.
        config.quality = lossless_ ? 75.0f : float(quality_);
        config.exact = 1;
        // Lossless coding works on ARGB samples and lossy coding on YUV. The flag has to be set
        // before the import, which converts the pixels to the chosen form.
        picture.use_argb = lossless_ ? 1 : 0;
        picture.width = int(info_.width);
        picture.height = int(info_.height);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &memory;
        const int stride = int(info_.width * channels_);
        const bool encodedOk =
            (info_.alpha ? WebPPictureImportRGBA(&picture, pixels_.data(), stride)
                         : WebPPictureImportRGB(&picture, pixels_.data(), stride)) &&
            WebPEncode(&config, &picture);
        WebPPictureFree(&picture);
        // Swapping with an empty vector gives the memory back, which clear() would not, before the
        // mux makes its own copies. The picture is gone afterwards, so finish() can encode only
        // once.
        std::vector<uint8_t>().swap(pixels_);
        uint8_t *encoded = memory.mem;
        const size_t size = memory.size;
        if (!encodedOk || !size || !encoded) {
            WebPMemoryWriterClear(&memory);
            error = "cannot write WebP: the encoder failed";
            return false;
        }
        // At first this merely points at the encoder's buffer, which `memory` owns. After
        // WebPMuxAssemble it holds a separate allocation; `muxed` records that, so that
        // WebPDataClear is called only in that case.
        WebPData assembled{encoded, size};
        bool muxed = false;
        const std::vector<uint8_t> exif = BuildExifBlock(info_.metadata);
        if (!info_.icc.empty() || !exif.empty() || !info_.metadata.xmp.empty()) {
            const WebPData bitstream{encoded, size};
            const MuxPointer mux(WebPMuxCreate(&bitstream, 1));
            // An empty item counts as success without adding a chunk, so only metadata that exists
            // is stored.
            auto set = [&](const char *name, const uint8_t *bytes, size_t length) {
                const WebPData chunk{bytes, length};
                return length == 0 || WebPMuxSetChunk(mux.get(), name, &chunk, 1) == WEBP_MUX_OK;
            };
            const auto *xmp = reinterpret_cast<const uint8_t *>(info_.metadata.xmp.data());
            // The null test comes first because `set` uses the mux, and the chunks must be in
            // place before assembly.
            if (!mux || !set("ICCP", info_.icc.data(), info_.icc.size()) ||
                !set("EXIF", exif.data(), exif.size()) ||
                !set("XMP ", xmp, info_.metadata.xmp.size()) ||
                WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
                WebPMemoryWriterClear(&memory);
                error = "cannot write WebP: its metadata chunks could not be added";
                return false;
            }
            muxed = true;
        }
        FILE *file = std::fopen(path_.c_str(), "wb");
        bool written =
            file && std::fwrite(assembled.bytes, 1, assembled.size, file) == assembled.size;
        // Buffered bytes may reach the disk only in fclose, so its result counts too. It is called
        // before `written` is looked at, so the file is closed even after a short write.
        if (file) written = std::fclose(file) == 0 && written;
        if (muxed) WebPDataClear(&assembled);
        WebPMemoryWriterClear(&memory);
        if (!written) error = "cannot write WebP: the file could not be completed";
        return written;
    }

  private:
    ImageInfo info_;
    std::string path_;
    uint32_t quality_ = 90;
    bool lossless_ = false;
    uint32_t channels_ = 3;
    MemoryReservation reservation_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

bool IsWebpSignature(const uint8_t *magic, size_t size) {
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is not compared.
    // Testing the size first keeps both comparisons inside the buffer.
    return size >= 12 && std::memcmp(magic, "RIFF", 4) == 0 &&
           std::memcmp(magic + 8, "WEBP", 4) == 0;
}

std::unique_ptr<ImageReader> OpenWebpReader(const std::string &path, std::string &error) {
    auto reader = std::make_unique<WebpReader>();
    if (!reader->open(path, error)) return nullptr;
    return reader;
}

std::unique_ptr<ImageWriter> OpenWebpWriter(const std::string &path, const ImageInfo &info,
                                            uint32_t quality, bool lossless, std::string &error) {
    auto writer = std::make_unique<WebpWriter>();
    // A writer is returned only once the format limits, the memory and the path have been
    // accepted; otherwise the result is null and `error` has the reason.
    if (!writer->open(path, info, quality, lossless, error)) return nullptr;
    return writer;
}

}  // namespace qv2tool
