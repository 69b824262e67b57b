#pragma once

// "Shortest run": the last peak as early as a separating program can have
// it. The value is the last peak's detector time (minutes) when every pair
// of neighbouring peaks reaches the required resolution and every peak
// elutes by run_time. Any other program scores above run_time, in two
// bands that lead a search back: by how far the smallest Rs falls short of
// the requirement (from run_time to run_time + W, W = run_time, or 1 for a
// run of 0 or less), then above run_time + W by how late the late peaks
// are. So every program that separates scores better than every program
// that does not, and within each band the value is continuous.

#include "mirvane/base/types.h"

namespace mirvane {

// What a value of the two targets says, read with the setup's run_time and
// required_resolution.
struct RunLengthReading {
    enum class State { separated, unresolved, late };
    State state;
    // The last peak's time; the smallest Rs (of the robust target: the Rs
    // 90 % of draws reach); or the minutes the peaks are late.
    Real figure;
};

// The value of a program whose last peak elutes at `last_peak`, whose
// smallest resolution between neighbours is `smallest` (infinite with
// fewer than two peaks) and whose peaks come `late` minutes after run_time
// in all (0 when none does).
Real shortest_run_value(Real last_peak, Real smallest, Real late, Real run_time, Real required);

// Reads a value back.
RunLengthReading read_shortest_run(Real value, Real run_time, Real required);

}  // namespace mirvane
