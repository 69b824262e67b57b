#include "mirvane/draw/resolution_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "mirvane/base/format.h"
#include "mirvane/draw/raster.h"

namespace mirvane {

const Rgb map_late_colour{0.72, 0.4, 0.85};
const Rgb map_coelution_colour{0.3, 0.0, 0.06};
const Rgb map_no_result_colour{0.78, 0.78, 0.78};

namespace {

const Rgb red{0.85, 0.15, 0.1}, yellow{0.98, 0.85, 0.2}, green{0.4, 0.75, 0.35},
    blue_green{0.1, 0.38, 0.55};

// Where co-elution ends on a map of `level`.
Real coelution_end(Real level) { return std::min(coelution_resolution, level); }

}  // namespace

Real map_top(const ResolutionMap& map, Real level) {
    Real top = level;
    for (Real v : map.values)
        if (std::isfinite(v)) top = std::max(top, v);
    return top;
}

std::vector<ColourStop> map_colour_stops(Real level, Real top) {
    const ColourStop wanted[] = {{coelution_end(level), red},
                                 {level, yellow},
                                 {(level + top) / 2, green},
                                 {top, blue_green}};
    std::vector<ColourStop> stops;
    for (const ColourStop& s : wanted)
        if (stops.empty() || s.at > stops.back().at) stops.push_back(s);
    return stops;
}

Rgb map_colour(Real value, Real level, Real top) {
    if (std::isnan(value)) return map_no_result_colour;
    if (value < 0.0) return map_late_colour;
    if (value < coelution_end(level)) return map_coelution_colour;
    const std::vector<ColourStop> stops = map_colour_stops(level, top);
    if (value <= stops.front().at) return stops.front().colour;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const ColourStop& a = stops[i - 1];
        const ColourStop& b = stops[i];
        if (value <= b.at) {
            const Real w = (value - a.at) / (b.at - a.at);
            return {a.colour.r + w * (b.colour.r - a.colour.r),
                    a.colour.g + w * (b.colour.g - a.colour.g),
                    a.colour.b + w * (b.colour.b - a.colour.b)};
        }
    }
    return stops.back().colour;
}

Rgb map_over_limit_shade(Rgb c) {
    const Real grey = 0.2;
    return {0.5 * (c.r + grey), 0.5 * (c.g + grey), 0.5 * (c.b + grey)};
}

Rgb map_cell_colour(const ResolutionMap& map, std::size_t ix, std::size_t iy, Real level,
                    Real top) {
    const Rgb c = map_colour(map.at(ix, iy), level, top);
    return map.over_limit(ix, iy) ? map_over_limit_shade(c) : c;
}

bool map_has_limit(const ResolutionMap& map) {
    return !map.pressures.empty() && std::isfinite(map.max_pressure);
}

void plot_map_contour(const ResolutionMap& map, Real level, Axes& axes) {
    const std::size_t nx = map.xs.size(), ny = map.ys.size();
    const Rgb black{0.0, 0.0, 0.0};
    // The point on the edge from corner a to corner b where the value
    // crosses the level.
    struct Corner {
        Real x, y, v;
    };
    auto cross = [&](const Corner& a, const Corner& b) {
        const Real w = (level - a.v) / (b.v - a.v);
        return std::pair<Real, Real>{a.x + w * (b.x - a.x), a.y + w * (b.y - a.y)};
    };
    for (std::size_t j = 0; j + 1 < ny; ++j)
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            // Counter-clockwise from the lower left.
            const Corner c[4] = {{map.xs[i], map.ys[j], map.at(i, j)},
                                 {map.xs[i + 1], map.ys[j], map.at(i + 1, j)},
                                 {map.xs[i + 1], map.ys[j + 1], map.at(i + 1, j + 1)},
                                 {map.xs[i], map.ys[j + 1], map.at(i, j + 1)}};
            bool any_nan = false;
            for (const Corner& k : c) any_nan = any_nan || std::isnan(k.v);
            if (any_nan) continue;
            std::vector<std::pair<Real, Real>> points;
            for (int e = 0; e < 4; ++e) {
                const Corner& a = c[e];
                const Corner& b = c[(e + 1) % 4];
                if ((a.v >= level) != (b.v >= level)) points.push_back(cross(a, b));
            }
            // Two crossings: one segment; four (a saddle): two, pairing
            // each crossing with its neighbour.
            for (std::size_t p = 0; p + 1 < points.size(); p += 2)
                axes.add_line({points[p].first, points[p + 1].first},
                              {points[p].second, points[p + 1].second}, 1.5, black);
        }
}

