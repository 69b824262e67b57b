/*
 * Compares a setup with a runs document: checks that both describe the same column chain and
 * instrument, and predicts each run's retention times from the setup's parameters next to the
 * measured ones. compare_runs builds a fitting::RunModel per run, asks it for every setup
 * substance with parameters chosen by run_parameters, then appends measured substances the setup
 * does not list.
 */
#include "mirvane/fit/compare.h"

#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/problem.h"

namespace mirvane {

// kind becomes the Error's type, so each caller chooses which error family reports the mismatch.
void require_same_columns(const LCSetup& setup, const RunsDocument& runs, const char* kind) {
    if (runs.column_lengths.size() != setup.ncols)
        throw Error(kind, "the runs document has " + std::to_string(runs.column_lengths.size()) +
                              " columns and the setup " + std::to_string(setup.ncols) +
                              ": they must be the same chain");
}

std::optional<std::string> instrument_difference(const LCSetup& setup, const RunsDocument& runs) {
    // Equal up to the rounding of a document's numbers.
    auto same = [](Real a, Real b) {
        // Relative tolerance of 1e-9 of the larger magnitude; two zeros compare equal, and e.g.
        // 250 and 250.0000001 count as the same.
        return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
    };
    auto differ = [](const std::string& what, Real in_runs, Real in_setup) {
        return what + " " + format_target(in_runs) + " in the runs document, " +
               format_target(in_setup) + " in the setup";
    };
    // Returns only the first difference, checked in this order: column count, lengths, v0,
    // dwell_time, extra_column_time; nullopt when all match.
    if (runs.column_lengths.size() != setup.ncols)
        return std::to_string(runs.column_lengths.size()) + " columns in the runs document, " +
               std::to_string(setup.ncols) + " in the setup";
    for (std::size_t c = 0; c < setup.ncols; ++c)
        if (!same(runs.column_lengths[c], setup.column_lengths[c]))
            return differ("the length of " + column_name(c), runs.column_lengths[c],
                          setup.column_lengths[c]);
    if (!same(runs.v0, setup.v0)) return differ("v0", runs.v0, setup.v0);
    if (!same(runs.dwell_time, setup.instrument.dwell_time))
        return differ("dwell_time", runs.dwell_time, setup.instrument.dwell_time);
    if (!same(runs.extra_column_time, setup.instrument.extra_column_time))
        return differ("extra_column_time", runs.extra_column_time,
                      setup.instrument.extra_column_time);
    return std::nullopt;
}

RunParameters run_parameters(const LCSetup& setup, const std::string& name,
                             const std::vector<std::size_t>& columns) {
    RunParameters p;
    // at throws for a substance the setup lacks and, below, for a column outside its vectors.
    const RealVector& lw = setup.logkw_values.at(name);
    const RealVector& s = setup.s_values.at(name);
    const auto bend = setup.s2_values.find(name);
    // bent holds for every substance once any substance has s2 values; a substance without its own
    // gets 0.0 per column.
    p.bent = !setup.s2_values.empty();
    for (std::size_t c : columns) {
        p.logkw.push_back(lw.at(c));
        p.s.push_back(s.at(c));
        if (p.bent) p.s2.push_back(bend == setup.s2_values.end() ? 0.0 : bend->second.at(c));
    }
    return p;
}

std::vector<ComparedRun> compare_runs(const LCSetup& setup, const RunsDocument& runs) {
    require_same_columns(setup, runs, "CompareError");
    std::vector<ComparedRun> out;
    for (std::size_t r = 0; r < runs.runs.size(); ++r) {
        const ScoutingRun& run = runs.runs[r];
        const fitting::RunModel model(runs, run);
        ComparedRun cr;
        cr.run = r;
        auto measured = [&](const std::string& name) -> std::optional<Real> {
            for (const auto& [n, t] : run.retention_times)
                if (n == name) return t;
            return std::nullopt;
        };
        for (const std::string& name : setup.substances) {
            ComparedTime ct;
            ct.name = name;
            ct.measured = measured(name);
            const RunParameters p = run_parameters(setup, name, run.columns);
            // The s2 pointer is passed only when the setup has curvature terms.
            const Real t = model.retention_time(p.logkw, p.s, p.bent ? &p.s2 : nullptr);
            // A non-finite prediction leaves predicted empty.
            if (std::isfinite(t)) ct.predicted = t;
            cr.times.push_back(std::move(ct));
        }
        // What the run saw that the setup does not know: listed, not dropped.
        for (const auto& [n, t] : run.retention_times) {
            bool known = false;
            for (const ComparedTime& ct : cr.times) known = known || ct.name == n;
            // Such a time is kept with no prediction.
            if (!known) cr.times.push_back({n, t, std::nullopt});
        }
        out.push_back(std::move(cr));
    }
    return out;
}

}  // namespace mirvane
