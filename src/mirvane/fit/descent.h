#pragma once

// Levenberg-Marquardt descents of a substance's problem, in its natural
// parameters or kept inside the box, and how their ends compare.
// Internal to the fit.

#include <Eigen/Dense>

#include "mirvane/fit/problem.h"

namespace mirvane::fitting {

// Where Levenberg-Marquardt from one start ended.
struct Descent {
    Eigen::VectorXd p;
    Real ss;
    bool converged;
};

// A descent in the box is one of many and stops at a relative change of
// 1e-8 or 100 evaluations per parameter; the last, in the natural
// parameters, goes on to 1e-14. A descent never ends worse than its start.
Descent descend(const SubstanceProblem& pr, const Eigen::VectorXd& start);
Descent descend_in_box(const SubstanceProblem& pr, const Eigen::VectorXd& start);

// The lower sum of squares wins, one that converged over one that did not.
bool better(const Descent& a, const Descent& b);
// Residuals at the rounding of the times.
bool exact(const SubstanceProblem& pr, const Descent& d);
// Singular values of a Jacobian whose condition stays below max_condition.
bool full_rank(const Eigen::VectorXd& sv);
// A converged end with a Jacobian of full rank.
bool acceptable(const SubstanceProblem& pr, const Descent& d);

}  // namespace mirvane::fitting
