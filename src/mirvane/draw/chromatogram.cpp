#include "mirvane/draw/chromatogram.h"

#include <algorithm>
#include <cmath>

#include "mirvane/model/peaks.h"

namespace mirvane {

namespace {

const Rgb blue{0.0, 0.0, 1.0};
const Rgb red{0.8, 0.0, 0.0};

// A late peak's axis reaches this many widths beyond its apex.
constexpr Real late_margin = 6.0;

// Evenly spaced samples over the run, and per peak samples at these
// multiples of sigma around its apex: smooth however narrow the peak.
constexpr int base_intervals = 1000;
constexpr Real peak_reach = 6.0;  // samples within +-6 sigma
constexpr Real peak_spacing = 0.25;
// Beyond 10 sigma a Gaussian is below 2e-22 of its height.
constexpr Real cutoff = 10.0;

constexpr Real pi = 3.141592653589793;

// The apex of a unit-area Gaussian.
Real height_of(Real sigma) { return 1.0 / (sigma * std::sqrt(2.0 * pi)); }

bool drawn_as_curve(const Peak& p) { return p.sigma > 0.0 && std::isfinite(height_of(p.sigma)); }

}  // namespace

Real chromatogram_end(const std::vector<Peak>& peaks, Real run_time) {
    Real end = run_time;
    const Real never = never_elutes_after * std::max(1.0, std::abs(run_time));
    for (const Peak& p : peaks)
        if (p.time > run_time && p.time <= never)
            end = std::max(end, p.time + late_margin * std::max(p.sigma, 0.0));
    return end;
}

void plot_chromatogram(const std::vector<Peak>& peaks, Real run_time, Axes& axes) {
    // The axis reaches the last peak that elutes at all, late ones too.
    const Real end = chromatogram_end(peaks, run_time);
    RealVector xs;
    if (end > 0.0 && std::isfinite(end))
        for (int i = 0; i <= base_intervals; ++i) xs.push_back(end * i / base_intervals);
    for (const Peak& p : peaks) {
        if (!drawn_as_curve(p)) continue;
        for (Real u = -peak_reach; u <= peak_reach; u += peak_spacing) {
            const Real t = p.time + u * p.sigma;
            if (t >= 0.0 && t <= end) xs.push_back(t);
        }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    // Each peak adds to the samples within its reach only.
    RealVector ys(xs.size(), 0.0);
    auto signal_at = [&](Real t) {
        Real y = 0.0;
        for (const Peak& p : peaks) {
            if (!drawn_as_curve(p)) continue;
            const Real u = (t - p.time) / p.sigma;
            if (std::abs(u) < cutoff) y += height_of(p.sigma) * std::exp(-0.5 * u * u);
        }
        return y;
    };
    for (const Peak& p : peaks) {
        if (!drawn_as_curve(p)) continue;
        const Real h = height_of(p.sigma);
        auto first = std::lower_bound(xs.begin(), xs.end(), p.time - cutoff * p.sigma);
        auto last = std::upper_bound(xs.begin(), xs.end(), p.time + cutoff * p.sigma);
        for (auto it = first; it != last; ++it) {
            const Real u = (*it - p.time) / p.sigma;
            ys[static_cast<std::size_t>(it - xs.begin())] += h * std::exp(-0.5 * u * u);
        }
    }
    Real top = 0.0;
    for (Real y : ys) top = std::max(top, y);
    if (!(top > 0.0)) top = 1.0;

    axes.add_line(xs, ys, 1.5, blue);
    for (const Peak& p : peaks) {
        if (drawn_as_curve(p)) {
            axes.add_text(p.time, signal_at(p.time), p.name);
        } else {
            axes.add_line({p.time, p.time}, {0.0, top}, 1.5, blue);
            axes.add_text(p.time, top, p.name);
        }
    }
    // The end of the run, where peaks come after it.
    if (end > run_time) {
        axes.add_line({run_time, run_time}, {0.0, 1.1 * top}, 1.0, red);
        axes.add_text(run_time, 1.02 * top, "end of run");
    }
    axes.set_xrange(0.0, end);
    axes.set_yrange(0.0, 1.1 * top);
    axes.set_xlabel("Time (min)");
    axes.set_ylabel("Signal");
}

}  // namespace mirvane
