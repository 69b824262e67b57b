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

// The axis of `name`: "step_times[i]", "step_phis[i]" or "ramp_times[i]"
// for i below nsteps, "end_phi" or "dwell_time". Its range by default keeps
// the program one the map can mean: a switching time between the switches
// before and after it (0 and run_time at the ends; from 0 to run_time where
// the program's times are not in order), a phi or the end phi within the
// phi range (min_phi to max_phi), a ramp from 0 to the gap to the next
// switch (the last one's to run_time), the dwell time from 0 to twice the
// setup's (a quarter of the run without one). Throws Error ("ValueError")
// naming what it cannot take.
// With a hardware section also "flow" and "temperature" (hardware.h).
MapAxis map_axis(const LCSetup& setup, const std::string& name);

// The value of the axis in the setup's program now.
Real map_value(const LCSetup& setup, const MapAxis& axis);
// Sets that value: the program (or the dwell time) with that entry changed;
// a ramp or the dwell time below 0 is 0, an end phi above 1 is 1, and a
// setup without ramps gets instant ones beside the ramp set.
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
