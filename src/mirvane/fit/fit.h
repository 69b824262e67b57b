#pragma once

// Retention parameters from scouting runs: ln kw and S per substance and
// column, fitted by least squares with the walk as the forward model.

#include "mirvane/fit/runs.h"

namespace mirvane {

// Fits every listed substance that some run measured: least squares (Eigen's
// Levenberg-Marquardt) over ln kw and S of each column it was measured on.
// Residuals are weighted by time_error where every run of the substance
// gives one (the covariance then takes it as known); otherwise the residuals
// estimate the error. Where a column has isocratic runs alone at two or more
// phis, the fit starts from the line through ln k = ln((t - t0) / t0)
// against phi; the other columns are searched for the optimum in a box of
// physical values first, the same way for the same runs. Throws Error
// ("FitError") naming the substance, before any result: the column whose
// parameters the runs cannot determine (fewer independent times than
// parameters, or a singular problem at the optimum), or the sum of squares
// where the fit ended short of a least-squares optimum.
FitResult fit_retention(const RunsDocument& runs);

}  // namespace mirvane
