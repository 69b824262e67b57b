#include "mirvane/draw/diagrams.h"

namespace mirvane {

namespace {

const Rgb grey{0.5, 0.5, 0.5};
const Rgb dark_red{0.5, 0.0, 0.0};
const Rgb black{0.0, 0.0, 0.0};
const Rgb blue{0.0, 0.0, 1.0};
const Rgb red{1.0, 0.0, 0.0};

}  // namespace

void plot_paths(const PathsDiagram& d, Axes& axes) {
    Real max_z = 0.0;
    for (Real l : d.column_lengths) max_z += l;
    const Real max_t = d.run_time;

    axes.add_line({0.0, max_z}, {0.0, max_z / d.v0}, 1.5, grey);
    Real outlet = 0.0;
    for (Real l : d.column_lengths) {
        outlet += l;
        axes.add_line({outlet, outlet}, {0.0, max_t}, 0.75, dark_red);
    }
    for (std::size_t i = 0; i < d.fronts.size(); ++i) {
        const Real front = d.fronts[i];
        axes.add_line({0.0, max_z}, {front, front + max_z / d.v0}, 0.75,
                      d.ramp_ends[i] ? grey : black);
    }
    for (std::size_t i = 0; i < d.paths.size(); ++i)
        axes.add_line(d.paths[i].first, d.paths[i].second, 1.5, blue, d.names[i]);
    axes.set_xrange(0.0, max_z);
    axes.set_yrange(0.0, max_t);
    axes.set_xlabel("Position");
    axes.set_ylabel("Time");
}

void plot_program(ProgramDiagram d, Axes& axes) {
    const Real max_y = 1.1 * d.end_phi;
    for (Real r : d.exits) axes.add_line({r, r}, {0.0, max_y}, 1.5, blue);
    axes.add_line(std::move(d.xs), std::move(d.ys), 2.0, black);
    axes.add_line({0.0, d.max_tau}, {d.min_phi, d.min_phi}, 0.5, red);
    axes.add_line({0.0, d.max_tau}, {d.max_phi, d.max_phi}, 0.5, red);
    axes.set_xrange(0.0, d.max_tau);
    axes.set_yrange(0.0, max_y);
    axes.set_xlabel("Inlet time / Retention time - dead time");
    axes.set_ylabel("Phi");
}

}  // namespace mirvane
