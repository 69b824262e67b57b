/*
 * Reads a JSON runs document into scouting runs, fits ln kw and S of each measured substance on
 * each of its columns by weighted least squares with the LCSetup walk as the forward model, and
 * writes fitted values back into a setup document. runs_from_json checks the document run by run.
 * fit_retention builds one RunModel per run, then one SubstanceProblem per distinct measured
 * substance, and checks that each has at least as many times as parameters before fitting any of
 * them. fit_substance runs Levenberg-Marquardt from several start_values, checks the rank of the
 * Jacobian at the best optimum and derives standard errors. Inside the fit parameters are
 * natural-log values, and logk_factor converts them to and from the document's logarithm.
 */
#include "mirvane/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include "mirvane/documents.h"
#include "mirvane/error.h"
#include "mirvane/lcsetup.h"
#include "mirvane/project.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// Used as the step time of an isocratic run's single step, and as the prediction when a walk
// fails.
const Real inf = std::numeric_limits<Real>::infinity();

// ---- The runs document ---------------------------------------------------

[[noreturn]] void fault(const std::string& where, const std::string& why) {
    // Every document error is a RunsError whose message begins with the run prefix, which is empty
    // for top-level keys.
    throw Error("RunsError", where + why);
}

// Prefix for messages about run i, counted from 0, e.g. "run 2: ".
std::string run_name(std::size_t i) { return "run " + std::to_string(i) + ": "; }

// Accepts any JSON number, integer or float, and converts it to Real; anything else faults with
// the key and the JSON type in the message.
Real number(const json& v, const std::string& where, const std::string& key) {
    if (!v.is_number()) fault(where, "'" + key + "' must be a number, not " + v.type_name());
    return v.get<Real>();
}

// Element keys in messages carry their index, e.g. step_phis[1]; an empty array gives an empty
// vector, and callers decide whether that is allowed.
RealVector numbers(const json& v, const std::string& where, const std::string& key) {
    if (!v.is_array())
        fault(where, "'" + key + "' must be an array of numbers, not " + v.type_name());
    RealVector out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out.push_back(number(v[i], where, key + "[" + std::to_string(i) + "]"));
    return out;
}

// Faults on the first key of obj that is not in keys; keys absent from obj are not checked here.
void only_keys(const json& obj, std::initializer_list<const char*> keys, const std::string& where,
               const std::string& what) {
    for (const auto& item : obj.items()) {
        bool known = false;
        for (const char* k : keys) known = known || item.key() == k;
        if (!known) fault(where, "unexpected key '" + item.key() + "' in " + what);
    }
}

