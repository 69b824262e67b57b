#pragma once

// The event walk of one substance through the column chain, shared by the
// trajectory queries, the targets, the fit and the robustness draws. It
// reads values: the chain, the program, the flow and the substance's
// retention. Internal to the core library.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/model/chain.h"
#include "mirvane/model/exp_fast.h"
#include "mirvane/model/program.h"
#include "mirvane/model/retention.h"

namespace mirvane::detail {

[[noreturn]] void throw_walk_error(const std::string& name, std::size_t column, std::size_t ncols,
                                   const std::string& why);
[[noreturn]] void throw_place_error(const std::string& name, std::size_t column, std::size_t ncols,
                                    Real v0);
[[noreturn]] void throw_rate_error(const std::string& name, std::size_t column, std::size_t ncols,
                                   Real v0, Real phi);

// A walk needs a first switching time and a first column.
inline void require_program(std::size_t ncols, std::size_t nsteps, const std::string& name) {
    if (nsteps == 0)
        throw Error("WalkError", "cannot walk substance '" + name + "': the step program is empty");
    if (ncols == 0)
        throw Error("WalkError", "cannot walk substance '" + name + "': the column chain is empty");
}

// t = tau + z / v0: the time of a point of the walk.
inline Real time_at(Real z, Real tau, Real v0) { return tau + z / v0; }

// Where a walk ended: the last point's inlet time and time.
struct WalkEnd {
    Real tau;
    Real t;
};

// The segment that a point ends: the retention factor at its start (the
// whole segment's on a constant piece), p = S dphi/dtau (0 on a constant
// piece; k falls as exp(-p u) along it), the inlet time u it took, and
// growth = exp(p u) - 1 (0 on a constant piece): k at its end is
// k / (1 + growth). On a linear piece of the curved model where S2 is not
// 0, bend = S2 dphi / (1 + S2 phi) with phi at the start, and sdw = S dw,
// dw the change of phi / (1 + S2 phi) along it (see NeueKuss), and
// wgrowth = exp(sdw) - 1; growth is then k / k_end - 1. All three 0 for the
// straight line.
struct Segment {
    Real k;
    Real p;
    Real u;
    Real growth;
    Real bend = 0.0;
    Real sdw = 0.0;
    Real wgrowth = 0.0;
};

// log1p(x) from log, which glibc computes faster: w - 1 is exact,
// and log(w) / (w - 1) varies slowly, so the rounding of 1 + x cancels
// (within a few units in the last place for every x > -1).
inline Real log1p_fast(Real x) {
    const Real w = 1.0 + x;
    if (w == 1.0) return x;
    if (!(w < std::numeric_limits<Real>::infinity())) return std::log1p(x);
    return std::log(w) * (x / (w - 1.0));
}

// The exponential of a walk: inline for programs with ramps or a dwell time
// (see exp_fast.h), libm's for the staircase.
template <class Pieces>
Real walk_exp(Real x) {
    if constexpr (Pieces::has_ramps)
        return exp_fast(x);
    else
        return std::exp(x);
}

// What a walk reads and never changes.
struct WalkInputs {
    const Real* lengths;  // of each column, ncols of them
    Real v0;
    // A ramp's events take several divisions each; this one once a walk.
    Real inv_v0;
    const std::string& name;
    Retention retention;
    std::size_t ncols;
};

// A walk hands every point to `sink.point(z, tau, t, column, segment)`,
// segment being the one that the point ends (all 0 for point 0). The
// program comes as pieces of constant or linear phi at the inlet
// (ProgramPieces); on a constant piece the substance moves at a constant
// speed, on a linear one by the closed forms of the retention model, so the
// walk is exact. With `Checked`, the walk looks at every event and throws
// at the first one where it cannot go on, naming the column; without, it
// looks only at the end (see walk()).
//
// One walk's state, event by event: the inputs come with every step, so
// that the state is small enough for the compiler to keep in registers.
template <bool Checked, class Pieces, class Sink, class Model = StraightLine>
class Walker {
public:
    Walker(const WalkInputs& in, Pieces pieces, Sink& sink)
        : pieces(pieces), next_column_position(in.lengths[0]) {
        sink.point(z, tau, t, column_i, Segment{0.0, 0.0, 0.0, 0.0});
    }

