#pragma once

#include <cstddef>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

// Best assignment of `rows` rows to distinct columns out of `cols`
// (rows <= cols), maximising the sum of weight[r * cols + c]. Returns, for
// each row, its column. Exact (shortest augmenting paths with potentials),
// O(rows^2 * cols). Weights must be finite. For double and long double.
template <class Num>
std::vector<std::size_t> max_weight_assignment(const std::vector<Num>& weight, std::size_t rows,
                                               std::size_t cols);

}  // namespace mirvane
