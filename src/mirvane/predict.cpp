/*
 * Predicts how substances move through the LC setup by running detail::walk with a sink.
 * TrajectorySink keeps every point the walk reports, for a full trajectory, and EndSink keeps only
 * the final z and tau, for a retention time or tau. A time is always tau + z / v0. The map
 * versions call the single-name version for each substance in turn, and the error helpers give
 * walk failures a message naming the substance and its column.
 */
#include "mirvane/lcsetup.h"
#include "mirvane/texts.h"
#include "mirvane/walk.h"

namespace mirvane {

namespace detail {

void throw_walk_error(const std::string& name, std::size_t column, std::size_t ncols,
                      const std::string& why) {
    // Columns are counted from 1 here, so column index 0 of 3 reads "column 1 of 3".
    throw Error("WalkError", "cannot walk substance '" + name + "' in column " +
                                 std::to_string(column + 1) + " of " + std::to_string(ncols) +
                                 ": " + why);
}

void throw_rate_error(const std::string& name, std::size_t column, std::size_t ncols, Real v0,
                      Real phi) {
    throw_walk_error(name, column, ncols,
                     "its rate k / v0 is not finite (v0 = " + format_target(v0) +
                         ", phi = " + format_target(phi) + ")");
}

}  // namespace detail

namespace {

// Appends the walk's points in the order they are reported, keeping zs, taus and col_indices the
// same length.
struct TrajectorySink {
    Trajectory& out;
    void point(Real z, Real tau, std::size_t column) {
        out.zs.push_back(z);
        out.taus.push_back(tau);
        out.col_indices.push_back(column);
    }
};

}  // namespace

Trajectory LCSetup::predict_trajectory(const std::string& name) const {
    Trajectory tr;
    // This only reserves space; the walk decides how many points are actually appended.
    const std::size_t npoints = ncols + nsteps + 1;
    tr.zs.reserve(npoints);
    tr.taus.reserve(npoints);
    tr.col_indices.reserve(npoints);
    TrajectorySink sink{tr};
    detail::walk(*this, name, sink);
    tr.ts.resize(tr.zs.size());
    // Each point's time is its tau plus the time the front takes to reach z at speed v0.
    for (std::size_t i = 0; i < tr.zs.size(); ++i) tr.ts[i] = tr.taus[i] + tr.zs[i] / v0;
    return tr;
}

Real LCSetup::predict_rt(const std::string& name) const {
    detail::EndSink end;
    detail::walk(*this, name, end);
    // The retention time is the end point's tau plus z / v0, the same formula the trajectory uses
    // for its last point.
    return end.tau + end.z / v0;
}

Real LCSetup::predict_tau(const std::string& name) const {
    detail::EndSink end;
    detail::walk(*this, name, end);
    return end.tau;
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
