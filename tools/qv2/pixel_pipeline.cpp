#include "pixel_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common.h"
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

// The library's layout of packed samples: grey, RGB (any three channels) or CMYK (any four), with
// alpha last; 0 for layouts it has none of (grey or CMYK with alpha).
uint32_t PixelFormat(uint32_t colours, uint32_t bits, bool alpha) {
    const bool wide = bits == 16;
    if (alpha) return colours == 3 ? (wide ? QV2_PIXEL_RGBA16 : QV2_PIXEL_RGBA8) : 0;
    switch (colours) {
        case 1:
            return wide ? QV2_PIXEL_GREY16 : QV2_PIXEL_GREY8;
        case 3:
            return wide ? QV2_PIXEL_RGB16 : QV2_PIXEL_RGB8;
        case 4:
            return wide ? QV2_PIXEL_CMYK16 : QV2_PIXEL_CMYK8;
        default:
            return 0;
    }
}

// Translates rows of one layout into another on the calling thread; a failure keeps the first
// code seen, read on the thread that failed.
void TranslateRows(TransformHandle transform, const uint8_t *in, uint32_t inFormat,
                   size_t inRowBytes, uint8_t *out, uint32_t outFormat, size_t outRowBytes,
                   size_t width, size_t rows, std::atomic<uint32_t> &failure) {
    if (!QV2TranslateImage(transform, in, inFormat, ptrdiff_t(inRowBytes), out, outFormat,
                           ptrdiff_t(outRowBytes), uint32_t(width), uint32_t(rows), 1)) {
        uint32_t none = kNoFailure;
        failure.compare_exchange_strong(none, QV2GetLastError());
    }
}

// Grey and CMYK images with alpha, for which the library has no layout: their colours go
// through it alone, and the alpha is set aside and put back here.
struct AlphaApart {
    const ImageInfo &in, &out;

    // The colour samples of pixels [first, end) without their alpha.
    void strip(const uint8_t *source, uint8_t *colours, size_t first, size_t end) const {
        const uint32_t samples = in.samples(), n = in.colourChannels;
        for (size_t p = first; p < end; ++p)
            for (uint32_t c = 0; c < n; ++c)
                StoreSample(colours, p * n + c, in.bits,
                            LoadSample(source, p * samples + c, in.bits));
    }

    // Translated colours of pixels [first, end) with the source's alpha (or an opaque one).
    void join(const uint8_t *colours, const uint8_t *source, uint8_t *target, size_t first,
              size_t end) const {
        const uint32_t samples = out.samples(), n = out.colourChannels;
        const uint32_t opaque = out.bits == 16 ? 65535u : 255u;
        for (size_t p = first; p < end; ++p) {
            for (uint32_t c = 0; c < n; ++c)
                StoreSample(target, p * samples + c, out.bits,
                            LoadSample(colours, p * n + c, out.bits));
            const uint32_t alpha =
                in.alpha
                    ? ChangeDepth(LoadSample(source, p * in.samples() + in.colourChannels, in.bits),
                                  in.bits, out.bits)
                    : opaque;
            StoreSample(target, p * samples + n, out.bits, alpha);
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
    const uint32_t inChannels = QV2GetInputChannels(transform);
    const uint32_t outChannels = QV2GetOutputChannels(transform);
    const size_t inStride = size_t(inChannels) * (bits / 8);
    const size_t outStride = size_t(outChannels) * (bits / 8);
    const uint32_t inFormat = PixelFormat(inChannels, bits, false);
    const uint32_t outFormat = PixelFormat(outChannels, bits, false);
    // Small jobs are not worth a thread; every thread gets its own slice.
    const size_t minimum = 4096;
    const size_t slices = std::clamp<size_t>(pixels / minimum, 1, pool.size());
    const size_t share = pixels / slices;
    std::atomic<uint32_t> failure{kNoFailure};
    pool.run(slices, [&](size_t slice) {
        const size_t first = share * slice;
        const size_t count = slice + 1 == slices ? pixels - first : share;
        TranslateRows(transform, static_cast<const uint8_t *>(in) + first * inStride, inFormat,
                      count * inStride, static_cast<uint8_t *>(out) + first * outStride, outFormat,
                      count * outStride, count, 1, failure);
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
    // Grey goes through a transform whose end is a grey profile as three equal channels, which
    // the library's grey layouts stand for.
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
    // The library reads and writes the image's own rows, but for alpha beside grey or CMYK.
    uint32_t inFormat = PixelFormat(in.colourChannels, in.bits, in.alpha);
    uint32_t outFormat = PixelFormat(outputInfo.colourChannels, outputInfo.bits, outputInfo.alpha);
    const bool stripIn = inFormat == 0, joinOut = outFormat == 0;
    if (stripIn) inFormat = PixelFormat(in.colourChannels, in.bits, false);
    if (joinOut) outFormat = PixelFormat(outputInfo.colourChannels, outputInfo.bits, false);
    const size_t colourInRow = width * in.colourChannels * (in.bits / 8);
    const size_t colourOutRow = width * outputInfo.colourChannels * (outputInfo.bits / 8);
    const uint32_t chunksWanted = std::min<uint32_t>(band, 4 * std::max(options.threads, 1u));
    const uint32_t chunkRows = encodeRows ? encodeRows : std::max<uint32_t>(1, band / chunksWanted);
    const size_t chunksPerBand = (band + chunkRows - 1) / chunkRows;
    const uint64_t sourceBytes = SaturatingProduct(in.rowBytes(), band);
    const uint64_t colourInBytes = stripIn ? SaturatingProduct(colourInRow, band) : 0;
    const uint64_t colourOutBytes = joinOut ? SaturatingProduct(colourOutRow, band) : 0;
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
    uint8_t *const translateIn = stripIn ? colourIn.get() : source.get();
    uint8_t *const translateOut = joinOut ? colourOut.get() : result.get();
    const size_t translateInRow = stripIn ? colourInRow : in.rowBytes();
    const size_t translateOutRow = joinOut ? colourOutRow : outputInfo.rowBytes();
    Progress progress(options.progress,
                      options.progressLabel.empty() ? options.label : options.progressLabel,
                      in.height, in.width);
    std::string error;

    // Each band is cut into chunks of rows that the threads take from start to end: the
    // library's translation and, where the writer can, encoding. The threads start after the
    // buffers are in place, so that when memory is short the buffers get it and the work runs
    // on fewer threads; no more start than there are chunks.
    WorkerPool pool(unsigned(std::min<size_t>(options.threads, chunksPerBand)));
    const AlphaApart alpha{in, outputInfo};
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
            if (stripIn) alpha.strip(source.get(), translateIn, first, end);
            TranslateRows(transform, translateIn + firstRow * translateInRow, inFormat,
                          translateInRow, translateOut + firstRow * translateOutRow, outFormat,
                          translateOutRow, width, chunkCount, failure);
            if (joinOut) alpha.join(translateOut, source.get(), result.get(), first, end);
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
