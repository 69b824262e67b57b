#include "mirvane/setup/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "mirvane/setup/program_values.h"

namespace mirvane {

namespace {

// The search space: the entries of step_times and step_phis that can move,
// then the ramps of the switches in use and the end phi if they move, each
// scaled to [0, 1]. An entry whose bounds meet is fixed at them (and one
// with bounds that are not numbers keeps its start value). A ramp's
// coordinate is its share of the gap to the next switch (the last one's to
// run_time), so that no ramp runs into the next switch; the end phi's its
// share of the range from the last phi in use to max_phi, so that the
// program rises to its end as its phis rise (an end phi below them would
// also narrow the phi range of the setup document written with it).
struct Space {
    std::size_t ntimes = 0, nphis = 0, nramps = 0;
    bool times_move, phis_move;      // a part that does not move keeps its start
    RealVector lo, hi;               // bounds of every entry: times, phis, ramps, end phi
    RealVector fixed;                // the value of every entry that cannot move
    std::vector<std::size_t> moves;  // the entries that can move
    std::size_t nsteps = 0;          // switches in use
    Real run_time = 0.0;
    RealVector start_ramps;  // the ramps as the setup has them
    Real start_end_phi = 0.0;
    bool ramps_move = false, end_phi_moves = false;

    Space(const LCSetup& s, const SearchOptions& o)
        : ntimes(s.step_times.size()),
          nphis(s.step_phis.size()),
          times_move(o.search_times),
          phis_move(o.search_phis),
          nsteps(s.nsteps),
          run_time(s.run_time),
          start_ramps(s.instrument.ramp_times),
          start_end_phi(s.end_phi),
          ramps_move(o.search_ramps),
          end_phi_moves(o.search_end_phi) {
        for (std::size_t i = 0; i < ntimes + nphis; ++i) {
            const bool time = i < ntimes;
            Real l = time ? 0.0 : s.min_phi;
            const Real h = time ? s.run_time : s.max_phi;
            // Where the lower bound exceeds the upper, the optimizers' clamp
            // leaves everything at the upper one; so does the search.
            if (l > h) l = h;
            lo.push_back(l);
            hi.push_back(h);
            const Real start = time ? s.step_times[i] : s.step_phis[i - ntimes];
            const bool usable =
                (time ? times_move : phis_move) && std::isfinite(l) && std::isfinite(h);
            fixed.push_back(usable ? l : start);
            if (usable && l < h) moves.push_back(i);
        }
        if (ramps_move) {
            // One ramp per switching time; those of switches not in use
            // keep their start (none: instant).
            start_ramps.resize(ntimes, 0.0);
            nramps = nsteps;
            for (std::size_t k = 0; k < nramps; ++k) {
                lo.push_back(0.0);
                hi.push_back(1.0);
                fixed.push_back(0.0);
                moves.push_back(ntimes + nphis + k);
            }
        }
        if (end_phi_moves) {
            Real l = s.min_phi;
            const Real h = s.max_phi;
            if (l > h) l = h;
            const bool usable = std::isfinite(l) && std::isfinite(h);
            lo.push_back(l);
            hi.push_back(h);
            fixed.push_back(usable ? l : s.end_phi);
            if (usable && l < h) moves.push_back(ntimes + nphis + nramps);
        }
    }
    std::size_t dimension() const { return moves.size(); }

    // The lowest end phi for `phis`: the last phi in use, within the end
    // phi's bounds.
    Real end_floor(const RealVector& phis, std::size_t i) const {
        if (nsteps == 0 || nsteps > phis.size()) return lo[i];
        return std::clamp(phis[nsteps - 1], lo[i], hi[i]);
    }

    // The gap after switch k of `times`: to the next switch in use, the
    // last one's to run_time; never below 0.
    Real gap(const RealVector& times, std::size_t k) const {
        const Real next = k + 1 < nsteps ? times[k + 1] : run_time;
        return std::max(next - times[k], 0.0);
    }

