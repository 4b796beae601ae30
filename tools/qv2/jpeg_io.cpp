/*
 * Decodes and encodes JPEG images band by band through libjpeg, behind the general reader and
 * writer interfaces. On reading, open() parses the header, reserves memory for a progressive
 * image, starts decompression, and then gathers the ICC profile and metadata from the saved
 * markers; rows follow on request. On writing, open() checks that JPEG can hold the image, builds
 * the metadata segments and emits the headers; the rows come next and finish() completes the file.
 * Calls that can fail inside libjpeg sit in small private methods that set a jump point and return
 * false, with the text left in a shared error record.
 */
#include "jpeg_io.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"
#include "memory_budget.h"

namespace qv2tool {
namespace {

constexpr size_t kIccHeader = 14;  // "ICC_PROFILE\0", sequence number, segment count
// Eleven characters and the terminating NUL fill the array exactly, so comparing sizeof kIccName
// bytes checks the NUL as well.
constexpr char kIccName[12] = "ICC_PROFILE";

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// setjmp of the call in progress. Every function that sets the jump point keeps only trivially
// destructible locals, and the message stays in this record.
struct JpegErrors {
    // Must stay the first member: the callbacks get a pointer to this manager and cast it to the
    // whole record, which works because both have the same address.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;  // data ended early: libjpeg only warns and fills in grey
};

void JpegErrorExit(j_common_ptr info) {
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    (*info->err->format_message)(info, errors->message);
    // Makes the pending setjmp return 1, so the method that set it returns false. The message has
    // to be formatted before this, since nothing after the jump runs.
    std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    // Only warnings that mean lost image data count; the rest (extra bytes between markers and
    // the like) are common in files that decode well.
    const int code = info->err->msg_code;
    // Negative levels are libjpeg's warnings; zero and above are trace messages. This must return
    // normally, because libjpeg goes on decoding after a warning.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        // The first loss is the one reported; later warnings would overwrite its text.
        if (!errors->truncated) (*info->err->format_message)(info, errors->message);
        errors->truncated = true;
    }
}

void InstallErrors(JpegErrors &errors) {
    // Fills in the whole manager with defaults, so the two handlers have to be set after it or
    // they would be overwritten.
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegMessage;
}

// The profile carried by a file's APP2 segments, put together in sequence order. `problem` says
// why segments that are there do not make a profile.
void CollectProfile(jpeg_saved_marker_ptr marker, std::vector<uint8_t> &icc, std::string &problem) {
    // One slot per segment, indexed by sequence number less one, so segments stored out of order
    // still join correctly.
    std::vector<std::vector<uint8_t>> parts;
    // Which segments were seen, apart from their bytes: a segment may carry none.
    std::vector<bool> seen;
    // Zero means that no profile segment has been met yet. That is unambiguous because a segment
    // declaring a count of zero is refused.
    uint32_t declared = 0;
    for (; marker; marker = marker->next) {
        // The length test comes first: it keeps the name comparison and the reads of bytes 12 and
        // 13 inside the segment.
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length < kIccHeader ||
            std::memcmp(marker->data, kIccName, sizeof kIccName) != 0)
            continue;
        const uint32_t sequence = marker->data[12], count = marker->data[13];
        // Keeps sequence - 1 a valid index into both vectors. Segment 3 of 2 is refused, as is a
        // segment that says 4 when an earlier one said 3.
        if (count == 0 || sequence == 0 || sequence > count || (declared && count != declared)) {
            problem = "damaged: its ICC_PROFILE segments are numbered inconsistently";
            return;
        }
        if (!declared) {
            declared = count;
            parts.resize(count);
            seen.resize(count);
        }
        if (seen[sequence - 1]) {
            problem =
                "damaged: its ICC_PROFILE segment " + std::to_string(sequence) + " appears twice";
            return;
        }
        seen[sequence - 1] = true;
        // A segment of exactly 14 bytes leaves an empty part here, which is why its presence is
        // recorded separately in seen.
        parts[sequence - 1].assign(marker->data + kIccHeader, marker->data + marker->data_length);
    }
    // With no profile segments both outputs stay empty, which callers can tell apart from a
    // damaged profile by the empty problem text.
    if (!declared) return;
    // If segments 1 and 3 of 3 were found, present is 2 and the message says that only 2 of 3 are
    // there.
    const auto present = uint32_t(std::count(seen.begin(), seen.end(), true));
    if (present != declared) {
        problem = "damaged: only " + std::to_string(present) + " of its " +
                  std::to_string(declared) + " ICC_PROFILE segments are present";
        return;
    }
    // Bytes are appended only once the set is known to be complete, so a damaged profile leaves
    // icc untouched instead of partly filled.
    for (const auto &part : parts) icc.insert(icc.end(), part.begin(), part.end());
    if (icc.empty()) problem = "damaged: its ICC_PROFILE segments hold no bytes";
}

