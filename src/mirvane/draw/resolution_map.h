#pragma once

// The resolution map drawn: its colour scale, the line where the smallest
// resolution crosses a level, and the map as a PNG image.

#include <optional>
#include <string>
#include <utility>

#include "mirvane/draw/axes.h"
#include "mirvane/model/resolution_grid.h"

namespace mirvane {

// The colour scale of a map: from dark red at 0 (or below) through red,
// yellow at half of `top` and light green to green at `top` (or above);
// grey for NaN.
Rgb map_colour(Real value, Real top);
// The stops of that scale, as fractions of `top` with their colours.
struct ColourStop {
    Real at;
    Rgb colour;
};
extern const ColourStop map_colour_stops[5];

// Where the smallest resolution crosses `level` (marching squares, the
// crossing interpolated along each cell's edges): segments added to `axes`
// as lines of two vertices, 1.5 points wide, black.
void plot_map_contour(const ResolutionMap& map, Real level, Axes& axes);

// The map as a PNG image: every cell a square of `cell` pixels, y rising
// upwards, colours from 0 to `top`, the `level` line in black and, if
// given, the point `mark` (x, y) as a white cross.
std::string map_png(const ResolutionMap& map, Real level, Real top, int cell,
                    const std::optional<std::pair<Real, Real>>& mark = std::nullopt);

// The map as CSV: a header "x,y,min_resolution" (the axes' names in a
// comment line before it), then a row per cell, shortest numbers, NaN
// empty.
std::string map_csv(const ResolutionMap& map);

}  // namespace mirvane
