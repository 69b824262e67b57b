// The gradient's own variables: the search over ramps and the end phi, the
// run-length targets, the map over them, and the pump's method with its
// re-equilibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mirvane/io/project.h"
#include "mirvane/model/peaks.h"
#include "mirvane/model/program_variables.h"
#include "mirvane/model/pump_method.h"
#include "mirvane/setup/program_values.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/search.h"
#include "mirvane/setup/shortest_run.h"
#include "mirvane/setup/targets.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

// Three equal plate numbers for the setup's plate_numbers member; the width predictions and the
// shortest-run score need them, as the bare setup in the robust test shows by failing with a
// SetupError.
const json plates = {3000, 3000, 3000};

// Whether every pair of neighbouring peaks reaches `required` and every peak
// elutes by run_time, from the predictions themselves.
bool separates(const LCSetup& s, Real required) {
    // Retention times and sigmas both come keyed by substance name, and the sigma is looked up
    // with at() for each time, so the two predictions must name the same substances.
    const auto rts = s.predict_rts();
    const auto sigmas = s.predict_sigmas();
    std::vector<std::pair<Real, Real>> peaks;
    for (const auto& [name, t] : rts) {
        // A single peak past run_time fails the program at once, before any pair is compared.
        if (t > s.run_time) return false;
        peaks.emplace_back(t, sigmas.at(name));
    }
    // Sorting the (time, sigma) pairs puts the peaks in elution order, so only true neighbours are
    // compared: times 3, 1, 2 give the pairs (1, 2) and (2, 3).
    std::sort(peaks.begin(), peaks.end());
    // Written as i + 1 < size so that zero or one peak runs no comparison and the program counts
    // as separating.
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i)
        if (resolution(peaks[i].first, peaks[i].second, peaks[i + 1].first, peaks[i + 1].second) <
            required)
            return false;
    return true;
}

Real last_peak(const LCSetup& s) {
    // Starting at minus infinity makes a setup with no predicted peaks return -HUGE_VAL; any real
    // time replaces it.
    Real last = -HUGE_VAL;
    for (const auto& [name, t] : s.predict_rts()) last = std::max(last, t);
    return last;
}

LCSetup example(Real run_time) {
    // The whole file is read into a string and parsed, and only its "setup" object is kept.
    std::ifstream in(MIRVANE_SOURCE_DIR "/examples/ten-substances.json");
    json doc = json::parse(std::string(std::istreambuf_iterator<char>(in), {}))["setup"];
    // The run time is replaced in the document before lcsetup_from_json, so the setup is built and
    // checked with the new run.
    doc["run_time"] = run_time;
    return lcsetup_from_json(doc);
}

// Each row either parses and joins back to a canonical list, with order fixed and duplicates
// dropped, or names the start of the failure text.
TEST(ProgramVariables, ListsReadAndNameWhatTheyCannotTake) {
    struct Row {
        const char* list;
        const char* parts;  // varied_list of the result, or the failure's text
    };
    const Row rows[] = {
        {"step_times,step_phis", "step_times,step_phis"},
        {"end_phi,ramp_times", "ramp_times,end_phi"},
        {"ramp_times,ramp_times", "ramp_times"},
        {"step_times,step_phis,ramp_times,end_phi", "step_times,step_phis,ramp_times,end_phi"},
        {"ramps", "ValueError: 'ramps' is not a program variable"},
        {"step_times,phi,,dwell_time",
         "ValueError: 'phi', '', 'dwell_time' are not program variables (step_times, step_phis, "
         "ramp_times, end_phi)"},
        {"", "ValueError: '' is not a program variable"},
    };
    for (const Row& row : rows) {
        std::string got;
        // got is assigned only when varied_parts does not throw, so it is read only on the "<no
        // failure>" path.
        const std::string failure = failure_of([&] { got = varied_list(varied_parts(row.list)); });
        if (failure == "<no failure>")
            EXPECT_EQ(got, row.parts) << row.list;
        else
            EXPECT_EQ(failure.rfind(row.parts, 0), 0u) << row.list << ": " << failure;
    }
    // Default-constructed VariedParts stand for the switching times and their phis only.
    EXPECT_EQ(varied_list(VariedParts{}), "step_times,step_phis");
    // Every program variable's name maps back to the same variable.
    for (ProgramVariable v : program_variables)
        EXPECT_EQ(program_variable_named(program_variable_name(v)), v);
}

