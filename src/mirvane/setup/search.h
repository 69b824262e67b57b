#pragma once

// Finding the best step program: switching times and phis (and, if asked,
// the ramps' durations and the end phi) searched jointly (see
// plan/search.h), each candidate scored on a thread's own copy of the
// setup.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/plan/search.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/targets.h"

namespace mirvane {

// What a search minimises: a target of the setup as it stands (lower is
// better), such as `&LCSetup::max_separation` wrapped in a function. It may
// throw; a candidate at which it fails counts as infinitely bad. It runs on
// several threads at once, each with a setup of its own: it must be safe to
// call concurrently (the targets of LCSetup are).
using SearchTarget = std::function<Real(const LCSetup&)>;

// A target of the table, as the search calls it (target_value: a program
// over the pump's limit scores the pressure penalty). `target` must
// outlive it: an entry of target_table does.
SearchTarget search_target(const TargetEntry& target);

// The best program found so far, while a search runs.
struct SearchProgress {
    long long evaluations;  // done so far
    long long budget;
    Real best_value;
    RealVector step_times, step_phis;  // of the best value
    RealVector ramp_times;             // of the best value, as the setup has them
    Real end_phi = 1.0;
};

struct SearchOptions {
    long long evaluations = 20000;  // the budget of target evaluations
    std::uint64_t seed = 0;         // the same seed gives the same result
    // Workers at most, the calling thread included (0: it and every thread
    // of the executor); without an executor the calling thread alone. The
    // same seed gives the same result whatever the number.
    unsigned threads = 0;
    Executor* executor = nullptr;
    SearchMethod method = SearchMethod::combined;
    // Which parts of the program move; the other keeps its start values.
    bool search_times = true;
    bool search_phis = true;
    // Each ramp's duration, from 0 to the gap to the next switch in use (the
    // last one's to run_time), and the end phi within the phi range, at or
    // above the last phi in use.
    bool search_ramps = false;
    bool search_end_phi = false;
    // Called about 20 times a second on the calling thread, and once at the
    // end; returning false stops the search early (the best so far stands).
    // What it throws stops the search and is rethrown to the caller.
    std::function<bool(const SearchProgress&)> progress;
};

struct SearchResult {
    RealVector step_times, step_phis;  // the best program
    Real value;                        // its target value
    Real start_value;                  // the target value of the start program
    long long evaluations;             // target evaluations spent
    bool stopped;                      // by the progress callback
    // The best program's ramps (as the setup has them where they did not
    // move; empty for none) and end phi.
    RealVector ramp_times;
    Real end_phi = 1.0;
};

// Searches step_times and step_phis of `setup` (whole vectors) within the
// bounds of the two optimizers (times in [0, run_time], phis in [min_phi,
// max_phi]; where a lower bound exceeds the upper, the upper) and
// non-decreasing within each, starting from the setup's program; with
// search_ramps also the ramps of the switches in use (a setup without
// ramps starts from instant steps) and with search_end_phi the end phi,
// so that the program stays one a pump can run. Every
// thread works on its own copy of the setup; `setup` itself is only read.
// Throws what the target throws for the start program; Error
// ("SearchError") when there is nothing to search.
SearchResult find_best_program(const LCSetup& setup, const SearchTarget& target,
                               const SearchOptions& options);

}  // namespace mirvane
