#pragma once

// Closed-form starts of the fit: isocratic runs and linear gradients alone
// on a column give its parameters without a search. Internal to the fit.

#include <vector>

#include "mirvane/fit/problem.h"

namespace mirvane::fitting {

// The closed-form start: where a column has isocratic runs alone at two or
// more phis, k = (t - t0) / t0 and ln k falls linearly with phi; where it
// has linear gradients alone, of two or more slopes, the gradient equation
// gives ln kw and S. `known` tells which columns have one; the others stand
// in the middle of the box.
Eigen::VectorXd closed_form_start(const SubstanceProblem& pr, const RunsDocument& doc,
                                  std::vector<bool>& known);

}  // namespace mirvane::fitting