TEST(GradientSearch, EveryCandidateIsAProgramAPumpCanRun) {
    // A setup without ramps, times out of order: every candidate has one
    // ramp per switching time, none running into the next switch (the last
    // one's into run_time), and an end phi within the phi range, at or
    // above the last phi.
    const LCSetup s = setup_with({{"step_times", {6, 2, 4, 9}}, {"plate_numbers", plates}});
    for (SearchMethod method : {SearchMethod::combined, SearchMethod::crs2, SearchMethod::sbplx}) {
        // The counters are touched only under the lock, so the count stays right even if the
        // search calls the target from more than one thread.
        std::mutex lock;
        long long calls = 0, outside = 0;
        const SearchTarget watch = [&](const LCSetup& c) {
            std::lock_guard<std::mutex> hold(lock);
            // The first call is left out: it is taken to be the start setup itself, whose empty
            // ramp_times would count as bad against four switching times.
            if (++calls > 1) {
                const RealVector& r = c.instrument.ramp_times;
                // Written as !(x >= min) and !(x <= max) so that a NaN end phi counts as bad too.
                bool bad = r.size() != c.step_times.size() || !(c.end_phi >= c.min_phi) ||
                           !(c.end_phi <= c.max_phi) || c.end_phi < c.step_phis[c.nsteps - 1];
                for (std::size_t i = 0; i < r.size() && !bad; ++i) {
                    // A ramp may run up to the next switch, the last one up to run_time: with
                    // switches 2, 4, 6, 9 and a 10 min run, the last ramp may be at most 1 min.
                    const Real next = i + 1 < c.nsteps ? c.step_times[i + 1] : c.run_time;
                    // The 1e-12 slack lets a ramp that ends exactly on the next switch pass
                    // despite rounding; the order check also requires candidates to hold their
                    // switching times sorted.
                    bad = !(r[i] >= 0.0) || r[i] > next - c.step_times[i] + 1e-12 ||
                          (i > 0 && c.step_times[i] < c.step_times[i - 1]);
                }
                // The bool adds 0 or 1 to the count of bad candidates.
                outside += bad;
            }
            // The score is passed through unchanged, so watching does not alter what the search
            // sees.
            return c.resolution_score();
        };
        SearchOptions o;
        o.evaluations = 1500;
        o.seed = 3;
        o.method = method;
        o.search_ramps = o.search_end_phi = true;
        const SearchResult r = find_best_program(s, watch, o);
        const std::string name = search_method_name(method);
        EXPECT_EQ(outside, 0) << name;
        ASSERT_EQ(r.ramp_times.size(), 4u) << name;
        // The value reported is the program's.
        LCSetup check = s;
        // The result is rebuilt into a setup and scored again; exact equality requires the
        // reported value to be the very score of the returned program.
        set_program_values(check, {r.step_times, r.step_phis, r.ramp_times, r.end_phi});
        EXPECT_EQ(check.resolution_score(), r.value) << name;
        EXPECT_LT(r.value, r.start_value) << name;
    }
    // Without them, the ramps and the end phi stay as they were.
    const LCSetup ramped = setup_with({{"ramp_times", {1, 0, 2, 0.5}}, {"plate_numbers", plates}});
    SearchOptions o;
    o.evaluations = 600;
    const SearchResult r = find_best_program(ramped, search_target(*find_target("resolution")), o);
    EXPECT_EQ(r.ramp_times, ramped.instrument.ramp_times);
    EXPECT_EQ(r.end_phi, ramped.end_phi);
    // A setup without ramps keeps an empty ramp list when ramps are not searched.
    EXPECT_TRUE(
        find_best_program(s, search_target(*find_target("resolution")), o).ramp_times.empty());
}

TEST(GradientSearch, OnlyTheRampsAndTheEndPhiMove) {
    // A linear gradient: its start and its slope are what a developer varies.
    const LCSetup s =
        setup_with({{"step_phis", {0.3}}, {"step_times", {0.5}}, {"plate_numbers", plates}});
    SearchOptions o;
    o.evaluations = 2000;
    // Switching time and phi are frozen, so only the single ramp and the end phi can improve the
    // score.
    o.search_times = o.search_phis = false;
    o.search_ramps = o.search_end_phi = true;
    const SearchResult r = find_best_program(s, search_target(*find_target("resolution")), o);
    EXPECT_EQ(r.step_times, s.step_times);
    EXPECT_EQ(r.step_phis, s.step_phis);
    ASSERT_EQ(r.ramp_times.size(), 1u);
    EXPECT_GE(r.ramp_times[0], 0.0);
    // With the one switch at 0.5 min the ramp may stretch to the run's end, run_time - 0.5.
    EXPECT_LE(r.ramp_times[0], s.run_time - 0.5);
    EXPECT_LT(r.value, r.start_value);
}

