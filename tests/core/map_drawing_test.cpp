// The resolution map drawn: its colours, its CSV and its PNG, which is
// decoded here as any reader would.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mirvane/draw/raster.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/setup/resolution_map.h"

namespace mirvane {
namespace {

const Real nan = std::numeric_limits<Real>::quiet_NaN();

bool near(const Rgb& a, const Rgb& b, Real tolerance = 1e-12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string text_of(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// A map of 4 by 3 cells with the values given row by row (y outer).
ResolutionMap small_map(RealVector values) {
    ResolutionMap m;
    m.x = {MapAxis::Kind::step_time, 1, 0.0, 6.0, "step_times[1]"};
    m.y = {MapAxis::Kind::step_phi, 1, 0.2, 0.6, "step_phis[1]"};
    m.xs = {0.0, 2.0, 4.0, 6.0};
    m.ys = {0.2, 0.4, 0.6};
    m.values = std::move(values);
    return m;
}

TEST(MapColours, TheScaleRunsFromZeroToTheLargestValue) {
    // Not held at 3: the largest value on the map is the top of the scale.
    const ResolutionMap m =
        small_map({-0.4, 0.2, 1.0, 1.5, 2.0, 3.0, nan, 6.0, 8.0, 10.0, 4.0, 5.0});
    EXPECT_EQ(map_top(m, 1.5), 10.0);
    // A map below the level still shows the level's colour on its scale.
    EXPECT_EQ(map_top(small_map(RealVector(12, 0.7)), 1.5), 1.5);
    EXPECT_EQ(map_top(small_map(RealVector(12, nan)), 1.5), 1.5);

    const std::vector<ColourStop> stops = map_colour_stops(1.5, 10.0);
    ASSERT_EQ(stops.size(), 4u);
    const Real at[] = {0.5, 1.5, 5.75, 10.0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(stops[i].at, at[i]) << "stop " << i;
    // The colour of each value, by row.
    struct Row {
        const char* what;
        Real value;
        Rgb colour;
    };
    const Row rows[] = {
        {"a peak after run_time", -0.4, map_late_colour},
        {"just late", -1e-9, map_late_colour},
        {"co-elution at 0", 0.0, map_coelution_colour},
        {"co-elution just below 0.5", 0.4999, map_coelution_colour},
        {"no result", nan, map_no_result_colour},
        {"where co-elution ends", 0.5, stops[0].colour},
        {"the level", 1.5, stops[1].colour},
        {"halfway to the top", 5.75, stops[2].colour},
        {"the top", 10.0, stops[3].colour},
        {"beyond the top", 12.0, stops[3].colour},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(near(map_colour(row.value, 1.5, 10.0), row.colour))
            << row.what << ": " << text_of(map_colour(row.value, 1.5, 10.0));
    // Linear between stops.
    const Rgb mid = map_colour(1.0, 1.5, 10.0);
    EXPECT_NEAR(mid.g, (stops[0].colour.g + stops[1].colour.g) / 2, 1e-12);
    // 3, 6 and 10 are told apart, as late, co-eluting and failed cells are
    // from each other and from every colour of the scale.
    std::vector<Rgb> distinct = {map_late_colour, map_coelution_colour, map_no_result_colour};
    for (Real v : {0.5, 1.5, 3.0, 6.0, 10.0}) distinct.push_back(map_colour(v, 1.5, 10.0));
    for (std::size_t a = 0; a < distinct.size(); ++a)
        for (std::size_t b = a + 1; b < distinct.size(); ++b)
            EXPECT_FALSE(near(distinct[a], distinct[b], 0.05))
                << text_of(distinct[a]) << " and " << text_of(distinct[b]);
}

TEST(MapColours, TheLevelMovesTheScale) {
    // The level is yellow wherever it stands; co-elution ends below it.
    const Rgb yellow = map_colour(1.5, 1.5, 10.0);
    EXPECT_TRUE(near(map_colour(2.0, 2.0, 10.0), yellow));
    EXPECT_TRUE(near(map_colour(1.0, 1.0, 4.0), yellow));
    EXPECT_TRUE(near(map_colour(0.3, 0.4, 4.0), map_coelution_colour));
    EXPECT_FALSE(near(map_colour(0.45, 0.4, 4.0), map_coelution_colour));
    // A top at the level: no stop twice at one value.
    const std::vector<ColourStop> stops = map_colour_stops(1.5, 1.5);
    for (std::size_t i = 1; i < stops.size(); ++i) EXPECT_GT(stops[i].at, stops[i - 1].at);
    EXPECT_TRUE(near(map_colour(1.5, 1.5, 1.5), stops.back().colour));
}

TEST(MapCsv, TheHeaderNamesTheVariables) {
    const ResolutionMap m =
        small_map({-0.4, 0.2, 1.0, 1.5, 2.0, 3.0, nan, 6.0, 8.0, 10.0, 4.0, 5.0});
    const std::string csv = map_csv(m);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        lines.push_back(csv.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 13u);
    // The first line is the header itself, with no comment before it.
    EXPECT_EQ(lines[0], "step_times[1],step_phis[1],min_resolution");
    EXPECT_EQ(lines[1], "0,0.2,-0.4");
    EXPECT_EQ(lines[7], "4,0.4,");  // NaN empty
    EXPECT_EQ(lines[12], "6,0.6,5");
    for (const std::string& line : lines) EXPECT_NE(line.front(), '#') << line;

    // So from a real setup.
    const LCSetup s = test::setup_with({{"plate_numbers", {3000, 3000, 3000}}});
    const ResolutionMap real =
        resolution_map(s, map_axis(s, "dwell_time"), map_axis(s, "step_phis[0]"), 2, 2);
    EXPECT_EQ(map_csv(real).substr(0, map_csv(real).find('\n')),
              "dwell_time,step_phis[0],min_resolution");
}

// A PNG read back: its size and its pixels, 8-bit RGB.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    }
};

std::uint32_t u32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}

// Checks every chunk's CRC, inflates the image data and undoes the rows'
// filter bytes (all 0 here: a writer that used others would fail the
// check, which this reader does not handle).
Decoded decode(const std::string& png) {
    Decoded d;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    std::string idat;
    std::vector<std::string> order;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = u32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string body = png.substr(at + 4, 4 + length);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size()));
        EXPECT_EQ(crc, u32(png, at + 8 + length)) << type;
        order.push_back(type);
        if (type == "IHDR") {
            d.width = u32(png, at + 8);
            d.height = u32(png, at + 12);
            EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
        }
        if (type == "IDAT") idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const std::size_t row = d.width * 3 + 1;
    std::string raw(row * d.height, '\0');
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                         reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    EXPECT_EQ(size, raw.size());
    for (std::uint32_t y = 0; y < d.height; ++y) {
        EXPECT_EQ(raw[y * row], '\0') << "filter of row " << y;
        d.rgb.insert(d.rgb.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
    }
    return d;
}

TEST(MapPng, HasItsSizeDecodesAndShowsEachCellsColour) {
    const ResolutionMap m =
        small_map({-0.4, 0.2, 1.0, 1.5, 2.0, 3.0, nan, 6.0, 8.0, 10.0, 4.0, 5.0});
    // Cells smaller than the mark, which must still be whole at the edge.
    const int cell = 10;
    const PictureMargins g = map_png_margins;
    const Decoded d = decode(map_png(m, 1.5, cell));
    ASSERT_EQ(d.width, static_cast<std::uint32_t>(g.left + 4 * cell + g.right));
    ASSERT_EQ(d.height, static_cast<std::uint32_t>(g.top + 3 * cell + g.bottom));
    ASSERT_EQ(d.rgb.size(), std::size_t{d.width} * d.height * 3);
    // Each cell's colour, a few pixels in from its upper left corner (clear
    // of the mark and of the level's line); y rises upwards.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            const Rgb expected = map_colour(m.at(i, j), 1.5, 10.0);
            const Rgb seen = d.at(g.left + i * cell + 6, g.top + (2 - j) * cell + 3);
            EXPECT_TRUE(near(seen, expected, 0.6 / 255))
                << "cell " << i << ", " << j << ": " << text_of(seen);
        }
    // The mark at the corner is whole: its ring reaches into the margin,
    // left of the cells and below them.
    // The program at the lowest, leftmost cell's centre: the corner.
    const Decoded corner = decode(map_png(m, 1.5, cell, std::pair{0.0, 0.2}));
    const int cx = g.left + cell / 2, cy = g.top + 2 * cell + cell / 2;
    EXPECT_TRUE(near(corner.at(cx - 8, cy), {0, 0, 0})) << text_of(corner.at(cx - 8, cy));
    EXPECT_TRUE(near(corner.at(cx, cy + 8), {0, 0, 0})) << text_of(corner.at(cx, cy + 8));
    EXPECT_TRUE(near(corner.at(cx, cy), {0, 0, 0}));          // the cross
    EXPECT_TRUE(near(corner.at(cx + 3, cy + 3), {1, 1, 1}));  // inside the ring
    // A program beyond the map stands at its edge.
    const Decoded beyond = decode(map_png(m, 1.5, cell, std::pair{100.0, 0.4}));
    const int ex = g.left + 4 * cell - 1, ey = g.top + cell + cell / 2;
    EXPECT_TRUE(near(beyond.at(ex + 8, ey), {0, 0, 0})) << text_of(beyond.at(ex + 8, ey));
    // The colour bar: the top of the scale at its top, 0 (co-elution) at
    // its foot.
    const int bar = g.left + 4 * cell + 30 + 12;
    EXPECT_TRUE(near(d.at(bar, g.top), map_colour(10.0, 1.5, 10.0), 0.6 / 255));
    EXPECT_TRUE(near(d.at(bar, g.top + 3 * cell - 1), map_coelution_colour, 0.6 / 255));
    // Ink where the axes' names and ticks are written: under the cells and
    // left of them.
    auto ink = [&](const Decoded& p, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += near(p.at(x, y), {0, 0, 0});
        return n;
    };
    EXPECT_GT(ink(d, g.left, g.top + 3 * cell + 30, g.left + 4 * cell, g.top + 3 * cell + 50), 40);
    EXPECT_GT(ink(d, 10, g.top, 30, g.top + 3 * cell), 40);
}

TEST(MapPng, OddRangesStillMakeAPicture) {
    // A range of one value, a falling one, a huge one, and no finite value
    // at all: no ticks where none can be told apart, the same size.
    struct Row {
        const char* what;
        RealVector xs, values;
    };
    const Row rows[] = {
        {"one value", {2.0, 2.0, 2.0, 2.0}, RealVector(12, 1.0)},
        {"falling", {6.0, 4.0, 2.0, 0.0}, RealVector(12, 2.0)},
        {"huge", {1e300, 1e300 + 1e285, 1e300 + 2e285, 1e300 + 3e285}, RealVector(12, 2.0)},
        {"tiny steps far out", {1e12, 1e12 + 1e-4, 1e12 + 2e-4, 1e12 + 3e-4}, RealVector(12, 2.0)},
        {"no result anywhere", {0.0, 2.0, 4.0, 6.0}, RealVector(12, nan)},
    };
    const PictureMargins g = map_png_margins;
    for (const Row& row : rows) {
        ResolutionMap m = small_map(row.values);
        m.xs = row.xs;
        const Decoded d = decode(map_png(m, 1.5, 5, std::pair{row.xs[1], 0.4}));
        EXPECT_EQ(d.width, static_cast<std::uint32_t>(g.left + 4 * 5 + g.right)) << row.what;
        EXPECT_EQ(d.height, static_cast<std::uint32_t>(g.top + 3 * 5 + g.bottom)) << row.what;
    }
}

TEST(Raster, TextIsWrittenAlongAndUp) {
    Raster r(80, 80, {1, 1, 1});
    EXPECT_EQ(Raster::text_width("Rs 1.5", 2), (6 * 6 - 1) * 2);
    r.text(4, 4, "[1]", 1, {0, 0, 0});
    r.text(4, 70, "_x", 1, {0, 0, 0}, true);
    auto black = [&](int x, int y) { return near(r.at(x, y), {0, 0, 0}); };
    // '[' has its top bar in columns 1 to 3 of its first row.
    EXPECT_FALSE(black(4, 4));
    EXPECT_TRUE(black(5, 4) && black(6, 4) && black(7, 4));
    // Turned: '_' is a bar across the bottom row of the glyph, which faces
    // right, so it runs up the sixth pixel column from x.
    for (int y = 66; y < 70; ++y) EXPECT_TRUE(black(4 + 6, y)) << y;
    EXPECT_FALSE(black(4, 69));
}

}  // namespace
}  // namespace mirvane
