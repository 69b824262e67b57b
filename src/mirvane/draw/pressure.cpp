/*
 * Splits the diagram's (time, pressure) pairs into two vectors for one blue line, draws any pump
 * limit as a flat red line across the run, then fits both axes.
 */
#include "mirvane/draw/pressure.h"

#include <algorithm>
#include <cmath>

namespace mirvane {

void plot_pressure(const PressureDiagram& d, Axes& axes) {
    const Rgb blue{0.0, 0.0, 1.0}, red{1.0, 0.0, 0.0};
    RealVector ts, ps;
    for (const auto& [t, p] : d.curve) {
        ts.push_back(t);
        ps.push_back(p);
    }
    axes.add_line(std::move(ts), std::move(ps), 1.5, blue, "pressure");
    // A non-finite peak counts as 0, so with no limit the pressure axis falls back to 0..1.
    Real top = std::isfinite(d.peak.max) ? d.peak.max : 0.0;
    if (d.max_pressure) {
        axes.add_line({0.0, d.run_time}, {*d.max_pressure, *d.max_pressure}, 1.0, red,
                      "max_pressure");
        top = std::max(top, *d.max_pressure);
    }
    axes.set_xrange(0.0, d.run_time > 0.0 ? d.run_time : 1.0);
    axes.set_yrange(0.0, top > 0.0 ? 1.1 * top : 1.0);
    axes.set_xlabel("Time (min)");
    axes.set_ylabel("Pressure (bar)");
}

}  // namespace mirvane