TEST(ShortestRun, SeparatingProgramsScoreTheirLastPeakAndBeatAllOthers) {
    // Random programs of the built-in setup: every separating one scores its
    // last peak, at most run_time; every other one scores above run_time,
    // late ones above the rest.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    // A requirement of Rs 8 is high enough that many random programs fail it, giving all three
    // kinds.
    LCSetup s = setup_with({{"plate_numbers", plates}, {"required_resolution", 8.0}});
    int separating = 0, unresolved = 0, late = 0;
    for (int k = 0; k < 600; ++k) {
        RealVector times(4), phis(4);
        // Times lie in [0, 10) and are sorted below, phis in [0.25, 0.45), end phis in [0.3, 1.0).
        for (auto& t : times) t = 10.0 * u(rng);
        for (auto& p : phis) p = 0.25 + 0.2 * u(rng);
        std::sort(times.begin(), times.end());
        s.set_program(times, phis);
        s.end_phi = 0.3 + 0.7 * u(rng);
        const Real value = s.shortest_run_score();
        if (separates(s, 8.0)) {
            ++separating;
            // A separating program scores exactly its last peak, so among separating programs a
            // shorter run always scores lower.
            EXPECT_EQ(value, last_peak(s)) << k;
            EXPECT_LE(value, s.run_time) << k;
        } else if (last_peak(s) > s.run_time) {
            ++late;
            // Late programs score above twice run_time, unresolved ones in (run_time, 2 run_time],
            // so the score ranks separating, then unresolved, then late.
            EXPECT_GT(value, 2 * s.run_time) << k;
        } else {
            ++unresolved;
            EXPECT_GT(value, s.run_time) << k;
            EXPECT_LE(value, 2 * s.run_time) << k;
            // The smallest Rs reads back from the value.
            const auto r = read_shortest_run(value, s.run_time, 8.0);
            EXPECT_EQ(r.state, RunLengthReading::State::unresolved);
            EXPECT_NEAR(r.figure, -s.resolution_score(), 1e-9) << k;
        }
    }
    // The table of programs has each kind.
    EXPECT_GT(separating, 10);
    EXPECT_GT(unresolved, 10);
    EXPECT_GT(late, 10);
}

TEST(ShortestRun, TheRobustFormReadsTheDrawsAndNeedsWhatTheyNeed) {
    // Tolerances on the switching times and phis give the robust scores something to draw.
    const LCSetup s = setup_with(
        {{"plate_numbers", plates}, {"tolerances", {{"step_times", 0.1}, {"step_phis", 0.004}}}});
    // Separated in 90 % of the draws: the last peak, as the nominal target.
    EXPECT_LE(-s.robust_resolution_score(), -s.resolution_score());
    // Stops here if the draws fall below Rs 1.5, the default requirement, since the equality below
    // rests on it.
    ASSERT_GE(-s.robust_resolution_score(), 1.5);
    EXPECT_EQ(s.robust_shortest_run_score(), s.shortest_run_score());
    // A requirement above what the draws reach: their Rs, read back.
    LCSetup strict = s;
    strict.required_resolution = 100.0;
    // No draw reaches Rs 100, so the robust score decodes as unresolved with the draws' Rs.
    const auto r = read_shortest_run(strict.robust_shortest_run_score(), strict.run_time, 100.0);
    EXPECT_EQ(r.state, RunLengthReading::State::unresolved);
    EXPECT_NEAR(r.figure, -s.robust_resolution_score(), 1e-9);
    // Both need plate numbers; the robust one also something to draw.
    const LCSetup bare = setup_with();
    EXPECT_EQ(failure_of([&] { bare.shortest_run_score(); }).rfind("SetupError", 0), 0u);
    // Plate numbers alone are not enough for the robust target: without tolerances it is not
    // usable.
    EXPECT_FALSE(target_usable(*find_target("robust_shortest_run"),
                               setup_with({{"plate_numbers", plates}})));
    EXPECT_TRUE(target_usable(*find_target("robust_shortest_run"), s));
}

