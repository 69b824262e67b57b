#include "mirvane/setup/robustness.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/model/band.h"
#include "mirvane/model/peaks.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

namespace {

const Real inf = std::numeric_limits<Real>::infinity();
constexpr Real two_pi = 6.283185307179586;

// A stream of standard normal numbers for one draw: SplitMix64 from the
// seed and the draw's number, Box-Muller in pairs. Cheap to start, so that
// each draw has its own stream whatever thread takes it.
class DrawStream {
public:
    DrawStream(std::uint64_t seed, std::uint64_t draw)
        : state_(seed * 0x9E3779B97F4A7C15ULL + draw * 0xD1B54A32D192ED03ULL + 1) {}

    Real normal() {
        if (spare_) {
            spare_ = false;
            return second_;
        }
        const Real u1 = (static_cast<Real>(next() >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
        const Real u2 = static_cast<Real>(next() >> 11) * 0x1.0p-53;
        const Real r = std::sqrt(-2.0 * std::log(u1));
        second_ = r * std::sin(two_pi * u2);
        spare_ = true;
        return r * std::cos(two_pi * u2);
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
    bool spare_ = false;
    Real second_ = 0.0;
};

// A factor F of a covariance C = F F^T, from its eigenvalues (small
// negative ones from rounding taken as 0), row by row; empty where the
// substance has none. Throws naming the substance when C is not a square
// of n, symmetric, positive semi-definite and finite.
RealVector covariance_factor(const RealVector& c, std::size_t n, const std::string& name) {
    auto fail = [&](const std::string& why) {
        throw Error("SetupError", "parameter_covariances[\"" + name + "\"] " + why);
    };
    if (c.size() != n * n)
        fail("must be a square of " + std::to_string(n) + " rows (ln kw and S of each column)");
    Eigen::MatrixXd m(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    Real largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const Real v = c[i * n + j];
            if (!std::isfinite(v)) fail("must hold finite numbers");
            m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
            largest = std::max(largest, std::abs(v));
        }
    const Real tolerance = 1e-9 * largest;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (std::abs(c[i * n + j] - c[j * n + i]) > tolerance) fail("must be symmetric");
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(m);
    const Eigen::VectorXd values = eigen.eigenvalues();
    if (values.minCoeff() < -tolerance) fail("must be positive semi-definite");
    const Eigen::MatrixXd f = eigen.eigenvectors() * values.cwiseMax(0.0).cwiseSqrt().asDiagonal();
    RealVector out(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            out[i * n + j] = f(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    return out;
}

// The factors of every distinct substance, in the order of distinct().
std::vector<RealVector> factors_of(const LCSetup& s) {
    std::vector<RealVector> factors;
    const std::size_t n = 2 * s.ncols;
    for (std::size_t i : s.distinct()) {
        const auto it = s.uncertainty.covariances.find(s.substances[i]);
        factors.push_back(it == s.uncertainty.covariances.end()
                              ? RealVector{}
                              : covariance_factor(it->second, n, it->first));
    }
    return factors;
}

// Each distinct substance's natural ln kw and S, drawn with its covariance:
// per substance, ln kw of each column, then S of each.
class ParameterDraws {
public:
    ParameterDraws(const LCSetup& s, std::vector<RealVector> factors)
        : nc_(s.ncols), factors_(std::move(factors)) {
        for (std::size_t i : s.distinct()) {
            const std::string& name = s.substances[i];
            base_.push_back({&s.logkw_values.at(name), &s.s_values.at(name)});
        }
    }
    std::size_t size() const { return base_.size() * 2 * nc_; }

    void draw(DrawStream& z, Real* out) const {
        const std::size_t n = 2 * nc_;
        for (std::size_t j = 0; j < base_.size(); ++j) {
            Real* lw = out + j * n;
            Real* sv = lw + nc_;
            for (std::size_t c = 0; c < nc_; ++c) {
                lw[c] = c < base_[j].first->size() ? (*base_[j].first)[c] : 0.0;
                sv[c] = c < base_[j].second->size() ? (*base_[j].second)[c] : 0.0;
            }
            const RealVector& f = factors_[j];
            if (f.empty()) continue;
            Real small[64];
            RealVector big;
            Real* w = small;
            if (n > 64) {
                big.resize(n);
                w = big.data();
            }
            for (std::size_t k = 0; k < n; ++k) w[k] = z.normal();
            // The covariance orders (ln kw, S) column by column.
            for (std::size_t r = 0; r < n; ++r) {
                Real sum = 0.0;
                for (std::size_t k = 0; k < n; ++k) sum += f[r * n + k] * w[k];
                (r % 2 == 0 ? lw : sv)[r / 2] += sum;
            }
        }
    }

private:
    std::size_t nc_;
    std::vector<RealVector> factors_;
    std::vector<std::pair<const RealVector*, const RealVector*>> base_;
};

// A batch of draws, each with its own program, flow and parameters, and
// the peaks they give.
class DrawEvaluator {
public:
    struct Outcome {
        Real min_rs = inf;  // smallest resolution (inf with fewer than two peaks)
        Real late = 0.0;    // minutes after run_time, summed over late peaks
        // The critical pair, as entries of distinct(), the first listed first.
        std::size_t first = 0, second = 0;
        bool failed = false;  // a walk failed
    };

    // `columns`: how many columns each distinct substance has retention
    // values for (LCSetup::retained_columns()).
    DrawEvaluator(const LCSetup& s, std::size_t batch, const std::vector<std::size_t>& columns)
        : s_(s),
          heights_(s.plate_heights()),
          ndistinct_(s.distinct().size()),
          nsteps_(s.nsteps),
          columns_(columns),
          draws_(batch),
          times_(batch * nsteps_),
          phis_(batch * nsteps_),
          peaks_(ndistinct_) {
        for (std::size_t j = 0; j < ndistinct_; ++j) peaks_[j].index = j;
    }

    // Where draw b's parameters go (per distinct substance: ln kw of each
    // column, then S of each), or where they are (use_params).
    Real* params(std::size_t b) {
        const std::size_t per = ndistinct_ * 2 * s_.ncols;
        if (params_.empty()) params_.resize(draws_.size() * per);
        Real* p = params_.data() + b * per;
        draws_[b].params = p;
        return p;
    }
    void use_params(std::size_t b, const Real* params) { draws_[b].params = params; }

    // Draw b's program and flow, from the normal numbers `normal()` gives:
    // each switching time and phi on its own, then dwell, then v0.
    template <class Normal>
    void set_program(std::size_t b, Normal&& normal) {
        const Uncertainty& u = s_.uncertainty;
        Real* times = times_.data() + b * nsteps_;
        Real* phis = phis_.data() + b * nsteps_;
        for (std::size_t i = 0; i < nsteps_; ++i) {
            times[i] = s_.step_times[i] + (u.step_times > 0.0 ? u.step_times * normal() : 0.0);
            phis[i] = s_.step_phis[i] + (u.step_phis > 0.0 ? u.step_phis * normal() : 0.0);
        }
        Draw& d = draws_[b];
        d.program = s_.inlet_program();
        d.program.times = times;
        d.program.phis = phis;
        if (u.dwell_time > 0.0)
            d.program.dwell = std::max(0.0, d.program.dwell + u.dwell_time * normal());
        d.v0 = u.v0 > 0.0 ? s_.v0 * (1.0 + u.v0 * normal()) : s_.v0;
    }

    // The outcomes of draws 0 to count - 1, into out, each written once
    // when done: another thread may be writing the outcomes beside it. A
    // draw in which a walk fails is a failure, and nothing else of it counts.
    void run(std::size_t count, Outcome* out) {
        for (std::size_t b = 0; b < count; ++b) {
            Outcome o;
            try {
                if (draws_[b].program.ideal())
                    walk_all<StepPieces>(draws_[b]);
                else
                    walk_all<ProgramPieces>(draws_[b]);
                judge(o);
            } catch (const Error&) {
                o = Outcome{};
                o.failed = true;
                o.min_rs = 0.0;
            }
            out[b] = o;
        }
    }

private:
    struct Draw {
        ProgramView program;
        Real v0;
        const Real* params;
    };
    struct PeakOf {
        Real time, sigma;
        std::size_t index;
        bool before(const PeakOf& o) const {
            return time < o.time || (time == o.time && index < o.index);
        }
    };

    // Walks every distinct substance under draw d, each to the place its
    // peak had in the draw before, so that the peaks come nearly sorted.
    // detail::walk() would check the program and choose its pieces for each
    // substance; here both happen once a draw (sharing walk()'s body instead
    // changed how the compiler inlines "Resolution": 4 % slower).
    template <class Pieces>
    void walk_all(const Draw& d) {
        if (peaks_.empty()) return;
        const std::size_t nc = s_.ncols;
        detail::require_program(nc, d.program.nsteps,
                                s_.substances[s_.distinct()[peaks_[0].index]]);
        const detail::BandSink injected = detail::injected_band_at(s_, heights_, d.v0);
        for (PeakOf& peak : peaks_) {
            const std::size_t j = peak.index;
            const std::string& name = s_.substances[s_.distinct()[j]];
            const Real* lw = d.params + j * 2 * nc;
            const detail::WalkSubject who{&name, {lw, lw + nc, columns_[j]}};
            detail::BandSink band = injected;
            detail::WalkEnd end;
            if (!detail::walk_events<false>(s_.chain(), Pieces(d.program), d.v0, who, band, end))
                detail::throw_walk_failure(s_.chain(), d.program, d.v0, who);
            peak.time = s_.detector_time(end.t);
            peak.sigma = band.sigma();
        }
    }

    // How late the peaks are, the smallest resolution of neighbouring
    // peaks, and their pair.
    void judge(Outcome& out) {
        // A handful of peaks, nearly in order: an insertion sort. Ties go
        // by substance, so that the draws before do not show.
        for (std::size_t j = 1; j < ndistinct_; ++j) {
            const PeakOf p = peaks_[j];
            std::size_t k = j;
            for (; k > 0 && p.before(peaks_[k - 1]); --k) peaks_[k] = peaks_[k - 1];
            peaks_[k] = p;
        }
        // Added up in the order of the times, which the draws before do not
        // change.
        for (const PeakOf& p : peaks_)
            if (p.time > s_.run_time) out.late += p.time - s_.run_time;
        for (std::size_t j = 0; j + 1 < ndistinct_; ++j) {
            const Real rs = resolution(peaks_[j].time, peaks_[j].sigma, peaks_[j + 1].time,
                                       peaks_[j + 1].sigma);
            if (rs < out.min_rs || j == 0) {
                // A pair is the same whichever of the two comes first.
                out.min_rs = rs;
                out.first = std::min(peaks_[j].index, peaks_[j + 1].index);
                out.second = std::max(peaks_[j].index, peaks_[j + 1].index);
            }
        }
    }

    const LCSetup& s_;
    const RealVector& heights_;
    std::size_t ndistinct_, nsteps_;
    const std::vector<std::size_t>& columns_;  // with retention values, per distinct substance
    std::vector<Draw> draws_;
    RealVector times_, phis_, params_;
    std::vector<PeakOf> peaks_;  // in the order of the latest draw's times
};

// The second core of "Robust resolution": one thread for the whole
// program, started at the first use. A caller puts up a batch of chunks and
// takes chunks itself; the helper takes what is left when it comes, so the
// caller never waits for it to wake, only for a chunk it has begun.
class DrawHelper {
public:
    struct Batch {
        // Runs the chunk from `first` (on the helper's thread if `helper`).
        std::function<void(std::size_t first, bool helper)> run;
        std::size_t count = 0, chunk = 1;
        std::atomic<std::size_t> next{0};
        std::atomic<int> busy{0};  // the helper is in it
        std::exception_ptr error;  // what the helper's part threw

        void take(bool helper) {
            for (;;) {
                const std::size_t first = next.fetch_add(chunk);
                if (first >= count) return;
                run(first, helper);
            }
        }
    };

    // Runs every chunk of the batch, some on the helper if it is free;
    // rethrows what a chunk threw once no thread is in the batch.
    static void run(Batch& b) {
        static DrawHelper helper;
        bool posted = false;
        {
            std::unique_lock<std::mutex> hold(helper.lock_, std::try_to_lock);
            if (hold.owns_lock() && !helper.posted_) {
                helper.posted_ = &b;
                helper.cue_.store(true, std::memory_order_release);
                posted = true;
            }
        }
        if (posted) helper.wake_.notify_one();
        std::exception_ptr error;
        try {
            b.take(false);
        } catch (...) {
            error = std::current_exception();
        }
        if (posted) {
            {
                std::lock_guard<std::mutex> hold(helper.lock_);
                if (helper.posted_ == &b) {  // never taken
                    helper.posted_ = nullptr;
                    helper.cue_.store(false, std::memory_order_relaxed);
                }
            }
            while (b.busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
            if (!error) error = b.error;
        }
        if (error) std::rethrow_exception(error);
    }

private:
    DrawHelper() : thread_([this] { work(); }) {}
    ~DrawHelper() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void work() {
        for (;;) {
            // An optimizer asks again at once: wait for its next batch awake
            // a while, since waking from sleep takes longer than a chunk;
            // yielding, so that a thread that shares this core goes on.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (!cue_.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            Batch* b;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return closing_ || posted_; });
                if (closing_) return;
                b = posted_;
                posted_ = nullptr;
                cue_.store(false, std::memory_order_relaxed);
                b->busy.fetch_add(1, std::memory_order_relaxed);
            }
            try {
                b->take(true);
            } catch (...) {
                b->error = std::current_exception();
            }
            b->busy.fetch_sub(1, std::memory_order_release);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    Batch* posted_ = nullptr;
    std::atomic<bool> cue_{false};  // a batch is posted: read without the lock while awake
    bool closing_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// The cores this process may run on.
unsigned cores_of_this_process() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

// Threads that take their draws alone (RobustTargetAlone).
thread_local int alone = 0;

// The parameters of every distinct substance in each fixed draw of the
// robust target: ln kw of each column, then S of each, drawn with its
// covariance from a stream of their own.
RealVector robust_target_parameters(const LCSetup& s) {
    const ParameterDraws draws(s, factors_of(s));
    RealVector params(static_cast<std::size_t>(robust_target_draws) * draws.size());
    for (int d = 0; d < robust_target_draws; ++d) {
        DrawStream z(robust_target_seed ^ 0xC0FFEEULL, static_cast<std::uint64_t>(d));
        draws.draw(z, params.data() + static_cast<std::size_t>(d) * draws.size());
    }
    return params;
}

// Nearest rank: the place, in n sorted values, of the smallest with at
// least a share p at or below it.
std::size_t nearest_rank(std::size_t n, Real p) {
    const auto rank = static_cast<long long>(std::ceil(p * static_cast<Real>(n))) - 1;
    return static_cast<std::size_t>(std::clamp(rank, 0LL, static_cast<long long>(n) - 1));
}
Real quantile(const RealVector& sorted, Real p) { return sorted[nearest_rank(sorted.size(), p)]; }

}  // namespace

void LCSetup::set_uncertainty(Uncertainty values) {
    for (const auto& [name, c] : values.covariances)
        if (std::find(substances.begin(), substances.end(), name) == substances.end())
            throw Error("SetupError", "parameter_covariances[\"" + name +
                                          "\"]: there is no substance '" + name + "'");
    const std::pair<Real, const char*> tolerances[] = {{values.step_times, "step_times"},
                                                       {values.step_phis, "step_phis"},
                                                       {values.dwell_time, "dwell_time"},
                                                       {values.v0, "v0"}};
    for (const auto& [value, key] : tolerances)
        if (!(value >= 0.0) || !std::isfinite(value))
            throw Error("SetupError", std::string("tolerances.") + key +
                                          " must be a finite number of at least 0, not " +
                                          format_target(value));
    Uncertainty old = std::move(uncertainty);
    uncertainty = std::move(values);
    try {
        // The fixed draws of the robust target: their parameters, once
        // (they do not depend on the program).
        robust_params_ = robust_target_parameters(*this);
        // And the normal numbers its program draws take, as many as the
        // program now has a use for (a longer one draws the rest).
        const std::size_t per = 2 * std::max(step_times.size(), step_phis.size()) + 2;
        robust_normals_.assign(static_cast<std::size_t>(robust_target_draws) * per, 0.0);
        for (int d = 0; d < robust_target_draws; ++d) {
            DrawStream z(robust_target_seed, static_cast<std::uint64_t>(d));
            for (std::size_t k = 0; k < per; ++k)
                robust_normals_[static_cast<std::size_t>(d) * per + k] = z.normal();
        }
    } catch (...) {
        uncertainty = std::move(old);
        throw;
    }
}

RobustTargetAlone::RobustTargetAlone() { ++alone; }
RobustTargetAlone::~RobustTargetAlone() { --alone; }

Real LCSetup::robust_resolution_score() const {
    plate_heights();  // peak widths need plate numbers
    if (distinct_.size() < 2) return 0.0;
    constexpr auto ndraws = static_cast<std::size_t>(robust_target_draws);
    const std::size_t per_draw = distinct_.size() * 2 * ncols;
    // Made by set_uncertainty; a setup that never had it draws none.
    const RealVector made =
        robust_params_.size() == ndraws * per_draw ? RealVector{} : robust_target_parameters(*this);
    const RealVector& params = made.empty() ? robust_params_ : made;
    if (params.size() != ndraws * per_draw) return 0.0;  // no parameters to walk
    const std::vector<std::size_t> columns = retained_columns();
    const std::size_t per = robust_normals_.size() / ndraws;
    DrawEvaluator::Outcome outcomes[robust_target_draws];
    // The caller's evaluator and the helper's, each made on its own thread
    // and kept apart in memory: sharing a cache line slowed both.
    constexpr std::size_t chunk = 4;
    std::unique_ptr<DrawEvaluator> evaluators[2];
    // The draws of the chunk from `first`; each draw's outcome goes to its
    // own place, so which thread ran it does not show.
    auto run_chunk = [&](std::size_t first, bool helper) {
        std::unique_ptr<DrawEvaluator>& evaluator = evaluators[helper ? 1 : 0];
        if (!evaluator) evaluator = std::make_unique<DrawEvaluator>(*this, chunk, columns);
        const std::size_t count = std::min(first + chunk, ndraws) - first;
        for (std::size_t b = 0; b < count; ++b) {
            const std::size_t d = first + b;
            evaluator->use_params(b, params.data() + d * per_draw);
            // A stream of its own for numbers past the made ones (a program
            // grown since), so that nothing is drawn twice.
            DrawStream z(robust_target_seed + 1, d);
            const Real* given = robust_normals_.data() + d * per;
            std::size_t used = 0;
            evaluator->set_program(b, [&] { return used < per ? given[used++] : z.normal(); });
        }
        evaluator->run(count, outcomes + first);
    };
    static const bool one_core = cores_of_this_process() < 2;  // a system call: once
    if (alone > 0 || one_core) {
        for (std::size_t first = 0; first < ndraws; first += chunk) run_chunk(first, false);
    } else {
        DrawHelper::Batch batch;
        batch.run = std::ref(run_chunk);
        batch.count = ndraws;
        batch.chunk = chunk;
        DrawHelper::run(batch);
    }
    Real values[robust_target_draws];
    for (std::size_t d = 0; d < ndraws; ++d)
        values[d] = outcomes[d].late > 0.0 ? -outcomes[d].late : outcomes[d].min_rs;
    const std::size_t rank = nearest_rank(ndraws, 0.10);
    std::nth_element(values, values + rank, values + ndraws);
    return -values[rank];
}

Robustness assess_robustness(const LCSetup& setup, const RobustnessOptions& options,
                             const std::function<bool()>& cancelled) {
    setup.plate_heights();  // peak widths need plate numbers
    if (options.draws < 1)
        throw Error("ValueError",
                    "robustness needs at least one draw, not " + std::to_string(options.draws));
    const ParameterDraws draws(setup, factors_of(setup));
    const std::vector<std::size_t> columns = setup.retained_columns();
    const auto ndraws = static_cast<std::size_t>(options.draws);
    std::vector<DrawEvaluator::Outcome> outcomes(ndraws);
    const unsigned threads = std::max(
        1u, std::min<unsigned>(options.threads ? options.threads
                                               : std::max(1u, std::thread::hardware_concurrency()),
                               static_cast<unsigned>(std::min<std::size_t>(ndraws, 64))));
    std::atomic<bool> stop{false};
    // Draws in chunks handed out in turn; each draw's outcome goes to its
    // own place, so the order of the threads does not matter.
    std::atomic<std::size_t> next{0};
    constexpr std::size_t chunk = 32;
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
    auto work = [&] {
        DrawEvaluator evaluator(setup, chunk, columns);
        for (;;) {
            const std::size_t first = next.fetch_add(chunk);
            if (first >= ndraws || stop) return;
            run_chunk(evaluator, first);
        }
    };
    {
        std::vector<std::thread> pool;
        for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work);
        // The calling thread works too, and asks about cancelling between
        // its chunks.
        DrawEvaluator evaluator(setup, chunk, columns);
        for (;;) {
            if (cancelled && cancelled()) stop = true;
            const std::size_t first = stop ? ndraws : next.fetch_add(chunk);
            if (first >= ndraws) break;
            run_chunk(evaluator, first);
        }
        for (auto& t : pool) t.join();
    }
    if (stop) throw Error("CancelledError", "the robustness draws were cancelled");

    Robustness r;
    r.draws = options.draws;
    r.seed = options.seed;
    r.threshold = options.threshold;
    long long successes = 0;
    std::map<std::pair<std::size_t, std::size_t>, long long> critical;
    std::vector<std::pair<std::size_t, std::size_t>> first_seen;
    for (const auto& o : outcomes) {
        r.min_resolutions.push_back(o.min_rs);
        if (!o.failed && o.late == 0.0 && o.min_rs >= options.threshold) ++successes;
        if (!o.failed && std::isfinite(o.min_rs)) {
            const auto pair = std::make_pair(o.first, o.second);
            if (critical[pair]++ == 0) first_seen.push_back(pair);
        }
    }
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
    std::stable_sort(
        r.critical_pairs.begin(), r.critical_pairs.end(),
        [](const CriticalPair& a, const CriticalPair& b) { return a.share > b.share; });
    return r;
}

}  // namespace mirvane
