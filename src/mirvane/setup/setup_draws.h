#pragma once

// The robustness draws of a setup: their starting point, the factors of its
// covariances and the fixed draws of "Robust resolution". Internal to the
// core library.

#include <vector>

#include "mirvane/model/draws.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane::detail {

// The draws' starting point: the setup as it stands, each name once, in
// the order of distinct(). Points into the setup.
DrawBase draw_base(const LCSetup& s);
// The factors of every distinct substance's covariance, in the order of
// distinct(); empty where it has none. Throws Error ("SetupError") naming
// the substance of a covariance that cannot be drawn from.
std::vector<RealVector> factors_of(const LCSetup& s);
// The parameters of every distinct substance in each fixed draw of the
// robust target, drawn with its covariance from a stream of their own.
RealVector robust_target_parameters(const LCSetup& s);

}  // namespace mirvane::detail
