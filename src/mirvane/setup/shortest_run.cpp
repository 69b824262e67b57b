/*
 * Scores a program by the "Shortest run" target and its robust form, and reads values back. Both
 * scores walk every distinct substance with the setup's program, flow and plate heights. They add
 * up how far peaks come after run_time and pass the last peak, the smallest neighbour resolution
 * and that lateness to shortest_run_value. read_shortest_run inverts its bands, using the same
 * width from band().
 */
#include "mirvane/setup/shortest_run.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mirvane/model/peaks.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

namespace {

// The width of the band of programs that elute in time but do not
// separate.
Real band(Real run_time) { return run_time > 0.0 ? run_time : 1.0; }

}  // namespace

// With run_time 30 (W 30) and required 1.5: a late sum of 2 gives 62; no late peak and a smallest
// Rs of 0.75 give 30 + 30 × 0.75 / 1.5 = 45; a negative Rs is clamped to 0 and gives 60, the top
// of the unresolved band.
Real shortest_run_value(Real last_peak, Real smallest, Real late, Real run_time, Real required) {
    const Real w = band(run_time);
    if (late > 0.0) return run_time + w + late;
    if (smallest < required) return run_time + w * (required - std::max(smallest, 0.0)) / required;
    return last_peak;
}

RunLengthReading read_shortest_run(Real value, Real run_time, Real required) {
    using State = RunLengthReading::State;
    const Real w = band(run_time);
    // Inverts shortest_run_value: with run_time 30 and required 1.5, 45 reads as unresolved with
    // Rs 1.5 × (1 − 15/30) = 0.75, and 62 as 2 minutes late.
    if (value <= run_time) return {State::separated, value};
    if (value <= run_time + w)
        return {State::unresolved, required * (1.0 - (value - run_time) / w)};
    return {State::late, value - run_time - w};
}

Real LCSetup::shortest_run_score() const {
    const RealVector& heights = plate_heights();
    const std::size_t n = distinct_.size();
    if (n == 0) return 0.0;
    // Small setups sort on the stack, as resolution_score does.
    struct TimeSigma {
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
    Real late = 0.0;
    // The sum does not depend on the order, so it is taken before the sort.
    for (std::size_t j = 0; j < n; ++j)
        if (peaks[j].time > run_time) late += peaks[j].time - run_time;
    std::sort(peaks, peaks + n,
              [](const TimeSigma& a, const TimeSigma& b) { return a.time < b.time; });
    // With a single peak there is no pair, so smallest stays HUGE_VAL and only lateness or the
    // last peak decides.
    Real smallest = HUGE_VAL;
    for (std::size_t j = 0; j + 1 < n; ++j)
        smallest = std::min(smallest, resolution(peaks[j].time, peaks[j].sigma, peaks[j + 1].time,
                                                 peaks[j + 1].sigma));
    // After the sort, the last entry is the latest peak.
    return shortest_run_value(peaks[n - 1].time, smallest, late, run_time, required_resolution);
}

Real LCSetup::robust_shortest_run_score() const {
    // The last peak and how late the peaks are, of the program as given;
    // the resolution, of the draws.
    const RealVector& heights = plate_heights();
    const std::size_t n = distinct_.size();
    if (n == 0) return 0.0;
    Real last = -HUGE_VAL, late = 0.0;
    walk_substances(
        n, [this](std::size_t j) { return distinct_[j]; },
        [&](std::size_t) { return detail::injected_band(*this, heights); },
        [&](std::size_t, const detail::WalkEnd& end, const detail::BandSink&) {
            const Real t = detector_time(end.t);
            last = std::max(last, t);
            if (t > run_time) late += t - run_time;
        });
    // The Rs that 90 % of the draws reach; below 0 by how late the late
    // draws are.
    const Real robust = n < 2 ? HUGE_VAL : -robust_resolution_score();
    // A late robust figure such as −2 raises late to at least 2, so the program scores in the late
    // band even when its own peaks all elute by run_time. With fewer than two substances, −robust
    // is −HUGE_VAL and changes nothing.
    late = std::max(late, -robust);
    return shortest_run_value(last, robust, late, run_time, required_resolution);
}

}  // namespace mirvane
