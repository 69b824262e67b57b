#pragma once

// The draws of the robustness figures: each substance's retention
// parameters drawn with its covariance, the program, dwell time and flow
// with their tolerances, and the peaks each draw gives. Values in, values
// out: the setup's facade feeds them.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "mirvane/base/types.h"
#include "mirvane/model/chain.h"
#include "mirvane/model/draw_stream.h"
#include "mirvane/model/program.h"
#include "mirvane/model/retention.h"

namespace mirvane {

// Standard deviations: of each switching time (minutes), of each phi
// (absolute), of the dwell time (minutes), and of v0 relative to it (0.01
// is 1 % of the flow).
struct Tolerances {
    Real step_times = 0.0;
    Real step_phis = 0.0;
    Real dwell_time = 0.0;
    Real v0 = 0.0;
};

// What every draw starts from: the separation as given. The pointers stay
// the caller's, valid while the draws are made.
struct DrawBase {
    const ColumnChain* chain;  // with plate heights
    ProgramView program;       // at the inlet
    Real v0;
    Real run_time;
    Real injection_sigma, extra_column_time, extra_column_sigma;
    Tolerances tolerances;
    // The substances drawn (each name once), their retention and how many
    // columns of the chain they have retention values for.
    std::vector<const std::string*> names;
    std::vector<Retention> retention;
    std::vector<std::size_t> columns;
    // Parameters per column of the model the draws walk: 2 for the straight
    // line, 3 for the curved one (a retention without s2 drawn with S2 0).
    std::size_t nparams = StraightLine::nparams;
};

namespace detail {

// Each substance's retention parameters drawn with its covariance (per
// substance, per parameter of the model, one value per column of the
// chain), independently between substances.
class ParameterDraws {
public:
    // `factors`: per substance of `base`, the factor of its covariance
    // (covariance_factor), or empty for none.
    ParameterDraws(const DrawBase& base, std::vector<RealVector> factors);
    // Numbers per draw.
    std::size_t size() const { return base_.size() * np_ * nc_; }
    void draw(DrawStream& z, Real* out) const;

private:
    // The curved model's draw of one column: its ln kw, S and S2 moved by
    // the covariance's d_lw, d_s and d_s2 through ln k at the phis `at`.
    void bend(std::pair<Real, Real> at, Real& lw, Real& s, Real& s2, Real d_lw, Real d_s,
              Real d_s2) const;

    std::size_t nc_, np_;
    std::vector<RealVector> factors_;
    std::vector<Retention> base_;
    // The curved model's: per substance and column, the phis its draws move
    // ln k at.
    std::vector<std::pair<Real, Real>> phis_;
};

// A batch of draws, each with its own program, flow and parameters, and
// the peaks they give.
class DrawEvaluator {
public:
    struct Outcome {
        Real min_rs = std::numeric_limits<Real>::infinity();  // with fewer than two peaks
        Real late = 0.0;  // minutes after run_time, summed over late peaks
        // The critical pair, as indices into the base's substances, the
        // first listed first.
        std::size_t first = 0, second = 0;
        bool failed = false;  // a walk failed
    };

    DrawEvaluator(const DrawBase& base, std::size_t batch);

    // Where draw b's parameters go (per substance: ln kw of each column,
    // then S of each, then S2 of each for the curved model), or where they
    // are (use_params).
    Real* params(std::size_t b);
    void use_params(std::size_t b, const Real* params) { draws_[b].params = params; }

    // Draw b's program and flow, from the normal numbers `normal()` gives:
    // each switching time and phi on its own, then dwell, then v0.
    template <class Normal>
    void set_program(std::size_t b, Normal&& normal) {
        const Tolerances& u = base_.tolerances;
        const ProgramView& nominal = base_.program;
        Real* times = times_.data() + b * nsteps_;
        Real* phis = phis_.data() + b * nsteps_;
        for (std::size_t i = 0; i < nsteps_; ++i) {
            times[i] = nominal.times[i] + (u.step_times > 0.0 ? u.step_times * normal() : 0.0);
            phis[i] = nominal.phis[i] + (u.step_phis > 0.0 ? u.step_phis * normal() : 0.0);
        }
        Draw& d = draws_[b];
        d.program = nominal;
        d.program.times = times;
        d.program.phis = phis;
        if (u.dwell_time > 0.0)
            d.program.dwell = std::max(0.0, d.program.dwell + u.dwell_time * normal());
        d.v0 = u.v0 > 0.0 ? base_.v0 * (1.0 + u.v0 * normal()) : base_.v0;
    }

    // The outcomes of draws 0 to count - 1, into out, each written once
    // when done: another thread may be writing the outcomes beside it. A
    // draw in which a walk fails is a failure, and nothing else of it
    // counts.
    void run(std::size_t count, Outcome* out);

    // Per substance of the base, in how many draws run so far its peak came
    // after run_time.
    const std::vector<long long>& late_counts() const { return late_counts_; }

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

    template <class Pieces>
    void walk_all(const Draw& d);
    void judge(Outcome& out);

    const DrawBase& base_;
    std::size_t nsubstances_, nsteps_;
    std::vector<Draw> draws_;
    RealVector times_, phis_, params_;
    std::vector<PeakOf> peaks_;  // in the order of the latest draw's times
    std::vector<long long> late_counts_;
};

}  // namespace detail

}  // namespace mirvane
