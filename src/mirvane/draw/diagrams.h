#pragma once

// The two diagrams of a program, drawn from plain values: the substances'
// paths through the chain, and the program at the inlet with each
// substance's exit marked.

#include <string>
#include <utility>
#include <vector>

#include "mirvane/base/types.h"
#include "mirvane/draw/axes.h"

namespace mirvane {

struct PathsDiagram {
    RealVector column_lengths;  // inlet first
    Real v0 = 0.0;
    Real run_time = 0.0;
    // Where each front of the program enters the chain (inlet time), and
    // whether it ends a ramp (drawn grey) rather than starting a step.
    RealVector fronts;
    std::vector<bool> ramp_ends;
    // Each substance's name and path: positions and times.
    std::vector<std::string> names;
    std::vector<std::pair<RealVector, RealVector>> paths;
    // The units the tips name: of the positions and of the times.
    std::string length_unit = "the unit of column_lengths";
    std::string time_unit = "the unit of run_time";
};

// Position against time: the dead-time diagonal, the column outlets, the
// fronts, then the paths, in that order. Every line and axis has a tip
// saying what it is (a path's names its substance).
void plot_paths(const PathsDiagram& diagram, Axes& axes);

struct ProgramDiagram {
    // Each substance's exit inlet time, as its retention time less the
    // dead time and the extra-column time.
    RealVector exits;
    std::vector<std::string> names;  // of each exit, for its tip
    std::string time_unit = "the unit of run_time";
    // The program at the inlet, a vertex at each end of each piece.
    RealVector xs, ys;
    Real max_tau = 0.0;  // the end of the time axis
    Real end_phi = 0.0;
    Real min_phi = 0.0, max_phi = 0.0;  // the bounds of the phi optimizer
};

// The exits, the program, then the phi range, in that order, each with a
// tip (an exit's names its substance, the bounds say what bounds them).
void plot_program(ProgramDiagram diagram, Axes& axes);

}  // namespace mirvane