// Needs doc.column_lengths and doc.substances already filled, since column indices and substance
// names are checked against them.
ScoutingRun run_from_json(const json& r, std::size_t index, const RunsDocument& doc) {
    const std::string where = run_name(index);
    if (!r.is_object()) fault(where, std::string("a run must be an object, not ") + r.type_name());
    only_keys(
        r,
        {"columns", "phi", "step_phis", "step_times", "end_phi", "retention_times", "time_error"},
        where, "a run");
    // Only columns and retention_times are always required; the program keys are checked below.
    for (const char* k : {"columns", "retention_times"})
        if (!r.contains(k)) fault(where, "missing key '" + std::string(k) + "'");
    ScoutingRun run;

    const json& cols = r.at("columns");
    if (!cols.is_array() || cols.empty())
        fault(where, "'columns' must be a non-empty array of column indices");
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string key = "columns[" + std::to_string(i) + "]";
        const Real c = number(cols[i], where, key);
        // An index must be a whole number in [0, column count); e.g. with 3 columns 2.0 passes,
        // while 2.5 and 3 fault. column_lengths is non-empty by now, so size - 1 in the message
        // does not wrap.
        if (std::floor(c) != c || c < 0 || c >= static_cast<Real>(doc.column_lengths.size()))
            fault(where, "'" + key + "' must be the index of a column, from 0 to " +
                             std::to_string(doc.column_lengths.size() - 1) + ", not " +
                             cols[i].dump());
        const auto col = static_cast<std::size_t>(c);
        // Columns keep their flow order as given; a repeated column is rejected.
        if (std::find(run.columns.begin(), run.columns.end(), col) != run.columns.end())
            fault(where, "'" + key + "' repeats column " + std::to_string(col));
        run.columns.push_back(col);
    }

    const bool isocratic = r.contains("phi");
    const bool stepped =
        r.contains("step_phis") || r.contains("step_times") || r.contains("end_phi");
    // Exactly one program form is allowed: both forms or neither fault, and any one stepped key
    // marks the run as stepped.
    if (isocratic == stepped)
        fault(where, "give either 'phi' (isocratic) or 'step_phis', 'step_times' and 'end_phi'");
    // An isocratic run becomes a one-step program with an infinite step time and end_phi equal to
    // its phi; start_values recognises isocratic runs by this shape.
    if (isocratic) {
        const Real phi = number(r.at("phi"), where, "phi");
        run.step_phis = {phi};
        run.step_times = {inf};
        run.end_phi = phi;
    } else {
        for (const char* k : {"step_phis", "step_times", "end_phi"})
            if (!r.contains(k)) fault(where, "missing key '" + std::string(k) + "'");
        run.step_phis = numbers(r.at("step_phis"), where, "step_phis");
        run.step_times = numbers(r.at("step_times"), where, "step_times");
        // Only emptiness is checked here: each array must hold at least one step.
        if (run.step_phis.empty() || run.step_times.empty())
            fault(where, "'step_phis' and 'step_times' need at least one step");
        run.end_phi = number(r.at("end_phi"), where, "end_phi");
    }

    const json& times = r.at("retention_times");
    if (!times.is_object())
        fault(where, std::string("'retention_times' must be an object from substance names to "
                                 "times, not ") +
                         times.type_name());
    // ordered_json keeps keys in document order, which fixes the order of measures and of the
    // residuals later.
    for (const auto& [name, t] : times.items()) {
        const std::string key = "retention_times[\"" + name + "\"]";
        if (std::find(doc.substances.begin(), doc.substances.end(), name) == doc.substances.end())
            fault(where, "'" + key + "': substance '" + name + "' is not in 'substances'");
        const Real v = number(t, where, key);
        // Written as !(v > 0) so that NaN also faults.
        if (!(v > 0) || !std::isfinite(v))
            fault(where, "'" + key + "' must be a positive, finite time, not " + t.dump());
        run.retention_times.emplace_back(name, v);
    }
    // time_error is optional per run; fit_retention weights by it only when every run measuring a
    // substance gives one.
    if (r.contains("time_error")) {
        const Real e = number(r.at("time_error"), where, "time_error");
        if (!(e > 0) || !std::isfinite(e))
            fault(where, "'time_error' must be a positive, finite number, not " +
                             r.at("time_error").dump());
        run.time_error = e;
    }
    return run;
}

// ---- The forward model ---------------------------------------------------

// One run with one substance "X" on its columns; the parameters change in
// place before every prediction.
class RunModel {
public:
    // Builds an LCSetup for the single substance X on this run's columns and keeps references to
    // its ln kw and S vectors, so retention_time can overwrite them in place. setup_ is declared
    // before lw_ and s_, so it is built before they bind to it.
    RunModel(const RunsDocument& doc, const ScoutingRun& run)
        : setup_(make(doc, run)), lw_(setup_.logkw_values.at("X")), s_(setup_.s_values.at("X")) {}

