#pragma once

// The resolution map as a value: the two values of the program it moves,
// its grid and the smallest resolution in each cell.

#include <cstddef>
#include <limits>
#include <string>

#include "mirvane/base/types.h"

namespace mirvane {

// A value of the program that a map moves, and its range.
struct MapAxis {
    enum class Kind { step_time, step_phi, dwell_time, flow, temperature, ramp_time, end_phi };
    Kind kind;
    std::size_t index = 0;  // of step_times, step_phis or ramp_times
    Real low = 0.0, high = 0.0;
    // "step_times[1]", "step_phis[0]", "ramp_times[0]", "end_phi", "dwell_time"
    std::string name;
};

struct ResolutionMap {
    MapAxis x, y;
    RealVector xs, ys;  // the grid's values, evenly spaced from low to high
    // Per cell, row by row (y outer): minus resolution_score of the program
    // with the two values set, that is the smallest resolution (a late peak
    // makes it negative, by how late).
    RealVector values;
    // With the columns in laboratory units, per cell as `values`, the
    // highest pressure of the run (bar; NaN where it cannot be computed),
    // and the pump's limit (+infinity for none). Empty without them.
    RealVector pressures;
    Real max_pressure = std::numeric_limits<Real>::infinity();
    // Whether the cell's program passes the pump's limit.
    bool over_limit(std::size_t ix, std::size_t iy) const {
        return !pressures.empty() && pressures[iy * xs.size() + ix] > max_pressure;
    }
    Real at(std::size_t ix, std::size_t iy) const { return values[iy * xs.size() + ix]; }
};

}  // namespace mirvane
