#include "mirvane/fit/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <type_traits>
#include <unsupported/Eigen/NonLinearOptimization>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/model/walk.h"

namespace mirvane {

namespace {

const Real inf = std::numeric_limits<Real>::infinity();

// The fit trusts a Jacobian whose condition number (largest singular value
// over smallest) stays below this: beyond it the runs do not tell the
// parameters apart within what doubles resolve.
constexpr Real max_condition = 1e10;

// The box of the search, per column: ln k at a reference phi (the middle of
// the phis the bands saw there) from about 1e-3 to 1e4, and S from 0 to
// what moves ln k across that range twice over the spread of those phis
// (taken as at least 0.01). Past it a band stands still or runs with the
// solvent at every phi it saw, and the times stop telling anything.
constexpr Real min_logk = -6.907755278982137;  // ln 1e-3
constexpr Real max_logk = 9.210340371976184;   // ln 1e4
constexpr Real min_phi_spread = 0.01;

// The search (see search()): a grid of grid_size x grid_size points shared
// by the columns it moves, descents from the grid_starts best, then
// hops_per_column hops for each column moved besides the first (the grid
// alone covers one), each moving one column by a normal step of these
// widths in ln k and ln S, from a fixed seed so that the same runs give the
// same fit.
constexpr int grid_size = 30;
constexpr int grid_starts = 10;
constexpr int hops_per_column = 30;
constexpr Real hop_logk = 2.0;
constexpr Real hop_log_s = 0.5;
constexpr std::uint64_t hop_seed = 0x6d6972766e;

// Residuals below this share of the times (root mean square) are the
// rounding of an exact fit: no start does better, and the search stops.
constexpr Real exact_fit = 1e-12;

// Where the runs give no time_error, a time is taken as good to 1 %: a
// singular Jacobian with residuals within that is the runs' doing, with
// larger ones a place the fit should not have ended in.
constexpr Real relative_time_error = 1e-2;

// One run's program and columns, walked for any substance's parameters.
class RunModel {
public:
    RunModel(const RunsDocument& doc, const ScoutingRun& run)
        : phis_(run.step_phis),
          times_(run.step_times),
          ramps_(run.ramp_times),
          // Above 1 is pure strong solvent, as in a setup.
          end_phi_(run.end_phi > 1.0 ? 1.0 : run.end_phi),
          dwell_(doc.dwell_time),
          extra_time_(doc.extra_column_time),
          v0_(doc.v0) {
        RealVector lengths;
        for (std::size_t c : run.columns) lengths.push_back(doc.column_lengths[c]);
        chain_ = ColumnChain::of(std::move(lengths));
    }
    RunModel(const RunModel&) = delete;
    RunModel& operator=(const RunModel&) = delete;
    RunModel(RunModel&&) = default;

    // Retention time with the natural ln kw and S of the run's columns, in
    // the run's order; +inf where the walk fails.
    Real retention_time(const RealVector& lw, const RealVector& s) const {
        try {
            detail::NullSink none;
            const detail::WalkSubject who{&name,
                                          {lw.data(), s.data(), std::min(lw.size(), s.size())}};
            const Real t = detail::walk(chain_, program(), v0_, who, none).t;
            const Real detected = extra_time_ == 0.0 ? t : t + extra_time_;
            return std::isfinite(detected) ? detected : inf;
        } catch (const Error&) {
            return inf;
        }
    }

private:
    ProgramView program() const {
        return {phis_.data(), times_.data(), std::min(phis_.size(), times_.size()),
                end_phi_,     ramps_.data(), ramps_.size(),
                dwell_};
    }

    inline static const std::string name = "X";
    RealVector phis_, times_, ramps_;
    Real end_phi_, dwell_, extra_time_, v0_;
    ColumnChain chain_;
};

// The measured times of one substance and the parameters they fit: ln kw
// and S (natural) of each column it was measured on, as [lw, s, lw, s, ...]
// in the order of `columns`.
struct SubstanceProblem {
    std::string name;
    std::vector<std::size_t> columns;  // global indices, ascending
    struct Measure {
        std::size_t run;
        Real time;
        Real sigma;  // weight of the residual
        const RunModel* model;
        std::vector<std::size_t> params;  // index into `columns` of each run column
    };
    std::vector<Measure> measures;
    bool known_errors = false;
    RealVector phi_ref, s_max;  // the box, per entry of `columns`
    Real scale = 0;             // root of the sum of the squared weighted times
    mutable RealVector lw_, s_;

