/*
 * Reads a runs document from JSON into a RunsDocument, writes a fit's results back into a setup
 * document, and builds an example runs document. runs_from_json checks the document-wide keys
 * first, then passes each run to run_from_json, which checks column indices and substance names
 * against what was already read. Errors go through a ValueReader tagged "RunsError"; a single
 * unusable retention time is only noted in left_out. with_fitted_parameters converts fitted ln kw,
 * S and covariances from the runs' logk_factor to the setup's, keeps setup values for unmeasured
 * columns, and widens the tables when bends were fitted.
 */
#include "mirvane/fit/runs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// The single switching time of an isocratic run, so its one phi holds for the whole run.
const Real inf = std::numeric_limits<Real>::infinity();

// A phi is a fraction from 0 to 1; a run typed in percent is refused
// rather than fitted to a k that rises with phi.
void require_fraction(const ValueReader& read, Real phi, const std::string& key,
                      const json& typed) {
    // NaN fails both comparisons, so it falls through to the failure without a percent hint.
    if (phi >= 0.0 && phi <= 1.0) return;
    std::string hint;
    // A value that reads as a percentage gets a hint: phi 40 is reported together with 40 / 100 =
    // 0.4.
    if (phi > 1.0 && phi <= 100.0)
        hint = " (" + typed.dump() + " % is " + format_target(phi / 100.0) + ")";
    read.fail("'" + key + "' is " + typed.dump() + ": phi is a fraction from 0 to 1" + hint);
}

