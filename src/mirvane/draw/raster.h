#pragma once

// A picture drawn without Qt, for mirvane-cli: RGB pixels, filled
// rectangles, text in a small bitmap font of our own, and the PNG file.

#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/draw/axes.h"

namespace mirvane {

class Raster {
public:
    // Every glyph of the font is 5 dots wide; capitals and digits stand 7
    // dots high, and the tails of g, p, q and y reach 2 below them. A
    // character takes 6 dots across (one between characters), times the
    // scale.
    static constexpr int glyph_width = 5, cap_height = 7, descent = 2, advance = 6;

    // `width` by `height` pixels of `background`.
    Raster(int width, int height, Rgb background);

    int width() const { return width_; }
    int height() const { return height_; }
    // Pixels outside the picture are left out; colours are clamped to 0..1.
    void put(int x, int y, Rgb colour);
    Rgb at(int x, int y) const;
    void fill(int x, int y, int w, int h, Rgb colour);
    // The outline of the rectangle, `thickness` pixels inside it.
    void frame(int x, int y, int w, int h, int thickness, Rgb colour);

    // How many pixels `text` takes along its line at `scale`.
    static int text_width(const std::string& text, int scale);
    // Draws `text` with its top left at (x, y); `upwards` turns it a quarter
    // to the left, so that it reads from the bottom up and (x, y) is its
    // bottom left. Digits, letters, blanks and . , - + _ [ ] ( ) : = < > % /
    // ' have glyphs; any other byte is drawn as '?'.
    void text(int x, int y, const std::string& text, int scale, Rgb colour, bool upwards = false);

    // The picture as a PNG file: 8-bit RGB, no interlace. Throws Error
    // ("FileError") if it cannot be compressed.
    std::string png() const;

private:
    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

}  // namespace mirvane