namespace {

const Rgb black{0.0, 0.0, 0.0}, white{1.0, 1.0, 1.0};
constexpr int font = 2;  // the font's scale: 10 by 14 pixels a glyph
constexpr int cap_height = Raster::cap_height * font;

// One axis of the picture: values from `low` to `low + span` over `length`
// pixels from `origin`, rising to the right, or upwards if `upwards`.
struct PixelAxis {
    Real low, span;
    int origin, length;
    bool upwards;
    // The pixel of `v`, held within the axis.
    int pixel(Real v) const {
        const Real f = span != 0.0 ? (v - low) / span : 0.5;
        const Real along = std::clamp(std::isfinite(f) ? f : 0.5, 0.0, 1.0) * (length - 1);
        const int p = static_cast<int>(std::lround(along));
        return upwards ? origin + length - 1 - p : origin + p;
    }
};

// The cells of `values` are centred on them: the axis reaches half a cell
// beyond the first and last.
PixelAxis cell_axis(const RealVector& values, int origin, int length, bool upwards) {
    const Real half =
        values.size() > 1 ? (values.back() - values.front()) / (2.0 * (values.size() - 1)) : 0.0;
    return {values.front() - half, values.back() - values.front() + 2 * half, origin, length,
            upwards};
}

// Round values from `low` to `high`, about five of them, as labels with as
// many decimals as their step needs.
std::vector<std::pair<Real, std::string>> ticks(Real a, Real b) {
    std::vector<std::pair<Real, std::string>> out;
    const Real low = std::min(a, b), high = std::max(a, b);
    const Real range = high - low;
    if (!(range > 0.0) || !std::isfinite(range)) return out;
    const Real raw = range / 5, magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const Real norm = raw / magnitude;
    const Real step = (norm < 1.5 ? 1 : norm < 3.5 ? 2 : norm < 7.5 ? 5 : 10) * magnitude;
    // No ticks where the labels could not tell them apart or the counts
    // would not fit.
    if (!(step > 0.0) || !(std::max(std::abs(low), std::abs(high)) / step < 1e15)) return out;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    if (decimals > 15) return out;
    const auto first = static_cast<long long>(std::ceil(low / step - 1e-9));
    const auto last = static_cast<long long>(std::floor(high / step + 1e-9));
    for (long long k = first; k <= last && out.size() < 20; ++k) {
        const Real v = static_cast<Real>(k) * step;
        out.emplace_back(v, format_fixed(k == 0 ? 0.0 : v, decimals));
    }
    return out;
}

void circled_cross(Raster& r, int cx, int cy) {
    for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
            const Real d = std::hypot(dx, dy);
            if (d > 8.5) continue;
            const bool ring = d >= 6.5, cross = dx == 0 || dy == 0;
            r.put(cx + dx, cy + dy, ring || cross ? black : white);
        }
}

}  // namespace