    std::size_t nparams() const { return 2 * columns.size(); }

    Real predict(const Measure& m, const Eigen::VectorXd& p) const {
        lw_.resize(m.params.size());
        s_.resize(m.params.size());
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            lw_[i] = p[static_cast<Eigen::Index>(2 * m.params[i])];
            s_[i] = p[static_cast<Eigen::Index>(2 * m.params[i] + 1)];
        }
        return m.model->retention_time(lw_, s_);
    }

    // Weighted residuals; a failed walk gives one far larger than any
    // measured time, which steers the fit away.
    void residuals(const Eigen::VectorXd& p, Eigen::VectorXd& r) const {
        for (std::size_t i = 0; i < measures.size(); ++i) {
            const Measure& m = measures[i];
            const Real t = predict(m, p);
            const Real d = std::isfinite(t) ? t - m.time : 1e6 * (1 + m.time);
            r[static_cast<Eigen::Index>(i)] = d / m.sigma;
        }
    }

    Real sum_of_squares(const Eigen::VectorXd& p) const {
        Eigen::VectorXd r(static_cast<Eigen::Index>(measures.size()));
        residuals(p, r);
        return r.squaredNorm();
    }
};

// Central differences, each step relative to its variable: the one
// Jacobian of the fit, for Levenberg-Marquardt in either of its variables
// and for the covariance. `residuals(x, r)` gives the m residuals at x.
template <class F>
void central_differences(const F& residuals, const Eigen::VectorXd& x, Eigen::Index m,
                         Eigen::MatrixXd& J) {
    const Eigen::Index n = x.size();
    J.resize(m, n);
    Eigen::VectorXd up(m), down(m);
    Eigen::VectorXd q = x;
    for (Eigen::Index j = 0; j < n; ++j) {
        const Real h = 1e-6 * std::max(1.0, std::abs(x[j]));
        q[j] = x[j] + h;
        residuals(q, up);
        q[j] = x[j] - h;
        residuals(q, down);
        q[j] = x[j];
        J.col(j) = (up - down) / (2 * h);
    }
}

Eigen::MatrixXd jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p) {
    Eigen::MatrixXd J;
    central_differences([&](const Eigen::VectorXd& q, Eigen::VectorXd& r) { pr.residuals(q, r); },
                        p, static_cast<Eigen::Index>(pr.measures.size()), J);
    return J;
}

// The variables of a descent: the natural parameters, or inside the box,
// where each (ln k at the reference phi, S) is lo + (hi - lo) (1 + sin u) / 2
// of its own u, so that Levenberg-Marquardt cannot leave it.
struct Natural {
    Eigen::VectorXd parameters(const Eigen::VectorXd& x) const { return x; }
    Eigen::VectorXd variables(const Eigen::VectorXd& p) const { return p; }
};

struct Boxed {
    const SubstanceProblem* problem;
    Eigen::VectorXd lo, hi;  // [ln k, S, ...]

    // The box of the problem, widened to take in `p`.
    Boxed(const SubstanceProblem& pr, const Eigen::VectorXd& p) : problem(&pr) {
        const auto n = static_cast<Eigen::Index>(pr.nparams());
        lo.resize(n);
        hi.resize(n);
        const Eigen::VectorXd x = reference(p);
        for (Eigen::Index j = 0; j < n; ++j) {
            const bool s = j % 2;
            lo[j] = std::min(s ? 0.0 : min_logk, x[j]);
            hi[j] = std::max(s ? pr.s_max[static_cast<std::size_t>(j / 2)] : max_logk, x[j]);
            if (!(hi[j] > lo[j])) hi[j] = lo[j] + 1;
        }
    }
    // [ln kw, S] <-> [ln k at the reference phi, S]
    Eigen::VectorXd reference(Eigen::VectorXd p) const {
        for (std::size_t c = 0; c < problem->columns.size(); ++c)
            p[static_cast<Eigen::Index>(2 * c)] -=
                problem->phi_ref[c] * p[static_cast<Eigen::Index>(2 * c + 1)];
        return p;
    }
    Eigen::VectorXd parameters(const Eigen::VectorXd& u) const {
        Eigen::VectorXd p = lo + (hi - lo).cwiseProduct((1 + u.array().sin()).matrix()) / 2;
        for (std::size_t c = 0; c < problem->columns.size(); ++c)
            p[static_cast<Eigen::Index>(2 * c)] +=
                problem->phi_ref[c] * p[static_cast<Eigen::Index>(2 * c + 1)];
        return p;
    }
    Eigen::VectorXd variables(const Eigen::VectorXd& p) const {
        const Eigen::VectorXd x = reference(p);
        Eigen::VectorXd u(x.size());
        for (Eigen::Index j = 0; j < x.size(); ++j)
            u[j] = std::asin(std::clamp(2 * (x[j] - lo[j]) / (hi[j] - lo[j]) - 1, -1.0, 1.0));
        return u;
    }
};

