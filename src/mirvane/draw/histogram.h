#pragma once

// A histogram as plain data: how the smallest resolution spreads over the
// robustness draws.

#include "mirvane/draw/axes.h"

namespace mirvane {

// The finite values in `bins` bins between their smallest and largest (one
// bin when they are all equal), drawn as a staircase outline from 0, with a
// red line at `threshold`; x label "Smallest resolution", y label "Draws".
// Values that are not finite are left out. Adds to `axes`.
void plot_histogram(const RealVector& values, Real threshold, int bins, Axes& axes);

}  // namespace mirvane
