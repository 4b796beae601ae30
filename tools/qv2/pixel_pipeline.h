// Runs rows of an image through a transform in bands, on several threads.
#pragma once

#include <cstdint>
#include <string>

#include "image_io.h"
#include "qv2/api.h"

namespace qv2tool {

struct PipelineOptions {
    unsigned threads = 1;
    uint32_t bits = 8;        // bits the transform takes and gives
    uint32_t outputBits = 8;  // bits written
    bool progress = false;
    std::string label;      // shown beside the progress bar
    std::string inputName;  // named in read errors
};

// Converts every row of `reader` through `transform` into `writer`. The transform's input must
// match the image's colour channels; an alpha channel is carried over unchanged. Throws ToolError.
void ConvertImage(ImageReader &reader, ImageWriter &writer, TransformHandle transform,
                  const ImageInfo &outputInfo, const PipelineOptions &options);

// Rows per band for images of this row size: bounded memory whatever the height.
uint32_t BandRows(const ImageInfo &info);

// Translates `pixels` pixels of `bits`-bit samples, split across `threads` threads.
bool TranslateParallel(TransformHandle transform, const void *in, void *out, size_t pixels,
                       uint32_t bits, unsigned threads);

// Sample conversions between 8 and 16 bits.
inline uint16_t Widen(uint8_t v) { return uint16_t(v * 257); }
inline uint8_t Narrow(uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32895) >> 16); }

}  // namespace qv2tool