    // Retention time with the natural ln kw and S of the run's columns, in
    // the run's order; +inf where the walk fails.
    Real retention_time(const RealVector& lw, const RealVector& s) {
        // Callers pass exactly one value per run column, in run order, matching lw_ and s_ in
        // size.
        std::copy(lw.begin(), lw.end(), lw_.begin());
        std::copy(s.begin(), s.end(), s_.begin());
        try {
            const Real t = setup_.predict_rt("X");
            // NaN is mapped to +inf as well, so callers only need to test isfinite.
            return std::isfinite(t) ? t : inf;
        } catch (const Error&) {
            // An Error from the walk is returned as a failed prediction instead of propagating.
            return inf;
        }
    }

private:
    // Lengths are taken in the run's column order; the zero ln kw and S are overwritten by
    // retention_time before every prediction.
    static LCSetup make(const RunsDocument& doc, const ScoutingRun& run) {
        RealVector lengths;
        for (std::size_t c : run.columns) lengths.push_back(doc.column_lengths[c]);
        const RealVector zeros(run.columns.size(), 0.0);
        return LCSetup({"X"}, lengths, {{"X", zeros}}, {{"X", zeros}}, 1.0, 8.0, run.step_phis,
                       run.step_times, doc.v0, run.end_phi, 1.0);
    }

    LCSetup setup_;
    // Aliases the X entry of setup_'s ln kw map; writing through it changes what predict_rt uses.
    RealVector& lw_;
    RealVector& s_;
};

// The measured times of one substance and the parameters they fit: ln kw
// and S (natural) of each column it was measured on, as [lw, s, lw, s, ...]
// in the order of `columns`.
struct SubstanceProblem {
    std::string name;
    std::vector<std::size_t> columns;  // global indices, ascending
    struct Measure {
        // Index into doc.runs.
        std::size_t run;
        Real time;
        Real sigma;  // weight of the residual
        // Not owned: points into the models vector built by fit_retention.
        RunModel* model;
        std::vector<std::size_t> params;  // index into `columns` of each run column
    };
    std::vector<Measure> measures;
    // True only when every measure's run gives a time_error; sigma is then that error and the
    // error variance is taken as 1.
    bool known_errors = false;

    // Two parameters per column: ln kw at 2c, S at 2c + 1.
    std::size_t nparams() const { return 2 * columns.size(); }

    Real predict(const Measure& m, const Eigen::VectorXd& p) const {
        // Gathers this measure's parameters in the run's column order; e.g. a run on global
        // columns 3 then 1, with columns = {1, 3}, has params {1, 0} and reads p[2], p[3], then
        // p[0], p[1].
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
            // A failed walk gives 1e6 * (1 + time); e.g. a 4 min measure gives 5e6 before
            // weighting, far above any real difference.
            const Real d = std::isfinite(t) ? t - m.time : 1e6 * (1 + m.time);
            // sigma is 1.0 unless all the substance's runs give time_error.
            r[static_cast<Eigen::Index>(i)] = d / m.sigma;
        }
    }

    // The objective compared across starts and used for the variance estimate.
    Real sum_of_squares(const Eigen::VectorXd& p) const {
        Eigen::VectorXd r(static_cast<Eigen::Index>(measures.size()));
        residuals(p, r);
        return r.squaredNorm();
    }
};

// Eigen's functor for Levenberg-Marquardt with numerical derivatives.
struct Residuals {
    using Scalar = double;
    // Sizes are dynamic; inputs and values are read from the problem at run time, as NumericalDiff
    // and LevenbergMarquardt expect of the functor.
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const SubstanceProblem* problem;
    int inputs() const { return static_cast<int>(problem->nparams()); }
    int values() const { return static_cast<int>(problem->measures.size()); }
    // Returning 0 tells the minimizer the evaluation succeeded; failed walks show up in the
    // residuals instead.
    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& r) const {
        problem->residuals(p, r);
        return 0;
    }
};

