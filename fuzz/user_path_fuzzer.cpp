// Feeds arbitrary bytes through the user's whole path, without Qt: the
// project reader, both documents, the setup, its optimizers, every target,
// both diagrams, peak widths and the chromatogram, the pump's timetable, one
// update of each optimizer with each target, and the output texts written
// and read back; with a hardware section, the pressure, its limit in the
// targets, the map's flow and temperature and the section written back;
// with s2_values of 0, the straight line's walk. Every input must end in a
// result or an Error.
//
// Input: up to five parts separated by a line "#####": setup document,
// parameters document (the built-in one when absent), switching times and
// phis as typed into the window, batch size.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/draw/axes.h"
#include "mirvane/draw/chromatogram.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/hardware_document.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/io/texts.h"
#include "mirvane/model/program.h"
#include "mirvane/model/pump_method.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/peaks.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/targets.h"
#include "mirvane/setup/warnings.h"

using namespace mirvane;
using fuzzing::check;

namespace {

std::vector<std::string> parts_of(const std::string& input) {
    const std::string separator = "\n#####\n";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = input.find(separator, start);
        parts.push_back(
            input.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + separator.size();
    }
    return parts;
}

// Output texts read back within their rounding.
void round_trip(const RealVector& values, const std::string& text, Real scale, Real half_unit) {
    for (Real v : values)
        if (!std::isfinite(v * scale)) return;  // written as "inf"/"nan", which do not read
    if (values.empty()) return;                 // an empty area does not read either
    const RealVector back = parse_start_values(text);
    check(back.size() == values.size(), "re-read count");
    for (std::size_t i = 0; i < values.size(); ++i)
        check(std::abs(back[i] - values[i] * scale) <=
                  half_unit + 1e-15 * std::abs(values[i] * scale),
              "re-read value");
}

// Walk events one update costs; inputs past the budget are valid but slow,
// so only their optimizer updates are left out.
double update_events(const LCSetup& s, const Optimizer& opt) {
    const double n = double(opt.start_value.size());
    const double g = opt.gradient_iterations > 0 ? double(opt.gradient_iterations) : 0.0;
    const double pieces = double(s.nsteps) * (s.ideal_program() ? 1.0 : 2.0);
    return (n + 2 + g * (4 * n + 2)) * double(s.nsubstances) * double(s.ncols + pieces + 1);
}

// The hardware's own path: the pressure's peak is the highest of its
// curve, the excess and a target over the limit agree, the warnings say so,
// a map moves the flow and the temperature, and the section written back
// builds the same frame.
void hardware_path(const LCSetup& s, const nlohmann::ordered_json& doc, double one_walk) {
    const PressurePeak peak = s.highest_pressure();
    check(!(peak.max < 0.0), "negative pressure");
    if (std::isfinite(peak.max)) {
        for (const auto& [t, p] : s.pressure_curve(40))
            check(!(p > peak.max * (1.0 + 1e-6) + 1e-300), "a point above the peak");
        check(peak.time >= 0.0 && peak.time <= std::max(s.run_time, 0.0), "peak time");
    }
    const Real excess = s.pressure_excess();
    check(excess >= 0.0, "negative excess");
    if (excess > 0.0) {
        check(s.hardware->max_pressure && peak.max > *s.hardware->max_pressure, "excess");
        for (const TargetEntry& t : target_table)
            check(target_value(t, s) >= pressure_penalty_floor, "a target under the penalty");
        bool said = false;
        for (const std::string& w : setup_warnings(s))
            said = said || w.find("max_pressure") != std::string::npos;
        check(said, "no warning of the limit");
    }
    // Written back, the same frame.
    const auto again = lcsetup_from_json(with_hardware(doc, hardware_json(*s.hardware)));
    check(again.column_lengths == s.column_lengths && again.v0 == s.v0, "hardware round trip");
    if (!s.plate_numbers.empty() && s.nsteps > 0 && one_walk * 4 < 4e5) {
        try {
            const ResolutionMap map =
                resolution_map(s, map_axis(s, "flow"), map_axis(s, "temperature"), 2, 2);
            check(map.pressures.size() == 4, "map pressures");
            (void)map_csv(map);
            (void)map_png(map, 1.5, 4, std::pair{s.v0, s.hardware->eluent.temperature});
        } catch (const Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = parts_of(std::string(reinterpret_cast<const char*>(data), size));
    const std::string params_text =
        parts.size() > 1 ? parts[1] : std::string(default_optimizer_parameters);

    // The first part as a project file: what it reads must write and read
    // back the same.
    try {
        const Project project = parse_project(parts[0], "file");
        const Project again = parse_project(
            project_text(project.setup,
                         project.optimizer_parameters.value_or(nlohmann::ordered_json::object())),
            "file");
        check(again.setup == project.setup, "project round trip");
    } catch (const Error&) {
    }

    if (parts.size() > 4) (void)parse_batch_size(parts[4]);
    for (std::size_t k = 2; k < 4 && k < parts.size(); ++k) {
        try {
            (void)parse_start_values(parts[k]);
        } catch (const Error&) {
        }
    }

    try {
        const auto setup_doc = parse_json(parts[0], "setup document");
        const auto params = parse_json(params_text, "optimizer parameters");
        LCSetup s = lcsetup_from_json(setup_doc);
        auto [phi_opt, time_opt] = s.optimizers(params);

        // Each target as the optimizers score it (the pump's limit
        // included), with the walks one evaluation costs (the robust one
        // walks every substance for each of its draws).
        std::vector<std::pair<Optimizer::Target, double>> targets;
        for (const TargetEntry& t : target_table)
            targets.emplace_back([&s, &t] { return target_value(t, s); },
                                 t.needs_uncertainty ? double(robust_target_draws) : 1.0);
        const double one_walk = double(s.nsubstances) * double(s.ncols + 2 * s.nsteps + 1);
        for (auto& [target, walks] : targets) {
            if (walks * one_walk > 4e5) continue;
            try {
                (void)target();
            } catch (const Error&) {
            }
        }
        if (s.hardware) hardware_path(s, setup_doc, one_walk);
        // A bend of 0 everywhere is the straight line, to the last bit.
        if (!s.s2_values.empty() && one_walk < 4e5) {
            bool straight = true;
            for (const auto& [name, values] : s.s2_values)
                for (Real v : values) straight = straight && v == 0.0;
            if (straight) {
                LCSetup line = s;
                line.s2_values.clear();
                Real curved_value = 0.0, line_value = 0.0;
                bool curved_failed = false, line_failed = false;
                try {
                    curved_value = s.max_separation();
                } catch (const Error&) {
                    curved_failed = true;
                }
                try {
                    line_value = line.max_separation();
                } catch (const Error&) {
                    line_failed = true;
                }
                check(curved_failed == line_failed, "a bend of 0 fails apart");
                check(curved_failed || curved_value == line_value ||
                          (std::isnan(curved_value) && std::isnan(line_value)),
                      "a bend of 0 walks apart");
            }
        }
        // Robustness and the map, small: numbers or an Error.
        if (s.uncertainty.any() && one_walk * 40 < 4e5) {
            try {
                RobustnessOptions o;
                o.draws = 20;
                o.seed = 1;
                const Robustness r = assess_robustness(s, o);
                check(r.probability >= 0.0 && r.probability <= 1.0, "probability");
                Real shares = 0.0;
                for (const auto& p : r.critical_pairs) shares += p.share;
                check(shares <= 1.0 + 1e-12, "critical pair shares");
                // Each failing draw has one reason.
                const long long failing = r.failed_walks + r.late_draws + r.resolution_failures;
                check(std::abs(double(failing) - double(r.draws) * (1.0 - r.probability)) < 1e-6,
                      "failure reasons");
                for (const auto& p : r.late_substances)
                    check(p.share > 0.0 && p.share <= 1.0, "late share");
            } catch (const Error&) {
            }
        }
        if (s.nsteps > 0 && one_walk * 9 < 4e5) {
            try {
                const ResolutionMap map = resolution_map(s, map_axis(s, "step_times[0]"),
                                                         map_axis(s, "step_phis[0]"), 3, 3);
                (void)map_csv(map);
                (void)map_png(map, 1.5, 2, std::pair{s.step_times[0], s.step_phis[0]});
                Axes axes;
                plot_map_contour(map, 1.5, axes);
                // Over a ramp and the end phi, in their default ranges.
                const ResolutionMap ramp =
                    resolution_map(s, map_axis(s, "ramp_times[0]"), map_axis(s, "end_phi"), 2, 2);
                (void)map_csv(ramp);
            } catch (const Error&) {
            }
        }
        for (auto plot : {&LCSetup::plot_steps, &LCSetup::plot_trajectories}) {
            Axes axes;
            try {
                (s.*plot)(axes);
            } catch (const Error&) {
                check(axes.lines.empty() && !axes.has_xrange && axes.xlabel.empty(),
                      "a failed diagram drew something");
            }
        }
        // The pump's timetable: its clock never goes back.
        {
            const auto rows = pump_timetable(s.pump_program(), s.run_time);
            for (std::size_t i = 1; i < rows.size(); ++i)
                check(!(rows[i].time < rows[i - 1].time), "timetable goes back");
            // With the re-equilibration after the run, too.
            const auto method = pump_method(s.pump_program(), s.run_time, s.reequilibration_time);
            for (std::size_t i = 1; i < method.size(); ++i)
                check(!(method[i].time < method[i - 1].time), "pump method goes back");
            try {
                (void)timetable_csv(s);
            } catch (const Error& e) {
                // Refused only for a phi a pump cannot run, named.
                check(std::string(e.what()).find(" %B): phi is a fraction") != std::string::npos,
                      "timetable refused");
            }
        }
        // Peak widths: never NaN, and the trace of every outlet a number.
        try {
            for (const auto& entry : s.predict_sigmas())
                check(!std::isnan(entry.second) && entry.second >= 0.0, "sigma");
            check(!std::isnan(s.resolution_score()), "resolution score");
            for (std::size_t outlet = 0; outlet < s.ncols && outlet < 4; ++outlet) {
                Axes axes;
                plot_chromatogram(predict_peaks(s, outlet), s.run_time, axes);
                for (const Line& line : axes.lines)
                    for (Real y : line.y) check(!std::isnan(y), "chromatogram trace");
            }
        } catch (const Error&) {
        }
        const double update_cost = update_events(s, time_opt) + update_events(s, phi_opt);
        for (auto& [target, walks] : targets) {
            if (update_cost * walks >= 4e6) continue;
            phi_opt.target = time_opt.target = target;
            for (Optimizer* opt : {&time_opt, &phi_opt}) {
                const Real before = opt->last_target;
                try {
                    opt->update();
                    const std::string label = format_target(opt->last_target);
                    if (std::isfinite(opt->last_target))
                        check(std::strtod(label.c_str(), nullptr) == opt->last_target,
                              "target label");
                } catch (const Error&) {
                    check(opt->last_target == before || std::isnan(before),
                          "failed update changed last_target");
                }
            }
        }
        round_trip(s.step_times, format_times(s.step_times), 1.0, 0.5e-4);
        round_trip(s.step_phis, format_phis(s.step_phis), 100.0, 0.5e-3);
        if (parts.size() > 3) {
            try {
                RealVector times = parse_start_values(parts[2]);
                RealVector phis = parse_start_values(parts[3]);
                for (Real& p : phis) p *= 0.01;
                const std::size_t n = std::min(times.size(), phis.size());
                times.resize(n);
                phis.resize(n);
                time_opt.change_start_value(times);
                phi_opt.change_start_value(phis);
                phi_opt.reset();
                time_opt.reset();
                check(s.nsteps == n, "nsteps after a reset");
                Axes axes;
                s.plot_steps(axes);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
        // A clear failure: what the error dialog shows.
    }
    return 0;
}
