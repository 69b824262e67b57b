/*
 * Runs the shared walk for one substance with one of two sinks. TrajectorySink records every point
 * the walk passes; NullSink keeps none, leaving only the walk's final point. Retention times pass
 * that point's t through detector_time, inlet times take its tau as is, and the map versions
 * repeat this for each name in substances.
 */
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

namespace {

struct TrajectorySink {
    static constexpr bool wants_times = true;
    Trajectory& out;
    // Appends to all four vectors together, so they keep equal lengths and index k is one point.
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
    // Only a capacity hint; a walk with more points just grows the vectors.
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
