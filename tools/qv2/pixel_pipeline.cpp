#include "pixel_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common.h"
#include "grey.h"

namespace qv2tool {

uint32_t BandRows(const ImageInfo &info) {
    // About 16 MiB of source rows per band, at least a few rows per thread.
    const size_t target = size_t(16) << 20;
    const size_t bytes = std::max<size_t>(info.rowBytes(), 1);
    return uint32_t(std::clamp<size_t>(target / bytes, 16, 4096));
}

bool TranslateParallel(TransformHandle transform, const void *in, void *out, size_t pixels,
                       uint32_t bits, unsigned threads) {
    const size_t inStride = size_t(QV2GetInputChannels(transform)) * (bits / 8);
    const size_t outStride = size_t(QV2GetOutputChannels(transform)) * (bits / 8);
    // Small jobs are not worth a thread; every thread gets its own slice of rows.
    const size_t minimum = 4096;
    const unsigned used = unsigned(std::clamp<size_t>(pixels / minimum, 1, std::max(threads, 1u)));
    std::atomic<bool> ok{true};
    auto run = [&](size_t first, size_t count) {
        const auto *src = static_cast<const uint8_t *>(in) + first * inStride;
        auto *dst = static_cast<uint8_t *>(out) + first * outStride;
        const uint32_t result =
            bits == 16 ? QV2TranslateColors16(transform, reinterpret_cast<const uint16_t *>(src),
                                              uint32_t(count), reinterpret_cast<uint16_t *>(dst))
                       : QV2TranslateColors8(transform, src, uint32_t(count), dst);
        if (!result) ok = false;
    };
    std::vector<std::thread> workers;
    const size_t share = pixels / used;
    for (unsigned t = 1; t < used; ++t) {
        const size_t first = share * t;
        const size_t count = t + 1 == used ? pixels - first : share;
        workers.emplace_back(run, first, count);
    }
    run(0, used == 1 ? pixels : share);
    for (std::thread &worker : workers) worker.join();
    return ok;
}

namespace {

class Progress {
  public:
    Progress(bool enabled, const std::string &label, uint32_t total)
        : enabled_(enabled), label_(label), total_(total) {}
    void update(uint32_t done) {
        if (!enabled_ || total_ == 0) return;
        const unsigned percent = unsigned(uint64_t(done) * 100 / total_);
        if (percent == last_) return;
        last_ = percent;
        const int filled = int(percent / 4);
        std::fprintf(stderr, "\r%s [%.*s%*s] %3u%%", label_.c_str(), filled,
                     "#########################", 25 - filled, "", percent);
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    std::string label_;
    uint32_t total_;
    unsigned last_ = ~0u;
};

}  // namespace

void ConvertImage(ImageReader &reader, ImageWriter &writer, TransformHandle transform,
                  const ImageInfo &outputInfo, const PipelineOptions &options) {
    const ImageInfo &in = reader.info();
    const uint32_t inColour = QV2GetInputChannels(transform);
    const uint32_t outColour = QV2GetOutputChannels(transform);
    // Grey goes through a grey profile's RGB equivalent (grey.h): repeated into R, G and B on
    // the way in, taken from one channel on the way out.
    const bool greyIn = in.colourChannels == 1 && inColour == 3;
    const bool greyOut = outputInfo.colourChannels == 1 && outColour == 3;
    if (inColour != in.colourChannels && !greyIn)
        throw ToolError{"the transform takes " + std::to_string(inColour) +
                        " channels but the image has " + std::to_string(in.colourChannels)};
    if (outColour != outputInfo.colourChannels && !greyOut)
        throw ToolError{"the transform gives " + std::to_string(outColour) +
                        " channels but the output image expects " +
                        std::to_string(outputInfo.colourChannels)};

    const uint32_t band = BandRows(in);
    const size_t width = in.width;
    const uint32_t bytesPerSample = options.bits / 8;
    std::vector<uint8_t> source(in.rowBytes() * band);
    std::vector<uint8_t> colourIn(width * band * inColour * bytesPerSample);
    std::vector<uint8_t> colourOut(width * band * outColour * bytesPerSample);
    std::vector<uint8_t> result(outputInfo.rowBytes() * band);
    Progress progress(options.progress, options.label, in.height);
    std::string error;

    for (uint32_t row = 0; row < in.height; row += band) {
        const uint32_t rows = std::min(band, in.height - row);
        const size_t pixels = width * rows;
        if (!reader.readRows(source.data(), rows, error))
            throw ToolError{options.inputName + ": " + error};

        // Colour samples at the transform's depth; alpha stays in the source buffer.
        const uint32_t inSamples = in.samples();
        for (size_t p = 0; p < pixels; ++p)
            for (uint32_t c = 0; c < inColour; ++c)
                StoreSample(colourIn.data(), p * inColour + c, options.bits,
                            ChangeDepth(LoadSample(source.data(), p * inSamples + (greyIn ? 0 : c),
                                                   in.bits),
                                        in.bits, options.bits));

        if (!TranslateParallel(transform, colourIn.data(), colourOut.data(), pixels, options.bits,
                               options.threads))
            FailWithLibraryCode("cannot translate the pixels");

        const uint32_t outSamples = outputInfo.samples();
        const uint32_t written = outputInfo.colourChannels;
        for (size_t p = 0; p < pixels; ++p) {
            for (uint32_t c = 0; c < written; ++c)
                StoreSample(
                    result.data(), p * outSamples + c, outputInfo.bits,
                    ChangeDepth(LoadSample(colourOut.data(),
                                           p * outColour + (greyOut ? kGreyOutputChannel : c),
                                           options.bits),
                                options.bits, outputInfo.bits));
            if (outputInfo.alpha) {
                const uint32_t alpha =
                    in.alpha ? ChangeDepth(LoadSample(source.data(),
                                                      p * inSamples + in.colourChannels, in.bits),
                                           in.bits, outputInfo.bits)
                             : (outputInfo.bits == 16 ? 65535u : 255u);
                StoreSample(result.data(), p * outSamples + written, outputInfo.bits, alpha);
            }
        }
        if (!writer.writeRows(result.data(), rows, error))
            throw ToolError{options.label + ": " + error};
        progress.update(row + rows);
    }
    if (!writer.finish(error)) throw ToolError{options.label + ": " + error};
}

}  // namespace qv2tool
