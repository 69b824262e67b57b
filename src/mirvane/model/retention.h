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
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "mirvane/base/types.h"

namespace mirvane {

// One substance's retention on the columns of a chain as the walk reads
// it, natural logarithm: per parameter of the model, one value per column,
// for the first `ncols` columns. Without `s2` the straight line; with it
// the curved model (NeueKuss).
struct Retention {
    const Real* logkw;
    const Real* s;
    std::size_t ncols;
    const Real* s2 = nullptr;
};

namespace detail {

// expm1(x) / x and log1p(x) / x, 1 at 0: the closed forms of a linear
// piece, without cancellation as the slope goes to 0.
inline Real expm1_ratio(Real x) { return x == 0.0 ? 1.0 : std::expm1(x) / x; }
inline Real log1p_ratio(Real x) { return x == 0.0 ? 1.0 : std::log1p(x) / x; }

// 1 / (n! (n + J + 1)), n = 0 .. 17: the series of E_J (NeueKuss).
template <int J>
struct MomentSeries {
    Real c[18];
    constexpr MomentSeries() : c{} {
        Real fact = 1.0;
        for (int n = 0; n < 18; ++n) {
            if (n > 0) fact *= n;
            c[n] = 1.0 / (fact * (n + J + 1));
        }
    }
    constexpr Real operator[](int n) const { return c[n]; }
};
template <int J>
inline constexpr MomentSeries<J> moment_series{};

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

// ln k = ln kw + 2 ln(1 + S2 phi) - S phi / (1 + S2 phi): the curved
// model (Neue and Kuss), S2 = 0 being the straight line. In w = phi / (1 +
// S2 phi) it reads k = kw (1 + S2 phi)^2 exp(-S w), and dphi / k = exp(S w)
// dw / kw, so a linear piece keeps closed forms in w. S2 > -1 keeps 1 + S2
// phi above 0 for phi from 0 to 1.
struct NeueKuss {
    // Per column: ln kw, S, S2.
    static constexpr std::size_t nparams = 3;

    static Real lnk_at(Real logkw, Real s, Real s2, Real phi) {
        if (s2 == 0.0) return logkw - phi * s;
        return logkw + 2.0 * std::log1p(s2 * phi) - s * phi / (1.0 + s2 * phi);
    }
    static Real lnk(const Retention& r, std::size_t c, Real phi) {
        return lnk_at(r.logkw[c], r.s[c], r.s2[c], phi);
    }
    // k itself, as kw q^2 exp(-S phi / q) with q = 1 + S2 phi: a product
    // in place of a logarithm, ln k where the product leaves the normal
    // numbers. `exp` is the walk's exponential.
    // With S2 = 0 it is exp(ln kw - S phi) to the last bit (q is 1), so
    // there is no test for it.
    template <class Exp>
    static Real k_at(Real logkw, Real s, Real s2, Real phi, Exp exp) {
        const Real q = 1.0 + s2 * phi;
        const Real k = exp(logkw - s * phi / q) * (q * q);
        // k a normal number: one unsigned comparison of its bits (0, the
        // subnormals, infinities, NaN and anything negative wrap past it).
        std::uint64_t bits;
        std::memcpy(&bits, &k, sizeof bits);
        constexpr std::uint64_t lowest = 0x0010000000000000, past = 0x7ff0000000000000;
        if (bits - lowest < past - lowest) return k;
        return exp(lnk_at(logkw, s, s2, phi));
    }
    // -d ln k / d phi = S / q^2 - 2 S2 / q, q = 1 + S2 phi: the local slope.
    static Real slope_at(Real s, Real s2, Real phi) {
        const Real q = 1.0 + s2 * phi;
        return s / (q * q) - 2.0 * s2 / q;
    }
    static Real slope(const Retention& r, std::size_t c, Real phi) {
        return slope_at(r.s[c], r.s2[c], phi);
    }

