/*
 * Keeps a picture as one byte vector of RGB triples, row by row from the top, and writes to it
 * only through put, which drops pixels outside and clamps colours. fill clips a rectangle and puts
 * each pixel in it, and frame and text are built on fill. text scales each '#' dot of the built-in
 * font to a square of scale by scale pixels. png wraps the bytes as an unfiltered 8-bit RGB image,
 * deflated with zlib, in IHDR, IDAT and IEND chunks after the PNG signature.
 */
#include "mirvane/draw/raster.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "mirvane/base/error.h"

namespace mirvane {

namespace {

// The font: seven rows of five dots per character, '#' for ink; a letter
// with a tail below the line is drawn `drop` rows lower.
struct Glyph {
    char c;
    // 35 characters, row after row; text reads dot (row, col) at row * glyph_width + col.
    const char* dots;
    // Only g, p, q and y set it, to 2, the font's descent.
    int drop = 0;
};

// clang-format off
const Glyph glyphs[] = {
    {' ', "....." "....." "....." "....." "....." "....." "....."},
    {'0', ".###." "#...#" "#..##" "#.#.#" "##..#" "#...#" ".###."},
    {'1', "..#.." ".##.." "..#.." "..#.." "..#.." "..#.." ".###."},
    {'2', ".###." "#...#" "....#" "...#." "..#.." ".#..." "#####"},
    {'3', "#####" "...#." "..#.." "...#." "....#" "#...#" ".###."},
    {'4', "...#." "..##." ".#.#." "#..#." "#####" "...#." "...#."},
    {'5', "#####" "#...." "####." "....#" "....#" "#...#" ".###."},
    {'6', "..##." ".#..." "#...." "####." "#...#" "#...#" ".###."},
    {'7', "#####" "....#" "...#." "..#.." ".#..." ".#..." ".#..."},
    {'8', ".###." "#...#" "#...#" ".###." "#...#" "#...#" ".###."},
    {'9', ".###." "#...#" "#...#" ".####" "....#" "...#." ".##.."},
    {'a', "....." "....." ".###." "....#" ".####" "#...#" ".####"},
    {'b', "#...." "#...." "#.##." "##..#" "#...#" "#...#" "####."},
    {'c', "....." "....." ".###." "#...." "#...." "#...#" ".###."},
    {'d', "....#" "....#" ".##.#" "#..##" "#...#" "#...#" ".####"},
    {'e', "....." "....." ".###." "#...#" "#####" "#...." ".###."},
    {'f', "..##." ".#..#" ".#..." "###.." ".#..." ".#..." ".#..."},
    {'g', ".####" "#...#" "#...#" "#...#" ".####" "....#" ".###.", 2},
    {'h', "#...." "#...." "#.##." "##..#" "#...#" "#...#" "#...#"},
    {'i', "..#.." "....." ".##.." "..#.." "..#.." "..#.." ".###."},
    {'j', "...#." "....." "..##." "...#." "...#." "#..#." ".##.."},
    {'k', "#...." "#...." "#..#." "#.#.." "##..." "#.#.." "#..#."},
    {'l', ".##.." "..#.." "..#.." "..#.." "..#.." "..#.." ".###."},
    {'m', "....." "....." "##.#." "#.#.#" "#.#.#" "#...#" "#...#"},
    {'n', "....." "....." "#.##." "##..#" "#...#" "#...#" "#...#"},
    {'o', "....." "....." ".###." "#...#" "#...#" "#...#" ".###."},
    {'p', "####." "#...#" "#...#" "#...#" "####." "#...." "#....", 2},
    {'q', ".####" "#...#" "#...#" "#...#" ".####" "....#" "....#", 2},
    {'r', "....." "....." "#.##." "##..#" "#...." "#...." "#...."},
    {'s', "....." "....." ".###." "#...." ".###." "....#" "####."},
    {'t', ".#..." ".#..." "###.." ".#..." ".#..." ".#..#" "..##."},
    {'u', "....." "....." "#...#" "#...#" "#...#" "#..##" ".##.#"},
    {'v', "....." "....." "#...#" "#...#" "#...#" ".#.#." "..#.."},
    {'w', "....." "....." "#...#" "#...#" "#.#.#" "#.#.#" ".#.#."},
    {'x', "....." "....." "#...#" ".#.#." "..#.." ".#.#." "#...#"},
    {'y', "#...#" "#...#" "#...#" "#...#" ".####" "....#" ".###.", 2},
    {'z', "....." "....." "#####" "...#." "..#.." ".#..." "#####"},
    {'A', ".###." "#...#" "#...#" "#####" "#...#" "#...#" "#...#"},
    {'B', "####." "#...#" "#...#" "####." "#...#" "#...#" "####."},
    {'C', ".###." "#...#" "#...." "#...." "#...." "#...#" ".###."},
    {'D', "###.." "#..#." "#...#" "#...#" "#...#" "#..#." "###.."},
    {'E', "#####" "#...." "#...." "####." "#...." "#...." "#####"},
    {'F', "#####" "#...." "#...." "####." "#...." "#...." "#...."},
    {'G', ".###." "#...#" "#...." "#.###" "#...#" "#...#" ".####"},
    {'H', "#...#" "#...#" "#...#" "#####" "#...#" "#...#" "#...#"},
    {'I', ".###." "..#.." "..#.." "..#.." "..#.." "..#.." ".###."},
    {'J', "..###" "...#." "...#." "...#." "...#." "#..#." ".##.."},
    {'K', "#...#" "#..#." "#.#.." "##..." "#.#.." "#..#." "#...#"},
    {'L', "#...." "#...." "#...." "#...." "#...." "#...." "#####"},
    {'M', "#...#" "##.##" "#.#.#" "#.#.#" "#...#" "#...#" "#...#"},
    {'N', "#...#" "#...#" "##..#" "#.#.#" "#..##" "#...#" "#...#"},
    {'O', ".###." "#...#" "#...#" "#...#" "#...#" "#...#" ".###."},
    {'P', "####." "#...#" "#...#" "####." "#...." "#...." "#...."},
    {'Q', ".###." "#...#" "#...#" "#...#" "#.#.#" "#..#." ".##.#"},
    {'R', "####." "#...#" "#...#" "####." "#.#.." "#..#." "#...#"},
    {'S', ".####" "#...." "#...." ".###." "....#" "....#" "####."},
    {'T', "#####" "..#.." "..#.." "..#.." "..#.." "..#.." "..#.."},
    {'U', "#...#" "#...#" "#...#" "#...#" "#...#" "#...#" ".###."},
    {'V', "#...#" "#...#" "#...#" "#...#" "#...#" ".#.#." "..#.."},
    {'W', "#...#" "#...#" "#...#" "#.#.#" "#.#.#" "#.#.#" ".#.#."},
    {'X', "#...#" "#...#" ".#.#." "..#.." ".#.#." "#...#" "#...#"},
    {'Y', "#...#" "#...#" ".#.#." "..#.." "..#.." "..#.." "..#.."},
    {'Z', "#####" "....#" "...#." "..#.." ".#..." "#...." "#####"},
    {'.', "....." "....." "....." "....." "....." ".##.." ".##.."},
    {',', "....." "....." "....." "....." ".##.." "..#.." ".#..."},
    {'-', "....." "....." "....." "#####" "....." "....." "....."},
    {'+', "....." "..#.." "..#.." "#####" "..#.." "..#.." "....."},
    {'_', "....." "....." "....." "....." "....." "....." "#####"},
    {'[', ".###." ".#..." ".#..." ".#..." ".#..." ".#..." ".###."},
    {']', ".###." "...#." "...#." "...#." "...#." "...#." ".###."},
    {'(', "...#." "..#.." ".#..." ".#..." ".#..." "..#.." "...#."},
    {')', ".#..." "..#.." "...#." "...#." "...#." "..#.." ".#..."},
    {':', "....." ".##.." ".##.." "....." ".##.." ".##.." "....."},
    {'=', "....." "....." "#####" "....." "#####" "....." "....."},
    {'<', "...#." "..#.." ".#..." "#...." ".#..." "..#.." "...#."},
    {'>', ".#..." "..#.." "...#." "....#" "...#." "..#.." ".#..."},
    {'%', "##..." "##..#" "...#." "..#.." ".#..." "#..##" "...##"},
    {'/', "....." "....#" "...#." "..#.." ".#..." "#...." "....."},
    {'\'', ".##.." "..#.." ".#..." "....." "....." "....." "....."},
    {'?', ".###." "#...#" "....#" "...#." "..#.." "....." "..#.."},
};
// clang-format on

// The glyph of `c`, '?' for a byte without one.
const Glyph& glyph_of(char c) {
    // Built once, on the first call: each glyph's address sits at its byte, and every other entry
    // stays null from the value-initialised t{}.
    static const std::array<const Glyph*, 128> table = [] {
        std::array<const Glyph*, 128> t{};
        for (const Glyph& g : glyphs) t[static_cast<unsigned char>(g.c)] = &g;
        return t;
    }();
    const auto i = static_cast<unsigned char>(c);
    // Bytes 128 and above (negative as a signed char) fall outside the table and get null, as do
    // ASCII bytes without a glyph.
    const Glyph* g = i < 128 ? table[i] : nullptr;
    return g ? *g : *table['?'];
}

// Big-endian, the top byte first, as PNG stores its integers: 13 gives 00 00 00 0D.
void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// A PNG chunk: the data's length, the four-byte type, the data, then the CRC-32 of type and data
// together, the length left out.
void chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::uint8_t byte_of(Real f) {
    // 0.5 gives lround(127.5) = 128; values below 0 give 0 and values above 1 give 255.
    return static_cast<std::uint8_t>(std::lround(255 * std::clamp(f, 0.0, 1.0)));
}

}  // namespace

// Sizes below 1 become 1, so rgb_ is never empty; width_ and height_ are declared before rgb_, so
// they are already set when its size is computed.
Raster::Raster(int width, int height, Rgb background)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      rgb_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3) {
    // The vector starts as zero bytes (black), so the background has to be painted.
    fill(0, 0, width_, height_, background);
}

