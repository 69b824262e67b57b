#include "mirvane/fit/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unsupported/Eigen/NonLinearOptimization>

#include "mirvane/base/error.h"
#include "mirvane/model/lcsetup.h"
#include "mirvane/model/walk.h"

namespace mirvane {

namespace {

const Real inf = std::numeric_limits<Real>::infinity();

// The fit trusts a Jacobian whose condition number (largest singular value
// over smallest) stays below this: beyond it the runs do not tell the
// parameters apart within what doubles resolve.
constexpr Real max_condition = 1e10;

// One run's program and columns, walked for any substance's parameters.
class RunModel {
public:
    RunModel(const RunsDocument& doc, const ScoutingRun& run) : setup_(make(doc, run)) {}

    // Retention time with the natural ln kw and S of the run's columns, in
    // the run's order; +inf where the walk fails.
    Real retention_time(const RealVector& lw, const RealVector& s) const {
        try {
            detail::NullSink none;
            const Real t = detail::walk(setup_, name, lw, s, none).t;
            return std::isfinite(t) ? t : inf;
        } catch (const Error&) {
            return inf;
        }
    }

private:
    static constexpr const char* name = "X";

    static LCSetup make(const RunsDocument& doc, const ScoutingRun& run) {
        RealVector lengths;
        for (std::size_t c : run.columns) lengths.push_back(doc.column_lengths[c]);
        const RealVector zeros(run.columns.size(), 0.0);
        return LCSetup({name}, lengths, {{name, zeros}}, {{name, zeros}}, 1.0, 8.0, run.step_phis,
                       run.step_times, doc.v0, run.end_phi, 1.0);
    }

    LCSetup setup_;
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

    std::size_t nparams() const { return 2 * columns.size(); }

    Real predict(const Measure& m, const Eigen::VectorXd& p) const {
        RealVector lw(m.params.size()), s(m.params.size());
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            lw[i] = p[static_cast<Eigen::Index>(2 * m.params[i])];
            s[i] = p[static_cast<Eigen::Index>(2 * m.params[i] + 1)];
        }
        return m.model->retention_time(lw, s);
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

// Central differences, each step relative to its parameter: the one
// Jacobian of the fit, for Levenberg-Marquardt and for the covariance.
void jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p, Eigen::MatrixXd& J) {
    const auto m = static_cast<Eigen::Index>(pr.measures.size());
    const auto n = static_cast<Eigen::Index>(pr.nparams());
    J.resize(m, n);
    Eigen::VectorXd up(m), down(m);
    Eigen::VectorXd q = p;
    for (Eigen::Index j = 0; j < n; ++j) {
        const Real h = 1e-6 * std::max(1.0, std::abs(p[j]));
        q[j] = p[j] + h;
        pr.residuals(q, up);
        q[j] = p[j] - h;
        pr.residuals(q, down);
        q[j] = p[j];
        J.col(j) = (up - down) / (2 * h);
    }
}

Eigen::MatrixXd jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p) {
    Eigen::MatrixXd J;
    jacobian(pr, p, J);
    return J;
}

// The problem as Eigen's Levenberg-Marquardt takes it.
struct Residuals {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const SubstanceProblem* problem;
    int inputs() const { return static_cast<int>(problem->nparams()); }
    int values() const { return static_cast<int>(problem->measures.size()); }
    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& r) const {
        problem->residuals(p, r);
        return 0;
    }
    int df(const Eigen::VectorXd& p, Eigen::MatrixXd& J) const {
        jacobian(*problem, p, J);
        return 0;
    }
};

// The parameter that moves most in the direction the runs cannot see.
std::size_t blind_column(const SubstanceProblem& pr, const Eigen::MatrixXd& V) {
    Eigen::Index worst = 0;
    V.col(V.cols() - 1).cwiseAbs().maxCoeff(&worst);
    return pr.columns[static_cast<std::size_t>(worst) / 2];
}

