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

}  // namespace mirvane