    // The program of a point: scaled back, clamped, and sorted within each
    // part, so that no candidate leaves the bounds or the order. Writes
    // into the vectors in place: it runs once per candidate.
    void program(const double* u, ProgramValues& v) const {
        RealVector& times = v.step_times;
        RealVector& phis = v.step_phis;
        const auto split = fixed.begin() + static_cast<std::ptrdiff_t>(ntimes);
        times.assign(fixed.begin(), split);
        phis.assign(split, split + static_cast<std::ptrdiff_t>(nphis));
        v.end_phi = end_phi_moves ? fixed.back() : start_end_phi;
        const std::size_t first_ramp = ntimes + nphis;
        for (std::size_t j = 0; j < moves.size(); ++j) {
            const std::size_t i = moves[j];
            if (i >= first_ramp) continue;
            const Real x = lo[i] + std::clamp(u[j], 0.0, 1.0) * (hi[i] - lo[i]);
            (i < ntimes ? times[i] : phis[i - ntimes]) = std::clamp(x, lo[i], hi[i]);
        }
        if (times_move) std::sort(times.begin(), times.end());
        if (phis_move) std::sort(phis.begin(), phis.end());
        v.ramp_times = start_ramps;
        for (std::size_t j = 0; j < moves.size(); ++j) {
            const std::size_t i = moves[j];
            if (i < first_ramp) continue;
            const Real share = std::clamp(u[j], 0.0, 1.0);
            if (i < first_ramp + nramps) {
                const std::size_t k = i - first_ramp;
                v.ramp_times[k] = share * gap(times, k);
            } else {
                const Real floor = end_floor(phis, i);
                v.end_phi = std::clamp(floor + share * (hi[i] - floor), floor, hi[i]);
            }
        }
    }

    // The point of a program: clamped into the bounds and sorted.
    RealVector point(ProgramValues v) const {
        RealVector& times = v.step_times;
        RealVector& phis = v.step_phis;
        if (times_move) std::sort(times.begin(), times.end());
        if (phis_move) std::sort(phis.begin(), phis.end());
        const std::size_t first_ramp = ntimes + nphis;
        RealVector u;
        for (std::size_t i : moves) {
            if (i >= first_ramp && i < first_ramp + nramps) {
                const std::size_t k = i - first_ramp;
                const Real g = gap(times, k);
                const Real ramp = k < v.ramp_times.size() ? v.ramp_times[k] : 0.0;
                u.push_back(g > 0.0 ? std::clamp(ramp / g, 0.0, 1.0) : 0.0);
                continue;
            }
            if (i >= first_ramp) {
                const Real floor = end_floor(phis, i);
                u.push_back(hi[i] > floor
                                ? std::clamp((v.end_phi - floor) / (hi[i] - floor), 0.0, 1.0)
                                : 0.0);
                continue;
            }
            const Real x = i < ntimes ? times[i] : phis[i - ntimes];
            u.push_back(std::clamp((x - lo[i]) / (hi[i] - lo[i]), 0.0, 1.0));
        }
        return u;
    }
};

}  // namespace

SearchTarget search_target(const TargetEntry& target) {
    return [entry = &target](const LCSetup& s) { return target_value(*entry, s); };
}

SearchResult find_best_program(const LCSetup& setup, const SearchTarget& target,
                               const SearchOptions& options) {
    const Space space(setup, options);
    // The start must evaluate; its failure is the search's.
    const Real start_value = target(setup);
    const RealVector x0 = space.point(program_values(setup));
    // Each worker scores candidates on a copy of its own.
    const ObjectiveMaker make = [&]() -> Objective {
        struct State {
            explicit State(const LCSetup& s) : setup(s) {}
            LCSetup setup;
            ProgramValues values;  // a candidate's program, reused
        };
        auto state = std::make_shared<State>(setup);
        return [state, &space, &target](const double* u) {
            space.program(u, state->values);
            set_program_values(state->setup, state->values);
            return target(state->setup);
        };
    };
    CubeSearchOptions cube;
    cube.evaluations = options.evaluations;
    cube.seed = options.seed;
    cube.threads = options.threads;
    cube.executor = options.executor;
    cube.method = options.method;
    if (options.progress)
        cube.progress = [&](const CubeSearchProgress& p) {
            SearchProgress q{p.evaluations, p.budget, p.best_value, {}, {}, {}, setup.end_phi};
            if (!p.best_u.empty()) {
                ProgramValues v;
                space.program(p.best_u.data(), v);
                q.step_times = std::move(v.step_times);
                q.step_phis = std::move(v.step_phis);
                q.ramp_times = std::move(v.ramp_times);
                q.end_phi = v.end_phi;
            }
            return options.progress(q);
        };
    const CubeSearchResult r = minimize_in_unit_cube(make, x0, cube);
    ProgramValues best;
    space.program(r.best_u.data(), best);
    return {std::move(best.step_times),
            std::move(best.step_phis),
            r.value,
            start_value,
            r.evaluations,
            r.stopped,
            std::move(best.ramp_times),
            best.end_phi};
}

}  // namespace mirvane
