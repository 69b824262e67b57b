#pragma once

// Numbers as the user reads them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mirvane/base/types.h"

namespace mirvane {

// The target label: "0" before any target was recorded; otherwise the
// shortest text that reads back as the same Real, plain (with at least one
// digit after the point) for magnitudes from 1e-4 up to 1e16, else in
// exponent form ("1e-05", "2.5e+16"); "inf", "-inf", "nan"; zero as "0.0".
std::string format_target(std::optional<Real> target);

// Fixed point with `decimals` digits after the point, correctly rounded
// from the exact binary value (ties to even): "-0.0000" for a tiny negative.
std::string format_fixed(Real value, int decimals);

// A value with its standard error, both to the decimals that give the error
// two significant digits: "36.80 ± 0.12"; a value without an error to five
// significant digits ("36.800"); "inf" or "nan" as format_target writes them.
std::string format_value_error(Real value, std::optional<Real> error);

// A small time difference to a sensible precision: 4 decimals, or two
// significant digits in exponent form below 0.00005 ("1.2e-07", "0.0031").
std::string format_residual(Real value);

// A JSON value as the user typed it, for a message: its JSON text, at most
// about 40 characters, cut where marked "..." ("fast" with its quotes,
// [1,2,3], true, null).
std::string shown_value(const nlohmann::ordered_json& value);

}  // namespace mirvane
