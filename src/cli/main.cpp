// mirvane-cli: the model and the optimizers from scripts, with JSON out.
//
// Exit status: 0 on success; 2 for bad usage or bad input (the failure on
// standard error as a sentence after "mirvane-cli: "); 1 when a file cannot
// be read or written. Output is written whole or not at all.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/base/executor.h"
#include "mirvane/base/format.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/fit/compare.h"
#include "mirvane/fit/fit.h"
#include "mirvane/fit/suggest.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/files.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/model/peaks.h"
#include "mirvane/model/program_variables.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/program_values.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/search.h"
#include "mirvane/setup/targets.h"
#include "mirvane/setup/warnings.h"
#include "progress.h"

namespace mirvane::cli {
namespace {

using json = nlohmann::ordered_json;

// Status for bad usage or bad input; `run` also returns it for any parse failure whose CLI11 exit
// code is not 0.
constexpr int exit_bad_input = 2;
// Status for a file that cannot be read or written, including standard input and the output file.
constexpr int exit_file = 1;

// A failure with the exit status it gives, in plain words.
struct Failure {
    // Process exit status this failure ends the run with: `exit_file` or `exit_bad_input`.
    int status;
    // The sentence printed on standard error after "mirvane-cli: ".
    std::string message;
};

// Turns the exception in flight into a `Failure`, so it only makes sense inside a catch handler.
// Because a `Failure` is itself caught by a later `catch (...)`, commands that call code which may
// call `fail` rethrow `Failure` first so its status is not replaced.
[[noreturn]] void fail(int status) {
    throw Failure{status, plain_failure(std::current_exception())};
}

// Reads the file (or standard input, for "-") whole and hands the text to
// `parse` with a name for messages. Reading is one stage (status 1),
// understanding what was read another (2).
template <class Parse>
auto load(const std::string& path, Parse parse) {
    // Declared outside both try blocks so the read and the parse stay separate stages: a read
    // failure gives status 1, anything after it status 2.
    std::string text;
    // The name used in every message; for path "runs.json" it is "file 'runs.json'".
    const std::string what = path == "-" ? "standard input" : "file '" + path + "'";
    try {
        // "-" reads standard input whole; any other path is read as a file.
        text = path == "-" ? read_standard_input() : read_file(path);
    } catch (...) {
        fail(exit_file);
    }
    try {
        // Text that is not valid UTF-8 counts as bad input (status 2), not as a read failure.
        require_utf8(text, what);
        // The return type of `load` is whatever `parse` returns; `fail` never returns, so the
        // catch blocks need no value.
        return parse(text, what);
    } catch (...) {
        fail(exit_bad_input);
    }
}

// Reads a project or setup document from `path` or "-"; failures carry status 1 or 2 from `load`.
Project load_project(const std::string& path) {
    return load(path, [](const std::string& text, const std::string& what) {
        return parse_project(text, what);
    });
}

// No output path, or "-", means standard output. Only `timetable`, `map` and `optimize` pass a
// path; the other commands always pass "".
void emit(const std::string& text, const std::string& out) {
    if (out.empty() || out == "-") {
        // Flushed here so the whole document is out before `run` returns.
        std::cout << text << std::flush;
        return;
    }
    // A file is written through `write_file_atomically`, which keeps to the header's promise that
    // output is written whole or not at all.
    try {
        write_file_atomically(out, text);
    } catch (...) {
        // An output file that cannot be written gives status 1, like one that cannot be read.
        fail(exit_file);
    }
}

// Numbers that JSON cannot hold are null, with a note under `where`.
json json_number(Real x, json& errors, const std::string& where) {
    // JSON has no NaN or infinity. A non-finite value becomes null and is noted under `where`,
    // e.g. a NaN dead time gives "dead_time": null and errors["dead_time"] = "not a finite number:
    // " followed by `format_target`'s text.
    if (std::isfinite(x)) return x;
    // A second note under the same `where` replaces the first, so keys shared by many values, such
    // as "residuals", keep only the last note.
    errors[where] = "not a finite number: " + format_target(x);
    return nullptr;
}

// Writes the trajectory's three sequences as arrays; a non-finite entry is noted with its full
// path, e.g. "substances[2].trajectory.taus[4]".
json trajectory_json(const Trajectory& tr, json& errors, const std::string& where) {
    // The three sequences are written under the same keys they have in `Trajectory`.
    json out = json::object();
    const std::pair<const char*, const RealVector*> seqs[] = {
        {"ts", &tr.ts}, {"zs", &tr.zs}, {"taus", &tr.taus}};
    for (const auto& [key, values] : seqs) {
        json arr = json::array();
        for (std::size_t i = 0; i < values->size(); ++i)
            arr.push_back(json_number((*values)[i], errors,
                                      where + "." + key + "[" + std::to_string(i) + "]"));
        out[key] = arr;
    }
    // Column indices are integers and are copied without the finiteness check.
    out["col_indices"] = tr.col_indices;
    return out;
}

// The last peak, whether the program meets the requirement (with plate
// numbers, which the resolution needs), and the time from one injection
// to the next.
void add_run_length(const LCSetup& setup, const SubstanceMap<Real>& rts,
                    const SubstanceMap<Real>& sigmas, json& errors, json& out) {
    // Index of the latest retention time. Ties keep the earlier substance, because only a strictly
    // greater time moves `last`.
    std::size_t last = 0;
    for (std::size_t i = 1; i < rts.size(); ++i)
        if (rts[i].second > rts[last].second) last = i;
    // With no substances there is no last peak, but `cycle_time` is still written.
    if (rts.size() > 0)
        out["last_peak"] = {
            {"name", rts[last].first},
            {"retention_time", json_number(rts[last].second, errors, "last_peak.retention_time")}};
    // The requirement needs peak widths, which exist only when the setup has plate numbers;
    // otherwise `sigmas` is empty.
    if (sigmas.size() > 0) {
        // Substances in order of elution, through an index permutation so `rts` itself stays in
        // the setup's order.
        std::vector<std::size_t> order(rts.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stable, so substances with equal times keep their setup order; that order decides which
        // one is named in a pair.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return rts[a].second < rts[b].second;
        });
        // Late peaks elute after `run_time`; they are listed in order of time.
        json late = json::array();
        for (std::size_t i : order)
            if (rts[i].second > setup.run_time) late.push_back(rts[i].first);
        json requirement = json::object();
        requirement["required_resolution"] = setup.required_resolution;
        // Each neighbouring pair in order of time; the first of equals is
        // the one named.
        bool met = late.empty();
        // Position in `order` of the first substance of the worst pair.
        std::size_t worst = 0;
        Real smallest = HUGE_VAL;
        // Each neighbouring pair once. Example: A at 2.0, B at 3.0 and C at 3.1 with Rs(A,B)=4 and
        // Rs(B,C)=1.2 gives smallest 1.2 and pair [B, C]; with required 1.5, met is false.
        for (std::size_t k = 0; k + 1 < order.size(); ++k) {
            const std::size_t a = order[k], b = order[k + 1];
            // `sigmas.at` throws if a substance has no width; `predict` turns that into status 2.
            const Real rs = resolution(rts[a].second, sigmas.at(rts[a].first), rts[b].second,
                                       sigmas.at(rts[b].first));
            // The first pair always seeds `smallest`, so a NaN first resolution is kept unless a
            // later one compares smaller.
            if (k == 0 || rs < smallest) smallest = rs, worst = k;
            met = met && rs >= setup.required_resolution;
        }
        // With fewer than two substances there is no pair, so only `late_peaks` and `met` are
        // written.
        if (order.size() >= 2) {
            requirement["smallest_resolution"] =
                json_number(smallest, errors, "requirement.smallest_resolution");
            requirement["pair"] = {rts[order[worst]].first, rts[order[worst + 1]].first};
        }
        requirement["late_peaks"] = late;
        requirement["met"] = met;
        out["requirement"] = requirement;
    }
    // Time from one injection to the next: the run plus the re-equilibration.
    out["cycle_time"] =
        json_number(setup.run_time + setup.reequilibration_time, errors, "cycle_time");
}

// Builds the prediction document: dead time and phi range, each substance's times (and width, and
// trajectory if asked), the usable targets, the pressure with hardware, the run length, and
// warnings. Non-finite numbers are gathered under "errors".
std::string predict(const std::string& path, bool trajectories) {
    // Loaded before the try, so read and parse failures keep the status `load` gave them.
    const Project project = load_project(path);
    try {
        const LCSetup setup = lcsetup_from_json(project.setup);
        // Widths, and with them the requirement, only when plate numbers are given.
        const bool plates = !setup.plate_numbers.empty();
        json errors = json::object();
        json out = json::object();
        out["dead_time"] = json_number(setup.dead_time, errors, "dead_time");
        out["min_phi"] = json_number(setup.min_phi, errors, "min_phi");
        out["max_phi"] = json_number(setup.max_phi, errors, "max_phi");

        // A walk that fails fails the command.
        const auto rts = setup.predict_rts();
        // Looked up by name below, so its order need not match `rts`.
        const auto taus = setup.predict_taus();
        SubstanceMap<Real> sigmas;
        if (plates) sigmas = setup.predict_sigmas();
        json substances = json::array();
        for (std::size_t i = 0; i < rts.size(); ++i) {
            const std::string& name = rts[i].first;
            const std::string where = "substances[" + std::to_string(i) + "]";
            json s = json::object();
            s["name"] = name;
            s["retention_time"] = json_number(rts[i].second, errors, where + ".retention_time");
            s["exit_inlet_time"] = json_number(taus.at(name), errors, where + ".exit_inlet_time");
            if (plates) s["sigma"] = json_number(sigmas.at(name), errors, where + ".sigma");
            if (trajectories)
                s["trajectory"] =
                    trajectory_json(setup.predict_trajectory(name), errors, where + ".trajectory");
            substances.push_back(s);
        }
        out["substances"] = substances;

        // A target that fails is null, its failure noted.
        json targets = json::object();
        // Only targets the setup can evaluate appear. A throwing target is null with its message,
        // and a non-finite one is null with a note, both under the target's key.
        for (const TargetEntry& t : target_table) {
            if (!target_usable(t, setup)) continue;
            const std::string name(t.key);
            try {
                // The key under "targets" is the same one used for its note under "errors".
                targets[name] = json_number(target_value(t, setup), errors, name);
            } catch (...) {
                targets[name] = nullptr;
                errors[name] = plain_failure(std::current_exception());
            }
        }
        out["targets"] = targets;
        // With the columns in laboratory units: the highest pressure of the
        // run and when.
        if (setup.hardware) {
            // Pressure needs the hardware section's laboratory units, so it is absent without one.
            const PressurePeak peak = setup.highest_pressure();
            out["pressure"] = {{"max", json_number(peak.max, errors, "pressure.max")},
                               {"time", json_number(peak.time, errors, "pressure.time")}};
        }
        add_run_length(setup, rts, sigmas, errors, out);
        // What is almost certainly a mistake, though the model takes it.
        out["warnings"] = setup_warnings(setup);
        // "errors" appears only when some value was null.
        if (!errors.empty()) out["errors"] = errors;
        return document_text(out) + "\n";
    } catch (const Failure&) {
        // Rethrown unchanged so a status already chosen stands; anything else thrown in the try is
        // bad input.
        throw;
    } catch (...) {
        // Covers setup errors, failed walks and missing widths alike, all as status 2.
        fail(exit_bad_input);
    }
}

// 64 unpredictable bits.
std::uint64_t drawn_seed() {
    // Each `device()` call gives an unsigned int. With 32-bit ints the first draw fills the high
    // half and the second the low half.
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
}

// Options of `optimize`, filled by CLI11 and checked in `run` before any file is read.
struct OptimizeOptions {
    std::string path;
    std::string target = "max_separation";
    // Set from whether "--target" was typed, because `target` has a default and cannot show it
    // alone.
    bool target_given = false;  // else the project's, if it names one
    std::string method = "stepwise";
    bool no_times = false;
    bool no_phis = false;
    // Validated in `run`, and only accepted with the search method.
    std::optional<std::string> vary;  // the search's variables, as given
    // Exactly one of this and `evaluations` is set for the stepwise method by the time it runs:
    // CLI11 excludes giving both, and `run` sets 1000 iterations when neither is given.
    std::optional<long long> iterations;
    std::optional<long long> evaluations;
    // Absent means one is drawn and reported in the result.
    std::optional<std::uint64_t> seed;
    // Empty means standard output.
    std::string out;
};

// What a run reached, whatever the method.
struct Outcome {
    // Counts every target evaluation, including the start value's evaluation in the stepwise
    // method.
    long long evaluations = 0;
    // Left empty by the search, which prints as null.
    std::optional<long long> iterations;  // the stepwise method's
    // True when Ctrl-C or the search's stop cut the run short; reported as "interrupted".
    bool interrupted = false;
};

// The window's two optimizers: one iteration is an update of the time
// optimizer and then of the phi optimizer, each if enabled, as the
// window's worker does. Leaves the program reached in `setup`.
Outcome run_stepwise(LCSetup& setup, const TargetEntry& target, const json& params,
                     const OptimizeOptions& o, std::uint64_t seed, Real start_value) {
    // Both optimizers share one seed and evaluate the same target on `setup`, which they change in
    // place.
    auto [phi_opt, time_opt] = setup.optimizers(params, seed);
    Outcome out;
    long long iterations = 0;
    // Every evaluation by either optimizer passes through here, which is how an evaluation budget
    // is counted.
    phi_opt.target = time_opt.target = [&] {
        ++out.evaluations;
        return target_value(target, setup);
    };
    // Dereferences whichever budget is set, relying on `run` having set one.
    const long long budget = o.evaluations ? *o.evaluations : *o.iterations;
    Progress progress(o.evaluations ? "evaluations" : "iterations", budget);
    Interrupts interrupts;
    // Shown in the progress line; it stays at the start value only when neither optimizer is
    // enabled.
    Real best = start_value;
    // The budget is checked only between iterations, so one iteration can overshoot it. With 100
    // evaluations allowed and 95 done, one more iteration runs in full.
    while (o.evaluations ? out.evaluations < *o.evaluations : iterations < *o.iterations) {
        // Polled once per iteration, so an update in progress finishes before the loop stops.
        if (Interrupts::requested()) {
            out.interrupted = true;
            break;
        }
        // Time optimizer first, then phi, in the same order as the window's worker.
        if (!o.no_times) {
            time_opt.update();
            best = time_opt.last_target;
        }
        if (!o.no_phis) {
            phi_opt.update();
            best = phi_opt.last_target;
        }
        ++iterations;
        progress.show(o.evaluations ? out.evaluations : iterations, best, out.evaluations);
        // With both disabled no evaluation ever happens, so an evaluation budget would never be
        // reached and the loop would not end.
        if (o.no_times && o.no_phis && o.evaluations) break;  // nothing evaluates
    }
    out.iterations = iterations;
    return out;
}

// The parts of the program the search moves: --vary (by default the
// switching times and the phis), less what --no-times and --no-phis keep.
VariedParts varied(const OptimizeOptions& o) {
    // `varied_parts` throws on a bad list; `run` has already parsed it once, so a failure here
    // does not come from `--vary`.
    VariedParts parts = o.vary ? varied_parts(*o.vary) : VariedParts{};
    // The --no-times and --no-phis flags win over `--vary` even when it names those parts.
    if (o.no_times) parts.step_times = false;
    if (o.no_phis) parts.step_phis = false;
    return parts;
}

// The global-then-local search; leaves the best program in `setup`.
Outcome run_search(LCSetup& setup, const TargetEntry& target, const OptimizeOptions& o,
                   std::uint64_t seed) {
    const VariedParts parts = varied(o);
    SearchOptions options;
    // The executor `run` made current, shared with the draws and the map.
    options.executor = Executor::current();
    // 20000 evaluations when `--evaluations` is absent; `--iterations` is refused for the search
    // in `run`.
    options.evaluations = o.evaluations.value_or(20000);
    options.seed = seed;
    options.search_times = parts.step_times;
    options.search_phis = parts.step_phis;
    options.search_ramps = parts.ramp_times;
    options.search_end_phi = parts.end_phi;
    Progress progress("evaluations", options.evaluations);
    Interrupts interrupts;
    // Returning false asks the search to stop; it then reports `stopped`.
    options.progress = [&](const SearchProgress& p) {
        progress.show(p.evaluations, p.best_value, p.evaluations);
        return !Interrupts::requested();
    };
    const SearchResult r = find_best_program(setup, search_target(target), options);
    // Writes the best program found into `setup`, which `optimize` then evaluates and saves.
    set_program_values(setup, {r.step_times, r.step_phis, r.ramp_times, r.end_phi});
    Outcome out;
    out.evaluations = r.evaluations;
    out.interrupted = r.stopped;
    return out;
}

// Returns the project document with the improved program, plus a "result" section describing the
// run.
std::string optimize(const OptimizeOptions& o) {
    const Project project = load_project(o.path);
    // Projects without optimizer parameters use an empty object.
    const json params = project.optimizer_parameters.value_or(json::object());
    try {
        LCSetup setup = lcsetup_from_json(project.setup);
        // An explicit `--target` wins; otherwise the project's target, else the option's default
        // "max_separation".
        const std::string key = o.target_given || !project.target ? o.target : *project.target;
        // Only the table's keys pass CLI11's `--target` check.
        const TargetEntry& target = *find_target(key);
        // The start must evaluate: what fails here is bad input.
        const Real start_value = target_value(target, setup);
        // Without a seed, one is drawn and reported, so that any run can be
        // replayed.
        const std::uint64_t seed = o.seed ? *o.seed : drawn_seed();
        // Steady clock, so changes of the wall clock do not affect the duration.
        const auto started = std::chrono::steady_clock::now();
        const Outcome out = o.method == "search"
                                ? run_search(setup, target, o, seed)
                                : run_stepwise(setup, target, params, o, seed, start_value);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Evaluated again on the program the method left in `setup`.
        const Real value = target_value(target, setup);

        json errors = json::object();
        json result = json::object();
        result["target"] = key;
        result["method"] = o.method;
        result["start_value"] = json_number(start_value, errors, "start_value");
        result["value"] = json_number(value, errors, "value");
        result["evaluations"] = out.evaluations;
        // Null for the search, which counts only evaluations.
        result["iterations"] = out.iterations ? json(*out.iterations) : json(nullptr);
        // A seeded run repeats byte for byte, so its time goes to standard
        // error instead.
        if (o.seed) {
            // Kept out of the document so two runs with the same seed give identical output.
            result["seconds"] = nullptr;
            std::cerr << "mirvane-cli: " << out.evaluations << " evaluations in "
                      << format_fixed(seconds, 3) << " s\n";
        } else {
            result["seconds"] = seconds;
        }
        // Reported even when drawn, so the run can be replayed with `--seed`.
        result["seed"] = seed;
        // Echoes the parts actually moved, after the --no-times and --no-phis flags.
        if (o.vary) result["vary"] = varied_list(varied(o));
        if (out.interrupted) result["interrupted"] = true;
        // Why no program separates some substances, where that is so.
        json why = json::array();
        // One sentence per group of substances that no program can separate; the list is omitted
        // when empty.
        for (const auto& group : inseparable_groups(setup)) why.push_back(inseparable_text(group));
        if (!why.empty()) result["warnings"] = why;
        if (!errors.empty()) result["errors"] = errors;
        // The session pairs the project's original setup with the optimized one. The chosen target
        // key is saved, so a later run uses it without `--target`.
        json doc =
            project_document(session_document(project.setup, setup), params, key, project.runs);
        doc["result"] = result;
        return document_text(doc) + "\n";
    } catch (const Failure&) {
        throw;
    } catch (...) {
        fail(exit_bad_input);
    }
}

// Absent values are null with no note; present but non-finite ones are null with a note at e.g.
// "s_values.X[1]".
json optional_numbers(const std::vector<std::optional<Real>>& values, json& errors,
                      const std::string& where) {
    json out = json::array();
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back(values[i]
                          ? json_number(*values[i], errors, where + "[" + std::to_string(i) + "]")
                          : json(nullptr));
    return out;
}

// Builds the fit document: per substance and column ln kw, S, their standard errors, S2 with its
// source when fitted, covariances, residuals, notes, failures and warnings.
std::string fit(const std::string& path) {
    // The suffix tells the user in messages which document was being read.
    const json doc = load(path, [](const std::string& text, const std::string& what) {
        return parse_json(text, what + " (runs document)");
    });
    try {
        // A structurally bad runs document or a fit error, thrown here, is status 2.
        const FitResult r = fit_retention(runs_from_json(doc));
        json errors = json::object(), notes = json::object(), covariances = json::object();
        json logkw = json::object(), s = json::object(), logkw_se = json::object(),
             s_se = json::object(), s2 = json::object(), s2_se = json::object(),
             curvature = json::object();
        // Values are keyed by substance name, matching the setup document's `logkw_values` and
        // `s_values`.
        for (const FittedSubstance& f : r.substances) {
            logkw[f.name] = optional_numbers(f.logkw, errors, "logkw_values." + f.name);
            s[f.name] = optional_numbers(f.s, errors, "s_values." + f.name);
            logkw_se[f.name] =
                optional_numbers(f.logkw_error, errors, "standard_errors.logkw_values." + f.name);
            s_se[f.name] =
                optional_numbers(f.s_error, errors, "standard_errors.s_values." + f.name);
            // The bend, and whether the runs determined it or the prior.
            if (!f.s2.empty()) {
                s2[f.name] = optional_numbers(f.s2, errors, "s2_values." + f.name);
                s2_se[f.name] =
                    optional_numbers(f.s2_error, errors, "standard_errors.s2_values." + f.name);
                json from = json::array();
                // Three states per column: "runs", "prior", or null when the column has no S2
                // source.
                for (const auto& runs : f.s2_from_runs)
                    from.push_back(runs ? json(*runs ? "runs" : "prior") : json(nullptr));
                curvature[f.name] = from;
            }
            // Why a substance's standard errors are null.
            if (!f.errors_note.empty()) notes[f.name] = f.errors_note;
            // The covariance, as the setup document's key takes it.
            if (!f.covariance.empty()) {
                // The covariance is stored flat, row by row: entry (a, b) is at a*n+b.
                const std::size_t n = covariance_size(f);
                json rows = json::array();
                for (std::size_t a = 0; a < n; ++a) {
                    json row = json::array();
                    for (std::size_t b = 0; b < n; ++b)
                        row.push_back(json_number(f.covariance[a * n + b], errors,
                                                  "parameter_covariances." + f.name));
                    rows.push_back(row);
                }
                covariances[f.name] = rows;
            }
        }
        json residuals = json::array();
        // Every residual's note uses the key "residuals", so at most one note survives.
        for (const FitResidual& res : r.residuals)
            residuals.push_back({{"run", res.run},
                                 {"substance", res.substance},
                                 {"measured", json_number(res.measured, errors, "residuals")},
                                 {"predicted", json_number(res.predicted, errors, "residuals")}});
        json out = json::object();
        out["logkw_values"] = logkw;
        out["s_values"] = s;
        if (!s2.empty()) out["s2_values"] = s2;
        out["standard_errors"] = {{"logkw_values", logkw_se}, {"s_values", s_se}};
        if (!s2.empty()) {
            out["standard_errors"]["s2_values"] = s2_se;
            // Per column: "runs" where the runs determined S2, "prior"
            // where the curvature prior gave it.
            out["curvature"] = curvature;
        }
        out["parameter_covariances"] = covariances;
        out["residuals"] = residuals;
        out["rms_residual"] = json_number(r.rms_residual, errors, "rms_residual");
        if (!notes.empty()) out["notes"] = notes;
        // The substances the fit could not answer for, the others fitted.
        if (!r.failures.empty()) {
            json failed = json::array();
            for (const FitFailure& f : r.failures)
                failed.push_back({{"substance", f.name}, {"message", f.message}});
            out["failed"] = failed;
        }
        out["warnings"] = r.warnings;
        if (!errors.empty()) out["errors"] = errors;
        return document_text(out) + "\n";
    } catch (...) {
        fail(exit_bad_input);
    }
}

// The JSON text is parsed inside `load` (statuses 1 and 2); the document's structure is checked
// here, as status 2.
RunsDocument load_runs(const std::string& path) {
    const json doc = load(path, [](const std::string& text, const std::string& what) {
        return parse_json(text, what + " (runs document)");
    });
    try {
        return runs_from_json(doc);
    } catch (...) {
        fail(exit_bad_input);
    }
}

// Every run's measured times against the setup's predictions.
std::string compare(const std::string& setup_path, const std::string& runs_path) {
    // Both documents are loaded before the try, so each keeps its own read or parse status.
    const Project project = load_project(setup_path);
    const RunsDocument runs = load_runs(runs_path);
    try {
        const LCSetup setup = lcsetup_from_json(project.setup);
        json errors = json::object();
        json out_runs = json::array();
        // One entry per run, numbered by `cr.run` as the comparison gives it.
        for (const ComparedRun& cr : compare_runs(setup, runs)) {
            json substances = json::array();
            for (const ComparedTime& t : cr.times) {
                const std::string where = "runs[" + std::to_string(cr.run) + "]." + t.name;
                // Absent numbers are null without a note, non-finite ones null with a note at
                // "runs[k].name".
                auto number = [&](const std::optional<Real>& x) {
                    return x ? json_number(*x, errors, where) : json(nullptr);
                };
                substances.push_back({{"name", t.name},
                                      {"measured", number(t.measured)},
                                      {"predicted", number(t.predicted)},
                                      {"difference", number(t.difference())},
                                      {"percent", number(t.percent())}});
            }
            out_runs.push_back({{"run", cr.run}, {"substances", substances}});
        }
        json out = json::object();
        out["runs"] = out_runs;
        // Times the runs document gave that no run can give.
        if (!runs.left_out.empty()) out["left_out"] = runs.left_out;
        if (!errors.empty()) out["errors"] = errors;
        return document_text(out) + "\n";
    } catch (...) {
        fail(exit_bad_input);
    }
}

// The run that would most narrow the uncertainty of the program's
// smallest resolution.
std::string suggest(const std::string& setup_path, const std::string& runs_path,
                    std::uint64_t seed) {
    // Loaded before the try so read failures stay status 1.
    const Project project = load_project(setup_path);
    const RunsDocument runs = load_runs(runs_path);
    try {
        // The same seed always picks the same run among equally good candidates; it defaults to 0
        // and is echoed in the output.
        const RunSuggestion r = suggest_run(lcsetup_from_json(project.setup), runs, seed);
        json errors = json::object();
        json out = json::object();
        out["run"] = r.run;
        out["reason"] = r.reason;
        out["uncertainty_before"] = json_number(r.uncertainty_before, errors, "uncertainty_before");
        out["uncertainty_after"] = json_number(r.uncertainty_after, errors, "uncertainty_after");
        out["pair"] = r.pair;
        out["smallest_resolution"] =
            json_number(r.smallest_resolution, errors, "smallest_resolution");
        out["candidates"] = r.candidates;
        out["seed"] = seed;
        if (!errors.empty()) out["errors"] = errors;
        return document_text(out) + "\n";
    } catch (...) {
        fail(exit_bad_input);
    }
}

// The program as the pump runs it, as a CSV timetable.
std::string timetable(const std::string& path) {
    // The only output is the CSV; any failure, including a refused program, is status 2.
    const Project project = load_project(path);
    try {
        return timetable_csv(lcsetup_from_json(project.setup));
    } catch (...) {
        fail(exit_bad_input);
    }
}

// The robustness draws, as JSON.
std::string robustness(const std::string& path, long long draws, std::optional<std::uint64_t> seed,
                       std::optional<Real> threshold) {
    // Returns the robustness document: draws, seed, threshold, probability, quantiles of the
    // smallest resolution, critical pairs and the reasons draws failed.
    const Project project = load_project(path);
    try {
        const LCSetup setup = lcsetup_from_json(project.setup);
        RobustnessOptions options;
        // From `--draws`, 1000 unless given; only whole counts pass.
        options.draws = draws;
        // A drawn seed is reported as `r.seed`, so the same draws can be repeated.
        options.seed = seed ? *seed : drawn_seed();
        // Without `--threshold`, the resolution the setup requires.
        options.threshold = threshold.value_or(setup.required_resolution);
        Interrupts interrupts;
        // Stops early on Ctrl-C and spreads draws over the current executor.
        const Robustness r = assess_robustness(
            setup, options, [] { return Interrupts::requested(); }, Executor::current());
        json errors = json::object();
        json out = json::object();
        out["draws"] = r.draws;
        out["seed"] = r.seed;
        out["threshold"] = json_number(r.threshold, errors, "threshold");
        out["probability"] = json_number(r.probability, errors, "probability");
        // Keys are strings because JSON object keys are always strings.
        out["min_resolution_quantiles"] = {
            {"5", json_number(r.min_resolution_5, errors, "min_resolution_quantiles.5")},
            {"50", json_number(r.min_resolution_50, errors, "min_resolution_quantiles.50")},
            {"95", json_number(r.min_resolution_95, errors, "min_resolution_quantiles.95")}};
        json pairs = json::array();
        for (const CriticalPair& p : r.critical_pairs)
            pairs.push_back({{"pair", {p.first, p.second}}, {"share", p.share}});
        out["critical_pairs"] = pairs;
        // Why the failing draws failed, each by its first reason.
        json late = json::array();
        for (const CriticalPair& p : r.late_substances)
            late.push_back({{"substance", p.first}, {"share", p.share}});
        json failing = json::array();
        for (const CriticalPair& p : r.failing_pairs)
            failing.push_back({{"pair", {p.first, p.second}}, {"share", p.share}});
        out["failures"] = {
            {"walk_failed", r.failed_walks},
            {"late", {{"draws", r.late_draws}, {"substances", late}}},
            {"resolution", {{"draws", r.resolution_failures}, {"critical_pairs", failing}}}};
        // The note appears when nothing in the setup was uncertain.
        if (!r.uncertain) out["note"] = no_uncertainty_note;
        if (!errors.empty()) out["errors"] = errors;
        return document_text(out) + "\n";
    } catch (...) {
        fail(exit_bad_input);
    }
}

// Options of the `map` command.
struct MapOptions {
    std::string path, x, y, out;
    // Values per axis, checked to 2..1000 by CLI11.
    long long grid = 61;
    // Empty, or exactly two values, because of `expected(2)`.
    std::vector<Real> x_range, y_range;
};

// The resolution map, as CSV or PNG by the suffix of the output.
std::string resolution_map_file(const MapOptions& o) {
    // Returns the map as CSV text or PNG bytes; `emit` writes either one.
    const Project project = load_project(o.path);
    try {
        const LCSetup setup = lcsetup_from_json(project.setup);
        // Each axis name is checked by `map_axis`, which also gives the default range; an unknown
        // name is status 2.
        MapAxis x = map_axis(setup, o.x), y = map_axis(setup, o.y);
        // A given range replaces only the bounds, keeping the axis's variable.
        if (!o.x_range.empty()) x.low = o.x_range[0], x.high = o.x_range[1];
        if (!o.y_range.empty()) y.low = o.y_range[0], y.high = o.y_range[1];
        // The grid is checked to 2..1000, so the cast keeps the value.
        const auto n = static_cast<std::size_t>(o.grid);
        Interrupts interrupts;
        const ResolutionMap map = resolution_map(
            setup, x, y, n, n, [](Real) { return !Interrupts::requested(); }, Executor::current());
        // Case-sensitive suffix: "map.png" gives PNG, while "map.PNG" or no output gives CSV.
        const bool png = o.out.size() > 4 && o.out.compare(o.out.size() - 4, 4, ".png") == 0;
        if (!png) return map_csv(map);
        // Cells of whole pixels, the map at least 600 pixels across.
        const int cell = static_cast<int>((600 + n - 1) / n);
        // The line and the colours about the resolution the method requires.
        return map_png(map, setup.required_resolution, cell,
                       std::pair{map_value(setup, x), map_value(setup, y)});
    } catch (...) {
        fail(exit_bad_input);
    }
}

// A count: decimal digits only, so "-3", "2.5" and "1e3" are refused, and
// few enough of them to fit.
const CLI::Validator whole_count(
    [](std::string& text) -> std::string {
        // Digits only and at most 18 of them, so every accepted count fits in a long long; an
        // empty text is refused.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 18)
            return "must be a whole number from 0 to 10^18, not '" + text + "'";
        return {};
    },
    "COUNT");

// Parses the command line, makes one executor current, runs one subcommand, and turns a `Failure`
// into its message and status.
int run(int argc, char** argv) {
    CLI::App app{
        "Mirvane: step programs for liquid chromatography on coupled columns, from "
        "scripts"};
    app.set_version_flag("--version", std::string(MIRVANE_VERSION));
    // Bad usage is said as every other failure is.
    app.failure_message([](const CLI::App* a, const CLI::Error& e) {
        return "mirvane-cli: " + CLI::FailureMessage::simple(a, e);
    });
    // Exactly one subcommand; none or two is a usage error.
    app.require_subcommand(1);

    std::string predict_path;
    bool trajectories = false;
    CLI::App* predict_cmd =
        app.add_subcommand("predict", "Predict every substance's way through the columns");
    predict_cmd->add_option("FILE", predict_path, "Project or setup document, or - for stdin")
        ->required();
    predict_cmd->add_flag("--trajectories", trajectories, "Add each substance's trajectory");

    OptimizeOptions opt;
    CLI::App* optimize_cmd =
        app.add_subcommand("optimize", "Improve the step program against a target");
    optimize_cmd->add_option("FILE", opt.path, "Project or setup document, or - for stdin")
        ->required();
    std::vector<std::string> target_keys;
    // The allowed `--target` values are exactly the keys of `target_table`.
    for (const TargetEntry& t : target_table) target_keys.emplace_back(t.key);
    CLI::Option* target_option =
        optimize_cmd
            ->add_option("--target", opt.target,
                         "What to minimise (default: the project's target, else max_separation)")
            ->check(CLI::IsMember(target_keys));
    optimize_cmd->add_option("--method", opt.method, "How to search")
        ->check(CLI::IsMember({"stepwise", "search"}))
        ->capture_default_str();
    optimize_cmd->add_flag("--no-times", opt.no_times, "Keep the switching times");
    optimize_cmd->add_flag("--no-phis", opt.no_phis, "Keep the phis");
    optimize_cmd->add_option("--vary", opt.vary,
                             "What the search moves, comma-separated: step_times, step_phis, "
                             "ramp_times, end_phi (default step_times,step_phis)");
    auto* iterations = optimize_cmd
                           ->add_option("--iterations", opt.iterations,
                                        "Iterations of the stepwise method (default 1000)")
                           ->check(whole_count);
    auto* evaluations = optimize_cmd
                            ->add_option("--evaluations", opt.evaluations,
                                         "Budget of target evaluations (the search's default "
                                         "20000)")
                            ->check(whole_count);
    // Giving both budgets is a parse error, so status 2.
    iterations->excludes(evaluations);
    optimize_cmd->add_option("--seed", opt.seed, "Seed of the random generators");
    optimize_cmd->add_option("-o,--output", opt.out, "Where to write the project (default stdout)");

    std::string robustness_path;
    long long draws = 1000;
    // Absent means `robustness` draws a seed and reports it.
    std::optional<std::uint64_t> robustness_seed;
    std::optional<Real> threshold;
    CLI::App* robustness_cmd = app.add_subcommand(
        "robustness",
        "How likely the program separates everything under the setup's covariances and "
        "tolerances");
    robustness_cmd->add_option("FILE", robustness_path, "Project or setup document, or - for stdin")
        ->required();
    robustness_cmd->add_option("--draws", draws, "Number of draws")
        ->check(whole_count)
        ->capture_default_str();
    robustness_cmd->add_option("--seed", robustness_seed,
                               "Seed of the draws (default: one drawn and reported)");
    robustness_cmd->add_option(
        "--threshold", threshold,
        "Resolution every pair must reach (default: the setup's required_resolution, else 1.5)");

    MapOptions map_opt;
    CLI::App* map_cmd = app.add_subcommand(
        "map", "The smallest resolution over a grid of two values of the program");
    map_cmd->add_option("FILE", map_opt.path, "Project or setup document, or - for stdin")
        ->required();
    const char* map_variables =
        "step_times[i], step_phis[i], ramp_times[i], end_phi or dwell_time; flow or temperature "
        "with hardware";
    map_cmd->add_option("--x", map_opt.x, map_variables)->required();
    map_cmd->add_option("--y", map_opt.y, map_variables)->required();
    map_cmd->add_option("--grid", map_opt.grid, "Values per axis")
        ->check(CLI::Range(2, 1000))
        ->capture_default_str();
    map_cmd
        ->add_option("--x-range", map_opt.x_range,
                     "Range of x (default: its bounds, switching times kept in order)")
        ->expected(2);
    map_cmd->add_option("--y-range", map_opt.y_range, "Range of y (default: its bounds)")
        ->expected(2);
    map_cmd->add_option("-o,--output", map_opt.out,
                        "OUT.csv or OUT.png (default: CSV on standard output)");

    std::string timetable_path, timetable_out;
    CLI::App* timetable_cmd = app.add_subcommand(
        "timetable",
        "Write the program as the pump runs it: time (min) and %B, linear between rows");
    timetable_cmd->add_option("FILE", timetable_path, "Project or setup document, or - for stdin")
        ->required();
    timetable_cmd->add_option("-o,--output", timetable_out, "Where to write it (default stdout)");

    std::string runs_path;
    CLI::App* fit_cmd = app.add_subcommand(
        "fit", "Fit ln kw and S of every substance and column to measured scouting runs");
    fit_cmd->add_option("RUNS", runs_path, "Runs document, or - for stdin")->required();

    std::string compare_setup, compare_runs_path;
    CLI::App* compare_cmd = app.add_subcommand(
        "compare", "Measured retention times against the setup's predictions, run by run");
    compare_cmd->add_option("SETUP", compare_setup, "Project or setup document, or - for stdin")
        ->required();
    compare_cmd->add_option("RUNS", compare_runs_path, "Runs document")->required();

    std::string suggest_setup, suggest_runs_path;
    // Fixed default, so `suggest-run` is repeatable without a seed.
    std::uint64_t suggest_seed = 0;
    CLI::App* suggest_cmd = app.add_subcommand(
        "suggest-run",
        "The next run to make: the one that most narrows the uncertainty of the program's "
        "smallest resolution");
    suggest_cmd->add_option("SETUP", suggest_setup, "Project or setup document, or - for stdin")
        ->required();
    suggest_cmd->add_option("--runs", suggest_runs_path, "Runs document")->required();
    suggest_cmd->add_option("--seed", suggest_seed, "Picks among runs equally good (default 0)")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // `app.exit` prints help, the version or the error; help and version return 0, and every
        // other code becomes status 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : exit_bad_input;
    }
    // Read after parsing, because `count` reflects what was typed.
    opt.target_given = target_option->count() > 0;