// doc must already hold column_lengths and substances, because columns and names are checked
// against them. index appears in every message and in left_out notes.
ScoutingRun run_from_json(const json& r, std::size_t index, RunsDocument& doc) {
    const ValueReader read("RunsError", "run " + std::to_string(index) + ": ");
    if (!r.is_object()) read.fail(std::string("a run must be an object, not ") + r.type_name());
    read.only_keys(r,
                   {"columns", "phi", "step_phis", "step_times", "end_phi", "ramp_times",
                    "retention_times", "time_error"},
                   "a run");
    // The only required keys here; which phi keys are needed depends on the run's form, checked
    // below.
    for (const char* k : {"columns", "retention_times"})
        if (!r.contains(k)) read.fail("missing key '" + std::string(k) + "'");
    ScoutingRun run;

    const json& cols = r.at("columns");
    if (!cols.is_array() || cols.empty())
        read.fail("'columns' must be a non-empty array of column indices");
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string key = "columns[" + std::to_string(i) + "]";
        const Real c = read.real(cols[i], key);
        // Rejects fractions, negatives and indices past the end: with three columns only 0, 1 and
        // 2 pass, and 1.5 fails the floor test.
        if (std::floor(c) != c || c < 0 || c >= static_cast<Real>(doc.column_lengths.size()))
            read.fail("'" + key + "' must be the index of a column, from 0 to " +
                      std::to_string(doc.column_lengths.size() - 1) + ", not " + cols[i].dump());
        const auto col = static_cast<std::size_t>(c);
        // Each column may appear once per run.
        if (std::find(run.columns.begin(), run.columns.end(), col) != run.columns.end())
            read.fail("'" + key + "' repeats column " + std::to_string(col));
        run.columns.push_back(col);
    }

    // Any one of the four program keys marks the run as stepped, so giving 'phi' together with
    // 'ramp_times' alone is refused just like giving both forms.
    const bool isocratic = r.contains("phi");
    const bool stepped = r.contains("step_phis") || r.contains("step_times") ||
                         r.contains("end_phi") || r.contains("ramp_times");
    if (isocratic == stepped)
        read.fail("give either 'phi' (isocratic) or 'step_phis', 'step_times' and 'end_phi'");
    if (isocratic) {
        const Real phi = read.real(r.at("phi"), "phi");
        require_fraction(read, phi, "phi", r.at("phi"));
        // An isocratic run becomes a one-step program that never switches (switch at inf) and ends
        // at the same phi.
        run.step_phis = {phi};
        run.step_times = {inf};
        run.end_phi = phi;
    } else {
        for (const char* k : {"step_phis", "step_times", "end_phi"})
            if (!r.contains(k)) read.fail("missing key '" + std::string(k) + "'");
        run.step_phis = read.reals(r.at("step_phis"), "step_phis");
        run.step_times = read.reals(r.at("step_times"), "step_times");
        // Each list needs at least one entry; their lengths are not compared here.
        if (run.step_phis.empty() || run.step_times.empty())
            read.fail("'step_phis' and 'step_times' need at least one step");
        run.end_phi = read.real(r.at("end_phi"), "end_phi");
        for (std::size_t i = 0; i < run.step_phis.size(); ++i)
            require_fraction(read, run.step_phis[i], "step_phis[" + std::to_string(i) + "]",
                             r.at("step_phis")[i]);
        // end_phi goes through the same 0 to 1 check as the steps.
        require_fraction(read, run.end_phi, "end_phi", r.at("end_phi"));
        if (r.contains("ramp_times")) {
            run.ramp_times = read.reals(r.at("ramp_times"), "ramp_times");
            // ramp_times is optional but, when given, must be as long as step_times.
            if (run.ramp_times.size() != run.step_times.size())
                read.fail("'ramp_times' must have one entry per switching time (" +
                          std::to_string(run.step_times.size()) + "), not " +
                          std::to_string(run.ramp_times.size()));
            // The negated comparison also rejects NaN.
            for (std::size_t i = 0; i < run.ramp_times.size(); ++i)
                if (!(run.ramp_times[i] >= 0.0) || !std::isfinite(run.ramp_times[i]))
                    read.fail("'ramp_times[" + std::to_string(i) +
                              "]' must be a finite number of at least 0, not " +
                              r.at("ramp_times")[i].dump());
        }
    }

    const json& times = r.at("retention_times");
    if (!times.is_object())
        read.wrong_form("retention_times", "an object from substance names to times", times);
    for (const auto& [name, t] : times.items()) {
        const std::string key = "retention_times[\"" + name + "\"]";
        // Names outside 'substances' fail the whole document, unlike bad times.
        if (std::find(doc.substances.begin(), doc.substances.end(), name) == doc.substances.end())
            read.fail("'" + key + "': substance '" + name + "' is not in 'substances'");
        // One time that no run can give leaves that time out, not the
        // whole document.
        const Real v = t.is_number() ? t.get<Real>() : std::nan("");
        if (!(v > 0) || !std::isfinite(v)) {
            doc.left_out.push_back("run " + std::to_string(index) + ": the time of '" + name +
                                   "' must be a positive, finite number of minutes, not " +
                                   t.dump() + "; it is left out of the fit");
            continue;
        }
        run.retention_times.emplace_back(name, v);
    }
    // Optional per run; when absent, no time_error is stored for this run.
    if (r.contains("time_error")) {
        const Real e = read.real(r.at("time_error"), "time_error");
        if (!(e > 0) || !std::isfinite(e))
            read.fail("'time_error' must be a positive, finite number, not " +
                      r.at("time_error").dump());
        run.time_error = e;
    }
    return run;
}

}  // namespace

// The covariance is kept flat as n by n entries; n is recovered as the rounded square root, so 36
// entries give 6.
std::size_t covariance_size(const FittedSubstance& f) {
    return static_cast<std::size_t>(std::lround(std::sqrt(static_cast<Real>(f.covariance.size()))));
}

// Gives the 1-based number alongside the 0-based index: index 0 is "column 1 (index 0)".
std::string column_name(std::size_t index) {
    return "column " + std::to_string(index + 1) + " (index " + std::to_string(index) + ")";
}

