#pragma once

// What the fit says where it cannot answer: the column the runs cannot
// determine, an end short of the optimum, and the tests that tell the
// two apart. Internal to the fit.

#include <string>

#include "mirvane/fit/problem.h"

namespace mirvane::fitting {

// The parameter that moves most in the direction the runs cannot see.
std::size_t blind_column(const SubstanceProblem& pr, const Eigen::MatrixXd& V);

[[noreturn]] void undetermined(const SubstanceProblem& pr, std::size_t column,
                               const std::string& why);
[[noreturn]] void not_reached(const SubstanceProblem& pr, Real sum_of_squares,
                              const std::string& why);
[[noreturn]] void too_few_times(const SubstanceProblem& pr, const Eigen::MatrixXd& J);

// Whether residuals `r` (weighted) are what the errors of the times give
// when the fit has `rank` independent directions: within the 99.9 % point
// of chi-square where time_error is known (Wilson and Hilferty), else
// within relative_time_error of each time, as a root mean square.
bool within_time_errors(const SubstanceProblem& pr, const Eigen::VectorXd& r, Eigen::Index rank);

// Whether the Jacobian is singular wherever the bands move: at two points
// inside the box (k about 1 and 7 at the reference phi, S an eighth and a
// quarter of its largest), as it is where two runs give the same program.
bool singular_everywhere(const SubstanceProblem& pr);

}  // namespace mirvane::fitting