// The problem as Eigen's Levenberg-Marquardt takes it, in the variables of
// `Map`.
template <class Map>
struct Residuals {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const SubstanceProblem* problem;
    Map map;
    int inputs() const { return static_cast<int>(problem->nparams()); }
    int values() const { return static_cast<int>(problem->measures.size()); }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const {
        problem->residuals(map.parameters(x), r);
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& J) const {
        central_differences(*this, x, values(), J);
        return 0;
    }
};

// Where Levenberg-Marquardt from one start ended.
struct Descent {
    Eigen::VectorXd p;
    Real ss;
    bool converged;
};

// A descent in the box is one of many and stops at a relative change of
// 1e-8 or 100 evaluations per parameter; the last goes on to 1e-14.
template <class Map>
Descent descend(const SubstanceProblem& pr, const Eigen::VectorXd& start, Map map) {
    constexpr bool last = std::is_same_v<Map, Natural>;
    Residuals<Map> functor{&pr, std::move(map)};
    Eigen::LevenbergMarquardt<Residuals<Map>> lm(functor);
    lm.parameters.maxfev = (last ? 400 : 100) * static_cast<int>(pr.nparams() + 1);
    lm.parameters.xtol = last ? 1e-14 : 1e-8;
    lm.parameters.ftol = last ? 1e-14 : 1e-8;
    Eigen::VectorXd x = functor.map.variables(start);
    const auto status = lm.minimize(x);
    const bool converged = status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters &&
                           status != Eigen::LevenbergMarquardtSpace::TooManyFunctionEvaluation &&
                           status != Eigen::LevenbergMarquardtSpace::UserAsked;
    const Eigen::VectorXd p = functor.map.parameters(x);
    const Real from = pr.sum_of_squares(start);
    const Real ss = p.allFinite() ? pr.sum_of_squares(p) : inf;
    if (!(ss <= from)) return {start, from, false};
    return {p, ss, converged};
}

// The lower sum of squares wins, one that converged over one that did not.
bool better(const Descent& a, const Descent& b) {
    return a.converged == b.converged ? a.ss < b.ss : a.converged;
}

bool exact(const SubstanceProblem& pr, const Descent& d) {
    return d.ss <= exact_fit * exact_fit * pr.scale * pr.scale;
}

bool full_rank(const Eigen::VectorXd& sv) {
    return sv.allFinite() && sv.minCoeff() * max_condition > sv.maxCoeff();
}

// A converged end with a Jacobian of full rank.
bool acceptable(const SubstanceProblem& pr, const Descent& d) {
    if (!d.converged) return false;
    const Eigen::MatrixXd J = jacobian(pr, d.p);
    return J.allFinite() && full_rank(Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues());
}

// Normal deviates from 64-bit words (Box and Muller), the same with every
// standard library.
class Normal {
    static constexpr Real pi = 3.141592653589793;

public:
    explicit Normal(std::uint64_t seed) : words_(seed) {}
    Real operator()() {
        const Real u = (static_cast<Real>(words_() >> 11) + 0.5) * 0x1.0p-53;
        const Real v = static_cast<Real>(words_() >> 11) * 0x1.0p-53;
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * pi * v);
    }

private:
    std::mt19937_64 words_;
};