TEST(ShortestRun, TheSearchEndsSeparatingOnATableOfSetups) {
    // Setups whose start programs do not all separate, with requirements of
    // their own: the search ends with every pair at the requirement or
    // above, and every peak within the run.
    std::mt19937_64 rng(2026);
    // A random setup from the fixture's generator with a fixed seed, its run then set to 30 min.
    LCSetup random = test::random_setup(rng, 6, 2, 4, true);
    random.run_time = 30;
    struct Row {
        const char* what;
        LCSetup setup;
        bool vary_all;
    };
    const Row rows[] = {
        {"built-in steps, Rs 1.5", setup_with({{"plate_numbers", plates}}), false},
        {"built-in, Rs 10 and a run of 8 min",
         setup_with({{"plate_numbers", plates}, {"required_resolution", 10}, {"run_time", 8}}),
         true},
        {"built-in as one linear gradient, Rs 4",
         setup_with({{"plate_numbers", plates},
                     {"step_phis", {0.26}},
                     {"step_times", {0}},
                     {"ramp_times", {10}},
                     {"end_phi", 0.4},
                     {"required_resolution", 4}}),
         true},
        {"six random substances on two columns", random, true},
        {"the example project in 30 min", example(30), true},
        {"the example project in 12 min, Rs 2",
         [] {
             // Built in a lambda called at once, so the row can hold a modified example setup.
             LCSetup s = example(12);
             s.required_resolution = 2.0;
             return s;
         }(),
         true},
    };
    for (const Row& row : rows) {
        SearchOptions o;
        o.evaluations = 6000;
        o.seed = 1;
        // The first row varies only switching times and phis; every other row also searches ramps
        // and the end phi.
        o.search_ramps = o.search_end_phi = row.vary_all;
        const SearchResult r =
            find_best_program(row.setup, search_target(*find_target("shortest_run")), o);
        LCSetup found = row.setup;
        set_program_values(found, {r.step_times, r.step_phis, r.ramp_times, r.end_phi});
        // Whatever the start, the found program must separate at its own setup's requirement.
        EXPECT_TRUE(separates(found, row.setup.required_resolution)) << row.what << ": " << r.value;
        EXPECT_EQ(r.value, last_peak(found)) << row.what;
        // Only a start that already separates has a last peak worth beating; otherwise reaching
        // separation is enough.
        if (separates(row.setup, row.setup.required_resolution)) {
            EXPECT_LT(r.value, last_peak(row.setup)) << row.what;
        }
    }
}

TEST(PumpMethod, ReequilibrationStepsBackAndHolds) {
    struct Row {
        const char* what;
        json changes;
        Real reequilibration;
        const char* csv;
    };
    // Row three traced: 5 % held to 1 min, then an 18 min ramp to 95 % cut at 10 min reaches 5 +
    // 9/18 × 90 = 50 %, steps back to 5 % and holds 2.5 min to 12.5; row four ends at the first
    // phi, so the hold from 4 min runs straight to 13 = 10 + 3 with no row at 10.
    const Row rows[] = {
        {"the built-in steps, 5 min back at 30 %", json::object(), 5,
         "time (min),B (%)\n0.0000,30.000\n2.0000,30.000\n2.0000,32.500\n4.0000,32.500\n"
         "4.0000,35.000\n6.0000,35.000\n6.0000,37.500\n8.0000,37.500\n8.0000,100.000\n"
         "10.0000,100.000\n10.0000,30.000\n15.0000,30.000\n"},
        {"none: the run alone", json::object(), 0,
         "time (min),B (%)\n0.0000,30.000\n2.0000,30.000\n2.0000,32.500\n4.0000,32.500\n"
         "4.0000,35.000\n6.0000,35.000\n6.0000,37.500\n8.0000,37.500\n8.0000,100.000\n"
         "10.0000,100.000\n"},
        {"a gradient cut by the run's end",
         {{"step_phis", {0.05}}, {"step_times", {1}}, {"ramp_times", {18}}, {"end_phi", 0.95}},
         2.5,
         "time (min),B (%)\n0.0000,5.000\n1.0000,5.000\n10.0000,50.000\n10.0000,5.000\n"
         "12.5000,5.000\n"},
        {"a run that ends at the first phi holds on",
         {{"step_phis", {0.3, 0.5}}, {"step_times", {2, 4}}, {"end_phi", 0.3}},
         3,
         "time (min),B (%)\n0.0000,30.000\n2.0000,30.000\n2.0000,50.000\n4.0000,50.000\n"
         "4.0000,30.000\n13.0000,30.000\n"},
    };
    for (const Row& row : rows) {
        LCSetup s = setup_with(row.changes);
        s.reequilibration_time = row.reequilibration;
        const std::string csv = timetable_csv(s);
        EXPECT_EQ(csv, row.csv) << row.what;
        // No row of no length: a time repeats only for a step.
        const auto rows_of = pump_method(s.pump_program(), s.run_time, s.reequilibration_time);
        for (std::size_t i = 1; i < rows_of.size(); ++i) {
            EXPECT_GE(rows_of[i].time, rows_of[i - 1].time) << row.what;
            // Two rows share a time only at a step, where the phi must change.
            if (rows_of[i].time == rows_of[i - 1].time) {
                EXPECT_NE(rows_of[i].phi, rows_of[i - 1].phi) << row.what << ", row " << i;
            }
        }
        if (!rows_of.empty()) {
            // The table ends at run_time plus re-equilibration, 10 min in the second row.
            EXPECT_EQ(rows_of.back().time, s.run_time + s.reequilibration_time) << row.what;
        }
    }
}

