#pragma once

// The covariance of a substance's retention parameters, factored for
// drawing: C = F F^T.

#include <cstddef>
#include <string>

#include "mirvane/base/types.h"

namespace mirvane {

// A factor F of the covariance `c` (row by row, n x n) from its
// eigenvalues (small negative ones from rounding taken as 0), row by row.
// Throws Error ("SetupError") naming parameter_covariances of `name` when
// c is not a square of n (`what` says what its rows are), symmetric,
// positive semi-definite and finite.
RealVector covariance_factor(const RealVector& c, std::size_t n, const std::string& name,
                             const std::string& what);

}  // namespace mirvane
