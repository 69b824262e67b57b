/*
 * Turns program vectors into comma-joined text and reads typed numbers back: start values as a
 * list of decimals, and a batch size as an int. Reading first checks each piece against a strict
 * decimal grammar and then converts it with std::from_chars, so the result does not depend on the
 * locale. A conversion out of range is then sorted by its digits and exponent alone: a tiny number
 * reads as a signed zero, and a huge one is an error.
 */
#include "mirvane/io/texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"

namespace mirvane {

namespace {

const char* const white_space = " \t\n\r\f\v";

// Returns an empty string when s is empty or holds only white space; otherwise it returns the
// slice from the first to the last non-white character.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(white_space);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(white_space);
    return s.substr(first, last - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// sign? (digits '.'? digits? | '.' digits) ([eE] sign? digits)?
bool is_decimal_number(const std::string& s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// For a well-formed decimal number that from_chars found out of range: true
// when it is tiny (below 1), false when it is huge.
bool below_smallest_double(const std::string& s) {
    // Worked example: "0.00012e-400" has its point at 1 and its first significant digit at 5, so
    // lead is -4; with exponent -400 the sum is -404, which is tiny. "12.5e400" gives lead 1 plus
    // 400, which is 401, so it is huge.
    const std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    const std::size_t e = std::min(s.find_first_of("eE"), s.size());
    const std::size_t point = std::min(s.find('.', start), e);
    // The power of ten of the first significant digit, before the exponent.
    long long lead = 0;
    const std::size_t first = s.find_first_of("123456789", start);
    // A mantissa made only of zeros counts as tiny.
    if (first == std::string::npos || first >= e) return true;
    if (first < point)
        lead = static_cast<long long>(point - first) - 1;
    else
        lead = -static_cast<long long>(first - point);
    long long exponent = 0;
    if (e < s.size()) {
        std::size_t i = e + 1;
        const bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        // Saturates far beyond either end of the double range.
        for (; i < s.size() && exponent < 1000000000; ++i) exponent = exponent * 10 + (s[i] - '0');
        if (negative) exponent = -exponent;
    }
    return lead + exponent < 0;
}

// Each value is multiplied by scale before formatting, so format_phis writes 0.5 as "50.000". An
// empty vector gives an empty string.
std::string joined(const RealVector& values, Real scale, int decimals) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += format_fixed(values[i] * scale, decimals);
    }
    return out;
}

}  // namespace

std::string format_times(const RealVector& times) { return joined(times, 1.0, 4); }

std::string format_phis(const RealVector& phis) { return joined(phis, 100.0, 3); }

RealVector parse_start_values(const std::string& text) {
    RealVector out;
    std::size_t start = 0;
    // Items are counted from 1 for the messages. An empty text or a trailing comma yields an empty
    // piece and throws, so a returned vector holds at least one value.
    for (std::size_t item = 1;; ++item) {
        const std::size_t comma = text.find(',', start);
        const std::string raw =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::string piece = trimmed(raw);
        if (piece.empty()) throw Error("ValueError", "item " + std::to_string(item) + " is empty");
        if (!is_decimal_number(piece))
            throw Error("ValueError",
                        "item " + std::to_string(item) + " ('" + piece + "') is not a number");
        // from_chars takes no '+' and does not depend on the locale.
        const char* first = piece.data() + (piece[0] == '+' ? 1 : 0);
        Real value = 0.0;
        const auto res = std::from_chars(first, piece.data() + piece.size(), value);
        if (res.ec != std::errc()) {
            // Out of range either way: a number too small for a double is
            // still a number, and its nearest double is a zero.
            if (!below_smallest_double(piece))
                throw Error("ValueError", "item " + std::to_string(item) + " ('" + piece +
                                              "') is beyond the range of numbers");
            // The sign is kept, so "-1e-400" reads as -0.0.
            value = piece[0] == '-' ? -0.0 : 0.0;
        }
        out.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::optional<int> parse_batch_size(const std::string& text) {
    const std::string s = trimmed(text);
    // The sign is skipped only for the digit check. A lone sign or an empty text reads as nothing.
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (!is_digit(s[k])) return std::nullopt;
    int value = 0;
    // from_chars for int accepts a leading '-' but not '+', so only '+' is stepped over. A value
    // beyond int sets ec and reads as nothing.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto res = std::from_chars(first, s.data() + s.size(), value);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace mirvane
