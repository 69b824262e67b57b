/*
 * Counts the finite values into equal-width bins and adds their outline to the axes. It then sets
 * the x range to cover the values, plus the threshold when it lies near them, and marks the
 * threshold either as a red line or as a text at the axis edge.
 */
#include "mirvane/draw/histogram.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mirvane/base/format.h"

namespace mirvane {

void plot_histogram(const RealVector& values, Real threshold, int bins, Axes& axes) {
    // Values that are not finite are dropped before taking min and max, so they cannot stretch the
    // range. With no finite values, the range stays 0 to 1.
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
        // Widening by 0.5 on each side keeps the bin width above zero: values all 2.0 give one bin
        // from 1.5 to 2.5.
        lo -= 0.5;
        hi += 0.5;
    }
    // A bin count below 1 becomes 1.
    bins = std::max(1, bins);
    const Real width = (hi - lo) / bins;
    std::vector<long long> counts(static_cast<std::size_t>(bins), 0);
    for (Real v : finite) {
        // The index is the offset divided by the width, clamped so that hi lands in the last bin.
        // With lo 0, hi 10 and 5 bins, the width is 2, and v = 10 gives 5, which is clamped to 4.
        const auto b = static_cast<std::size_t>(std::clamp(static_cast<long long>((v - lo) / width),
                                                           0LL, static_cast<long long>(bins - 1)));
        ++counts[b];
    }
    // The outline starts and ends at height 0, at lo and at hi. Each bin adds two vertices at its
    // count.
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
    // The axis belongs to the draws. A threshold far from them would squeeze
    // every bin to one side: it is then named at that edge instead of drawn,
    // above the tallest bin.
    const Real span = hi - lo;
    // Example: values from 1 to 3 give a span of 2. A threshold below 0 or above 4 is then named
    // at the edge instead of drawn.
    const bool below = threshold < lo - threshold_reach * span;
    const bool above = threshold > hi + threshold_reach * span;
    const Real xmin = below ? lo : std::min(lo, threshold);
    const Real xmax = above ? hi : std::max(hi, threshold);
    const Real margin = 0.05 * (xmax - xmin);
    axes.set_xrange(xmin - margin, xmax + margin);
    // tallest is at least 1, so the y range is never empty.
    const Real tallest = static_cast<Real>(std::max(top, 1LL));
    // The higher headroom leaves room for the threshold text, which stands at 1.05 times the
    // tallest bin.
    const Real ymax = (below || above ? 1.25 : 1.1) * tallest;
    const std::string value = format_fixed(threshold, 2);
    if (below)
        axes.add_text(xmin + 0.15 * (xmax - xmin), 1.05 * tallest, "\u2190 threshold " + value);
    else if (above)
        axes.add_text(xmax - 0.15 * (xmax - xmin), 1.05 * tallest,
                      "threshold " + value + " \u2192");
    else
        axes.add_line({threshold, threshold}, {0.0, ymax}, 1.0, {0.8, 0.0, 0.0});
    axes.set_yrange(0.0, ymax);
    axes.set_xlabel("Smallest resolution");
    axes.set_ylabel("Draws");
}

}  // namespace mirvane
