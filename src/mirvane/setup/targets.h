#pragma once

// The targets a program is scored by, in one table: the window's radio
// buttons, mirvane-cli's --target, the search and the benchmarks read it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mirvane/setup/lcsetup.h"

namespace mirvane {

struct TargetEntry {
    std::string_view key;    // mirvane-cli's name: "max_separation", ...
    std::string_view label;  // the window's radio button: "Max separation", ...
    Real (LCSetup::*score)() const;
    bool needs_plates;       // peak widths need plate_numbers
    bool needs_uncertainty;  // and a covariance or a tolerance
};

// In the order of the window's radio buttons.
inline constexpr std::array<TargetEntry, 7> target_table = {{
    {"max_separation", "Max separation", &LCSetup::max_separation, false, false},
    {"min_delay", "Min delay", &LCSetup::min_delay, false, false},
    {"parking", "Parking", &LCSetup::parking_score, false, false},
    {"resolution", "Resolution", &LCSetup::resolution_score, true, false},
    {"robust_resolution", "Robust resolution", &LCSetup::robust_resolution_score, true, true},
    {"shortest_run", "Shortest run", &LCSetup::shortest_run_score, true, false},
    {"robust_shortest_run", "Robust shortest run", &LCSetup::robust_shortest_run_score, true, true},
}};

// The entry of `key`, or null.
const TargetEntry* find_target(std::string_view key);

// Whether `setup` has what the target needs.
bool target_usable(const TargetEntry& target, const LCSetup& setup);

// A program whose pressure passes the pump's limit (hardware.max_pressure)
// is infeasible: every target scores it pressure_penalty_floor x (1 +
// excess / limit), the excess in bar. That is continuous and rising with
// the excess, so that a search moves back inside, and above every value a
// program within the limit scores (the targets would need retention times
// of some 1e50 minutes to reach it). Exactly at the limit is within it.
inline constexpr Real pressure_penalty_floor = 1e100;
Real pressure_penalty(Real excess, Real limit);
// The excess (bar) that a target's value stands for under a limit of
// `limit` bar, or none for a value below the floor (or infinite).
std::optional<Real> pressure_penalty_excess(Real value, Real limit);

// The value of `target` for `setup` as the optimizers, the search, the
// window and mirvane-cli score it: the target itself, or the penalty for a
// program over the pump's limit (which is then not walked). Throws what
// the target throws.
Real target_value(const TargetEntry& target, const LCSetup& setup);

}  // namespace mirvane
