/*
 * Checks the three targets that come first in target_table (max_separation, min_delay and
 * parking_score) against sums rebuilt here from the single-substance queries predict_rt,
 * predict_tau and predict_trajectories. Setups come from setup_with, which applies JSON changes to
 * the built-in document, or from test::random_setup. The parking score is compared with a
 * brute-force search over every ordering of the substances. That search runs in doubles and, where
 * sums pass the double range, in long double. Failures are read through failure_of, whose text
 * starts with the error kind.
 */
#include "mirvane/setup/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "fixtures.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

TEST(Targets, BuiltInDocument) {
    const LCSetup s = setup_with();
    EXPECT_NEAR(s.max_separation(), 4.75609, 5e-6);
    EXPECT_NEAR(s.min_delay(), 1.37294, 5e-6);
    EXPECT_NEAR(s.parking_score(), -8.11944, 5e-6);
    // The same sums from the single-substance queries.
    const Real dead = s.dead_time, step = (s.run_time - dead) / 4;
    Real sep = 0;
    // Each listed substance adds the square of the gap between its target time and its predicted
    // retention time.
    for (int i = 0; i < 3; ++i)
        sep += std::pow(dead + (i + 1) * step - s.predict_rt(s.substances[i]), 2);
    EXPECT_DOUBLE_EQ(s.max_separation(), sep);
    // Pins the first target time itself, so the spacing is checked and not only the total.
    EXPECT_NEAR(dead + step, 2.65847, 5e-6);
}

TEST(Targets, NoSubstancesScoreZeroWithoutWalking) {
    // An empty step program makes any walk fail, so these exact zeros show that nothing is walked
    // when there are no substances.
    const LCSetup s = setup_with({{"substances", json::array()}, {"step_phis", json::array()}});
    EXPECT_EQ(s.max_separation(), 0.0);
    EXPECT_EQ(s.min_delay(), 0.0);
    EXPECT_EQ(s.parking_score(), 0.0);
}

TEST(Targets, MaxSeparationKeepsTheListedOrder) {
    // Target times go to substances by their listed position, so the same three names in another
    // order give another score.
    EXPECT_NE(setup_with({{"substances", {"B", "A", "C"}}}).max_separation(),
              setup_with().max_separation());
}

