#pragma once

// A first setup document from scouting runs alone: the runs' columns and
// instrument, the fitted values, and a plain program to start from.

#include <nlohmann/json.hpp>

#include "mirvane/fit/fit.h"
#include "mirvane/fit/runs.h"

namespace mirvane {

// The setup document of the runs' chain (column_lengths, v0, logk_factor,
// dwell_time and extra_column_time where not 0) with the substances the fit
// answered for, their fitted values (as with_fitted_parameters writes them)
// and a plain program: four equal steps at 20, 40, 60 and 80 % switching
// at a fifth, two fifths, ... of the run time, then 95 %; the run time is
// 1.5 times the latest measured time, in whole minutes; max_logk keeps k
// below 1e8. Throws Error ("FitError") when the fit answered for no
// substance, or for one not measured on every column (naming it).
nlohmann::ordered_json setup_from_runs(const RunsDocument& runs, const FitResult& fit);

}  // namespace mirvane
