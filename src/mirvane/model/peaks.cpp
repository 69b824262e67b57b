/*
 * Computes the resolution of two peaks from their times and standard deviations.
 */
#include "mirvane/model/peaks.h"

#include <cmath>

namespace mirvane {

Real resolution(Real t1, Real sigma1, Real t2, Real sigma2) {
    const Real dt = std::abs(t2 - t1);
    if (dt == 0.0) return 0.0;
    return dt / (2.0 * (sigma1 + sigma2));
}

}  // namespace mirvane
