#pragma once

// The event walk of one substance through the column chain, shared by the
// trajectory queries and the targets. Internal to the core library.

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/model/lcsetup.h"

namespace mirvane::detail {

[[noreturn]] void throw_walk_error(const std::string& name, std::size_t column, std::size_t ncols,
                                   const std::string& why);
[[noreturn]] void throw_place_error(const std::string& name, std::size_t column, std::size_t ncols);
[[noreturn]] void throw_rate_error(const std::string& name, std::size_t column, std::size_t ncols,
                                   Real v0, Real phi);

// A walk needs a first switching time and a first column.
inline void require_program(const LCSetup& setup, const std::string& name) {
    if (setup.nsteps == 0)
        throw Error("WalkError", "cannot walk substance '" + name + "': the step program is empty");
    if (setup.ncols == 0)
        throw Error("WalkError", "cannot walk substance '" + name + "': the column chain is empty");
}

// t = tau + z / v0: the time of a point of the walk.
inline Real time_at(Real z, Real tau, Real v0) { return tau + z / v0; }

// Where a walk ended: the last point's inlet time and time.
struct WalkEnd {
    Real tau;
    Real t;
};

// Hands every point to `sink.point(z, tau, t, column, k)`, k being the
// retention factor on the segment that the point ends (0 for point 0).
// With `Checked`, the walk looks at every event and throws at the first one
// where it cannot go on, naming the column; without, it looks only at the
// end (see walk()).
template <bool Checked, class Sink>
bool walk_events(const LCSetup& setup, const std::string& name, const RealVector& lw,
                 const RealVector& sv, Sink& sink, WalkEnd& end) {
    const std::size_t ncols = setup.ncols;
    const std::size_t nsteps = setup.nsteps;
    const std::size_t nparams = lw.size() < sv.size() ? lw.size() : sv.size();
    const Real* phis = setup.step_phis.data();
    const Real* times = setup.step_times.data();
    const Real v0 = setup.v0;
    constexpr bool with_times = Checked || Sink::wants_times;

    std::size_t step_i = 0;
    std::size_t column_i = 0;
    Real z = 0.0;
    Real tau = 0.0;
    Real t = 0.0;
    Real poison = 0.0;  // turns NaN once any time was not finite
    sink.point(z, tau, t, column_i, 0.0);
    Real next_step_time = times[0];
    Real next_column_position = setup.column_lengths[0];

    while (column_i < ncols) {
        if (column_i >= nparams)
            throw_walk_error(name, column_i, ncols, "it has no retention values for this column");
        const std::size_t at_column = column_i;
        const Real phi = step_i < nsteps ? phis[step_i] : setup.end_phi;
        const Real k = std::exp(lw[column_i] - phi * sv[column_i]);
        const Real inv_nu = k / v0;
        if constexpr (Checked)
            if (!std::isfinite(inv_nu) && (std::isnan(inv_nu) || step_i >= nsteps))
                throw_rate_error(name, column_i, ncols, v0, phi);
        const Real dz = next_column_position - z;
        const Real dtau =
            step_i < nsteps ? next_step_time - tau : std::numeric_limits<Real>::infinity();
        if (dz * inv_nu < dtau) {
            z += dz;
            tau += dz * inv_nu;
            ++column_i;
            if (column_i < ncols) next_column_position += setup.column_lengths[column_i];
        } else {
            // With no front left this would never end.
            if (step_i >= nsteps) {
                if constexpr (Checked) throw_place_error(name, at_column, ncols);
                return false;
            }
            z += dtau / inv_nu;
            tau += dtau;
            ++step_i;
            if (step_i < nsteps) next_step_time = times[step_i];
        }
        if constexpr (with_times) {
            t = time_at(z, tau, v0);
            poison += t * 0.0;
        }
        if constexpr (Checked)
            if (!std::isfinite(z) || !std::isfinite(tau) || !std::isfinite(t))
                throw_place_error(name, at_column, ncols);
        sink.point(z, tau, t, column_i, k);
    }
    // Infinities and NaN never turn finite again in the steps above, so the
    // last point tells whether every position and inlet time was finite.
    if constexpr (!with_times) t = time_at(z, tau, v0);
    end = {tau, t};
    return std::isfinite(z) && std::isfinite(tau) && std::isfinite(t) && poison == 0.0;
}

struct NullSink {
    static constexpr bool wants_times = false;
    void point(Real, Real, Real, std::size_t, Real) {}
};

[[noreturn]] void throw_walk_failure(const LCSetup& setup, const std::string& name,
                                     const RealVector& lw, const RealVector& sv);

// Walks substance `name` and hands every point to `sink.point(z, tau, t,
// column, k)`: point 0 first, then one per event. Between two events the
// substance moves at a constant speed, so the walk is exact. t = tau + z /
// v0 is computed only for a sink that asks for it (`Sink::wants_times`;
// else it is 0), but every walk checks the time of its last point.
//
// Every pass of the loop raises column_i or, while a switching front is
// left, step_i, so the walk takes at most ncols + nsteps events. An infinite
// rate (k overflowing) is harmless while a front is ahead: the step event
// moves the substance by dtau / inf = 0, and a later phi may free it. The
// walk fails only where it could not end or its result would be undefined:
// a NaN rate, an infinite one with no front left, a step event at an
// infinite or undefined distance (a zero rate meeting a front with
// dtau <= 0), or a position or time that leaves the finite numbers. The
// events are looked at only once the walk has ended; a failed walk is
// walked again, checking each event, to name the column.
template <class Sink>
WalkEnd walk(const LCSetup& setup, const std::string& name, const RealVector& lw,
             const RealVector& sv, Sink& sink) {
    require_program(setup, name);
    WalkEnd end;
    if (!walk_events<false>(setup, name, lw, sv, sink, end))
        throw_walk_failure(setup, name, lw, sv);
    return end;
}

// The same walk for a name looked up in the retention maps.
template <class Sink>
WalkEnd walk(const LCSetup& setup, const std::string& name, Sink& sink) {
    require_program(setup, name);
    const auto lw = setup.logkw_values.find(name);
    if (lw == setup.logkw_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in logkw_values");
    const auto sv = setup.s_values.find(name);
    if (sv == setup.s_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in s_values");
    return walk(setup, name, lw->second, sv->second, sink);
}

}  // namespace mirvane::detail
