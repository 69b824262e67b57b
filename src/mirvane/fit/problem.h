#pragma once

// One substance's fit as a problem: its measured times, the runs' models
// that predict them from its parameters, and the box its search keeps to.
// Internal to the fit.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mirvane/base/error.h"
#include "mirvane/fit/runs.h"
#include "mirvane/model/retention.h"
#include "mirvane/model/walk.h"

namespace mirvane::fitting {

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
// S2 in a box: above -1, where the model ends, and up to a bend no
// reversed-phase retention shows.
constexpr Real min_s2 = -0.95;
constexpr Real max_s2 = 10.0;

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
    // the run's order, and their S2 where ln k bends (none: the straight
    // line); +inf where the walk fails.
    Real retention_time(const RealVector& lw, const RealVector& s,
                        const RealVector* s2 = nullptr) const {
        try {
            detail::NullSink none;
            const detail::WalkSubject who{
                &name,
                {lw.data(), s.data(), std::min(lw.size(), s.size()), s2 ? s2->data() : nullptr}};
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
    // Parameters per column, in the order the retention model keeps them:
    // ln kw and S (the straight line), and S2 where the fit takes the bend.
    std::size_t per_column = StraightLine::nparams;
    // With two parameters a column: the S2 every column keeps (none: the
    // straight line itself).
    std::optional<Real> fixed_s2;
    // With three: the curvature prior, and the columns it holds (those
    // whose S2 the runs do not determine), each adding the residual
    // (S2 - mean) / sd.
    Real prior_mean = 0, prior_sd = 1;
    std::vector<bool> prior_on;
    bool known_errors = false;
    RealVector phi_ref, s_max;  // the box, per entry of `columns`
    Real scale = 0;             // root of the sum of the squared weighted times
    mutable RealVector lw_, s_, s2_;

    std::size_t nparams() const { return per_column * columns.size(); }
    // Where parameter `k` (0 ln kw, 1 S, 2 S2) of entry `c` of `columns`
    // stands.
    Eigen::Index at(std::size_t c, std::size_t k) const {
        return static_cast<Eigen::Index>(per_column * c + k);
    }
    // The times, then a row for each column the prior holds.
    std::size_t nresiduals() const {
        return measures.size() +
               static_cast<std::size_t>(std::count(prior_on.begin(), prior_on.end(), true));
    }

    Real predict(const Measure& m, const Eigen::VectorXd& p) const {
        lw_.resize(m.params.size());
        s_.resize(m.params.size());
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            lw_[i] = p[at(m.params[i], 0)];
            s_[i] = p[at(m.params[i], 1)];
        }
        if (per_column == 2 && !fixed_s2) return m.model->retention_time(lw_, s_);
        s2_.resize(m.params.size());
        for (std::size_t i = 0; i < m.params.size(); ++i)
            s2_[i] = per_column == 3 ? p[at(m.params[i], 2)] : *fixed_s2;
        return m.model->retention_time(lw_, s_, &s2_);
    }

    // Weighted residuals; a failed walk gives one far larger than any
    // measured time, which steers the fit away. An S2 at -1 or below has
    // no model: the same.
    void residuals(const Eigen::VectorXd& p, Eigen::VectorXd& r) const {
        for (std::size_t i = 0; i < measures.size(); ++i) {
            const Measure& m = measures[i];
            const Real t = bent_too_far(p) ? inf : predict(m, p);
            const Real d = std::isfinite(t) ? t - m.time : 1e6 * (1 + m.time);
            r[static_cast<Eigen::Index>(i)] = d / m.sigma;
        }
        auto row = static_cast<Eigen::Index>(measures.size());
        for (std::size_t c = 0; c < prior_on.size(); ++c)
            if (prior_on[c]) r[row++] = (p[at(c, 2)] - prior_mean) / prior_sd;
    }

    bool bent_too_far(const Eigen::VectorXd& p) const {
        if (per_column != 3) return false;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!(p[at(c, 2)] > -1.0)) return true;
        return false;
    }

    Real sum_of_squares(const Eigen::VectorXd& p) const {
        Eigen::VectorXd r(static_cast<Eigen::Index>(nresiduals()));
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

Eigen::MatrixXd jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p);

// The box of the search from the phis the bands saw on each column, and
// the scale of the times.
void set_box(SubstanceProblem& pr, const RunsDocument& doc);

}  // namespace mirvane::fitting
