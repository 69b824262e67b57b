#pragma once

// A histogram as plain data: how the smallest resolution spreads over the
// robustness draws.

#include "mirvane/draw/axes.h"

namespace mirvane {

// How far beyond the values, in spans of the values, a threshold still
// widens the x axis to stand on it.
inline constexpr Real threshold_reach = 0.5;

// The finite values in `bins` bins between their smallest and largest (one
// bin when they are all equal), drawn as a staircase outline from 0 across
// the x axis, which spans the values (5 % margins) and the threshold if it
// lies within threshold_reach of them: then a red line at `threshold`,
// else a text at that edge, "← threshold 1.50" or "threshold 1.50
// →". x label "Smallest resolution", y label "Draws". Values that are
// not finite are left out. Adds to `axes`.
void plot_histogram(const RealVector& values, Real threshold, int bins, Axes& axes);

}  // namespace mirvane
