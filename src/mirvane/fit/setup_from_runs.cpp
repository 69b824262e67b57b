#include "mirvane/fit/setup_from_runs.h"

#include <cmath>

#include "mirvane/base/error.h"

namespace mirvane {

using json = nlohmann::ordered_json;

json setup_from_runs(const RunsDocument& runs, const FitResult& fit) {
    if (fit.substances.empty())
        throw Error("FitError", "the fit answered for no substance: there is nothing to set up");
    Real latest = 0.0;
    for (const ScoutingRun& run : runs.runs)
        for (const auto& [name, t] : run.retention_times)
            if (std::isfinite(t) && t > latest) latest = t;
    // Room after the latest peak the runs saw, in whole minutes.
    const Real run_time = std::max(1.0, std::ceil(1.5 * latest));
    json doc = json::object();
    json names = json::array();
    for (const FittedSubstance& f : fit.substances) names.push_back(f.name);
    doc["substances"] = names;
    doc["column_lengths"] = runs.column_lengths;
    doc["logkw_values"] = json::object();
    doc["s_values"] = json::object();
    doc["logk_factor"] = runs.logk_factor;
    // The phi range where k stays within 1e-8 to 1e8, in the runs' logarithm.
    doc["max_logk"] = std::log(1e8) / runs.logk_factor;
    doc["step_phis"] = RealVector{0.2, 0.4, 0.6, 0.8};
    doc["step_times"] = RealVector{run_time / 5.0, 2.0 * run_time / 5.0, 3.0 * run_time / 5.0,
                                   4.0 * run_time / 5.0};
    doc["end_phi"] = 0.95;
    doc["run_time"] = run_time;
    doc["v0"] = runs.v0;
    // The instrument the runs were made on is the one the program runs on.
    if (runs.dwell_time != 0.0) doc["dwell_time"] = runs.dwell_time;
    if (runs.extra_column_time != 0.0) doc["extra_column_time"] = runs.extra_column_time;
    return with_fitted_parameters(std::move(doc), fit, runs.logk_factor);
}

}  // namespace mirvane