constexpr char kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
constexpr char kPhotoshopName[] = "Photoshop 3.0";           // with its NUL
// The length field has 16 bits and counts its own two bytes, hence 65535 - 2. The identifying name
// has to fit in this as well as the data.
constexpr size_t kLargestSegment = 65533;                    // a marker's length field less itself

// Callers pass the sizeof of the name, so its trailing NULs are part of the match. The length
// check guards memcmp, and it also means that the data length less the name cannot go below zero
// in the callers.
bool SegmentStarts(jpeg_saved_marker_ptr marker, int code, const char *name, size_t length) {
    return marker->marker == code && marker->data_length >= length &&
           std::memcmp(marker->data, name, length) == 0;
}

// EXIF (APP1 "Exif"), XMP (APP1, Adobe's namespace), IPTC (APP13 "Photoshop 3.0") and the
// JFIF density.
void CollectMetadata(const jpeg_decompress_struct &jpeg, ImageMetadata &metadata) {
    // A block already filled is not replaced, so when a file repeats the XMP or IPTC segment the
    // first one with content is kept.
    for (jpeg_saved_marker_ptr marker = jpeg.marker_list; marker; marker = marker->next) {
        if (SegmentStarts(marker, JPEG_APP0 + 1, kExifName, sizeof kExifName)) {
            if (metadata.exif.empty())
                ParseExifBlock(
                    {marker->data + sizeof kExifName, marker->data_length - sizeof kExifName},
                    metadata);
        } else if (SegmentStarts(marker, JPEG_APP0 + 1, kXmpName, sizeof kXmpName)) {
            if (metadata.xmp.empty())
                metadata.xmp.assign(reinterpret_cast<const char *>(marker->data) + sizeof kXmpName,
                                    marker->data_length - sizeof kXmpName);
        } else if (SegmentStarts(marker, JPEG_APP0 + 13, kPhotoshopName, sizeof kPhotoshopName)) {
            if (metadata.iptc.empty())
                metadata.iptc = IptcFromPhotoshop({marker->data + sizeof kPhotoshopName,
                                                   marker->data_length - sizeof kPhotoshopName});
        }
    }
    // The EXIF resolution wins; JFIF's is taken when there is none (unit 0 is an aspect ratio).
    if (!metadata.resolutionUnit && jpeg.saw_JFIF_marker &&
        (jpeg.density_unit == 1 || jpeg.density_unit == 2) && jpeg.X_density && jpeg.Y_density) {
        // JFIF counts 1 for dots per inch and 2 for dots per centimetre, while the metadata uses
        // the TIFF and EXIF codes 2 and 3 for the same units. SetDensity maps them back.
        metadata.resolutionUnit = jpeg.density_unit == 1 ? 2 : 3;
        metadata.xResolution = jpeg.X_density;
        metadata.yResolution = jpeg.Y_density;
    }
}

