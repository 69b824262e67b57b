#pragma once

// Peaks as a detector sees them, and the resolution of two of them.

#include <string>

#include "mirvane/base/types.h"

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

// A substance leaving the chain this many run times (at least a minute)
// after the injection never elutes in practice.
constexpr Real never_elutes_after = 100.0;

}  // namespace mirvane
