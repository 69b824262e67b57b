#include "mirvane/io/target_text.h"

#include <cmath>

#include "mirvane/base/format.h"
#include "mirvane/setup/shortest_run.h"
#include "mirvane/setup/targets.h"

namespace mirvane {

namespace {

// Minutes late, to two decimals; a lateness that rounds to 0 still says
// that the peaks come late.
std::string late_text(Real minutes, const char* more = "") {
    if (minutes < 0.005) return "peaks under 0.01 min after the run";
    return "peaks " + format_fixed(minutes, 2) + " min" + more + " after the run";
}

// The targets score minus the smallest Rs; 0.0 - value keeps a zero Rs
// from reading "-0.00".
std::string rs_text(Real value) { return "smallest Rs " + format_fixed(0.0 - value, 2); }

}  // namespace

std::string target_text(std::string_view key, std::optional<Real> value,
                        std::optional<Real> max_pressure) {
    if (value && max_pressure)
        if (const std::optional<Real> excess = pressure_penalty_excess(*value, *max_pressure))
            return "over max_pressure by " + format_fixed(*excess, 1) + " bar";
    if (!value || std::isnan(*value) || *value == HUGE_VAL) return format_target(value);
    const Real v = *value;
    if (key == "resolution") return v > 0.0 ? late_text(v) : rs_text(v);
    // The 10 % quantile of the draws' smallest Rs, where a draw with late
    // peaks counts minus its lateness: at least 90 % of the draws reach it,
    // or at least 10 % are that late.
    if (key == "robust_resolution")
        return v > 0.0 ? late_text(v, " or more") + " in 10 % of draws"
                       : rs_text(v) + " or more in 90 % of draws";
    return format_target(value);
}

std::string target_text(std::string_view key, std::optional<Real> value, const TargetScale& scale) {
    const bool robust = key == "robust_shortest_run";
    if (key != "shortest_run" && !robust) return target_text(key, value, scale.max_pressure);
    if (value && scale.max_pressure)
        if (const std::optional<Real> excess = pressure_penalty_excess(*value, *scale.max_pressure))
            return "over max_pressure by " + format_fixed(*excess, 1) + " bar";
    if (!value || std::isnan(*value) || *value == HUGE_VAL) return format_target(value);
    const RunLengthReading r = read_shortest_run(*value, scale.run_time, scale.required_resolution);
    const std::string required = format_target(scale.required_resolution) + " required";
    switch (r.state) {
        case RunLengthReading::State::separated:
            return "last peak " + format_fixed(r.figure, 2) + " min" +
                   (robust ? ", Rs " + format_target(scale.required_resolution) +
                                 " or more in 90 % of draws"
                           : "");
        case RunLengthReading::State::unresolved:
            // Short of the requirement: rounded down, so that it never
            // reads as reaching it.
            return rs_text(-std::floor(r.figure * 100.0) / 100.0) +
                   (robust ? " or more in 90 % of draws, " : ", ") + required;
        case RunLengthReading::State::late:
            break;
    }
    return robust ? late_text(r.figure, " or more") + " in 10 % of draws" : late_text(r.figure);
}

}  // namespace mirvane
