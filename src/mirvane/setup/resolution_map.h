#pragma once

// The resolution map: the smallest resolution of the program with two of
// its values moved over a grid, to choose a working point in the middle of
// a safe region.

#include <cstddef>
#include <functional>
#include <string>

#include "mirvane/base/executor.h"
#include "mirvane/model/resolution_grid.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The axis of `name`: "step_times[i]" or "step_phis[i]" for i below nsteps,
// or "dwell_time"; its range by default the optimizers' bounds (times from
// 0 to run_time, phis from min_phi to max_phi) or, for the dwell time, from
// 0 to twice the setup's (a quarter of the run without one). Throws Error
// ("ValueError") naming what it cannot take.
// With a hardware section also "flow" and "temperature" (hardware.h).
MapAxis map_axis(const LCSetup& setup, const std::string& name);

// The value of the axis in the setup's program now.
Real map_value(const LCSetup& setup, const MapAxis& axis);
// Sets that value: the program (or the dwell time) with that entry changed.
void set_map_value(LCSetup& setup, const MapAxis& axis, Real value);

// The map over a grid of `nx` by `ny` values (at least 2 each), on the
// calling thread and the threads of `executor`, if given. `progress`, if
// given, is told the share done now and then on the calling thread;
// returning false stops the map (Error "CancelledError"), and what it
// throws reaches the caller once every thread is out of the map. A cell
// whose walk fails is NaN. Throws Error ("SetupError") naming
// plate_numbers without them.
ResolutionMap resolution_map(const LCSetup& setup, const MapAxis& x, const MapAxis& y,
                             std::size_t nx, std::size_t ny,
                             const std::function<bool(Real)>& progress = {},
                             Executor* executor = nullptr);

}  // namespace mirvane
