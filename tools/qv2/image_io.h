// Streaming image readers and writers for PNG, TIFF, JPEG (jpeg_io.h) and WebP (webp_io.h): rows
// come and go in bands so that a conversion never holds a whole image (except for interlaced PNG,
// which libpng cannot stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata.h"

namespace qv2tool {

enum class ImageFormat { Png, Tiff, Jpeg, Webp };

// How TIFF strips are compressed. Same: as the input TIFF (when it is one of the others), else
// Deflate.
enum class TiffCompression { Same, None, Lzw, Deflate };

struct WriteOptions {
    TiffCompression tiffCompression = TiffCompression::Deflate;
    // zlib level 0-9. The default is fast, its files a few percent larger than at 6; below 6
    // every row is filtered the same way instead of the best of five.
    int pngLevel = 3;
    uint32_t jpegQuality = 90;  // 1 to 100, for JPEG and lossy WebP
    bool webpLossless = false;
    uint32_t pages = 1;  // TIFF: pages to be written, each begun with startPage after the first
};

struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colourChannels = 0;  // 1 grey, 3 RGB or 4 CMYK
    bool alpha = false;           // one extra sample after the colour channels
    uint32_t bits = 8;            // 8 or 16
    std::vector<uint8_t> icc;     // embedded profile, empty when there is none
    std::string iccProblem;       // why a profile the file carries could not be taken out of it
    ImageMetadata metadata;       // EXIF, XMP, IPTC, texts, resolution, Orientation
    // How a TIFF input's strips are compressed; Same for other schemes and other formats.
    TiffCompression tiffCompression = TiffCompression::Same;

    uint32_t samples() const { return colourChannels + (alpha ? 1 : 0); }
    size_t rowBytes() const { return size_t(width) * samples() * (bits / 8); }
};

class ImageReader {
  public:
    virtual ~ImageReader() = default;
    const ImageInfo &info() const { return info_; }
    // Reads the next `rows` rows into `buffer` (rowBytes() each, samples in host order).
    virtual bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) = 0;
    // Images of several pages (TIFF): how many, and a move to the next, whose info() then holds.
    virtual uint32_t pages() const { return 1; }
    virtual bool nextPage(std::string &error) {
        error = "no further page";
        return false;
    }

  protected:
    ImageInfo info_;
};

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    virtual bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) = 0;
    // Ends the image (for a TIFF of several pages, the current page).
    virtual bool finish(std::string &error) = 0;
    // The next page of an image of several (TIFF), after finish() of the one before.
    virtual bool startPage(const ImageInfo &, std::string &error) {
        error = "this format holds one image";
        return false;
    }

    // Writers that can encode pieces of the image independently (TIFF strips) take rows in
    // chunks of chunkRows() (the last one may be shorter): encodeChunk runs on any thread, for
    // several chunks at once, and writeChunk stores the encoded chunks in image order instead
    // of writeRows. 0: rows go through writeRows only.
    virtual uint32_t chunkRows() const { return 0; }
    virtual bool encodeChunk(const uint8_t *, uint32_t, std::vector<uint8_t> &,
                             std::string &error) const {
        error = "this writer encodes no chunks";
        return false;
    }
    virtual bool writeChunk(const std::vector<uint8_t> &, uint32_t, std::string &error) {
        error = "this writer encodes no chunks";
        return false;
    }
    // The most bytes encodeChunk can give for a chunk of `rows` rows.
    virtual size_t chunkBound(uint32_t) const { return 0; }
};

// Picks the format by the file's first bytes (reading) or its extension (writing).
std::unique_ptr<ImageReader> OpenImageReader(const std::string &path, std::string &error);
bool FormatForPath(const std::string &path, ImageFormat &format);
// "PNG", "TIFF", "JPEG" or "WebP" when the file starts as such an image does, else null.
const char *ImageFormatName(const std::string &path);
// The output's depth and alpha as the format named by `path` can hold them: JPEG and WebP keep 8
// bits (unless `bitsGiven`, which the writer then refuses), JPEG no alpha. Says what was dropped.
std::string FitToFormat(const std::string &path, ImageInfo &info, bool bitsGiven);
std::string FitToFormat(ImageFormat format, ImageInfo &info, bool bitsGiven);
std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, const ImageInfo &info,
                                             std::string &error);
// Writes `format` whatever the name (a temporary name, for example).
std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, ImageFormat format,
                                             const ImageInfo &info, std::string &error,
                                             const WriteOptions &options = {});

}  // namespace qv2tool
