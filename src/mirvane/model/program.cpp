#include "mirvane/model/program.h"

#include <algorithm>

namespace mirvane {

namespace {

// Adds a row unless it says nothing new: the same as the last, or the last
// standing between its neighbour and this one at one time or one phi.
void add_row(std::vector<TimetableRow>& rows, Real time, Real phi) {
    if (!rows.empty() && rows.back().time == time && rows.back().phi == phi) return;
    // A switch at time 0: the phi before it never runs.
    if (rows.size() == 1 && rows[0].time == time) rows.pop_back();
    if (rows.size() >= 2) {
        const TimetableRow& a = rows[rows.size() - 2];
        const TimetableRow& b = rows.back();
        if ((a.time == b.time && b.time == time) || (a.phi == b.phi && b.phi == phi))
            rows.pop_back();
    }
    rows.push_back({time, phi});
}

}  // namespace

std::vector<TimetableRow> pump_timetable(const ProgramView& at_pump, Real run_time) {
    std::vector<TimetableRow> rows;
    const Real end = run_time > 0.0 ? run_time : 0.0;
    if (at_pump.nsteps == 0) return rows;
    ProgramPieces pieces(at_pump);
    Real clock = 0.0;
    for (;;) {
        const ProgramPiece& p = pieces.piece();
        if (!rows.empty() && p.start >= end) break;
        const Real from = std::clamp(p.start, clock, end);
        const Real to = pieces.last() ? end : std::clamp(p.end, from, end);
        add_row(rows, from, pieces.phi_at(from));
        add_row(rows, to, pieces.phi_at(to));
        clock = to;
        if (pieces.last()) break;
        pieces.next();
    }
    return rows;
}

}  // namespace mirvane
