// What an image says about itself besides its pixels and its profile, carried from an input to
// its output: the EXIF block (camera settings, date, GPS), the baseline TIFF text tags (Artist,
// Copyright, ...), the resolution, the Orientation, XMP and IPTC. One model for every format; each
// reader fills it from its own containers and each writer stores what its format can hold.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qv2tool {

// One field of a TIFF-structured directory, its value in big-endian order (or, when `raw`, the
// four bytes of the field as a file holds them: an offset left where it points).
struct ExifEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;
    bool raw = false;
};

struct ImageMetadata {
    std::vector<ExifEntry> exif;  // the EXIF directory, without its interoperability pointer
    std::vector<ExifEntry> gps;   // the GPS directory
    // Baseline TIFF texts by tag: ImageDescription, Make, Model, Software, DateTime, Artist,
    // Copyright and the like, as every format's EXIF block or TIFF directory holds them.
    std::vector<std::pair<uint16_t, std::string>> texts;
    uint16_t orientation = 0;     // 1 to 8; 0 when not given
    uint16_t resolutionUnit = 0;  // 1 none, 2 inch, 3 centimetre; 0 when no resolution is given
    double xResolution = 0, yResolution = 0;
    std::string xmp;            // the XMP packet
    std::vector<uint8_t> iptc;  // IPTC-IIM records

    bool empty() const;
    const std::string *text(uint16_t tag) const;
    void setText(uint16_t tag, const std::string &value);  // replaces, or adds in tag order
    // What the EXIF directory says that a converted image makes untrue: its colour space becomes
    // "uncalibrated", as the embedded profile now rules.
    void convertedBetweenProfiles();
};

// The text tags the model keeps, in tag order.
std::span<const uint16_t> TextTags();
constexpr uint16_t kTagArtist = 315, kTagCopyright = 33432, kTagImageDescription = 270,
                   kTagSoftware = 305;

// Reads `size` bytes at `offset` into `out`; false when they are not all there.
using ByteSource = std::function<bool(uint64_t offset, size_t size, uint8_t *out)>;

// A TIFF-structured EXIF block, as JPEG's APP1 (after "Exif\0\0"), PNG's eXIf and WebP's EXIF
// chunk hold it: its first directory's texts, resolution and Orientation and its EXIF and GPS
// directories go into `metadata`; the rest (thumbnail, layout fields) is left. False when the
// block is not TIFF-structured; damaged fields are skipped.
bool ParseExifBlock(std::span<const uint8_t> block, ImageMetadata &metadata);
// The block for what `metadata` holds (big-endian), empty when it holds none of that.
std::vector<uint8_t> BuildExifBlock(const ImageMetadata &metadata);

// One directory of a TIFF-structured source at `offset` (little-endian when `little`), values in
// big-endian order. Bounded: a damaged directory gives what could be read.
std::vector<ExifEntry> ReadDirectory(const ByteSource &source, bool little, uint64_t offset);

// After libtiff has written a classic TIFF file: adds the EXIF and GPS directories of
// `metadata`, and a copy of the first directory that points to them, at the end of the file.
bool AppendExifDirectories(const std::string &path, const ImageMetadata &metadata,
                           std::string &error);

// IPTC records inside Photoshop's image resources (JPEG's APP13 "Photoshop 3.0"), and back.
std::vector<uint8_t> IptcFromPhotoshop(std::span<const uint8_t> resources);
std::vector<uint8_t> PhotoshopFromIptc(std::span<const uint8_t> iptc);

// Dots per inch from a resolution and its unit (0 when unknown), and the unit's name.
double DotsPerInch(double resolution, uint16_t unit);

}  // namespace qv2tool