// Central differences, each step relative to its parameter.
Eigen::MatrixXd jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p) {
    const auto m = static_cast<Eigen::Index>(pr.measures.size());
    const auto n = static_cast<Eigen::Index>(pr.nparams());
    Eigen::MatrixXd J(m, n);
    Eigen::VectorXd up(m), down(m);
    for (Eigen::Index j = 0; j < n; ++j) {
        // The step is 1e-6 absolute for |p| up to 1 and 1e-6 * |p| above; e.g. p = 20 gives h =
        // 2e-5.
        const Real h = 1e-6 * std::max(1.0, std::abs(p[j]));
        Eigen::VectorXd q = p;
        q[j] = p[j] + h;
        pr.residuals(q, up);
        q[j] = p[j] - h;
        pr.residuals(q, down);
        // Each parameter costs two full residual evaluations, so one Jacobian takes 2n predictions
        // per measure.
        J.col(j) = (up - down) / (2 * h);
    }
    return J;
}

[[noreturn]] void undetermined(const SubstanceProblem& pr, const Eigen::MatrixXd& J,
                               const std::string& why) {
    // The parameter that moves most in the direction the runs cannot see.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeFullV);
    // Right singular vector of the smallest singular value, the last column since JacobiSVD sorts
    // them in descending order; its largest entry names the worst parameter.
    const Eigen::VectorXd v = svd.matrixV().col(svd.matrixV().cols() - 1);
    Eigen::Index worst = 0;
    v.cwiseAbs().maxCoeff(&worst);
    // Parameter index / 2 gives the local column, e.g. index 5 is S of local column 2, reported by
    // its global index.
    const std::size_t column = pr.columns[static_cast<std::size_t>(worst) / 2];
    throw Error("FitError", "substance '" + pr.name + "': the runs cannot determine its " +
                                "parameters on column " + std::to_string(column) + " (" + why +
                                ")");
}

// Throws when J does not have full column rank.
void require_determined(const SubstanceProblem& pr, const Eigen::MatrixXd& J) {
    // Fewer rows than columns can never give full column rank, so this faults with the counts
    // before any SVD.
    if (J.rows() < J.cols())
        undetermined(
            pr, J,
            std::to_string(J.rows()) + " times for " + std::to_string(J.cols()) + " parameters");
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(J);
    const Eigen::VectorXd sv = svd.singularValues();
    // The smallest singular value must exceed 1e-10 of the largest; the negated comparison also
    // catches NaN, and a non-finite largest value faults too.
    if (!(sv.minCoeff() > 1e-10 * sv.maxCoeff()) || !std::isfinite(sv.maxCoeff()))
        undetermined(pr, J, "their times do not tell the parameters apart");
}

