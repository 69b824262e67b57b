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
