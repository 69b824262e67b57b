#pragma once

// The event walk of one substance through the column chain, shared by the
// trajectory queries and the targets. Internal to the core library.

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "mirvane/error.h"
#include "mirvane/lcsetup.h"

namespace mirvane::detail {

[[noreturn]] void throw_walk_error(const std::string& name, std::size_t column,
                                   std::size_t ncols, const std::string& why);
[[noreturn]] void throw_rate_error(const std::string& name, std::size_t column,
                                   std::size_t ncols, Real v0, Real phi);

// A walk needs a first switching time and a first column.
inline void require_program(const LCSetup& setup, const std::string& name) {
    if (setup.nsteps == 0)
        throw Error("WalkError", "cannot walk substance '" + name + "': the step program is empty");
    if (setup.ncols == 0)
        throw Error("WalkError",
                    "cannot walk substance '" + name + "': the column chain is empty");
}

// Walks substance `name` and hands every point to `sink.point(z, tau,
// column)`: point 0 first, then one per event. Between two events the
// substance moves at a constant speed, so the walk is exact.
//
// Every pass of the loop raises column_i or, while a switching front is
// left, step_i, so the walk takes at most ncols + nsteps events. A pass that
// can do neither (a rate that is not finite, or a step event that would move
// the substance by an infinite or undefined distance) fails instead of
// looping.
template <class Sink>
void walk(const LCSetup& setup, const std::string& name, const RealVector& lw,
          const RealVector& sv, Sink& sink) {
    require_program(setup, name);
    const std::size_t ncols = setup.ncols;
    const std::size_t nsteps = setup.nsteps;
    const std::size_t nparams = lw.size() < sv.size() ? lw.size() : sv.size();
    const Real* phis = setup.step_phis.data();
    const Real* times = setup.step_times.data();
    const Real v0 = setup.v0;

    std::size_t step_i = 0;
    std::size_t column_i = 0;
    Real z = 0.0;
    Real tau = 0.0;
    sink.point(z, tau, column_i);
    Real next_step_time = times[0];
    Real next_column_position = setup.column_lengths[0];

    while (column_i < ncols) {
        if (column_i >= nparams)
            throw_walk_error(name, column_i, ncols, "it has no retention values for this column");
        const Real phi = step_i < nsteps ? phis[step_i] : setup.end_phi;
        const Real inv_nu = std::exp(lw[column_i] - phi * sv[column_i]) / v0;
        if (!std::isfinite(inv_nu))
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
            const Real step_dz = dtau / inv_nu;
            if (!std::isfinite(step_dz))
                throw_walk_error(name, column_i, ncols,
                                 "the next event lies at an infinite or undefined distance");
            z += step_dz;
            tau += dtau;
            ++step_i;
            if (step_i < nsteps) next_step_time = times[step_i];
        }
        sink.point(z, tau, column_i);
    }
}

// The same walk for a name looked up in the retention maps.
template <class Sink>
void walk(const LCSetup& setup, const std::string& name, Sink& sink) {
    require_program(setup, name);
    const auto lw = setup.logkw_values.find(name);
    if (lw == setup.logkw_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in logkw_values");
    const auto sv = setup.s_values.find(name);
    if (sv == setup.s_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in s_values");
    walk(setup, name, lw->second, sv->second, sink);
}

// Keeps only the last point: enough for the retention time and the exit
// inlet time, with no allocation.
struct EndSink {
    Real z = 0.0;
    Real tau = 0.0;
    void point(Real z_, Real tau_, std::size_t) {
        z = z_;
        tau = tau_;
    }
};

}  // namespace mirvane::detail