// Before jpeg_start_compress: the resolution in the JFIF header.
void SetDensity(jpeg_compress_struct &jpeg, const ImageMetadata &metadata) {
    // Without a real unit the density stays as jpeg_set_defaults left it.
    if (metadata.resolutionUnit != 2 && metadata.resolutionUnit != 3) return;
    jpeg.density_unit = metadata.resolutionUnit == 2 ? 1 : 2;
    // The JFIF fields are whole 16-bit numbers: 299.6 is stored as 300, 0.2 is raised from 0 to 1,
    // and 70000 is cut to 65535. A zero would be ignored by CollectMetadata when the file is read
    // again.
    jpeg.X_density = UINT16(std::clamp(std::lround(metadata.xResolution), 1l, 65535l));
    jpeg.Y_density = UINT16(std::clamp(std::lround(metadata.yResolution), 1l, 65535l));
}

// One marker ready to be written: its code, and its bytes starting with the identifying name.
struct Segment {
    int code;
    std::vector<uint8_t> bytes;
};

void AddSegment(std::vector<Segment> &segments, int code, const char *name, size_t nameLength,
                const uint8_t *data, size_t size, const char *what) {
    // The subtraction is on the side of the constants, so a huge size cannot wrap round and pass.
    // For EXIF, with its 6-byte name, the largest block that fits is 65527 bytes.
    if (size > kLargestSegment - nameLength) {
        Warn(std::string("the ") + what + " is left out: it does not fit in one JPEG segment");
        // An oversized block costs a warning and not the image: writing goes on without it.
        return;
    }
    Segment segment{code, std::vector<uint8_t>(name, name + nameLength)};
    segment.bytes.insert(segment.bytes.end(), data, data + size);
    segments.push_back(std::move(segment));
}

// The segments that carry `metadata`, made before compression starts (libjpeg's error exits
// must not skip their destructors): EXIF and XMP first, as readers look for them there.
std::vector<Segment> MetadataSegments(const ImageMetadata &metadata) {
    std::vector<Segment> segments;
    const std::vector<uint8_t> exif = BuildExifBlock(metadata);
    if (!exif.empty())
        AddSegment(segments, JPEG_APP0 + 1, kExifName, sizeof kExifName, exif.data(), exif.size(),
                   "EXIF block");
    if (!metadata.xmp.empty())
        AddSegment(segments, JPEG_APP0 + 1, kXmpName, sizeof kXmpName,
                   reinterpret_cast<const uint8_t *>(metadata.xmp.data()), metadata.xmp.size(),
                   "XMP packet");
    if (!metadata.iptc.empty()) {
        // IPTC travels inside a Photoshop resource block, the wrapping that IptcFromPhotoshop
        // takes off in CollectMetadata.
        const std::vector<uint8_t> resources = PhotoshopFromIptc(metadata.iptc);
        AddSegment(segments, JPEG_APP0 + 13, kPhotoshopName, sizeof kPhotoshopName,
                   resources.data(), resources.size(), "IPTC block");
    }
    return segments;
}

