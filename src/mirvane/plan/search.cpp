#include "mirvane/plan/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <nlopt.hpp>
#include <optional>
#include <random>
#include <variant>

#include "mirvane/base/executor.h"

namespace mirvane {

namespace {

const Real inf = std::numeric_limits<Real>::infinity();

// ---- Tuning, chosen by measurement (bench/search_bench.cpp) ----
//
// The random sample: 1 in sample_divisor of the budget, at most max_sample
// points, drawn in chunks of sample_chunk, each chunk from its own seed.
constexpr long long sample_divisor = 20;
constexpr long long max_sample = 10000;
constexpr long long sample_chunk = 512;
// CRS2's population needs about this many evaluations per dimension (n + 1)
// to work.
constexpr long long crs_per_dimension = 250;
// Global lanes share between these percentages of the budget: the lower
// one, or more to give one lane crs_per_dimension, up to the upper one.
constexpr long long global_min_percent = 80;
constexpr long long global_max_percent = 90;
// A global lane spends this share on CRS2 and polishes with the rest; with
// a budget too small for two lanes, the one lane spends the larger share.
constexpr int lane_global_percent = 90;
constexpr int small_budget_global_percent = 95;
// BOBYQA settles a smooth target within this many evaluations per
// dimension; a lane gives it no more before it polishes. Beside a single
// global lane, it gets at most 1 in smooth_divisor of the budget.
constexpr long long bobyqa_per_dimension = 30;
constexpr long long smooth_divisor = 20;
// Polishing: Sbplx restarts in pieces of at least piece_min or
// piece_per_dimension evaluations per dimension; every other restart starts
// near the best point, within restart_step, which halves (down to
// min_restart_step) whenever a piece finds nothing better.
constexpr long long piece_min = 100;
constexpr long long piece_per_dimension = 20;
constexpr Real restart_step = 0.05;
constexpr Real min_restart_step = 1e-7;
// A local method's first step and its tolerance, in the unit cube.
constexpr Real initial_step = 0.1;
constexpr Real x_tolerance = 1e-15;
// MLSL's inner BOBYQA: its tolerance, and its share of the budget.
constexpr Real mlsl_inner_tolerance = 1e-10;
constexpr long long mlsl_inner_divisor = 20;
constexpr int mlsl_inner_min = 50;
// How often the calling thread reports progress, and how many evaluations
// a thread counts before it adds them to the shared count.
constexpr auto report_interval = std::chrono::milliseconds(50);
constexpr long long count_batch = 256;
// How many of its evaluations the calling thread makes between looks at
// the clock for the next report.
constexpr long long poll_every = 16;

// The methods by name, and the NLopt algorithm each runs alone.
struct MethodEntry {
    SearchMethod method;
    const char* name;
    nlopt::algorithm algorithm;  // unused for `combined`
};
const MethodEntry method_table[] = {
    {SearchMethod::combined, "combined", nlopt::LN_BOBYQA},
    {SearchMethod::bobyqa, "bobyqa", nlopt::LN_BOBYQA},
    {SearchMethod::sbplx, "sbplx", nlopt::LN_SBPLX},
    {SearchMethod::crs2, "crs2", nlopt::GN_CRS2_LM},
    {SearchMethod::mlsl, "mlsl", nlopt::G_MLSL_LDS},
    {SearchMethod::esch, "esch", nlopt::GN_ESCH},
    {SearchMethod::isres, "isres", nlopt::GN_ISRES},
    {SearchMethod::direct_l, "direct_l", nlopt::GN_DIRECT_L},
};

const MethodEntry& entry_of(SearchMethod method) {
    for (const MethodEntry& e : method_table)
        if (e.method == method) return e;
    return method_table[0];
}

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

// The kinds of work a thread takes on.
struct Points {  // evaluate these points
    std::vector<RealVector> points;
};
struct Sample {  // evaluate `count` random points drawn from `seed`
    long long count;
    std::uint64_t seed;
};
struct Single {  // one NLopt algorithm from `start`
    nlopt::algorithm algorithm;
    RealVector start;
    long long budget;
    unsigned seed;
};
struct Lane {  // a method from `start`, then polishing until the budget is spent
    nlopt::algorithm algorithm;
    RealVector start;
    long long budget;
    unsigned seed;
    int global_percent = lane_global_percent;  // of a CRS2 lane, for CRS2
};
using Task = std::variant<Points, Sample, Single, Lane>;

struct TaskResult {
    bool found = false;  // any candidate evaluated
    Real best = inf;
    RealVector best_u;
    long long evaluations = 0;
};

// Evaluates candidates with one thread's own objective.
class Evaluator {
public:
    // `poll`, if given, is called every poll_every evaluations: the
    // calling thread's evaluator reports progress through it.
    Evaluator(const ObjectiveMaker& make, std::size_t dimension, Board& board,
              std::function<void()> poll = {})
        : objective_(make()), dimension_(dimension), board_(board), poll_(std::move(poll)) {}