// Order matters: column_lengths and substances are read before any run, since run_from_json checks
// against them and appends to left_out.
RunsDocument runs_from_json(const json& doc) {
    const ValueReader read("RunsError");
    if (!doc.is_object())
        read.fail(std::string("the runs document must be a JSON object, not ") + doc.type_name());
    read.only_keys(doc,
                   {"column_lengths", "v0", "logk_factor", "dwell_time", "extra_column_time",
                    "substances", "runs", "curvature_prior"},
                   "the runs document");
    read.require_keys(doc,
                      std::initializer_list<const char*>{"column_lengths", "v0", "logk_factor",
                                                         "substances", "runs"},
                      "the runs document");

    RunsDocument out;
    out.column_lengths = read.reals(doc.at("column_lengths"), "column_lengths");
    if (out.column_lengths.empty()) read.fail("'column_lengths' needs at least one column");
    out.v0 = read.real(doc.at("v0"), "v0");
    // Zero gets its own message before the general positive, finite check.
    if (out.v0 == 0.0) read.fail("'v0' is 0: the mobile phase does not move");
    if (!(out.v0 > 0.0) || !std::isfinite(out.v0))
        read.fail("'v0' must be a positive, finite number, not " + doc.at("v0").dump());
    out.logk_factor = read.real(doc.at("logk_factor"), "logk_factor");
    if (out.logk_factor == 0) read.fail("'logk_factor' must not be 0");
    // Both entries are optional; when absent they keep RunsDocument's defaults. When present, each
    // must be finite and at least 0 (NaN fails the negated test).
    for (const auto& [key, value] : {std::pair{"dwell_time", &out.dwell_time},
                                     std::pair{"extra_column_time", &out.extra_column_time}}) {
        if (!doc.contains(key)) continue;
        *value = read.real(doc.at(key), key);
        if (!(*value >= 0.0) || !std::isfinite(*value))
            read.fail(std::string("'") + key + "' must be a finite number of at least 0, not " +
                      doc.at(key).dump());
    }
    if (doc.contains("curvature_prior")) {
        const json& prior = doc.at("curvature_prior");
        if (!prior.is_object())
            read.wrong_form("curvature_prior", "an object with \"mean\" and \"sd\"", prior);
        read.only_keys(prior, {"mean", "sd"}, "curvature_prior");
        CurvaturePrior& c = out.curvature_prior;
        // Missing mean or sd keep CurvaturePrior's defaults, and those defaults pass through the
        // same checks.
        if (prior.contains("mean")) c.mean = read.real(prior.at("mean"), "curvature_prior.mean");
        if (prior.contains("sd")) c.sd = read.real(prior.at("sd"), "curvature_prior.sd");
        // The mean must lie above -1, since the residuals give no model for an S2 at -1 or below.
        if (!(c.mean > -1.0) || !std::isfinite(c.mean))
            read.fail("'curvature_prior.mean' must be a finite number above -1, not " +
                      prior.at("mean").dump());
        if (!(c.sd >= 0.0) || !std::isfinite(c.sd))
            read.fail("'curvature_prior.sd' must be a finite number of at least 0, not " +
                      prior.at("sd").dump());
    }
    // Read before the runs because run_from_json looks each retention time's substance up in this
    // list.
    out.substances = read.names(doc.at("substances"), "substances");
    const json& runs = doc.at("runs");
    if (!runs.is_array()) read.wrong_form("runs", "an array of runs", runs);
    for (std::size_t i = 0; i < runs.size(); ++i)
        out.runs.push_back(run_from_json(runs[i], i, out));
    return out;
}

