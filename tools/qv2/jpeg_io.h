// JPEG images through libjpeg-turbo: grey, RGB and CMYK, 8-bit, baseline or progressive in,
// baseline out. CMYK is stored as Adobe's applications store it, inverted (0 = full ink) and
// flagged by an Adobe APP14 marker; a profile travels in APP2 "ICC_PROFILE" segments, split over
// as many as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image_io.h"

namespace qv2tool {

bool IsJpegSignature(const uint8_t *magic, size_t size);
std::unique_ptr<ImageReader> OpenJpegReader(const std::string &path, std::string &error);
// `quality` (1 to 100) sets the compression; 8-bit samples, no alpha.
std::unique_ptr<ImageWriter> OpenJpegWriter(const std::string &path, const ImageInfo &info,
                                            uint32_t quality, std::string &error);

}  // namespace qv2tool