class JpegReader final : public ImageReader {
  public:
    ~JpegReader() override {
        // Needed after failures too, since open() can give up at several points. The flag is set
        // once jpeg_create_decompress has returned, so a structure that was never set up is not
        // destroyed.
        if (created_) jpeg_destroy_decompress(&jpeg_);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string &path, std::string &error) {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            error = "cannot open for reading";
            return false;
        }
        // The error manager has to be in place before the decompressor is created, because
        // creation itself can report an error through it.
        InstallErrors(errors_);
        jpeg_.err = &errors_.manager;
        if (!readHeader()) {
            error = std::string("bad JPEG: ") + errors_.message;
            return false;
        }
        if (jpeg_.progressive_mode) {
            // A progressive image is decoded whole: its coefficients (two bytes a sample) must
            // fit in the memory limit before libjpeg allocates them.
            try {
                // A 4000 x 3000 image of three components asks for 4000 x 3000 x 3 x 2 =
                // 72,000,000 bytes. The reservation is held in a member so that it lasts as long
                // as the reader, and it must precede startDecompress(), where libjpeg allocates.
                wholeReservation_ = MemoryReservation(
                    SaturatingProduct(uint64_t(jpeg_.image_width) * jpeg_.image_height,
                                      uint64_t(jpeg_.num_components), 2),
                    "a progressive JPEG of " + std::to_string(jpeg_.image_width) + " x " +
                        std::to_string(jpeg_.image_height) + " pixels is decoded whole and");
            } catch (const ToolError &refused) {
                // The refusal arrives as an exception; here it becomes an ordinary failure of
                // open().
                error = refused.message;
                return false;
            }
        }
        if (!startDecompress()) {
            error = std::string("bad JPEG: ") + errors_.message;
            return false;
        }
        // The rest of the reader sizes its rows by output_components, so it has to agree with the
        // output colour space chosen in readHeader().
        const J_COLOR_SPACE stored = jpeg_.jpeg_color_space;
        if (jpeg_.output_components != (stored == JCS_GRAYSCALE             ? 1
                                        : jpeg_.out_color_space == JCS_CMYK ? 4
                                                                            : 3)) {
            error = "unsupported JPEG: unexpected number of components";
            return false;
        }
        // Bounds a row to 1048576 x 4 = 4,194,304 bytes, and rules out empty images.
        if (jpeg_.output_width == 0 || jpeg_.output_height == 0 ||
            jpeg_.output_width > (1u << 20) || jpeg_.output_height > (1u << 20)) {
            error = "bad JPEG: image size out of range";
            return false;
        }
        info_.width = jpeg_.output_width;
        info_.height = jpeg_.output_height;
        info_.bits = 8;
        info_.colourChannels = uint32_t(jpeg_.output_components);
        info_.alpha = false;
        // Adobe's applications write CMYK inverted and say so with their APP14 marker; other
        // CMYK JPEGs are rare, and the readers that matter treat them the same way.
        inverted_ = info_.colourChannels == 4 && jpeg_.saw_Adobe_marker;
        // A damaged profile does not fail the open: the image stays readable and iccProblem
        // carries the reason.
        CollectProfile(jpeg_.marker_list, info_.icc, info_.iccProblem);
        CollectMetadata(jpeg_, info_.metadata);
        return true;
    }

    bool readRows(uint8_t *buffer, uint32_t rows, std::string &error) override {
        // The truncated flag is not cleared, so once data has run out later calls fail as well. A
        // progressive file is consumed while decompression starts, so for one cut short open() may
        // succeed and the first call here then fails.
        if (!readScanlines(buffer, rows) || errors_.truncated) {
            error = std::string("bad JPEG: ") + errors_.message;
            return false;
        }
        // Undone in place after decoding: a stored 255 becomes 0, which means no ink.
        if (inverted_)
            for (size_t i = 0, n = info_.rowBytes() * rows; i < n; ++i)
                buffer[i] = uint8_t(255 - buffer[i]);
        return true;
    }

  private:
    bool readHeader() {
        // A jump point is valid only while the function that called setjmp is still running, so
        // each method that enters libjpeg has to set its own.
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&jpeg_);
        // A member and not a local, so its value is reliable after a longjmp.
        created_ = true;
        // libjpeg's own buffers stay within the limit too; beyond it decoding fails.
        jpeg_.mem->max_memory_to_use = long(std::min<uint64_t>(MemoryLimit(), LONG_MAX));
        jpeg_stdio_src(&jpeg_, file_);
        // Markers are saved only if asked for before the header is read; otherwise libjpeg skips
        // them. The limit 0xFFFF exceeds the longest segment, so none is cut.
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 13, 0xFFFF);
        jpeg_read_header(&jpeg_, TRUE);
        // The output space must be chosen before decompression starts. libjpeg turns YCCK into
        // CMYK but not CMYK into RGB, so four-component images are delivered as CMYK.
        switch (jpeg_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                jpeg_.out_color_space = JCS_GRAYSCALE;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                jpeg_.out_color_space = JCS_CMYK;
                break;
            case JCS_RGB:
            case JCS_YCbCr:
                jpeg_.out_color_space = JCS_RGB;
                break;
            default:
                // Put in the libjpeg message buffer so that open() reports it in the same way as a
                // library error.
                std::snprintf(errors_.message, sizeof errors_.message,
                              "colour space of %d components not known", jpeg_.num_components);
                return false;
        }
        return true;
    }

    // Kept apart from readHeader() so that the memory reservation can happen between the two.
    bool startDecompress() {
        if (setjmp(errors_.jump)) return false;
        jpeg_start_decompress(&jpeg_);
        return true;
    }

    bool readScanlines(uint8_t *buffer, uint32_t rows) {
        if (setjmp(errors_.jump)) return false;
        const size_t bytes = info_.rowBytes();
        for (uint32_t done = 0; done < rows;) {
            JSAMPROW row = buffer + bytes * done;
            const JDIMENSION got = jpeg_read_scanlines(&jpeg_, &row, 1);
            // Happens when more rows are asked for than remain, for example 12 when 10 are left.
            // Without this check the loop would not end.
            if (got == 0) {
                std::snprintf(errors_.message, sizeof errors_.message, "rows missing");
                return false;
            }
            done += got;
        }
        return true;
    }

    FILE *file_ = nullptr;
    jpeg_decompress_struct jpeg_{};
    // jpeg_ holds a pointer into this record, so a reader must not be copied or moved once opened.
    JpegErrors errors_;
    bool created_ = false;
    bool inverted_ = false;
    MemoryReservation wholeReservation_;
};

