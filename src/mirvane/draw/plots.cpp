#include "mirvane/draw/axes.h"
#include "mirvane/model/lcsetup.h"

namespace mirvane {

namespace {

const Rgb grey{0.5, 0.5, 0.5};
const Rgb dark_red{0.5, 0.0, 0.0};
const Rgb black{0.0, 0.0, 0.0};
const Rgb blue{0.0, 0.0, 1.0};
const Rgb red{1.0, 0.0, 0.0};

}  // namespace

void LCSetup::plot_trajectories(Axes& axes) const {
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

    for (const auto& name : substances) {
        const Real r = rts.at(name) - dead_time;
        axes.add_line({r, r}, {0.0, max_y}, 1.5, blue);
    }
    // The staircase: phi i holds up to switching time i, end_phi after the
    // last one up to max_tau.
    RealVector xs, ys;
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
    axes.add_line(std::move(xs), std::move(ys), 2.0, black);
    axes.add_line({0.0, max_tau}, {min_phi, min_phi}, 0.5, red);
    axes.add_line({0.0, max_tau}, {max_phi, max_phi}, 0.5, red);
    axes.set_xrange(0.0, max_tau);
    axes.set_yrange(0.0, max_y);
    axes.set_xlabel("Inlet time / Retention time - dead time");
    axes.set_ylabel("Phi");
}

}  // namespace mirvane
