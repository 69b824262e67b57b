#pragma once

// The column chain as the walk and the bands read it: a value, so that the
// fit, the robustness draws and the maps feed the walk without a setup.

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

// A packed column as a laboratory describes it: its length and inner
// diameter in mm, the particle size in um, and the share of its volume that
// the mobile phase fills (total) and that lies between the particles
// (external).
struct PackedColumn {
    Real length;
    Real inner_diameter;
    Real particle_size;
    Real total_porosity = 0.64;
    Real external_porosity = 0.4;

    // The empty tube's cross-section, mm^2.
    Real cross_section() const {
        return 0.25 * 3.14159265358979323846 * inner_diameter * inner_diameter;
    }
    // The volume of mobile phase in the column, mL: total porosity times
    // the tube's volume. The mobile phase crosses it in this volume / flow.
    Real hold_up_volume() const { return total_porosity * cross_section() * length * 1e-3; }
    // The bed's Kozeny-Carman permeability, m^2:
    // e^3 dp^2 / (180 (1 - e)^2), e the external porosity.
    Real permeability() const {
        const Real e = external_porosity, dp = particle_size * 1e-6;
        return e * e * e * dp * dp / (180.0 * (1.0 - e) * (1.0 - e));
    }
    // Darcy's law: the pressure drop in bar per cP of viscosity and per
    // mL/min of flow, L / (K A) with the units converted (1 cP = 1e-3 Pa s,
    // 1 mL/min = 1e-6 / 60 m^3/s, 1 bar = 1e5 Pa).
    Real flow_resistance() const {
        const Real per_m3 = (length * 1e-3) / (permeability() * cross_section() * 1e-6);
        return per_m3 * (1e-3 * 1e-6 / 60.0 * 1e-5);
    }
};

struct ColumnChain {
    // Each column's length in the walk's frame: the mobile phase covers it
    // in length / v0. Inlet first. For packed columns, each column's
    // hold-up volume (mL), with v0 the flow (mL/min).
    RealVector lengths;
    // |length| / N of each column, or empty where the chain has no plate
    // numbers (then bands have no width).
    RealVector plate_heights;
    // Each column's flow_resistance() (bar per cP per mL/min), or empty
    // where the chain is not made of packed columns (then it has no
    // pressure).
    RealVector flow_resistances;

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

    // The chain of packed columns, in the frame where volume is length and
    // the flow is v0: each column as long as its hold-up volume, so that
    // columns of different diameters are exact in one walk.
    static ColumnChain of(const std::vector<PackedColumn>& columns,
                          const RealVector& plate_numbers = {}) {
        RealVector volumes;
        for (const PackedColumn& c : columns) volumes.push_back(c.hold_up_volume());
        ColumnChain chain = of(std::move(volumes), plate_numbers);
        for (const PackedColumn& c : columns) chain.flow_resistances.push_back(c.flow_resistance());
        return chain;
    }
};

}  // namespace mirvane