class JpegWriter final : public ImageWriter {
  public:
    ~JpegWriter() override {
        if (created_) jpeg_destroy_compress(&jpeg_);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string &path, const ImageInfo &info, uint32_t quality,
              std::string &error) {
        info_ = info;
        quality_ = quality;
        // These checks come before the file is opened, so an image that JPEG cannot hold does not
        // wipe out an existing file.
        if (info.bits != 8) {
            error = "JPEG holds 8-bit samples only (leave out --out-bits 16, or write .png/.tif)";
            return false;
        }
        if (info.alpha) {
            error = "JPEG has no alpha channel";
            return false;
        }
        if (info.colourChannels != 1 && info.colourChannels != 3 && info.colourChannels != 4) {
            error = "JPEG holds grey, RGB or CMYK images only";
            return false;
        }
        if (info.width > JPEG_MAX_DIMENSION || info.height > JPEG_MAX_DIMENSION) {
            error = "image too large for JPEG (at most 65500 pixels a side)";
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error = "cannot open for writing";
            return false;
        }
        // Kept in a member because start() may be left by longjmp and so must not own anything
        // with a destructor.
        segments_ = MetadataSegments(info.metadata);
        InstallErrors(errors_);
        jpeg_.err = &errors_.manager;
        if (!start()) {
            error = std::string("cannot write JPEG: ") + errors_.message;
            return false;
        }
        return true;
    }