// ln kw matching the time of measure `m` when every unknown column has
// slope s (and the known ones their start values): the retention time rises
// with ln kw, so a bisection finds it.
Real matching_logkw(const SubstanceProblem& pr, const SubstanceProblem::Measure& m,
                    Eigen::VectorXd p, const std::vector<bool>& unknown, Real s) {
    // The bracket widens with s, e.g. s = 10 gives [-60, 70]; 100 halvings shrink it below double
    // precision.
    Real lo = -50.0 - s, hi = 50.0 + 2.0 * s;
    // Writes ln kw and S of every unknown column into the local copy p; known columns keep their
    // start values.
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
        // Dead time of the column as length / v0.
        const Real t0 = doc.column_lengths[col] / doc.v0;
        std::vector<std::pair<Real, Real>> points;  // (phi, ln k)
        for (const auto& m : pr.measures) {
            const ScoutingRun& run = doc.runs[m.run];
            const bool alone_isocratic = run.columns.size() == 1 && run.columns[0] == col &&
                                         run.step_times.size() == 1 &&
                                         std::isinf(run.step_times[0]);
            // Only times past t0 give a positive k and a defined log; earlier ones are dropped.
            if (alone_isocratic && m.time > t0)
                points.emplace_back(run.step_phis[0], std::log((m.time - t0) / t0));
        }
        // A line needs at least two points; with fewer, the column stays unknown.
        if (points.size() < 2) continue;
        Real mx = 0, my = 0;
        for (const auto& [x, y] : points) mx += x, my += y;
        mx /= static_cast<Real>(points.size());
        my /= static_cast<Real>(points.size());
        Real sxx = 0, sxy = 0;
        for (const auto& [x, y] : points) sxx += (x - mx) * (x - mx), sxy += (x - mx) * (y - my);
        if (!(sxx > 0)) continue;
        // Least-squares line ln k = a + b phi, giving ln kw = a and S = -b; e.g. ln k 2 at phi 0.4
        // and 1 at phi 0.5 gives b = -10, so S = 10 and ln kw = 6.
        const Real slope = sxy / sxx;
        p[static_cast<Eigen::Index>(2 * c)] = my - slope * mx;
        p[static_cast<Eigen::Index>(2 * c + 1)] = -slope;
        unknown[c] = false;
    }
    // When every column got a line, that one point is the only start.
    if (std::none_of(unknown.begin(), unknown.end(), [](bool u) { return u; })) return {p};
    // The others share one S from a scan, ln kw matched to the first run
    // that sees an unknown column; the best few points of the scan, at
    // least a factor 1.5 apart in S, since one may lead into a dead end.
    const SubstanceProblem::Measure* anchor = nullptr;
    // The first measure, in measure order, whose run uses an unknown column; one exists because
    // every column comes from some measure's run.
    for (const auto& m : pr.measures)
        for (std::size_t i : m.params)
            if (!anchor && unknown[i]) anchor = &m;
    std::vector<std::pair<Real, Eigen::VectorXd>> scanned;  // (sum of squares, point)
    std::vector<Real> slopes;
    // Geometric scan from 0.05 by a factor 1.25 while below 3000: 50 values of s.
    for (Real s = 0.05; s < 3000; s *= 1.25) {
        Eigen::VectorXd q = p;
        // matching_logkw takes q by value, so q is only changed by the loop below.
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
    // The stable sort keeps the lower S first among equal sums of squares.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return scanned[a].first < scanned[b].first;
    });
    std::vector<Eigen::VectorXd> starts;
    std::vector<Real> taken;
    for (std::size_t i : order) {
        // At most four starts.
        if (starts.size() == 4) break;
        bool near = false;
        // Two slopes are near when each is below 1.5 times the other; e.g. 1.0 and 1.25 are near,
        // 1.0 and 1.5625 are not.
        for (Real t : taken) near = near || (slopes[i] < 1.5 * t && t < 1.5 * slopes[i]);
        if (near) continue;
        starts.push_back(scanned[i].second);
        taken.push_back(slopes[i]);
    }
    return starts;
}

