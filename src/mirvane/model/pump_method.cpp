#include "mirvane/model/pump_method.h"

namespace mirvane {

std::vector<TimetableRow> pump_method(const ProgramView& at_pump, Real run_time,
                                      Real reequilibration_time) {
    std::vector<TimetableRow> rows = pump_timetable(at_pump, run_time);
    if (rows.empty() || !(reequilibration_time > 0.0)) return rows;
    // The column is brought back to the start of the gradient: the pump
    // steps to the first phi and holds it.
    const Real start_phi = at_pump.phis[0];
    const Real end = rows.back().time;
    const Real until = end + reequilibration_time;
    const std::size_t n = rows.size();
    if (rows.back().phi != start_phi) {
        rows.push_back({end, start_phi});
    } else if (n >= 2 && rows[n - 2].phi == start_phi) {
        // The run already ends holding it: the hold goes on.
        rows.back().time = until;
        return rows;
    }
    rows.push_back({until, start_phi});
    return rows;
}

}  // namespace mirvane
