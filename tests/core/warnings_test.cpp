// What the model takes but is almost certainly a mistake is said, each
// warning naming its key or substance; the late-peak rule of "Resolution".
#include "mirvane/setup/warnings.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "mirvane/setup/search.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::setup_with;

// True when any warning contains the text anywhere, so a row may give just the start of a message,
// such as "substance 'C' leaves the chain at" without the time. An empty list gives false.
bool has(const std::vector<std::string>& warnings, const std::string& text) {
    for (const auto& w : warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// Joins the warnings one per indented line for failure messages. An empty list gives an empty
// string, so a failure on a warning-free setup shows nothing after "in".
std::string all(const std::vector<std::string>& warnings) {
    std::string out;
    for (const auto& w : warnings) out += "\n  " + w;
    return out;
}

// The built-in setup must raise no warning first, so any warning a row finds can only come from
// that row's change.
TEST(Warnings, EachOddValueIsNamed) {
    // The streamed text repeats the call so that a failure prints the warnings that should not be
    // there.
    EXPECT_TRUE(setup_warnings(setup_with()).empty()) << all(setup_warnings(setup_with()));
    struct Row {
        const char* what;
        json changes;
        const char* warning;
    };
    // Several rows make the same change and check different parts of one message: the three v0
    // rows check the key, its explanation, and the same explanation repeated under each substance.
    // The end_phi rows show that any value above 1 is read as 1, with a hint only when the value
    // looks like a percentage.
    const Row rows[] = {
        {"phi in percent",
         {{"step_phis", {30, 32.5, 35, 37.5}}},
         "step_phis[0] is 30: phi is a fraction, 0.30 means 30 %"},
        {"a negative phi", {{"step_phis", {0.3, -0.1, 0.35, 0.375}}}, "step_phis[1] is -0.1"},
        {"a negative end_phi", {{"end_phi", -0.2}}, "end_phi is -0.2"},
        {"a switch before the injection",
         {{"step_times", {-3.5, 4, 6, 8}}},
         "step_times[0] is -3.5: a switch before the injection"},
        {"switching times out of order",
         {{"step_times", {2, 6, 4, 8}}},
         "step_times[2] (4) comes before step_times[1] (6)"},
        {"a switch after the run",
         {{"step_times", {2, 4, 6, 12}}},
         "step_times[3] is 12, after run_time (10)"},
        {"three times with four phis",
         {{"step_times", {2, 4, 6}}},
         "step_times has 3 entries and step_phis 4: only the first 3 of each are used"},
        {"a ramp cut by the next switch",
         {{"ramp_times", {3, 0, 0, 0}}},
         "ramp_times[0] (3) runs past step_times[1]"},
        {"a negative run time", {{"run_time", -10}}, "run_time is -10"},
        {"a run shorter than the dead time",
         {{"run_time", 0.1}},
         "run_time (0.1) is not after the dead time (0.2113)"},
        {"no flow", {{"v0", 0}}, "v0 is 0"},
        {"no flow, in words", {{"v0", 0}}, "v0 is 0: the mobile phase does not move"},
        {"no flow, at each substance",
         {{"v0", 0}},
         "substance 'A' cannot be followed: v0 is 0: the mobile phase does not move"},
        {"end_phi in percent",
         {{"end_phi", 95}},
         "end_phi is 95: phi is a fraction of at most 1, so it is read as 1 (100 %); 0.95 means "
         "95 %"},
        {"end_phi of 100 %",
         {{"end_phi", 100}},
         "end_phi is 100: phi is a fraction of at most 1, so it is read as 1 (100 %); 1 means 100 "
         "%"},
        {"end_phi a little above 1",
         {{"end_phi", 1.5}},
         "end_phi is 1.5: phi is a fraction of at most 1, so it is read as 1 (100 %)"},
        {"a negative S as typed",
         {{"s_values", {{"A", {109.1, -0.5, 96.4}}, {"B", {1, 1, 1}}, {"C", {1, 1, 1}}}}},
         "s_values[\"A\"][1] is -0.5: k should fall as phi rises"},
        {"two substances alike",
         {{"logkw_values",
           {{"A", {36.8, 44.3, 34.3}}, {"B", {35.1, 57.5, 46}}, {"C", {36.8, 44.3, 34.3}}}},
          {"s_values",
           {{"A", {109.1, 129.4, 96.4}},
            {"B", {101.3, 163.6, 126.3}},
            {"C", {109.1, 129.4, 96.4}}}}},
         "substances 'A' and 'C' have the same retention parameters on every column: they "
         "co-elute in every program"},
        {"a column of no length", {{"column_lengths", {5, 0, 5}}}, "column_lengths[1] is 0"},
        {"no substances",
         {{"substances", json::array()}},
         "substances is empty: there is nothing to separate"},
        {"S of 0",
         {{"s_values", {{"A", {109.1, 0, 96.4}}, {"B", {1, 1, 1}}, {"C", {1, 1, 1}}}}},
         "s_values[\"A\"][1] is 0"},
        {"a substance that never elutes",
         {{"s_values",
           {{"A", {109.1, 129.4, 96.4}}, {"B", {101.3, 163.6, 126.3}}, {"C", {80.2, 117.1, 3}}}}},
         "substance 'C' leaves the chain at"},
        {"a substance after the run", {{"run_time", 6}}, "substance 'C' leaves at 7.0694 min"},
        {"a dwell as long as the run",
         {{"dwell_time", 10}},
         "dwell_time (10) is as long as the run"},
        {"plates and instant steps",
         {{"plate_numbers", {3000, 3000, 3000}}},
         "plate_numbers without extra_column_sigma or ramp_times"},
        {"an empty program cannot be followed",
         {{"step_times", json::array()}},
         "substance 'A' cannot be followed: cannot walk"},
    };
    // Each row's changes are passed to setup_with on their own, so each warning is checked apart
    // from the others.
    for (const Row& row : rows) {
        const auto warnings = setup_warnings(setup_with(row.changes));
        EXPECT_TRUE(has(warnings, row.warning))
            << row.what << ": no \"" << row.warning << "\" in" << all(warnings);
    }
    // A detector's width (or ramps) answers the warning about instant steps.
    EXPECT_TRUE(setup_warnings(setup_with({{"plate_numbers", {3000, 3000, 3000}},
                                           {"extra_column_sigma", 0.002}}))
                    .empty());
}

// Substances whose paths are the same in every program: equal ln kw and S
// on every column of the chain, whatever lies beyond it, in groups.
TEST(Warnings, InseparableSubstancesAgreeOnEveryColumn) {
    using Groups = std::vector<std::vector<std::string>>;
    // The same retention values that substances A and B carry in the first test's rows. Each has
    // three entries, one per column of the chain.
    const json a_lw = {36.8, 44.3, 34.3}, a_s = {109.1, 129.4, 96.4};
    const json b_lw = {35.1, 57.5, 46}, b_s = {101.3, 163.6, 126.3};
    // Builds a change that replaces both retention maps together, so one substance can be made to
    // copy another's parameters.
    auto retention = [](json lw, json s) {
        return json{{"logkw_values", std::move(lw)}, {"s_values", std::move(s)}};
    };
    // Six substances, A B A B A B by their retention.
    json six_names = json::array(), six_lw = json::object(), six_s = json::object();
    // i % 2 alternates the copies: S0, S2 and S4 get A's values and S1, S3 and S5 get B's. The
    // expected groups follow substance order, and a group is listed by its first member.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "S" + std::to_string(i);
        six_names.push_back(name);
        six_lw[name] = i % 2 ? b_lw : a_lw;
        six_s[name] = i % 2 ? b_s : a_s;
    }
    json six = retention(six_lw, six_s);
    six["substances"] = six_names;
    struct Row {
        const char* what;
        json changes;
        Groups groups;
        std::vector<std::string> warnings;
    };
    // "but for one S" changes 96.4 to 96.5, so no group is expected: parameters must be exactly
    // equal. "beyond it" gives C a fourth value that no column uses, so C still groups with A.
    // "listed twice" names A twice, and the test expects no group.
    const Row rows[] = {
        {"the built-in setup", json::object(), {}, {}},
        {"C as A",
         retention({{"A", a_lw}, {"B", b_lw}, {"C", a_lw}}, {{"A", a_s}, {"B", b_s}, {"C", a_s}}),
         {{"A", "C"}},
         {"substances 'A' and 'C' have the same retention parameters"}},
        {"C as A but for one S",
         retention({{"A", a_lw}, {"B", b_lw}, {"C", a_lw}},
                   {{"A", a_s}, {"B", b_s}, {"C", {109.1, 129.4, 96.5}}}),
         {},
         {}},
        {"all three alike",
         retention({{"A", a_lw}, {"B", a_lw}, {"C", a_lw}}, {{"A", a_s}, {"B", a_s}, {"C", a_s}}),
         {{"A", "B", "C"}},
         {"substances 'A', 'B' and 'C' have the same retention parameters"}},
        {"C as A on the chain, not beyond it",
         retention({{"A", a_lw}, {"B", b_lw}, {"C", {36.8, 44.3, 34.3, 1}}},
                   {{"A", a_s}, {"B", b_s}, {"C", {109.1, 129.4, 96.4, 2}}}),
         {{"A", "C"}},
         {"substances 'A' and 'C'"}},
        {"A listed twice is one peak", {{"substances", {"A", "B", "C", "A"}}}, {}, {}},
        {"two groups of three",
         six,
         {{"S0", "S2", "S4"}, {"S1", "S3", "S5"}},
         {"substances 'S0', 'S2' and 'S4' have", "substances 'S1', 'S3' and 'S5' have"}},
    };
    // Groups must match exactly, including order, and each listed warning must be present. When no
    // group is expected, no inseparable warning may appear at all.
    for (const Row& row : rows) {
        const LCSetup s = setup_with(row.changes);
        EXPECT_EQ(inseparable_groups(s), row.groups) << row.what;
        const auto warnings = setup_warnings(s);
        for (const std::string& w : row.warnings)
            EXPECT_TRUE(has(warnings, w)) << row.what << ": no \"" << w << "\" in" << all(warnings);
        if (row.groups.empty()) {
            EXPECT_FALSE(has(warnings, "have the same retention parameters"))
                << row.what << all(warnings);
        }
    }
    // A long group is one warning, naming its first four.
    EXPECT_EQ(inseparable_text({"P", "Q", "R", "S", "T", "U", "V"}),
              "substances 'P', 'Q', 'R', 'S' and 3 more have the same retention parameters on "
              "every column: they co-elute in every program, and no program separates them");
    // With five names all five are named and there is no "and 1 more". rfind at position 0
    // returning 0 checks that the text starts with the prefix.
    EXPECT_EQ(inseparable_text({"P", "Q", "R", "S", "T"})
                  .rfind("substances 'P', 'Q', 'R', 'S' and 'T' have", 0),
              0u);
}

// A thousand substances in three groups: three warnings, found at once.
TEST(Warnings, ManyAlikeSubstancesAreThreeWarnings) {
    // The built-in document supplies the parameters that are copied into the thousand substances.
    const auto base = test::builtin_document();
    json names = json::array(), lw = json::object(), s = json::object();
    const char* from[] = {"A", "B", "C"};
    // i % 3 cycles A, B and C. Names with i % 3 == 0 (S0, S3, ... S999) copy A, which makes 334 of
    // them; the other two groups get 333 each.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "S" + std::to_string(i);
        names.push_back(name);
        lw[name] = base["logkw_values"][from[i % 3]];
        s[name] = base["s_values"][from[i % 3]];
    }
    const LCSetup many = setup_with({{"substances", names}, {"logkw_values", lw}, {"s_values", s}});
    const auto groups = inseparable_groups(many);
    ASSERT_EQ(groups.size(), 3u);
    // 1000 = 334 + 333 + 333. The first group is the one holding S0.
    EXPECT_EQ(groups[0].size(), 334u);
    // Counts one warning per group rather than one per pair; pairs among 334 substances would give
    // tens of thousands.
    std::size_t said = 0;
    for (const auto& w : setup_warnings(many))
        said += w.find("have the same retention parameters") != std::string::npos;
    EXPECT_EQ(said, 3u);
    // The first four members are named, and 334 − 4 = 330 are counted as more.
    EXPECT_TRUE(has(setup_warnings(many), "substances 'S0', 'S3', 'S6', 'S9' and 330 more have"));
}