[[noreturn]] void undetermined(const SubstanceProblem& pr, std::size_t column,
                               const std::string& why) {
    throw Error("FitError", "substance '" + pr.name + "': the runs cannot determine its " +
                                "parameters on column " + std::to_string(column) + " (" + why +
                                ")");
}

[[noreturn]] void too_few_times(const SubstanceProblem& pr, const Eigen::MatrixXd& J) {
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeFullV);
    undetermined(
        pr, blind_column(pr, svd.matrixV()),
        std::to_string(J.rows()) + " times for " + std::to_string(J.cols()) + " parameters");
}

// ln kw matching the time of measure `m` when every unknown column has
// slope s (and the known ones their start values): the retention time rises
// with ln kw, so a bisection finds it.
Real matching_logkw(const SubstanceProblem& pr, const SubstanceProblem::Measure& m,
                    Eigen::VectorXd p, const std::vector<bool>& unknown, Real s) {
    Real lo = -50.0 - s, hi = 50.0 + 2.0 * s;
    auto set = [&](Real lw) {
        for (std::size_t c = 0; c < unknown.size(); ++c)
            if (unknown[c]) {
                p[static_cast<Eigen::Index>(2 * c)] = lw;
                p[static_cast<Eigen::Index>(2 * c + 1)] = s;
            }
    };
    for (int i = 0; i < 100; ++i) {
        const Real mid = 0.5 * (lo + hi);
        set(mid);
        (pr.predict(m, p) < m.time ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Starting points for the fit, best first.
std::vector<Eigen::VectorXd> start_values(const SubstanceProblem& pr, const RunsDocument& doc) {
    const std::size_t ncols = pr.columns.size();
    Eigen::VectorXd p = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(2 * ncols));
    std::vector<bool> unknown(ncols, true);
    // Isocratic runs on one column alone: k = (t - t0) / t0, and ln k falls
    // linearly with phi.
    for (std::size_t c = 0; c < ncols; ++c) {
        const std::size_t col = pr.columns[c];
        const Real t0 = doc.column_lengths[col] / doc.v0;
        std::vector<std::pair<Real, Real>> points;  // (phi, ln k)
        for (const auto& m : pr.measures) {
            const ScoutingRun& run = doc.runs[m.run];
            const bool alone_isocratic = run.columns.size() == 1 && run.columns[0] == col &&
                                         run.step_times.size() == 1 &&
                                         std::isinf(run.step_times[0]);
            if (alone_isocratic && m.time > t0)
                points.emplace_back(run.step_phis[0], std::log((m.time - t0) / t0));
        }
        if (points.size() < 2) continue;
        Real mx = 0, my = 0;
        for (const auto& [x, y] : points) mx += x, my += y;
        mx /= static_cast<Real>(points.size());
        my /= static_cast<Real>(points.size());
        Real sxx = 0, sxy = 0;
        for (const auto& [x, y] : points) sxx += (x - mx) * (x - mx), sxy += (x - mx) * (y - my);
        if (!(sxx > 0)) continue;
        const Real slope = sxy / sxx;
        p[static_cast<Eigen::Index>(2 * c)] = my - slope * mx;
        p[static_cast<Eigen::Index>(2 * c + 1)] = -slope;
        unknown[c] = false;
    }
    if (std::none_of(unknown.begin(), unknown.end(), [](bool u) { return u; })) return {p};
    // The others share one S from a scan, ln kw matched to the first run
    // that sees an unknown column; the best few points of the scan, at
    // least a factor 1.5 apart in S, since one may lead into a dead end.
    const SubstanceProblem::Measure* anchor = nullptr;
    for (const auto& m : pr.measures)
        for (std::size_t i : m.params)
            if (!anchor && unknown[i]) anchor = &m;
    std::vector<std::pair<Real, Eigen::VectorXd>> scanned;  // (sum of squares, point)
    std::vector<Real> slopes;
    for (Real s = 0.05; s < 3000; s *= 1.25) {
        Eigen::VectorXd q = p;
        const Real lw = matching_logkw(pr, *anchor, q, unknown, s);
        for (std::size_t c = 0; c < ncols; ++c)
            if (unknown[c]) {
                q[static_cast<Eigen::Index>(2 * c)] = lw;
                q[static_cast<Eigen::Index>(2 * c + 1)] = s;
            }
        scanned.emplace_back(pr.sum_of_squares(q), q);
        slopes.push_back(s);
    }
    std::vector<std::size_t> order(scanned.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return scanned[a].first < scanned[b].first;
    });
    std::vector<Eigen::VectorXd> starts;
    std::vector<Real> taken;
    for (std::size_t i : order) {
        if (starts.size() == 4) break;
        bool near = false;
        for (Real t : taken) near = near || (slopes[i] < 1.5 * t && t < 1.5 * slopes[i]);
        if (near) continue;
        starts.push_back(scanned[i].second);
        taken.push_back(slopes[i]);
    }
    return starts;
}

FittedSubstance fit_substance(const SubstanceProblem& pr, const RunsDocument& doc) {
    // Levenberg-Marquardt from each start; the lowest sum of squares of the
    // runs that converged wins, and of all only when none did. (Whether the
    // runs determine the parameters shows at the optimum: at a start the
    // bands may stand where a parameter changes nothing.)
    Residuals functor{&pr};
    Eigen::VectorXd p;
    Real best = inf;
    bool best_converged = false;
    for (Eigen::VectorXd q : start_values(pr, doc)) {
        Eigen::LevenbergMarquardt<Residuals> lm(functor);
        lm.parameters.maxfev = 400 * static_cast<int>(pr.nparams() + 1);
        lm.parameters.xtol = 1e-14;
        lm.parameters.ftol = 1e-14;
        const auto status = lm.minimize(q);
        const bool converged =
            status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters &&
            status != Eigen::LevenbergMarquardtSpace::TooManyFunctionEvaluation &&
            status != Eigen::LevenbergMarquardtSpace::UserAsked;
        const Real ss = pr.sum_of_squares(q);
        const bool better = converged == best_converged ? ss < best : converged;
        if (p.size() == 0 || better) {
            best = ss;
            p = q;
            best_converged = converged;
        }
    }

    // The covariance (J^T J)^-1 = V S^-2 V^T from the singular value
    // decomposition J = U S V^T, times the error variance: known from the
    // runs' time_error, else estimated from the residuals.
    const Eigen::MatrixXd J = jacobian(pr, p);
    if (J.rows() < J.cols()) too_few_times(pr, J);
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeThinV);
    const Eigen::VectorXd sv = svd.singularValues();
    if (!(sv.minCoeff() * max_condition > sv.maxCoeff()) || !std::isfinite(sv.maxCoeff()))
        undetermined(pr, blind_column(pr, svd.matrixV()),
                     "their times do not tell the parameters apart");
    const Eigen::MatrixXd& V = svd.matrixV();
    const Eigen::MatrixXd covariance =
        V * sv.cwiseInverse().cwiseAbs2().asDiagonal() * V.transpose();
    const auto m = static_cast<long long>(pr.measures.size());
    const auto n = static_cast<long long>(pr.nparams());
    Real variance = 1.0;
    if (!pr.known_errors)
        variance = m > n ? pr.sum_of_squares(p) / static_cast<Real>(m - n)
                         : std::numeric_limits<Real>::quiet_NaN();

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
        if (std::isfinite(variance)) {
            out.logkw_error[col] =
                std::sqrt(variance * covariance(i, i)) / std::abs(doc.logk_factor);
            out.s_error[col] =
                std::sqrt(variance * covariance(i + 1, i + 1)) / std::abs(doc.logk_factor);
        }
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
        if (pr.measures.size() < pr.nparams())
            too_few_times(pr, jacobian(pr, start_values(pr, doc).front()));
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
