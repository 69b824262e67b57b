#include "mirvane/fit/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/fit/descent.h"
#include "mirvane/fit/diagnostics.h"
#include "mirvane/fit/problem.h"
#include "mirvane/fit/search.h"
#include "mirvane/fit/starts.h"

namespace mirvane {

using namespace fitting;

namespace {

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
    Descent best = all_known ? descend(pr, start) : search(pr, start, unknown);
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
        const Eigen::Index i = pr.at(c, 0);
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
        out.logkw_error[pr.columns[c]] = errors[static_cast<std::size_t>(pr.at(c, 0))];
        out.s_error[pr.columns[c]] = errors[static_cast<std::size_t>(pr.at(c, 1))];
    }
    // The covariance sigma^2 V S^-2 V^T, placed at the measured columns.
    const Eigen::MatrixXd covariance =
        scaled * scaled.transpose() / (doc.logk_factor * doc.logk_factor);
    const std::size_t per = pr.per_column, size = per * total;
    out.covariance.assign(size * size, 0.0);
    for (std::size_t a = 0; a < static_cast<std::size_t>(n); ++a)
        for (std::size_t b = 0; b < static_cast<std::size_t>(n); ++b) {
            const std::size_t ga = per * pr.columns[a / per] + a % per,
                              gb = per * pr.columns[b / per] + b % per;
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
