/*
 * Checks the JSON reader and the setup-document loader. It pins the built-in texts byte for byte
 * and makes reader faults give their line, column and character. It covers the 256-level depth
 * limit and repeated keys, and requires each setup fault to be a SetupError naming its place in
 * order. It also checks that key order in a document does not change the setup. Each failure case
 * is run through failure_of, which returns the message text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures.h"
#include "mirvane/base/error.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;

// The exact sizes and line-feed counts fail on any change to the built-in texts, even in blanks.
TEST(Documents, BuiltInTexts) {
    EXPECT_EQ(default_setup.size(), 548u);
    EXPECT_EQ(std::count(default_setup.begin(), default_setup.end(), '\n'), 20);
    // Ending on '}' means the setup text has no line feed after its last brace.
    EXPECT_EQ(default_setup.back(), '}');
    EXPECT_EQ(default_optimizer_parameters.size(), 172u);
    EXPECT_EQ(
        std::count(default_optimizer_parameters.begin(), default_optimizer_parameters.end(), '\n'),
        6);
    // Spot checks of the exact lines, blanks included.
    EXPECT_NE(default_setup.find("\n        \"C\": [ 80.2, 117.1, 105.2]\n    },\n"),
              std::string_view::npos);
    EXPECT_NE(default_setup.find("\n    \"step_times\":  [2,     4,     6,     8],\n"),
              std::string_view::npos);
    EXPECT_NE(default_optimizer_parameters.find("\n    \"gradient_sample_delta\": 1e-3,\n"),
              std::string_view::npos);
    // Dumping the parsed parameters shows ordered_json keeps document order and that 1e-3 is
    // stored as the number 0.001.
    const json params = parse_json(std::string(default_optimizer_parameters), "parameters");
    EXPECT_EQ(params.dump(),
              R"({"random_frequency":0.2,"gradient_strength":0.1,"gradient_sample_delta":0.001,)"
              R"("gradient_iterations":2,"gradient_min_norm":1e-05})");
}

TEST(Documents, ReaderFaultsNameTheirPlace) {
    struct Case {
        std::string text;
        std::string expected;  // part of the message
    };
    const Case cases[] = {
        {"", "line 1, column 1 (character 1)"},
        // A fault found at a line feed stands on the line the line feed ends.
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "line 3, column 11 (character 23)"},
        {"{\"a\": tru\n", "line 1, column 10 (character 10)"},
        {"{\"a\": \"x\ny\"}", "line 1, column 9 (character 9)"},
        // Characters, not bytes.
        {"{\"\u65e5\u672c\u8a9e\": x}", "line 1, column 9 (character 9)"},
        {"{\"\u00e9\":\n \u00e9}", "line 2, column 2 (character 8)"},
        {"[1, 2] x", "line 1, column 8"},
        {"[1, 2] x", "character 8"},
        {"{\"a\": 1e400}", "number overflow"},
        {"{\n\"a\": 1e400}", "line 2, column 10 (character 12)"},
        {"NaN", "character 1"},
        {std::string(300, '[') + std::string(300, ']'), "deeper than 256 levels"},
        {std::string(100000, '[') + std::string(100000, ']'), "deeper than 256 levels"},
        {[] {
             // Ten thousand unclosed objects must fail on depth before the reader reaches the end
             // of the text.
             std::string t;
             for (int i = 0; i < 10000; ++i) t += "{\"a\":";
             return t;
         }(),
         "deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        const std::string msg = failure_of([&] { parse_json(c.text, "setup document"); });
        // rfind from position 0 returns 0 only when the message begins with the prefix, which
        // makes it a starts-with test.
        EXPECT_EQ(msg.rfind("JSONSyntaxError: setup document: ", 0), 0u)
            << c.text.substr(0, 40) << " -> " << msg;
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.text.substr(0, 40) << " -> " << msg;
    }
}

// Exactly 256 levels parse, so the limit is inclusive. A repeated key keeps its last value, 3, at
// the position where it first appeared.
TEST(Documents, ReaderAcceptsDepthLimitAndRepeatedKeys) {
    const std::string deep = std::string(256, '[') + std::string(256, ']');
    EXPECT_NO_THROW(parse_json(deep, "doc"));
    const json doc = parse_json(" {\"b\": 1, \"a\": 2, \"b\": 3}\n", "doc");
    EXPECT_EQ(doc.dump(), R"({"b":3,"a":2})");
}

TEST(Documents, SetupDocumentFailures) {
    struct Case {
        const char* what;
        json doc;                        // replaces members of the built-in document, or the whole
        std::vector<std::string> named;  // texts the message must contain, in order
    };
    // Starts from the built-in document, overwrites or adds each changed key, then erases the
    // dropped ones. Every case therefore differs from a valid document only where it says.
    auto with = [](std::initializer_list<std::pair<const char*, json>> changes,
                   std::initializer_list<const char*> drop = {}) {
        json doc = test::builtin_document();
        for (const auto& [k, v] : changes) doc[k] = v;
        for (const char* k : drop) doc.erase(k);
        return doc;
    };
    // Dropping run_time and adding runtime leaves both a missing and an unexpected key. The case
    // expects the unexpected 'runtime' to be reported.
    json misspelt = test::builtin_document();
    misspelt.erase("run_time");
    misspelt["runtime"] = 10;
    json two_unknown = test::builtin_document();
    two_unknown["zeta"] = 1;
    two_unknown["alpha"] = 1;
    // Several cases fix the order of reports: missing keys are listed in constructor order, not
    // document order. Only the first bad value in constructor order is named.
    const Case cases[] = {
        {"array", json::array({1, 2}), {"JSON object", "not array"}},
        {"number", json(3), {"JSON object"}},
        {"misspelt key", misspelt, {"unexpected key 'runtime'"}},
        {"first unexpected key in document order", two_unknown, {"'zeta'"}},
        {"missing keys in constructor order", with({}, {"run_time", "v0"}), {"'v0', 'run_time'"}},
        {"all missing",
         json::object(),
         {"'substances', 'column_lengths'", "'end_phi', 'run_time'"}},
        {"substances not array", with({{"substances", "A"}}), {"'substances'", "array of strings"}},
        {"substance not string", with({{"substances", {"A", 1}}}), {"'substances[1]'", "string"}},
        {"lengths with string",
         with({{"column_lengths", {5, "5"}}}),
         {"'column_lengths[1]'", "number"}},
        {"bool is not a number", with({{"v0", true}}), {"'v0'", "number", "not true"}},
        // The value as it was typed, shortened when long.
        {"a word for a number", with({{"v0", "fast"}}), {"'v0' must be a number, not \"fast\""}},
        {"a long word",
         with({{"run_time", std::string(100, 'x')}}),
         {"'run_time' must be a number, not \"" + std::string(40, 'x') + "...\""}},
        {"an array for a number", with({{"end_phi", {1, 2}}}), {"'end_phi'", "not [1,2]"}},
        {"a number for a name", with({{"substances", {"A", 7}}}), {"'substances[1]'", "not 7"}},
        {"number instead of array", with({{"step_phis", 0.3}}), {"'step_phis'", "array"}},
        {"retention not object", with({{"s_values", {1, 2}}}), {"'s_values'", "object"}},
        {"retention entry not array",
         with({{"logkw_values", {{"A", 1}}}}),
         {"logkw_values[\"A\"]"}},
        {"null run_time", with({{"run_time", nullptr}}), {"'run_time'", "not null"}},
        {"first bad value in constructor order",
         with({{"run_time", "x"}, {"max_logk", "x"}}),
         {"'max_logk'"}},
        {"substance without s_values",
         with({{"s_values", {{"A", {1}}, {"B", {1}}}}}),
         {"'C'", "s_values"}},
        {"logkw_values checked first",
         with({{"s_values", {{"A", {1}}}}, {"logkw_values", {{"A", {1}}, {"C", {1}}}}}),
         {"'B'", "logkw_values"}},
    };
    for (const auto& c : cases) {
        const std::string msg = failure_of([&] { lcsetup_from_json(c.doc); });
        EXPECT_EQ(msg.rfind("SetupError: ", 0), 0u) << c.what << " -> " << msg;
        // at carries the search position forward, so each named text must appear after the one
        // before it. Stopping at the first miss avoids searching on from npos.
        std::size_t at = 0;
        for (const auto& n : c.named) {
            at = msg.find(n, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": '" << n << "' not in " << msg;
            if (at == std::string::npos) break;
        }
    }
}

// ordered_json keeps insertion order, so rebuilding the object with reversed keys gives the loader
// a document with the same keys in reverse order. Equal fields show the loader reads by key, not
// by position.
TEST(Documents, KeysInAnyOrderGiveTheSameSetup) {
    json doc = test::builtin_document();
    json reversed = json::object();
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    std::reverse(keys.begin(), keys.end());
    for (const auto& k : keys) reversed[k] = doc[k];
    const LCSetup a = lcsetup_from_json(doc);
    const LCSetup b = lcsetup_from_json(reversed);
    EXPECT_EQ(a.substances, b.substances);
    EXPECT_EQ(a.step_phis, b.step_phis);
    EXPECT_EQ(a.v0, b.v0);
    EXPECT_EQ(a.min_phi, b.min_phi);
    // max_separation depends on most of the loaded values, which makes it a broad check beyond the
    // individual fields above.
    EXPECT_EQ(a.max_separation(), b.max_separation());
}

}  // namespace
}  // namespace mirvane
