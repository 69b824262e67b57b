/*
 * Pins the text forms the program reads and writes: target labels, fixed-point numbers, parsing of
 * start values and batch sizes, failure descriptions, shortened JSON values, value ± error pairs
 * and the words for each target's value. Most tests are tables of input and expected text checked
 * row by row, so a changed formatter shows as the row that no longer matches. The target-word
 * tests tie target_text to target_table and to the run-length scale of shortest_run. They also
 * check that read_shortest_run gives back what shortest_run_value was built from.
 */
#include "mirvane/io/texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "mirvane/base/format.h"
#include "mirvane/io/target_text.h"
#include "mirvane/setup/shortest_run.h"
#include "mirvane/setup/targets.h"

namespace mirvane {
namespace {

const Real inf = std::numeric_limits<Real>::infinity();

TEST(Texts, TargetLabel) {
    // An absent target value reads as 0.
    EXPECT_EQ(format_target(std::nullopt), "0");
    // Labels are the shortest text that reads back to the same double. Whole numbers get ".0", and
    // exponent form is used from 1e16 up and below 1e-4, always with at least two exponent digits.
    const std::pair<Real, const char*> cases[] = {
        {12.0, "12.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {4.756092, "4.756092"},
        {-3.5, "-3.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.000123, "0.000123"},
        {1.5e-7, "1.5e-07"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {2.5e16, "2.5e+16"},
        {-8.11944e100, "-8.11944e+100"},
        {5e-324, "5e-324"},
        {123456789.125, "123456789.125"},
        {0.0, "0.0"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_target(value), text) << text;
        // Only finite labels must read back; inf and nan are not required to.
        if (std::isfinite(value)) {
            // strtod of the label must return the very same double.
            EXPECT_EQ(std::strtod(format_target(value).c_str(), nullptr), value) << text;
        }
    }
}

TEST(Texts, FixedPointOutput) {
    // Rounding follows the stored binary value, and an exact tie goes to even. A negative value
    // that rounds to zero keeps its minus sign.
    const std::tuple<Real, int, const char*> cases[] = {
        {2.0, 4, "2.0000"},
        {-1e-9, 4, "-0.0000"},
        {0.00005, 4, "0.0001"},  // 0.00005 is stored a little above the tie
        {0.5, 0, "0"},           // exact tie: to even
        {1.5, 0, "2"},
        {2.675, 2, "2.67"},  // stored a little below 2.675
        {1e20, 4, "100000000000000000000.0000"},
    };
    for (const auto& [value, decimals, text] : cases)
        EXPECT_EQ(format_fixed(value, decimals), text) << text;
    // Times use four decimals, joined by comma and space.
    EXPECT_EQ(format_times({2, 4, 6, 8}), "2.0000, 4.0000, 6.0000, 8.0000");
    // Phis are shown as percentages with three decimals: 0.325 becomes 32.500.
    EXPECT_EQ(format_phis({0.300, 0.325, 0.350, 0.375}), "30.000, 32.500, 35.000, 37.500");
    EXPECT_EQ(format_times({}), "");
}

TEST(Texts, StartValues) {
    // Percentage text is read as plain numbers, not divided back by 100.
    EXPECT_EQ(parse_start_values("30.000, 32.500, 35.000, 37.500"),
              (RealVector{30, 32.5, 35, 37.5}));
    // Whitespace around items, a leading + or −, a bare leading or trailing point and an
    // upper-case E are all accepted.
    EXPECT_EQ(parse_start_values(" +1\t,\n-2.5e1 , .5, 5., 1E-3,7"),
              (RealVector{1, -25, 0.5, 5, 0.001, 7}));
    // Rejected texts: empty items, separators other than commas, hex, nan and inf, incomplete
    // exponents, magnitudes past the double range and trailing letters.
    const char* bad[] = {"",      " ",   "1,",  ",1",    "1,,2",   "abc",   "1 2",
                         "1.2.3", "e5",  "1e",  "1e+",   ".",      "+",     "-",
                         "0x10",  "nan", "inf", "1e400", "-1e400", "1,2;3", "1d"};
    for (const char* text : bad) {
        try {
            parse_start_values(text);
            // Reaching this line means the text was accepted.
            ADD_FAILURE() << "read '" << text << "'";
        } catch (const Error& e) {
            // Each rejected text must raise a ValueError whose message contains "item".
            EXPECT_EQ(e.kind(), "ValueError") << text;
            EXPECT_NE(std::string(e.what()).find("item"), std::string::npos) << text;
        }
    }
}

TEST(Texts, StartValuesBelowTheSmallestDoubleReadAsTheNearest) {
    // Too-small magnitudes are not an error; they round to the nearest double, keeping the sign on
    // zero. Digit strings and exponents longer than any integer type still read.
    const std::pair<std::string, Real> cases[] = {
        {"1e-400", 0.0},
        {"-1e-330", -0.0},
        {"2.4703282292062327e-324", 0.0},  // just below half the smallest
        {"2.4703282292062328e-324", 5e-324},
        {"0." + std::string(340, '0') + "1", 0.0},
        {"-." + std::string(400, '0') + "7e+10", -0.0},
        {"0.001e-99999999999999999999", 0.0},
        {"1e-310", 1e-310},
    };
    for (const auto& [text, value] : cases) {
        const RealVector got = parse_start_values(text);
        ASSERT_EQ(got.size(), 1u) << text;
        // The sign of zero is checked by signbit, because EXPECT_EQ treats −0.0 and 0.0 as equal.
        EXPECT_EQ(got[0], value) << text;
        EXPECT_EQ(std::signbit(got[0]), std::signbit(value)) << text;
    }
    // Only the far end of the range fails.
    for (const char* text : {"1e309", "-2e308", "1000e306", "0.001e99999999999999999999"})
        EXPECT_THROW(parse_start_values(text), Error) << text;
}

TEST(Texts, BatchSize) {
    // Only whole decimal integers in the range of the rows are read, with an optional sign and
    // surrounding spaces. Anything else, including 2147483648, one past the largest accepted,
    // gives no value rather than an error.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"25", 25},
        {" 25 ", 25},
        {"-3", -3},
        {"+7", 7},
        {"0", 0},
        {"", {}},
        {"2.5", {}},
        {"25x", {}},
        {"0x10", {}},
        {"abc", {}},
        {"+", {}},
        {"- 3", {}},
        {"2147483647", 2147483647},
        {"2147483648", {}},
        {"-99999999999999999999", {}},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_batch_size(text), value) << "'" << text << "'";
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

TEST(Texts, FailureDescriptions) {
    auto of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return describe_failure(std::current_exception());
        }
        return std::string("<none>");
    };
    // Program errors read as Kind("message"), and a standard exception as its class name without
    // namespace. Anything that is not an exception becomes UnknownError.
    EXPECT_EQ(of([] { throw Error("SetupError", "missing keys: 'v0'"); }),
              "SetupError(\"missing keys: 'v0'\")");
    EXPECT_EQ(of([] { throw std::out_of_range("index 3"); }), "out_of_range(\"index 3\")");
    EXPECT_EQ(of([] { throw 42; }), "UnknownError(\"a failure that is not a standard exception\")");
    // Only the JSONError prefix is checked; the rest is the library's own message.
    EXPECT_EQ(of([] { (void)nlohmann::json::parse("[1]").at(5); }).rfind("JSONError(\"", 0), 0u);
}

TEST(Texts, FailuresInPlainWords) {
    auto of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return plain_failure(std::current_exception());
        }
        return std::string("<none>");
    };
    // plain_failure drops the kind. SetupError and RunsError get words naming where the failure
    // was, and FileError's message stands alone. bad_alloc and non-exceptions get fixed words, and
    // the JSON out-of-range error is reworded.
    const std::pair<std::function<void()>, const char*> rows[] = {
        {[] { throw Error("SetupError", "'v0' must be a number, not \"fast\""); },
         "setup: 'v0' must be a number, not \"fast\""},
        {[] { throw Error("RunsError", "run 2: 'phi' must be a number, not null"); },
         "runs document: run 2: 'phi' must be a number, not null"},
        {[] { throw Error("FileError", "file 'a.json': cannot read it"); },
         "file 'a.json': cannot read it"},
        {[] { throw std::out_of_range("index 3"); }, "index 3"},
        {[] { throw std::bad_alloc(); }, "out of memory"},
        {[] { throw 42; }, "a failure that is not a standard exception"},
        {[] { (void)nlohmann::json::parse("[1]").at(5); }, "JSON: array index 5 is out of range"},
    };
    for (const auto& [thrower, said] : rows) EXPECT_EQ(of(thrower), said);
}

TEST(Texts, ValuesAsTyped) {
    using json = nlohmann::ordered_json;
    // Values show as compact JSON. A string whose content passes 40 bytes keeps 40 bytes and adds
    // "..." inside its quotes. Other values cut their dump at 40 characters and add "..." with no
    // closing bracket: the 30 sevens keep "[" plus 20 sevens and 19 commas.
    const std::pair<json, std::string> rows[] = {
        {"fast", "\"fast\""},
        {"say \"x\"", "\"say \\\"x\\\"\""},
        {true, "true"},
        {nullptr, "null"},
        {json::array({1, 2.5}), "[1,2.5]"},
        {json{{"a", 1}}, "{\"a\":1}"},
        {std::string(41, 'w'), "\"" + std::string(40, 'w') + "...\""},
        {json(std::vector<int>(30, 7)), "[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7..."},
        // Cut before a whole character: 39 bytes of 'e' and a two-byte one.
        {std::string(39, 'e') + "\u00e9\u00e9", "\"" + std::string(39, 'e') + "...\""},
    };
    for (const auto& [value, shown] : rows) EXPECT_EQ(shown_value(value), shown) << value.dump();
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

TEST(Texts, ValuesWithTheirErrorsAndResiduals) {
    const std::optional<Real> none;
    // With an error, the error keeps two significant figures and the value is rounded to the same
    // decimal place: ± 0.0123 gives 0.012 and three decimals, 36.804. The place never goes left of
    // units, so ± 450 still shows 2514. Without an error, five significant figures; a zero error
    // shows as 0.
    const std::tuple<Real, std::optional<Real>, const char*> rows[] = {
        {36.8, 0.12, "36.80 ± 0.12"},  {36.8041, 0.0123, "36.804 ± 0.012"},
        {109.13, 1.7, "109.1 ± 1.7"},  {2513.7, 45.0, "2514 ± 45"},
        {2513.7, 450.0, "2514 ± 450"}, {-0.5, 0.00012, "-0.50000 ± 0.00012"},
        {36.8, none, "36.800"},        {0.0123456, none, "0.012346"},
        {36.8, 0.0, "36.8 ± 0"},
    };
    for (const auto& [value, error, text] : rows)
        EXPECT_EQ(format_value_error(value, error), text) << text;
    // Residuals show four decimals, except the tiny nonzero one, which takes exponent form with
    // two significant figures.
    const std::pair<Real, const char*> residuals[] = {
        {0.0031, "0.0031"}, {-0.25, "-0.2500"}, {1.23e-7, "1.2e-07"}, {0.0, "0.0000"}};
    for (const auto& [value, text] : residuals) EXPECT_EQ(format_residual(value), text) << text;
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

TEST(Texts, TargetValuesSayWhatTheyMean) {
    // For resolution, a value that is not positive is minus the smallest Rs; a positive value is
    // how far the peaks come after the run, in minutes. Zero of either sign reads Rs 0.00. The
    // robust forms add the share of draws.
    const std::tuple<const char*, std::optional<Real>, const char*> rows[] = {
        {"resolution", -1.5261, "smallest Rs 1.53"},
        {"resolution", -0.0, "smallest Rs 0.00"},
        {"resolution", 0.0, "smallest Rs 0.00"},  // fewer than two peaks: not "-0.00"
        {"resolution", -inf, "smallest Rs inf"},
        {"resolution", 0.4217, "peaks 0.42 min after the run"},
        {"resolution", 0.001, "peaks under 0.01 min after the run"},
        {"resolution", std::nullopt, "0"},
        {"resolution", inf, "inf"},
        {"robust_resolution", -1.5261, "smallest Rs 1.53 or more in 90 % of draws"},
        {"robust_resolution", 0.4217, "peaks 0.42 min or more after the run in 10 % of draws"},
        // The first three read as the target label always has.
        {"max_separation", -12.563492318565485, "-12.563492318565485"},
        {"min_delay", 0.1 + 0.2, "0.30000000000000004"},
        {"parking", std::nullopt, "0"},
        {"no_such_target", 2.5, "2.5"},
    };
    for (const auto& [key, value, text] : rows)
        EXPECT_EQ(target_text(key, value), text) << key << " " << text;
}

TEST(Texts, EveryTargetBeyondTheFirstThreeHasWords) {
    // Read with a setup's scale, as the windows read them; the targets that
    // need none read the same without it.
    const TargetScale scale{10.0, 1.5, std::nullopt};
    // The first three targets read as plain labels; every later one must read differently from the
    // label for each sample value.
    for (std::size_t i = 0; i < target_table.size(); ++i) {
        const std::string key(target_table[i].key);
        for (Real value : {-1.25, 0.75, 12.5}) {
            if (i < 3)
                EXPECT_EQ(target_text(key, value, scale), format_target(value)) << key;
            else
                EXPECT_NE(target_text(key, value, scale), format_target(value)) << key;
            // Only the two run-length targets use the scale; all others must read the same with
            // and without it.
            if (key != "shortest_run" && key != "robust_shortest_run") {
                EXPECT_EQ(target_text(key, value, scale), target_text(key, value)) << key;
            }
        }
    }
}

TEST(Texts, RunLengthTargetsReadWithTheSetupsScale) {
    // A run of 20 min, Rs 1.5 required: the last peak up to 20, the band of
    // programs that do not separate from 20 to 40, late ones above 40.
    const TargetScale scale{20.0, 1.5, std::nullopt};
    // In the band from 20 to 40, Rs = 1.5 × (1 − (value − 20) / 20): value 23.867 gives 1.5 ×
    // 0.80667 = 1.21. At 20 + 2e-5 Rs is 1.4999985, which rounding would show as 1.50; the text
    // shows 1.49. Above 40 the excess over 40 is the delay, so 40.4217 reads 0.42 min.
    const std::tuple<const char*, Real, const char*> rows[] = {
        {"shortest_run", 6.4749, "last peak 6.47 min"},
        {"shortest_run", 20.0, "last peak 20.00 min"},
        {"shortest_run", 20.0 + 20.0 * (1.5 - 1.21) / 1.5, "smallest Rs 1.21, 1.5 required"},
        // Just short of the requirement never reads as reaching it.
        {"shortest_run", 20.0 + 20.0 * 1e-6, "smallest Rs 1.49, 1.5 required"},
        {"shortest_run", 40.0, "smallest Rs 0.00, 1.5 required"},
        {"shortest_run", 40.4217, "peaks 0.42 min after the run"},
        {"robust_shortest_run", 6.4749, "last peak 6.47 min, Rs 1.5 or more in 90 % of draws"},
        {"robust_shortest_run", 20.0 + 20.0 * (1.5 - 1.21) / 1.5,
         "smallest Rs 1.21 or more in 90 % of draws, 1.5 required"},
        {"robust_shortest_run", 40.4217, "peaks 0.42 min or more after the run in 10 % of draws"},
        {"shortest_run", inf, "inf"},
    };
    for (const auto& [key, value, text] : rows)
        EXPECT_EQ(target_text(key, value, scale), text) << key << " " << text;
    // The words read back what the value was made of.
    const std::tuple<Real, Real, Real, RunLengthReading::State, Real> made[] = {
        {7.25, 2.0, 0.0, RunLengthReading::State::separated, 7.25},
        {7.25, 0.8, 0.0, RunLengthReading::State::unresolved, 0.8},
        {7.25, 0.0, 0.0, RunLengthReading::State::unresolved, 0.0},
        {31.0, 0.8, 11.0, RunLengthReading::State::late, 11.0},
        {7.25, HUGE_VAL, 0.0, RunLengthReading::State::separated, 7.25},
    };
    for (const auto& [last, smallest, late, state, figure] : made) {
        // 20.0 and 1.5 are the run length and required Rs of the scale used above.
        const Real value = shortest_run_value(last, smallest, late, 20.0, 1.5);
        const RunLengthReading r = read_shortest_run(value, 20.0, 1.5);
        EXPECT_EQ(r.state, state) << last << " " << smallest << " " << late;
        // The figure is compared within 1e-12, since building and reading the value adds rounding.
        EXPECT_NEAR(r.figure, figure, 1e-12) << last << " " << smallest << " " << late;
    }
}

}  // namespace
}  // namespace mirvane