FittedSubstance fit_substance(const SubstanceProblem& pr, const RunsDocument& doc) {
    // Levenberg-Marquardt from each start; the lowest sum of squares wins.
    // (Whether the runs determine the parameters shows at the optimum: at
    // a start the bands may stand where a parameter changes nothing.)
    Residuals functor{&pr};
    // Central differences supply the minimizer's Jacobian.
    Eigen::NumericalDiff<Residuals, Eigen::Central> numeric(functor);
    Eigen::VectorXd p;
    Real best = inf;
    // q is a copy of the start and is minimized in place.
    for (Eigen::VectorXd q : start_values(pr, doc)) {
        Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Residuals, Eigen::Central>> lm(numeric);
        // The evaluation budget grows with the parameters, e.g. 4 parameters allow 2000
        // evaluations.
        lm.parameters.maxfev = 400 * static_cast<int>(pr.nparams() + 1);
        lm.parameters.xtol = 1e-14;
        lm.parameters.ftol = 1e-14;
        lm.minimize(q);
        const Real ss = pr.sum_of_squares(q);
        // The first start is always taken, so p is set even when every sum of squares is infinite
        // or NaN.
        if (p.size() == 0 || ss < best) {
            best = ss;
            p = q;
        }
    }

    // The rank check uses this file's own central-difference Jacobian at the chosen optimum.
    const Eigen::MatrixXd J = jacobian(pr, p);
    require_determined(pr, J);
    const auto m = static_cast<long long>(pr.measures.size());
    const auto n = static_cast<long long>(pr.nparams());
    // Covariance (J^T J)^-1 times the error variance: known from the runs'
    // time_error, else estimated from the residuals.
    const Eigen::MatrixXd inverse = (J.transpose() * J).inverse();
    Real variance = 1.0;
    // With known errors the residuals are already scaled by time_error, so the variance stays 1;
    // otherwise it is the sum of squares over m - n, and NaN when m equals n, leaving the errors
    // unset.
    if (!pr.known_errors) variance = m > n ? pr.sum_of_squares(p) / static_cast<Real>(m - n) : NAN;

    FittedSubstance out;
    out.name = pr.name;
    const std::size_t total = doc.column_lengths.size();
    // Every per-column vector spans the whole chain; columns the substance was never measured on
    // stay nullopt.
    out.logkw.assign(total, std::nullopt);
    out.s.assign(total, std::nullopt);
    out.logkw_error.assign(total, std::nullopt);
    out.s_error.assign(total, std::nullopt);
    out.degrees_of_freedom = m - n;
    for (std::size_t c = 0; c < pr.columns.size(); ++c) {
        const auto i = static_cast<Eigen::Index>(2 * c);
        const std::size_t col = pr.columns[c];
        // Back to the document's logarithm; e.g. with logk_factor 2.30259 a natural ln kw of 4.6
        // is written as about 2.0.
        out.logkw[col] = p[i] / doc.logk_factor;
        out.s[col] = p[i + 1] / doc.logk_factor;
        if (std::isfinite(variance)) {
            // Standard error from the covariance diagonal, scaled like the value; abs keeps it
            // positive for a negative factor.
            out.logkw_error[col] = std::sqrt(variance * inverse(i, i)) / std::abs(doc.logk_factor);
            out.s_error[col] =
                std::sqrt(variance * inverse(i + 1, i + 1)) / std::abs(doc.logk_factor);
        }
    }
    return out;
}

}  // namespace

RunsDocument runs_from_json(const json& doc) {
    if (!doc.is_object())
        throw Error("RunsError",
                    std::string("the runs document must be a JSON object, not ") + doc.type_name());
    // Top-level messages use an empty run prefix.
    only_keys(doc, {"column_lengths", "v0", "logk_factor", "substances", "runs"}, "",
              "the runs document");
    std::string missing;
    for (const char* k : {"column_lengths", "v0", "logk_factor", "substances", "runs"})
        if (!doc.contains(k)) missing += (missing.empty() ? "'" : ", '") + std::string(k) + "'";
    if (!missing.empty()) fault("", "missing keys in the runs document: " + missing);

    RunsDocument out;
    out.column_lengths = numbers(doc.at("column_lengths"), "", "column_lengths");
    if (out.column_lengths.empty()) fault("", "'column_lengths' needs at least one column");
    out.v0 = number(doc.at("v0"), "", "v0");
    out.logk_factor = number(doc.at("logk_factor"), "", "logk_factor");
    // Every fitted value is later divided by logk_factor, so 0 is rejected.
    if (out.logk_factor == 0) fault("", "'logk_factor' must not be 0");
    const json& names = doc.at("substances");
    if (!names.is_array()) fault("", "'substances' must be an array of strings");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].is_string())
            fault("", "'substances[" + std::to_string(i) + "]' must be a string");
        out.substances.push_back(names[i].get<std::string>());
    }
    const json& runs = doc.at("runs");
    if (!runs.is_array()) fault("", "'runs' must be an array of runs");
    // Runs are read after column_lengths and substances, which run_from_json checks against.
    for (std::size_t i = 0; i < runs.size(); ++i)
        out.runs.push_back(run_from_json(runs[i], i, out));
    return out;
}