    TaskResult run(const Task& task) {
        TaskResult result;
        result_ = &result;
        struct Flush {
            Evaluator& e;
            ~Flush() { e.report_count(); }
        } flush{*this};
        std::visit([this](const auto& t) { perform(t); }, task);
        return result;
    }

private:
    // Whether the task's budget is spent or the search asked to stop.
    bool exhausted() const { return result_->evaluations >= budget_ || board_.stop; }

    // The objective at point u; a failure or NaN counts as infinitely bad.
    Real evaluate(const double* u) {
        Real value = inf;
        try {
            value = objective_(u);
        } catch (...) {
        }
        if (std::isnan(value)) value = inf;
        ++result_->evaluations;
        // The shared count only now and then: every thread writing it at
        // every evaluation would cost more than a cheap target.
        if (++unreported_ == count_batch) report_count();
        if (poll_ && ++unpolled_ == poll_every) {
            unpolled_ = 0;
            poll_();
        }
        if (value < result_->best || !result_->found) {
            result_->found = true;
            result_->best = value;
            result_->best_u.assign(u, u + dimension_);
            board_.offer(value, result_->best_u);
        }
        return value;
    }

    void perform(const Points& task) {
        budget_ = static_cast<long long>(task.points.size());
        for (const RealVector& u : task.points) {
            if (exhausted()) break;
            evaluate(u.data());
        }
    }

    // Drawn here, from the task's own seed: the same points whatever thread
    // runs it.
    void perform(const Sample& task) {
        budget_ = task.count;
        std::mt19937_64 rng(task.seed);
        std::uniform_real_distribution<Real> uniform(0.0, 1.0);
        RealVector u(dimension_);
        for (long long k = 0; k < task.count && !exhausted(); ++k) {
            for (Real& x : u) x = uniform(rng);
            evaluate(u.data());
        }
    }

    void perform(const Single& task) {
        budget_ = task.budget;
        if (budget_ > 0) local(task.algorithm, task.start, initial_step, task.seed, budget_);
    }

    // The lane's method from the start (CRS2 for its share of the lane,
    // BOBYQA for at most bobyqa_per_dimension, anything else for the whole
    // lane), then Sbplx restarts in pieces, every other one from a point
    // near the best, looking closer whenever a piece finds nothing better.
    void perform(const Lane& task) {
        budget_ = task.budget;
        if (budget_ <= 0) return;
        const long long dims = static_cast<long long>(dimension_) + 1;
        long long first = task.budget;
        if (task.algorithm == nlopt::GN_CRS2_LM) first = task.budget * task.global_percent / 100;
        if (task.algorithm == nlopt::LN_BOBYQA)
            first = std::min(task.budget, bobyqa_per_dimension * dims);
        local(task.algorithm, task.start, initial_step, task.seed, first);
        std::mt19937_64 rng(task.seed);
        std::uniform_real_distribution<Real> unit(-1.0, 1.0);
        const long long piece = std::max(piece_min, piece_per_dimension * dims);
        Real step = restart_step;
        TaskResult& result = *result_;
        for (unsigned k = 1; result.evaluations < task.budget && !board_.stop; ++k) {
            RealVector start = result.best_u;
            if (k % 2 == 0)
                for (Real& x : start) x = std::clamp(x + step * unit(rng), 0.0, 1.0);
            const Real before = result.best;
            const long long spent_before = result.evaluations;
            local(nlopt::LN_SBPLX, start, step, task.seed,
                  std::min(task.budget, result.evaluations + piece));
            if (result.evaluations == spent_before) break;
            if (!(result.best < before)) step = std::max(step * 0.5, min_restart_step);
        }
    }