// Uses the "Resolution" score, which these tests only reach with plate numbers set.
TEST(Warnings, LatePeaksNeverWinTheResolution) {
    // Any program with a peak after the run scores above every program with
    // all peaks in time, by how late it is.
    const LCSetup in_time = setup_with({{"plate_numbers", {3000, 3000, 3000}}});
    // C leaves at 7.0694 min with the built-in program, so a run of 6.5 min makes it the one late
    // peak.
    const LCSetup late = setup_with({{"plate_numbers", {3000, 3000, 3000}}, {"run_time", 6.5}});
    EXPECT_LE(in_time.resolution_score(), 0.0);
    // A late setup scores exactly its lateness: 7.069393184431053 − 6.5 ≈ 0.5694, above the
    // non-positive score of any in-time setup.
    EXPECT_NEAR(late.resolution_score(), 7.069393184431053 - 6.5, 1e-12);
    // A search by "Resolution" with a tight run time ends with every peak in
    // time, for several seeds.
    const LCSetup tight = setup_with(
        {{"plate_numbers", {3000, 3000, 3000}}, {"extra_column_sigma", 0.002}, {"run_time", 5}});
    // At run_time 5, C (7.07 min) and B (6.21 min) are both late under the built-in program, so
    // the search has to move them. extra_column_sigma is the setting that, per the first test,
    // keeps plate numbers from raising the instant-steps warning.
    for (std::uint64_t seed : {1, 2, 3}) {
        SearchOptions o;
        o.evaluations = 4000;
        o.seed = seed;
        const SearchResult r =
            find_best_program(tight, search_target(*find_target("resolution")), o);
        // Applies the found program to a copy of the setup, then checks every predicted retention
        // time against the run.
        LCSetup best = tight;
        best.set_program(r.step_times, r.step_phis);
        for (const auto& [name, t] : best.predict_rts())
            EXPECT_LE(t, tight.run_time) << "seed " << seed << ", " << name;
        // A value above 0 would mean some peak was still late, by the scoring rule checked above.
        EXPECT_LE(r.value, 0.0) << "seed " << seed;
    }
}

}  // namespace
}  // namespace mirvane
