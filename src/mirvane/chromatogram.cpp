/*
 * Predicts each distinct substance's peak at one column outlet by walking it through the chain,
 * and draws the detector trace as summed Gaussians. plot_chromatogram builds a sorted,
 * deduplicated grid of samples. These are spaced evenly over the run and densely around each apex.
 * Each drawable peak adds only to the samples within cutoff sigma. Apices are labelled with the
 * true summed signal. Peaks too narrow to draw become vertical lines as tall as the highest
 * sample.
 */
#include "mirvane/chromatogram.h"

#include <algorithm>
#include <cmath>

#include "mirvane/band.h"
#include "mirvane/error.h"

namespace mirvane {

namespace {

const Rgb blue{0.0, 0.0, 1.0};

// Evenly spaced samples over the run, and per peak samples at these
// multiples of sigma around its apex: smooth however narrow the peak.
constexpr int base_intervals = 1000;
constexpr Real peak_reach = 6.0;  // samples within +-6 sigma
constexpr Real peak_spacing = 0.25;
// Beyond 10 sigma a Gaussian is below 2e-22 of its height.
constexpr Real cutoff = 10.0;

// This is the apex height of a unit-area Gaussian. For example, sigma 0.1 gives about 3.989.
Real height_of(Real sigma) { return 1.0 / (sigma * std::sqrt(2.0 * M_PI)); }

// A NaN or non-positive sigma fails the first test. A sigma so small that 1/(sigma·√(2π))
// overflows to infinity fails the second.
bool drawn_as_curve(const Peak& p) { return p.sigma > 0.0 && std::isfinite(height_of(p.sigma)); }

}  // namespace

Real resolution(Real t1, Real sigma1, Real t2, Real sigma2) {
    const Real dt = std::abs(t2 - t1);
    // Equal times are handled first so that two zero-width peaks give 0 rather than 0/0.
    if (dt == 0.0) return 0.0;
    // Example: t1 = 2 and t2 = 3 with sigma 0.1 each give 1 / (2 · 0.2) = 2.5.
    return dt / (2.0 * (sigma1 + sigma2));
}

std::vector<Peak> predict_peaks(const LCSetup& setup, std::size_t outlet) {
    const RealVector& heights = setup.plate_heights();
    if (outlet >= setup.ncols)
        throw Error("ValueError", "there is no column " + std::to_string(outlet + 1) +
                                      " in a chain of " + std::to_string(setup.ncols));
    std::vector<Peak> peaks;
    // These arrays hold one slot per column. They are reused for every substance, and the walk
    // writes into them before the outlet's slot is read.
    RealVector times(setup.ncols), sigmas(setup.ncols);
    for (std::size_t i = 0; i < setup.substances.size(); ++i) {
        const std::string& name = setup.substances[i];
        const auto end = setup.substances.begin() + static_cast<std::ptrdiff_t>(i);
        // Only a name's first occurrence is walked, so a repeated substance yields one peak.
        if (std::find(setup.substances.begin(), end, name) != end) continue;
        detail::BandSink band{heights.data(), setup.v0, times.data(), sigmas.data()};
        detail::walk(setup, name, band);
        peaks.push_back({name, times[outlet], sigmas[outlet]});
    }
    // The sort is stable, so peaks at equal times keep the order of the substance list.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const Peak& a, const Peak& b) { return a.time < b.time; });
    return peaks;
}

void plot_chromatogram(const std::vector<Peak>& peaks, Real run_time, Axes& axes) {
    RealVector xs;
    if (run_time > 0.0 && std::isfinite(run_time))
        for (int i = 0; i <= base_intervals; ++i) xs.push_back(run_time * i / base_intervals);
    for (const Peak& p : peaks) {
        if (!drawn_as_curve(p)) continue;
        // u runs from -6 to 6 in steps of 0.25, which are exact in binary, so both ends are
        // included: 49 samples per peak. Samples outside [0, run_time] are dropped.
        for (Real u = -peak_reach; u <= peak_reach; u += peak_spacing) {
            const Real t = p.time + u * p.sigma;
            if (t >= 0.0 && t <= run_time) xs.push_back(t);
        }
    }
    std::sort(xs.begin(), xs.end());
    // Duplicates are removed after sorting, so a time that both the even grid and a peak produce
    // is summed only once.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    // Each peak adds to the samples within its reach only.
    RealVector ys(xs.size(), 0.0);
    // This sums every drawable peak at any time. It gives the label height at an apex, which need
    // not be a sample point.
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
        // The binary search limits each peak to the samples within ±10 sigma, beyond which its
        // contribution is dropped.
        auto first = std::lower_bound(xs.begin(), xs.end(), p.time - cutoff * p.sigma);
        auto last = std::upper_bound(xs.begin(), xs.end(), p.time + cutoff * p.sigma);
        for (auto it = first; it != last; ++it) {
            const Real u = (*it - p.time) / p.sigma;
            ys[static_cast<std::size_t>(it - xs.begin())] += h * std::exp(-0.5 * u * u);
        }
    }
    Real top = 0.0;
    for (Real y : ys) top = std::max(top, y);
    // The negated test also catches NaN. With no positive sample (no curves, or none in range),
    // the height falls back to 1 so vertical lines and the y range still have a size.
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
    axes.set_xrange(0.0, run_time);
    // This leaves 10% headroom above the highest sample for the labels.
    axes.set_yrange(0.0, 1.1 * top);
    axes.set_xlabel("Time");
    axes.set_ylabel("Signal");
}

}  // namespace mirvane
