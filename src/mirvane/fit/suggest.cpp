/*
 * Suggests the next scouting run: the candidate expected to shrink most the standard deviation of
 * the program's smallest resolution. suggest_run finds the closest adjacent pair of predicted
 * peaks and takes the gradient of their resolution in each one's parameters by central
 * differences. It weighs that gradient against the setup's covariances to get the variance before.
 * candidates_of lists the setup's own program, linear gradients and isocratic holds. Each one not
 * yet run and eluting in range is scored by the rank-one update that one measured time makes to
 * each pair member's covariance, and the lowest variance after wins.
 */
#include "mirvane/fit/suggest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/compare.h"
#include "mirvane/fit/problem.h"
#include "mirvane/model/peaks.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;
const Real inf = std::numeric_limits<Real>::infinity();

[[noreturn]] void fail(const std::string& why) { throw Error("SuggestError", why); }

// To `decimals` places, as the nearest double to the decimal.
Real rounded(Real x, int decimals) {
    const Real scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

struct Candidate {
    ScoutingRun run;
    std::string words;  // "an isocratic hold at phi 0.45 on column 2 (index 1) alone"
};

bool same_values(const RealVector& a, const RealVector& b) {
    if (a.size() != b.size()) return false;
    // Exact equality is tested first, so two infinite isocratic step times match where their
    // difference would be NaN; otherwise the tolerance is 1e-9 relative, absolute below magnitude
    // 1.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || std::abs(a[i] - b[i]) <= 1e-9 * std::max(1.0, std::abs(a[i]))))
            return false;
    return true;
}

// Instant steps written as ramps of 0 are the same program.
RealVector ramps_of(const ScoutingRun& r) {
    // Padding or cutting to one ramp per step time makes absent ramp_times equal to ramps of 0.
    RealVector ramps = r.ramp_times;
    ramps.resize(r.step_times.size(), 0.0);
    return ramps;
}

bool same_run(const ScoutingRun& a, const ScoutingRun& b) {
    return a.columns == b.columns && same_values(a.step_phis, b.step_phis) &&
           same_values(a.step_times, b.step_times) && same_values({a.end_phi}, {b.end_phi}) &&
           same_values(ramps_of(a), ramps_of(b));
}

// Columns {0, 2} of three read "on columns 1 3": numbered from 1.
std::string on_columns(const std::vector<std::size_t>& columns, std::size_t ncols) {
    if (columns.size() == 1) return "on " + column_name(columns[0]) + " alone";
    if (columns.size() == ncols) return "on the whole chain";
    std::string s = "on columns";
    for (std::size_t c : columns) s += " " + std::to_string(c + 1);
    return s;
}

std::string phi_text(Real phi) { return format_fixed(phi, 3); }

json run_json(const ScoutingRun& r) {
    json out = json::object();
    out["columns"] = r.columns;
    // An isocratic run goes out in the short form, with phi alone.
    if (r.step_times.size() == 1 && std::isinf(r.step_times[0])) {
        out["phi"] = r.step_phis[0];
        return out;
    }
    out["step_phis"] = r.step_phis;
    out["step_times"] = r.step_times;
    bool ramps = false;
    for (Real t : r.ramp_times) ramps = ramps || t != 0.0;
    // ramp_times is written only when some ramp is not 0, since all-0 ramps are instant steps.
    if (ramps) out["ramp_times"] = r.ramp_times;
    out["end_phi"] = r.end_phi;
    return out;
}

std::vector<Candidate> candidates_of(const LCSetup& setup, const RunsDocument& runs) {
    std::vector<Candidate> out;
    const std::size_t n = setup.ncols;
    std::vector<std::size_t> chain(n);
    for (std::size_t c = 0; c < n; ++c) chain[c] = c;

    // The setup's own program, as a pump takes it.
    {
        // The setup's own program on the whole chain, rounded as a pump takes it: phis to 3
        // places, times to 2, a missing ramp as 0, end_phi capped at 1.
        ScoutingRun r;
        r.columns = chain;
        for (std::size_t i = 0; i < setup.nsteps; ++i) {
            r.step_phis.push_back(rounded(setup.step_phis[i], 3));
            r.step_times.push_back(rounded(setup.step_times[i], 2));
            const RealVector& ramps = setup.instrument.ramp_times;
            r.ramp_times.push_back(i < ramps.size() ? rounded(ramps[i], 2) : 0.0);
        }
        r.end_phi = rounded(std::min(setup.end_phi, 1.0), 3);
        out.push_back({r, "the setup's own program " + on_columns(chain, n)});
    }

    // Linear gradients as the runs make them, of other lengths.
    std::vector<std::pair<Real, Real>> spans;
    RealVector lengths;
    for (const ScoutingRun& r : runs.runs) {
        // Only runs with a single ramp starting at time 0 count as linear gradients; each distinct
        // (start, end) phi pair and each ramp length is kept once.
        if (r.step_phis.size() != 1 || r.step_times.size() != 1 || r.step_times[0] != 0.0 ||
            r.ramp_times.size() != 1 || !(r.ramp_times[0] > 0.0))
            continue;
        const std::pair<Real, Real> span{r.step_phis[0], r.end_phi};
        if (std::find(spans.begin(), spans.end(), span) == spans.end()) spans.push_back(span);
        if (std::find(lengths.begin(), lengths.end(), r.ramp_times[0]) == lengths.end())
            lengths.push_back(r.ramp_times[0]);
    }
    // With no such run there is one span, from the setup's first phi to its end phi, or from
    // min_phi to max_phi where the end does not rise above the start, at the setup's run time.
    if (spans.empty()) {
        const Real first = setup.step_phis.empty() ? setup.min_phi : setup.step_phis[0];
        const Real end = std::min(setup.end_phi, 1.0);
        spans.push_back(end > first ? std::pair{first, end}
                                    : std::pair{setup.min_phi, setup.max_phi});
        lengths.push_back(setup.run_time);
    }
    RealVector scaled;
    for (Real length : lengths)
        for (Real f : {0.5, 1.0, 2.0, 3.0}) {
            // Each length is scaled by 0.5, 1, 2 and 3 to 0.1 min, so 20 gives 10, 20, 40 and 60;
            // repeats and 0 are dropped.
            const Real t = rounded(f * length, 1);
            if (t > 0 && std::find(scaled.begin(), scaled.end(), t) == scaled.end())
                scaled.push_back(t);
        }
    std::vector<std::vector<std::size_t>> column_sets;
    for (std::size_t c = 0; c < n; ++c) column_sets.push_back({c});
    // Each column alone, and the whole chain as well when there is more than one column.
    if (n > 1) column_sets.push_back(chain);
    for (const auto& columns : column_sets)
        for (const auto& [from, to] : spans)
            for (Real t : scaled) {
                ScoutingRun r;
                r.columns = columns;
                r.step_phis = {from};
                r.step_times = {0.0};
                r.ramp_times = {t};
                r.end_phi = to;
                out.push_back({r, "a linear gradient from phi " + phi_text(from) + " to " +
                                      phi_text(to) + " in " + format_fixed(t, 1) + " min " +
                                      on_columns(columns, n)});
            }

    // Isocratic holds on each column alone.
    for (std::size_t c = 0; c < n; ++c)
        for (int k = 1; k <= 19; ++k) {
            // Phis 0.05 to 0.95 in steps of 0.05, keeping only those within the setup's phi range.
            const Real phi = k * 0.05;
            if (phi < setup.min_phi || phi > setup.max_phi) continue;
            ScoutingRun r;
            r.columns = {c};
            r.step_phis = {rounded(phi, 3)};
            // An infinite single step time marks the run isocratic, as run_json and same_values
            // expect.
            r.step_times = {inf};
            r.end_phi = r.step_phis[0];
            out.push_back(
                {r, "an isocratic hold at phi " + phi_text(phi) + " " + on_columns(r.columns, n)});
        }
    return out;
}

// One substance's parameters in the order of its covariance: ln kw, S
// (and S2) of column 0, then column 1, ...
struct Parameters {
    std::string name;
    std::size_t per_column;
    RealVector values;
    RealVector covariance;  // square, row by row
    RealVector gradient;    // of the pair's resolution
    // Index j is column j / per_column and parameter j % per_column: with 2 per column, j = 3 is S
    // of column 1. The reference lets the caller perturb the setup in place.
    Real& value_in(LCSetup& s, std::size_t j) const {
        const std::size_t c = j / per_column, k = j % per_column;
        RetentionMap& map = k == 0 ? s.logkw_values : k == 1 ? s.s_values : s.s2_values;
        return map.at(name)[c];
    }
};

// A central-difference step of 1e-5 relative to x, never smaller than 1e-5.
Real step_for(Real x) { return 1e-5 * std::max(1.0, std::abs(x)); }

}  // namespace

