#include <algorithm>
#include <vector>

#include "mirvane/model/band.h"
#include "mirvane/model/peaks.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

SubstanceMap<Real> LCSetup::predict_sigmas() const {
    check_index();
    const RealVector& heights = plate_heights();
    SubstanceMap<Real> out;
    walk_substances(
        distinct_.size(), [this](std::size_t j) { return distinct_[j]; },
        [&](std::size_t) { return detail::injected_band(*this, heights); },
        [&](std::size_t j, const detail::WalkEnd&, const detail::BandSink& band) {
            out.set(substances[distinct_[j]], band.sigma());
        });
    return out;
}

Real LCSetup::resolution_score() const {
    check_index();
    const RealVector& heights = plate_heights();
    const std::size_t n = distinct_.size();
    if (n == 0) return 0.0;
    // Small setups sort on the stack, like min_delay: no heap in the target.
    struct TimeSigma {  // a plain aggregate: the buffer is not zeroed
        Real time, sigma;
    };
    constexpr std::size_t kStack = 128;
    TimeSigma stack_buf[kStack];
    std::vector<TimeSigma> heap_buf;
    TimeSigma* peaks = stack_buf;
    if (n > kStack) {
        heap_buf.resize(n);
        peaks = heap_buf.data();
    }
    walk_substances(
        n, [this](std::size_t j) { return distinct_[j]; },
        [&](std::size_t) { return detail::injected_band(*this, heights); },
        [&](std::size_t j, const detail::WalkEnd& end, const detail::BandSink& band) {
            peaks[j] = {detector_time(end.t), band.sigma()};
        });
    // A peak after the run counts as unresolved, and how late it is as a
    // penalty that leads an optimizer back: any program with a late peak
    // scores above every program with all peaks in time (which score 0 at
    // most).
    Real late = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (peaks[j].time > run_time) late += peaks[j].time - run_time;
    if (late > 0.0) return late;
    if (n < 2) return 0.0;
    std::sort(peaks, peaks + n,
              [](const TimeSigma& a, const TimeSigma& b) { return a.time < b.time; });
    Real smallest = resolution(peaks[0].time, peaks[0].sigma, peaks[1].time, peaks[1].sigma);
    for (std::size_t j = 1; j + 1 < n; ++j)
        smallest = std::min(smallest, resolution(peaks[j].time, peaks[j].sigma, peaks[j + 1].time,
                                                 peaks[j + 1].sigma));
    return -smallest;
}

}  // namespace mirvane
