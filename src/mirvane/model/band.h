#pragma once

// The band of one substance carried through the walk. Internal to the core
// library.
//
// The band's spatial variance grows by H_c per unit of distance travelled in
// column c; a step front that changes k1 into k2 overtakes the band from
// its rear to its head and scales its width by k2 (1 + k1) / (k1 (1 + k2));
// a junction keeps its width in time, scaling the spatial width by
// (1 + k_old) / (1 + k_new). The sink carries U = var (1 + k)^2, the
// variance in time times v0^2: junctions leave U alone, a step front
// multiplies it by (k2 / k1)^2 and travel adds H_c d (1 + k)^2, so an event
// on a constant piece costs at most one division. In general omega =
// sigma_t / k does not change with phi, step or ramp, which gives the
// closed form of a ramp below.

#include <cmath>
#include <cstddef>

#include "mirvane/model/walk.h"

namespace mirvane::detail {

template <class Model = StraightLine>
struct BandSinkOf {
    static constexpr bool wants_times = false;

    const Real* plate_heights;  // per column
    Real v0;
    // When set (ncols entries each), the time and time width at the outlet
    // of every column the band leaves, as a detector there sees them.
    Real* outlet_times = nullptr;
    Real* outlet_sigmas = nullptr;

    Real u = 0.0;  // variance in time times v0^2; the injection's to start with
    // What every detector adds: time, and width in quadrature.
    Real extra_time = 0.0;
    Real extra_sigma = 0.0;
    Real z_prev = 0.0;
    // k at the end of the latest segment with a finite k. A band under an
    // infinite k stands still, and a front that frees it scales it as if it
    // went from that k to the new one at once.
    Real k_prev = 0.0;
    std::size_t col_prev = 0;
    bool started = false;
    bool after_step = false;  // the latest point was a step event

    void point(Real z, Real tau, Real, std::size_t column, const Segment& seg) {
        if (!started) {
            started = true;
            return;
        }
        const bool junction = column != col_prev;
        const Real k = seg.k;
        const Real h = plate_heights[col_prev];
        if (std::isinf(k)) {
            // Stands still; entering a column that stops it (or being
            // injected into one) compresses the band to nothing.
            if (!after_step) u = 0.0;
        } else {
            // A piece that goes on at the k the one before ended with (a
            // ramp's start or end) leaves the band as it was.
            if (after_step && k != k_prev) u = scaled(u, k / k_prev);
            const Real r = 1.0 / (1.0 + seg.growth);  // exp(-p u): k_end / k
            const Real k_end = k * r;
            if (seg.bend != 0.0 && k > 0.0 && k_end > 0.0 && std::isfinite(k_end)) {
                // A linear piece where ln k bends.
                u = bent(u, k, k_end, seg.u, seg.bend, seg.sdw, seg.wgrowth, v0, h);
                k_prev = k_end;
            } else if (seg.p == 0.0 || !(k > 0.0 && k_end > 0.0 && std::isfinite(k_end))) {
                // A constant piece (or a ramp that takes k beyond the
                // numbers: spread as at its start).
                const Real d = std::abs(z - z_prev);  // a walk back still spreads
                if (d != 0.0) u += h * d * (1.0 + k) * (1.0 + k);
                k_prev = k;
            } else {
                // A ramp: k goes from k to k_end along it, r = k_end / k.
                const Real one_less_r_over_p = seg.growth * r / seg.p;
                u = Model::band_along_ramp(u, k_end, r, one_less_r_over_p, v0, h);
                k_prev = k_end;
            }
        }
        if (junction && outlet_sigmas) {
            outlet_times[col_prev] = time_at(z, tau, v0) + extra_time;
            outlet_sigmas[col_prev] = sigma();
        }
        after_step = !junction;
        z_prev = z;
        col_prev = column;
    }

    // The time width a detector at the latest outlet sees: sqrt(U) / v0,
    // with the extra-column width in quadrature.
    Real sigma() const {
        const Real band = u == 0.0 ? 0.0 : std::sqrt(u) / std::abs(v0);
        return extra_sigma == 0.0 ? band : std::hypot(band, extra_sigma);
    }

private:
    // The band along a linear piece where ln k bends, apart: inlined, it
    // would keep the walk from inlining point(). Values only, so that the
    // segment stays in registers.
    [[gnu::noinline]] static Real bent(Real u, Real k, Real k_end, Real du, Real bend, Real sdw,
                                       Real wgrowth, Real v0, Real h) {
        return NeueKuss::band_along_ramp(u, k, k_end, du, bend, sdw, wgrowth, v0, h);
    }

    // A ratio of 0 compresses fully, also an infinite variance; nothing
    // stays nothing.
    static Real scaled(Real v, Real ratio) {
        return ratio == 0.0 || v == 0.0 ? 0.0 : v * ratio * ratio;
    }
};

using BandSink = BandSinkOf<StraightLine>;

// The band of a substance as it is injected with time width
// `injection_sigma`, carried by `heights` (the chain's plate heights) at
// flow v0, seen by detectors that add `extra_time` and `extra_sigma`, and
// reporting to `outlet_times` and `outlet_sigmas` if given.
inline BandSink injected_band(const RealVector& heights, Real v0, Real injection_sigma,
                              Real extra_time, Real extra_sigma, Real* outlet_times = nullptr,
                              Real* outlet_sigmas = nullptr) {
    BandSink band{heights.data(), v0, outlet_times, outlet_sigmas};
    const Real injected = v0 * injection_sigma;
    band.u = injected * injected;
    band.extra_time = extra_time;
    band.extra_sigma = extra_sigma;
    return band;
}

}  // namespace mirvane::detail
