#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "mirvane/base/error.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::setup_with;

TEST(LCSetup, BuiltInDocumentDerivedValues) {
    const LCSetup s = setup_with();
    EXPECT_EQ(s.ncols, 3u);
    EXPECT_EQ(s.nsteps, 4u);
    EXPECT_EQ(s.nsubstances, 3u);
    EXPECT_EQ(s.end_phi, 1.0);
    EXPECT_DOUBLE_EQ(s.dead_time, 15.0 / 70.99);
    // Scaled to natural-log units: the document value times logk_factor.
    EXPECT_DOUBLE_EQ(s.logkw_values.at("A")[0], 36.8 * 2.30259);
    EXPECT_NEAR(s.s_values.at("A")[0], 251.212569, 5e-7);
    // min_phi comes from A on column 0, max_phi from C on column 0.
    EXPECT_NEAR(s.min_phi, 0.263978, 5e-7);
    EXPECT_NEAR(s.max_phi, 0.466334, 5e-7);
    EXPECT_DOUBLE_EQ(s.min_phi, (36.8 * 2.30259 - 2.30259 * 8) / (109.1 * 2.30259));
    EXPECT_DOUBLE_EQ(s.max_phi, (29.4 * 2.30259 + 2.30259 * 8) / (80.2 * 2.30259));
    // Whole numbers in the document are Reals.
    EXPECT_EQ(s.step_times, (RealVector{2.0, 4.0, 6.0, 8.0}));
}

TEST(LCSetup, EndPhiIsCappedAtOneOnly) {
    EXPECT_EQ(setup_with({{"end_phi", 1.5}}).end_phi, 1.0);
    const LCSetup low = setup_with({{"end_phi", -0.2}});
    EXPECT_EQ(low.end_phi, -0.2);
    EXPECT_EQ(low.max_phi, -0.2);
}

TEST(LCSetup, StepVectorsAreStoredWholeAndNstepsIsTheShorter) {
    const LCSetup s = setup_with({{"step_times", {2, 4, 6, 8, 9}}});
    EXPECT_EQ(s.nsteps, 4u);
    EXPECT_EQ(s.step_times.size(), 5u);
    EXPECT_EQ(s.step_phis.size(), 4u);
}

TEST(LCSetup, PhiRangeEdgeCases) {
    // No substances: the start values stay, although min_phi > max_phi.
    const LCSetup none = setup_with({{"substances", json::array()}});
    EXPECT_EQ(none.nsubstances, 0u);
    EXPECT_EQ(none.min_phi, 1.0);
    EXPECT_EQ(none.max_phi, 0.0);

    // Listing a substance twice counts twice but does not move the range.
    const LCSetup once = setup_with({{"substances", {"A"}}});
    const LCSetup twice = setup_with({{"substances", {"A", "A"}}});
    EXPECT_EQ(twice.nsubstances, 2u);
    EXPECT_EQ(twice.min_phi, once.min_phi);
    EXPECT_EQ(twice.max_phi, once.max_phi);

    // Names outside `substances` are kept but do not enter the range.
    auto doc = test::builtin_document();
    doc["logkw_values"]["X"] = {1000.0};
    doc["s_values"]["X"] = {1.0};
    const LCSetup extra = lcsetup_from_json(doc);
    EXPECT_EQ(extra.logkw_values.count("X"), 1u);
    EXPECT_EQ(extra.min_phi, setup_with().min_phi);

    // Three ln kw values but two S values: only two columns count.
    auto short_s = test::builtin_document();
    short_s["substances"] = {"A"};
    short_s["s_values"]["A"] = {109.1, 129.4};
    short_s["logkw_values"]["A"] = {36.8, 44.3, -1e6};
    EXPECT_EQ(lcsetup_from_json(short_s).min_phi, once.min_phi);

    // Every candidate above 1 / below 0: the start values stay.
    const LCSetup far = setup_with(
        {{"substances", {"A"}}, {"logkw_values", {{"A", {100.0}}}}, {"s_values", {{"A", {-1.0}}}}});
    EXPECT_EQ(far.min_phi, 0.0);  // candidate -92 is clamped at 0
    EXPECT_EQ(far.max_phi, 0.0);  // candidate -108 stays below the start 0
}

