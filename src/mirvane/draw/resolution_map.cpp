#include "mirvane/draw/resolution_map.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mirvane/base/error.h"

namespace mirvane {

// Red where peaks overlap, through yellow at half the top (the usual
// level, 1.5 of 3), to green where they are well apart.
const ColourStop map_colour_stops[5] = {{0.0, {0.4, 0.0, 0.0}},
                                        {0.25, {0.85, 0.15, 0.1}},
                                        {0.5, {0.98, 0.85, 0.2}},
                                        {0.75, {0.55, 0.8, 0.35}},
                                        {1.0, {0.1, 0.55, 0.25}}};

Rgb map_colour(Real value, Real top) {
    if (std::isnan(value)) return {0.6, 0.6, 0.6};
    const Real f = std::clamp(top > 0.0 ? value / top : 0.0, 0.0, 1.0);
    for (int i = 1; i < 5; ++i) {
        const ColourStop& a = map_colour_stops[i - 1];
        const ColourStop& b = map_colour_stops[i];
        if (f <= b.at) {
            const Real w = (f - a.at) / (b.at - a.at);
            return {a.colour.r + w * (b.colour.r - a.colour.r),
                    a.colour.g + w * (b.colour.g - a.colour.g),
                    a.colour.b + w * (b.colour.b - a.colour.b)};
        }
    }
    return map_colour_stops[4].colour;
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

void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string map_png(const ResolutionMap& map, Real level, Real top, int cell,
                    const std::optional<std::pair<Real, Real>>& mark) {
    const std::size_t nx = map.xs.size(), ny = map.ys.size();
    const std::size_t width = nx * static_cast<std::size_t>(cell);
    const std::size_t height = ny * static_cast<std::size_t>(cell);
    std::vector<std::uint8_t> rgb(width * height * 3);
    auto put = [&](std::size_t px, std::size_t py, Rgb c) {
        if (px >= width || py >= height) return;
        std::uint8_t* p = &rgb[(py * width + px) * 3];
        p[0] = static_cast<std::uint8_t>(std::lround(255 * c.r));
        p[1] = static_cast<std::uint8_t>(std::lround(255 * c.g));
        p[2] = static_cast<std::uint8_t>(std::lround(255 * c.b));
    };
    // Rows of the image from the top: the highest y first.
    for (std::size_t py = 0; py < height; ++py)
        for (std::size_t px = 0; px < width; ++px) {
            const std::size_t i = px / static_cast<std::size_t>(cell);
            const std::size_t j = ny - 1 - py / static_cast<std::size_t>(cell);
            const Real v = map.at(i, j);
            // A cell at the level's edge, where a neighbour is on the other
            // side of it, is drawn black along that side.
            const bool left =
                px % cell == 0 && i > 0 && (map.at(i - 1, j) >= level) != (v >= level);
            const bool below = py % cell == static_cast<std::size_t>(cell - 1) && j > 0 &&
                               (map.at(i, j - 1) >= level) != (v >= level);
            put(px, py, left || below ? Rgb{0.0, 0.0, 0.0} : map_colour(v, top));
        }
    if (mark) {
        auto column = [&](Real x) {
            return (x - map.x.low) / (map.x.high - map.x.low) * static_cast<Real>(width);
        };
        auto row = [&](Real y) {
            return (1.0 - (y - map.y.low) / (map.y.high - map.y.low)) * static_cast<Real>(height);
        };
        const Real cx = column(mark->first), cy = row(mark->second);
        if (std::isfinite(cx) && std::isfinite(cy))
            for (int d = -cell; d <= cell; ++d) {
                put(static_cast<std::size_t>(std::lround(cx + d)),
                    static_cast<std::size_t>(std::lround(cy)), {1.0, 1.0, 1.0});
                put(static_cast<std::size_t>(std::lround(cx)),
                    static_cast<std::size_t>(std::lround(cy + d)), {1.0, 1.0, 1.0});
            }
    }

    std::string raw;
    raw.reserve(height * (width * 3 + 1));
    for (std::size_t py = 0; py < height; ++py) {
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(&rgb[py * width * 3]), width * 3);
    }
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
        throw Error("FileError", "the map could not be compressed as PNG");
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

std::string map_csv(const ResolutionMap& map) {
    auto shortest = [](Real v) {
        if (std::isnan(v)) return std::string();
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    };
    std::string out = "# x: " + map.x.name + ", y: " + map.y.name + "\n";
    out += "x,y,min_resolution\n";
    for (std::size_t j = 0; j < map.ys.size(); ++j)
        for (std::size_t i = 0; i < map.xs.size(); ++i)
            out += shortest(map.xs[i]) + "," + shortest(map.ys[j]) + "," + shortest(map.at(i, j)) +
                   "\n";
    return out;
}

}  // namespace mirvane
