#pragma once

// The next run to make: of the runs a laboratory can make on the chain,
// the one whose times would most narrow the uncertainty of the setup
// program's smallest resolution.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirvane/fit/runs.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

struct RunSuggestion {
    // An entry of the runs document without retention_times: "columns",
    // then "phi", or "step_phis", "step_times", ("ramp_times",) "end_phi".
    nlohmann::ordered_json run;
    std::string reason;  // a sentence: the pair, the run, what it pins down
    // The standard deviation of the program's smallest resolution under the
    // setup's covariances now, and as expected once the run is fitted too.
    Real uncertainty_before, uncertainty_after;
    std::vector<std::string> pair;  // the closest pair of the program, in order of time
    Real smallest_resolution = 0;   // its resolution
    std::size_t candidates = 0;     // runs weighed (those not made yet, in time)
};

// Where the runs give no time_error: a time good to this share of itself.
constexpr Real suggest_relative_time_error = 0.01;

// Weighs the candidates:
// - the setup's program on the whole chain (times to 0.01 min, phis to
//   0.001, as a pump takes them);
// - linear gradients as the runs have them (each run of one step at time 0
//   and one ramp: its start and end phi), of 0.5, 1, 2 and 3 times each of
//   their lengths, on each column alone and on the whole chain; without
//   such runs, from the program's first phi to its end phi over 0.5 to 3
//   run times;
// - isocratic holds on each column alone, phi 0.05 to 0.95 by 0.05 within
//   the setup's phi range;
// leaving out a run the document has already (same columns and program)
// and one where a substance of the closest pair elutes before 1.2 dead
// times or after the longer of twice the setup's run time and 1.5 times
// the latest measured time. Each is scored by the linearised posterior: the
// closest pair's resolution has the gradient g in the parameters (ln kw,
// S, S2 per column, natural logarithm) of its two substances, a candidate's
// time of each has sensitivities j (central differences, through the walk
// the fit uses), and one time of error sigma turns the covariance Sigma
// into Sigma - Sigma j j' Sigma / (j' Sigma j + sigma^2); the uncertainty
// is sqrt(g' Sigma g). sigma is the mean time_error of the runs that give
// one, else suggest_relative_time_error of the time. `seed` only breaks
// ties: of candidates equally good, the (seed mod their number)-th in the
// order above. Throws Error ("SuggestError") for a setup without
// parameter_covariances (or none for the closest pair), without plate
// numbers, with fewer than two substances, on another chain than the runs,
// and where no candidate is left.
RunSuggestion suggest_run(const LCSetup& setup, const RunsDocument& runs, std::uint64_t seed);

}  // namespace mirvane