// The least-squares optimum over the columns marked in `free`, the others
// starting where `p` has them. Least squares of times through a chain has
// many local minima: a column whose band runs with the solvent or stands
// still, or that trades retention with another, fits most times but not
// all. So the search
//  1. lays a grid over the box, every free column at the same point (the
//     shared ln k at its reference phi, and S evenly in ln(1 + S)), and
//     descends from the best grid points;
//  2. with more than one free column, hops: moves one of them at a time by
//     a random step from the best end and descends again, keeping the
//     better end;
// each descent kept inside the box, which leaves out the ends where a
// column stands still or runs with the solvent at every phi the runs used.
// A last descent in the natural parameters may leave the box where the
// times ask for it.
Descent search(const SubstanceProblem& pr, const Eigen::VectorXd& p,
               const std::vector<bool>& free) {
    std::vector<std::size_t> moved;
    for (std::size_t c = 0; c < free.size(); ++c)
        if (free[c]) moved.push_back(c);
    if (moved.empty()) return descend(pr, p, Natural{});
    auto boxed = [&](const Eigen::VectorXd& q) { return descend(pr, q, Boxed(pr, q)); };
    auto place = [&](Eigen::VectorXd& q, std::size_t c, Real logk, Real s) {
        q[static_cast<Eigen::Index>(2 * c)] = logk + pr.phi_ref[c] * s;
        q[static_cast<Eigen::Index>(2 * c + 1)] = s;
    };

    std::vector<std::pair<Real, Eigen::VectorXd>> grid;
    for (int i = 0; i < grid_size; ++i)
        for (int j = 0; j < grid_size; ++j) {
            const Real logk = min_logk + (max_logk - min_logk) * (i + 0.5) / grid_size;
            const Real at = (j + 0.5) / grid_size;
            Eigen::VectorXd q = p;
            for (std::size_t c : moved) place(q, c, logk, std::expm1(at * std::log1p(pr.s_max[c])));
            const Real ss = pr.sum_of_squares(q);
            grid.emplace_back(std::isnan(ss) ? inf : ss, q);
        }
    std::stable_sort(grid.begin(), grid.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Descent best{p, inf, false};
    for (int i = 0; i < grid_starts && !exact(pr, best); ++i) {
        const Descent d = boxed(grid[static_cast<std::size_t>(i)].second);
        if (better(d, best)) best = d;
    }

    Normal step(hop_seed);
    const auto hops = static_cast<int>(hops_per_column * (moved.size() - 1));
    for (int h = 0; h < hops && !exact(pr, best); ++h) {
        const std::size_t c = moved[static_cast<std::size_t>(h) % moved.size()];
        Eigen::VectorXd q = best.p;
        const auto i = static_cast<Eigen::Index>(2 * c);
        const Real s = std::max(q[i + 1], 1e-3) * std::exp(hop_log_s * step());
        place(q, c, q[i] - pr.phi_ref[c] * q[i + 1] + hop_logk * step(), s);
        const Descent d = boxed(q);
        if (better(d, best)) best = d;
    }

    const Descent last = descend(pr, best.p, Natural{});
    return better(last, best) ? last : best;
}

// The parameter that moves most in the direction the runs cannot see.
std::size_t blind_column(const SubstanceProblem& pr, const Eigen::MatrixXd& V) {
    Eigen::Index worst = 0;
    V.col(V.cols() - 1).cwiseAbs().maxCoeff(&worst);
    return pr.columns[static_cast<std::size_t>(worst) / 2];
}

[[noreturn]] void undetermined(const SubstanceProblem& pr, std::size_t column,
                               const std::string& why) {
    throw Error("FitError", "substance '" + pr.name + "': the runs cannot determine its " +
                                "parameters on " + column_name(column) + " (" + why + ")");
}

[[noreturn]] void not_reached(const SubstanceProblem& pr, Real sum_of_squares,
                              const std::string& why) {
    char ss[32];
    std::snprintf(ss, sizeof ss, "%.1e", sum_of_squares);
    throw Error("FitError", "substance '" + pr.name +
                                "': the fit did not reach a least-squares optimum (sum of "
                                "squares " +
                                ss + "; " + why + ")");
}

[[noreturn]] void too_few_times(const SubstanceProblem& pr, const Eigen::MatrixXd& J) {
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeFullV);
    undetermined(
        pr, blind_column(pr, svd.matrixV()),
        std::to_string(J.rows()) + " times for " + std::to_string(J.cols()) + " parameters");
}