    // Takes the next event; false once the walk is over (at the end of the
    // chain, or where it cannot go on).
    [[gnu::always_inline]] bool step(const WalkInputs& in, Sink& sink) {
        if (column_i >= in.ncols) return false;
        if (column_i >= in.retention.ncols)
            throw_walk_error(in.name, column_i, in.ncols,
                             "it has no retention values for this column");
        const std::size_t at_column = column_i;
        const Real phi = pieces.phi_at(tau);
        const Real dz = next_column_position - z;
        const Real dtau = pieces.end() - tau;
        const Real carried = carried_k;
        carried_k = 0.0;
        Segment seg;
        bool column_event;
        if (!Pieces::has_ramps || pieces.slope() == 0.0) {
            if (!constant_piece(in, phi, dz, dtau, carried, seg, column_event)) return false;
        } else if constexpr (Model::nparams == 3) {
            column_event = in.retention.s2[column_i] == 0.0
                               ? ramp_piece(in, phi, dz, dtau, carried, seg)
                               : curved_ramp_piece(in, phi, dz, dtau, carried, seg);
        } else {
            column_event = ramp_piece(in, phi, dz, dtau, carried, seg);
        }
        if (column_event) {
            carried_k = 0.0;
            ++column_i;
            if (column_i < in.ncols) next_column_position += in.lengths[column_i];
        } else {
            pieces.next();
            if (!pieces.continuous()) carried_k = 0.0;
        }
        if constexpr (with_times) {
            t = time_at(z, tau, in.v0);
            poison += t * 0.0;
        }
        if constexpr (Checked)
            if (!std::isfinite(z) || !std::isfinite(tau) || !std::isfinite(t))
                throw_place_error(in.name, at_column, in.ncols, in.v0);
        sink.point(z, tau, t, column_i, seg);
        return true;
    }

    // Where the walk ended, and whether it got there with every position
    // and time finite.
    bool finish(const WalkInputs& in, WalkEnd& end) {
        if (failed) return false;
        // Infinities and NaN never turn finite again in the steps above, so
        // the last point tells whether every position and inlet time was
        // finite.
        if constexpr (!with_times) t = time_at(z, tau, in.v0);
        end = {tau, t};
        return std::isfinite(z) && std::isfinite(tau) && std::isfinite(t) && poison == 0.0;
    }

private:
    static constexpr bool with_times = Checked || Sink::wants_times;
    static constexpr Real inf = std::numeric_limits<Real>::infinity();
    static constexpr Real min_normal = std::numeric_limits<Real>::min();

    // A piece of constant phi: the substance moves at v0 / (1 + k) to the
    // outlet or to the piece's end, whichever it meets first (the front on
    // a tie). False where the walk cannot end: no front is left and the
    // outlet is out of reach.
    [[gnu::always_inline]] bool constant_piece(const WalkInputs& in, Real phi, Real dz, Real dtau,
                                               Real carried, Segment& seg, bool& column_event) {
        Real k = carried;
        if (!(carried > 0.0)) {
            // A column that bends takes the inline exponential on a
            // staircase too (libm's would cost a third of the walk); one
            // with S2 0 keeps the straight line's to the last bit.
            bool bends = false;
            if constexpr (Model::nparams == 3) bends = in.retention.s2[column_i] != 0.0;
            if (bends)
                k = NeueKuss::k_at(in.retention.logkw[column_i], in.retention.s[column_i],
                                   in.retention.s2[column_i], phi, exp_fast);
            else
                k = walk_exp<Pieces>(StraightLine::lnk(in.retention, column_i, phi));
        }
        const Real inv_nu = k / in.v0;
        if constexpr (Checked)
            if (!std::isfinite(inv_nu) && (std::isnan(inv_nu) || pieces.last()))
                throw_rate_error(in.name, column_i, in.ncols, in.v0, phi);
        column_event = dz * inv_nu < dtau;
        if (column_event) {
            z += dz;
            tau += dz * inv_nu;
            seg = {k, 0.0, dz * inv_nu, 0.0};
            return true;
        }
        // With no front left this would never end.
        if (pieces.last()) {
            if constexpr (Checked) throw_place_error(in.name, column_i, in.ncols, in.v0);
            failed = true;
            return false;
        }
        z += dtau / inv_nu;
        tau += dtau;
        seg = {k, 0.0, dtau, 0.0};
        carried_k = k;
        return true;
    }