    void report_count() {
        board_.evaluations += unreported_;
        unreported_ = 0;
    }

    // One NLopt run from `start`, until the task has spent `until`
    // evaluations (or the method ends on its own). NLopt hands back how it
    // ended, as an exception where it stopped short; what was found stands.
    void local(nlopt::algorithm algorithm, const RealVector& start, Real step, unsigned seed,
               long long until) {
        const std::size_t n = dimension_;
        budget_ = until;
        nlopt::srand(seed);  // the global methods' own generator
        nlopt::opt opt(algorithm, static_cast<unsigned>(n));
        opt.set_lower_bounds(RealVector(n, 0.0));
        opt.set_upper_bounds(RealVector(n, 1.0));
        // Past the budget, or asked to stop, NLopt is told so without an
        // exception: a forced stop, and a value below its stopping value,
        // which ends even CRS2's first population at once.
        opt.set_stopval(-std::numeric_limits<double>::max());
        running_ = &opt;
        opt.set_min_objective(
            [](unsigned, const double* u, double*, void* me) {
                auto& self = *static_cast<Evaluator*>(me);
                if (self.exhausted()) {
                    self.running_->force_stop();
                    return -std::numeric_limits<double>::infinity();
                }
                return self.evaluate(u);
            },
            this);
        const long long allowed = until - result_->evaluations;
        opt.set_maxeval(static_cast<int>(std::min<long long>(allowed, 1 << 30)));
        opt.set_xtol_abs(x_tolerance);
        opt.set_initial_step(step);
        if (algorithm == nlopt::G_MLSL_LDS) {
            nlopt::opt inner(nlopt::LN_BOBYQA, static_cast<unsigned>(n));
            inner.set_xtol_abs(mlsl_inner_tolerance);
            inner.set_maxeval(
                std::max(mlsl_inner_min, static_cast<int>(allowed / mlsl_inner_divisor)));
            opt.set_local_optimizer(inner);
        }
        RealVector x = start;
        double f = inf;
        try {
            opt.optimize(x, f);
        } catch (...) {
            // Stopped, out of budget, or at the limit of rounding.
        }
    }

    Objective objective_;
    std::size_t dimension_;
    Board& board_;
    std::function<void()> poll_;
    long long unpolled_ = 0;
    TaskResult* result_ = nullptr;
    long long budget_ = 0;
    long long unreported_ = 0;
    nlopt::opt* running_ = nullptr;  // the NLopt run in progress
};

// The search's workers, the calling thread and those the executor lends,
// each with its own evaluator (and so its own objective) for a list of
// tasks. run() hands them out and returns the results in the order of the
// tasks, whatever thread ran them; the calling thread reports progress
// between its evaluations and while it waits for the others. Nothing a
// task throws leaves its thread.
class Workers {
public:
    Workers(Executor* executor, unsigned helpers, const ObjectiveMaker& make, std::size_t dimension,
            Board& board)
        : executor_(executor),
          helpers_(helpers),
          make_(make),
          dimension_(dimension),
          board_(board) {}