// The phis that a band measured at `time` saw in the run: the first, and
// each later one whose switch came before the band left.
void seen_phis(const ScoutingRun& run, Real time, Real& lo, Real& hi) {
    const std::size_t nsteps = std::min(run.step_phis.size(), run.step_times.size());
    auto see = [&](Real phi) {
        if (!std::isfinite(phi)) return;
        lo = std::min(lo, phi);
        hi = std::max(hi, phi);
    };
    see(run.step_phis[0]);
    for (std::size_t i = 1; i < nsteps; ++i)
        if (run.step_times[i - 1] < time) see(run.step_phis[i]);
    if (nsteps > 0 && run.step_times[nsteps - 1] < time) see(std::min(run.end_phi, 1.0));
}

// The box of the search from the phis the bands saw on each column, and
// the scale of the times.
void set_box(SubstanceProblem& pr, const RunsDocument& doc) {
    const std::size_t ncols = pr.columns.size();
    RealVector lo(ncols, inf), hi(ncols, -inf);
    Eigen::VectorXd times(static_cast<Eigen::Index>(pr.measures.size()));
    for (std::size_t i = 0; i < pr.measures.size(); ++i) {
        const auto& m = pr.measures[i];
        for (std::size_t c : m.params) seen_phis(doc.runs[m.run], m.time, lo[c], hi[c]);
        times[static_cast<Eigen::Index>(i)] = m.time / m.sigma;
    }
    pr.scale = times.stableNorm();
    pr.phi_ref.assign(ncols, 0.0);
    pr.s_max.assign(ncols, 1.0);
    for (std::size_t c = 0; c < ncols; ++c) {
        if (!(lo[c] <= hi[c])) continue;
        const Real mid = 0.5 * lo[c] + 0.5 * hi[c];
        const Real s = 2 * (max_logk - min_logk) / std::max(hi[c] - lo[c], min_phi_spread);
        if (std::isfinite(mid)) pr.phi_ref[c] = mid;
        if (s > 0 && std::isfinite(s)) pr.s_max[c] = s;
    }
}

// The closed form of a linear gradient on one column: from phi0 at inlet
// time D (the switch plus the dwell time) rising by beta a minute, a band
// of k0 under phi0 leaves at t0 + D + ln(1 + S beta (t0 k0 - D)) / (S beta)
// while D < t0 k0 and the ramp lasts. `elapsed` is that time less t0 and D.
struct GradientPoint {
    Real phi0, beta, d, elapsed;
    // ln kw that the point gives for an S.
    Real logkw(Real s, Real t0) const {
        const Real x = s * beta;
        const Real k0 =
            (elapsed * (x == 0.0 ? 1.0 : std::expm1(x * elapsed) / (x * elapsed)) + d) / t0;
        return std::log(k0) + s * phi0;
    }
};

// The S at which the points agree best on ln kw (the smallest spread of
// their ln kw), and that ln kw: a scan of S, then a golden section.
bool gradient_line(const std::vector<GradientPoint>& points, Real t0, Real& lw, Real& s) {
    auto spread = [&](Real sv, Real& mean) {
        Real sum = 0, sum2 = 0;
        for (const auto& p : points) {
            const Real v = p.logkw(sv, t0);
            sum += v;
            sum2 += v * v;
        }
        const auto n = static_cast<Real>(points.size());
        mean = sum / n;
        return sum2 / n - mean * mean;
    };
    Real best = inf, best_s = 0, mean = 0;
    for (Real sv = 0.01; sv < 2000; sv *= 1.1) {
        const Real v = spread(sv, mean);
        if (v < best) best = v, best_s = sv;
    }
    if (!std::isfinite(best)) return false;
    Real a = std::log(best_s / 1.1), b = std::log(best_s * 1.1);
    constexpr Real golden = 0.6180339887498949;
    for (int i = 0; i < 80; ++i) {
        const Real c = b - golden * (b - a), d = a + golden * (b - a);
        if (spread(std::exp(c), mean) < spread(std::exp(d), mean))
            b = d;
        else
            a = c;
    }
    s = std::exp(0.5 * (a + b));
    spread(s, mean);
    lw = mean;
    return std::isfinite(lw) && std::isfinite(s);
}

