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
// costs at most one division.

#include <cmath>
#include <cstddef>

#include "mirvane/model/walk.h"

namespace mirvane::detail {

struct BandSink {
    static constexpr bool wants_times = false;

    const Real* plate_heights;  // per column
    Real v0;
    // When set (ncols entries each), the time and time width at the outlet
    // of every column the band leaves.
    Real* outlet_times = nullptr;
    Real* outlet_sigmas = nullptr;

    Real u = 0.0;  // variance in time times v0^2
    Real z_prev = 0.0;
    // k on the latest segment with a finite k. A band under an infinite k
    // stands still, and a front that frees it scales it as if it went from
    // that k to the new one at once.
    Real k_prev = 0.0;
    std::size_t col_prev = 0;
    bool started = false;
    bool after_step = false;  // the latest point was a step event

    void point(Real z, Real tau, Real, std::size_t column, Real k) {
        if (!started) {
            started = true;
            return;
        }
        const bool junction = column != col_prev;
        if (std::isinf(k)) {
            // Stands still; entering a column that stops it (or being
            // injected into one) compresses the band to nothing.
            if (!after_step) u = 0.0;
        } else {
            if (after_step) u = scaled(u, k / k_prev);
            const Real d = std::abs(z - z_prev);  // a walk back still spreads
            if (d != 0.0) u += plate_heights[col_prev] * d * (1.0 + k) * (1.0 + k);
            k_prev = k;
        }
        if (junction && outlet_sigmas) {
            outlet_times[col_prev] = time_at(z, tau, v0);
            outlet_sigmas[col_prev] = sigma();
        }
        after_step = !junction;
        z_prev = z;
        col_prev = column;
    }

    // The time width at the latest outlet: sqrt(U) / v0.
    Real sigma() const { return u == 0.0 ? 0.0 : std::sqrt(u) / std::abs(v0); }

private:
    // A ratio of 0 compresses fully, also an infinite variance; nothing
    // stays nothing.
    static Real scaled(Real v, Real ratio) {
        return ratio == 0.0 || v == 0.0 ? 0.0 : v * ratio * ratio;
    }
};

}  // namespace mirvane::detail
