#pragma once

// What a target's value means, in the words the windows show it.

#include <optional>
#include <string>
#include <string_view>

#include "mirvane/base/types.h"

namespace mirvane {

// A value of the target with this key (target_table), as the user reads it:
// for "resolution" the smallest Rs ("smallest Rs 1.53") or, above 0, how
// late the late peaks are ("peaks 0.42 min after the run"); for
// "robust_resolution" the same of the draws it counts ("smallest Rs 1.53 or
// more in 90 % of draws"). Figures to two decimals. The other targets, an
// unknown key, no value ("0"), NaN and +inf are written as format_target
// writes them, so that their label reads as it always did. Given the
// pump's limit (hardware.max_pressure), a value that stands for a program
// over it reads as the excess, whatever the target: "over max_pressure by
// 12.3 bar".
std::string target_text(std::string_view key, std::optional<Real> value,
                        std::optional<Real> max_pressure = std::nullopt);

// The figures of a setup that "Shortest run" and "Robust shortest run"
// read their values with.
struct TargetScale {
    Real run_time;
    Real required_resolution;
    std::optional<Real> max_pressure;  // the pump's limit, if the setup has one
};

// The same for every target, the two run-length targets in words too: the
// last peak where the program separates ("last peak 6.47 min"), else the
// smallest Rs against the requirement ("smallest Rs 1.21, 1.5 required") or
// how late the peaks are; their robust form says it of the draws ("... or
// more in 90 % of draws"). Every other key reads as without a scale; with
// the pump's limit, a value over it reads as the excess.
std::string target_text(std::string_view key, std::optional<Real> value, const TargetScale& scale);

}  // namespace mirvane
