#include "mirvane/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlopt.hpp>
#include <random>
#include <thread>

#include "mirvane/error.h"

namespace mirvane {

namespace {

const Real inf = std::numeric_limits<Real>::infinity();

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
    // part, so that no candidate leaves the bounds or the order.
    // Writes into the vectors in place: it runs once per candidate.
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

// What the workers share: the evaluations done and the best program so
// far, for the progress report; and the request to stop.
struct Board {
    std::atomic<long long> evaluations{0};
    std::atomic<bool> stop{false};
    std::atomic<Real> best_value{inf};  // read without the lock, to skip it
    std::mutex lock;
    Real best = inf;
    RealVector best_u;

    void offer(Real value, const RealVector& u) {
        if (!(value < best_value.load(std::memory_order_relaxed))) return;
        std::lock_guard<std::mutex> hold(lock);
        if (value < best) {
            best = value;
            best_u = u;
            best_value = value;
        }
    }
};

// One piece of work: evaluate a list of points, or run one NLopt algorithm
// from a point with a budget.
struct Task {
    std::vector<RealVector> points;  // when not empty: just evaluate these
    long long sample = 0;            // else, when not 0: evaluate this many random points
    std::uint64_t sample_seed = 0;
    nlopt::algorithm algorithm = nlopt::LN_BOBYQA;
    RealVector start;
    long long budget = 0;
    Real step = 0.1;  // initial step of a local method, in the scaled space
    unsigned seed = 0;
    // A lane: a local search from `start`, then restarts from the lane's
    // own best until its budget is spent.
    bool lane = false;
    int global_percent = 90;  // of a lane, for its CRS2 run
};

Task evaluating(std::vector<RealVector> points) {
    Task t;
    t.points = std::move(points);
    return t;
}

struct TaskResult {
    bool found = false;  // any candidate evaluated
    Real best = inf;
    RealVector best_u;
    long long evaluations = 0;
};

// Evaluates candidates on one thread's own copy of the setup.
class Evaluator {
public:
    Evaluator(const LCSetup& setup, const SearchTarget& target, const Space& space, Board& board)
        : setup_(setup), target_(target), space_(space), board_(board) {}

    // The target at point u; a failure or NaN counts as infinitely bad.
    // Throws nlopt::forced_stop past the task's budget or when asked to stop.
    Real operator()(const double* u) {
        if (result_->evaluations >= budget_ || board_.stop) throw nlopt::forced_stop();
        space_.program(u, setup_.step_times, setup_.step_phis);
        setup_.nsteps = std::min(setup_.step_times.size(), setup_.step_phis.size());
        Real value = inf;
        try {
            value = target_(setup_);
        } catch (...) {
        }
        if (std::isnan(value)) value = inf;
        ++result_->evaluations;
        // The shared count only now and then: every thread writing it at
        // every evaluation would cost more than a cheap target.
        if (++unreported_ == 256) report_count();
        if (value < result_->best || !result_->found) {
            result_->found = true;
            result_->best = value;
            result_->best_u.assign(u, u + space_.dimension());
            board_.offer(value, result_->best_u);
        }
        return value;
    }

