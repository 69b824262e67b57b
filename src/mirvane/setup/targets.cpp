#include "mirvane/setup/targets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "mirvane/model/assignment.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/setup_walk.h"

namespace mirvane {

namespace {

// NaN sorts after every number, so the order stays strict and weak.
bool less_nan_last(Real a, Real b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Adds up the time a substance spends in each column, segment by segment in
// the order the walk meets them, from the walk's own times.
template <class Num>
struct ColumnTimeSink {
    static constexpr bool wants_times = true;
    Num* times;  // ncols entries, zeroed by the caller
    Real prev_t = 0.0;
    std::size_t prev_col = 0;
    bool first = true;
    void point(Real, Real, Real t, std::size_t column, const detail::Segment&) {
        if (!first) times[prev_col] += Num(t) - Num(prev_t);
        first = false;
        prev_t = t;
        prev_col = column;
    }
};

}  // namespace

template <class Num>
bool LCSetup::parking_in(Real& out) const {
    const std::size_t n = nsubstances;
    // times[i * ncols + c]: time of substance i in column c.
    std::vector<Num> times(n * ncols, 0.0);
    std::vector<Num> totals(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        ColumnTimeSink<Num> sink{times.data() + i * ncols};
        detail::walk(chain_, inlet_program(), v0, walk_subject(i), sink);
        for (std::size_t c = 0; c < ncols; ++c) totals[i] += times[i * ncols + c];
        if (!std::isfinite(totals[i])) return false;
    }
    // The substance at position j is parked in column j: it scores twice its
    // time there, less its time in the columns before. Positions at or past
    // ncols are all alike (minus the whole time in the chain), so only
    // min(n, ncols) positions need assigning; with more substances than
    // columns the others count -total and the weights carry +total.
    const std::size_t rows = std::min(n, ncols);
    const bool surplus = n > ncols;
    std::vector<Num> weight(rows * n);
    for (std::size_t i = 0; i < n; ++i) {
        Num before = 0.0;
        for (std::size_t j = 0; j < rows; ++j) {
            const Num t = times[i * ncols + j];
            weight[j * n + i] = 2 * t - before + (surplus ? totals[i] : 0);
            if (!std::isfinite(weight[j * n + i])) return false;
            before += t;
        }
    }
    const auto row_col = max_weight_assignment(weight, rows, n);
    Num score = 0.0;
    if (surplus)
        for (Num t : totals) score -= t;
    for (std::size_t j = 0; j < rows; ++j) score += weight[j * n + row_col[j]];
    out = static_cast<Real>(-score);
    return std::isfinite(score);
}

Real LCSetup::max_separation() const {
    check_index();
    const std::size_t n = nsubstances;
    if (n == 0) return 0.0;
    // The targets lie between the dead time and the run time as the
    // detector sees them.
    const Real first = detector_time(dead_time);
    const Real step = (run_time - first) / static_cast<Real>(n + 1);
    Real sum = 0.0;
    walk_substances(
        n, [](std::size_t i) { return i; }, [](std::size_t) { return detail::NullSink{}; },
        [&](std::size_t i, const detail::WalkEnd& end, detail::NullSink&) {
            const Real d = static_cast<Real>(i + 1) * step + first - detector_time(end.t);
            sum += d * d;
        });
    return sum;
}

Real LCSetup::min_delay() const {
    check_index();
    const std::size_t n = nsubstances;
    if (n == 0) return 0.0;
    const std::size_t m = step_times.size();
    if (m >= 2 && m < n)
        throw Error("TargetError", "Min delay needs at least as many switching times (" +
                                       std::to_string(m) + ") as substances (" + std::to_string(n) +
                                       "), or a single one");
    // Small setups sort on the stack: the target runs thousands of times per
    // batch and should not touch the heap.
    constexpr std::size_t kStack = 128;
    std::array<Real, kStack> stack_buf;
    std::vector<Real> heap_buf;
    Real* taus = stack_buf.data();
    if (n > kStack) {
        heap_buf.resize(n);
        taus = heap_buf.data();
    }
    walk_substances(
        n, [](std::size_t i) { return i; }, [](std::size_t) { return detail::NullSink{}; },
        [taus](std::size_t i, const detail::WalkEnd& end, detail::NullSink&) {
            taus[i] = end.tau;
        });
    std::sort(taus, taus + n, less_nan_last);
    // Switching times are pump times; the exit inlet times meet them at the
    // inlet, a dwell time later.
    const Real dwell = instrument.dwell_time;
    Real sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Real d = (m == 1 ? step_times[0] : step_times[m - n + i]) + dwell - taus[i];
        sum += d * d;
    }
    return sum;
}

Real LCSetup::parking_score() const {
    check_index();
    if (nsubstances == 0) return 0.0;
    // Doubles serve unless a sum of times leaves their range (column times
    // near 1e308); long doubles then hold every sum, and the best score
    // rounds to a double or an infinity, never to NaN.
    Real score = 0.0;
    if (parking_in<Real>(score)) return score;
    parking_in<long double>(score);
    return score;
}

}  // namespace mirvane

namespace mirvane {

const TargetEntry* find_target(std::string_view key) {
    for (const TargetEntry& t : target_table)
        if (t.key == key) return &t;
    return nullptr;
}

bool target_usable(const TargetEntry& target, const LCSetup& setup) {
    return (!target.needs_plates || !setup.plate_numbers.empty()) &&
           (!target.needs_uncertainty || setup.uncertainty.any());
}

}  // namespace mirvane
