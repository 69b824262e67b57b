#pragma once

// The column chain as the walk and the bands read it: a value, so that the
// fit, the robustness draws and the maps feed the walk without a setup.

#include <cmath>
#include <cstddef>
#include <utility>

#include "mirvane/base/types.h"

namespace mirvane {

struct ColumnChain {
    // Each column's length in the walk's frame: the mobile phase covers it
    // in length / v0. Inlet first.
    RealVector lengths;
    // |length| / N of each column, or empty where the chain has no plate
    // numbers (then bands have no width).
    RealVector plate_heights;

    std::size_t ncols() const { return lengths.size(); }

    // A chain of these lengths, with plate heights from `plate_numbers`
    // (one per column, or none). A column of negative length counts with
    // its size: a band never narrows by travelling.
    static ColumnChain of(RealVector lengths, const RealVector& plate_numbers = {}) {
        ColumnChain chain;
        chain.lengths = std::move(lengths);
        for (std::size_t c = 0; c < plate_numbers.size() && c < chain.lengths.size(); ++c)
            chain.plate_heights.push_back(std::abs(chain.lengths[c]) / plate_numbers[c]);
        return chain;
    }
};

}  // namespace mirvane