FitResult fit_retention(const RunsDocument& doc) {
    std::vector<RunModel> models;
    // Reserving keeps the models from moving, so the Measure pointers taken to them below and each
    // model's references into its own setup stay valid.
    models.reserve(doc.runs.size());
    for (const ScoutingRun& run : doc.runs) models.emplace_back(doc, run);

    // Every problem is set up (and checked) before any is fitted.
    std::vector<SubstanceProblem> problems;
    for (std::size_t si = 0; si < doc.substances.size(); ++si) {
        const std::string& name = doc.substances[si];
        // Skips a name listed earlier, so a duplicated substance is fitted once.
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
                    // Collects every column of every run that measured the substance, unordered at
                    // first.
                    for (std::size_t c : doc.runs[r].columns)
                        if (std::find(pr.columns.begin(), pr.columns.end(), c) == pr.columns.end())
                            pr.columns.push_back(c);
                    // sigma starts at 1.0; params are filled after the columns are sorted.
                    pr.measures.push_back({r, t, 1.0, &models[r], {}});
                    all_errors = all_errors && doc.runs[r].time_error.has_value();
                }
        // A listed substance that no run measured gets no result.
        if (pr.measures.empty()) continue;
        // Sorting gives the ascending global order that params index into.
        std::sort(pr.columns.begin(), pr.columns.end());
        pr.known_errors = all_errors;
        for (auto& m : pr.measures) {
            if (all_errors) m.sigma = *doc.runs[m.run].time_error;
            // Maps each run column to its position in the sorted columns.
            for (std::size_t c : doc.runs[m.run].columns)
                m.params.push_back(static_cast<std::size_t>(
                    std::find(pr.columns.begin(), pr.columns.end(), c) - pr.columns.begin()));
        }
        // Too few times fault here, before any fit, naming a column through the SVD of the
        // Jacobian at the first start.
        if (pr.measures.size() < pr.nparams()) {
            undetermined(pr, jacobian(pr, start_values(pr, doc).front()),
                         std::to_string(pr.measures.size()) + " times for " +
                             std::to_string(pr.nparams()) + " parameters");
        }
        problems.push_back(std::move(pr));
    }

    FitResult result;
    // Fitted in order of first listing.
    for (const SubstanceProblem& pr : problems) result.substances.push_back(fit_substance(pr, doc));

    // Residuals with the fitted parameters, run by run.
    Real sum = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < doc.runs.size(); ++r) {
        for (const auto& [name, measured] : doc.runs[r].retention_times) {
            // f is always found: every measured name is in substances, and so was fitted.
            const FittedSubstance* f = nullptr;
            for (const auto& s : result.substances)
                if (s.name == name) f = &s;
            RealVector lw, s;
            for (std::size_t c : doc.runs[r].columns) {
                // Multiplies back to natural values for the model; each run column is one the
                // substance was fitted on, so the optional holds a value.
                lw.push_back(*f->logkw[c] * doc.logk_factor);
                s.push_back(*f->s[c] * doc.logk_factor);
            }
            const Real predicted = models[r].retention_time(lw, s);
            result.residuals.push_back({r, name, measured, predicted});
            // Unweighted; a failed walk gives inf and makes the rms inf.
            sum += (predicted - measured) * (predicted - measured);
            ++count;
        }
    }
    // 0 when no time was measured.
    result.rms_residual = count ? std::sqrt(sum / static_cast<Real>(count)) : 0.0;
    return result;
}

