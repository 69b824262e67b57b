#pragma once

#include <optional>
#include <string>

#include "mirvane/base/types.h"

namespace mirvane {

// All switching times with 4 decimals, joined by ", ".
std::string format_times(const RealVector& times);
// All phis in percent (value * 100) with 3 decimals, joined by ", ".
std::string format_phis(const RealVector& phis);

// Reads comma-separated numbers. Each piece, without white space at its
// ends, must be a whole decimal number: optional sign, digits with an
// optional point (digits on at least one side), optional exponent. A number
// below the smallest Real reads as the nearest one (a zero of its sign).
// Throws Error ("ValueError") naming the first piece that is not a number,
// or that lies beyond the largest Real.
RealVector parse_start_values(const std::string& text);

// Reads a batch size: optional sign and decimal digits, white space at the
// ends ignored. Anything else, or a number beyond int, reads as nothing.
std::optional<int> parse_batch_size(const std::string& text);

}  // namespace mirvane
