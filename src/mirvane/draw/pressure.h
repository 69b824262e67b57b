#pragma once

// The pressure of a chain of packed columns over the run, drawn from plain
// values, with the pump's limit as a line.

#include <optional>
#include <utility>
#include <vector>

#include "mirvane/draw/axes.h"
#include "mirvane/model/pressure.h"

namespace mirvane {

struct PressureDiagram {
    std::vector<std::pair<Real, Real>> curve;  // time (min), pressure (bar)
    PressurePeak peak;
    std::optional<Real> max_pressure;  // the pump's limit, bar
    Real run_time = 0.0;
};

// The pressure against time from 0 to run_time, then the limit as a red
// line across the run, labelled "max_pressure"; the pressure axis from 0 to
// a tenth above the higher of the peak and the limit.
void plot_pressure(const PressureDiagram& diagram, Axes& axes);

}  // namespace mirvane
