#pragma once

// Minimising a function over the unit cube: a global phase and then local
// searches (NLopt), in parallel, seeded. What the point means (a program,
// say) is the caller's: the search sees numbers from 0 to 1.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mirvane/base/executor.h"
#include "mirvane/base/types.h"

namespace mirvane {

// How to search. `combined` is ours (a global sample, local searches from
// the best points, restarts); the others run one NLopt algorithm alone
// from the start, on one thread, to compare against.
enum class SearchMethod { combined, bobyqa, sbplx, crs2, mlsl, esch, isres, direct_l };

// The name used in tables and on the command line ("combined", "bobyqa", ...).
std::string search_method_name(SearchMethod method);
// The method of that name, if any.
std::optional<SearchMethod> search_method_named(std::string_view name);

// What the search minimises at a point of the cube (one coordinate per
// dimension, each from 0 to 1). It may throw; a point at which it fails
// counts as infinitely bad. Each thread of the search makes one of its own
// with an ObjectiveMaker, so that it may keep state (a copy of a setup).
using Objective = std::function<Real(const double* u)>;
using ObjectiveMaker = std::function<Objective()>;

// The best point found so far, while a search runs.
struct CubeSearchProgress {
    long long evaluations;  // done so far
    long long budget;
    Real best_value;
    RealVector best_u;  // empty before the first point
};

struct CubeSearchOptions {
    long long evaluations = 20000;  // the budget of evaluations
    std::uint64_t seed = 0;         // the same seed gives the same result
    // Workers at most, the calling thread included (0: it and every thread
    // of the executor); without an executor the calling thread alone.
    unsigned threads = 0;
    Executor* executor = nullptr;
    SearchMethod method = SearchMethod::combined;
    // Called about 20 times a second on the calling thread, and once at the
    // end; returning false stops the search early (the best so far stands).
    // What it throws stops the search and is rethrown to the caller.
    std::function<bool(const CubeSearchProgress&)> progress;
};

struct CubeSearchResult {
    RealVector best_u;      // the best point
    Real value;             // its value
    long long evaluations;  // spent, the start included
    bool stopped;           // by the progress callback
};

// Minimises over the unit cube of x0's dimension, starting from x0 (which
// counts as evaluated: the caller has done so). The same seed and options
// give the same result on any number of threads.
CubeSearchResult minimize_in_unit_cube(const ObjectiveMaker& make, const RealVector& x0,
                                       const CubeSearchOptions& options);

}  // namespace mirvane
