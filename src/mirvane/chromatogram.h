#pragma once

// Peaks and the predicted detector trace, from the band widths of the walk.

#include <cstddef>
#include <string>
#include <vector>

#include "mirvane/axes.h"
#include "mirvane/lcsetup.h"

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

// The detector trace from 0 to run_time: the sum of unit-area Gaussians, one
// per peak, sampled densely around every peak and evenly between, each peak
// labelled with its name at its apex. A peak of width 0 (or too narrow for
// its height to be a number) is a vertical line. Adds to `axes` without
// clearing it.
void plot_chromatogram(const std::vector<Peak>& peaks, Real run_time, Axes& axes);

}  // namespace mirvane
