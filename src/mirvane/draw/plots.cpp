#include <algorithm>
#include <cmath>

#include "mirvane/draw/axes.h"
#include "mirvane/model/lcsetup.h"
#include "mirvane/model/program.h"
#include "mirvane/model/walk.h"

namespace mirvane {

namespace {

const Rgb grey{0.5, 0.5, 0.5};
const Rgb dark_red{0.5, 0.0, 0.0};
const Rgb black{0.0, 0.0, 0.0};
const Rgb blue{0.0, 0.0, 1.0};
const Rgb red{1.0, 0.0, 0.0};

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
        if (seg.p != 0.0 && seg.u > 0.0 && !zs.empty()) {
            const Real lnk = std::log(seg.k);
            for (int j = 1; j < ramp_samples; ++j) {
                const Real u = seg.u * j / ramp_samples;
                const Real zj = z_prev + detail::ramp_distance(lnk, seg.k, seg.p, u, v0);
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
};

// The program at the inlet from 0 to `until`, with its ramps and the dwell
// time: a vertex at each end of each piece, taken as they come.
void inlet_program(const LCSetup& s, Real until, RealVector& xs, RealVector& ys) {
    ProgramPieces pieces(ProgramView::at_inlet(s));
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

// With ramps or a dwell time: a front where each piece of the program
// starts at the inlet (a ramp's end in grey), and the paths sampled along
// their curves.
void plot_instrument_trajectories(const LCSetup& s, Axes& axes) {
    std::vector<std::pair<RealVector, RealVector>> paths;
    for (std::size_t i = 0; i < s.substances.size(); ++i) {
        RealVector zs, ts;
        PathSink sink{zs, ts, s.v0};
        detail::walk(s, s.substances[i], sink);
        paths.emplace_back(std::move(zs), std::move(ts));
    }
    Real max_z = 0.0;
    for (Real l : s.column_lengths) max_z += l;
    const Real max_t = s.run_time;

    axes.add_line({0.0, max_z}, {0.0, max_z / s.v0}, 1.5, grey);
    Real outlet = 0.0;
    for (Real l : s.column_lengths) {
        outlet += l;
        axes.add_line({outlet, outlet}, {0.0, max_t}, 0.75, dark_red);
    }
    ProgramPieces pieces(ProgramView::at_inlet(s));
    while (!pieces.last()) {
        const bool after_ramp = pieces.piece().slope != 0.0;
        pieces.next();
        const Real front = pieces.piece().start;
        axes.add_line({0.0, max_z}, {front, front + max_z / s.v0}, 0.75, after_ramp ? grey : black);
    }
    for (std::size_t i = 0; i < s.substances.size(); ++i)
        axes.add_line(paths[i].first, paths[i].second, 1.5, blue, s.substances[i]);
    axes.set_xrange(0.0, max_z);
    axes.set_yrange(0.0, max_t);
    axes.set_xlabel("Position");
    axes.set_ylabel("Time");
}

}  // namespace

void LCSetup::plot_trajectories(Axes& axes) const {
    if (!ideal_program()) return plot_instrument_trajectories(*this, axes);
    // Walk first: a failing walk draws nothing.
    const auto trajectories = predict_trajectories();
    Real max_z = 0.0;
    for (Real l : column_lengths) max_z += l;
    const Real max_t = run_time;

    axes.add_line({0.0, max_z}, {0.0, max_z / v0}, 1.5, grey);
    Real outlet = 0.0;
    for (Real l : column_lengths) {
        outlet += l;
        axes.add_line({outlet, outlet}, {0.0, max_t}, 0.75, dark_red);
    }
    for (std::size_t i = 0; i < nsteps; ++i) {
        const Real s = step_times[i];
        axes.add_line({0.0, max_z}, {s, s + max_z / v0}, 0.75, black);
    }
    for (const auto& name : substances) {
        const Trajectory& tr = trajectories.at(name);
        axes.add_line(tr.zs, tr.ts, 1.5, blue, name);
    }
    axes.set_xrange(0.0, max_z);
    axes.set_yrange(0.0, max_t);
    axes.set_xlabel("Position");
    axes.set_ylabel("Time");
}

void LCSetup::plot_steps(Axes& axes) const {
    const auto rts = predict_rts();
    const Real max_tau = run_time - dead_time;
    const Real max_y = 1.1 * end_phi;

    // At each substance's exit inlet time: its retention time less the
    // dead time (and the extra-column time a detector adds).
    for (const auto& name : substances) {
        const Real r = rts.at(name) - instrument.extra_column_time - dead_time;
        axes.add_line({r, r}, {0.0, max_y}, 1.5, blue);
    }
    // The staircase: phi i holds up to switching time i, end_phi after the
    // last one up to max_tau. With ramps or a dwell time, the program as it
    // reaches the inlet.
    RealVector xs, ys;
    if (!ideal_program()) {
        inlet_program(*this, max_tau, xs, ys);
    } else {
        xs.reserve(2 * nsteps + 2);
        ys.reserve(2 * nsteps + 2);
        xs.push_back(0.0);
        for (std::size_t i = 0; i < nsteps; ++i) {
            xs.push_back(step_times[i]);
            xs.push_back(step_times[i]);
            ys.push_back(step_phis[i]);
            ys.push_back(step_phis[i]);
        }
        xs.push_back(max_tau);
        ys.push_back(end_phi);
        ys.push_back(end_phi);
    }
    axes.add_line(std::move(xs), std::move(ys), 2.0, black);
    axes.add_line({0.0, max_tau}, {min_phi, min_phi}, 0.5, red);
    axes.add_line({0.0, max_tau}, {max_phi, max_phi}, 0.5, red);
    axes.set_xrange(0.0, max_tau);
    axes.set_yrange(0.0, max_y);
    axes.set_xlabel("Inlet time / Retention time - dead time");
    axes.set_ylabel("Phi");
}

}  // namespace mirvane