// Fitted values are multiplied by runs_logk_factor / factor: an ln kw of 4.0 fitted with runs
// factor 1 becomes 4.0 / 2.30259 ≈ 1.737 in a setup whose factor is 2.30259.
json with_fitted_parameters(json setup, const FitResult& fit, Real runs_logk_factor) {
    if (!setup.is_object() || !setup.contains("logk_factor") || !setup["logk_factor"].is_number())
        throw Error("FitError",
                    "the setup document needs a numeric 'logk_factor' to take the "
                    "fitted values");
    const Real factor = setup["logk_factor"].get<Real>();
    // A missing or non-object table is replaced by an empty object so substances can be added to
    // it.
    for (const char* key : {"logkw_values", "s_values"})
        if (!setup.contains(key) || !setup[key].is_object()) setup[key] = json::object();
    // The column count is taken from the first fitted substance; with no substances the check is
    // skipped.
    if (setup.contains("column_lengths") && setup["column_lengths"].is_array() &&
        !fit.substances.empty() && setup["column_lengths"].size() != fit.substances[0].logkw.size())
        throw Error("FitError", "the runs document has " +
                                    std::to_string(fit.substances[0].logkw.size()) +
                                    " columns, the setup document " +
                                    std::to_string(setup["column_lengths"].size()));
    for (const FittedSubstance& f : fit.substances) {
        const std::pair<const char*, const std::vector<std::optional<Real>>*> parts[] = {
            {"logkw_values", &f.logkw}, {"s_values", &f.s}};
        for (const auto& [key, values] : parts) {
            // A copy of the setup's old row, so unmeasured columns can keep their old value while
            // the row is rebuilt.
            const json old = setup[key].contains(f.name) ? setup[key][f.name] : json::array();
            json out = json::array();
            for (std::size_t c = 0; c < values->size(); ++c) {
                // Measured columns take the rescaled fit; unmeasured ones keep a numeric setup
                // value, or the whole call throws before anything is returned.
                if ((*values)[c]) {
                    out.push_back(*(*values)[c] * runs_logk_factor / factor);
                } else if (old.is_array() && c < old.size() && old[c].is_number()) {
                    out.push_back(old[c]);
                } else {
                    throw Error("FitError", "substance '" + f.name + "' was not measured on " +
                                                column_name(c) + ", and the setup has no '" + key +
                                                "' there");
                }
            }
            setup[key][f.name] = out;
        }
    }
    // The bends: every listed substance then has one per column (the
    // setup's, or 0 where it has none), and every covariance the S2 rows.
    const bool bent = std::any_of(fit.substances.begin(), fit.substances.end(),
                                  [](const FittedSubstance& f) { return !f.s2.empty(); });
    // S2 is not rescaled; it is copied as fitted, and columns without a fit keep the setup's value
    // or get 0.
    if (bent) {
        const std::size_t ncols = fit.substances.front().logkw.size();
        if (!setup.contains("s2_values") || !setup["s2_values"].is_object())
            setup["s2_values"] = json::object();
        json& s2 = setup["s2_values"];
        for (const FittedSubstance& f : fit.substances) {
            const json old = s2.contains(f.name) ? s2[f.name] : json::array();
            json out = json::array();
            for (std::size_t c = 0; c < ncols; ++c) {
                if (c < f.s2.size() && f.s2[c])
                    out.push_back(*f.s2[c]);
                else if (old.is_array() && c < old.size() && old[c].is_number())
                    out.push_back(old[c]);
                else
                    out.push_back(0.0);
            }
            s2[f.name] = out;
        }
        // Listed substances the fit did not cover also get a zero S2 row, so every listed
        // substance has one per column.
        if (setup.contains("substances") && setup["substances"].is_array())
            for (const json& name : setup["substances"])
                if (name.is_string() && !s2.contains(name.get<std::string>()))
                    s2[name.get<std::string>()] = RealVector(ncols, 0.0);
        // A covariance of (ln kw, S) per column takes zero rows for S2.
        if (setup.contains("parameter_covariances") && setup["parameter_covariances"].is_object())
            for (auto& item : setup["parameter_covariances"].items()) {
                json& rows = item.value();
                // Only tables of 2 * ncols rows, the straight-line layout, are widened; tables of
                // any other size are left as they are.
                if (!rows.is_array() || rows.size() != 2 * ncols) continue;
                json wide = json::array();
                for (std::size_t a = 0; a < 3 * ncols; ++a) {
                    json row = json::array();
                    for (std::size_t b = 0; b < 3 * ncols; ++b) {
                        // Row a of the wide table is column a / 3, parameter a % 3; for ln kw and
                        // S it maps to old row 2 * (a / 3) + a % 3. With two columns, a = 4
                        // (column 1, S) reads old row 3, and every S2 row and column is 0.
                        const bool both = a % 3 < 2 && b % 3 < 2;
                        const std::size_t ra = 2 * (a / 3) + a % 3, rb = 2 * (b / 3) + b % 3;
                        row.push_back(both && rows[ra].is_array() && rb < rows[ra].size()
                                          ? rows[ra][rb]
                                          : json(0.0));
                    }
                    wide.push_back(row);
                }
                rows = wide;
            }
    }
    // The covariances, of the listed substances (the setup takes no other).
    std::vector<std::string> listed;
    if (setup.contains("substances") && setup["substances"].is_array())
        for (const json& name : setup["substances"])
            if (name.is_string()) listed.push_back(name.get<std::string>());
    // Scaling both parameters by r scales their covariance by r squared.
    const Real scale = (runs_logk_factor / factor) * (runs_logk_factor / factor);
    for (const FittedSubstance& f : fit.substances) {
        // Substances without a covariance, or not in the setup's 'substances', get no entry.
        if (f.covariance.empty() || std::find(listed.begin(), listed.end(), f.name) == listed.end())
            continue;
        if (!setup.contains("parameter_covariances") || !setup["parameter_covariances"].is_object())
            setup["parameter_covariances"] = json::object();
        const std::size_t n = covariance_size(f);
        json rows = json::array();
        for (std::size_t a = 0; a < n; ++a) {
            json row = json::array();
            for (std::size_t b = 0; b < n; ++b) {
                // ln kw and S change with the logarithm, S2 does not.
                const Real ra = bent && a % 3 == 2 ? 1.0 : runs_logk_factor / factor,
                           rb = bent && b % 3 == 2 ? 1.0 : runs_logk_factor / factor;
                row.push_back(bent ? f.covariance[a * n + b] * ra * rb
                                   : f.covariance[a * n + b] * scale);
            }
            rows.push_back(row);
        }
        setup["parameter_covariances"][f.name] = rows;
    }
    return setup;
}

