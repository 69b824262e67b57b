#pragma once

// The predicted detector trace, drawn from the peaks of the model.

#include <cstddef>
#include <string>
#include <vector>

#include "mirvane/draw/axes.h"
#include "mirvane/model/peaks.h"

namespace mirvane {

// The detector trace from 0 to run_time: the sum of unit-area Gaussians, one
// per peak, sampled densely around every peak and evenly between, each peak
// labelled with its name at its apex. A peak of width 0 (or too narrow for
// its height to be a number) is a vertical line. Adds to `axes` without
// clearing it.
void plot_chromatogram(const std::vector<Peak>& peaks, Real run_time, Axes& axes);

}  // namespace mirvane