TEST(LCSetup, IeeeArithmeticIsNotAFailure) {
    const LCSetup zero_s = setup_with({{"substances", {"A"}},
                                       {"logkw_values", {{"A", {36.8}}}},
                                       {"s_values", {{"A", {0.0}}}},
                                       {"column_lengths", {5}}});
    EXPECT_EQ(zero_s.min_phi, 1.0);  // the candidate +inf does not lower 1.0
    EXPECT_EQ(zero_s.max_phi, 1.0);  // +inf, then capped by end_phi
    const LCSetup nan_s = setup_with({{"substances", {"A"}},
                                      {"logkw_values", {{"A", {0.0}}}},
                                      {"s_values", {{"A", {0.0}}}},
                                      {"max_logk", 0}});
    EXPECT_TRUE(std::isnan(nan_s.min_phi));  // 0 / 0 passes every comparison through
    EXPECT_TRUE(std::isnan(nan_s.max_phi));

    const LCSetup zero_v0 = setup_with({{"v0", 0}});
    EXPECT_TRUE(std::isinf(zero_v0.dead_time));
    const LCSetup empty_chain = setup_with({{"v0", 0}, {"column_lengths", json::array()}});
    EXPECT_TRUE(std::isnan(empty_chain.dead_time));
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

// The retention maps and the uncertainty are public fields: replacing them
// after construction reaches every query (it left the index pointing into
// freed maps, and the robust target drawing with the old covariance).
TEST(LCSetup, ReplacedRetentionIsReadAfresh) {
    const json changed_logkw = {
        {"A", {36.0, 44.0, 34.0}}, {"B", {35.5, 57.0, 46.5}}, {"C", {29.0, 44.5, 40.0}}};
    const json plates = {3000, 3000, 3000};
    LCSetup s = setup_with({{"plate_numbers", plates}});
    const LCSetup fresh = setup_with({{"plate_numbers", plates}, {"logkw_values", changed_logkw}});
    s.logkw_values = RetentionMap(fresh.logkw_values);  // a new map, the old one freed
    EXPECT_EQ(s.max_separation(), fresh.max_separation());
    EXPECT_EQ(s.min_delay(), fresh.min_delay());
    EXPECT_EQ(s.parking_score(), fresh.parking_score());
    EXPECT_EQ(s.resolution_score(), fresh.resolution_score());
    EXPECT_EQ(s.predict_sigmas().at("C"), fresh.predict_sigmas().at("C"));
    EXPECT_EQ(s.predict_rt("B"), fresh.predict_rt("B"));
    // Changed through the map, the same.
    s.s_values["A"][1] = 130.0 * 2.30259;
    LCSetup s2 = fresh;
    s2.s_values = s.s_values;
    EXPECT_EQ(s.max_separation(), s2.max_separation());
    // A listed substance left out: named.
    RetentionMap without = s.logkw_values;
    without.erase("B");
    s.logkw_values = without;
    EXPECT_EQ(test::failure_of([&] { s.max_separation(); }),
              "SetupError: substance 'B' has no entry in logkw_values");
}

TEST(LCSetup, AssignedUncertaintyIsDrawnAfresh) {
    const json plates = {3000, 3000, 3000};
    const json tight = {{"step_times", 0.01}}, loose = {{"step_times", 0.2}, {"step_phis", 0.01}};
    const json covariance = {{"C",
                              {{0.5, 0, 0, 0, 0, 0},
                               {0, 0.01, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0}}}};
    LCSetup s = setup_with({{"plate_numbers", plates}, {"tolerances", tight}});
    const LCSetup other = setup_with(
        {{"plate_numbers", plates}, {"tolerances", loose}, {"parameter_covariances", covariance}});
    ASSERT_NE(s.robust_resolution_score(), other.robust_resolution_score());
    s.uncertainty = other.uncertainty;
    EXPECT_EQ(s.robust_resolution_score(), other.robust_resolution_score());
    // A tolerance changed in place, and one that set_uncertainty refuses.
    s.uncertainty.step_times = 0.01;
    EXPECT_EQ(s.robust_resolution_score(),
              setup_with({{"plate_numbers", plates},
                          {"tolerances", {{"step_times", 0.01}, {"step_phis", 0.01}}},
                          {"parameter_covariances", covariance}})
                  .robust_resolution_score());
    s.uncertainty.v0 = -1.0;
    EXPECT_EQ(test::failure_of([&] {
                  s.robust_resolution_score();
              }).rfind("SetupError: tolerances.v0 must be", 0),
              0u);
    // A covariance that cannot be drawn from.
    s.uncertainty.v0 = 0.0;
    s.uncertainty.covariances["C"][0] = -1.0;
    EXPECT_EQ(
        test::failure_of([&] { s.robust_resolution_score(); }).find("parameter_covariances[\"C\"]"),
        std::string("SetupError: ").size());
}

}  // namespace
}  // namespace mirvane
