#pragma once

// What the hardware section adds to the setup's other rooms: the map's two
// axes of the laboratory (the flow and the temperature), the pressure of a
// map's cell, and the warnings about the pressure and the columns.

#include <optional>
#include <string>
#include <vector>

#include "mirvane/model/resolution_grid.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// Throws Error ("SetupError") naming the member of the first value out of
// its range ("'hardware.columns[1].inner_diameter' must be a positive,
// finite number, not -2.1"): lengths, diameters, particle sizes and the
// flow above 0, porosities above 0 and below 1, the temperature above
// absolute zero, the volumes at least 0, the limit above 0; all finite.
void check_hardware(const Hardware& hardware);

// The axis "flow" (from half to twice the hardware's flow) or "temperature"
// (from 20 to 80 degrees C, widened to the hardware's own), or none for
// another name. Throws Error ("ValueError") for either without hardware.
std::optional<MapAxis> hardware_map_axis(const LCSetup& setup, const std::string& name);
// The hardware's value of a flow or temperature axis, and a new one: a
// value out of range is taken as the nearest in range (a flow above 0, a
// temperature above absolute zero), as a map's cell may ask for anything.
Real hardware_map_value(const LCSetup& setup, const MapAxis& axis);
void set_hardware_map_value(LCSetup& setup, const MapAxis& axis, Real value);

// The highest pressure of the setup's program over its run (bar), NaN
// where it cannot be computed: for a map's cell.
Real highest_pressure_or_nan(const LCSetup& setup);

// Sentences about the hardware of a setup as it stands: a program whose
// pressure passes max_pressure, a column whose external porosity is not
// below its total porosity. None without hardware.
void hardware_warnings(const LCSetup& setup, std::vector<std::string>& out);

}  // namespace mirvane