TEST(PumpMethod, PhisOutsideZeroToOneAreRefusedNamingTheEntry) {
    struct Row {
        const char* what;
        json changes;
        const char* named;  // "" when the timetable is written
    };
    const Row rows[] = {
        {"a phi in percent", {{"step_phis", {5}}, {"step_times", {1}}}, "step_phis[0] is 5.0"},
        {"the third phi", {{"step_phis", {0.3, 0.4, 1.2, 0.5}}}, "step_phis[2] is 1.2"},
        {"a negative end phi", {{"end_phi", -0.1}}, "end_phi is -0.1"},
        {"a phi past the run is never run",
         {{"step_phis", {0.3, 0.4, 0.5, 7}}, {"step_times", {2, 4, 12, 13}}},
         ""},
        {"0 and 1 are a pump's own", {{"step_phis", {0, 0.5, 1, 1}}, {"end_phi", 1}}, ""},
    };
    for (const Row& row : rows) {
        const std::string failure = failure_of([&] { timetable_csv(setup_with(row.changes)); });
        // An empty named text means the timetable must be written without failure.
        if (*row.named == '\0') {
            EXPECT_EQ(failure, "<no failure>") << row.what;
        } else {
            EXPECT_EQ(failure.rfind("SetupError: ", 0), 0u) << row.what << ": " << failure;
            // The failure must be a SetupError and must also name the offending entry and its
            // value.
            EXPECT_NE(failure.find(row.named), std::string::npos) << row.what << ": " << failure;
        }
    }
}

TEST(GradientMap, AxesOverRampsAndTheEndPhi) {
    const LCSetup s = setup_with({{"plate_numbers", plates}});
    // The default ranges: a switch between its neighbours, a ramp up to the
    // next switch, the end phi in the phi range.
    struct Row {
        const char* name;
        Real low, high;
    };
    const Row rows[] = {
        {"step_times[0]", 0, 4}, {"step_times[3]", 6, 10},          {"ramp_times[1]", 0, 2},
        {"ramp_times[3]", 0, 2}, {"end_phi", s.min_phi, s.max_phi},
    };
    for (const Row& row : rows) {
        const MapAxis a = map_axis(s, row.name);
        EXPECT_EQ(a.low, row.low) << row.name;
        EXPECT_EQ(a.high, row.high) << row.name;
    }
    // Times out of order: the whole run.
    const MapAxis unordered = map_axis(setup_with({{"step_times", {2, 6, 4, 8}}}), "step_times[2]");
    EXPECT_EQ(unordered.low, 0.0);
    EXPECT_EQ(unordered.high, 10.0);
    // A ramp set on a setup without ramps makes the others instant.
    LCSetup cell = s;
    // Setting one ramp on a setup without ramps fills the other three with 0, instant steps.
    set_map_value(cell, map_axis(s, "ramp_times[2]"), 1.25);
    EXPECT_EQ(cell.instrument.ramp_times, (RealVector{0, 0, 1.25, 0}));
    // An end phi of 1.5 is stored as 1.0.
    set_map_value(cell, map_axis(s, "end_phi"), 1.5);
    EXPECT_EQ(cell.end_phi, 1.0);
    // A cell is the resolution of its program.
    const MapAxis x = map_axis(s, "ramp_times[0]"), y = map_axis(s, "end_phi");
    // A 5 by 4 grid, i over the ramp values in xs, j over the end phis in ys.
    const ResolutionMap map = resolution_map(s, x, y, 5, 4);
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 5; ++i) {
            LCSetup c = s;
            set_map_value(c, x, map.xs[i]);
            set_map_value(c, y, map.ys[j]);
            // Each cell holds the smallest Rs, the negated resolution score of the program set
            // from its x and y.
            EXPECT_EQ(map.at(i, j), -c.resolution_score()) << i << ", " << j;
        }
    // There are four switches, so index 4 has no ramp and is refused.
    EXPECT_EQ(failure_of([&] { map_axis(s, "ramp_times[4]"); }).rfind("ValueError", 0), 0u);
}