// Builds two isocratic runs per builtin column, with times predicted by the builtin setup for one
// substance on one column.
json example_runs_document() {
    const LCSetup builtin = lcsetup_from_json(parse_json(std::string(default_setup), "setup"));
    json doc = json::object();
    doc["column_lengths"] = builtin.column_lengths;
    doc["v0"] = builtin.v0;
    doc["logk_factor"] = 2.30259;
    doc["substances"] = builtin.substances;
    json runs = json::array();
    for (std::size_t c = 0; c < builtin.ncols; ++c) {
        // Two phis that keep k of these steep substances between about 0.5
        // and 50 on this column: around where k is 5 for the middle one.
        RealVector phis;
        // Solving ln kw - S phi = ln 5 for phi gives the phi at which each substance has k = 5 on
        // this column.
        for (const auto& name : builtin.substances)
            phis.push_back((builtin.logkw_values.at(name)[c] - std::log(5.0)) /
                           builtin.s_values.at(name)[c]);
        std::sort(phis.begin(), phis.end());
        // The median phi, rounded to thousandths; with an even count it is the upper of the two
        // middle values.
        const Real middle = std::round(phis[phis.size() / 2] * 1000) / 1000;
        // The two runs sit 0.005 either side of it, so the isocratic fit has two phis on each
        // column.
        for (Real phi : {middle - 0.005, middle + 0.005}) {
            const Real rounded = std::round(phi * 1000) / 1000;
            json times = json::object();
            for (const auto& name : builtin.substances) {
                // A single-substance, single-column setup whose program holds phi at the rounded
                // value with no switch (switch time inf).
                const LCSetup one({name}, {builtin.column_lengths[c]},
                                  {{name, {builtin.logkw_values.at(name)[c]}}},
                                  {{name, {builtin.s_values.at(name)[c]}}}, 1.0, 8.0, {rounded},
                                  {inf}, builtin.v0, rounded, 1.0);
                times[name] = std::round(one.predict_rt(name) * 1e6) / 1e6;
            }
            // Times to a millionth; an error of a thousandth, as a
            // detector might give.
            runs.push_back({{"columns", {c}},
                            {"phi", rounded},
                            {"retention_times", times},
                            {"time_error", 0.001}});
        }
    }
    doc["runs"] = runs;
    return doc;
}

}  // namespace mirvane