std::string map_png(const ResolutionMap& map, Real level, int cell,
                    const std::optional<std::pair<Real, Real>>& mark) {
    const int nx = static_cast<int>(map.xs.size()), ny = static_cast<int>(map.ys.size());
    cell = std::max(cell, 1);
    const PictureMargins m = map_png_margins;
    const int w = nx * cell, h = ny * cell;
    const bool limit = map_has_limit(map);
    Raster r(m.left + w + m.right, m.top + h + m.bottom + (limit ? 22 : 0), white);
    const Real top = map_top(map, level);

    // The cells, the highest y in the top row.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            r.fill(m.left + i * cell, m.top + (ny - 1 - j) * cell, cell, cell,
                   map_cell_colour(map, i, j, level, top));
    // Cells over the pump's limit are hatched as well as shaded, where they
    // are large enough to show it.
    const Rgb hatch{0.1, 0.1, 0.1};
    if (limit && cell >= 4)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!map.over_limit(i, j)) continue;
                const int x0 = m.left + i * cell, y0 = m.top + (ny - 1 - j) * cell;
                for (int dy = 0; dy < cell; ++dy)
                    for (int dx = 0; dx < cell; ++dx)
                        if ((x0 + dx + y0 + dy) % 6 == 0) r.put(x0 + dx, y0 + dy, hatch);
            }
    // The level line, along the edges between cells on either side of it.
    const int thick = cell >= 4 ? 2 : 1;
    auto above = [&](int i, int j) { return map.at(i, j) >= level; };
    auto known = [&](int i, int j) { return !std::isnan(map.at(i, j)); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (!known(i, j)) continue;
            const int x = m.left + i * cell, y = m.top + (ny - 1 - j) * cell;
            if (i > 0 && known(i - 1, j) && above(i - 1, j) != above(i, j))
                r.fill(x - thick / 2, y, thick, cell, black);
            if (j > 0 && known(i, j - 1) && above(i, j - 1) != above(i, j))
                r.fill(x, y + cell - thick / 2 - (thick == 1 ? 1 : 0), cell, thick, black);
        }
    r.frame(m.left - 1, m.top - 1, w + 2, h + 2, 1, black);

    // Axes: ticks, their values and the variables' names.
    const PixelAxis xa = cell_axis(map.xs, m.left, w, false);
    const PixelAxis ya = cell_axis(map.ys, m.top, h, true);
    const int below = m.top + h + 1;
    for (const auto& [v, label] : ticks(xa.low, xa.low + xa.span)) {
        const int x = xa.pixel(v);
        r.fill(x, below, 1, 6, black);
        r.text(x - Raster::text_width(label, font) / 2, below + 9, label, font, black);
    }
    r.text(m.left + (w - Raster::text_width(map.x.name, font)) / 2, below + 33, map.x.name, font,
           black);
    for (const auto& [v, label] : ticks(ya.low, ya.low + ya.span)) {
        const int y = ya.pixel(v);
        r.fill(m.left - 7, y, 6, 1, black);
        r.text(m.left - 10 - Raster::text_width(label, font), y - cap_height / 2, label, font,
               black);
    }
    r.text(12, m.top + (h + Raster::text_width(map.y.name, font)) / 2, map.y.name, font, black,
           true);
    r.text(m.left, 12, "Smallest resolution Rs of the program", font, black);

    // The colour bar: 0 at the bottom, the top of the scale at the top.
    const int bar_x = m.left + w + 30, bar_w = 24;
    for (int y = 0; y < h; ++y) {
        const Real v = h > 1 ? top * (h - 1 - y) / (h - 1) : top;
        r.fill(bar_x, m.top + y, bar_w, 1, map_colour(v, level, top));
    }
    r.frame(bar_x - 1, m.top - 1, bar_w + 2, h + 2, 1, black);
    const PixelAxis bar{0.0, top, m.top, h, true};
    for (const auto& [v, label] : ticks(0.0, top)) {
        const int y = bar.pixel(v);
        r.fill(bar_x + bar_w + 1, y, 6, 1, black);
        r.text(bar_x + bar_w + 10, y - cap_height / 2, label, font, black);
    }
    r.fill(bar_x - 4, bar.pixel(level) - 1, bar_w + 8, 2, black);
    r.text(bar_x, m.top - 22, "Rs", font, black);

    // The legend, one line each.
    const std::string level_text = "Rs = " + format_target(level);
    const std::string coelution_text =
        "co-elution: Rs below " + format_target(coelution_end(level));
    int y = below + 60;
    auto swatch = [&](Rgb colour, const std::string& text) {
        r.fill(m.left, y, 14, 14, colour);
        r.frame(m.left, y, 14, 14, 1, black);
        r.text(m.left + 22, y, text, font, black);
        y += 22;
    };
    swatch(map_late_colour, "late: a peak after run_time");
    swatch(map_coelution_colour, coelution_text);
    swatch(map_no_result_colour, "no result: the walk failed");
    if (limit) {
        for (int dy = 0; dy < 14; ++dy)
            for (int dx = 0; dx < 14; ++dx)
                r.put(m.left + dx, y + dy,
                      (m.left + dx + y + dy) % 6 == 0 ? hatch : map_over_limit_shade(yellow));
        r.frame(m.left, y, 14, 14, 1, black);
        r.text(m.left + 22, y,
               "shaded: over max_pressure (" + format_target(map.max_pressure) + " bar)", font,
               black);
        y += 22;
    }
    r.fill(m.left, y + 6, 14, 2, black);
    r.text(m.left + 22, y, level_text, font, black);
    y += 22;
    circled_cross(r, m.left + 7, y + 7);
    r.text(m.left + 22, y, "the program", font, black);

    // The program's own point, whole even at the edge: the margins hold it.
    if (mark) circled_cross(r, xa.pixel(mark->first), ya.pixel(mark->second));
    return r.png();
}

std::string map_csv(const ResolutionMap& map) {
    auto shortest = [](Real v) {
        if (std::isnan(v)) return std::string();
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    };
    // The header alone names the columns: a comment line before it would
    // be taken for the header by readers that know no comments.
    const bool pressures = !map.pressures.empty();
    std::string out =
        map.x.name + "," + map.y.name + ",min_resolution" + (pressures ? ",pressure" : "") + "\n";
    for (std::size_t j = 0; j < map.ys.size(); ++j)
        for (std::size_t i = 0; i < map.xs.size(); ++i)
            out += shortest(map.xs[i]) + "," + shortest(map.ys[j]) + "," + shortest(map.at(i, j)) +
                   (pressures ? "," + shortest(map.pressures[j * map.xs.size() + i]) : "") + "\n";
    return out;
}

}  // namespace mirvane