    // A piece where phi rises or falls linearly: ln k falls as p u in
    // inlet time u, and the closed forms of the model give where the band
    // meets the outlet or the piece's end. Whether the outlet came first.
    [[gnu::always_inline]] bool ramp_piece(const WalkInputs& in, Real phi, Real dz, Real dtau,
                                           Real carried, Segment& seg) {
        const Real lw = in.retention.logkw[column_i];
        const Real sv = in.retention.s[column_i];
        // ln k from the piece's start, so that the exponential waits for
        // tau through few operations.
        const Real lnk =
            (lw - pieces.start_phi() * sv) - sv * (pieces.slope() * (tau - pieces.start()));
        const Real p = sv * pieces.slope();
        if constexpr (Checked)
            if (std::isnan(lnk) || std::isnan(p))
                throw_rate_error(in.name, column_i, in.ncols, in.v0, phi);
        const Real k = carried > 0.0 ? carried : exp_fast(lnk);
        const Real x = (p * dz * in.inv_v0) * k;  // exp(p u) - 1 at the outlet
        if (std::abs(p) >= min_normal && k > 0.0 && k < inf && std::isfinite(x)) {
            // The outlet comes first where exp(p u) - 1 at the end of the
            // piece passes x (falls below it for p < 0). Since expm1(y) >=
            // y, and <= y + y^2 / 2 for y <= 0, most column events are told
            // without it.
            const Real y = p * dtau;
            const bool surely = p > 0.0 ? x < y : x > y + 0.5 * y * y;
            // k at the end of the piece, which the piece after it goes on
            // from: computed anyway, it gives exp(y) - 1 but where y is
            // small (there expm1 keeps the digits).
            Real grow = 0.0, k_end = k;
            if (!surely) {
                if (std::abs(y) < 0.25) {
                    grow = std::expm1(y);
                    k_end = k / (1.0 + grow);
                } else {
                    // From the phi the piece ends at, not from tau: the
                    // exponential need not wait for this event, nor a
                    // division for k (but where 1 / k_end overflows).
                    k_end = exp_fast(lw - pieces.ramp_end_phi() * sv);
                    const Real inv_k_end = 1.0 / k_end;
                    grow = (inv_k_end < inf ? k * inv_k_end : k / k_end) - 1.0;
                }
            }
            const bool column_event = surely || (p > 0.0 ? x < grow : x > grow);
            if (column_event) {
                const Real u = log1p_fast(x) * (1.0 / p);
                z += dz;
                tau += u;
                seg = {k, p, u, x};
            } else {
                z += in.v0 * grow / (p * k);
                tau = pieces.end();
                seg = {k, p, dtau, grow};
                carried_k = k_end < inf ? k_end : 0.0;
            }
            return column_event;
        }
        // No slope in this column (or one whose inverse would overflow), or
        // k or its growth beyond the numbers: the same closed forms, from
        // ln k.
        const Real u = StraightLine::ramp_time(lnk, k, p, dz, in.v0);
        const bool column_event = u < dtau;
        const Real du = column_event ? u : dtau;
        z += column_event ? dz : StraightLine::ramp_distance(lnk, k, p, dtau, in.v0);
        tau = column_event ? tau + u : pieces.end();
        seg = {k, p, du, std::expm1(p * du)};
        return column_event;
    }

