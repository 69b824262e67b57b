#include "mirvane/setup/robustness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "mirvane/base/error.h"
#include "mirvane/model/draws.h"
#include "mirvane/setup/setup_draws.h"

namespace mirvane {

namespace {

using detail::draw_base;
using detail::DrawEvaluator;
using detail::DrawStream;
using detail::factors_of;
using detail::ParameterDraws;

// Nearest rank: the place, in n sorted values, of the smallest with at
// least a share p at or below it.
std::size_t nearest_rank(std::size_t n, Real p) {
    const auto rank = static_cast<long long>(std::ceil(p * static_cast<Real>(n))) - 1;
    return static_cast<std::size_t>(std::clamp(rank, 0LL, static_cast<long long>(n) - 1));
}
Real quantile(const RealVector& sorted, Real p) { return sorted[nearest_rank(sorted.size(), p)]; }

// Whether anything is drawn: a covariance with an entry other than 0 of a
// substance that is walked, or a tolerance above 0.
bool uncertain(const LCSetup& s) {
    const Uncertainty& u = s.uncertainty;
    if (u.step_times > 0.0 || u.step_phis > 0.0 || u.dwell_time > 0.0 || u.v0 > 0.0) return true;
    for (const auto& [name, c] : u.covariances)
        for (Real v : c)
            if (v != 0.0) return true;
    return false;
}

// Workers besides the caller's thread: `threads` at most in all (0: every
// thread of the executor), none without an executor.
unsigned helpers_for(unsigned threads, const Executor* executor) {
    if (!executor) return 0;
    return threads == 0 ? executor->threads() : threads - 1;
}

}  // namespace

Real LCSetup::robust_resolution_score() const {
    plate_heights();  // peak widths need plate numbers
    check_index();
    if (distinct_.size() < 2) return 0.0;
    // Made by set_uncertainty, or again where the uncertainty or the
    // retention changed since.
    check_robust_draws();
    constexpr auto ndraws = static_cast<std::size_t>(robust_target_draws);
    const std::size_t per_draw = distinct_.size() * nparams() * ncols;
    const RealVector& params = robust_params_;
    if (params.size() != ndraws * per_draw) return 0.0;  // no parameters to walk
    const DrawBase base = draw_base(*this);
    const std::size_t per = robust_normals_.size() / ndraws;
    DrawEvaluator::Outcome outcomes[robust_target_draws];
    // Chunks of draws taken in turn, by the caller and, where the owner
    // gave this thread an executor, by one of its threads. Each worker has
    // its own evaluator, made on its own thread and kept apart in memory:
    // sharing a cache line slowed both.
    constexpr std::size_t chunk = 4;
    std::atomic<std::size_t> next{0};
    std::unique_ptr<DrawEvaluator> evaluators[2];
    // Each draw's outcome goes to its own place, so which thread ran it
    // does not show.
    auto work = [&](unsigned worker, JobControl& control) {
        std::unique_ptr<DrawEvaluator>& evaluator = evaluators[worker];
        for (;;) {
            const std::size_t first = next.fetch_add(chunk);
            if (first >= ndraws || control.stopped()) return;
            if (!evaluator) evaluator = std::make_unique<DrawEvaluator>(base, chunk);
            const std::size_t count = std::min(first + chunk, ndraws) - first;
            for (std::size_t b = 0; b < count; ++b) {
                const std::size_t d = first + b;
                evaluator->use_params(b, params.data() + d * per_draw);
                // A stream of its own for numbers past the made ones (a
                // program grown since), so that nothing is drawn twice.
                DrawStream z(robust_target_seed + 1, d);
                const Real* given = robust_normals_.data() + d * per;
                std::size_t used = 0;
                evaluator->set_program(b, [&] { return used < per ? given[used++] : z.normal(); });
            }
            evaluator->run(count, outcomes + first);
        }
    };
    if (Executor* executor = Executor::current()) {
        executor->run(1, work);
    } else {
        JobControl alone;
        work(0, alone);
    }
    Real values[robust_target_draws];
    for (std::size_t d = 0; d < ndraws; ++d)
        values[d] = outcomes[d].late > 0.0 ? -outcomes[d].late : outcomes[d].min_rs;
    const std::size_t rank = nearest_rank(ndraws, 0.10);
    std::nth_element(values, values + rank, values + ndraws);
    return -values[rank];
}

Robustness assess_robustness(const LCSetup& setup, const RobustnessOptions& options,
                             const std::function<bool()>& cancelled, Executor* executor) {
    setup.plate_heights();  // peak widths need plate numbers
    if (options.draws < 1)
        throw Error("ValueError",
                    "robustness needs at least one draw, not " + std::to_string(options.draws));
    const DrawBase base = draw_base(setup);
    const ParameterDraws draws(base, factors_of(setup));
    const auto ndraws = static_cast<std::size_t>(options.draws);
    std::vector<DrawEvaluator::Outcome> outcomes(ndraws);
    std::atomic<bool> cancel{false};
    // Draws in chunks handed out in turn; each draw's outcome goes to its
    // own place, so the order of the threads does not matter.
    std::atomic<std::size_t> next{0};
    constexpr std::size_t chunk = 32;
    // Counts add up whichever thread ran which draw.
    std::vector<long long> late_counts(base.names.size(), 0);
    std::mutex late_lock;
    // The draws from `first` of a chunk, each from its own stream: its
    // parameters, then its program.
    auto run_chunk = [&](DrawEvaluator& evaluator, std::size_t first) {
        const std::size_t count = std::min(first + chunk, ndraws) - first;
        for (std::size_t b = 0; b < count; ++b) {
            DrawStream z(options.seed, first + b);
            draws.draw(z, evaluator.params(b));
            evaluator.set_program(b, [&] { return z.normal(); });
        }
        evaluator.run(count, outcomes.data() + first);
    };
    auto work = [&](unsigned worker, JobControl& control) {
        DrawEvaluator evaluator(base, chunk);
        for (;;) {
            // The calling thread asks about cancelling between its chunks.
            if (worker == 0 && cancelled && cancelled()) {
                cancel = true;
                control.stop();
            }
            const std::size_t first = control.stopped() ? ndraws : next.fetch_add(chunk);
            if (first >= ndraws) break;
            run_chunk(evaluator, first);
        }
        std::lock_guard<std::mutex> hold(late_lock);
        for (std::size_t j = 0; j < late_counts.size(); ++j)
            late_counts[j] += evaluator.late_counts()[j];
    };
    const unsigned helpers = std::min<unsigned>(helpers_for(options.threads, executor),
                                                static_cast<unsigned>((ndraws - 1) / chunk));
    if (executor) {
        executor->run(helpers, work);
    } else {
        JobControl alone;
        work(0, alone);
    }
    if (cancel) throw Error("CancelledError", "the robustness draws were cancelled");

    Robustness r;
    r.draws = options.draws;
    r.seed = options.seed;
    r.threshold = options.threshold;
    long long successes = 0;
    std::map<std::pair<std::size_t, std::size_t>, long long> critical, failing;
    std::vector<std::pair<std::size_t, std::size_t>> first_seen, first_failing;
    for (const auto& o : outcomes) {
        r.min_resolutions.push_back(o.min_rs);
        if (!o.failed && o.late == 0.0 && o.min_rs >= options.threshold) ++successes;
        if (!o.failed && std::isfinite(o.min_rs)) {
            const auto pair = std::make_pair(o.first, o.second);
            if (critical[pair]++ == 0) first_seen.push_back(pair);
        }
        if (o.failed) {
            ++r.failed_walks;
        } else if (o.late > 0.0) {
            ++r.late_draws;
        } else if (!(o.min_rs >= options.threshold)) {
            ++r.resolution_failures;
            const auto pair = std::make_pair(o.first, o.second);
            if (failing[pair]++ == 0) first_failing.push_back(pair);
        }
    }
    r.uncertain = uncertain(setup);
    r.probability = static_cast<Real>(successes) / static_cast<Real>(ndraws);
    RealVector sorted = r.min_resolutions;
    std::sort(sorted.begin(), sorted.end());
    r.min_resolution_5 = quantile(sorted, 0.05);
    r.min_resolution_50 = quantile(sorted, 0.50);
    r.min_resolution_95 = quantile(sorted, 0.95);
    const auto& distinct = setup.distinct();
    for (const auto& pair : first_seen)
        r.critical_pairs.push_back({setup.substances[distinct[pair.first]],
                                    setup.substances[distinct[pair.second]],
                                    static_cast<Real>(critical[pair]) / static_cast<Real>(ndraws)});
    const auto by_share = [](const CriticalPair& a, const CriticalPair& b) {
        return a.share > b.share;
    };
    std::stable_sort(r.critical_pairs.begin(), r.critical_pairs.end(), by_share);
    for (const auto& pair : first_failing)
        r.failing_pairs.push_back({setup.substances[distinct[pair.first]],
                                   setup.substances[distinct[pair.second]],
                                   static_cast<Real>(failing[pair]) / static_cast<Real>(ndraws)});
    std::stable_sort(r.failing_pairs.begin(), r.failing_pairs.end(), by_share);
    for (std::size_t j = 0; j < late_counts.size(); ++j)
        if (late_counts[j] > 0)
            r.late_substances.push_back(
                {*base.names[j],
                 {},
                 static_cast<Real>(late_counts[j]) / static_cast<Real>(ndraws)});
    std::stable_sort(r.late_substances.begin(), r.late_substances.end(), by_share);
    return r;
}

}  // namespace mirvane
