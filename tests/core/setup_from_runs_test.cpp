#include "mirvane/fit/setup_from_runs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "mirvane/io/documents.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;

// The example's times were made by the model from the built-in values: the
// setup made of them has those values back, the runs' chain and
// instrument, and builds.
TEST(SetupFromRuns, TheExampleGivesBackTheBuiltInValues) {
    const json builtin = test::builtin_document();
    const struct {
        const char* name;
        double dwell, extra;
    } rows[] = {{"no instrument", 0.0, 0.0}, {"dwell and extra-column time", 0.4, 0.05}};
    for (const auto& row : rows) {
        json doc = example_runs_document();
        // The same runs on an instrument: a dwell moves no isocratic time,
        // the extra-column time moves each by itself.
        if (row.dwell != 0.0) doc["dwell_time"] = row.dwell;
        if (row.extra != 0.0) doc["extra_column_time"] = row.extra;
        for (json& run : doc["runs"])
            for (auto& t : run["retention_times"].items())
                t.value() = t.value().get<double>() + row.extra;
        const RunsDocument runs = runs_from_json(doc);
        const FitResult fit = fit_retention(runs);
        const json setup = setup_from_runs(runs, fit);
        EXPECT_EQ(setup["substances"], doc["substances"]) << row.name;
        EXPECT_EQ(setup["column_lengths"], doc["column_lengths"]) << row.name;
        EXPECT_EQ(setup["v0"], doc["v0"]) << row.name;
        EXPECT_EQ(setup.contains("dwell_time"), row.dwell != 0.0) << row.name;
        EXPECT_EQ(setup.contains("extra_column_time"), row.extra != 0.0) << row.name;
        if (row.dwell != 0.0) {
            EXPECT_EQ(setup["dwell_time"].get<double>(), row.dwell) << row.name;
        }
        ASSERT_TRUE(setup.contains("parameter_covariances")) << row.name;
        // The plain program ends after the latest measured time.
        double latest = 0.0;
        for (const ScoutingRun& run : runs.runs)
            for (const auto& [name, t] : run.retention_times) latest = std::max(latest, t);
        EXPECT_EQ(setup["run_time"].get<double>(), std::ceil(1.5 * latest)) << row.name;
        const LCSetup built = lcsetup_from_json(setup);
        EXPECT_EQ(built.nsteps, 4u) << row.name;
        for (const char* key : {"logkw_values", "s_values"})
            for (const auto& item : builtin[key].items())
                for (std::size_t c = 0; c < item.value().size(); ++c) {
                    const double want = item.value()[c].get<double>();
                    EXPECT_NEAR(setup[key][item.key()][c].get<double>(), want,
                                1e-4 * std::abs(want))
                        << row.name << ": " << key << " " << item.key() << " column " << c;
                }
    }
}

TEST(SetupFromRuns, SaysWhatItCannotSetUp) {
    json doc = example_runs_document();
    // B and C are left off the last column.
    for (json& run : doc["runs"])
        if (run["columns"] == json::array({2}))
            run["retention_times"] = json::object({{"A", run["retention_times"]["A"]}});
    const RunsDocument runs = runs_from_json(doc);
    const FitResult fit = fit_retention(runs);
    const std::string message = failure_of([&] { setup_from_runs(runs, fit); });
    EXPECT_NE(message.find("FitError: substance 'B' was not measured on column 3 (index 2)"),
              std::string::npos)
        << message;
    const std::string none = failure_of([&] { setup_from_runs(runs, FitResult{}); });
    EXPECT_NE(none.find("FitError: the fit answered for no substance"), std::string::npos) << none;
}

}  // namespace
}  // namespace mirvane
