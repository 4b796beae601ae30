// A 5 x 7 pixel font (capitals, digits and a little punctuation) for the labels drawn into
// images, at any whole-number scale.
#pragma once

#include <cstdint>
#include <string>

namespace qv2tool {

// An 8-bit RGB canvas.
struct Canvas {
    uint8_t *pixels;
    uint32_t width, height;
};

constexpr uint32_t kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;

// Width in pixels of `text` at `scale` (lower case is drawn as capitals).
uint32_t TextWidth(const std::string &text, uint32_t scale);

// Draws `text` with its top left corner at (x, y), clipped to the canvas; characters the font
// lacks are left as gaps.
void DrawText(const Canvas &canvas, uint32_t x, uint32_t y, const std::string &text, uint32_t scale,
              uint8_t grey = 0);

}  // namespace qv2tool
