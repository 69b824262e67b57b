#pragma once

// The peaks of a setup's program as a detector at a column's outlet sees
// them.

#include <cstddef>
#include <vector>

#include "mirvane/model/peaks.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The peak of every substance (a name listed twice once) as a detector at
// the outlet of column `outlet` (0-based; the last is the end of the chain)
// sees it, sorted by time. Throws Error ("SetupError") naming
// plate_numbers when the setup has none, Error ("ValueError") for an outlet
// beyond the chain, and what the walk throws.
std::vector<Peak> predict_peaks(const LCSetup& setup, std::size_t outlet);

}  // namespace mirvane
