#pragma once

#include <cstddef>
#include <vector>

#include "mirvane/types.h"

namespace mirvane {

// Wide enough that sums of times near the double range neither overflow
// nor round away what the parking score compares.
using Wide = long double;

// Best assignment of `rows` rows to distinct columns out of `cols`
// (rows <= cols), maximising the sum of weight[r * cols + c]. Returns, for
// each row, its column. Exact (shortest augmenting paths with potentials),
// O(rows^2 * cols). Weights must be finite.
std::vector<std::size_t> max_weight_assignment(const std::vector<Wide>& weight, std::size_t rows,
                                               std::size_t cols);

}  // namespace mirvane
