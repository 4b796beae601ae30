// What the fuzz targets do with one input; shared with the regression test that replays every
// input the fuzzers ever found.
#pragma once
#include <cstddef>
#include <cstdint>

// Profile bytes: open from memory, load every tag, ask for support, check validity, build
// transforms alone and beside a built-in profile, translate a few pixels, close.
void RunProfileInput(const uint8_t *data, size_t size);

// Transform image bytes: load from memory, query, translate, save, export as device links,
// expand and write a hardware table.
void RunTransformInput(const uint8_t *data, size_t size);
