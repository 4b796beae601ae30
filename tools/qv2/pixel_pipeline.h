// Runs rows of an image through a transform in bands, on several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "image_io.h"
#include "qv2/extensions.h"
#include "worker_pool.h"

namespace qv2tool {

// Progress on stderr: Auto shows it on a terminal for images of 4 megapixels and more.
enum class ProgressMode { Auto, Quiet, Always };
bool ShowProgress(ProgressMode mode, uint64_t pixels);

// "out.tif   45%  1.2 s  31.4 Mpx/s  about 2 s left", redrawn in place.
class Progress {
  public:
    Progress(bool enabled, const std::string &label, uint32_t totalRows, uint64_t pixelsPerRow);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void update(uint32_t rowsDone);

  private:
    bool enabled_;
    std::string label_;
    uint32_t total_;
    uint64_t pixelsPerRow_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false, finished_ = false;
};

struct PipelineOptions {
    unsigned threads = 1;
    uint32_t bits = 8;        // bits the transform takes and gives
    uint32_t outputBits = 8;  // bits written
    bool progress = false;
    std::string label;          // names the output in errors and beside the progress
    std::string progressLabel;  // instead of `label` beside the progress, when given
    std::string inputName;      // named in read errors
};

// Converts every row of `reader` through `transform` into `writer`. The transform's input must
// match the image's colour channels; an alpha channel is carried over unchanged. Throws ToolError.
void ConvertImage(ImageReader &reader, ImageWriter &writer, TransformHandle transform,
                  const ImageInfo &outputInfo, const PipelineOptions &options);

// Rows per band for images of this row size: bounded memory whatever the height.
uint32_t BandRows(const ImageInfo &info);

// Translates `pixels` pixels of `bits`-bit samples, split across the pool's threads; throws
// ToolError with the library's code on failure.
void TranslateParallel(WorkerPool &pool, TransformHandle transform, const void *in, void *out,
                       size_t pixels, uint32_t bits);

// A buffer of `bytes` bytes whose pages are touched only when written (no zero fill).
inline std::unique_ptr<uint8_t[]> RawBuffer(size_t bytes) {
    return std::make_unique_for_overwrite<uint8_t[]>(bytes ? bytes : 1);
}

// Sample conversions between 8 and 16 bits.
inline uint16_t Widen(uint8_t v) { return uint16_t(v * 257); }
inline uint8_t Narrow(uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32895) >> 16); }
inline uint32_t ChangeDepth(uint32_t v, uint32_t from, uint32_t to) {
    if (from == to) return v;
    return from == 8 ? Widen(uint8_t(v)) : Narrow(uint16_t(v));
}

// Sample i of a row buffer of `bits`-bit samples in host order (8-bit ones are bytes).
inline uint32_t LoadSample(const uint8_t *row, size_t i, uint32_t bits) {
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    return row[i];
}

inline void StoreSample(uint8_t *row, size_t i, uint32_t bits, uint32_t v) {
    if (bits == 16) {
        const uint16_t s = uint16_t(v);
        std::memcpy(row + 2 * i, &s, 2);
    } else {
        row[i] = uint8_t(v);
    }
}

}  // namespace qv2tool
