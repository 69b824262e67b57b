// Feeds arbitrary bytes through the fit: the runs document read, every
// substance fitted, and the fitted values put into the built-in setup
// document. Every input must end in a result or an Error, and a result holds
// no NaN: standard errors are finite or absent with the reason.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "mirvane/base/error.h"
#include "mirvane/fit/fit.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"

using namespace mirvane;
using fuzzing::check;

namespace {

// Walk events a fit may cost at most: per substance, two searches (one
// over the columns without a closed-form start, one over all), each a grid
// of 900 points and 11 descents, 30 more for each column past the first;
// a descent takes at most 100 evaluations per parameter, each with a
// Jacobian of two evaluations per parameter, and each evaluation walks
// every measured time. Past the budget a document is valid but slow: it is
// read and not fitted.
bool affordable(const RunsDocument& doc) {
    double events = 0;
    for (const std::string& name : doc.substances) {
        double walk = 0, columns = 0;
        std::vector<bool> seen(doc.column_lengths.size(), false);
        for (const ScoutingRun& run : doc.runs)
            for (const auto& [n, t] : run.retention_times)
                if (n == name) {
                    walk += static_cast<double>(run.step_phis.size() + run.columns.size() + 1);
                    for (std::size_t c : run.columns)
                        if (!seen[c]) seen[c] = true, columns += 1;
                }
        const double n = 2 * columns, descents = 11 + 30 * std::max(columns - 1, 0.0);
        events += 2 * (900 + descents * 100 * (n + 1) * (2 * n + 1)) * walk;
        // The bend: four descents over three parameters a column.
        const double bent = 3 * columns;
        if (doc.curvature_prior.fitted()) events += 4 * 400 * (bent + 1) * (2 * bent + 1) * walk;
    }
    return events < 4e5;
}

void check_values(const std::vector<std::optional<Real>>& values, const char* what) {
    for (const auto& v : values) check(!v || std::isfinite(*v), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const RunsDocument runs = runs_from_json(parse_json(text, "runs document"));
        if (!affordable(runs)) return 0;
        const FitResult fit = fit_retention(runs);
        for (const FittedSubstance& f : fit.substances) {
            check_values(f.logkw, "a fitted ln kw");
            check_values(f.s, "a fitted S");
            check_values(f.logkw_error, "a standard error of ln kw");
            check_values(f.s_error, "a standard error of S");
            check_values(f.s2, "a fitted S2");
            check_values(f.s2_error, "a standard error of S2");
            for (const auto& v : f.s2) check(!v || *v > -1.0, "S2 above -1");
            bool any_error = false;
            for (std::size_t c = 0; c < f.logkw.size(); ++c) {
                check(f.logkw[c].has_value() == f.s[c].has_value(), "ln kw and S together");
                any_error = any_error || f.logkw_error[c] || f.s_error[c];
            }
            check(any_error != !f.errors_note.empty(), "standard errors or the reason");
        }
        for (const FitResidual& r : fit.residuals)
            check(!std::isnan(r.predicted) && std::isfinite(r.measured), "a residual");
        check(!std::isnan(fit.rms_residual), "the rms residual");
        const auto setup = with_fitted_parameters(
            parse_json(std::string(default_setup), "setup document"), fit, runs.logk_factor);
        for (const char* key : {"logkw_values", "s_values", "s2_values"})
            if (setup.contains(key))
                for (const auto& item : setup[key].items())
                    for (const auto& v : item.value())
                        check(!v.is_number() || !std::isnan(v.get<double>()), "a setup value");
    } catch (const Error&) {
        // A clear failure: what the fit window and mirvane-cli show.
    }
    return 0;
}