    bool writeRows(const uint8_t *buffer, uint32_t rows, std::string &error) override {
        const size_t bytes = info_.rowBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t *row = buffer + bytes * r;
            if (info_.colourChannels == 4) {
                // Stored inverted, as the Adobe marker that libjpeg writes for CMYK promises.
                inverted_.resize(bytes);
                // The caller's rows are const, so the inversion goes into a scratch row, allocated
                // for the first row and reused after that.
                for (size_t i = 0; i < bytes; ++i) inverted_[i] = uint8_t(255 - row[i]);
                row = inverted_.data();
            }
            if (!writeScanline(row)) {
                error = std::string("cannot write JPEG: ") + errors_.message;
                return false;
            }
        }
        return true;
    }

    bool finish(std::string &error) override {
        // libjpeg treats finishing before all rows of the declared height were written as an
        // error, so a short image fails here.
        if (!end()) {
            error = std::string("cannot write JPEG: ") + errors_.message;
            return false;
        }
        // Written data may still sit in the stdio buffer, so a full disk can show up as late as
        // this flush or the close.
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        // fclose releases the stream even when it fails; clearing the pointer stops the destructor
        // from closing it again.
        file_ = nullptr;
        if (!flushed || !closed) error = "cannot write JPEG: the file could not be completed";
        return flushed && closed;
    }

  private:
    bool start() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_compress(&jpeg_);
        created_ = true;
        jpeg_stdio_dest(&jpeg_, file_);
        jpeg_.image_width = info_.width;
        jpeg_.image_height = info_.height;
        jpeg_.input_components = int(info_.colourChannels);
        jpeg_.in_color_space = info_.colourChannels == 1   ? JCS_GRAYSCALE
                               : info_.colourChannels == 4 ? JCS_CMYK
                                                           : JCS_RGB;
        // Derives its defaults from in_color_space, so that must be set first. Quality, sampling
        // and density come after, or this call would reset them.
        jpeg_set_defaults(&jpeg_);
        // TRUE limits the quantisation values to the baseline range of 1 to 255, which low
        // qualities would otherwise exceed.
        jpeg_set_quality(&jpeg_, int(quality_), TRUE);
        // From quality 90 up, full-resolution colour: halving the chroma would cost more than
        // such settings are meant to allow.
        if (info_.colourChannels == 3 && quality_ >= 90)
            jpeg_.comp_info[0].h_samp_factor = jpeg_.comp_info[0].v_samp_factor = 1;
        SetDensity(jpeg_, info_.metadata);
        // From here on the image parameters are fixed. The extra markers must follow this call and
        // precede the first row, which is why they are written right below.
        jpeg_start_compress(&jpeg_, TRUE);
        for (const Segment &segment : segments_)
            jpeg_write_marker(&jpeg_, segment.code, segment.bytes.data(),
                              unsigned(segment.bytes.size()));
        // libjpeg raises an error for an empty profile, hence the test. It splits the data into
        // numbered APP2 segments of up to 65533 - 14 = 65519 bytes, so a profile of 100000 bytes
        // takes two; CollectProfile joins them again.
        if (!info_.icc.empty())
            jpeg_write_icc_profile(&jpeg_, info_.icc.data(), unsigned(info_.icc.size()));
        return true;
    }

    bool writeScanline(const uint8_t *row) {
        if (setjmp(errors_.jump)) return false;
        // libjpeg's row type is not const, but the compressor only reads from it.
        JSAMPROW pointer = const_cast<JSAMPROW>(row);
        jpeg_write_scanlines(&jpeg_, &pointer, 1);
        return true;
    }

    bool end() {
        if (setjmp(errors_.jump)) return false;
        jpeg_finish_compress(&jpeg_);
        return true;
    }

    ImageInfo info_;
    uint32_t quality_ = 90;
    FILE *file_ = nullptr;
    jpeg_compress_struct jpeg_{};
    JpegErrors errors_;
    bool created_ = false;
    std::vector<uint8_t> inverted_;
    std::vector<Segment> segments_;
};

}  // namespace

// The start-of-image marker FF D8 and the FF that opens the next marker. The size is tested first,
// so a shorter buffer is not read past its end.
bool IsJpegSignature(const uint8_t *magic, size_t size) {
    return size >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
}

std::unique_ptr<ImageReader> OpenJpegReader(const std::string &path, std::string &error) {
    auto reader = std::make_unique<JpegReader>();
    // On failure the half-opened reader is destroyed here, which releases the libjpeg state and
    // closes the file.
    if (!reader->open(path, error)) return nullptr;
    return reader;
}

std::unique_ptr<ImageWriter> OpenJpegWriter(const std::string &path, const ImageInfo &info,
                                            uint32_t quality, std::string &error) {
    auto writer = std::make_unique<JpegWriter>();
    if (!writer->open(path, info, quality, error)) return nullptr;
    return writer;
}

}  // namespace qv2tool
