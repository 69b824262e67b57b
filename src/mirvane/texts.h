#pragma once

#include <optional>
#include <string>

#include "mirvane/types.h"

namespace mirvane {

// The target label: "0" before any target was recorded; otherwise the
// shortest text that reads back as the same Real, plain (with at least one
// digit after the point) for magnitudes from 1e-4 up to 1e16, else in
// exponent form ("1e-05", "2.5e+16"); "inf", "-inf", "nan"; zero as "0.0".
std::string format_target(std::optional<Real> target);

// Fixed point with `decimals` digits after the point, correctly rounded
// from the exact binary value (ties to even): "-0.0000" for a tiny negative.
std::string format_fixed(Real value, int decimals);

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
