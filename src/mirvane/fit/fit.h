#pragma once

// Retention parameters from scouting runs: ln kw and S per substance and
// column, fitted by least squares with the walk as the forward model.

#include "mirvane/fit/runs.h"

namespace mirvane {

// Fits every listed substance that some run measured: least squares (Eigen's
// Levenberg-Marquardt) over ln kw and S of each column it was measured on.
// Residuals are weighted by time_error where every run of the substance
// gives one (the covariance then takes it as known); otherwise the residuals
// estimate the error. Start values: where a column has isocratic runs alone
// at two or more phis, the line through ln k = ln((t - t0) / t0) against
// phi; the other columns start from a scan of S (with ln kw matched to one
// run) shared by them. Throws Error ("FitError") naming the substance and
// the column whose parameters the runs cannot determine (fewer independent
// times than parameters, or a singular problem), before any result.
FitResult fit_retention(const RunsDocument& runs);

}  // namespace mirvane