TEST(Targets, MinDelayPairsTheLastSwitchingTimes) {
    const LCSetup s = setup_with();
    // The taus are sorted ascending so that the earliest pairs with the earliest of the chosen
    // switching times.
    RealVector taus;
    for (const auto& n : s.substances) taus.push_back(s.predict_tau(n));
    std::sort(taus.begin(), taus.end());
    // Sums squared gaps between times[i] and the i-th smallest tau; times must have at least as
    // many entries as taus.
    auto sum_sq = [&](const RealVector& times) {
        Real sum = 0;
        for (std::size_t i = 0; i < taus.size(); ++i) sum += std::pow(times[i] - taus[i], 2);
        return sum;
    };
    // With three substances only the last three switching times take part, here 4, 6 and 8.
    EXPECT_DOUBLE_EQ(s.min_delay(), sum_sq({4, 6, 8}));

    // Surplus switching times that the walk ignores are among the last n.
    const LCSetup longer = setup_with({{"step_times", {2, 4, 6, 8, 9.5}}});
    // A's walk is unchanged by the extra time, so only the pairing moves, to the last three: 6, 8
    // and 9.5.
    EXPECT_EQ(longer.predict_tau("A"), s.predict_tau("A"));
    EXPECT_DOUBLE_EQ(longer.min_delay(), sum_sq({6, 8, 9.5}));

    // One switching time is paired with every substance.
    const LCSetup single = setup_with({{"step_times", {8}}, {"step_phis", {0.4}}});
    Real expected = 0;
    // Every tau is set against the single time 8, so their order does not matter here.
    for (const auto& n : single.substances) expected += std::pow(8 - single.predict_tau(n), 2);
    EXPECT_DOUBLE_EQ(single.min_delay(), expected);

    // Two switching times for three substances cannot be paired.
    const std::string msg = failure_of([] {
        setup_with({{"step_times", {2, 4}}, {"step_phis", {0.3, 0.4}}}).min_delay();
    });
    // The message starts with its kind and carries both counts in parentheses.
    EXPECT_EQ(msg.rfind("TargetError", 0), 0u) << msg;
    EXPECT_NE(msg.find("(2)"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(3)"), std::string::npos) << msg;
}

// The parking score as first defined: every ordering of the substances,
// each parked in the column of its position, scored from its trajectory.
Real parking_by_enumeration(const LCSetup& s) {
    const auto trs = s.predict_trajectories();
    const std::size_t n = s.nsubstances;
    // The search starts from the identity order; next_permutation then visits all n! orderings and
    // returns false after the last.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Starting at minus infinity lets the first ordering always become the best.
    Real best = -std::numeric_limits<Real>::infinity();
    do {
        Real score = 0;
        // The substance at position j is parked in column j.
        for (std::size_t j = 0; j < n; ++j) {
            const Trajectory& tr = trs.at(s.substances[order[j]]);
            // The segment from point k to point k + 1 is counted in column col_indices[k].
            for (std::size_t k = 0; k + 1 < tr.ts.size(); ++k) {
                const Real dt = tr.ts[k + 1] - tr.ts[k];
                // Time in its own column counts twice in its favour, and time in an earlier column
                // counts once against it. Time in later columns counts nothing.
                if (tr.col_indices[k] == j) score += 2 * dt;
                if (tr.col_indices[k] < j) score -= dt;
            }
        }
        if (score > best) best = score;
    } while (std::next_permutation(order.begin(), order.end()));
    // The highest score is returned negated, so the best ordering gives the smallest value.
    return -best;
}

TEST(Targets, ParkingEqualsEnumerationOnRandomSetups) {
    std::mt19937_64 rng(20261215);
    int compared = 0;
    for (std::size_t n = 1; n <= 7; ++n) {
        for (std::size_t ncols = 1; ncols <= 5; ++ncols) {
            for (int rep = 0; rep < 4; ++rep) {
                const LCSetup s = test::random_setup(rng, n, ncols, 1 + rep);
                const Real expected = parking_by_enumeration(s);
                // The tolerance is relative, plus an absolute 1e-12, so values near zero still
                // compare.
                EXPECT_NEAR(s.parking_score(), expected, 1e-12 * (1 + std::abs(expected)))
                    << "n " << n << " ncols " << ncols << " rep " << rep;
                ++compared;
            }
        }
    }
    // 7 substance counts × 5 column counts × 4 repetitions = 140, so a loop that skips cases shows
    // here.
    EXPECT_EQ(compared, 140);
}

TEST(Targets, ParkingSmallCases) {
    // One substance: parked in column 0, minus twice its time there.
    const LCSetup one = setup_with({{"substances", {"B"}}});
    const Trajectory b = one.predict_trajectory("B");
    Real in_col0 = 0;
    for (std::size_t k = 0; k + 1 < b.ts.size(); ++k)
        if (b.col_indices[k] == 0) in_col0 += b.ts[k + 1] - b.ts[k];
    // With one substance there is one ordering and no column before column 0, so the score is only
    // 2 × its time in column 0, negated.
    EXPECT_DOUBLE_EQ(one.parking_score(), -2 * in_col0);

    // More substances than columns: the built-in substances on one column.
    // Whoever is not parked in column 0 counts minus its retention time.
    const LCSetup narrow = setup_with({{"column_lengths", {15}}});
    const auto rts = narrow.predict_rts();
    Real best = -std::numeric_limits<Real>::infinity();
    // Each substance in turn is parked in column 0. With one column, every other substance spends
    // its whole retention time in a column before its own position, so each score is 2 × the
    // parked rt minus the sum of the other rts.
    for (const auto& [parked, rt] : rts) {
        Real score = 2 * rt;
        for (const auto& [other, other_rt] : rts)
            if (other != parked) score -= other_rt;
        best = std::max(best, score);
    }
    EXPECT_NEAR(narrow.parking_score(), -best, 1e-12);
    EXPECT_NEAR(narrow.parking_score(), parking_by_enumeration(narrow), 1e-12);
}

// The same enumeration in wide arithmetic, rounded once at the end: the
// value of the best ordering where the sums leave the double range.
Real parking_by_wide_enumeration(const LCSetup& s) {
    const auto trs = s.predict_trajectories();
    const std::size_t n = s.nsubstances;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Where long double has a wider exponent range than double, sums past the double range stay
    // finite until the final conversion.
    long double best = -std::numeric_limits<long double>::infinity();
    do {
        long double score = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const Trajectory& tr = trs.at(s.substances[order[j]]);
            for (std::size_t k = 0; k + 1 < tr.ts.size(); ++k) {
                // The conversion comes before the subtraction, so the difference is taken in long
                // double.
                const long double dt = (long double)tr.ts[k + 1] - tr.ts[k];
                if (tr.col_indices[k] == j) score += 2 * dt;
                if (tr.col_indices[k] < j) score -= dt;
            }
        }
        if (score > best) best = score;
    } while (std::next_permutation(order.begin(), order.end()));
    // The test below compares an infinite result here exactly rather than by tolerance.
    return static_cast<Real>(-best);
}

TEST(Targets, ParkingNearTheDoubleRangeIsNeverNaN) {
    // Column times near 1e308: sums of whole times overflow in doubles.
    struct Case {
        const char* what;
        json changes;
    };
    // Since t = tau + z / v0, a v0 of 1e-307 makes each unit of length cost 1e307, so a column of
    // 5 adds 5e307 and doubled or summed times leave the double range.
    const Case cases[] = {
        {"v0 1e-307, two columns, a repeated substance",
         {{"v0", 1e-307}, {"column_lengths", {5, 5}}, {"substances", {"A", "A"}}}},
        {"v0 1e-307, two columns, three substances", {{"v0", 1e-307}, {"column_lengths", {5, 5}}}},
        {"v0 3e-308, one column, a repeated substance",
         {{"v0", 3e-308}, {"column_lengths", {5}}, {"substances", {"B", "B", "C"}}}},
        {"v0 1e-306, three columns", {{"v0", 1e-306}}},
    };
    for (const auto& c : cases) {
        // A copy, so the case table is left unchanged.
        json changes = c.changes;
        // Every substance leaves under the first phi, in every column.
        changes["step_phis"] = {0.5};
        changes["step_times"] = {1e300};
        const LCSetup s = setup_with(changes);
        const Real expected = parking_by_wide_enumeration(s);
        const Real got = s.parking_score();
        // An overflowed +inf meeting an overflowed −inf would give NaN; the score must never come
        // out as NaN.
        EXPECT_FALSE(std::isnan(got)) << c.what;
        // Where even the wide sum leaves the double range, the infinity must match exactly, sign
        // included.
        if (std::isinf(expected))
            EXPECT_EQ(got, expected) << c.what;
        else
            EXPECT_NEAR(got, expected, 1e-12 * std::abs(expected)) << c.what;
    }
}

TEST(Targets, WalkFailuresPassThrough) {
    const LCSetup s = setup_with({{"step_phis", json::array()}});
    for (const TargetEntry& t : target_table) {
        // Targets that target_usable rejects for this setup are skipped.
        if (!target_usable(t, s)) continue;
        // score points to a member function of LCSetup that is called on the const setup s; the
        // error text must keep the WalkError kind first.
        EXPECT_EQ(failure_of([&] { (s.*t.score)(); }).rfind("WalkError", 0), 0u) << t.key;
    }
}

}  // namespace
}  // namespace mirvane