    TaskResult run(const Task& task) {
        TaskResult result;
        result_ = &result;
        struct Flush {
            Evaluator& e;
            ~Flush() { e.report_count(); }
        } flush{*this};
        const std::size_t n = space_.dimension();
        if (!task.points.empty()) {
            budget_ = static_cast<long long>(task.points.size());
            for (const RealVector& u : task.points) {
                if (board_.stop) break;
                (*this)(u.data());
            }
            return result;
        }
        if (task.sample > 0) {
            // Drawn here, from the task's own seed: the same points whatever
            // thread runs it; the result keeps the best.
            budget_ = task.sample;
            std::mt19937_64 rng(task.sample_seed);
            std::uniform_real_distribution<Real> uniform(0.0, 1.0);
            RealVector u(n);
            for (long long k = 0; k < task.sample && !board_.stop; ++k) {
                for (Real& x : u) x = uniform(rng);
                (*this)(u.data());
            }
            return result;
        }
        budget_ = task.budget;
        if (budget_ <= 0) return result;
        if (!task.lane) {
            local(task.algorithm, task.start, task.step, task.seed, budget_);
            return result;
        }
        // The lane: its method from the start (CRS2 for 90 % of the lane,
        // BOBYQA for at most 30 evaluations per dimension, as much again:
        // on a smooth target that is enough, and on others it costs more
        // time than it finds), then Sbplx restarts in pieces, every other
        // one from a point near the best, looking closer whenever a piece
        // finds nothing better.
        const long long lane_budget = task.budget;
        const long long dims = static_cast<long long>(n) + 1;
        long long first = lane_budget;
        if (task.algorithm == nlopt::GN_CRS2_LM) first = lane_budget * task.global_percent / 100;
        if (task.algorithm == nlopt::LN_BOBYQA) first = std::min(lane_budget, 30 * dims);
        local(task.algorithm, task.start, task.step, task.seed, first);
        std::mt19937_64 rng(task.seed);
        std::uniform_real_distribution<Real> unit(-1.0, 1.0);
        const long long piece = std::max<long long>(100, 20 * dims);
        Real step = 0.05;
        for (unsigned k = 1; result.evaluations < lane_budget && !board_.stop; ++k) {
            RealVector start = result.best_u;
            if (k % 2 == 0)
                for (Real& x : start) x = std::clamp(x + step * unit(rng), 0.0, 1.0);
            const Real before = result.best;
            const long long spent_before = result.evaluations;
            local(nlopt::LN_SBPLX, start, step, task.seed,
                  std::min(lane_budget, result.evaluations + piece));
            if (result.evaluations == spent_before) break;
            if (!(result.best < before)) step = std::max(step * 0.5, 1e-7);
        }
        return result;
    }

private:
    void report_count() {
        board_.evaluations += unreported_;
        unreported_ = 0;
    }

    // One NLopt run from `start`, until the task has spent `until`
    // evaluations (or the method ends on its own).
    void local(nlopt::algorithm algorithm, const RealVector& start, Real step, unsigned seed,
               long long until) {
        const std::size_t n = space_.dimension();
        budget_ = until;
        nlopt::srand(seed);  // the global methods' own generator
        nlopt::opt opt(algorithm, static_cast<unsigned>(n));
        opt.set_lower_bounds(RealVector(n, 0.0));
        opt.set_upper_bounds(RealVector(n, 1.0));
        opt.set_min_objective([](unsigned, const double* u, double*,
                                 void* me) { return (*static_cast<Evaluator*>(me))(u); },
                              this);
        const long long allowed = until - result_->evaluations;
        opt.set_maxeval(static_cast<int>(std::min<long long>(allowed, 1 << 30)));
        opt.set_xtol_abs(1e-15);
        opt.set_initial_step(step);
        if (algorithm == nlopt::G_MLSL_LDS) {
            nlopt::opt inner(nlopt::LN_BOBYQA, static_cast<unsigned>(n));
            inner.set_xtol_abs(1e-10);
            inner.set_maxeval(std::max(50, static_cast<int>(allowed / 20)));
            opt.set_local_optimizer(inner);
        }
        RealVector x = start;
        double f = inf;
        try {
            opt.optimize(x, f);
        } catch (...) {
            // Stopped, out of budget, or at the limit of rounding: what was
            // found stands.
        }
    }

    LCSetup setup_;
    const SearchTarget& target_;
    const Space& space_;
    Board& board_;
    TaskResult* result_ = nullptr;
    long long budget_ = 0;
    long long unreported_ = 0;
};

// The search's threads, each with its own evaluator (and so its own copy
// of the setup), for the whole search. run() hands them a list of tasks and
// waits, reporting progress meanwhile; the results come in the order of the
// tasks, whatever thread ran them.
class Workers {
public:
    Workers(unsigned threads, const LCSetup& setup, const SearchTarget& target, const Space& space,
            Board& board)
        : setup_(setup), target_(target), space_(space), board_(board) {
        for (unsigned k = 0; k < threads; ++k) pool_.emplace_back([this] { work(); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : pool_) t.join();
    }

    std::vector<TaskResult> run(const std::vector<Task>& tasks,
                                const std::function<void()>& report) {
        std::vector<TaskResult> results(tasks.size());
        {
            std::lock_guard<std::mutex> hold(lock_);
            tasks_ = &tasks;
            results_ = &results;
            next_ = 0;
            unfinished_ = tasks.size();
        }
        wake_.notify_all();
        for (;;) {
            report();
            std::unique_lock<std::mutex> hold(lock_);
            if (finished_.wait_for(hold, std::chrono::milliseconds(50),
                                   [&] { return unfinished_ == 0; })) {
                tasks_ = nullptr;
                return results;
            }
        }
    }

private:
    void work() {
        Evaluator evaluator(setup_, target_, space_, board_);
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return closing_ || (tasks_ && next_ < tasks_->size()); });
            if (closing_) return;
            const std::size_t i = next_++;
            const Task& task = (*tasks_)[i];
            hold.unlock();
            TaskResult r = evaluator.run(task);
            hold.lock();
            (*results_)[i] = std::move(r);
            if (--unfinished_ == 0) finished_.notify_one();
        }
    }