void Raster::put(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Row-major, three bytes a pixel: (2, 1) in a 10-wide picture starts at byte (1 * 10 + 2) * 3
    // = 36.
    std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    p[0] = byte_of(colour.r);
    p[1] = byte_of(colour.g);
    p[2] = byte_of(colour.b);
}

Rgb Raster::at(int x, int y) const {
    // Turns the stored bytes back to 0..1; the caller must keep (x, y) inside the picture.
    const std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
}

void Raster::fill(int x, int y, int w, int h, Rgb colour) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Clipping: x = -3, w = 5 covers columns 0 and 1; a zero or negative w leaves x1 <= x0, and
    // nothing is drawn.
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) put(px, py, colour);
}

void Raster::frame(int x, int y, int w, int h, int thickness, Rgb colour) {
    // Four bands along the edges, all inside the w by h rectangle; the corners are painted twice.
    fill(x, y, w, thickness, colour);
    fill(x, y + h - thickness, w, thickness, colour);
    fill(x, y, thickness, h, colour);
    fill(x + w - thickness, y, thickness, h, colour);
}

int Raster::text_width(const std::string& text, int scale) {
    // Each character advances 6 dots, but the last has no gap after it: "ab" at scale 2 is (2 * 6
    // - 1) * 2 = 22 pixels.
    return text.empty() ? 0 : (static_cast<int>(text.size()) * advance - 1) * scale;
}

