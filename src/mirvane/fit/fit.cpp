#include "mirvane/fit/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <optional>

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

// Searches again, from other seeds, where an optimum should fit every time
// and the end misses them by more than this share of the times.
constexpr std::uint64_t extra_rounds = 3;
constexpr Real root_miss = 1e-8;

// The error of a time where the runs give none: from the residuals at
// `x` over the parameters `told` leaves free; none with no residual left.
std::optional<Real> time_sigma(const SubstanceProblem& pr, const Eigen::VectorXd& x,
                               Eigen::Index told) {
    if (pr.known_errors) return 1.0;
    const auto m = static_cast<Eigen::Index>(pr.measures.size());
    if (m <= told) return std::nullopt;
    Eigen::VectorXd r(static_cast<Eigen::Index>(pr.nresiduals()));
    pr.residuals(x, r);
    return r.head(m).stableNorm() / std::sqrt(static_cast<Real>(m - told));
}

// The runs' bend: from the straight lines' optimum `p2` of `straight`, the
// fit takes S2 of every column it was measured on. The runs determine an
// S2 where its column of the Jacobian, added to ln kw and S of every
// column, keeps the times telling them apart, and where the times alone,
// with their errors, pin it tighter than the prior does; those are fitted
// by least squares alone. The prior holds the others, so that their
// estimate is the posterior optimum and their covariance carries the
// prior's width: a bend the runs barely tell is not taken from them with
// a spread of thousands.
FittedSubstance fit_bend(const SubstanceProblem& straight, const Eigen::VectorXd& p2,
                         const RunsDocument& doc) {
    SubstanceProblem pr = straight;
    const CurvaturePrior& prior = doc.curvature_prior;
    pr.per_column = 3;
    pr.fixed_s2.reset();
    pr.prior_mean = prior.mean;
    pr.prior_sd = prior.sd;
    const std::size_t ncols = pr.columns.size();
    pr.prior_on.assign(ncols, false);
    Eigen::VectorXd p(static_cast<Eigen::Index>(pr.nparams()));
    for (std::size_t c = 0; c < ncols; ++c) {
        p[pr.at(c, 0)] = p2[straight.at(c, 0)];
        p[pr.at(c, 1)] = p2[straight.at(c, 1)];
        p[pr.at(c, 2)] = straight.fixed_s2 ? *straight.fixed_s2 : 0.0;
    }

    auto submatrix = [](const Eigen::MatrixXd& J, const std::vector<Eigen::Index>& cols) {
        Eigen::MatrixXd sub(J.rows(), static_cast<Eigen::Index>(cols.size()));
        for (std::size_t k = 0; k < cols.size(); ++k)
            sub.col(static_cast<Eigen::Index>(k)) = J.col(cols[k]);
        return sub;
    };
    const Eigen::MatrixXd J = jacobian(pr, p);
    std::vector<Eigen::Index> kept;
    for (std::size_t c = 0; c < ncols; ++c) {
        kept.push_back(pr.at(c, 0));
        kept.push_back(pr.at(c, 1));
    }
    for (std::size_t c = 0; c < ncols; ++c) {
        std::vector<Eigen::Index> trial = kept;
        trial.push_back(pr.at(c, 2));
        const Eigen::MatrixXd sub = submatrix(J, trial);
        const bool told = static_cast<Eigen::Index>(trial.size()) <= sub.rows() &&
                          sub.allFinite() &&
                          full_rank(Eigen::JacobiSVD<Eigen::MatrixXd>(sub).singularValues());
        if (told)
            kept = std::move(trial);
        else
            pr.prior_on[c] = true;
    }

    // Descents from the straight lines and from bends either way.
    auto descend_bends = [&] {
        for (std::size_t c = 0; c < ncols; ++c) p[pr.at(c, 2)] = prior.mean;
        Descent best = descend(pr, p);
        for (const Real shift : {-1.0, 1.0, 2.0}) {
            Eigen::VectorXd q = p;
            for (std::size_t c = 0; c < ncols; ++c)
                q[pr.at(c, 2)] = std::max(prior.mean + shift * prior.sd, min_s2);
            const Descent d = descend(pr, q);
            if (better(d, best)) best = d;
        }
        return best;
    };
    Descent best = descend_bends();
    // At the optimum, the spread the times alone leave each S2 they were
    // taken from; where it is no narrower than the prior, the prior holds
    // it and the fit runs again. Each round hands one more column to the
    // prior, so this ends.
    for (bool moved = true; moved;) {
        moved = false;
        const auto told = static_cast<Eigen::Index>(kept.size());
        const std::optional<Real> sigma = time_sigma(pr, best.p, told);
        if (!sigma) break;  // as many times as parameters: they fit exactly
        Eigen::MatrixXd sub = submatrix(jacobian(pr, best.p), kept)
                                  .topRows(static_cast<Eigen::Index>(pr.measures.size()));
        sub /= *sigma;
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(sub, Eigen::ComputeThinV);
        const Eigen::VectorXd sv = svd.singularValues();
        if (!sub.allFinite() || !sv.allFinite() || !(sv.minCoeff() > 0)) break;
        const Eigen::MatrixXd scaled = svd.matrixV() * sv.cwiseInverse().asDiagonal();
        for (std::size_t c = 0; c < ncols; ++c) {
            const auto at = std::find(kept.begin(), kept.end(), pr.at(c, 2));
            if (at == kept.end()) continue;
            const Real spread = scaled.row(at - kept.begin()).stableNorm();
            if (!(spread < prior.sd)) {
                pr.prior_on[c] = true;
                kept.erase(at);
                moved = true;
            }
        }
        if (moved) best = descend_bends();
    }
    const Eigen::VectorXd& x = best.p;

    FittedSubstance out;
    out.name = pr.name;
    const std::size_t total = doc.column_lengths.size();
    for (auto* v : {&out.logkw, &out.s, &out.logkw_error, &out.s_error, &out.s2, &out.s2_error})
        v->assign(total, std::nullopt);
    out.s2_from_runs.assign(total, std::nullopt);
    const auto m = static_cast<Eigen::Index>(pr.measures.size());
    const auto told = static_cast<Eigen::Index>(kept.size());
    out.degrees_of_freedom = m - told;
    for (std::size_t c = 0; c < ncols; ++c) {
        const std::size_t col = pr.columns[c];
        out.logkw[col] = x[pr.at(c, 0)] / doc.logk_factor;
        out.s[col] = x[pr.at(c, 1)] / doc.logk_factor;
        out.s2[col] = x[pr.at(c, 2)];
        out.s2_from_runs[col] = !pr.prior_on[c];
        if (!std::isfinite(*out.logkw[col]) || !std::isfinite(*out.s[col]) ||
            !std::isfinite(*out.s2[col]))
            throw Error("FitError", "substance '" + pr.name + "': its parameters on " +
                                        column_name(col) + " leave the range of numbers");
    }
    for (const auto& measure : pr.measures)
        if (!std::isfinite(pr.predict(measure, x)))
            not_reached(pr, best.ss,
                        "the band of run " + std::to_string(measure.run) +
                            " does not leave the columns with the bend");

    // The covariance: (J^T J / sigma^2 + the prior's precision)^-1, sigma
    // the error of a time as the straight fit takes it.
    const std::optional<Real> known = time_sigma(pr, x, told);
    if (!known) {
        out.errors_note =
            "as many times as parameters the runs determine and no time_error: nothing "
            "estimates the error of a time";
        return out;
    }
    const Real sigma = *known;
    Eigen::MatrixXd Jw = jacobian(pr, x);
    Jw.topRows(m) /= sigma;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Jw, Eigen::ComputeThinV);
    const Eigen::VectorXd sv = svd.singularValues();
    // The prior's rows keep it of full rank; only numbers can fail it.
    if (!Jw.allFinite() || !sv.allFinite() || !(sv.minCoeff() > 0)) {
        out.errors_note = "the standard errors are beyond the range of numbers";
        return out;
    }
    const Eigen::MatrixXd scaled = svd.matrixV() * sv.cwiseInverse().asDiagonal();
    const auto n = static_cast<Eigen::Index>(pr.nparams());
    // ln kw and S in the document's logarithm; S2 is the same in every one.
    auto factor = [&](Eigen::Index i) { return i % 3 == 2 ? 1.0 : doc.logk_factor; };
    for (std::size_t c = 0; c < ncols; ++c) {
        const std::size_t col = pr.columns[c];
        out.logkw_error[col] = scaled.row(pr.at(c, 0)).stableNorm() / std::abs(doc.logk_factor);
        out.s_error[col] = scaled.row(pr.at(c, 1)).stableNorm() / std::abs(doc.logk_factor);
        out.s2_error[col] = scaled.row(pr.at(c, 2)).stableNorm();
        for (const auto* e : {&out.logkw_error[col], &out.s_error[col], &out.s2_error[col]})
            if (!std::isfinite(**e)) {
                for (auto* v : {&out.logkw_error, &out.s_error, &out.s2_error})
                    v->assign(total, std::nullopt);
                out.errors_note = "the standard errors are beyond the range of numbers";
                return out;
            }
    }
    const Eigen::MatrixXd covariance = scaled * scaled.transpose();
    const std::size_t size = 3 * total;
    out.covariance.assign(size * size, 0.0);
    for (Eigen::Index a = 0; a < n; ++a)
        for (Eigen::Index b = 0; b < n; ++b) {
            const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
            const std::size_t ga = 3 * pr.columns[ua / 3] + ua % 3,
                              gb = 3 * pr.columns[ub / 3] + ub % 3;
            out.covariance[ga * size + gb] = covariance(a, b) / (factor(a) * factor(b));
        }
    return out;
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
    Descent best = all_known ? descend(pr, start) : search(pr, start, unknown);
    if (any_known && !exact(pr, best) && !acceptable(pr, best)) {
        const Descent again = search(pr, start, std::vector<bool>(known.size(), true));
        if (better(again, best)) best = again;
    }
    // With no more times than parameters, the optimum fits every time; an
    // end that misses them is a local one: hop again from other seeds.
    if (pr.measures.size() <= pr.nparams())
        for (std::uint64_t round = 1;
             round <= extra_rounds &&
             pr.sum_of_squares(best.p) > root_miss * pr.scale * root_miss * pr.scale;
             ++round) {
            const Descent again =
                search(pr, best.p, std::vector<bool>(known.size(), true), hop_seed + round);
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

    if (doc.curvature_prior.fitted()) return fit_bend(pr, p, doc);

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

    // An S2 the prior holds: the same on every column, known exactly.
    if (pr.fixed_s2) {
        out.s2.assign(total, std::nullopt);
        out.s2_error.assign(total, std::nullopt);
        out.s2_from_runs.assign(total, std::nullopt);
        for (std::size_t col : pr.columns) {
            out.s2[col] = *pr.fixed_s2;
            out.s2_error[col] = 0.0;
            out.s2_from_runs[col] = false;
        }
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
    // With a fixed S2, its rows stand there as zeros.
    const std::size_t per = pr.per_column, out_per = pr.fixed_s2 ? 3 : per, size = out_per * total;
    out.covariance.assign(size * size, 0.0);
    for (std::size_t a = 0; a < static_cast<std::size_t>(n); ++a)
        for (std::size_t b = 0; b < static_cast<std::size_t>(n); ++b) {
            const std::size_t ga = out_per * pr.columns[a / per] + a % per,
                              gb = out_per * pr.columns[b / per] + b % per;
            out.covariance[ga * size + gb] =
                covariance(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
        }
    return out;
}

// The problem of one substance: its times, each with the run's model and
// the run's columns among those it was measured on. Throws Error
// ("FitError") naming it: a time before the columns' dead time, or fewer
// times than parameters.
SubstanceProblem make_problem(const RunsDocument& doc, const std::string& name,
                              const std::vector<RunModel>& models) {
    SubstanceProblem pr;
    pr.name = name;
    bool all_errors = true;
    for (std::size_t r = 0; r < doc.runs.size(); ++r)
        for (const auto& [n, t] : doc.runs[r].retention_times)
            if (n == name) {
                const ScoutingRun& run = doc.runs[r];
                Real length = 0;
                for (std::size_t c : run.columns) length += doc.column_lengths[c];
                const Real dead = length / doc.v0 + doc.extra_column_time;
                if (!(t > dead))
                    throw Error(
                        "FitError",
                        "substance '" + name + "': its retention time " + format_target(t) +
                            " min in run " + std::to_string(r) + " is not after the dead time " +
                            format_fixed(dead, 4) + " min of the run's columns" +
                            (doc.extra_column_time > 0 ? " (and the extra-column time)" : "") +
                            ": no band leaves before the mobile phase");
                for (std::size_t c : run.columns)
                    if (std::find(pr.columns.begin(), pr.columns.end(), c) == pr.columns.end())
                        pr.columns.push_back(c);
                pr.measures.push_back({r, t, 1.0, &models[r], {}});
                all_errors = all_errors && run.time_error.has_value();
            }
    if (pr.measures.empty()) return pr;
    std::sort(pr.columns.begin(), pr.columns.end());
    pr.known_errors = all_errors;
    // The straight lines first; an S2 the prior holds at another mean
    // bends them from the start.
    if (doc.curvature_prior.mean != 0.0) pr.fixed_s2 = doc.curvature_prior.mean;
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
    return pr;
}

// What reversed-phase retention gives, natural logarithm: kw up to about
// 1e11 and S up to about 60 (large molecules); beyond, the fit more likely
// ended at a far local optimum or a time is wrong.
constexpr Real plausible_logkw = 25.0;
constexpr Real plausible_s = 60.0;
// Residuals above this share of the times (RMS) are more than the rounding
// of the times.
constexpr Real missed_share = 1e-4;

// What the fit of `f` gives reason to doubt, said in `warnings`.
void doubts(const SubstanceProblem& pr, const FittedSubstance& f, const RunsDocument& doc,
            std::vector<std::string>& warnings) {
    const std::string who = "substance '" + pr.name + "'";
    // Residuals far above the errors of the times, with the values fitted
    // (and their bend, if any).
    SubstanceProblem times = pr;
    times.prior_on.clear();
    times.fixed_s2.reset();
    if (!f.s2.empty()) times.per_column = 3;
    Eigen::VectorXd p(static_cast<Eigen::Index>(times.nparams()));
    for (std::size_t c = 0; c < pr.columns.size(); ++c) {
        p[times.at(c, 0)] = *f.logkw[pr.columns[c]] * doc.logk_factor;
        p[times.at(c, 1)] = *f.s[pr.columns[c]] * doc.logk_factor;
        if (!f.s2.empty()) p[times.at(c, 2)] = *f.s2[pr.columns[c]];
    }
    Eigen::VectorXd r(static_cast<Eigen::Index>(pr.measures.size()));
    times.residuals(p, r);
    const auto n = static_cast<Eigen::Index>(pr.nparams());
    // The residuals as shares of their times, root mean square.
    Real relative = 0;
    for (std::size_t i = 0; i < pr.measures.size(); ++i) {
        const Real d = r[static_cast<Eigen::Index>(i)] * pr.measures[i].sigma / pr.measures[i].time;
        relative += d * d;
    }
    relative = std::sqrt(relative / static_cast<Real>(pr.measures.size()));
    if (!within_time_errors(pr, r, std::min(n, r.size()))) {
        Real worst = 0, sum = 0;
        for (std::size_t i = 0; i < pr.measures.size(); ++i) {
            const Real d = r[static_cast<Eigen::Index>(i)] * pr.measures[i].sigma;
            worst = std::max(worst, std::abs(d));
            sum += d * d;
        }
        const Real rms = std::sqrt(sum / static_cast<Real>(pr.measures.size()));
        warnings.push_back(
            who + ": its times miss the fit by up to " + format_fixed(worst, 4) + " min (RMS " +
            format_fixed(rms, 4) + " min), far more than " +
            (pr.known_errors ? std::string("the runs' time_error allows")
                             : std::string("a detector's timing allows (about 1 % of a time)")) +
            ": are the times in seconds, is the dwell time right, or is a peak mislabelled?");
    }
    for (std::size_t c = 0; c < pr.columns.size(); ++c) {
        const std::size_t col = pr.columns[c];
        const std::string where = who + " on " + column_name(col);
        const Real lw = *f.logkw[col], sv = *f.s[col];
        if (!(sv * doc.logk_factor > 0))
            warnings.push_back(where + ": S is " + format_target(sv) +
                               ", so k rises with phi: is a phi typed in percent, or a peak "
                               "mislabelled?");
        // Far outside, and missing the times: values that reproduce them
        // are what the runs say, however far out.
        if ((lw * doc.logk_factor > plausible_logkw || sv * doc.logk_factor > plausible_s) &&
            relative > missed_share)
            warnings.push_back(
                where + ": log kw " + format_target(lw) + " and S " + format_target(sv) +
                " are far outside what reversed-phase retention gives (log kw up "
                "to about " +
                format_fixed(plausible_logkw / doc.logk_factor, 1) + ", S up to about " +
                format_fixed(plausible_s / doc.logk_factor, 1) +
                " in this logarithm): with residuals of " + format_fixed(100 * relative, 3) +
                " % the fit may have ended at a far local optimum, or a time is "
                "wrong; a run at another phi on this column pins it down");
        // A bend at the model's end: k falls to nothing toward phi 1, which
        // no reversed-phase retention does; what draws from there walk is
        // the model's edge, not the chemistry.
        if (!f.s2.empty() && f.s2[col] && *f.s2[col] < min_s2)
            warnings.push_back(where + ": S2 is " + format_fixed(*f.s2[col], 3) +
                               ", at the end of the curved model (it needs S2 above -1): the "
                               "runs do not follow it there, and its errors say nothing; is a "
                               "time wrong, or is a run on this column at phis far from the "
                               "others?");
    }
}

}  // namespace

FitResult fit_retention(const RunsDocument& doc) {
    std::vector<RunModel> models;
    models.reserve(doc.runs.size());
    for (const ScoutingRun& run : doc.runs) models.emplace_back(doc, run);

    FitResult result;
    result.warnings = doc.left_out;
    // Every problem is set up (and checked) before any is fitted; a
    // substance that cannot be fitted is said, and the others are fitted
    // all the same.
    std::vector<SubstanceProblem> problems;
    for (std::size_t si = 0; si < doc.substances.size(); ++si) {
        const std::string& name = doc.substances[si];
        if (std::find(doc.substances.begin(),
                      doc.substances.begin() + static_cast<std::ptrdiff_t>(si),
                      name) != doc.substances.begin() + static_cast<std::ptrdiff_t>(si))
            continue;
        try {
            SubstanceProblem pr = make_problem(doc, name, models);
            if (!pr.measures.empty()) problems.push_back(std::move(pr));
        } catch (const Error& e) {
            result.failures.push_back({name, e.what()});
        }
    }

    for (const SubstanceProblem& pr : problems) {
        try {
            result.substances.push_back(fit_substance(pr, doc));
            doubts(pr, result.substances.back(), doc, result.warnings);
        } catch (const Error& e) {
            result.failures.push_back({pr.name, e.what()});
        }
    }
    // With nothing fitted, the first failure is the answer.
    if (result.substances.empty() && !result.failures.empty())
        throw Error("FitError", result.failures.front().message);
    // In the document's order of substances.
    std::stable_sort(result.failures.begin(), result.failures.end(),
                     [&](const FitFailure& a, const FitFailure& b) {
                         return std::find(doc.substances.begin(), doc.substances.end(), a.name) <
                                std::find(doc.substances.begin(), doc.substances.end(), b.name);
                     });

    // Residuals with the fitted parameters, run by run.
    Real sum = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < doc.runs.size(); ++r) {
        for (const auto& [name, measured] : doc.runs[r].retention_times) {
            const FittedSubstance* f = nullptr;
            for (const auto& s : result.substances)
                if (s.name == name) f = &s;
            if (!f) continue;
            RealVector lw, s, s2;
            for (std::size_t c : doc.runs[r].columns) {
                lw.push_back(*f->logkw[c] * doc.logk_factor);
                s.push_back(*f->s[c] * doc.logk_factor);
                if (!f->s2.empty()) s2.push_back(*f->s2[c]);
            }
            const Real predicted = models[r].retention_time(lw, s, f->s2.empty() ? nullptr : &s2);
            result.residuals.push_back({r, name, measured, predicted});
            sum += (predicted - measured) * (predicted - measured);
            ++count;
        }
    }
    result.rms_residual = count ? std::sqrt(sum / static_cast<Real>(count)) : 0.0;
    return result;
}

}  // namespace mirvane
