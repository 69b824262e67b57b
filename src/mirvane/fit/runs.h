#pragma once

// The documents of the fit: the runs document that goes in, the fitted
// values that come out, and their way into a setup document.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

// One measured run: the columns it used (0-based, in flow order), its
// program and the retention times it measured.
struct ScoutingRun {
    std::vector<std::size_t> columns;
    RealVector step_phis;   // an isocratic run: its one phi
    RealVector step_times;  // an isocratic run: none
    Real end_phi = 1.0;     // an isocratic run: its phi
    RealVector ramp_times;  // per switching time, as in a setup; none: instant steps
    std::vector<std::pair<std::string, Real>> retention_times;  // document order
    std::optional<Real> time_error;  // standard deviation of a measured time
};

// What the fit assumes of S2 where the runs cannot tell it: a normal
// distribution. An sd of 0 holds S2 at the mean (0: straight lines).
struct CurvaturePrior {
    Real mean = 0.0;
    Real sd = 0.1;
    bool fitted() const { return sd > 0.0; }
};

// The runs document.
struct RunsDocument {
    RealVector column_lengths;
    Real v0 = 0.0;
    Real logk_factor = 1.0;
    // The instrument the runs were made on, as in a setup document.
    Real dwell_time = 0.0;
    Real extra_column_time = 0.0;
    std::vector<std::string> substances;
    std::vector<ScoutingRun> runs;
    CurvaturePrior curvature_prior;
    // The times that were not numbers a run can give (a blank, text, 0 or
    // below), each said with its substance and run; the fit leaves them out.
    std::vector<std::string> left_out;
};

// "column 3 (index 2)": a column as windows count it, with the index the
// runs document gives it.
std::string column_name(std::size_t index);

// Reads the runs document. Throws Error ("RunsError") naming the run (from
// 0) and the key at fault: a missing or unknown key, a wrong form, a column
// outside the chain, a substance not listed, a phi outside 0 to 1 (typed in
// percent, say), a v0 of 0 or below, a program that is neither `phi` nor all of `step_phis`,
// `step_times` and `end_phi` (with `ramp_times`, one per switching time, if
// any), a dwell or extra-column time below 0.
RunsDocument runs_from_json(const nlohmann::ordered_json& doc);

// A fitted substance, in the document's logarithm (divided by logk_factor):
// ln kw and S per column of the chain, with their standard errors; none
// for a column the substance was not measured on. The standard errors are
// finite numbers, or all none with the reason in `errors_note` (as many
// times as parameters and no time_error, say).
struct FittedSubstance {
    std::string name;
    std::vector<std::optional<Real>> logkw, s;
    std::vector<std::optional<Real>> logkw_error, s_error;
    long long degrees_of_freedom;  // times less parameters
    std::string errors_note;       // why there are no standard errors; empty where there are
    // The covariance of (ln kw, S) of column 0, then column 1, ..., row by
    // row (a square of 2 columns), in the document's logarithm; with S2,
    // of (ln kw, S, S2) per column (a square of 3 columns). 0 for a column
    // not measured. Empty where there are no standard errors.
    RealVector covariance;
    // Where the fit takes the bend: S2 per column (the same in every
    // logarithm), its standard error, and whether the runs determined it
    // (else the curvature prior gave it). Empty for straight lines.
    std::vector<std::optional<Real>> s2, s2_error;
    std::vector<std::optional<bool>> s2_from_runs;
};

// The rows (and columns) of a fitted substance's covariance: its number of
// parameters per column times the columns.
std::size_t covariance_size(const FittedSubstance& f);

struct FitResidual {
    std::size_t run;
    std::string substance;
    Real measured, predicted;
};

// A substance the fit could not answer for, and why (the message names it).
struct FitFailure {
    std::string name;
    std::string message;
};

struct FitResult {
    std::vector<FittedSubstance> substances;  // in the order of `substances`
    std::vector<FitResidual> residuals;       // by run, then document order, fitted substances
    Real rms_residual;                        // over every time of a fitted substance
    // Substances that could not be fitted, the others fitted all the same.
    std::vector<FitFailure> failures;
    // What the fit doubts, in the chromatographer's words: times left out,
    // residuals far above the errors of the times, S at or below 0, values
    // far outside what reversed-phase retention gives.
    std::vector<std::string> warnings;
};

// The setup document with the fitted ln kw and S of every fitted substance
// in `logkw_values` and `s_values`, and its covariance (where the fit has
// one) in `parameter_covariances` (in the setup's own logarithm; the fit's
// are in that of the runs document, `runs_logk_factor`), every other key,
// value and the key order kept. A column a substance was not measured on
// keeps the setup's value. Throws Error ("FitError") when the setup is not
// an object with a numeric `logk_factor`, has another number of columns, or
// has no value for a column the fit left open.
nlohmann::ordered_json with_fitted_parameters(nlohmann::ordered_json setup, const FitResult& fit,
                                              Real runs_logk_factor);

// The example of the fit window: two isocratic runs per column of the
// built-in setup, with times made by the model from its parameters.
nlohmann::ordered_json example_runs_document();

}  // namespace mirvane
