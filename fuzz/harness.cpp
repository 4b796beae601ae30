#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "qv2/api.h"
#include "qv2/extensions.h"

using namespace qv2;

namespace {

void Exercise(TransformHandle t) {
    if (t == nullptr) return;
    uint8_t in8[4 * 16], out8[4 * 16];
    uint16_t in16[4 * 16], out16[4 * 16];
    for (unsigned i = 0; i < 4 * 16; ++i) {
        in8[i] = uint8_t(i * 37);
        in16[i] = uint16_t(i * 9973);
    }
    QV2TranslateColors8(t, in8, 16, out8);
    QV2TranslateColors16(t, in16, 16, out16);
    QV2DeleteTransform(t);
}

constexpr uint32_t PICKS = 4 * 6 * 4;  // chains, build modes, intents
constexpr size_t PIN_OFFSET = 100;     // first reserved header byte; the reader ignores it

// The construction an input gets: byte 100 minus one when that byte is set (so a stored or
// minimised input keeps its construction), else an FNV-1a hash of all the bytes (so unpinned
// inputs, the seeds among them, spread over every construction).
uint32_t Pick(const uint8_t *data, size_t size) {
    if (size > PIN_OFFSET && data[PIN_OFFSET] != 0) return (data[PIN_OFFSET] - 1u) % PICKS;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h % PICKS;
}

// One construction per input: building a table walks every grid node, and doing all of them
// for every input would leave the fuzzer too slow to explore the readers. Across inputs the
// profile is built alone, as source and as destination beside the built-in sRGB-like profile,
// and in the middle of a three-profile chain, in every build mode and intent.
void Build(ProfileHandle p, uint32_t pick) {
    ProfileHandle srgb = QV2CreateStandardProfile(0x40008u);
    ProfileHandle chains[4][3] = {{p}, {p, srgb}, {srgb, p}, {srgb, p, srgb}};
    const uint32_t counts[4] = {1, 2, 2, 3};
    const uint32_t chain = pick % 4, mode = pick / 4 % 6, intent = pick / 24 % 4;
    const uint32_t intents[3] = {intent, (intent + 1) % 4, intent};
    Exercise(QV2CreateTransform(chains[chain], counts[chain], intents, counts[chain], nullptr, 0,
                                int32_t(mode)));
    // Pairs in the 16-bit automatic mode also get black-point compensation, which reads the
    // profile's tables once more at points of their own.
    if (counts[chain] == 2 && mode == QV2_BUILD_AUTO16) {
        const uint32_t compensated[2] = {intent & 1u, intent & 1u};  // perceptual or relative
        Exercise(QV2CreateTransform(chains[chain], 2, compensated, 2, nullptr, 0,
                                    int32_t(QV2_BUILD_AUTO16 | QV2_BUILD_BPC)));
    }
    QV2CloseProfile(srgb);
}

// Sixteen pixels of each width through a loaded transform, sized by its own channel counts.
void Translate(TransformHandle t) {
    const unsigned in = QV2GetInputChannels(t), out = QV2GetOutputChannels(t);
    std::vector<uint8_t> in8(16 * in + 1), out8(16 * out + 1);
    std::vector<uint16_t> in16(16 * in + 1), out16(16 * out + 1);
    for (size_t i = 0; i < in8.size(); ++i) {
        in8[i] = uint8_t(i * 31);
        in16[i] = uint16_t(i * 7919);
    }
    QV2TranslateColors8(t, in8.data(), 16, out8.data());
    QV2TranslateColors16(t, in16.data(), 16, out16.data());
}

}  // namespace

void RunProfileInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return;
    const uint32_t pick = Pick(data, size);
    ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_MEMORY, data, uint32_t(size));
    if (p != nullptr) {
        ProfileSupportInfo support;
        ProfileLoadTags(p, 0xFFFFFFFFu);
        QV2GetProfileSupportInfo(p, &support);
        Build(p, pick);
        QV2CloseProfile(p);
    }
    ProfileSource source{};
    source.sourceType = QV2_PROFILE_FROM_MEMORY;
    source.sourceValue = uint32_t(size);
    source.sourcePointer = data;
    ProfileCheckResult result;
    CMPCheckProfileValid(nullptr, &source, &result);

    // The same bytes as a file: the reader then trusts the size field over the block's length.
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/qv2-fuzz-profile-%d.icc", int(getpid()));
    if (FILE *f = std::fopen(name, "wb")) {
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) == 0 && written) {
            if (ProfileHandle q = QV2OpenICCProfile(QV2_SOURCE_FILE, name, 0)) {
                ProfileSupportInfo support;
                ProfileLoadTags(q, pick % 2 ? 0xFFFFFFFFu : 0x1F1u);
                QV2GetProfileSupportInfo(q, &support);
                QV2CloseProfile(q);
            }
            const ProfileExpectation expected{0x02000000u, 0x6D6E7472u /* mntr */,
                                              0x52474220u /* RGB */, 0x58595A20u /* XYZ */};
            source.sourceType = QV2_PROFILE_FROM_FILE;
            source.sourceValue = 0;
            source.sourcePointer = name;
            CMPCheckProfileValid(&expected, &source, &result);
        }
        std::remove(name);
    }
}

void RunTransformInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > (8u << 20)) return;

    // The same bytes as a transform file: the loader believes the size field (up to its limit)
    // and the file's length decides whether that many bytes are there. Saving it again goes
    // through the temporary file and rename.
    char file[64];
    std::snprintf(file, sizeof file, "/tmp/qv2-fuzz-transform-%d.qv2", int(getpid()));
    if (FILE *f = std::fopen(file, "wb")) {
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) == 0 && written) {
            if (TransformHandle t = QV2LoadTransform(QV2_SOURCE_FILE, file)) {
                Translate(t);
                QV2SaveTransform(t, QV2_SOURCE_FILE, file, 0);
                QV2DeleteTransform(t);
            }
        }
        std::remove(file);
    }

    // A memory image carries its own size at offset 4; a caller hands over at least that many
    // bytes, so images that claim more than the input holds are not a caller's call.
    const uint32_t claimed =
        uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    if (claimed > size) return;
    std::vector<uint8_t> image(data, data + size);
    TransformHandle t = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
    if (t == nullptr) return;

    QV2GetInputColorSpace(t);
    QV2GetOutputColorSpace(t);
    Translate(t);

    std::vector<uint8_t> saved(QV2GetTransformSize(t));
    QV2SaveTransform(t, QV2_SOURCE_MEMORY, saved.data(), uint32_t(saved.size()));

    char link[64];
    std::snprintf(link, sizeof link, "/tmp/qv2-fuzz-link-%d.icc", int(getpid()));
    QV2SaveTransformToIcc(t, QV2_LUT_MFT2, link);
    QV2SaveTransformToIcc(t, QV2_LUT_MFT1, link);
    std::remove(link);
    std::remove((std::string(link) + ".bak").c_str());

    if (QV2ExpandTransform(t, 3, 4)) {
        const uint32_t hw = QV2GetHWSize(t);
        if (hw != 0 && hw < (1u << 20)) {
            std::vector<uint8_t> table(hw);
            QV2SaveTransformToHW(t, QV2_SOURCE_MEMORY, table.data(), hw, QV2_BYTE_ORDER_BIG_ENDIAN);
        }
    }
    QV2DeleteTransform(t);
}