RunSuggestion suggest_run(const LCSetup& setup, const RunsDocument& runs, std::uint64_t seed) {
    require_same_columns(setup, runs, "SuggestError");
    if (setup.uncertainty.covariances.empty())
        fail(
            "the setup has no parameter_covariances: fit the runs and take the fitted values "
            "with their covariances into the setup; without them how sure its program is "
            "cannot be said");
    if (setup.plate_numbers.empty())
        fail("the setup has no plate_numbers: the resolution of its program needs them");
    if (setup.substances.size() < 2) fail("the setup needs two substances for a resolution");

    // The closest pair of the program.
    const SubstanceMap<Real> rts = setup.predict_rts();
    const SubstanceMap<Real> sigmas = setup.predict_sigmas();
    std::vector<std::size_t> order(rts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Peaks are sorted by elution, with stable_sort keeping the listed order for equal times;
    // sigmas is read at the same positions as rts.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rts[a].second < rts[b].second; });
    std::size_t worst = 0;
    Real smallest = inf;
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        const Real rs = resolution(rts[order[k]].second, sigmas[order[k]].second,
                                   rts[order[k + 1]].second, sigmas[order[k + 1]].second);
        // Strict < keeps the first of equally close pairs.
        if (rs < smallest) smallest = rs, worst = k;
    }
    const std::string a = rts[order[worst]].first, b = rts[order[worst + 1]].first;

    // The pair's parameters, and the gradient of its resolution in them.
    const std::size_t per_column = setup.nparams();
    const std::size_t np = per_column * setup.ncols;
    std::vector<Parameters> pair;
    for (const std::string& name : {a, b}) {
        Parameters p{name, per_column, RealVector(np, 0.0), RealVector(np * np, 0.0),
                     RealVector(np, 0.0)};
        const auto cov = setup.uncertainty.covariances.find(name);
        // A covariance of the wrong size stays all 0, so every parameter of that substance is
        // skipped below and adds nothing.
        if (cov != setup.uncertainty.covariances.end() && cov->second.size() == np * np)
            p.covariance = cov->second;
        pair.push_back(std::move(p));
    }
    // The gradient perturbs a copy, leaving the caller's setup untouched; with S2 in the model, a
    // pair member without S2 gets zeros so value_in finds an entry.
    LCSetup work = setup;
    // Every substance walked the straight line has S2 entries to move.
    if (per_column == 3)
        for (const std::string& name : {a, b})
            if (work.s2_values.find(name) == work.s2_values.end())
                work.s2_values[name] = RealVector(setup.ncols, 0.0);
    auto pair_resolution = [&] {
        const SubstanceMap<Real> w = work.predict_sigmas();
        return resolution(work.predict_rt(a), w.at(a), work.predict_rt(b), w.at(b));
    };
    Real before = 0;
    for (Parameters& p : pair) {
        for (std::size_t j = 0; j < np; ++j) {
            Real& v = p.value_in(work, j);
            p.values[j] = v;
            // A parameter the covariance holds fixed adds nothing.
            if (!(p.covariance[j * np + j] > 0)) continue;
            const Real h = step_for(v);
            // Each parameter is stepped both ways and then restored exactly before the next one; a
            // non-finite difference counts as 0.
            v = p.values[j] + h;
            const Real up = pair_resolution();
            p.value_in(work, j) = p.values[j] - h;
            const Real down = pair_resolution();
            p.value_in(work, j) = p.values[j];
            p.gradient[j] = (up - down) / (2 * h);
            if (!std::isfinite(p.gradient[j])) p.gradient[j] = 0;
        }
        // The variance of the resolution is g' Sigma g summed over the two substances, with no
        // cross term between them.
        for (std::size_t i = 0; i < np; ++i)
            for (std::size_t j = 0; j < np; ++j)
                before += p.gradient[i] * p.covariance[i * np + j] * p.gradient[j];
    }
    // The negated test also catches a NaN.
    if (!(before > 0))
        fail("the closest pair of the program, '" + a + "' and '" + b +
             "', has no parameter_covariances in the setup: how sure its resolution is cannot "
             "be said");

    // The error of one measured time.
    Real error_sum = 0;
    std::size_t errors = 0;
    Real latest = 0;
    for (const ScoutingRun& r : runs.runs) {
        if (r.time_error) error_sum += *r.time_error, ++errors;
        for (const auto& [n, t] : r.retention_times) latest = std::max(latest, t);
    }
    // The latest time a candidate may elute: twice the run time or 1.5 times the latest measured
    // time, whichever is larger; 30 and 25 min give 60.
    const Real max_time = std::max(2 * setup.run_time, 1.5 * latest);

    const std::vector<Candidate> all = candidates_of(setup, runs);
    // after is the variance of the resolution once the candidate is measured; u, d and gu are kept
    // per pair member to split that drop by parameter.
    struct Scored {
        std::size_t index;
        Real after;
        // Per substance of the pair: Sigma j, j' Sigma j + sigma^2, g' Sigma j.
        std::vector<RealVector> u;
        RealVector d, gu;
    };
    std::vector<Scored> scored;
    for (std::size_t ci = 0; ci < all.size(); ++ci) {
        const ScoutingRun& run = all[ci].run;
        bool made = false;
        for (const ScoutingRun& r : runs.runs) made = made || same_run(r, run);
        // A program already in the runs document is never suggested again.
        if (made) continue;
        const fitting::RunModel model(runs, run);
        Real dead = 0;
        for (std::size_t c : run.columns) dead += runs.column_lengths[c];
        // dead is the unretained time through the run's columns plus the extra-column time; a peak
        // that is not finite, comes before 1.2 times dead or comes after max_time rules the
        // candidate out.
        dead = dead / runs.v0 + runs.extra_column_time;
        Scored s{ci, before, {}, {}, {}};
        bool fits = true;
        for (const Parameters& p : pair) {
            // The run's columns' values, and the time's sensitivity to each
            // parameter of the substance.
            auto time_at = [&](const RealVector& values) {
                // Takes the values of the run's columns only, in the run's column order, and
                // passes S2 only when the model has it.
                RealVector lw, sv, s2;
                for (std::size_t c : run.columns) {
                    lw.push_back(values[per_column * c]);
                    sv.push_back(values[per_column * c + 1]);
                    if (per_column == 3) s2.push_back(values[per_column * c + 2]);
                }
                return model.retention_time(lw, sv, per_column == 3 ? &s2 : nullptr);
            };
            const Real t = time_at(p.values);
            if (!std::isfinite(t) || t < 1.2 * dead || t > max_time) {
                fits = false;
                break;
            }
            // Only parameters of the columns the run passes get a sensitivity; all others stay 0.
            RealVector jac(np, 0.0);
            RealVector q = p.values;
            for (std::size_t c : run.columns)
                for (std::size_t k = 0; k < per_column; ++k) {
                    const std::size_t j = per_column * c + k;
                    if (!(p.covariance[j * np + j] > 0)) continue;
                    const Real h = step_for(q[j]);
                    q[j] = p.values[j] + h;
                    const Real up = time_at(q);
                    q[j] = p.values[j] - h;
                    const Real down = time_at(q);
                    q[j] = p.values[j];
                    jac[j] = std::isfinite(up) && std::isfinite(down) ? (up - down) / (2 * h) : 0;
                }
            // sigma is the mean time_error of the runs that give one, else a relative error of the
            // predicted time.
            const Real sigma =
                errors ? error_sum / static_cast<Real>(errors) : suggest_relative_time_error * t;
            // The rank-one update of the covariance by one time, in the form
            // that needs no inverse of Sigma: a covariance singular where a
            // column was never measured is taken as it is.
            RealVector u(np, 0.0);
            // With u = Sigma j and d = j' Sigma j + sigma^2, the variance drops by (g'u)^2 / d:
            // 0.04 with g'u = 0.1 and d = 0.5 becomes 0.02.
            for (std::size_t i = 0; i < np; ++i)
                for (std::size_t j = 0; j < np; ++j) u[i] += p.covariance[i * np + j] * jac[j];
            Real d = sigma * sigma, gu = 0;
            for (std::size_t i = 0; i < np; ++i) d += jac[i] * u[i], gu += p.gradient[i] * u[i];
            s.after -= gu * gu / d;
            s.u.push_back(std::move(u));
            s.d.push_back(d);
            s.gu.push_back(gu);
        }
        if (!fits) continue;
        // Clamped at 0 so rounding cannot leave a negative variance.
        s.after = std::max(s.after, 0.0);
        scored.push_back(std::move(s));
    }
    if (scored.empty())
        fail("no run is left to suggest: every candidate is in the runs document already, or " + a +
             " or " + b + " would elute in the dead time or after " + format_fixed(max_time, 1) +
             " min");

    // The best, and among equals the one the seed picks.
    Real best = inf;
    for (const Scored& s : scored) best = std::min(best, s.after);
    std::vector<const Scored*> ties;
    for (const Scored& s : scored)
        if (s.after <= best + 1e-12 * before) ties.push_back(&s);
    // Ties keep candidate order, so seed 7 among 3 ties picks the second.
    const Scored& chosen = *ties[seed % ties.size()];
    const Candidate& run = all[chosen.index];

    // What the run pins down most: the parameter whose share of the
    // variance falls most.
    static const char* const words[] = {"ln kw", "S", "S2"};
    std::string pinned;
    Real most = -inf;
    for (std::size_t k = 0; k < pair.size(); ++k)
        for (std::size_t j = 0; j < np; ++j) {
            // g_j u_j (g'u) / d summed over j gives that substance's whole drop (g'u)^2 / d, so
            // each term is parameter j's share of it.
            const Real drop = pair[k].gradient[j] * chosen.u[k][j] * chosen.gu[k] / chosen.d[k];
            if (drop > most) {
                most = drop;
                // words is indexed by parameter kind, j % per_column, and the column by j /
                // per_column.
                pinned = std::string(words[j % per_column]) + " of " + pair[k].name + " on " +
                         column_name(j / per_column);
            }
        }

    RunSuggestion out;
    out.run = run_json(run.run);
    // Both values are square roots of variances, so they are standard deviations of the smallest
    // resolution.
    out.uncertainty_before = std::sqrt(before);
    out.uncertainty_after = std::sqrt(chosen.after);
    out.pair = {a, b};
    out.smallest_resolution = smallest;
    // Counts the runs weighed, which are the candidates that passed the checks.
    out.candidates = scored.size();
    out.reason = "The closest pair of the program is " + a + " and " + b + " (resolution " +
                 format_fixed(smallest, 2) + ", standard deviation " +
                 format_fixed(out.uncertainty_before, 3) + "). Run " + run.words + ": of " +
                 std::to_string(scored.size()) +
                 " runs weighed it pins down their retention best, " + pinned +
                 " most, and should bring the standard deviation of the smallest resolution "
                 "from " +
                 format_fixed(out.uncertainty_before, 3) + " to " +
                 format_fixed(out.uncertainty_after, 3) + ".";
    return out;
}

}  // namespace mirvane
