#pragma once

// How likely a program separates everything on a real instrument: the
// uncertain inputs (retention parameters with their covariances, switching
// times, phis, dwell time, flow) drawn many times, and the smallest
// resolution of each draw.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mirvane/base/executor.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

struct RobustnessOptions {
    long long draws = 1000;
    std::uint64_t seed = 0;  // the same seed gives the same answer on any number of threads
    Real threshold = 1.5;    // the resolution every neighbouring pair must reach
    unsigned threads = 0;    // workers at most, the caller's thread included; 0: all there are
};

// A pair of neighbouring peaks and the share of draws in which it had the
// smallest resolution.
struct CriticalPair {
    std::string first, second;  // in the order of `substances`
    Real share;
};

struct Robustness {
    long long draws;
    std::uint64_t seed;
    Real threshold;
    // The share of draws in which every pair of neighbouring peaks has Rs
    // >= threshold and every peak elutes by run_time.
    Real probability;
    // Quantiles (nearest rank) of the smallest resolution over the draws.
    Real min_resolution_5, min_resolution_50, min_resolution_95;
    std::vector<CriticalPair> critical_pairs;  // most often critical first
    RealVector min_resolutions;                // of each draw, in draw order

    // False where nothing is drawn (no covariance with an entry other than
    // 0, no tolerance above 0): every draw is the nominal program, and the
    // probability says nothing of how likely it works.
    bool uncertain = true;
    // Why the failing draws failed, each draw by its first reason: a walk
    // that did not end, then peaks after run_time, then resolution.
    long long failed_walks = 0;
    long long late_draws = 0;
    // Per substance, the share of draws in which its peak came after
    // run_time (among draws whose walks ended), most often first.
    std::vector<CriticalPair> late_substances;  // `second` empty
    long long resolution_failures = 0;          // in time, but a pair below threshold
    // The critical pairs of the draws that failed by resolution, as shares
    // of all draws, most often first.
    std::vector<CriticalPair> failing_pairs;
};

// Draws `options.draws` times, each independently: each substance's
// parameters from a normal distribution with its covariance (independent
// between substances), each tolerance as a normal deviation (each
// switching time and phi on its own; the dwell time clamped at 0; v0
// relative). A draw in which a walk fails counts as a failure with a
// smallest resolution of 0. Runs on the calling thread and on threads of
// `executor`, if given; each draw has its own stream of random numbers
// from the seed and its number, so the answer does not depend on the
// threads. `cancelled`, if given, is asked now and then on the calling
// thread; when it says yes, the draws stop and Error ("CancelledError") is
// thrown; what it throws reaches the caller once every thread is out of the
// draws. Throws Error ("SetupError") naming plate_numbers without them,
// Error ("ValueError") for fewer than one draw.
Robustness assess_robustness(const LCSetup& setup, const RobustnessOptions& options,
                             const std::function<bool()>& cancelled = {},
                             Executor* executor = nullptr);

// What robustness says where nothing is uncertain.
inline constexpr const char* no_uncertainty_note = "no uncertainty: the probability says nothing";

// The draws of the "Robust resolution" target, and the seed they come from.
constexpr int robust_target_draws = 64;
constexpr std::uint64_t robust_target_seed = 20261215;

}  // namespace mirvane
