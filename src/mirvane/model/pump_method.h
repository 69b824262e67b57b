#pragma once

// The method a pump runs for one injection: the program, then the
// re-equilibration before the next injection.

#include <vector>

#include "mirvane/base/types.h"
#include "mirvane/model/program.h"

namespace mirvane {

// pump_timetable(at_pump, run_time), then, for a re-equilibration of
// `reequilibration_time` minutes (above 0), a step back at run_time to the
// program's first phi, held until run_time + reequilibration_time. Rows
// follow pump_timetable's rules: none repeats another or stands between two
// of the same phi. Nothing is added to a program without steps.
std::vector<TimetableRow> pump_method(const ProgramView& at_pump, Real run_time,
                                      Real reequilibration_time);

}  // namespace mirvane
