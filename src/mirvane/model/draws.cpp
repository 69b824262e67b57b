#include "mirvane/model/draws.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mirvane/base/error.h"
#include "mirvane/model/band.h"
#include "mirvane/model/peaks.h"
#include "mirvane/model/walk.h"

namespace mirvane::detail {

namespace {

// The curved model's draws move ln k at two phis and S2, each as the
// covariance says to first order, and take ln kw and S that meet them
// exactly: ln k is linear in ln kw and S once S2 is fixed. The two phis
// straddle the phi where the covariance knows ln k best, where the runs
// measured it. There the draw stays the covariance's Gaussian, where a draw
// of ln kw, S and S2 themselves (strongly correlated when the runs leave S2
// to the prior) bends through the model to ln k the runs never allowed,
// and robustness reads the bend as uncertainty.
constexpr Real phi_span = 0.2;
constexpr int phi_grid = 100;

// ln k at phi less ln kw, and its derivatives in S and S2.
struct Lnk {
    Real rest, d_s, d_s2;
};
Lnk lnk_parts(Real s, Real s2, Real phi) {
    const Real q = 1.0 + s2 * phi, w = phi / q;
    return {2.0 * std::log1p(s2 * phi) - s * w, -w, 2.0 * w + s * w * w};
}

}  // namespace

ParameterDraws::ParameterDraws(const DrawBase& base, std::vector<RealVector> factors)
    : nc_(base.chain->ncols()),
      np_(base.nparams),
      factors_(std::move(factors)),
      base_(base.retention) {
    if (np_ != NeueKuss::nparams) return;
    const std::size_t n = np_ * nc_;
    phis_.assign(base_.size() * nc_, {0.0, 1.0});
    for (std::size_t j = 0; j < base_.size(); ++j) {
        const RealVector& f = factors_[j];
        if (f.empty()) continue;
        for (std::size_t c = 0; c < nc_ && c < base_[j].ncols; ++c) {
            // The column's block of the covariance f f^T.
            Real cov[3][3];
            for (std::size_t p = 0; p < 3; ++p)
                for (std::size_t q = 0; q < 3; ++q) {
                    Real sum = 0.0;
                    for (std::size_t k = 0; k < n; ++k)
                        sum += f[(c * np_ + p) * n + k] * f[(c * np_ + q) * n + k];
                    cov[p][q] = sum;
                }
            const Retention& r = base_[j];
            Real best = 0.0, least = std::numeric_limits<Real>::infinity();
            for (int i = 0; i <= phi_grid; ++i) {
                const Real phi = static_cast<Real>(i) / phi_grid;
                const Lnk l = lnk_parts(r.s[c], r.s2 ? r.s2[c] : 0.0, phi);
                const Real g[3] = {1.0, l.d_s, l.d_s2};
                Real var = 0.0;
                for (std::size_t p = 0; p < 3; ++p)
                    for (std::size_t q = 0; q < 3; ++q) var += g[p] * cov[p][q] * g[q];
                if (var < least) {
                    least = var;
                    best = phi;
                }
            }
            const Real lo = std::min(1.0 - phi_span, std::max(0.0, best - phi_span / 2));
            phis_[j * nc_ + c] = {lo, lo + phi_span};
        }
    }
}

void ParameterDraws::bend(std::pair<Real, Real> at, Real& lw, Real& s, Real& s2, Real d_lw,
                          Real d_s, Real d_s2) const {
    const Lnk a = lnk_parts(s, s2, at.first), b = lnk_parts(s, s2, at.second);
    const Real y_a = lw + a.rest + d_lw + a.d_s * d_s + a.d_s2 * d_s2;
    const Real y_b = lw + b.rest + d_lw + b.d_s * d_s + b.d_s2 * d_s2;
    const Real s2_new = s2 + d_s2;
    // At -1 or below there is no model: the walk says so.
    if (!(s2_new > -1.0)) {
        lw += d_lw;
        s += d_s;
        s2 = s2_new;
        return;
    }
    const Lnk a2 = lnk_parts(0.0, s2_new, at.first), b2 = lnk_parts(0.0, s2_new, at.second);
    // y = ln kw + rest(S2) - S w(S2) at both phis.
    const Real s_new = ((y_a - a2.rest) - (y_b - b2.rest)) / (a2.d_s - b2.d_s);
    lw = y_a - a2.rest - a2.d_s * s_new;
    s = s_new;
    s2 = s2_new;
}

void ParameterDraws::draw(DrawStream& z, Real* out) const {
    const std::size_t np = np_;
    const std::size_t n = np * nc_;
    for (std::size_t j = 0; j < base_.size(); ++j) {
        Real* lw = out + j * n;
        Real* sv = lw + nc_;
        const Retention& r = base_[j];
        for (std::size_t c = 0; c < nc_; ++c) {
            lw[c] = c < r.ncols ? r.logkw[c] : 0.0;
            sv[c] = c < r.ncols ? r.s[c] : 0.0;
        }
        if (np == NeueKuss::nparams)
            for (std::size_t c = 0; c < nc_; ++c) sv[nc_ + c] = c < r.ncols && r.s2 ? r.s2[c] : 0.0;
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
        // The covariance orders the parameters column by column; the draw
        // keeps each parameter's columns together.
        if (np != NeueKuss::nparams) {
            for (std::size_t row = 0; row < n; ++row) {
                Real sum = 0.0;
                for (std::size_t k = 0; k < n; ++k) sum += f[row * n + k] * w[k];
                lw[(row % np) * nc_ + row / np] += sum;
            }
            continue;
        }
        for (std::size_t c = 0; c < nc_; ++c) {
            Real d[NeueKuss::nparams];
            for (std::size_t p = 0; p < np; ++p) {
                const std::size_t row = c * np + p;
                Real sum = 0.0;
                for (std::size_t k = 0; k < n; ++k) sum += f[row * n + k] * w[k];
                d[p] = sum;
            }
            bend(phis_[j * nc_ + c], lw[c], sv[c], sv[nc_ + c], d[0], d[1], d[2]);
        }
    }
}

DrawEvaluator::DrawEvaluator(const DrawBase& base, std::size_t batch)
    : base_(base),
      nsubstances_(base.names.size()),
      nsteps_(base.program.nsteps),
      draws_(batch),
      times_(batch * nsteps_),
      phis_(batch * nsteps_),
      peaks_(nsubstances_),
      late_counts_(nsubstances_, 0) {
    for (std::size_t j = 0; j < nsubstances_; ++j) peaks_[j].index = j;
}

Real* DrawEvaluator::params(std::size_t b) {
    const std::size_t per = nsubstances_ * base_.nparams * base_.chain->ncols();
    if (params_.empty()) params_.resize(draws_.size() * per);
    Real* p = params_.data() + b * per;
    draws_[b].params = p;
    return p;
}

void DrawEvaluator::run(std::size_t count, Outcome* out) {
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

// Walks every substance under draw d, each to the place its peak had in the
// draw before, so that the peaks come nearly sorted. walk() would check the
// program and choose its pieces for each substance; here both happen once
// a draw (sharing walk()'s body instead changed how the compiler inlines
// "Resolution": 4 % slower).
template <class Pieces>
void DrawEvaluator::walk_all(const Draw& d) {
    if (peaks_.empty()) return;
    const ColumnChain& chain = *base_.chain;
    const std::size_t nc = chain.ncols();
    require_program(nc, d.program.nsteps, *base_.names[peaks_[0].index]);
    const BandSink injected = injected_band(chain.plate_heights, d.v0, base_.injection_sigma,
                                            base_.extra_column_time, base_.extra_column_sigma);
    for (PeakOf& peak : peaks_) {
        const std::size_t j = peak.index;
        const Real* lw = d.params + j * base_.nparams * nc;
        const WalkSubject who{
            base_.names[j],
            {lw, lw + nc, base_.columns[j], base_.nparams == 3 ? lw + 2 * nc : nullptr}};
        BandSink band = injected;
        WalkEnd end;
        const bool done = who.retention.s2
                              ? walk_curved_events<false>(chain, d.program, d.v0, who, band, end)
                              : walk_events<false>(chain, Pieces(d.program), d.v0, who, band, end);
        if (!done) throw_walk_failure(chain, d.program, d.v0, who);
        peak.time = base_.extra_column_time == 0.0 ? end.t : end.t + base_.extra_column_time;
        peak.sigma = band.sigma();
    }
}

// How late the peaks are, the smallest resolution of neighbouring peaks,
// and their pair.
void DrawEvaluator::judge(Outcome& out) {
    // A handful of peaks, nearly in order: an insertion sort. Ties go by
    // substance, so that the draws before do not show.
    for (std::size_t j = 1; j < nsubstances_; ++j) {
        const PeakOf p = peaks_[j];
        std::size_t k = j;
        for (; k > 0 && p.before(peaks_[k - 1]); --k) peaks_[k] = peaks_[k - 1];
        peaks_[k] = p;
    }
    // Added up in the order of the times, which the draws before do not
    // change.
    for (const PeakOf& p : peaks_)
        if (p.time > base_.run_time) {
            out.late += p.time - base_.run_time;
            ++late_counts_[p.index];
        }
    for (std::size_t j = 0; j + 1 < nsubstances_; ++j) {
        const Real rs =
            resolution(peaks_[j].time, peaks_[j].sigma, peaks_[j + 1].time, peaks_[j + 1].sigma);
        if (rs < out.min_rs || j == 0) {
            // A pair is the same whichever of the two comes first.
            out.min_rs = rs;
            out.first = std::min(peaks_[j].index, peaks_[j + 1].index);
            out.second = std::max(peaks_[j].index, peaks_[j + 1].index);
        }
    }
}

}  // namespace mirvane::detail
