#pragma once

// Peaks as a detector sees them, and the resolution of two of them.

#include <cstddef>
#include <string>
#include <vector>

#include "mirvane/model/lcsetup.h"

namespace mirvane {

// One substance's peak at a detector: its time and standard deviation.
struct Peak {
    std::string name;
    Real time;
    Real sigma;
};

// Rs = |t2 - t1| / (2 (sigma1 + sigma2)); 0 for peaks at the same time,
// infinite for distinct peaks of width 0. Never NaN for finite times.
Real resolution(Real t1, Real sigma1, Real t2, Real sigma2);

// The peak of every substance (a name listed twice once) as a detector at
// the outlet of column `outlet` (0-based; the last is the end of the chain)
// sees it, sorted by time. Throws Error ("SetupError") naming
// plate_numbers when the setup has none, Error ("ValueError") for an outlet
// beyond the chain, and what the walk throws.
std::vector<Peak> predict_peaks(const LCSetup& setup, std::size_t outlet);

}  // namespace mirvane
