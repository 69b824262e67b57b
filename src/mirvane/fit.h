#pragma once

// Retention parameters from scouting runs: ln kw and S per substance and
// column, fitted by least squares with the walk as the forward model.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mirvane/types.h"

namespace mirvane {

// One measured run: the columns it used (0-based, in flow order), its
// program and the retention times it measured.
struct ScoutingRun {
    std::vector<std::size_t> columns;
    RealVector step_phis;                                       // an isocratic run: its one phi
    RealVector step_times;                                      // an isocratic run: none
    Real end_phi = 1.0;                                         // an isocratic run: its phi
    std::vector<std::pair<std::string, Real>> retention_times;  // document order
    std::optional<Real> time_error;  // standard deviation of a measured time
};

// The runs document.
struct RunsDocument {
    RealVector column_lengths;
    Real v0 = 0.0;
    Real logk_factor = 1.0;
    std::vector<std::string> substances;
    std::vector<ScoutingRun> runs;
};

// Reads the runs document. Throws Error ("RunsError") naming the run (from
// 0) and the key at fault: a missing or unknown key, a wrong form, a column
// outside the chain, a substance not listed, a time that is not a positive
// number, a program that is neither `phi` nor all of `step_phis`,
// `step_times` and `end_phi`.
RunsDocument runs_from_json(const nlohmann::ordered_json& doc);

// A fitted substance, in the document's logarithm (divided by logk_factor):
// ln kw and S per column of the chain, with their standard errors; none
// for a column the substance was not measured on, and standard errors of
// none where they cannot be estimated (as many times as parameters and no
// time_error).
struct FittedSubstance {
    std::string name;
    std::vector<std::optional<Real>> logkw, s;
    std::vector<std::optional<Real>> logkw_error, s_error;
    long long degrees_of_freedom;  // times less parameters
};

struct FitResidual {
    std::size_t run;
    std::string substance;
    Real measured, predicted;
};

struct FitResult {
    std::vector<FittedSubstance> substances;  // in the order of `substances`
    std::vector<FitResidual> residuals;       // by run, then document order
    Real rms_residual;                        // over every measured time
};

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

// The setup document with the fitted ln kw and S of every fitted substance
// in `logkw_values` and `s_values` (in the setup's own logarithm; the fit's
// are in that of the runs document, `runs_logk_factor`), every other key,
// value and the key order kept. A column a substance was not measured on
// keeps the setup's value. Throws Error ("FitError") when the setup is not
// an object with a numeric `logk_factor`, has another number of columns, or
// has no value for a column the fit left open.
nlohmann::ordered_json with_fitted_parameters(nlohmann::ordered_json setup, const FitResult& fit,
                                              Real runs_logk_factor);

// The example of the fit window: two isocratic runs per column of the
// built-in setup, with times made by the model from its parameters.
std::string example_runs_text();

}  // namespace mirvane
