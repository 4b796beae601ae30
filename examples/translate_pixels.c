/* Translates a few RGB colours through a chain of two profiles and prints the results.
 *
 *   qv2_example_translate SOURCE.icc DESTINATION.icc
 *
 * Without arguments the built-in sRGB-like profile is converted to the built-in Lab profile. */
#include <qv2/api.h>
#include <stdio.h>

/* The standard number is used only when no name is given. */
static ProfileHandle open_profile(const char *name, uint32_t standard) {
    if (name) return QV2OpenICCProfile(QV2_SOURCE_FILE, name, 0);
    return QV2CreateStandardProfile(standard);
}

int main(int argc, char **argv) {
    ProfileHandle chain[2];
    uint32_t intents[2] = {QV2_INTENT_PERCEPTUAL, QV2_INTENT_PERCEPTUAL};
    /* Four pixels of three interleaved bytes: white, red, a medium green and a dark grey. */
    static const uint8_t in[4 * 3] = {255, 255, 255, 255, 0, 0, 0, 128, 0, 20, 20, 20};
    uint8_t out[4 * 4] = {0};
    TransformHandle transform;
    uint32_t i, c, outChannels;

    /* Each argument falls back separately, so a single argument replaces the source and keeps the
       built-in Lab destination. */
    chain[0] = open_profile(argc > 1 ? argv[1] : NULL, 0x40008u);
    chain[1] = open_profile(argc > 2 ? argv[2] : NULL, QV2_STANDARD_LAB);
    if (!chain[0] || !chain[1]) {
        fprintf(stderr, "cannot open a profile: code %u\n", QV2GetLastError());
        return 1;
    }
    transform = QV2CreateTransform(chain, 2, intents, 2, NULL, 0, QV2_BUILD_AUTO8);
    /* The transform is used after this point without its profiles, and closing them before the
       test covers both outcomes. */
    QV2CloseProfile(chain[0]);
    QV2CloseProfile(chain[1]);
    if (!transform) {
        fprintf(stderr, "cannot build the transform: code %u\n", QV2GetLastError());
        return 1;
    }
    /* The input array has three bytes per pixel, so the channel count is tested first; the || then
       skips the translation for other sources. */
    if (QV2GetInputChannels(transform) != 3 || !QV2TranslateColors8(transform, in, 4, out)) {
        fprintf(stderr, "cannot translate: code %u\n", QV2GetLastError());
        QV2DeleteTransform(transform);
        return 1;
    }
    outChannels = QV2GetOutputChannels(transform);
    for (i = 0; i < 4; ++i) {
        printf("%3u %3u %3u ->", in[3 * i], in[3 * i + 1], in[3 * i + 2]);
        /* Output pixels are packed without gaps: with three channels, pixel 2 starts at index 6. */
        for (c = 0; c < outChannels; ++c) printf(" %3u", out[outChannels * i + c]);
        printf("\n");
    }
    QV2DeleteTransform(transform);
    return 0;
}