    const LCSetup& setup_;
    const SearchTarget& target_;
    const Space& space_;
    Board& board_;
    std::mutex lock_;
    std::condition_variable wake_, finished_;
    const std::vector<Task>* tasks_ = nullptr;
    std::vector<TaskResult>* results_ = nullptr;
    std::size_t next_ = 0, unfinished_ = 0;
    bool closing_ = false;
    std::vector<std::thread> pool_;  // last: the threads start once the rest is made
};

nlopt::algorithm algorithm_of(SearchMethod method) {
    switch (method) {
        case SearchMethod::bobyqa:
            return nlopt::LN_BOBYQA;
        case SearchMethod::sbplx:
            return nlopt::LN_SBPLX;
        case SearchMethod::crs2:
            return nlopt::GN_CRS2_LM;
        case SearchMethod::mlsl:
            return nlopt::G_MLSL_LDS;
        case SearchMethod::esch:
            return nlopt::GN_ESCH;
        case SearchMethod::isres:
            return nlopt::GN_ISRES;
        case SearchMethod::direct_l:
            return nlopt::GN_DIRECT_L;
        case SearchMethod::combined:
            break;
    }
    return nlopt::LN_BOBYQA;
}

// The best candidate so far; the earlier task wins a tie.
struct Best {
    bool found = false;
    Real value = inf;
    RealVector u;
    void keep(const std::vector<TaskResult>& results) {
        for (const TaskResult& r : results)
            if (r.found && (r.best < value || !found)) {
                found = true;
                value = r.best;
                u = r.best_u;
            }
    }
};

long long spent(const std::vector<TaskResult>& results) {
    long long n = 0;
    for (const TaskResult& r : results) n += r.evaluations;
    return n;
}

}  // namespace

std::string search_method_name(SearchMethod method) {
    switch (method) {
        case SearchMethod::combined:
            return "combined";
        case SearchMethod::bobyqa:
            return "bobyqa";
        case SearchMethod::sbplx:
            return "sbplx";
        case SearchMethod::crs2:
            return "crs2";
        case SearchMethod::mlsl:
            return "mlsl";
        case SearchMethod::esch:
            return "esch";
        case SearchMethod::isres:
            return "isres";
        case SearchMethod::direct_l:
            return "direct_l";
    }
    return "?";
}

