/*
 * Predicts each substance's trajectory, retention time and tau by walking it through the setup's
 * columns with detail::walk, and turns failed walks into Error exceptions that name the substance
 * and column. The walk reports its points to a sink. TrajectorySink records every point's time,
 * position, tau and column, while NullSink drops them so that only the walk's end result is used.
 * The map-returning predictors call the single-name ones once for each name in substances.
 * throw_walk_failure reruns the walk with its template flag set to true, and that walk may throw a
 * more specific error; if it returns, a generic error for the last column follows.
 */
#include "mirvane/base/format.h"
#include "mirvane/model/lcsetup.h"
#include "mirvane/model/walk.h"

namespace mirvane {

namespace detail {

void throw_walk_error(const std::string& name, std::size_t column, std::size_t ncols,
                      const std::string& why) {
    // The column is 0-based in code but 1-based in the message: column 0 of a 3-column chain reads
    // "column 1 of 3".
    throw Error("WalkError", "cannot walk substance '" + name + "' in column " +
                                 std::to_string(column + 1) + " of " + std::to_string(ncols) +
                                 ": " + why);
}

void throw_place_error(const std::string& name, std::size_t column, std::size_t ncols) {
    throw_walk_error(name, column, ncols,
                     "its position or time after the next event is not finite");
}

void throw_rate_error(const std::string& name, std::size_t column, std::size_t ncols, Real v0,
                      Real phi) {
    throw_walk_error(name, column, ncols,
                     "its rate k / v0 is not finite (v0 = " + format_target(v0) +
                         ", phi = " + format_target(phi) + ")");
}

void throw_walk_failure(const LCSetup& setup, const ProgramView& program, Real v0,
                        const std::string& name, const Real* lw, const Real* sv,
                        std::size_t nparams) {
    // The sink and end record are thrown away; the rerun is made only for the error it may throw.
    NullSink none;
    WalkEnd end;
    if (program.ideal())
        walk_events<true>(setup, StepPieces(program), v0, name, lw, sv, nparams, none, end);
    else
        walk_events<true>(setup, ProgramPieces(program), v0, name, lw, sv, nparams, none, end);
    // The checked walk looks at everything the fast one did, and more.
    throw_walk_error(name, setup.ncols - 1, setup.ncols, "its result is not finite");
}

}  // namespace detail

namespace {

struct TrajectorySink {
    static constexpr bool wants_times = true;
    Trajectory& out;
    void point(Real z, Real tau, Real t, std::size_t column, const detail::Segment&) {
        out.ts.push_back(t);
        out.zs.push_back(z);
        out.taus.push_back(tau);
        out.col_indices.push_back(column);
    }
};

}  // namespace

Trajectory LCSetup::predict_trajectory(const std::string& name) const {
    Trajectory tr;
    // This is a reservation only: push_back still grows the vectors if the walk reports more
    // points. For example, 2 columns and 3 steps reserve 6.
    const std::size_t npoints = ncols + nsteps + 1;
    tr.ts.reserve(npoints);
    tr.zs.reserve(npoints);
    tr.taus.reserve(npoints);
    tr.col_indices.reserve(npoints);
    TrajectorySink sink{tr};
    detail::walk(*this, name, sink);
    return tr;
}

Real LCSetup::predict_rt(const std::string& name) const {
    detail::NullSink none;
    // The walk's end time passes through detector_time before it is returned, while predict_tau
    // returns the walk's tau unchanged.
    return detector_time(detail::walk(*this, name, none).t);
}

Real LCSetup::predict_tau(const std::string& name) const {
    detail::NullSink none;
    return detail::walk(*this, name, none).tau;
}

SubstanceMap<Trajectory> LCSetup::predict_trajectories() const {
    SubstanceMap<Trajectory> out;
    for (const auto& name : substances) out.set(name, predict_trajectory(name));
    return out;
}

SubstanceMap<Real> LCSetup::predict_rts() const {
    SubstanceMap<Real> out;
    for (const auto& name : substances) out.set(name, predict_rt(name));
    return out;
}

SubstanceMap<Real> LCSetup::predict_taus() const {
    SubstanceMap<Real> out;
    for (const auto& name : substances) out.set(name, predict_tau(name));
    return out;
}

}  // namespace mirvane