// The closed-form start: where a column has isocratic runs alone at two or
// more phis, k = (t - t0) / t0 and ln k falls linearly with phi; where it
// has linear gradients alone, of two or more slopes, the gradient equation
// gives ln kw and S. `known` tells which columns have one; the others stand
// in the middle of the box.
Eigen::VectorXd closed_form_start(const SubstanceProblem& pr, const RunsDocument& doc,
                                  std::vector<bool>& known) {
    const std::size_t ncols = pr.columns.size();
    Eigen::VectorXd p(static_cast<Eigen::Index>(2 * ncols));
    known.assign(ncols, false);
    for (std::size_t c = 0; c < ncols; ++c) {
        const auto i = static_cast<Eigen::Index>(2 * c);
        p[i + 1] = 0.5 * pr.s_max[c];
        p[i] = 0.5 * (min_logk + max_logk) + pr.phi_ref[c] * p[i + 1];
        const std::size_t col = pr.columns[c];
        const Real t0 = doc.column_lengths[col] / doc.v0;
        std::vector<std::pair<Real, Real>> points;  // (phi, ln k)
        std::vector<GradientPoint> gradients;
        for (const auto& m : pr.measures) {
            const ScoutingRun& run = doc.runs[m.run];
            if (run.columns.size() != 1 || run.columns[0] != col) continue;
            const Real t = m.time - doc.extra_column_time;
            const bool isocratic = run.step_times.size() == 1 && std::isinf(run.step_times[0]);
            const bool linear = run.step_phis.size() == 1 && run.step_times.size() == 1 &&
                                run.ramp_times.size() == 1 && run.ramp_times[0] > 0;
            if (isocratic && t > t0) points.emplace_back(run.step_phis[0], std::log((t - t0) / t0));
            if (linear) {
                const Real d = doc.dwell_time + run.step_times[0];
                const Real elapsed = t - t0 - d;
                if (elapsed > 0 && elapsed < run.ramp_times[0])
                    gradients.push_back({run.step_phis[0],
                                         (run.end_phi - run.step_phis[0]) / run.ramp_times[0], d,
                                         elapsed});
            }
        }
        if (points.size() >= 2) {
            Real mx = 0, my = 0;
            for (const auto& [x, y] : points) mx += x, my += y;
            mx /= static_cast<Real>(points.size());
            my /= static_cast<Real>(points.size());
            Real sxx = 0, sxy = 0;
            for (const auto& [x, y] : points)
                sxx += (x - mx) * (x - mx), sxy += (x - mx) * (y - my);
            const Real slope = sxy / sxx;
            const Real lw = my - slope * mx;
            if (sxx > 0 && std::isfinite(slope) && std::isfinite(lw)) {
                p[i] = lw;
                p[i + 1] = -slope;
                known[c] = true;
                continue;
            }
        }
        bool distinct = false;
        for (const auto& g : gradients) distinct = distinct || g.beta != gradients[0].beta;
        Real lw = 0, s = 0;
        if (distinct && gradient_line(gradients, t0, lw, s)) {
            p[i] = lw;
            p[i + 1] = s;
            known[c] = true;
        }
    }
    return p;
}

// Whether residuals `r` (weighted) are what the errors of the times give
// when the fit has `rank` independent directions: within the 99.9 % point
// of chi-square where time_error is known (Wilson and Hilferty), else
// within relative_time_error of each time, as a root mean square.
bool within_time_errors(const SubstanceProblem& pr, const Eigen::VectorXd& r, Eigen::Index rank) {
    if (pr.known_errors) {
        const Real k = std::max<Real>(1, static_cast<Real>(r.size() - rank));
        const Real a = 2 / (9 * k);
        const Real quantile = k * std::pow(1 - a + 3.09 * std::sqrt(a), 3);
        return r.squaredNorm() <= quantile;
    }
    Eigen::VectorXd relative = r;
    for (Eigen::Index i = 0; i < r.size(); ++i)
        relative[i] /= pr.measures[static_cast<std::size_t>(i)].time;
    return relative.stableNorm() <= relative_time_error * std::sqrt(static_cast<Real>(r.size()));
}

// Whether the Jacobian is singular wherever the bands move: at two points
// inside the box (k about 1 and 7 at the reference phi, S an eighth and a
// quarter of its largest), as it is where two runs give the same program.
bool singular_everywhere(const SubstanceProblem& pr) {
    for (const auto& [logk, share] : {std::pair<Real, Real>{0.0, 0.125}, {2.0, 0.25}}) {
        Eigen::VectorXd p(static_cast<Eigen::Index>(pr.nparams()));
        for (std::size_t c = 0; c < pr.columns.size(); ++c) {
            const auto i = static_cast<Eigen::Index>(2 * c);
            p[i + 1] = share * pr.s_max[c];
            p[i] = logk + pr.phi_ref[c] * p[i + 1];
        }
        const Eigen::MatrixXd J = jacobian(pr, p);
        if (J.allFinite() && full_rank(Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues()))
            return false;
    }
    return true;
}

