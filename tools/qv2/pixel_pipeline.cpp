#include "pixel_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common.h"
#include "grey.h"
#include "memory_budget.h"

namespace qv2tool {

uint32_t BandRows(const ImageInfo &info) {
    // About 16 MiB of source rows per band (less under a small memory limit): enough work for
    // every thread, bounded memory however tall or wide the image.
    const size_t target = size_t(std::min<uint64_t>(uint64_t(16) << 20, MemoryLimit() / 16));
    const size_t bytes = std::max<size_t>(info.rowBytes(), 1);
    return uint32_t(std::clamp<size_t>(target / bytes, 1, 4096));
}

namespace {

constexpr uint32_t kNoFailure = ~0u;

// Translates one slice on the calling thread; a failure keeps the first code seen, read on the
// thread that failed.
void TranslateSlice(TransformHandle transform, const uint8_t *in, uint8_t *out, size_t pixels,
                    uint32_t bits, std::atomic<uint32_t> &failure) {
    const uint32_t ok =
        bits == 16 ? QV2TranslateColors16(transform, reinterpret_cast<const uint16_t *>(in),
                                          uint32_t(pixels), reinterpret_cast<uint16_t *>(out))
                   : QV2TranslateColors8(transform, in, uint32_t(pixels), out);
    if (!ok) {
        uint32_t none = kNoFailure;
        failure.compare_exchange_strong(none, QV2GetLastError());
    }
}

// How the samples of a chunk of pixels reach the transform and leave it.
struct Repacking {
    const ImageInfo &in, &out;
    uint32_t bits;                 // the transform's
    uint32_t inColour, outColour;  // the transform's channels
    bool greyIn, greyOut;

    // Image samples [first, end) (pixels) into the transform's input: grey repeated into R, G
    // and B, the depth changed, alpha left out.
    void unpack(const uint8_t *source, uint8_t *target, size_t first, size_t end) const {
        const uint32_t samples = in.samples();
        for (size_t p = first; p < end; ++p)
            for (uint32_t c = 0; c < inColour; ++c)
                StoreSample(target, p * inColour + c, bits,
                            ChangeDepth(LoadSample(source, p * samples + (greyIn ? 0 : c), in.bits),
                                        in.bits, bits));
    }

    // The transform's output into image samples: one channel of grey, the depth changed, the
    // input's alpha (or an opaque one) after the colours.
    void pack(const uint8_t *translated, const uint8_t *source, uint8_t *target, size_t first,
              size_t end) const {
        const uint32_t written = out.colourChannels, samples = out.samples();
        const uint32_t opaque = out.bits == 16 ? 65535u : 255u;
        for (size_t p = first; p < end; ++p) {
            for (uint32_t c = 0; c < written; ++c)
                StoreSample(
                    target, p * samples + c, out.bits,
                    ChangeDepth(
                        LoadSample(translated, p * outColour + (greyOut ? kGreyOutputChannel : c),
                                   bits),
                        bits, out.bits));
            if (!out.alpha) continue;
            const uint32_t alpha =
                in.alpha
                    ? ChangeDepth(LoadSample(source, p * in.samples() + in.colourChannels, in.bits),
                                  in.bits, out.bits)
                    : opaque;
            StoreSample(target, p * samples + written, out.bits, alpha);
        }
    }
};

void ThrowOnFailure(const std::atomic<uint32_t> &failure) {
    if (failure != kNoFailure)
        throw ToolError{"cannot translate the pixels: " + CodeInWords(failure)};
}

}  // namespace

void TranslateParallel(WorkerPool &pool, TransformHandle transform, const void *in, void *out,
                       size_t pixels, uint32_t bits) {
    const size_t inStride = size_t(QV2GetInputChannels(transform)) * (bits / 8);
    const size_t outStride = size_t(QV2GetOutputChannels(transform)) * (bits / 8);
    // Small jobs are not worth a thread; every thread gets its own slice.
    const size_t minimum = 4096;
    const size_t slices = std::clamp<size_t>(pixels / minimum, 1, pool.size());
    const size_t share = pixels / slices;
    std::atomic<uint32_t> failure{kNoFailure};
    pool.run(slices, [&](size_t slice) {
        const size_t first = share * slice;
        const size_t count = slice + 1 == slices ? pixels - first : share;
        TranslateSlice(transform, static_cast<const uint8_t *>(in) + first * inStride,
                       static_cast<uint8_t *>(out) + first * outStride, count, bits, failure);
    });
    ThrowOnFailure(failure);
}

bool ShowProgress(ProgressMode mode, uint64_t pixels) {
    if (mode == ProgressMode::Quiet) return false;
    if (mode == ProgressMode::Always) return true;
    return isatty(2) && pixels >= (uint64_t(4) << 20);
}

Progress::Progress(bool enabled, const std::string &label, uint32_t totalRows,
                   uint64_t pixelsPerRow)
    : enabled_(enabled),
      label_(label),
      total_(totalRows),
      pixelsPerRow_(pixelsPerRow),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    if (drawn_ && !finished_) std::fputc('\n', stderr);
}

