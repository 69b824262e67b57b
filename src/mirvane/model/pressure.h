#pragma once

// The back pressure of a chain of packed columns under a program: Darcy's
// law with the Kozeny-Carman permeability of each column, and the local
// viscosity of the water-organic mixture along it.

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "mirvane/base/types.h"
#include "mirvane/model/chain.h"
#include "mirvane/model/program.h"

namespace mirvane {

enum class Organic { acetonitrile, methanol };

// The mobile phase: water and one organic solvent at one temperature.
struct Eluent {
    Organic organic = Organic::acetonitrile;
    Real temperature = 25.0;  // degrees C

    // The mixture's viscosity in cP at organic fraction phi (Chen and
    // Horvath): exp(phi (a1 + b1/T) + (1 - phi) (a2 + b2/T) + phi (1 - phi)
    // (a3 + b3/T)), T in kelvin.
    Real viscosity(Real phi) const;
    // ln of the viscosity as c0 + c1 phi + c2 phi^2.
    struct LogViscosity {
        Real c0, c1, c2;
        Real at(Real phi) const { return c0 + phi * (c1 + phi * c2); }
    };
    LogViscosity log_viscosity() const;
    // The highest viscosity for phi from `low` to `high` (NaN where either
    // is not a number).
    Real highest_viscosity(Real low, Real high) const;
};

// The highest pressure of a run and when it comes.
struct PressurePeak {
    Real max;   // bar
    Real time;  // minutes since injection
};

// The pressure drop of `chain` (its lengths hold-up volumes in mL, with its
// flow resistances) at flow `flow` (mL/min) under the program as it reaches
// the inlet (`inlet`: dwell included): the sum over the columns of Darcy's
// law, flow x resistance x the viscosity averaged over the column. The
// mixture at volume x from the chain's inlet at time t entered it x / flow
// earlier; before the first switch the inlet sees step_phis[0]. As a pump
// runs it, the program's clock never goes back: a switching time below the
// one before counts as the time before (see pump_timetable).
//
// Exact for instant steps and constant pieces (the viscosity is constant
// along each piece); on a ramp the viscosity is integrated in closed form
// (ln eta is a parabola in phi: error functions) or, where that would lose
// digits, by Gauss-Legendre quadrature, to about 1e-10.
class PressureProfile {
public:
    // Over the run from time 0 to `run_time` (0 when below). Throws Error
    // ("SetupError") when the chain has no flow resistances.
    PressureProfile(const ColumnChain& chain, const ProgramView& inlet, Real flow,
                    const Eluent& eluent, Real run_time);

    // The pressure in bar at time t (minutes).
    Real at(Real t) const;
    // The highest pressure from 0 to run_time and the first time it is
    // reached: among the times where a front enters or leaves a column and
    // where, between those, the pressure's slope turns from rising to
    // falling (found to a part in 1e9 of the run). NaN for an input that is
    // not a number. Where the highest pressure is at most `floor`, what it
    // returns may be lower than the highest pressure, never above `floor`:
    // whether a program passes a limit costs less than its peak.
    PressurePeak highest(Real floor = std::numeric_limits<Real>::quiet_NaN()) const;
    // The pressure at `n` evenly spaced times from 0 to run_time (at least
    // 2) and at every time where a front enters or leaves a column, in
    // order of time: for a diagram.
    std::vector<std::pair<Real, Real>> curve(std::size_t n) const;

private:
    // A piece of the program at the inlet, from `start` to the next one's.
    struct Piece {
        Real start;
        Real phi, slope;  // phi at start, and its change per minute
        Real eta;         // the viscosity, for a constant piece
        Real integral;    // the viscosity integrated over inlet time to start
    };
    std::size_t piece_of(Real tau) const;
    // The viscosity integrated over inlet time from the anchor to tau, and
    // at tau; from piece k.
    Real integral_at(std::size_t k, Real tau) const;
    Real viscosity_at(std::size_t k, Real tau) const;
    Real integral_within(const Piece& p, Real from, Real to) const;
    Real quadrature(const Piece& p, Real from, Real to) const;
    // The pressure at t with the piece each column edge is in given.
    Real at_pieces(Real t, const std::size_t* k) const;
    Real slope_at(Real t, const std::size_t* k) const;
    std::vector<Real> break_times() const;
    // The lowest and the highest viscosity for phi from a to b.
    std::pair<Real, Real> viscosity_range(Real a, Real b) const;

    Eluent::LogViscosity log_eta_;
    // The viscosity as scale x 2 / sqrt(pi) x width x exp(-(width (phi -
    // centre))^2), where that holds (width 0 where it does not).
    struct Gauss {
        Real width = 0.0, centre = 0.0, scale = 0.0;
    } gauss_;
    std::vector<Piece> pieces_;
    // The time the mobile phase takes from the chain's inlet to each
    // column's inlet and, last, to its outlet (ncols + 1 entries), and per
    // column flow x resistance / hold-up time.
    RealVector edges_, gains_;
    Real run_time_;
};

// An upper bound of the pressure over any run of `inlet` (the highest
// viscosity the program's phis reach, everywhere in the chain), equal to it
// for an isocratic program. Cheap: it neither walks nor allocates. 0 for a
// chain without flow resistances.
Real pressure_bound(const ColumnChain& chain, const ProgramView& inlet, Real flow,
                    const Eluent& eluent);

}  // namespace mirvane