    std::vector<TaskResult> run(const std::vector<Task>& tasks,
                                const std::function<void()>& report) {
        std::vector<TaskResult> results(tasks.size());
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::condition_variable finished;
        std::size_t unfinished = tasks.size();
        auto last = std::chrono::steady_clock::now();
        // The calling thread's look at the clock.
        auto poll = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < report_interval) return;
            last = now;
            report();
        };
        auto work = [&](unsigned worker, JobControl&) {
            Evaluator evaluator(make_, dimension_, board_,
                                worker == 0 ? std::function<void()>(poll) : nullptr);
            for (;;) {
                const std::size_t i = next++;
                if (i >= tasks.size()) break;
                TaskResult r;
                try {
                    r = evaluator.run(tasks[i]);
                } catch (...) {
                    // Out of memory, say: the task counts as having found
                    // nothing.
                }
                std::lock_guard<std::mutex> hold(lock);
                results[i] = std::move(r);
                if (--unfinished == 0) finished.notify_all();
            }
            if (worker != 0) return;
            for (;;) {
                report();
                std::unique_lock<std::mutex> hold(lock);
                if (finished.wait_for(hold, report_interval, [&] { return unfinished == 0; }))
                    return;
            }
        };
        if (executor_) {
            executor_->run(helpers_, work);
        } else {
            JobControl alone;
            work(0, alone);
        }
        return results;
    }

private:
    Executor* executor_;
    unsigned helpers_;
    const ObjectiveMaker& make_;
    std::size_t dimension_;
    Board& board_;
};

// One search in progress: the workers, what they found and spent, and the
// progress reports.
class Search {
public:
    Search(const ObjectiveMaker& make, std::size_t dimension, const CubeSearchOptions& options)
        : make_(make),
          dimension_(dimension),
          options_(options),
          budget_(std::max(1LL, options.evaluations)),
          workers_(options.executor,
                   options.executor
                       ? (options.threads ? options.threads - 1 : options.executor->threads())
                       : 0,
                   make, dimension, board_) {
        board_.evaluations = 1;  // the start
    }

    long long budget() const { return budget_; }
    bool stopped() const { return board_.stop; }
    // What is left of the budget (nothing once stopped).
    long long left() const { return board_.stop ? 0 : budget_ - evaluations_; }

    // Runs the tasks side by side; keeps the best (the earlier task's of
    // equals) and counts what they spent.
    std::vector<TaskResult> run(const std::vector<Task>& tasks) {
        auto results = workers_.run(tasks, [this] { report(); });
        if (failure_) std::rethrow_exception(failure_);
        for (const TaskResult& r : results) {
            evaluations_ += r.evaluations;
            if (r.found && (r.best < best_ || !found_)) {
                found_ = true;
                best_ = r.best;
                best_u_ = r.best_u;
            }
        }
        return results;
    }

    CubeSearchResult finish(const RealVector& x0) {
        CubeSearchResult result{{}, inf, evaluations_, board_.stop};
        if (!found_) {
            // Stopped before the first candidate: the start.
            board_.stop = false;
            Evaluator evaluator(make_, dimension_, board_);
            const TaskResult r = evaluator.run(Points{{x0}});
            best_ = r.best;
            best_u_ = r.best_u;
            result.evaluations += 1;
            board_.stop = true;
        }
        result.value = best_;
        result.best_u = best_u_;
        if (options_.progress)
            options_.progress(
                CubeSearchProgress{result.evaluations, budget_, result.value, result.best_u});
        return result;
    }

private:
    void report() {
        if (!options_.progress || board_.stop) return;
        CubeSearchProgress p;
        p.budget = budget_;
        p.evaluations = board_.evaluations;
        {
            std::lock_guard<std::mutex> hold(board_.lock);
            p.best_value = board_.best;
            p.best_u = board_.best_u;
        }
        // What the callback throws stops the search and reaches its
        // caller once every worker is out.
        try {
            if (!options_.progress(p)) board_.stop = true;
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
            board_.stop = true;
        }
    }

    const ObjectiveMaker& make_;
    std::size_t dimension_;
    const CubeSearchOptions& options_;
    std::exception_ptr failure_;  // of the progress callback
    const long long budget_;
    Board board_;
    Workers workers_;
    long long evaluations_ = 1;  // the start
    bool found_ = false;
    Real best_ = inf;
    RealVector best_u_;
};

unsigned lane_seed(std::uint64_t seed, unsigned k) { return static_cast<unsigned>(seed * 8 + k); }

