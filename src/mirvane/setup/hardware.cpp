/*
 * Checks a setup's laboratory hardware and turns it into the setup's column volumes, dead time and
 * instrument times. It also computes the pressure of the inlet program through the column chain,
 * and folds any pressure above max_pressure into every target's value as a penalty. set_hardware
 * validates and installs a whole section, while set_flow and set_temperature need a section
 * already installed and change one member. Map axes move flow or temperature through those same
 * setters, first clamping values the setters would refuse. Warnings flag porosities that leave the
 * particles no mobile phase, and a peak pressure above the limit.
 */
#include "mirvane/setup/hardware.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/setup/targets.h"

namespace mirvane {

namespace {

constexpr Real absolute_zero = -273.15;  // degrees C

// Throws an Error of kind SetupError that names the member, the rule it breaks and the refused
// value as format_target writes it.
[[noreturn]] void refuse(const std::string& member, const std::string& what, Real value) {
    throw Error("SetupError", "'" + member + "' must be " + what + ", not " + format_target(value));
}

void require_positive(Real value, const std::string& member) {
    // Written as !(value > 0.0) so that a NaN fails too; the isfinite test also refuses infinity.
    if (!(value > 0.0) || !std::isfinite(value)) refuse(member, "a positive, finite number", value);
}

void require_at_least_zero(Real value, const std::string& member) {
    if (!(value >= 0.0) || !std::isfinite(value))
        refuse(member, "a finite number of at least 0", value);
}

void require_fraction(Real value, const std::string& member) {
    // A NaN fails both comparisons and is refused, and so are 0 and 1 themselves.
    if (!(value > 0.0 && value < 1.0)) refuse(member, "above 0 and below 1", value);
}

void require_temperature(Real celsius) {
    if (!(celsius > absolute_zero) || !std::isfinite(celsius))
        refuse("hardware.temperature",
               "a finite temperature in degrees C above absolute zero (-273.15)", celsius);
}

}  // namespace

void check_hardware(const Hardware& h) {
    if (h.columns.empty())
        throw Error("SetupError", "'hardware.columns' must list at least one column");
    // The first bad member throws, and its name carries the column's index, e.g.
    // hardware.columns[1].length.
    for (std::size_t c = 0; c < h.columns.size(); ++c) {
        const PackedColumn& col = h.columns[c];
        const std::string at = "hardware.columns[" + std::to_string(c) + "].";
        require_positive(col.length, at + "length");
        require_positive(col.inner_diameter, at + "inner_diameter");
        require_positive(col.particle_size, at + "particle_size");
        require_fraction(col.total_porosity, at + "total_porosity");
        require_fraction(col.external_porosity, at + "external_porosity");
    }
    require_positive(h.flow, "hardware.flow");
    require_temperature(h.eluent.temperature);
    require_at_least_zero(h.dwell_volume, "hardware.dwell_volume");
    require_at_least_zero(h.extra_column_volume, "hardware.extra_column_volume");
    // max_pressure is optional; only one that is given must be positive.
    if (h.max_pressure) require_positive(*h.max_pressure, "hardware.max_pressure");
}

namespace {

// Throws unless the setup holds a hardware section; set_flow and set_temperature call it only for
// this check and discard the reference.
const Hardware& hardware_of(const LCSetup& setup) {
    if (!setup.hardware)
        throw Error("SetupError",
                    "the pressure needs the columns in laboratory units: a 'hardware' section "
                    "in the setup document");
    return *setup.hardware;
}

// A number as the user reads it in a warning, to one decimal.
std::string bar(Real p) { return format_fixed(p, 1) + " bar"; }

}  // namespace

void LCSetup::set_hardware(Hardware values) {
    check_hardware(values);
    // Both checks run before anything is stored, so a refused section leaves the setup's hardware
    // unchanged.
    if (values.columns.size() != ncols)
        throw Error("SetupError", "'hardware.columns' has " +
                                      std::to_string(values.columns.size()) +
                                      " columns and the setup's chain " + std::to_string(ncols));
    hardware = std::move(values);
    apply_hardware();
}

void LCSetup::set_flow(Real flow) {
    hardware_of(*this);
    require_positive(flow, "hardware.flow");
    hardware->flow = flow;
    apply_hardware();
}

void LCSetup::set_temperature(Real celsius) {
    hardware_of(*this);
    require_temperature(celsius);
    // Nothing is reapplied here, unlike set_flow: the temperature reaches the pressure only
    // through h.eluent, which each pressure call reads.
    hardware->eluent.temperature = celsius;
}

void LCSetup::apply_hardware() {
    const Hardware& h = *hardware;
    RealVector volumes;
    for (const PackedColumn& c : h.columns) volumes.push_back(c.hold_up_volume());
    // column_lengths takes each column's hold-up volume and v0 the flow, so dead_time is total
    // volume over flow; e.g. volumes 1.0 and 0.5 at flow 0.5 give dead_time 3.0.
    column_lengths = std::move(volumes);
    v0 = h.flow;
    Real length = 0.0;
    for (Real l : column_lengths) length += l;
    dead_time = length / v0;
    // The dwell and extra-column volumes become times by dividing by the same flow, so a volume of
    // 0 gives a time of 0.
    instrument.dwell_time = h.dwell_volume / h.flow;
    instrument.extra_column_time = h.extra_column_volume / h.flow;
    chain_ = ColumnChain::of(h.columns, plate_numbers);
}

PressurePeak LCSetup::highest_pressure() const {
    const Hardware& h = hardware_of(*this);
    return PressureProfile(chain_, inlet_program(), h.flow, h.eluent, run_time).highest();
}

std::vector<std::pair<Real, Real>> LCSetup::pressure_curve(std::size_t n) const {
    const Hardware& h = hardware_of(*this);
    return PressureProfile(chain_, inlet_program(), h.flow, h.eluent, run_time).curve(n);
}

Real LCSetup::pressure_excess() const {
    if (!hardware || !hardware->max_pressure) return 0.0;
    const Hardware& h = *hardware;
    const Real limit = *h.max_pressure;
    // Most programs of a search stay well within the limit: a bound that
    // needs no walk tells them.
    if (!(pressure_bound(chain_, inlet_program(), h.flow, h.eluent) > limit)) return 0.0;
    const Real peak =
        PressureProfile(chain_, inlet_program(), h.flow, h.eluent, run_time).highest(limit).max;
    // The excess is in the pressure's own units and is never negative.
    return peak > limit ? peak - limit : 0.0;
}

Real pressure_penalty(Real excess, Real limit) {
    // Every penalty is at least pressure_penalty_floor and grows with the excess; e.g. an excess
    // of 50 over a limit of 400 gives 1.125 times the floor.
    return pressure_penalty_floor * (1.0 + excess / limit);
}

std::optional<Real> pressure_penalty_excess(Real value, Real limit) {
    // Inverts pressure_penalty. A value below the floor, a NaN or infinity is no penalty and gives
    // no excess, while 1.125 times the floor with limit 400 gives back 50.
    if (!(value >= pressure_penalty_floor) || value == std::numeric_limits<Real>::infinity())
        return std::nullopt;
    return (value / pressure_penalty_floor - 1.0) * limit;
}

Real target_value(const TargetEntry& target, const LCSetup& setup) {
    const Real excess = setup.pressure_excess();
    // A program over the pump's limit scores the penalty whatever the target; both optionals are
    // set here, since without them the excess is 0.
    if (excess > 0.0) return pressure_penalty(excess, *setup.hardware->max_pressure);
    return (setup.*target.score)();
}

std::optional<MapAxis> hardware_map_axis(const LCSetup& setup, const std::string& name) {
    const bool flow = name == "flow";
    if (!flow && name != "temperature") return std::nullopt;
    if (!setup.hardware)
        throw Error("ValueError", "a map moves '" + name +
                                      "' only with a 'hardware' section in the setup document");
    MapAxis axis;
    axis.name = name;
    if (flow) {
        axis.kind = MapAxis::Kind::flow;
        // The flow axis spans half to twice the current flow.
        axis.low = 0.5 * setup.hardware->flow;
        axis.high = 2.0 * setup.hardware->flow;
    } else {
        const Real t = setup.hardware->eluent.temperature;
        axis.kind = MapAxis::Kind::temperature;
        // The temperature axis spans at least 20 to 80 degrees C and widens to include the current
        // temperature; e.g. 90 gives 20 to 90.
        axis.low = std::min(20.0, t);
        axis.high = std::max(80.0, t);
    }
    return axis;
}

Real hardware_map_value(const LCSetup& setup, const MapAxis& axis) {
    const Hardware& h = hardware_of(setup);
    return axis.kind == MapAxis::Kind::flow ? h.flow : h.eluent.temperature;
}

void set_hardware_map_value(LCSetup& setup, const MapAxis& axis, Real value) {
    if (axis.kind == MapAxis::Kind::flow) {
        // A flow that set_flow would refuse (zero, negative, infinite or NaN) becomes the smallest
        // positive normal Real, so the flow check passes.
        const Real least = std::numeric_limits<Real>::min();
        setup.set_flow(value > 0.0 && value < std::numeric_limits<Real>::infinity() ? value
                                                                                    : least);
    } else {
        // Likewise, a temperature that is at or below absolute zero, or not finite, becomes the
        // next Real above -273.15.
        const Real above_zero = std::nextafter(absolute_zero, 0.0);
        setup.set_temperature(value > above_zero && std::isfinite(value) ? value : above_zero);
    }
}

Real highest_pressure_or_nan(const LCSetup& setup) {
    try {
        // When the pressure cannot be computed, e.g. without hardware, the result reads as NaN
        // instead of throwing.
        return setup.highest_pressure().max;
    } catch (const Error&) {
        return std::numeric_limits<Real>::quiet_NaN();
    }
}

void hardware_warnings(const LCSetup& setup, std::vector<std::string>& out) {
    if (!setup.hardware) return;
    const Hardware& h = *setup.hardware;
    for (std::size_t c = 0; c < h.columns.size(); ++c) {
        const PackedColumn& col = h.columns[c];
        // Equal porosities are warned about as well.
        if (col.external_porosity >= col.total_porosity) {
            const std::string at = "hardware.columns[" + std::to_string(c) + "].";
            out.push_back(at + "external_porosity (" + format_target(col.external_porosity) +
                          ") is not below " + at + "total_porosity (" +
                          format_target(col.total_porosity) +
                          "): the particles would hold no mobile phase");
        }
    }
    if (!h.max_pressure) return;
    // A failed pressure calculation gives a NaN peak, which fails the comparison below and adds no
    // warning.
    const PressurePeak peak = [&] {
        try {
            return setup.highest_pressure();
        } catch (const Error&) {
            return PressurePeak{std::numeric_limits<Real>::quiet_NaN(), 0.0};
        }
    }();
    if (peak.max > *h.max_pressure)
        out.push_back("the pressure reaches " + bar(peak.max) + " at " +
                      format_fixed(peak.time, 2) + " min, above max_pressure (" +
                      bar(*h.max_pressure) +
                      "): every target scores the program as over the pump's limit");
}

}  // namespace mirvane
