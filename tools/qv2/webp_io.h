// WebP images through libwebp: RGB with or without alpha, 8-bit, lossy or lossless; the
// profile, EXIF and XMP in the container's ICCP, EXIF and XMP chunks (libwebpmux). libwebp
// decodes and encodes whole pictures, so a WebP image is held whole, within the memory limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image_io.h"

namespace qv2tool {

bool IsWebpSignature(const uint8_t *magic, size_t size);
std::unique_ptr<ImageReader> OpenWebpReader(const std::string &path, std::string &error);
// Grey is written as RGB (WebP has no grey); `quality` 1 to 100 for lossy pictures.
std::unique_ptr<ImageWriter> OpenWebpWriter(const std::string &path, const ImageInfo &info,
                                            uint32_t quality, bool lossless, std::string &error);

}  // namespace qv2tool
