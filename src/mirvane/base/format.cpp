/*
 * Formats Reals for display. format_target rebuilds the shortest round-trip digits from to_chars
 * in plain or exponent form. format_value_error derives the number of decimals from the error's
 * magnitude, and formats both numbers with format_fixed. format_residual switches to one-decimal
 * exponent form for tiny values. shown_value shortens JSON text for messages, cutting only at
 * UTF-8 character boundaries.
 */
#include "mirvane/base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mirvane {

std::string format_target(std::optional<Real> target) {
    if (!target) return "0";
    const Real x = *target;
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";

    // Shortest round-trip digits and the decimal exponent.
    char buf[64];
    // Scientific form without a precision gives the shortest digits that read back exactly. For
    // example, 36.8 becomes "3.68e+01", giving digits "368" and exponent 1.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const std::size_t e = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::atoi(sci.c_str() + e + 1);

    std::string out = negative ? "-" : "";
    // Decimal exponents from -4 to 15 are written plain, and everything else in exponent form.
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                // Example: 2500 gives digits "25" and int_len 4, which is padded to "2500.0".
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                // Example: 36.8 has int_len 2, giving "36" + "." + "8".
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // Example: 0.00123 has exponent -3, which gives "0." + "00" + "123".
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        // Example: 2.5e16 gives "2.5e+16". The exponent is padded to two digits, so 1e-5 gives
        // "1e-05".
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int mag = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (mag < 10) out += "0";
        out += std::to_string(mag);
    }
    return out;
}

std::string format_fixed(Real value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];  // the largest double has 309 integer digits
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

std::string format_value_error(Real value, std::optional<Real> error) {
    if (!std::isfinite(value)) return format_target(value);
    if (!error || !std::isfinite(*error) || *error < 0.0) {
        // Five significant digits, at most 12 decimals.
        const int magnitude =
            value == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(std::abs(value))));
        // Example: 36.8 has magnitude 1, so it gets 3 decimals, "36.800". 123456 has magnitude 5,
        // and the decimals are clamped from -1 to 0.
        return format_fixed(value, std::clamp(4 - magnitude, 0, 12));
    }
    // An error of exactly 0 gives no magnitude to scale by, so the value is written in its
    // shortest form.
    if (*error == 0.0) return format_target(value) + " ± 0";
    const int magnitude = static_cast<int>(std::floor(std::log10(*error)));
    // Example: error 0.12 has log10 of about -0.92, so magnitude -1 gives 2 decimals, "36.80 ±
    // 0.12". Error 25 gives magnitude 1 and 0 decimals.
    const int decimals = std::clamp(1 - magnitude, 0, 12);
    return format_fixed(value, decimals) + " ± " + format_fixed(*error, decimals);
}

std::string format_residual(Real value) {
    if (!std::isfinite(value)) return format_target(value);
    // Example: 0.0031 gives "0.0031", while 1.2e-7 falls through to "%.1e" and gives "1.2e-07".
    if (value == 0.0 || std::abs(value) >= 0.00005) return format_fixed(value, 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1e", value);
    return buf;
}

namespace {

// At most `limit` bytes of `text`, cut before a whole UTF-8 character,
// with "..." where it was cut.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return text.substr(0, end) + "...";
}

}  // namespace

std::string shown_value(const nlohmann::ordered_json& value) {
    using json = nlohmann::ordered_json;
    constexpr std::size_t limit = 40;
    // Invalid UTF-8 is replaced rather than making dump throw.
    const auto replace = json::error_handler_t::replace;
    // A string is cut inside its quotes, so that it still reads as one.
    if (value.is_string())
        return json(shortened(value.get<std::string>(), limit)).dump(-1, ' ', false, replace);
    return shortened(value.dump(-1, ' ', false, replace), limit);
}

}  // namespace mirvane