// A budget too small for two global lanes goes nearly whole to one, with a
// short BOBYQA lane from the start beside it.
std::vector<Task> small_budget_lanes(const Search& search, long long n, const RealVector& x0,
                                     std::uint64_t seed) {
    Lane smooth{nlopt::LN_BOBYQA, x0,
                std::min(bobyqa_per_dimension * (n + 1), search.left() / smooth_divisor),
                lane_seed(seed, 1)};
    Lane global{nlopt::GN_CRS2_LM, x0, search.left() - smooth.budget, static_cast<unsigned>(seed),
                small_budget_global_percent};
    return {global, smooth};
}

// A small random sample of the space, in chunks that draw their own points.
std::vector<Task> sample_chunks(long long nsample, std::uint64_t seed) {
    std::vector<Task> chunks;
    for (long long first = 0; first < nsample; first += sample_chunk) {
        std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                          static_cast<std::uint32_t>(first)};
        std::uint32_t words[2];
        seq.generate(words, words + 2);
        chunks.push_back(Sample{std::min(sample_chunk, nsample - first),
                                (std::uint64_t{words[0]} << 32) | words[1]});
    }
    return chunks;
}

// Lanes side by side, none waiting for another. Global lanes (CRS2, then
// polishing) get their share of the budget, as two lanes when each still
// gets crs_per_dimension, else as one. Four local lanes, BOBYQA and Sbplx
// each from the start and from the best of the sample, share the rest:
// equal pairs, so that two cores finish together.
std::vector<Task> combined_lanes(long long total, long long n, const RealVector& x0,
                                 const RealVector& sampled, std::uint64_t seed) {
    const long long need = crs_per_dimension * (n + 1);
    const long long global_share = std::min(total * global_max_percent / 100,
                                            std::max(total * global_min_percent / 100, need));
    const long long nglobal = global_share / 2 >= need ? 2 : 1;
    std::vector<Task> tasks;
    for (long long k = 0; k < nglobal; ++k)
        tasks.push_back(Lane{nlopt::GN_CRS2_LM, x0, global_share / nglobal,
                             lane_seed(seed, static_cast<unsigned>(k))});
    const nlopt::algorithm local_methods[] = {nlopt::LN_BOBYQA, nlopt::LN_BOBYQA, nlopt::LN_SBPLX,
                                              nlopt::LN_SBPLX};
    const long long local_share = total - nglobal * (global_share / nglobal);
    for (long long k = 0; k < 4; ++k)
        tasks.push_back(Lane{local_methods[k], k % 2 == 0 ? x0 : sampled,
                             local_share / 4 + (k < local_share % 4 ? 1 : 0),
                             lane_seed(seed, static_cast<unsigned>(2 + k))});
    return tasks;
}

}  // namespace

std::string search_method_name(SearchMethod method) { return entry_of(method).name; }

std::optional<SearchMethod> search_method_named(std::string_view name) {
    for (const MethodEntry& e : method_table)
        if (name == e.name) return e.method;
    return std::nullopt;
}

CubeSearchResult minimize_in_unit_cube(const ObjectiveMaker& make, const RealVector& x0,
                                       const CubeSearchOptions& options) {
    const long long n = static_cast<long long>(x0.size());
    Search search(make, x0.size(), options);

    if (n == 0) {
        // Nothing can move: the projected program is the only candidate.
        search.run({Points{{x0}}});
    } else if (options.method != SearchMethod::combined) {
        search.run({Single{entry_of(options.method).algorithm, x0, search.left(),
                           static_cast<unsigned>(options.seed)}});
    } else if (2 * crs_per_dimension * (n + 1) > search.left() * global_min_percent / 100) {
        search.run(small_budget_lanes(search, n, x0, options.seed));
    } else {
        // The best point of the sample (the earlier chunk's of equals), or
        // the start, for two local lanes to begin from.
        const long long nsample = std::min(search.left() / sample_divisor, max_sample);
        RealVector sampled = x0;
        Real sampled_value = inf;
        for (const TaskResult& r : search.run(sample_chunks(nsample, options.seed)))
            if (r.found && r.best < sampled_value) {
                sampled_value = r.best;
                sampled = r.best_u;
            }
        search.run(combined_lanes(search.left(), n, x0, sampled, options.seed));
    }
    return search.finish(x0);
}

}  // namespace mirvane
