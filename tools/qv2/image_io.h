// Streaming image readers and writers for PNG, TIFF and JPEG (jpeg_io.h): rows come and go in
// bands so that a conversion never holds a whole image (except for interlaced PNG, which libpng
// cannot stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv2tool {

enum class ImageFormat { Png, Tiff, Jpeg };

struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colourChannels = 0;  // 1 grey, 3 RGB or 4 CMYK
    bool alpha = false;           // one extra sample after the colour channels
    uint32_t bits = 8;            // 8 or 16
    std::vector<uint8_t> icc;     // embedded profile, empty when there is none
    std::string iccProblem;       // why a profile the file carries could not be taken out of it
    uint32_t quality = 90;        // JPEG quality, 1 to 100, for writers

    uint32_t samples() const { return colourChannels + (alpha ? 1 : 0); }
    size_t rowBytes() const { return size_t(width) * samples() * (bits / 8); }
};

class ImageReader {
  public:
    virtual ~ImageReader() = default;
    const ImageInfo &info() const { return info_; }
    // Reads the next `rows` rows into `buffer` (rowBytes() each, samples in host order).
    virtual bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) = 0;

  protected:
    ImageInfo info_;
};

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    virtual bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) = 0;
    virtual bool finish(std::string &error) = 0;
};

// Picks the format by the file's first bytes (reading) or its extension (writing).
std::unique_ptr<ImageReader> OpenImageReader(const std::string &path, std::string &error);
bool FormatForPath(const std::string &path, ImageFormat &format);
// "PNG", "TIFF" or "JPEG" when the file starts as such an image does, else null.
const char *ImageFormatName(const std::string &path);
// The output's depth and alpha as the format named by `path` can hold them: JPEG keeps 8 bits
// (unless `bitsGiven`, which the writer then refuses) and no alpha. Says what was dropped.
std::string FitToFormat(const std::string &path, ImageInfo &info, bool bitsGiven);
std::unique_ptr<ImageWriter> OpenImageWriter(const std::string &path, const ImageInfo &info,
                                             std::string &error);

}  // namespace qv2tool