SearchResult find_best_program(const LCSetup& setup, const SearchTarget& target,
                               const SearchOptions& options) {
    const Space space(setup, options.search_times, options.search_phis);
    // The start must evaluate; its failure is the search's.
    const Real start_value = target(setup);
    const long long budget = std::max(1LL, options.evaluations);
    const unsigned threads =
        options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());

    Board board;
    board.evaluations = 1;
    const RealVector x0 = space.point(setup.step_times, setup.step_phis);
    SearchResult result{{}, {}, inf, start_value, 1, false};
    Best best;

    auto report = [&] {
        if (!options.progress || board.stop) return;
        SearchProgress p;
        p.budget = budget;
        p.evaluations = board.evaluations;
        {
            std::lock_guard<std::mutex> hold(board.lock);
            p.best_value = board.best;
            if (!board.best_u.empty())
                space.program(board.best_u.data(), p.step_times, p.step_phis);
        }
        if (!options.progress(p)) board.stop = true;
    };
    Workers workers(threads, setup, target, space, board);
    auto run = [&](const std::vector<Task>& tasks) {
        auto results = workers.run(tasks, report);
        best.keep(results);
        result.evaluations += spent(results);
        return results;
    };
    auto left = [&] { return board.stop ? 0 : budget - result.evaluations; };

    // The lanes of a budget large enough for two global runs.
    auto combined_lanes = [&](long long n) {
        // A small random sample of the space, in chunks that draw their own
        // points, for two lanes to start from its best point.
        const long long nsample = std::min(left() / 20, 10000LL);
        std::vector<Task> chunks;
        for (long long first = 0; first < nsample; first += 512) {
            Task t;
            t.sample = std::min(512LL, nsample - first);
            std::seed_seq seq{static_cast<std::uint32_t>(options.seed),
                              static_cast<std::uint32_t>(options.seed >> 32),
                              static_cast<std::uint32_t>(first)};
            std::uint32_t words[2];
            seq.generate(words, words + 2);
            t.sample_seed = (std::uint64_t{words[0]} << 32) | words[1];
            chunks.push_back(t);
        }
        // The best point of the sample (the earlier chunk's of equals), or
        // the start.
        RealVector sampled = x0;
        Real sampled_value = inf;
        for (const TaskResult& r : run(chunks))
            if (r.found && r.best < sampled_value) {
                sampled_value = r.best;
                sampled = r.best_u;
            }

        // Then lanes side by side, none waiting for another. Global lanes
        // (CRS2, then polishing) get 80 % of the budget, as two lanes when
        // each still gets 250 evaluations per dimension (what CRS2's
        // population needs to work), else as one. Four local lanes, BOBYQA
        // and Sbplx each from the start and from the best of the sample,
        // share the rest: equal pairs, so that two cores finish together.
        const long long total = left();
        const long long global_share =
            std::min(total * 9 / 10, std::max(total * 8 / 10, 250 * (n + 1)));
        const int nglobal = global_share / 2 >= 250 * (n + 1) ? 2 : 1;
        std::vector<Task> tasks;
        for (int k = 0; k < nglobal; ++k) {
            Task t;
            t.lane = true;
            t.algorithm = nlopt::GN_CRS2_LM;
            t.start = x0;
            t.budget = global_share / nglobal;
            t.seed = static_cast<unsigned>(options.seed * 8 + static_cast<unsigned>(k));
            tasks.push_back(std::move(t));
        }
        const nlopt::algorithm local_methods[] = {nlopt::LN_BOBYQA, nlopt::LN_BOBYQA,
                                                  nlopt::LN_SBPLX, nlopt::LN_SBPLX};
        const long long local_share = total - tasks.size() * (global_share / nglobal);
        for (std::size_t k = 0; k < 4; ++k) {
            Task t;
            t.lane = true;
            t.algorithm = local_methods[k];
            t.start = k % 2 == 0 ? x0 : sampled;
            t.budget = local_share / 4 + (k < static_cast<std::size_t>(local_share % 4) ? 1 : 0);
            t.seed = static_cast<unsigned>(options.seed * 8 + 2 + k);
            tasks.push_back(std::move(t));
        }
        run(tasks);
    };

    if (space.dimension() == 0) {
        // Nothing can move: the projected program is the only candidate.
        run({evaluating({x0})});
    } else if (options.method != SearchMethod::combined) {
        Task t;
        t.algorithm = algorithm_of(options.method);
        t.start = x0;
        t.budget = left();
        t.seed = static_cast<unsigned>(options.seed);
        run({t});
    } else {
        const long long n = static_cast<long long>(space.dimension());
        // CRS2's population needs about 250 evaluations per dimension to
        // work. A budget too small for two such runs and the local lanes
        // goes nearly whole to one, with a short BOBYQA lane from the start
        // beside it (which settles a smooth target within 30 evaluations
        // per dimension).
        const long long crs_need = 250 * (n + 1);
        if (2 * crs_need > left() * 8 / 10) {
            Task global, smooth;
            global.lane = smooth.lane = true;
            global.algorithm = nlopt::GN_CRS2_LM;
            smooth.algorithm = nlopt::LN_BOBYQA;
            global.start = smooth.start = x0;
            smooth.budget = std::min(30 * (n + 1), left() / 20);
            global.global_percent = 95;
            global.budget = left() - smooth.budget;
            global.seed = static_cast<unsigned>(options.seed);
            smooth.seed = static_cast<unsigned>(options.seed * 8 + 1);
            run({global, smooth});
        } else {
            combined_lanes(n);
        }
    }

    result.stopped = board.stop;
    if (!best.found) {
        // Stopped before the first candidate: the start, brought into the
        // bounds and the order.
        board.stop = false;
        Evaluator evaluator(setup, target, space, board);
        best.keep({evaluator.run(evaluating({x0}))});
        result.evaluations += 1;
        board.stop = true;
    }
    result.value = best.value;
    space.program(best.u.data(), result.step_times, result.step_phis);
    if (options.progress) {
        SearchProgress p{result.evaluations, budget, result.value, result.step_times,
                         result.step_phis};
        options.progress(p);
    }
    return result;
}

}  // namespace mirvane
