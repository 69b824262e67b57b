#pragma once

// The program as pieces of constant or linearly changing phi, in the order
// the walk meets them: what the pump runs (with dwell_time 0) or what
// reaches the inlet of the first column.
//
// Switch i starts at step_times[i] (plus the dwell time at the inlet) from
// the phi reached so far and moves it to its target (step_phis[i + 1], or
// end_phi after the last step in use) over ramp_times[i]; a ramp of 0 is an
// instant step. When the next switch comes before a ramp has ended, the ramp
// stops there and the next switch starts from the phi reached (a ramp cut
// before it began changes nothing). Switching times are taken as they come,
// as for steps: a time below the one before moves the program back to it.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

// A program as the walk reads it: views into vectors that the caller keeps
// for as long as the view is in use.
struct ProgramView {
    const Real* phis;
    const Real* times;
    std::size_t nsteps;  // entries of phis and times in use
    Real end_phi;
    const Real* ramps;
    std::size_t nramps;
    Real dwell;

    // Instant steps reaching the inlet when programmed.
    bool ideal() const {
        if (dwell != 0.0) return false;
        for (std::size_t i = 0; i < nramps; ++i)
            if (ramps[i] != 0.0) return false;
        return true;
    }
};

// One piece: phi(tau) = phi + slope (tau - start) for tau from start to end
// (end is +infinity for the last piece, which is constant).
struct ProgramPiece {
    Real start, end;
    Real phi;
    Real slope;
};

// Walks the pieces of a setup's program, first to last, without storing
// them: the walk meets thousands of programs per second and must not
// allocate. Reads the first nsteps entries of the step program.
class ProgramPieces {
public:
    explicit ProgramPieces(const ProgramView& v)
        : phis_(v.phis),
          times_(v.times),
          ramps_(v.ramps),
          nsteps_(v.nsteps),
          nramps_(v.nramps),
          end_phi_(v.end_phi),
          dwell_(v.dwell) {
        // Before the first switch: step_phis[0], from the beginning of time
        // (end_phi throughout for a program without steps).
        piece_ = {-inf, switch_time(0), nsteps_ > 0 ? phis_[0] : end_phi_, 0.0};
    }

    static constexpr bool has_ramps = true;
    const ProgramPiece& piece() const { return piece_; }
    // Whether the current piece starts at the phi the one before ended
    // with (a ramp's start or end), so that k goes on as it was.
    bool continuous() const { return continuous_; }
    Real end() const { return piece_.end; }
    Real slope() const { return piece_.slope; }
    // Where the current piece starts, and its phi there.
    Real start() const { return piece_.start; }
    Real start_phi() const { return piece_.phi; }
    // The phi a ramp's piece ends at (on its target, or where it was cut).
    Real ramp_end_phi() const { return reached_; }
    bool last() const { return !in_ramp_ && next_ >= nsteps_; }
    // The phi of the current piece at inlet time tau.
    Real phi_at(Real tau) const {
        return piece_.slope == 0.0 ? piece_.phi : piece_.phi + piece_.slope * (tau - piece_.start);
    }

    // Moves on to the next piece; the current one must not be the last.
    void next() {
        if (in_ramp_) {
            // The ramp ended, on its target or cut by the next switch.
            in_ramp_ = false;
            if (!ramp_cut_) {
                piece_ = {piece_.end, switch_time(next_), target_, 0.0};
                continuous_ = true;
                return;
            }
            piece_ = {piece_.end, piece_.end, reached_, 0.0};
        }
        start_switch();
    }

private:
    static constexpr Real inf = std::numeric_limits<Real>::infinity();

    // Switch `next_` starts where the current piece ends, from its phi.
    void start_switch() {
        const std::size_t i = next_++;
        const Real start = piece_.end;
        target_ = next_ < nsteps_ ? phis_[next_] : end_phi_;
        const Real ramp = i < nramps_ ? ramps_[i] : 0.0;
        const Real following = switch_time(next_);
        continuous_ = ramp > 0.0 && start_ramp(start, ramp, following);
        if (!continuous_) piece_ = {start, following, target_, 0.0};
    }

    // Makes the ramp's piece, unless it is too short for a finite slope
    // (then it is a step).
    bool start_ramp(Real start, Real ramp, Real following) {
        const Real slope = (target_ - piece_.phi) / ramp;
        if (!std::isfinite(slope)) return false;
        if (!(following > start)) {
            // Cut before it began: phi stays where it was.
            piece_ = {start, following, piece_.phi, 0.0};
            return true;
        }
        in_ramp_ = true;
        ramp_cut_ = following < start + ramp;
        piece_ = {start, ramp_cut_ ? following : start + ramp, piece_.phi, slope};
        reached_ = ramp_cut_ ? phi_at(piece_.end) : target_;
        return true;
    }

    // The inlet time of switch i; +infinity past the last.
    Real switch_time(std::size_t i) const { return i < nsteps_ ? times_[i] + dwell_ : inf; }

    const Real* phis_;
    const Real* times_;
    const Real* ramps_;
    std::size_t nsteps_, nramps_;
    Real end_phi_, dwell_;
    std::size_t next_ = 0;  // the next switch to start
    bool in_ramp_ = false, ramp_cut_ = false, continuous_ = false;
    Real target_ = 0.0, reached_ = 0.0;
    ProgramPiece piece_;
};

// The pieces of an ideal program (instant steps, no dwell time), the same
// walk over them as fast as the plain staircase.
class StepPieces {
public:
    static constexpr bool has_ramps = false;
    explicit StepPieces(const ProgramView& v)
        : phis_(v.phis),
          times_(v.times),
          nsteps_(v.nsteps),
          end_phi_(v.end_phi),
          end_(nsteps_ > 0 ? times_[0] : std::numeric_limits<Real>::infinity()) {}

    Real end() const { return end_; }
    static constexpr Real slope() { return 0.0; }
    static constexpr Real start() { return 0.0; }
    static constexpr Real start_phi() { return 0.0; }
    static constexpr Real ramp_end_phi() { return 0.0; }
    static constexpr bool continuous() { return false; }
    Real phi_at(Real) const { return step_ < nsteps_ ? phis_[step_] : end_phi_; }
    bool last() const { return step_ >= nsteps_; }
    void next() {
        ++step_;
        end_ = step_ < nsteps_ ? times_[step_] : std::numeric_limits<Real>::infinity();
    }

private:
    const Real* phis_;
    const Real* times_;
    std::size_t nsteps_;
    Real end_phi_;
    Real end_;
    std::size_t step_ = 0;
};

// One row of a pump's timetable: phi is linear between rows, and a step is
// two rows at one time.
struct TimetableRow {
    Real time;
    Real phi;
};

// The program as the pump runs it (`at_pump`, without the dwell time), from
// time 0 to run_time: what an operator types into a pump. The pump's clock
// never goes back, so a switching time below the one before counts as the
// time before. No row repeats another, and none stands between two of the
// same time or of the same phi.
std::vector<TimetableRow> pump_timetable(const ProgramView& at_pump, Real run_time);

}  // namespace mirvane