void Raster::text(int x, int y, const std::string& text, int scale, Rgb colour, bool upwards) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const Glyph& g = glyph_of(text[k]);
        // The offset of character k along the line, in pixels, counted from (x, y).
        const int along = static_cast<int>(k) * advance * scale;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < glyph_width; ++col) {
                if (g.dots[row * glyph_width + col] != '#') continue;
                // Across the line: `col`; down the line: `row`. Turned, the
                // line runs up from (x, y) and the glyph's top faces left.
                const int u = along + col * scale, v = (row + g.drop) * scale;
                // Turned, u runs up and v runs right; the -scale puts each square just above its
                // row, so u = 0 fills rows y - scale to y - 1.
                if (upwards)
                    fill(x + v, y - u - scale, scale, scale, colour);
                else
                    fill(x + u, y + v, scale, scale, colour);
            }
    }
}

std::string Raster::png() const {
    // Three bytes a pixel with no padding; the scanline's leading filter byte is added separately.
    const auto row_bytes = static_cast<std::size_t>(width_) * 3;
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height_) * (row_bytes + 1));
    for (int py = 0; py < height_; ++py) {
        // Each PNG scanline starts with its filter-type byte; 0 leaves the bytes as they are.
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(&rgb_[static_cast<std::size_t>(py) * row_bytes]),
                   row_bytes);
    }
    // compressBound gives the worst-case output size; compress2 then lowers packed_size to the
    // real length, to which packed is cut.
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    // Level 9, the strongest; the result is a zlib stream with header and checksum, the form IDAT
    // holds.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
        throw Error("FileError", "the picture could not be compressed as PNG");
    packed.resize(packed_size);

    // The fixed eight-byte PNG signature.
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width_));
    put_u32(header, static_cast<std::uint32_t>(height_));
    // Bit depth 8, colour type 2 (truecolour), then compression, filter and interlace methods, all
    // 0.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    // An empty chunk: length 0 and the CRC of "IEND" alone.
    chunk(out, "IEND", "");
    return out;
}

}  // namespace mirvane
