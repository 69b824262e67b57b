#pragma once

// A setup's program as values (model/program_variables.h), read and set
// whole.

#include "mirvane/model/program_variables.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The setup's whole step_times and step_phis, its ramp_times (empty where
// it has none) and end_phi.
ProgramValues program_values(const LCSetup& setup);

// Sets all four as given, unchecked: for values kept within what a pump can
// run (ramps at least 0, one per switching time or none). Reuses the
// vectors' storage.
void set_program_values(LCSetup& setup, const ProgramValues& values);

}  // namespace mirvane
