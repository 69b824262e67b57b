#include "mirvane/draw/histogram.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvane {

void plot_histogram(const RealVector& values, Real threshold, int bins, Axes& axes) {
    RealVector finite;
    for (Real v : values)
        if (std::isfinite(v)) finite.push_back(v);
    Real lo = 0.0, hi = 1.0;
    if (!finite.empty()) {
        lo = *std::min_element(finite.begin(), finite.end());
        hi = *std::max_element(finite.begin(), finite.end());
    }
    if (!(hi > lo)) {
        // All equal: one bin around them.
        bins = 1;
        lo -= 0.5;
        hi += 0.5;
    }
    bins = std::max(1, bins);
    const Real width = (hi - lo) / bins;
    std::vector<long long> counts(static_cast<std::size_t>(bins), 0);
    for (Real v : finite) {
        const auto b = static_cast<std::size_t>(std::clamp(static_cast<long long>((v - lo) / width),
                                                           0LL, static_cast<long long>(bins - 1)));
        ++counts[b];
    }
    RealVector xs{lo}, ys{0.0};
    long long top = 0;
    for (int b = 0; b < bins; ++b) {
        const Real left = lo + b * width, right = lo + (b + 1) * width;
        const auto n = static_cast<Real>(counts[static_cast<std::size_t>(b)]);
        xs.insert(xs.end(), {left, right});
        ys.insert(ys.end(), {n, n});
        top = std::max(top, counts[static_cast<std::size_t>(b)]);
    }
    xs.push_back(hi);
    ys.push_back(0.0);
    axes.add_line(std::move(xs), std::move(ys), 1.5, {0.0, 0.0, 1.0});
    const Real ymax = 1.1 * static_cast<Real>(std::max(top, 1LL));
    axes.add_line({threshold, threshold}, {0.0, ymax}, 1.0, {0.8, 0.0, 0.0});
    axes.set_xrange(std::min(lo, threshold) - 0.05 * (hi - lo),
                    std::max(hi, threshold) + 0.05 * (hi - lo));
    axes.set_yrange(0.0, ymax);
    axes.set_xlabel("Smallest resolution");
    axes.set_ylabel("Draws");
}

}  // namespace mirvane