json with_fitted_parameters(json setup, const FitResult& fit, Real runs_logk_factor) {
    if (!setup.is_object() || !setup.contains("logk_factor") || !setup["logk_factor"].is_number())
        throw Error("FitError",
                    "the setup document needs a numeric 'logk_factor' to take the "
                    "fitted values");
    const Real factor = setup["logk_factor"].get<Real>();
    for (const char* key : {"logkw_values", "s_values"})
        if (!setup.contains(key) || !setup[key].is_object()) setup[key] = json::object();
    // Column counts are compared only when the setup has a column_lengths array and at least one
    // substance was fitted.
    if (setup.contains("column_lengths") && setup["column_lengths"].is_array() &&
        !fit.substances.empty() && setup["column_lengths"].size() != fit.substances[0].logkw.size())
        throw Error("FitError", "the runs document has " +
                                    std::to_string(fit.substances[0].logkw.size()) +
                                    " columns, the setup document " +
                                    std::to_string(setup["column_lengths"].size()));
    for (const FittedSubstance& f : fit.substances) {
        const std::pair<const char*, const std::vector<std::optional<Real>>*> parts[] = {
            {"logkw_values", &f.logkw}, {"s_values", &f.s}};
        for (const auto& [key, values] : parts) {
            const json old = setup[key].contains(f.name) ? setup[key][f.name] : json::array();
            json out = json::array();
            for (std::size_t c = 0; c < values->size(); ++c) {
                if ((*values)[c]) {
                    // Converts between logarithms: e.g. runs factor 1 and setup factor 2.30259
                    // turn 4.6 into about 2.0.
                    out.push_back(*(*values)[c] * runs_logk_factor / factor);
                } else if (old.is_array() && c < old.size() && old[c].is_number()) {
                    out.push_back(old[c]);
                } else {
                    throw Error("FitError", "substance '" + f.name +
                                                "' was not measured on column " +
                                                std::to_string(c) + ", and the setup has no '" +
                                                key + "' there");
                }
            }
            // Replaces the whole array, so old entries past the chain's column count are dropped.
            setup[key][f.name] = out;
        }
    }
    return setup;
}

std::string example_runs_text() {
    // Columns, v0, substances and parameters all come from the built-in setup.
    const LCSetup builtin = lcsetup_from_json(parse_json(std::string(default_setup), "setup"));
    json doc = json::object();
    doc["column_lengths"] = builtin.column_lengths;
    doc["v0"] = builtin.v0;
    // 2.30259 is ln 10 rounded.
    doc["logk_factor"] = 2.30259;
    doc["substances"] = builtin.substances;
    json runs = json::array();
    for (std::size_t c = 0; c < builtin.ncols; ++c) {
        // Two phis that keep k of these steep substances between about 0.5
        // and 50 on this column: around where k is 5 for the middle one.
        RealVector phis;
        // The phi at which k is 5, solving ln kw - S phi = ln 5 for phi.
        for (const auto& name : builtin.substances)
            phis.push_back((builtin.logkw_values.at(name)[c] - std::log(5.0)) /
                           builtin.s_values.at(name)[c]);
        std::sort(phis.begin(), phis.end());
        // The median of these phis, rounded to three decimals.
        const Real middle = std::round(phis[phis.size() / 2] * 1000) / 1000;
        // Two runs 0.005 apart give each column the two isocratic points a start line needs.
        for (Real phi : {middle - 0.005, middle + 0.005}) {
            const Real rounded = std::round(phi * 1000) / 1000;
            // A single-column isocratic setup whose X parameters are overwritten for each
            // substance.
            LCSetup one({"X"}, {builtin.column_lengths[c]}, {{"X", {0.0}}}, {{"X", {0.0}}}, 1.0,
                        8.0, {rounded}, {inf}, builtin.v0, rounded, 1.0);
            json times = json::object();
            for (const auto& name : builtin.substances) {
                one.logkw_values.at("X")[0] = builtin.logkw_values.at(name)[c];
                one.s_values.at("X")[0] = builtin.s_values.at(name)[c];
                times[name] = std::round(one.predict_rt("X") * 1e6) / 1e6;
            }
            // Times to a millionth; an error of a thousandth, as a
            // detector might give.
            runs.push_back({{"columns", {c}},
                            {"phi", rounded},
                            {"retention_times", times},
                            {"time_error", 0.001}});
        }
    }
    doc["runs"] = runs;
    return document_text(doc);
}

}  // namespace mirvane
