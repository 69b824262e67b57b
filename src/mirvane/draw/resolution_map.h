#pragma once

// The resolution map drawn: its colours, the line where the smallest
// resolution crosses a level, the map as a PNG picture and as CSV.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirvane/draw/axes.h"
#include "mirvane/model/resolution_grid.h"

namespace mirvane {

// Below this resolution two peaks of equal height show a single maximum:
// they co-elute.
constexpr Real coelution_resolution = 0.5;

// Colours of their own, outside the scale: a cell whose program elutes a
// peak after run_time (a negative value), one whose peaks co-elute (from 0
// to below coelution_resolution, or below the level if that is lower) and
// one without a result (NaN: the walk failed).
extern const Rgb map_late_colour;
extern const Rgb map_coelution_colour;
extern const Rgb map_no_result_colour;

// The top of a map's colour scale: the largest finite value on it, and at
// least `level`, so that the level's colour is always on the scale.
Real map_top(const ResolutionMap& map, Real level);

// The scale above co-elution, by value: red where co-elution ends, yellow at
// `level`, green halfway from there to `top`, blue-green at `top`; rising,
// with no two stops at the same value. The colour bar of a window draws it.
struct ColourStop {
    Real at;
    Rgb colour;
};
std::vector<ColourStop> map_colour_stops(Real level, Real top);

// The colour of a cell of value `value` on a map of that level and top:
// the three colours above for late, co-eluting and failed cells, else the
// scale, linear between its stops and held beyond its ends.
Rgb map_colour(Real value, Real level, Real top);

// A cell whose program passes the pump's limit (ResolutionMap::over_limit)
// is shaded: its colour half way to dark grey.
Rgb map_over_limit_shade(Rgb colour);
// The colour of cell (ix, iy): map_colour of its value, shaded where its
// program passes the pump's limit.
Rgb map_cell_colour(const ResolutionMap& map, std::size_t ix, std::size_t iy, Real level, Real top);
// Whether the map shades cells: it has pressures and a limit.
bool map_has_limit(const ResolutionMap& map);

// Where the smallest resolution crosses `level` (marching squares, the
// crossing interpolated along each cell's edges): segments added to `axes`
// as lines of two vertices, 1.5 points wide, black.
void plot_map_contour(const ResolutionMap& map, Real level, Axes& axes);

// The margins of the PNG around the map's cells, in pixels: the title
// above; the y variable's name and ticks to the left; the x variable's
// name, ticks and the legend below; the colour bar to the right.
struct PictureMargins {
    int left, top, right, bottom;
};
constexpr PictureMargins map_png_margins{130, 40, 150, 180};

// The map as a PNG picture: every cell a square of `cell` pixels, y rising
// upwards, coloured by map_colour (the top from map_top), the `level` line
// in black along the cells' edges, axes with the variables' names and
// ticks, a colour bar from 0 to the top, a legend and, if given, the point
// `mark` (x, y) as a circled cross, drawn whole even at the map's edge (a
// point beyond the map stands at its edge). Its size is the cells'
// (columns times `cell` by rows times `cell`) plus map_png_margins, and a
// line more below for the legend of the shaded cells on a map with a
// pump's limit.
std::string map_png(const ResolutionMap& map, Real level, int cell,
                    const std::optional<std::pair<Real, Real>>& mark = std::nullopt);

// The map as CSV: a header of the variables' names and min_resolution
// ("step_times[1],step_phis[1],min_resolution"), then a row per cell
// (x varying fastest), shortest numbers, NaN empty. A map with pressures
// has a fourth column, "pressure": the cell's highest pressure in bar.
std::string map_csv(const ResolutionMap& map);

}  // namespace mirvane
