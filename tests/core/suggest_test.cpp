/*
 * Tests `suggest_run` on the example project's ten-substance setup and scouting runs. Each
 * suggestion is checked against a refit: `measured` predicts the suggested run's times from the
 * setup's own model and appends them, then `refitted` fits the setup's parameters again from the
 * grown runs document. `in_document` checks that a suggestion is new by comparing runs without
 * their times and time errors. Other tests cover seeds, a column no run reached, and inputs that
 * `suggest_run` must refuse with a `SuggestError`.
 */
#include "mirvane/fit/suggest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mirvane/base/error.h"
#include "mirvane/fit/compare.h"
#include "mirvane/fit/fit.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/files.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;

json example_setup() {
    return read_project(MIRVANE_SOURCE_DIR "/examples/ten-substances.json").setup;
}
json example_runs() {
    return parse_json(read_text_file(MIRVANE_SOURCE_DIR "/examples/scouting-runs.json"), "runs");
}

// The run `run` as the setup's own model says it elutes, appended.
json measured(const json& setup, json runs, json run) {
    json probe = runs;
    // Any times the suggestion carries are dropped, so the probe holds only the placeholder below
    // and the run gets nothing but predicted times.
    run["retention_times"] = json::object();
    probe["runs"] = json::array({run});
    // compare_runs needs a time to read the run: any will do.
    probe["runs"][0]["retention_times"][setup["substances"][0].get<std::string>()] = 1.0;
    const auto compared = compare_runs(lcsetup_from_json(setup), runs_from_json(probe));
    // Only names with a prediction get a time; a substance the model cannot place is left out of
    // the run.
    for (const ComparedTime& t : compared.at(0).times)
        if (t.predicted) run["retention_times"][t.name] = *t.predicted;
    // The new run borrows the time error of the document's first run, so the refit weighs it like
    // the existing runs.
    run["time_error"] = runs["runs"][0]["time_error"];
    runs["runs"].push_back(run);
    return runs;
}

json refitted(const json& setup, const json& runs) {
    const RunsDocument doc = runs_from_json(runs);
    // The new parameters go back into the setup using the runs document's `logk_factor`, so the
    // next suggestion sees the refitted covariances.
    return with_fitted_parameters(setup, fit_retention(doc), doc.logk_factor);
}

bool in_document(const json& runs, const json& run) {
    // `r` is a copy, so erasing the measured fields leaves the document untouched; a suggestion
    // carries neither field, so only the run's conditions are compared.
    for (json r : runs["runs"]) {
        r.erase("retention_times");
        r.erase("time_error");
        if (r == run) return true;
    }
    return false;
}

// The linearised forecast is what the fit then says: each suggested run,
// made and fitted, leaves the smallest resolution as uncertain as the
// suggestion foresaw, and the next suggestion is a run not made yet.
TEST(SuggestRun, TheForecastIsWhatTheFitThenSays) {
    json setup = example_setup();
    json runs = example_runs();
    // Starting at infinity lets round 0 pass the check on `uncertainty_before` whatever its value.
    Real last = HUGE_VAL;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RunSuggestion s = suggest_run(lcsetup_from_json(setup), runs_from_json(runs), 1);
        EXPECT_FALSE(in_document(runs, s.run)) << s.run.dump();
        // Uncertainty may grow by up to 5 % between rounds, because the refit can move the
        // estimate a little upward.
        EXPECT_LE(s.uncertainty_before, last * 1.05);
        EXPECT_LT(s.uncertainty_after, s.uncertainty_before);
        EXPECT_NE(s.reason.find(s.pair.at(0) + " and " + s.pair.at(1)), std::string::npos)
            << s.reason;
        runs = measured(setup, runs, s.run);
        setup = refitted(setup, runs);
        const RunSuggestion next = suggest_run(lcsetup_from_json(setup), runs_from_json(runs), 1);
        // Linear in the parameters, while the walk and the curvature
        // prior are not: within 30 %.
        EXPECT_NEAR(next.uncertainty_before, s.uncertainty_after, 0.3 * s.uncertainty_after)
            << s.reason;
        last = next.uncertainty_before;
    }
}