FittedSubstance fit_substance(const SubstanceProblem& pr, const RunsDocument& doc) {
    // Levenberg-Marquardt from the closed-form start where every column has
    // one; else a search over the columns without. Where that ends short of
    // converging or singular, a search over every column tries again; the
    // better end stands.
    std::vector<bool> known;
    const Eigen::VectorXd start = closed_form_start(pr, doc, known);
    std::vector<bool> unknown(known.size());
    for (std::size_t c = 0; c < known.size(); ++c) unknown[c] = !known[c];
    const bool any_known = std::any_of(known.begin(), known.end(), [](bool k) { return k; });
    const bool all_known = std::all_of(known.begin(), known.end(), [](bool k) { return k; });
    Descent best = all_known ? descend(pr, start, Natural{}) : search(pr, start, unknown);
    if (any_known && !exact(pr, best) && !acceptable(pr, best)) {
        const Descent again = search(pr, start, std::vector<bool>(known.size(), true));
        if (better(again, best)) best = again;
    }
    const Eigen::VectorXd& p = best.p;

    // Whether the runs determine the parameters shows at the optimum: a
    // singular Jacobian there is the runs' doing where the residuals are
    // what the errors of the times give, or where it is singular wherever
    // the bands move; else the fit ended where a band stands still or runs
    // with the solvent, short of the optimum.
    const auto m = static_cast<Eigen::Index>(pr.measures.size());
    const auto n = static_cast<Eigen::Index>(pr.nparams());
    for (const auto& measure : pr.measures)
        if (!std::isfinite(pr.predict(measure, p)))
            not_reached(pr, best.ss,
                        "the band of run " + std::to_string(measure.run) +
                            " does not leave the columns there");
    Eigen::VectorXd r(m);
    pr.residuals(p, r);
    const Eigen::MatrixXd J = jacobian(pr, p);
    if (!J.allFinite()) not_reached(pr, best.ss, "its times change beyond the range of numbers");
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeThinV);
    const Eigen::VectorXd sv = svd.singularValues();
    if (!full_rank(sv)) {
        const Eigen::Index rank = (sv.array() * max_condition > sv.maxCoeff()).count();
        if (within_time_errors(pr, r, rank) || singular_everywhere(pr))
            undetermined(pr, blind_column(pr, svd.matrixV()),
                         "their times do not tell the parameters apart");
        not_reached(pr, best.ss,
                    "the Jacobian is singular there, and the residuals are larger than the "
                    "errors of the times");
    }

    FittedSubstance out;
    out.name = pr.name;
    const std::size_t total = doc.column_lengths.size();
    out.logkw.assign(total, std::nullopt);
    out.s.assign(total, std::nullopt);
    out.logkw_error.assign(total, std::nullopt);
    out.s_error.assign(total, std::nullopt);
    out.degrees_of_freedom = m - n;
    for (std::size_t c = 0; c < pr.columns.size(); ++c) {
        const auto i = static_cast<Eigen::Index>(2 * c);
        const std::size_t col = pr.columns[c];
        out.logkw[col] = p[i] / doc.logk_factor;
        out.s[col] = p[i + 1] / doc.logk_factor;
        if (!std::isfinite(*out.logkw[col]) || !std::isfinite(*out.s[col]))
            throw Error("FitError", "substance '" + pr.name + "': its parameters on " +
                                        column_name(col) +
                                        " leave the range of numbers in the document's "
                                        "logarithm (logk_factor " +
                                        format_target(doc.logk_factor) + ")");
    }

    // The standard errors: the covariance (J^T J)^-1 = V S^-2 V^T from the
    // singular value decomposition J = U S V^T, times the variance of a
    // time, known from the runs' time_error or else estimated from the
    // residuals. Each is the norm of a row of sigma V S^-1, which does not
    // overflow on the way.
    Real sigma = 1.0;
    if (!pr.known_errors) {
        if (m == n) {
            out.errors_note =
                "as many times as parameters and no time_error: nothing estimates the error "
                "of a time";
            return out;
        }
        sigma = r.stableNorm() / std::sqrt(static_cast<Real>(m - n));
    }
    const Eigen::MatrixXd scaled = sigma * svd.matrixV() * sv.cwiseInverse().asDiagonal();
    RealVector errors(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
        errors[static_cast<std::size_t>(i)] =
            scaled.row(i).stableNorm() / std::abs(doc.logk_factor);
        if (!std::isfinite(errors[static_cast<std::size_t>(i)])) {
            out.errors_note = "the standard errors are beyond the range of numbers";
            return out;
        }
    }
    for (std::size_t c = 0; c < pr.columns.size(); ++c) {
        out.logkw_error[pr.columns[c]] = errors[2 * c];
        out.s_error[pr.columns[c]] = errors[2 * c + 1];
    }
    // The covariance sigma^2 V S^-2 V^T, placed at the measured columns.
    const Eigen::MatrixXd covariance =
        scaled * scaled.transpose() / (doc.logk_factor * doc.logk_factor);
    const std::size_t size = 2 * total;
    out.covariance.assign(size * size, 0.0);
    for (std::size_t a = 0; a < static_cast<std::size_t>(n); ++a)
        for (std::size_t b = 0; b < static_cast<std::size_t>(n); ++b) {
            const std::size_t ga = 2 * pr.columns[a / 2] + a % 2,
                              gb = 2 * pr.columns[b / 2] + b % 2;
            out.covariance[ga * size + gb] =
                covariance(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
        }
    return out;
}

}  // namespace

