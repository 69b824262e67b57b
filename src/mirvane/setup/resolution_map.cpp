/*
 * Maps axis names such as step_times[2] or dwell_time onto MapAxis values with default ranges,
 * reads and writes the named value on a setup, and sweeps a two-axis grid scoring each point.
 * Hardware names go to hardware_map_axis first, and flow and temperature reads and writes go to
 * the hardware functions. resolution_map lays out an evenly spaced grid and hands rows to workers,
 * each editing its own setup copy. It stores the negated resolution_score for each cell and leaves
 * NaN where scoring throws.
 */
#include "mirvane/setup/resolution_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "mirvane/base/error.h"
#include "mirvane/model/program_variables.h"
#include "mirvane/setup/hardware.h"

namespace mirvane {

namespace {

// "name[i]" with i a whole number below `count`, or npos.
std::size_t index_in(const std::string& text, const std::string& name, std::size_t count) {
    const std::string head = name + "[";
    // head is never empty, so a text that passes the prefix test is not empty either, and back()
    // has a character to read.
    if (text.rfind(head, 0) != 0 || text.back() != ']') return std::string::npos;
    const std::string digits = text.substr(head.size(), text.size() - head.size() - 1);
    // A limit of 9 digits keeps stoul in range. Leading zeros pass, so step_times[03] reads as 3,
    // while step_times[] and step_times[-1] are rejected.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::string::npos;
    const std::size_t i = std::stoul(digits);
    return i < count ? i : std::string::npos;
}

}  // namespace

namespace {

// The range of step_times[i] that keeps the switches in use in order: from
// the switch before (0 for the first) to the one after (run_time for the
// last); from 0 to run_time where the program's own times are not in
// order.
std::pair<Real, Real> time_range(const LCSetup& s, std::size_t i) {
    // Any out-of-order pair among the switches in use, e.g. {3, 1}, widens every index to the full
    // run.
    for (std::size_t k = 1; k < s.nsteps; ++k)
        if (!(s.step_times[k - 1] <= s.step_times[k])) return {0.0, s.run_time};
    // With step_times {1, 3, 5} and run_time 10, index 0 gets [0, 3], index 1 gets [1, 5] and
    // index 2 gets [3, 10].
    const Real low = i > 0 ? s.step_times[i - 1] : 0.0;
    const Real high = i + 1 < s.nsteps ? s.step_times[i + 1] : s.run_time;
    if (low <= high) return {low, high};
    return {0.0, s.run_time};
}

// The gap after switch i: a ramp longer than it runs into the next switch.
Real ramp_gap(const LCSetup& s, std::size_t i) {
    // With step_times {1, 3, 5} and run_time 10, ramp 0 may span 2 and ramp 2 up to 5; a switch
    // already past the next one gives 0.
    const Real next = i + 1 < s.nsteps ? s.step_times[i + 1] : s.run_time;
    return std::max(next - s.step_times[i], 0.0);
}

}  // namespace

MapAxis map_axis(const LCSetup& setup, const std::string& name) {
    if (auto axis = hardware_map_axis(setup, name)) return *axis;
    MapAxis axis;
    axis.name = name;
    // The lower of the two limits, so a phi axis never has its low end above its high end, even
    // where min_phi exceeds max_phi.
    const Real phi_low = std::min(setup.min_phi, setup.max_phi);
    if (name == "dwell_time") {
        axis.kind = MapAxis::Kind::dwell_time;
        const Real dwell = setup.instrument.dwell_time;
        axis.low = 0.0;
        // Twice the current dwell, or a quarter of the run time when there is none, e.g. 5 for
        // run_time 20.
        axis.high = dwell > 0.0 ? 2.0 * dwell : std::max(setup.run_time, 0.0) / 4.0;
        return axis;
    }
    if (name == program_variable_name(ProgramVariable::end_phi)) {
        axis.kind = MapAxis::Kind::end_phi;
        axis.low = phi_low;
        axis.high = setup.max_phi;
        return axis;
    }
    auto indexed = [&](ProgramVariable v) {
        return index_in(name, std::string(program_variable_name(v)), setup.nsteps);
    };
    // The index is checked against nsteps, so switches beyond it cannot be mapped.
    if (std::size_t i = indexed(ProgramVariable::step_times); i != std::string::npos) {
        axis.kind = MapAxis::Kind::step_time;
        axis.index = i;
        std::tie(axis.low, axis.high) = time_range(setup, i);
        return axis;
    }
    if (std::size_t i = indexed(ProgramVariable::step_phis); i != std::string::npos) {
        axis.kind = MapAxis::Kind::step_phi;
        axis.index = i;
        axis.low = phi_low;
        axis.high = setup.max_phi;
        return axis;
    }
    if (std::size_t i = indexed(ProgramVariable::ramp_times); i != std::string::npos) {
        axis.kind = MapAxis::Kind::ramp_time;
        axis.index = i;
        axis.low = 0.0;
        axis.high = ramp_gap(setup, i);
        return axis;
    }
    throw Error("ValueError",
                "a map moves step_times[i], step_phis[i] or ramp_times[i] (i from 0 to " +
                    std::to_string(setup.nsteps == 0 ? 0 : setup.nsteps - 1) +
                    "), end_phi or dwell_time, not '" + name + "'");
}

Real map_value(const LCSetup& setup, const MapAxis& axis) {
    const RealVector& ramps = setup.instrument.ramp_times;
    switch (axis.kind) {
        case MapAxis::Kind::step_time:
            return setup.step_times[axis.index];
        case MapAxis::Kind::step_phi:
            return setup.step_phis[axis.index];
        case MapAxis::Kind::ramp_time:
            // A setup without ramp times reads as having instant ramps, so 0.
            return axis.index < ramps.size() ? ramps[axis.index] : 0.0;
        case MapAxis::Kind::end_phi:
            return setup.end_phi;
        case MapAxis::Kind::dwell_time:
            break;
        case MapAxis::Kind::flow:
        case MapAxis::Kind::temperature:
            return hardware_map_value(setup, axis);
    }
    return setup.instrument.dwell_time;
}

void set_map_value(LCSetup& setup, const MapAxis& axis, Real value) {
    switch (axis.kind) {
        case MapAxis::Kind::step_time:
            setup.step_times[axis.index] = value;
            return;
        case MapAxis::Kind::step_phi:
            setup.step_phis[axis.index] = value;
            return;
        case MapAxis::Kind::ramp_time: {
            // A setup without ramps gets instant ones beside this one.
            RealVector& ramps = setup.instrument.ramp_times;
            // Fills in one 0 per step time before writing the chosen ramp.
            if (ramps.empty()) ramps.assign(setup.step_times.size(), 0.0);
            ramps[axis.index] = std::max(0.0, value);
            return;
        }
        case MapAxis::Kind::end_phi:
            setup.end_phi = std::min(value, 1.0);  // never above 1, as the setup reads it
            return;
        case MapAxis::Kind::dwell_time:
            // Negative dwell is clamped to 0. With hardware, the volume is recomputed as time
            // times flow, so a dwell of 2 at flow 0.5 gives 1.
            setup.instrument.dwell_time = std::max(0.0, value);
            // The hardware keeps the dwell as a volume.
            if (setup.hardware)
                setup.hardware->dwell_volume = setup.instrument.dwell_time * setup.hardware->flow;
            return;
        case MapAxis::Kind::flow:
        case MapAxis::Kind::temperature:
            set_hardware_map_value(setup, axis, value);
            return;
    }
}

ResolutionMap resolution_map(const LCSetup& setup, const MapAxis& x, const MapAxis& y,
                             std::size_t nx, std::size_t ny,
                             const std::function<bool(Real)>& progress, Executor* executor) {
    // Called for its error: a setup without plate numbers fails here, before any grid work.
    setup.plate_heights();  // peak widths need plate numbers
    if (nx < 2 || ny < 2) throw Error("ValueError", "a map needs a grid of at least 2 by 2");
    ResolutionMap map;
    map.x = x;
    map.y = y;
    for (std::size_t i = 0; i < nx; ++i)
        map.xs.push_back(x.low + (x.high - x.low) * static_cast<Real>(i) / (nx - 1));
    for (std::size_t j = 0; j < ny; ++j)
        map.ys.push_back(y.low + (y.high - y.low) * static_cast<Real>(j) / (ny - 1));
    // Row-major with x varying fastest, so cell (i, j) is at j * nx + i. A cell keeps NaN when
    // scoring throws an Error or when cancellation skips its row.
    map.values.assign(nx * ny, std::numeric_limits<Real>::quiet_NaN());
    if (setup.hardware) {
        map.pressures.assign(nx * ny, std::numeric_limits<Real>::quiet_NaN());
        if (setup.hardware->max_pressure) map.max_pressure = *setup.hardware->max_pressure;
    }

    // Rows handed out in turn; each on its worker's own copy of the setup.
    // The calling thread tells the progress between its rows.
    std::atomic<std::size_t> next{0}, done{0};
    bool cancelled = false;
    auto work = [&](unsigned worker, JobControl& control) {
        // Each worker edits its own copy, so cells never touch the caller's setup or each other's.
        LCSetup s = setup;
        for (;;) {
            // Progress is the share of rows finished, e.g. 3 of 12 rows gives 0.25. A false answer
            // makes every worker quit at its next row.
            if (worker == 0 && progress &&
                !progress(static_cast<Real>(done) / static_cast<Real>(ny))) {
                cancelled = true;
                control.stop();
            }
            // The atomic increment gives each row index to exactly one worker, so no two workers
            // write the same cell.
            const std::size_t j = next++;
            if (j >= ny || control.stopped()) return;
            // y is set once per row and x once for each cell, so the copy holds both coordinates
            // when it is scored.
            set_map_value(s, y, map.ys[j]);
            for (std::size_t i = 0; i < nx; ++i) {
                set_map_value(s, x, map.xs[i]);
                try {
                    map.values[j * nx + i] = -s.resolution_score();
                } catch (const Error&) {
                }
                if (s.hardware) map.pressures[j * nx + i] = highest_pressure_or_nan(s);
            }
            ++done;
        }
    };
    if (executor) {
        // At most ny - 1 workers run, so with ny of 2 the rows run on one worker.
        executor->run(static_cast<unsigned>(std::min<std::size_t>(executor->threads(), ny - 1)),
                      work);
    } else {
        JobControl alone;
        work(0, alone);
    }
    // Cancellation throws instead of returning a partial map, and progress then never hears 1.0.
    if (cancelled) throw Error("CancelledError", "the resolution map was cancelled");
    if (progress) progress(1.0);
    return map;
}

}  // namespace mirvane
