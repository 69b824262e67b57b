#include "mirvane/setup/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace mirvane {

namespace {

// The search space: the entries of step_times and step_phis that can move,
// each scaled to [0, 1]. An entry whose bounds meet is fixed at them (and
// one with bounds that are not numbers keeps its start value).
struct Space {
    std::size_t ntimes = 0, nphis = 0;
    bool times_move, phis_move;      // a part that does not move keeps its start
    RealVector lo, hi;               // bounds of every entry, times first
    RealVector fixed;                // the value of every entry that cannot move
    std::vector<std::size_t> moves;  // the entries that can move

    Space(const LCSetup& s, bool times_move_, bool phis_move_)
        : ntimes(s.step_times.size()),
          nphis(s.step_phis.size()),
          times_move(times_move_),
          phis_move(phis_move_) {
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
    }
    std::size_t dimension() const { return moves.size(); }

    // The program of a point: scaled back, clamped, and sorted within each
    // part, so that no candidate leaves the bounds or the order. Writes
    // into the vectors in place: it runs once per candidate.
    void program(const double* u, RealVector& times, RealVector& phis) const {
        const auto split = fixed.begin() + static_cast<std::ptrdiff_t>(ntimes);
        times.assign(fixed.begin(), split);
        phis.assign(split, fixed.end());
        for (std::size_t j = 0; j < moves.size(); ++j) {
            const std::size_t i = moves[j];
            const Real x = lo[i] + std::clamp(u[j], 0.0, 1.0) * (hi[i] - lo[i]);
            (i < ntimes ? times[i] : phis[i - ntimes]) = std::clamp(x, lo[i], hi[i]);
        }
        if (times_move) std::sort(times.begin(), times.end());
        if (phis_move) std::sort(phis.begin(), phis.end());
    }

    // The point of a program: clamped into the bounds and sorted.
    RealVector point(RealVector times, RealVector phis) const {
        if (times_move) std::sort(times.begin(), times.end());
        if (phis_move) std::sort(phis.begin(), phis.end());
        RealVector u;
        for (std::size_t i : moves) {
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
    const Space space(setup, options.search_times, options.search_phis);
    // The start must evaluate; its failure is the search's.
    const Real start_value = target(setup);
    const RealVector x0 = space.point(setup.step_times, setup.step_phis);
    // Each worker scores candidates on a copy of its own.
    const ObjectiveMaker make = [&]() -> Objective {
        struct State {
            explicit State(const LCSetup& s) : setup(s) {}
            LCSetup setup;
            RealVector times, phis;  // a candidate's program, reused
        };
        auto state = std::make_shared<State>(setup);
        return [state, &space, &target](const double* u) {
            space.program(u, state->times, state->phis);
            state->setup.set_program(state->times, state->phis);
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
            SearchProgress q{p.evaluations, p.budget, p.best_value, {}, {}};
            if (!p.best_u.empty()) space.program(p.best_u.data(), q.step_times, q.step_phis);
            return options.progress(q);
        };
    const CubeSearchResult r = minimize_in_unit_cube(make, x0, cube);
    SearchResult result{{}, {}, r.value, start_value, r.evaluations, r.stopped};
    space.program(r.best_u.data(), result.step_times, result.step_phis);
    return result;
}

}  // namespace mirvane
