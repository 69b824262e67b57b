#pragma once

// Retention models: how a substance's retention factor k depends on phi on
// one column, and the closed forms that keep the walk exact on the pieces
// of a program. A model is a policy of the walk beside its Pieces and Sink.
//
// Where a new model goes: a policy here (ln k, the phi at a given ln k,
// the local slope, the closed forms of a linear piece and the band's
// travel term along one), the walk's piece helpers (walk.h) where its
// closed forms differ, and the number of parameters per column, which the
// documents, the fit and the robustness draws read from the policy.

#include <cmath>
#include <cstddef>
#include <limits>

#include "mirvane/base/types.h"

namespace mirvane {

// One substance's retention on the columns of a chain as the walk reads
// it, natural logarithm: per parameter of the model, one value per column,
// for the first `ncols` columns.
struct Retention {
    const Real* logkw;
    const Real* s;
    std::size_t ncols;
};

namespace detail {

// expm1(x) / x and log1p(x) / x, 1 at 0: the closed forms of a linear
// piece, without cancellation as the slope goes to 0.
inline Real expm1_ratio(Real x) { return x == 0.0 ? 1.0 : std::expm1(x) / x; }
inline Real log1p_ratio(Real x) { return x == 0.0 ? 1.0 : std::log1p(x) / x; }

}  // namespace detail

// ln k = ln kw - S phi: the straight line of linear solvent strength.
struct StraightLine {
    // Parameters per column, in the order every vector of them keeps: ln
    // kw, then S.
    static constexpr std::size_t nparams = 2;

    // ln k on column c at phi.
    static Real lnk(const Retention& r, std::size_t c, Real phi) {
        return r.logkw[c] - phi * r.s[c];
    }
    // -d ln k / d phi on column c: how fast k falls as phi rises.
    static Real slope(const Retention& r, std::size_t c, Real) { return r.s[c]; }
    // The phi at which ln k is `lnk` (from 1 / S; infinite for S = 0).
    static Real phi_at(Real logkw, Real s, Real lnk) { return (logkw - lnk) / s; }

    // On a piece where phi rises linearly, ln k = lnk - p u after inlet
    // time u (p = S dphi/dtau), and dz = v0 du / k. The distance travelled
    // in inlet time u:
    //   v0 e^-lnk (e^(p u) - 1) / p,
    // and the inlet time to travel dz, where the band gets there:
    //   ln(1 + p k dz / v0) / p, which exists only while 1 + p k dz / v0 > 0.
    static Real ramp_distance(Real lnk, Real k, Real p, Real u, Real v0) {
        if (u == 0.0) return 0.0;
        const Real d = v0 / k * u * detail::expm1_ratio(p * u);
        if (std::isfinite(d) || !(p > 0.0)) return d;
        // k so large at the start that 1 / k underflows: the term that grows.
        return v0 / p * std::exp(p * u - lnk);
    }
    static Real ramp_time(Real lnk, Real k, Real p, Real dz, Real v0) {
        if (dz == 0.0) return 0.0;
        const Real a = dz * k / v0;  // the time at the starting k
        const Real x = p * a;
        if (std::isfinite(x))
            return x > -1.0 ? a * detail::log1p_ratio(x) : std::numeric_limits<Real>::infinity();
        // k overflows at the start: a falling k frees the band after about
        // (ln(p dz / v0) + lnk) / p; a rising one never does.
        return p > 0.0 ? (std::log(p * dz / v0) + lnk) / p : std::numeric_limits<Real>::infinity();
    }

    // The band's variance carried along a ramp, as U = (v0 k omega)^2 with
    // omega = sigma_t / k, which phi does not change: travel adds (H / v0)
    // (1 + k)^2 / k^3 dtau to omega^2. k goes from k to k_end = k r along
    // it, with r = exp(-p u) and `one_less_r_over_p` = (1 - r) / p, the
    // integral of r.
    static Real band_along_ramp(Real u_in, Real k_end, Real r, Real one_less_r_over_p, Real v0,
                                Real h) {
        return r * r * u_in + std::abs(v0) * h * one_less_r_over_p *
                                  ((1.0 + r + r * r) / (3.0 * k_end) + (1.0 + r) + k_end);
    }
};

}  // namespace mirvane
