/*
 * Predicts each distinct substance's peak at one column's outlet. It walks a band through the
 * chain, reads the band's time and width at that outlet, and sorts the peaks by time.
 */
#include "mirvane/setup/peaks.h"

#include <algorithm>

#include "mirvane/base/error.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

std::vector<Peak> predict_peaks(const LCSetup& setup, std::size_t outlet) {
    // Runs before the outlet check, so a setup without plate numbers reports that error first.
    const RealVector& heights = setup.plate_heights();
    if (outlet >= setup.ncols)
        throw Error("ValueError", "there is no column " + std::to_string(outlet + 1) +
                                      " in a chain of " + std::to_string(setup.ncols));
    std::vector<Peak> peaks;
    RealVector times(setup.ncols), sigmas(setup.ncols);
    for (std::size_t i = 0; i < setup.substances.size(); ++i) {
        const std::string& name = setup.substances[i];
        const auto end = setup.substances.begin() + static_cast<std::ptrdiff_t>(i);
        // Skips a name already seen earlier in substances, so a duplicate yields only one peak.
        if (std::find(setup.substances.begin(), end, name) != end) continue;
        detail::BandSink band = detail::injected_band(setup, heights, times.data(), sigmas.data());
        detail::walk(setup, name, band);
        peaks.push_back({name, times[outlet], sigmas[outlet]});
    }
    // The sort is stable, so substances with equal times keep their listed order.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const Peak& a, const Peak& b) { return a.time < b.time; });
    return peaks;
}

}  // namespace mirvane