TEST(Documents, MethodKeysAndTheirFaults) {
    const LCSetup s = setup_with({{"required_resolution", 2}, {"reequilibration_time", 4.5}});
    EXPECT_EQ(s.required_resolution, 2.0);
    EXPECT_EQ(s.reequilibration_time, 4.5);
    // A copy keeps both method keys.
    const LCSetup copy = s;
    EXPECT_EQ(copy.required_resolution, 2.0);
    EXPECT_EQ(copy.reequilibration_time, 4.5);
    // Without the keys, the requirement defaults to Rs 1.5 and re-equilibration to 0.
    EXPECT_EQ(setup_with().required_resolution, 1.5);
    EXPECT_EQ(setup_with().reequilibration_time, 0.0);
    // Each text need only appear somewhere in the SetupError message, so a leading part of a
    // message is enough.
    const std::pair<json, const char*> bad[] = {
        {{{"required_resolution", 0}}, "'required_resolution' must be a finite number above 0"},
        {{{"required_resolution", "high"}}, "'required_resolution' must be a number"},
        {{{"reequilibration_time", -1}}, "'reequilibration_time' must be a finite number of at"},
        {{{"reequilibration_time", {5}}}, "'reequilibration_time' must be a number"},
    };
    for (const auto& [changes, named] : bad) {
        const std::string failure = failure_of([&] { setup_with(changes); });
        EXPECT_EQ(failure.rfind("SetupError: ", 0), 0u) << named << ": " << failure;
        EXPECT_NE(failure.find(named), std::string::npos) << failure;
    }
}

TEST(Project, WithProgramValuesWritesWhatMoved) {
    const json setup = test::builtin_document();
    // Switching times, phis, ramps and end phi, in the order set_program_values takes them.
    const ProgramValues v{{1, 2}, {0.3, 0.4}, {0.5, 0}, 0.9};
    VariedParts moved;
    moved.ramp_times = moved.end_phi = true;
    const json out = with_program_values(setup, v, moved);
    // The ramps beside the switching times, the end phi in its place.
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    // The ordered document keeps member order, so ramp_times must follow step_times directly.
    const auto at = std::find(keys.begin(), keys.end(), "step_times");
    ASSERT_NE(at + 1, keys.end());
    EXPECT_EQ(*(at + 1), "ramp_times");
    EXPECT_EQ(out["ramp_times"], json({0.5, 0.0}));
    EXPECT_EQ(out["end_phi"], 0.9);
    const LCSetup built = lcsetup_from_json(out);
    // The written ramps read back unchanged through a built setup.
    EXPECT_EQ(program_values(built).ramp_times, v.ramp_times);
    // What did not move stays as it was; empty ramps are instant steps.
    const json steps_only = with_program_values(setup, v, VariedParts{});
    EXPECT_FALSE(steps_only.contains("ramp_times"));
    EXPECT_EQ(steps_only["end_phi"], setup["end_phi"]);
    // Writing empty ramps removes the member, since no ramps means instant steps.
    EXPECT_FALSE(with_ramp_times(out, {}).contains("ramp_times"));
}

}  // namespace
}  // namespace mirvane