FitResult fit_retention(const RunsDocument& doc) {
    std::vector<RunModel> models;
    models.reserve(doc.runs.size());
    for (const ScoutingRun& run : doc.runs) models.emplace_back(doc, run);

    // Every problem is set up (and checked) before any is fitted.
    std::vector<SubstanceProblem> problems;
    for (std::size_t si = 0; si < doc.substances.size(); ++si) {
        const std::string& name = doc.substances[si];
        if (std::find(doc.substances.begin(),
                      doc.substances.begin() + static_cast<std::ptrdiff_t>(si),
                      name) != doc.substances.begin() + static_cast<std::ptrdiff_t>(si))
            continue;
        SubstanceProblem pr;
        pr.name = name;
        bool all_errors = true;
        for (std::size_t r = 0; r < doc.runs.size(); ++r)
            for (const auto& [n, t] : doc.runs[r].retention_times)
                if (n == name) {
                    for (std::size_t c : doc.runs[r].columns)
                        if (std::find(pr.columns.begin(), pr.columns.end(), c) == pr.columns.end())
                            pr.columns.push_back(c);
                    pr.measures.push_back({r, t, 1.0, &models[r], {}});
                    all_errors = all_errors && doc.runs[r].time_error.has_value();
                }
        if (pr.measures.empty()) continue;
        std::sort(pr.columns.begin(), pr.columns.end());
        pr.known_errors = all_errors;
        for (auto& m : pr.measures) {
            if (all_errors) m.sigma = *doc.runs[m.run].time_error;
            for (std::size_t c : doc.runs[m.run].columns)
                m.params.push_back(static_cast<std::size_t>(
                    std::find(pr.columns.begin(), pr.columns.end(), c) - pr.columns.begin()));
        }
        set_box(pr, doc);
        if (pr.measures.size() < pr.nparams()) {
            std::vector<bool> known;
            too_few_times(pr, jacobian(pr, closed_form_start(pr, doc, known)));
        }
        problems.push_back(std::move(pr));
    }

    FitResult result;
    for (const SubstanceProblem& pr : problems) result.substances.push_back(fit_substance(pr, doc));

    // Residuals with the fitted parameters, run by run.
    Real sum = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < doc.runs.size(); ++r) {
        for (const auto& [name, measured] : doc.runs[r].retention_times) {
            const FittedSubstance* f = nullptr;
            for (const auto& s : result.substances)
                if (s.name == name) f = &s;
            RealVector lw, s;
            for (std::size_t c : doc.runs[r].columns) {
                lw.push_back(*f->logkw[c] * doc.logk_factor);
                s.push_back(*f->s[c] * doc.logk_factor);
            }
            const Real predicted = models[r].retention_time(lw, s);
            result.residuals.push_back({r, name, measured, predicted});
            sum += (predicted - measured) * (predicted - measured);
            ++count;
        }
    }
    result.rms_residual = count ? std::sqrt(sum / static_cast<Real>(count)) : 0.0;
    return result;
}

}  // namespace mirvane
