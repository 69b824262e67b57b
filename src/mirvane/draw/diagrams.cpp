/*
 * Turns the plain PathsDiagram and ProgramDiagram values into lines on an Axes. Lines are added in
 * a fixed order, so later ones are drawn over earlier ones. Each line gets a tip naming what it
 * is, and plot_paths also sets the axis tips. Both functions add to `axes` without clearing it.
 */
#include "mirvane/draw/diagrams.h"

#include "mirvane/base/format.h"

namespace mirvane {

namespace {

const Rgb grey{0.5, 0.5, 0.5};
const Rgb dark_red{0.5, 0.0, 0.0};
const Rgb black{0.0, 0.0, 0.0};
const Rgb blue{0.0, 0.0, 1.0};
const Rgb red{1.0, 0.0, 0.0};

}  // namespace

void plot_paths(const PathsDiagram& d, Axes& axes) {
    // max_z is the length of the whole chain. The dead-time diagonal runs from (0, 0) to (max_z,
    // max_z / v0): for lengths 10 and 5 with v0 2, it ends at time 7.5.
    Real max_z = 0.0;
    for (Real l : d.column_lengths) max_z += l;
    const Real max_t = d.run_time;

    axes.add_line(
        {0.0, max_z}, {0.0, max_z / d.v0}, 1.5, grey, {},
        "Dead time: the eluent injected at 0 leaves the chain at " + format_fixed(max_z / d.v0, 4));
    // outlet adds up the lengths, so each mark stands at its column's end: 10, then 15. The tips
    // number the columns from 1.
    Real outlet = 0.0;
    for (std::size_t c = 0; c < d.column_lengths.size(); ++c) {
        outlet += d.column_lengths[c];
        axes.add_line({outlet, outlet}, {0.0, max_t}, 0.75, dark_red, {},
                      "Outlet of column " + std::to_string(c + 1));
    }
    // fronts and ramp_ends are read at the same index, so ramp_ends must be at least as long as
    // fronts. Each front is drawn parallel to the dead-time diagonal, raised by its inlet time.
    for (std::size_t i = 0; i < d.fronts.size(); ++i) {
        const Real front = d.fronts[i];
        axes.add_line(
            {0.0, max_z}, {front, front + max_z / d.v0}, 0.75, d.ramp_ends[i] ? grey : black, {},
            (d.ramp_ends[i] ? "End of a ramp, entering at " : "Switch to the next phi at ") +
                format_fixed(front, 4));
    }
    // names and paths are read at the same index. Only a path with points gets its leaving time in
    // the tip; an empty path's tip is its name alone.
    for (std::size_t i = 0; i < d.paths.size(); ++i) {
        const RealVector& ts = d.paths[i].second;
        axes.add_line(
            d.paths[i].first, ts, 1.5, blue, d.names[i],
            d.names[i] + (ts.empty() ? std::string()
                                     : ": leaves the chain at " + format_fixed(ts.back(), 4)));
    }
    axes.set_xrange(0.0, max_z);
    axes.set_yrange(0.0, max_t);
    axes.set_xlabel("Position");
    axes.set_ylabel("Time");
    axes.xtip = "Position from the inlet of the first column, in " + d.length_unit;
    axes.ytip = "Time since the injection, in " + d.time_unit;
}

// The diagram is taken by value so that its xs and ys can be moved into the axes instead of
// copied.
void plot_program(ProgramDiagram d, Axes& axes) {
    const Real max_y = 1.1 * d.end_phi;
    for (std::size_t i = 0; i < d.exits.size(); ++i) {
        const Real r = d.exits[i];
        // There may be fewer names than exits; an exit without a name gets a tip with no name
        // prefix.
        const std::string name = i < d.names.size() ? d.names[i] + ": " : std::string();
        axes.add_line({r, r}, {0.0, max_y}, 1.5, blue, {},
                      name + "carried out by the eluent injected at " + format_fixed(r, 4) +
                          " (retention time - dead time)");
    }
    axes.add_line(std::move(d.xs), std::move(d.ys), 2.0, black, {},
                  "The program: phi at the inlet, as a fraction (0.3 is 30 %)");
    axes.add_line({0.0, d.max_tau}, {d.min_phi, d.min_phi}, 0.5, red, {},
                  "Lowest phi the phi optimizer tries (" + format_fixed(d.min_phi, 4) +
                      "): below it every substance has log k above max_logk");
    axes.add_line({0.0, d.max_tau}, {d.max_phi, d.max_phi}, 0.5, red, {},
                  "Highest phi the phi optimizer tries (" + format_fixed(d.max_phi, 4) +
                      "): above it every substance has log k below -max_logk, or end_phi");
    axes.set_xrange(0.0, d.max_tau);
    axes.set_yrange(0.0, max_y);
    axes.set_xlabel("Inlet time / Retention time - dead time");
    axes.set_ylabel("Phi");
    axes.xtip = "Inlet time of the eluent, in " + d.time_unit +
                "; a blue mark stands at a substance's retention time less the dead time";
    axes.ytip = "Phi, the fraction of strong solvent: 0.3 is 30 % (the Phis field is in percent)";
}

}  // namespace mirvane