    // A linear piece where ln k bends (S2 not 0): the closed forms of
    // NeueKuss in w = phi / (1 + S2 phi), q = 1 + S2 phi. The outlet comes
    // where exp(S dw) - 1 reaches x = S b k dz / (v0 q0^2), the piece's end
    // where S dw reaches y; as on a straight ramp, a bound tells most
    // column events without exp(y), and then one logarithm gives the rest:
    // with c = S2 q0 dw, q1 / q0 = 1 / (1 - c) and k_end = k / ((1 - c)^2
    // (1 + x)). Whether the outlet came first.
    bool curved_ramp_piece(const WalkInputs& in, Real phi, Real dz, Real dtau, Real carried,
                           Segment& seg) {
        const Real sv = in.retention.s[column_i];
        const Real s2 = in.retention.s2[column_i];
        const Real b = pieces.slope();
        const Real q0 = 1.0 + s2 * phi;
        const Real k = carried > 0.0
                           ? carried
                           : NeueKuss::k_at(in.retention.logkw[column_i], sv, s2, phi, exp_fast);
        const Real p = sv * b;
        const Real time0 = k * dz * in.inv_v0;  // the time at the starting k
        const Real a = b * time0 / (q0 * q0);
        const Real x = sv * a;
        if (!(std::abs(p) >= min_normal && k > 0.0 && k < inf && std::isfinite(x)))
            return curved_ramp_piece_general(in, phi, dz, dtau, carried, seg);
        const Real dphi = pieces.ramp_end_phi() - phi;
        const Real q1 = q0 + s2 * dphi;
        // Past q = 0 (phi beyond the range of the model) w is not monotone.
        if (!(q0 > 0.0 && q1 > 0.0))
            return curved_ramp_piece_general(in, phi, dz, dtau, carried, seg);
        const Real dw_end = dphi / (q0 * q1);
        const Real y = sv * dw_end;
        const bool surely = p > 0.0 ? x < y : x > y + 0.5 * y * y;
        Real em1 = 0.0;  // exp(y) - 1
        if (!surely) {
            em1 = std::abs(y) < 0.25 ? std::expm1(y) : exp_fast(y) - 1.0;
            if (!std::isfinite(em1))
                return curved_ramp_piece_general(in, phi, dz, dtau, carried, seg);
        }
        const bool column_event = surely || (p > 0.0 ? x < em1 : x > em1);
        if (column_event) {
            const Real ratio = x == 0.0 ? 1.0 : log1p_fast(x) / x;  // S dw / x
            const Real dw = a * ratio;
            const Real c = s2 * q0 * dw;
            const Real den = 1.0 - c;  // q0 / q1
            const Real du = time0 * ratio / den;
            z += dz;
            tau += du;
            // k / k_end - 1 = (1 + x) (1 - c)^2 - 1.
            seg = {k, p, du, x * den * den - c * (2.0 - c), c / den, sv * dw, x};
            return true;
        }
        const Real bend = s2 * dphi / q0;
        const Real g = 1.0 + bend;  // q1 / q0
        const Real k_end = k * (g * g) / (1.0 + em1);
        // v0 q0^2 (exp(S dw) - 1) / (p k), as on a straight ramp but for
        // q0^2; exp(S dw) - 1 keeps to the size of p dtau.
        z += in.v0 * (q0 * q0) * (em1 / p) / k;
        tau = pieces.end();
        seg = {k, p, dtau, (em1 - bend * (2.0 + bend)) / (g * g), bend, y, em1};
        carried_k = k_end < inf ? k_end : 0.0;
        return false;
    }

    // The same where k, its rate or its growth leave the numbers: from ln k.
    // A function of values that hands the move back, so that neither the
    // walk's state nor the segment leave the registers on the usual path.
    struct RampMove {
        bool column_event;
        Real dz;         // the distance travelled
        Real du;         // the inlet time it took
        Real carried_k;  // k at the piece's end for the piece after it
        Segment seg;
    };
    [[gnu::noinline]] static RampMove curved_ramp_general(WalkInputs in, std::size_t column,
                                                          Real phi, Real b, Real end_phi, Real dz,
                                                          Real dtau, Real carried) {
        const Real lw = in.retention.logkw[column];
        const Real sv = in.retention.s[column];
        const Real s2 = in.retention.s2[column];
        const Real q0 = 1.0 + s2 * phi;
        const Real lnk0 = NeueKuss::lnk_at(lw, sv, s2, phi);
        if constexpr (Checked)
            if (std::isnan(lnk0) || std::isnan(sv * b))
                throw_rate_error(in.name, column, in.ncols, in.v0, phi);
        const Real k = carried > 0.0 ? carried : std::exp(lnk0);
        const NeueKuss::Reach reach = NeueKuss::ramp_reach(lnk0, k, sv, s2, q0, b, dz, in.v0);
        RampMove m{};
        m.column_event = reach.u < dtau;
        Real dphi, dw, lnk_end;
        if (m.column_event) {
            m.du = reach.u;
            dw = reach.dw;
            dphi = dw * q0 * q0 / (1.0 - s2 * q0 * dw);
            lnk_end = lnk0 + 2.0 * std::log1p(s2 * dphi / q0) - sv * dw;
            m.dz = dz;
        } else {
            m.du = dtau;
            // To the phi the piece ends at, exactly.
            dphi = end_phi - phi;
            const Real q1 = q0 + s2 * dphi;
            dw = dphi / (q0 * q1);
            lnk_end = NeueKuss::lnk_at(lw, sv, s2, end_phi);
            m.dz = NeueKuss::ramp_distance(lnk0, k, sv, q0, q1, dw, dtau, in.v0);
        }
        const Real k_end = std::exp(lnk_end);
        const Real bend = s2 * dphi / q0;
        m.seg = {k,
                 sv * b,
                 m.du,
                 std::expm1(sv * dw - 2.0 * std::log1p(bend)),
                 bend,
                 sv * dw,
                 std::expm1(sv * dw)};
        m.carried_k = !m.column_event && k_end < inf ? k_end : 0.0;
        return m;
    }
    bool take(const RampMove& m, Segment& seg) {
        z += m.dz;
        tau = m.column_event ? tau + m.du : pieces.end();
        seg = m.seg;
        carried_k = m.carried_k;
        return m.column_event;
    }
    bool curved_ramp_piece_general(const WalkInputs& in, Real phi, Real dz, Real dtau, Real carried,
                                   Segment& seg) {
        return take(curved_ramp_general(in, column_i, phi, pieces.slope(), pieces.ramp_end_phi(),
                                        dz, dtau, carried),
                    seg);
    }