TEST(SuggestRun, TheSeedOnlyPicksAmongEquals) {
    const LCSetup setup = lcsetup_from_json(example_setup());
    const RunsDocument runs = runs_from_json(example_runs());
    const RunSuggestion first = suggest_run(setup, runs, 7);
    // Seed 7 is in the list so that the exact repeat of `first` is checked as well.
    for (std::uint64_t seed : {0, 1, 2, 3, 7, 1000}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RunSuggestion s = suggest_run(setup, runs, seed);
        EXPECT_EQ(s.uncertainty_after, first.uncertainty_after);
        EXPECT_EQ(s.uncertainty_before, first.uncertainty_before);
        // Other seeds may pick a different run with the same forecast, so only seed 7 must repeat
        // the run and its reason.
        if (seed == 7) {
            EXPECT_EQ(s.run.dump(), first.run.dump());
            EXPECT_EQ(s.reason, first.reason);
        }
    }
}

// Runs that never reached column 3 leave its covariance all zeros: the
// update needs no inverse of it, and the numbers stay finite.
TEST(SuggestRun, AColumnNeverMeasuredLeavesACovarianceOfZeros) {
    json runs = example_runs();
    json kept = json::array();
    for (const json& r : runs["runs"])
        if (std::find(r["columns"].begin(), r["columns"].end(), 2) == r["columns"].end())
            kept.push_back(r);
    // This fails unless at least one run touched column index 2 and was removed, so the case
    // really leaves that column unmeasured.
    ASSERT_LT(kept.size(), runs["runs"].size());
    runs["runs"] = kept;
    // The setup is refitted from the reduced runs, so its covariances reflect that no run reached
    // column 3.
    const json setup = refitted(example_setup(), runs);
    const RunSuggestion s = suggest_run(lcsetup_from_json(setup), runs_from_json(runs), 0);
    EXPECT_TRUE(std::isfinite(s.uncertainty_before) && s.uncertainty_before > 0);
    EXPECT_TRUE(std::isfinite(s.uncertainty_after));
    EXPECT_LT(s.uncertainty_after, s.uncertainty_before);
    EXPECT_FALSE(in_document(runs, s.run));
}

TEST(SuggestRun, SaysWhatItCannotDo) {
    const json setup = example_setup();
    const json runs = example_runs();
    auto without = [](json doc, const char* key) {
        doc.erase(key);
        return doc;
    };
    // Every per-substance map is cut down to Phenol as well, so the setup still loads and the
    // refusal comes from having too few substances.
    json one = setup;
    one["substances"] = {"Phenol"};
    for (const char* key : {"logkw_values", "s_values", "s2_values", "parameter_covariances"})
        one[key] = {{"Phenol", setup[key]["Phenol"]}};
    // Only single-column runs on columns 0 or 1 are kept, so the runs match a two-column chain
    // while the setup still has three.
    json two_columns = runs;
    two_columns["column_lengths"] = {10, 5};
    json first_two = json::array();
    for (const json& r : runs["runs"])
        if (r["columns"] == json{0} || r["columns"] == json{1}) first_two.push_back(r);
    two_columns["runs"] = first_two;
    // Every covariance entry is set to zero, so no substance pair has a known uncertainty.
    json pair_unknown = setup;
    for (auto& item : pair_unknown["parameter_covariances"].items())
        for (auto& row : item.value())
            for (auto& v : row) v = 0.0;
    struct Case {
        const char* row;
        json setup, runs;
        const char* said;
    };
    const Case cases[] = {
        {"no covariances", without(setup, "parameter_covariances"), runs,
         "no parameter_covariances"},
        {"no plate numbers",
         without(without(without(setup, "plate_numbers"), "injection_sigma"), "extra_column_sigma"),
         runs, "no plate_numbers"},
        {"one substance", one, runs, "two substances"},
        {"another chain", setup, two_columns, "the runs document has 2 columns and the setup 3"},
        {"covariances of zeros", pair_unknown, runs, "has no parameter_covariances"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        try {
            // Loading is inside the `try` as well, so an `Error` thrown while building the setup
            // or the runs must also be of kind `SuggestError`.
            LCSetup s = lcsetup_from_json(c.setup);
            RunsDocument r = runs_from_json(c.runs);
            suggest_run(s, r, 0);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "SuggestError") << e.what();
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace mirvane