void Progress::update(uint32_t done) {
    if (!enabled_ || total_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = done >= total_;
    // A few redraws a second are enough to see it move.
    if (!last && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fraction = double(done) / total_;
    const double rate = elapsed > 0 ? double(done) * double(pixelsPerRow_) / elapsed / 1e6 : 0;
    char text[160];
    if (last)
        std::snprintf(text, sizeof text, "100%%  %.1f s  %.1f Mpx/s", elapsed, rate);
    else if (done == 0 || elapsed <= 0)
        std::snprintf(text, sizeof text, "%3u%%  %.1f s", unsigned(fraction * 100), elapsed);
    else
        std::snprintf(text, sizeof text, "%3u%%  %.1f s  %.1f Mpx/s  about %.0f s left",
                      unsigned(fraction * 100), elapsed, rate,
                      elapsed * (1 - fraction) / fraction + 0.5);
    // Padded, so that a shorter line covers the last one.
    std::fprintf(stderr, "\r%s  %-48s", label_.c_str(), text);
    if (last) {
        std::fputc('\n', stderr);
        finished_ = true;
    }
    std::fflush(stderr);
}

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

    // Writers that encode chunks independently get whole chunks, encoded on the threads.
    const uint32_t encodeRows = writer.chunkRows();
    uint32_t band = BandRows(in);
    if (encodeRows) band = std::max(band / encodeRows, 1u) * encodeRows;
    const size_t width = in.width;
    const uint32_t bytesPerSample = options.bits / 8;
    // Samples go straight to the transform when they are already as it takes them, and from
    // it straight to the output when nothing is added or changed.
    const bool directIn = !greyIn && in.samples() == inColour && in.bits == options.bits;
    const bool directOut = !greyOut && !outputInfo.alpha && outputInfo.bits == options.bits;
    const uint32_t chunksWanted = std::min<uint32_t>(band, 4 * std::max(options.threads, 1u));
    const uint32_t chunkRows = encodeRows ? encodeRows : std::max<uint32_t>(1, band / chunksWanted);
    const size_t chunksPerBand = (band + chunkRows - 1) / chunkRows;
    const uint64_t sourceBytes = SaturatingProduct(in.rowBytes(), band);
    const uint64_t colourInBytes =
        directIn ? 0 : SaturatingProduct(width * band, inColour, bytesPerSample);
    const uint64_t colourOutBytes =
        directOut ? 0 : SaturatingProduct(width * band, outColour, bytesPerSample);
    const uint64_t resultBytes = SaturatingProduct(outputInfo.rowBytes(), band);
    // Encoded chunks for a band, and a chunk's worth of scratch for each thread that encodes.
    const uint64_t encodedBytes =
        encodeRows ? SaturatingProduct(writer.chunkBound(chunkRows), chunksPerBand) +
                         SaturatingProduct(outputInfo.rowBytes() * chunkRows,
                                           std::min<size_t>(options.threads, chunksPerBand))
                   : 0;
    MemoryReservation reservation(
        sourceBytes + colourInBytes + colourOutBytes + resultBytes + encodedBytes,
        options.inputName + ": converting rows of " + std::to_string(in.width) + " pixels");
    const auto source = RawBuffer(size_t(sourceBytes));
    const auto colourIn = RawBuffer(size_t(colourInBytes));
    const auto colourOut = RawBuffer(size_t(colourOutBytes));
    const auto result = RawBuffer(size_t(resultBytes));
    std::vector<std::vector<uint8_t>> encoded(encodeRows ? chunksPerBand : 0);
    uint8_t *const translateIn = directIn ? source.get() : colourIn.get();
    uint8_t *const translateOut = directOut ? result.get() : colourOut.get();
    Progress progress(options.progress,
                      options.progressLabel.empty() ? options.label : options.progressLabel,
                      in.height, in.width);
    std::string error;

    // Each band is cut into chunks of rows that the threads take from start to end: samples
    // in, transform, samples out and, where the writer can, encoding. The threads start after
    // the buffers are in place, so that when memory is short the buffers get it and the work
    // runs on fewer threads; no more start than there are chunks.
    WorkerPool pool(unsigned(std::min<size_t>(options.threads, chunksPerBand)));
    const Repacking repacking{in, outputInfo, options.bits, inColour, outColour, greyIn, greyOut};
    for (uint32_t row = 0; row < in.height; row += band) {
        const uint32_t rows = std::min(band, in.height - row);
        if (!reader.readRows(source.get(), rows, error))
            throw ToolError{options.inputName + ": " + error};

        std::atomic<uint32_t> failure{kNoFailure};
        std::atomic<bool> encodeFailed{false};
        std::string encodeError;
        std::mutex encodeErrorMutex;
        const size_t chunks = (rows + chunkRows - 1) / chunkRows;
        pool.run(chunks, [&](size_t chunk) {
            const uint32_t firstRow = uint32_t(chunk) * chunkRows;
            const uint32_t chunkCount = std::min(chunkRows, rows - firstRow);
            const size_t first = size_t(firstRow) * width;
            const size_t end = first + size_t(chunkCount) * width;
            if (!directIn) repacking.unpack(source.get(), translateIn, first, end);
            TranslateSlice(transform, translateIn + first * inColour * bytesPerSample,
                           translateOut + first * outColour * bytesPerSample, end - first,
                           options.bits, failure);
            if (!directOut) repacking.pack(translateOut, source.get(), result.get(), first, end);
            if (!encodeRows) return;
            std::string chunkError;
            if (!writer.encodeChunk(result.get() + outputInfo.rowBytes() * firstRow, chunkCount,
                                    encoded[chunk], chunkError) &&
                !encodeFailed.exchange(true)) {
                const std::lock_guard<std::mutex> lock(encodeErrorMutex);
                encodeError = chunkError;
            }
        });
        ThrowOnFailure(failure);
        if (encodeFailed) throw ToolError{options.label + ": " + encodeError};
        if (encodeRows) {
            for (size_t chunk = 0; chunk < chunks; ++chunk)
                if (!writer.writeChunk(encoded[chunk],
                                       std::min(chunkRows, rows - uint32_t(chunk) * chunkRows),
                                       error))
                    throw ToolError{options.label + ": " + error};
        } else if (!writer.writeRows(result.get(), rows, error)) {
            throw ToolError{options.label + ": " + error};
        }
        progress.update(row + rows);
    }
    if (!writer.finish(error)) throw ToolError{options.label + ": " + error};
}

}  // namespace qv2tool