    // Where |ln k| <= limit within phi 0 .. 1, for S2 not 0: `from` the
    // first phi where ln k has fallen to limit (0 where it is there at phi
    // 0, 1 where it never is), `to` the last where it is still at least
    // -limit (1 where it is at phi 1, 0 where it never is). In w = phi / (1
    // + S2 phi), ln k = ln kw - 2 ln(1 - S2 w) - S w is convex, falling
    // down to its lowest point and rising after it, so each crossing lies
    // where it is monotone and bisection finds it.
    static void phi_range(Real logkw, Real s, Real s2, Real limit, Real& from, Real& to) {
        const auto f = [&](Real w) { return logkw - 2.0 * std::log1p(-s2 * w) - s * w; };
        const auto phi_of = [&](Real w) { return w / (1.0 - s2 * w); };
        const Real w1 = 1.0 / (1.0 + s2);  // phi = 1
        // The lowest point: d ln k / dw = 2 S2 / (1 - S2 w) - S = 0.
        Real wm = w1;
        if (!(2.0 * s2 - s < 0.0))
            wm = 0.0;
        else if (2.0 * s2 / (1.0 - s2 * w1) - s > 0.0)
            wm = (1.0 - 2.0 * s2 / s) / s2;
        // The w in [lo, hi] where f, falling there, passes `level`.
        const auto crossing = [&](Real lo, Real hi, Real level) {
            for (int i = 0; i < 200 && lo < hi; ++i) {
                const Real mid = 0.5 * (lo + hi);
                if (mid <= lo || mid >= hi) break;
                (f(mid) > level ? lo : hi) = mid;
            }
            return phi_of(0.5 * (lo + hi));
        };
        if (f(0.0) <= limit)
            from = 0.0;
        else if (!(f(wm) <= limit))
            from = 1.0;
        else
            from = crossing(0.0, wm, limit);
        if (f(w1) >= -limit)
            to = 1.0;
        else if (!(f(0.0) >= -limit))
            to = 0.0;
        else
            to = crossing(0.0, wm, -limit);
    }

    // Where a band meets the outlet on a piece where phi rises as phi0 + b
    // u with inlet time u: it starts at k0 (ln k0 = lnk0, q0 = 1 + S2
    // phi0) and has dz to go. dw, the change of w, follows from
    //   exp(S dw) - 1 = S b k0 dz / (v0 q0^2),
    // and u = dphi / b, dphi = dw q0^2 / (1 - S2 q0 dw), here without the
    // division by b (exact as b -> 0, and S -> 0). u is infinite where the
    // band never gets there (phi would have to pass every bound).
    struct Reach {
        Real u, dw;
    };
    static Reach ramp_reach(Real lnk0, Real k0, Real s, Real s2, Real q0, Real b, Real dz,
                            Real v0) {
        constexpr Real inf = std::numeric_limits<Real>::infinity();
        if (dz == 0.0) return {0.0, 0.0};
        const Real time0 = k0 * dz / v0;  // the time at the starting k
        const Real a = b * time0 / (q0 * q0);
        const Real x = s * a;
        if (std::isfinite(x) && std::isfinite(time0)) {
            if (!(x > -1.0)) return {inf, 0.0};
            const Real ratio = detail::log1p_ratio(x);
            const Real dw = a * ratio;
            const Real den = 1.0 - s2 * q0 * dw;
            if (!(den > 0.0)) return {inf, dw};
            return {time0 * ratio / den, dw};
        }
        // k0 beyond the numbers: a falling k frees the band once S dw is
        // about ln(S b dz / (v0 q0^2)) + ln k0; a rising one never does.
        if (!(s * b > 0.0)) return {inf, 0.0};
        const Real dw = (std::log(s * b * dz / (v0 * q0 * q0)) + lnk0) / s;
        const Real den = 1.0 - s2 * q0 * dw;
        if (!(den > 0.0)) return {inf, dw};
        return {dw * q0 * q0 / den / b, dw};
    }

    // The distance a band travels in inlet time u along the same piece,
    // where phi changes by dphi = b u, q1 = q0 + S2 dphi and
    // dw = dphi / (q0 q1):
    //   v0 q0 u / (k0 q1) (exp(S dw) - 1) / (S dw).
    static Real ramp_distance(Real lnk0, Real k0, Real s, Real q0, Real q1, Real dw, Real u,
                              Real v0) {
        if (u == 0.0) return 0.0;
        const Real y = s * dw;
        const Real d = v0 * q0 * u / (k0 * q1) * detail::expm1_ratio(y);
        if (std::isfinite(d) || !(y > 0.0)) return d;
        return v0 * q0 * u / (q1 * y) * std::exp(y - lnk0);
    }

    // The first N terms of E_J's series (exp_moments), unrolled.
    template <int J, int... n>
    static Real horner(Real x, std::integer_sequence<int, n...>) {
        Real acc = 0.0;
        ((acc = acc * x + detail::moment_series<J>[int(sizeof...(n)) - 1 - n]), ...);
        return acc;
    }
    // E_j(x) = integral of s^j exp(x s) over s from 0 to 1, j = 0 .. J, for
    // |x| < 1, where the upward recursion would lose digits: E_J from its
    // series and downwards, where the recursion is stable. The series stops
    // where the next term is below a unit in the last place: 18 terms, 12
    // below 1/4, 9 below 1/16 (the remainder after N terms is about |x|^N
    // (J + 1) / (N! (N + J + 1)) of E_J). `ex` is exp(x), which the caller
    // has.
    template <int J>
    static void exp_moments(Real x, Real ex, Real e[J + 1]) {
        const Real ax = std::abs(x);
        // E_J = sum over n of x^n / (n! (n + J + 1)), by Horner.
        e[J] = ax < 0.0625 ? horner<J>(x, std::make_integer_sequence<int, 9>{})
               : ax < 0.25 ? horner<J>(x, std::make_integer_sequence<int, 12>{})
                           : horner<J>(x, std::make_integer_sequence<int, 18>{});
        for (int j = J; j > 0; --j) e[j - 1] = (ex - x * e[j]) / j;
    }