    // The cores this process may use: the main thread and the executor's,
    // for the search, the draws and the map, and for "Robust resolution" in
    // the stepwise method.
    Executor executor(available_cores() - 1);
    // Makes the executor current for the rest of `run`, which is where the search, the draws and
    // the map get it through `Executor::current()`.
    const Executor::Use use(&executor);
    try {
        // A parsed subcommand tests true; `require_subcommand(1)` leaves exactly one.
        if (*predict_cmd) {
            emit(predict(predict_path, trajectories), "");
        } else if (*fit_cmd) {
            emit(fit(runs_path), "");
        } else if (*compare_cmd) {
            emit(compare(compare_setup, compare_runs_path), "");
        } else if (*suggest_cmd) {
            emit(suggest(suggest_setup, suggest_runs_path, suggest_seed), "");
        } else if (*timetable_cmd) {
            emit(timetable(timetable_path), timetable_out);
        } else if (*robustness_cmd) {
            emit(robustness(robustness_path, draws, robustness_seed, threshold), "");
        } else if (*map_cmd) {
            emit(resolution_map_file(map_opt), map_opt.out);
        } else if (*optimize_cmd) {
            // These checks come before the project is loaded, so a usage error costs no file read.
            if (opt.method == "search" && opt.iterations)
                throw Failure{exit_bad_input,
                              "--iterations: the search counts evaluations; use --evaluations"};
            if (opt.vary) {
                try {
                    // A bad list is reported first, before the method is considered.
                    varied_parts(*opt.vary);
                } catch (const Error& e) {
                    throw Failure{exit_bad_input, std::string("--vary: ") + e.what()};
                }
                if (opt.method != "search")
                    throw Failure{exit_bad_input,
                                  "--vary: the stepwise method moves the switching times and "
                                  "the phis; use --method search"};
            }
            // The stepwise method's default budget; the search keeps its own 20000 evaluations.
            if (opt.method == "stepwise" && !opt.iterations && !opt.evaluations)
                opt.iterations = 1000;
            emit(optimize(opt), opt.out);
        }
    } catch (const Failure& f) {
        // Any `Failure` from a command ends here with its message and status.
        std::cerr << "mirvane-cli: " << f.message << "\n";
        return f.status;
    }
    return 0;
}

}  // namespace
}  // namespace mirvane::cli

// All behaviour, including the exit status, is in `run`.
int main(int argc, char** argv) { return mirvane::cli::run(argc, argv); }
