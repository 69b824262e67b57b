#pragma once

// The predicted detector trace, drawn from the peaks of the model.

#include <cstddef>
#include <string>
#include <vector>

#include "mirvane/draw/axes.h"
#include "mirvane/model/peaks.h"

namespace mirvane {

// Where the trace ends: run_time, or beyond it the last peak that elutes at
// all (not one that never does), with room for its width.
Real chromatogram_end(const std::vector<Peak>& peaks, Real run_time);

// The detector trace from 0 to chromatogram_end: the sum of unit-area
// Gaussians, one per peak, sampled densely around every peak and evenly
// between, each peak labelled with its name at its apex, the end of the run
// marked where peaks come after it. A peak of width 0 (or too narrow for its
// height to be a number) is a vertical line. Time in minutes. Adds to
// `axes` without clearing it.
void plot_chromatogram(const std::vector<Peak>& peaks, Real run_time, Axes& axes);

}  // namespace mirvane