    Pieces pieces;
    std::size_t column_i = 0;
    Real z = 0.0;
    Real tau = 0.0;
    Real t = 0.0;
    Real poison = 0.0;  // turns NaN once any time was not finite
    // k where a piece ended, for a piece that goes on at the same phi.
    Real carried_k = 0.0;
    Real next_column_position;
    bool failed = false;
};

// One substance as a walk takes it: its name and retention.
struct WalkSubject {
    const std::string* name;
    Retention retention;
};

template <bool Checked, class Pieces, class Sink, class Model = StraightLine>
[[gnu::always_inline]] inline bool walk_events(const ColumnChain& chain, Pieces pieces, Real v0,
                                               const WalkSubject& who, Sink& sink, WalkEnd& end) {
    const WalkInputs in{chain.lengths.data(), v0,           1.0 / v0, *who.name,
                        who.retention,        chain.ncols()};
    Walker<Checked, Pieces, Sink, Model> walker(in, pieces, sink);
    while (walker.step(in, sink)) {
    }
    return walker.finish(in, end);
}

// The walk of a substance whose retention bends (Retention::s2 given):
// apart from the straight line's, which it would slow down inlined beside
// it.
template <bool Checked, class Sink>
[[gnu::noinline]] bool walk_curved_events(const ColumnChain& chain, const ProgramView& program,
                                          Real v0, const WalkSubject& who, Sink& sink,
                                          WalkEnd& end) {
    if (program.ideal())
        return walk_events<Checked, StepPieces, Sink, NeueKuss>(chain, StepPieces(program), v0, who,
                                                                sink, end);
    return walk_events<Checked, ProgramPieces, Sink, NeueKuss>(chain, ProgramPieces(program), v0,
                                                               who, sink, end);
}

struct NullSink {
    static constexpr bool wants_times = false;
    void point(Real, Real, Real, std::size_t, const Segment&) {}
};

[[noreturn]] void throw_walk_failure(const ColumnChain& chain, const ProgramView& program, Real v0,
                                     const WalkSubject& who);

// The walk of a program with ramps or a dwell time, apart from the
// staircase's: its code is larger, and inlined beside the staircase's it
// would slow that down.
template <class Sink>
[[gnu::noinline]] bool walk_program_events(const ColumnChain& chain, const ProgramView& program,
                                           Real v0, const WalkSubject& who, Sink& sink,
                                           WalkEnd& end) {
    return walk_events<false>(chain, ProgramPieces(program), v0, who, sink, end);
}

// Walks substance `who` through `chain` under `program` at flow v0 and
// hands every point to `sink.point(z, tau, t, column, segment)`: point 0
// first, then one per event. Between two events the substance moves at a
// constant speed, or by the closed form of a ramp, so the walk is exact.
// t = tau + z / v0 is computed only for a sink that asks for it
// (`Sink::wants_times`; else it is 0), but every walk checks the time of
// its last point.
//
// Every pass of the loop raises column_i or, while a piece is left, moves
// to the next piece, so the walk takes at most ncols + pieces events (a
// piece per step, and one more per ramp). An infinite rate (k overflowing)
// is harmless while a front is ahead: the step event moves the substance
// by dtau / inf = 0, and a later phi may free it. The walk fails only where
// it could not end or its result would be undefined: a NaN rate, an
// infinite one with no front left, a step event at an infinite or undefined
// distance (a zero rate meeting a front with dtau <= 0), or a position or
// time that leaves the finite numbers. The events are looked at only once
// the walk has ended; a failed walk is walked again, checking each event,
// to name the column.
//
// MayBend false: the caller knows no subject has Retention::s2, and the
// straight walk is all there is (no test per subject).
template <bool MayBend = true, class Sink>
[[gnu::always_inline]] inline WalkEnd walk(const ColumnChain& chain, const ProgramView& program,
                                           Real v0, const WalkSubject& who, Sink& sink) {
    require_program(chain.ncols(), program.nsteps, *who.name);
    WalkEnd end;
    const bool done =
        MayBend && who.retention.s2 ? walk_curved_events<false>(chain, program, v0, who, sink, end)
        : program.ideal() ? walk_events<false>(chain, StepPieces(program), v0, who, sink, end)
                          : walk_program_events(chain, program, v0, who, sink, end);
    if (!done) throw_walk_failure(chain, program, v0, who);
    return end;
}

// Walks two substances at once, event by event, each exactly as walk()
// would alone (the same results to the last bit, the same failure first):
// a ramp's events wait on each other's exponentials and logarithms, and
// the processor fills the waits of one walk with the work of the other.
// Both must have retention values for every column.
template <class Sink>
void walk_two(const ColumnChain& chain, const ProgramView& program, Real v0, const WalkSubject& a,
              Sink& sink_a, WalkEnd& end_a, const WalkSubject& b, Sink& sink_b, WalkEnd& end_b) {
    const std::size_t ncols = chain.ncols();
    const WalkInputs in_a{chain.lengths.data(), v0, 1.0 / v0, *a.name, a.retention, ncols};
    const WalkInputs in_b{chain.lengths.data(), v0, 1.0 / v0, *b.name, b.retention, ncols};
    Walker<false, ProgramPieces, Sink> walk_a(in_a, ProgramPieces(program), sink_a);
    Walker<false, ProgramPieces, Sink> walk_b(in_b, ProgramPieces(program), sink_b);
    bool go_a = true, go_b = true;
    while (go_a && go_b) {
        go_a = walk_a.step(in_a, sink_a);
        go_b = walk_b.step(in_b, sink_b);
    }
    while (go_a) go_a = walk_a.step(in_a, sink_a);
    while (go_b) go_b = walk_b.step(in_b, sink_b);
    if (!walk_a.finish(in_a, end_a)) throw_walk_failure(chain, program, v0, a);
    if (!walk_b.finish(in_b, end_b)) throw_walk_failure(chain, program, v0, b);
}

// Walks substances 0 .. n - 1 as `subject(j)` gives them, under `program`
// at flow v0, and hands each walk's end and sink to `use(j, end, sink)` in
// order; `make_sink(j)` makes the sinks. A program with ramps or a dwell
// time is walked two substances at a time (see walk_two); the results and
// the failure reported are those of one walk after another.
template <bool MayBend = true, class SubjectOf, class MakeSink, class Use>
void walk_each(const ColumnChain& chain, const ProgramView& program, Real v0, std::size_t n,
               SubjectOf subject, MakeSink make_sink, Use use) {
    const std::size_t ncols = chain.ncols();
    std::size_t j = 0;
    if (!program.ideal() && program.nsteps > 0 && ncols > 0) {
        for (; j + 1 < n; j += 2) {
            const WalkSubject a = subject(j), b = subject(j + 1);
            if (a.retention.ncols < ncols || b.retention.ncols < ncols) break;
            // Curved ones walk alone.
            if (MayBend && (a.retention.s2 || b.retention.s2)) break;
            auto sink_a = make_sink(j);
            auto sink_b = make_sink(j + 1);
            WalkEnd end_a, end_b;
            walk_two(chain, program, v0, a, sink_a, end_a, b, sink_b, end_b);
            use(j, end_a, sink_a);
            use(j + 1, end_b, sink_b);
        }
    }
    for (; j < n; ++j) {
        const WalkSubject a = subject(j);
        auto sink = make_sink(j);
        const WalkEnd end = walk<MayBend>(chain, program, v0, a, sink);
        use(j, end, sink);
    }
}

}  // namespace mirvane::detail
