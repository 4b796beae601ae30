// Accuracy of translations against an exact reference, shared by the accuracy test and the
// accuracy benchmark: Little CMS unoptimised, in doubles, relative colorimetric, on the same
// profile files. Colours are a 9-point lattice of the input space plus pseudo-random ones; each
// result is compared in CIEDE2000 (the output's Lab through the output profile, in doubles) with
// the exact result, and the floor is the exact result rounded to the output depth. Matrix-shaper
// chains also count the output codes that differ from the exact rounded value, and their bias.
// Grey, RGB and CMYK data are measured; a grey end is three equal channels on libqv2's side.
#pragma once
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qv2/api.h"
#include "support/random.h"

namespace accuracy {

struct Chain {
    const char *name;
    const char *source;  // file names, in the data folder, or paths with a folder
    const char *destination;
    bool sixteen;
    uint32_t inputs, outputs;  // 1 (grey), 3 or 4
    // Little CMS's pixel types (PT_YCbCr etc.) of the ends; 0: grey, RGB or CMYK by the count.
    uint32_t inputType = 0, outputType = 0;
};

// Mean and largest CIEDE2000, and the share of output codes off the exact rounded value with
// their mean signed difference (in codes).
struct Figures {
    double mean = 0, max = 0, codesOff = 0, bias = 0;
};

// Everything one chain is measured on, computed once: the colours, the exact outputs (0..1) and
// their Lab values.
struct Reference {
    Chain chain;
    std::string folder;
    std::vector<double> colours;  // inputs, 0..1, the codes of the input depth
    std::vector<double> exact;    // outputs, 0..1
    std::vector<cmsCIELab> exactLab;
    uint32_t count = 0;
    double maxCode() const { return chain.sixteen ? 65535.0 : 255.0; }
};

inline cmsUInt32Number PixelType(uint32_t channels, uint32_t type) {
    return type != 0 ? type : channels == 4 ? PT_CMYK : channels == 1 ? PT_GRAY : PT_RGB;
}
// Little CMS's format of pixels of `bytes` bytes a channel, 0 for doubles.
inline cmsUInt32Number Format(uint32_t channels, uint32_t type, uint32_t bytes) {
    return (bytes == 0 ? FLOAT_SH(1) : 0) | COLORSPACE_SH(PixelType(channels, type)) |
           CHANNELS_SH(channels) | BYTES_SH(bytes);
}
inline cmsUInt32Number DoubleFormat(uint32_t channels, uint32_t type = 0) {
    return Format(channels, type, 0);
}
// Little CMS reads and writes ink doubles (CMYK, CMY) as percentages.
inline double DoubleScale(uint32_t channels, uint32_t type = 0) {
    const cmsUInt32Number t = PixelType(channels, type);
    return t == PT_CMYK || t == PT_CMY ? 100.0 : 1.0;
}

inline std::string PathOf(const std::string &folder, const char *name) {
    return std::string(name).find('/') != std::string::npos ? name : folder + "/" + name;
}

// libqv2 takes and gives a grey end as three equal channels.
inline uint32_t LibraryChannels(uint32_t channels) { return channels == 1 ? 3 : channels; }

// Lab of output values (0..1) through the output profile, unoptimised doubles.
inline bool LabOf(const Reference &r, const std::vector<double> &outputs,
                  std::vector<cmsCIELab> &lab) {
    const uint32_t o = r.chain.outputs;
    cmsHPROFILE out = cmsOpenProfileFromFile(PathOf(r.folder, r.chain.destination).c_str(), "r");
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = out && labProfile
                          ? cmsCreateTransform(out, DoubleFormat(o, r.chain.outputType), labProfile,
                                               TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                          : nullptr;
    if (t) {
        std::vector<double> scaled(outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i)
            scaled[i] = outputs[i] * DoubleScale(o, r.chain.outputType);
        lab.resize(outputs.size() / o);
        cmsDoTransform(t, scaled.data(), lab.data(), cmsUInt32Number(lab.size()));
        cmsDeleteTransform(t);
    }
    if (labProfile) cmsCloseProfile(labProfile);
    if (out) cmsCloseProfile(out);
    return t != nullptr;
}

// The colours (a lattice of `points` per channel, none for 0, then `random` pseudo-random
// colours of the input depth) and their exact outputs. The lattice's colours are nodes of the
// peer's grids, which favours it on small samples.
inline bool MakeReference(const Chain &chain, const std::string &folder, uint32_t random,
                          Reference &r, uint32_t points = 9) {
    r.chain = chain;
    r.folder = folder;
    const uint32_t i = chain.inputs, o = chain.outputs;
    const double max = r.maxCode();
    uint32_t lattice = points < 2 ? 0 : 1;
    for (uint32_t c = 0; c < i && lattice != 0; ++c) lattice *= points;
    r.count = lattice + random;
    r.colours.resize(std::size_t(r.count) * i);
    for (uint32_t n = 0; n < lattice; ++n) {
        for (uint32_t c = 0, m = n; c < i; ++c, m /= points) {
            r.colours[std::size_t(n) * i + (i - 1 - c)] =
                std::floor((m % points) * max / (points - 1) + 0.5) / max;
        }
    }
    fixtures::Random rnd(20270102u + i * 7 + o);
    for (std::size_t v = std::size_t(lattice) * i; v < r.colours.size(); ++v) {
        r.colours[v] = double((rnd.next() >> 8) % (uint32_t(max) + 1)) / max;
    }
    cmsHPROFILE in = cmsOpenProfileFromFile(PathOf(folder, chain.source).c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(PathOf(folder, chain.destination).c_str(), "r");
    cmsHTRANSFORM t = in && out ? cmsCreateTransform(in, DoubleFormat(i, chain.inputType), out,
                                                     DoubleFormat(o, chain.outputType),
                                                     INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                : nullptr;
    if (t) {
        std::vector<double> scaled(r.colours.size());
        for (std::size_t v = 0; v < scaled.size(); ++v)
            scaled[v] = r.colours[v] * DoubleScale(i, chain.inputType);
        r.exact.resize(std::size_t(r.count) * o);
        cmsDoTransform(t, scaled.data(), r.exact.data(), r.count);
        for (double &e : r.exact)
            e = std::fmin(1.0, std::fmax(0.0, e / DoubleScale(o, chain.outputType)));
        cmsDeleteTransform(t);
    }
    if (in) cmsCloseProfile(in);
    if (out) cmsCloseProfile(out);
    return t != nullptr && LabOf(r, r.exact, r.exactLab);
}

// Figures of output codes (0..max) against the reference.
inline bool Measure(const Reference &r, const std::vector<double> &codes, Figures &f) {
    const double max = r.maxCode();
    std::vector<double> outputs(codes.size());
    double off = 0, bias = 0;
    for (std::size_t v = 0; v < codes.size(); ++v) {
        outputs[v] = codes[v] / max;
        const double exact = r.exact[v] * max;
        off += codes[v] != std::floor(exact + 0.5) ? 1 : 0;
        bias += codes[v] - exact;
    }
    std::vector<cmsCIELab> lab;
    if (!LabOf(r, outputs, lab)) return false;
    f = Figures{};
    for (uint32_t n = 0; n < r.count; ++n) {
        const double de = cmsCIE2000DeltaE(&lab[n], &r.exactLab[n], 1, 1, 1);
        f.mean += de;
        f.max = std::fmax(f.max, de);
    }
    f.mean /= r.count;
    f.codesOff = off / double(codes.size());
    f.bias = bias / double(codes.size());
    return true;
}

// The exact results rounded to the output depth: what no engine of that depth can beat.
inline bool Floor(const Reference &r, Figures &f) {
    std::vector<double> codes(r.exact.size());
    for (std::size_t v = 0; v < codes.size(); ++v)
        codes[v] = std::floor(r.exact[v] * r.maxCode() + 0.5);
    return Measure(r, codes, f);
}

// The colours as codes of the input depth.
template <typename S>
std::vector<S> InputCodes(const Reference &r) {
    std::vector<S> v(r.colours.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = S(std::floor(r.colours[i] * r.maxCode() + 0.5));
    return v;
}

// The input codes as libqv2 takes them (a grey one three times) and room for its outputs.
template <typename S>
void LibraryPixels(const Reference &r, const std::vector<S> &codes, std::vector<S> &in,
                   std::vector<S> &out) {
    const uint32_t i = r.chain.inputs, li = LibraryChannels(i);
    in.resize(std::size_t(r.count) * li);
    for (std::size_t n = 0; n < r.count; ++n)
        for (uint32_t c = 0; c < li; ++c) in[n * li + c] = codes[n * i + (i == 1 ? 0 : c)];
    out.resize(std::size_t(r.count) * LibraryChannels(r.chain.outputs));
}

// libqv2's outputs as codes of the chain's output (a grey one from the middle channel).
template <typename S>
void LibraryCodes(const Reference &r, const std::vector<S> &out, std::vector<double> &codes) {
    const uint32_t o = r.chain.outputs, lo = LibraryChannels(o);
    for (std::size_t n = 0; n < r.count; ++n)
        for (uint32_t c = 0; c < o; ++c) codes[n * o + c] = out[n * lo + (o == 1 ? 1 : c)];
}

// libqv2 in the given mode (QV2_BUILD_AUTO8/16, optionally with build flags).
inline bool MeasureLibrary(const Reference &r, int32_t mode, Figures &f) {
    ProfileHandle chain[2] = {
        QV2OpenICCProfile(QV2_SOURCE_FILE, PathOf(r.folder, r.chain.source).c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_FILE, PathOf(r.folder, r.chain.destination).c_str(), 0)};
    uint32_t intents[1] = {QV2_INTENT_RELATIVE};
    TransformHandle t =
        chain[0] && chain[1] ? QV2CreateTransform(chain, 2, intents, 1, nullptr, 0, mode) : nullptr;
    if (chain[0]) QV2CloseProfile(chain[0]);
    if (chain[1]) QV2CloseProfile(chain[1]);
    if (!t) return false;
    std::vector<double> codes(std::size_t(r.count) * r.chain.outputs);
    bool ok;
    if (r.chain.sixteen) {
        std::vector<uint16_t> in, out;
        LibraryPixels(r, InputCodes<uint16_t>(r), in, out);
        ok = QV2TranslateColors16(t, in.data(), int32_t(r.count), out.data()) != 0;
        LibraryCodes(r, out, codes);
    } else {
        std::vector<uint8_t> in, out;
        LibraryPixels(r, InputCodes<uint8_t>(r), in, out);
        ok = QV2TranslateColors8(t, in.data(), int32_t(r.count), out.data()) != 0;
        LibraryCodes(r, out, codes);
    }
    QV2DeleteTransform(t);
    return ok && Measure(r, codes, f);
}

// Little CMS's own path: its default flags on the same depth.
inline bool MeasureLittleCms(const Reference &r, Figures &f) {
    const uint32_t i = r.chain.inputs, o = r.chain.outputs;
    const uint32_t bytes = r.chain.sixteen ? 2 : 1;
    cmsHPROFILE in = cmsOpenProfileFromFile(PathOf(r.folder, r.chain.source).c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(PathOf(r.folder, r.chain.destination).c_str(), "r");
    cmsHTRANSFORM t = in && out ? cmsCreateTransform(in, Format(i, r.chain.inputType, bytes), out,
                                                     Format(o, r.chain.outputType, bytes),
                                                     INTENT_RELATIVE_COLORIMETRIC, 0)
                                : nullptr;
    if (in) cmsCloseProfile(in);
    if (out) cmsCloseProfile(out);
    if (!t) return false;
    std::vector<double> codes(std::size_t(r.count) * o);
    if (r.chain.sixteen) {
        std::vector<uint16_t> src = InputCodes<uint16_t>(r), dst(codes.size());
        cmsDoTransform(t, src.data(), dst.data(), r.count);
        for (std::size_t v = 0; v < codes.size(); ++v) codes[v] = dst[v];
    } else {
        std::vector<uint8_t> src = InputCodes<uint8_t>(r), dst(codes.size());
        cmsDoTransform(t, src.data(), dst.data(), r.count);
        for (std::size_t v = 0; v < codes.size(); ++v) codes[v] = dst[v];
    }
    cmsDeleteTransform(t);
    return Measure(r, codes, f);
}

}  // namespace accuracy