    // A_n = integral over s from 0 to 1 of (1 + bend s)^(2n - 2) exp(-n S dw
    // s), n = 1 .. 3: the band's travel along a bend (band_along_ramp).
    // `wgrowth` is exp(S dw) - 1, which the walk has. E_0 of all three
    // comes from it without cancellation. The powers of bend take E_1 ..
    // E_4, whose upward recursion loses about j! / |x|^j units in the last
    // place: weighed by bend^j that stays within a unit while |bend| <=
    // |x| / 16, which holds for any chemistry whose S is more than about
    // 16 S2 (|bend / x| = |S2| q1 / (n S), whatever the piece's length);
    // elsewhere the moments come from exp_moments.
    struct BendIntegrals {
        Real a1, a2, a3;
    };
    [[gnu::always_inline]] static BendIntegrals bend_integrals(Real sdw, Real wgrowth, Real bend) {
        // exp(-S dw): from wgrowth but where 1 + wgrowth would cancel (k
        // rising more than twofold along the piece).
        const Real r = wgrowth > -0.5 ? 1.0 / (1.0 + wgrowth) : std::exp(-sdw);
        // 1 - r, from whichever of the two does not cancel.
        const Real one_less_r = std::abs(wgrowth) < 0.5 ? wgrowth * r : 1.0 - r;
        const Real e0 = sdw == 0.0 ? 1.0 : one_less_r / sdw;
        const Real r2 = r * r;
        const Real g = bend;
        BendIntegrals a;
        a.a1 = e0;
        // (1 - r^n) / (n S dw) = E_0(-S dw) (1 + r + .. + r^(n - 1)) / n,
        // and upwards E_j = (exp(x) - j E_(j - 1)) / x.
        Real e2[3], e3[5];
        const Real x2 = -2.0 * sdw, x3 = -3.0 * sdw;
        if (upward(x2, g)) {
            const Real inv = 1.0 / x2;
            e2[0] = e0 * (1.0 + r) * 0.5;
            e2[1] = (r2 - e2[0]) * inv;
            e2[2] = (r2 - 2.0 * e2[1]) * inv;
        } else {
            exp_moments<2>(x2, r2, e2);
        }
        if (upward(x3, g)) {
            const Real inv = 1.0 / x3, r3 = r2 * r;
            e3[0] = e0 * (1.0 + r + r2) * (1.0 / 3.0);
            e3[1] = (r3 - e3[0]) * inv;
            e3[2] = (r3 - 2.0 * e3[1]) * inv;
            e3[3] = (r3 - 3.0 * e3[2]) * inv;
            e3[4] = (r3 - 4.0 * e3[3]) * inv;
        } else {
            exp_moments<4>(x3, r2 * r, e3);
        }
        a.a2 = e2[0] + g * (2.0 * e2[1] + g * e2[2]);
        a.a3 = e3[0] + g * (4.0 * e3[1] + g * (6.0 * e3[2] + g * (4.0 * e3[3] + g * e3[4])));
        return a;
    }
    // Whether E_1 .. E_4 may come upwards (see bend_integrals); below
    // |x| = 1 / 64 the series is short anyway, and the upward terms could
    // leave the numbers.
    static bool upward(Real x, Real bend) {
        const Real ax = std::abs(x);
        return ax >= 1.0 || (ax >= 0.015625 && 16.0 * std::abs(bend) <= ax);
    }

    // The band along a piece where k goes from k0 to k_end: as for the
    // straight line, U = (v0 k omega)^2 and travel adds (H / v0) (1 + k)^2
    // / k^3 dtau to omega^2, so that
    //   U_end = (k_end / k0)^2 U + |v0| H k_end^2 * integral of (1 + k)^2 /
    //   k^3 dtau.
    // Backwards from the end, k_end / k = (1 + g d)^2 exp(-S d) in d = w1 -
    // w, and the integral of k_end^2 k^-n is (q1 / q0) u k_end^(2 - n) A_n
    // (bend_integrals), with bend = S2 dphi / q0 (the g d at the far end)
    // and q1 / q0 = 1 + bend.
    static Real band_along_ramp(Real u_in, Real k0, Real k_end, Real u, Real bend, Real sdw,
                                Real wgrowth, Real v0, Real h) {
        const BendIntegrals a = bend_integrals(sdw, wgrowth, bend);
        const Real r = k_end / k0;
        return r * r * u_in +
               std::abs(v0) * h * (1.0 + bend) * u * (k_end * a.a1 + 2.0 * a.a2 + a.a3 / k_end);
    }
};

}  // namespace mirvane
