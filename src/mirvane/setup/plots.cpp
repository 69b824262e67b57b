#include <algorithm>
#include <cmath>

#include "mirvane/draw/diagrams.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

namespace {

// Samples per ramp segment of a path: enough for the curve to look smooth.
constexpr int ramp_samples = 16;

// A substance's path as the diagram draws it: the points of its walk, and
// on a ramp, where it moves along a curve, samples in between.
struct PathSink {
    static constexpr bool wants_times = true;
    RealVector& zs;
    RealVector& ts;
    Real v0;
    Real z_prev = 0.0, tau_prev = 0.0;
    void point(Real z, Real tau, Real t, std::size_t, const detail::Segment& seg) {
        if ((seg.p != 0.0 || seg.bend != 0.0) && seg.u > 0.0 && !zs.empty()) {
            const Real lnk = std::log(seg.k);
            for (int j = 1; j < ramp_samples; ++j) {
                const Real u = seg.u * j / ramp_samples;
                const Real zj = z_prev + ramp_distance(seg, lnk, u, Real(j) / ramp_samples);
                if (!std::isfinite(zj)) break;
                zs.push_back(zj);
                ts.push_back(detail::time_at(zj, tau_prev + u, v0));
            }
        }
        zs.push_back(z);
        ts.push_back(t);
        z_prev = z;
        tau_prev = tau;
    }

    // The distance travelled in inlet time u, the share f of the segment.
    // Where ln k bends, a part of the segment has the part of its bend and
    // S dw = sdw f (1 + bend) / (1 + bend f) (see NeueKuss).
    Real ramp_distance(const detail::Segment& seg, Real lnk, Real u, Real f) const {
        if (seg.bend == 0.0) return StraightLine::ramp_distance(lnk, seg.k, seg.p, u, v0);
        const Real bend = seg.bend * f;
        const Real dw_s = seg.sdw * f * (1.0 + seg.bend) / (1.0 + bend);
        return NeueKuss::ramp_distance(lnk, seg.k, 1.0, 1.0, 1.0 + bend, dw_s, u, v0);
    }
};

// The program at the inlet from 0 to `until`, with its ramps and the dwell
// time: a vertex at each end of each piece, taken as they come.
void inlet_vertices(const LCSetup& s, Real until, RealVector& xs, RealVector& ys) {
    ProgramPieces pieces(s.inlet_program());
    for (;;) {
        const ProgramPiece& p = pieces.piece();
        const Real start = xs.empty() ? 0.0 : p.start;
        const Real end = pieces.last() ? until : p.end;
        xs.push_back(start);
        ys.push_back(pieces.phi_at(start));
        xs.push_back(end);
        ys.push_back(pieces.phi_at(end));
        if (pieces.last()) return;
        pieces.next();
    }
}

PathsDiagram paths_frame(const LCSetup& s) {
    PathsDiagram d;
    d.column_lengths = s.column_lengths;
    d.v0 = s.v0;
    d.run_time = s.run_time;
    d.names = s.substances;
    if (s.hardware) {
        d.length_unit = "mL of hold-up volume";
        d.time_unit = "min";
    }
    return d;
}

}  // namespace

void LCSetup::plot_trajectories(Axes& axes) const {
    PathsDiagram d = paths_frame(*this);
    if (!ideal_program()) {
        // With ramps or a dwell time: a front where each piece of the
        // program starts at the inlet (a ramp's end in grey), and the paths
        // sampled along their curves.
        for (std::size_t i = 0; i < substances.size(); ++i) {
            RealVector zs, ts;
            PathSink sink{zs, ts, v0};
            detail::walk(*this, substances[i], sink);
            d.paths.emplace_back(std::move(zs), std::move(ts));
        }
        ProgramPieces pieces(inlet_program());
        while (!pieces.last()) {
            const bool after_ramp = pieces.piece().slope != 0.0;
            pieces.next();
            d.fronts.push_back(pieces.piece().start);
            d.ramp_ends.push_back(after_ramp);
        }
    } else {
        // Walk first: a failing walk draws nothing.
        const auto trajectories = predict_trajectories();
        for (std::size_t i = 0; i < nsteps; ++i) {
            d.fronts.push_back(step_times[i]);
            d.ramp_ends.push_back(false);
        }
        for (const auto& name : substances) {
            const Trajectory& tr = trajectories.at(name);
            d.paths.emplace_back(tr.zs, tr.ts);
        }
    }
    plot_paths(d, axes);
}

void LCSetup::plot_steps(Axes& axes) const {
    const auto rts = predict_rts();
    ProgramDiagram d;
    d.max_tau = run_time - dead_time;
    d.end_phi = end_phi;
    d.min_phi = min_phi;
    d.max_phi = max_phi;
    // At each substance's exit inlet time: its retention time less the
    // dead time (and the extra-column time a detector adds).
    for (const auto& name : substances)
        d.exits.push_back(rts.at(name) - instrument.extra_column_time - dead_time);
    d.names = substances;
    if (hardware) d.time_unit = "min";
    // The staircase: phi i holds up to switching time i, end_phi after the
    // last one up to max_tau. With ramps or a dwell time, the program as it
    // reaches the inlet.
    if (!ideal_program()) {
        inlet_vertices(*this, d.max_tau, d.xs, d.ys);
    } else {
        d.xs.reserve(2 * nsteps + 2);
        d.ys.reserve(2 * nsteps + 2);
        d.xs.push_back(0.0);
        for (std::size_t i = 0; i < nsteps; ++i) {
            d.xs.push_back(step_times[i]);
            d.xs.push_back(step_times[i]);
            d.ys.push_back(step_phis[i]);
            d.ys.push_back(step_phis[i]);
        }
        d.xs.push_back(d.max_tau);
        d.ys.push_back(end_phi);
        d.ys.push_back(end_phi);
    }
    plot_program(std::move(d), axes);
}

}  // namespace mirvane
