/*
 * Tests the walk that carries a substance through the column chain under the step program and
 * records its events as a Trajectory of parallel vectors ts, zs, taus and col_indices.
 * expect_points compares a trajectory with a table of points, and one_substance builds
 * single-substance setups with equal ln kw and S on every column so that events land on
 * hand-checkable numbers. The tests cover the built-in document, unusual and failing inputs, and
 * the queries keyed by substance name. A final test checks that the walk the targets use gives
 * exactly the recorded end values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fixtures.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

// One expected point: time t, position z along the chain, inlet time tau and column index, in the
// order the tables list them.
struct Point {
    double t, z, tau;
    std::size_t col;
};

// Sizes are asserted first so the loop can index all four vectors. Values compare within tol;
// column indices compare exactly.
void expect_points(const Trajectory& tr, const std::vector<Point>& expected, double tol,
                   const std::string& what) {
    ASSERT_EQ(tr.ts.size(), expected.size()) << what;
    ASSERT_EQ(tr.zs.size(), expected.size()) << what;
    ASSERT_EQ(tr.taus.size(), expected.size()) << what;
    ASSERT_EQ(tr.col_indices.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(tr.ts[i], expected[i].t, tol) << what << " point " << i;
        EXPECT_NEAR(tr.zs[i], expected[i].z, tol) << what << " point " << i;
        EXPECT_NEAR(tr.taus[i], expected[i].tau, tol) << what << " point " << i;
        EXPECT_EQ(tr.col_indices[i], expected[i].col) << what << " point " << i;
    }
}

// One substance "X" with the same ln kw and S on every column, in the
// natural logarithm (logk_factor 1).
LCSetup one_substance(RealVector lengths, Real lw, Real s, RealVector phis, RealVector times,
                      Real v0 = 1.0, Real end_phi = 1.0) {
    // Both maps hold one value per column, so a chain of n columns gets n equal copies.
    const RetentionMap lws{{"X", RealVector(lengths.size(), lw)}};
    const RetentionMap ss{{"X", RealVector(lengths.size(), s)}};
    return LCSetup({"X"}, std::move(lengths), lws, ss, 1.0, 8.0, std::move(phis), std::move(times),
                   v0, end_phi, 10.0);
}

TEST(Walk, BuiltInDocument) {
    const LCSetup s = setup_with();
    // The given figures have five decimals.
    expect_points(s.predict_trajectory("A"),
                  {{0, 0, 0, 0},
                   {2.00017, 0.01208, 2, 0},
                   {3.61649, 5, 3.54605, 1},
                   {4.07301, 5.18331, 4, 1},
                   {4.14781, 10, 4.00694, 2},
                   {4.47397, 15, 4.26267, 3}},
                  6e-6, "A");
    // B and C each have seven points, one more than A.
    const Trajectory b = s.predict_trajectory("B");
    const Trajectory c = s.predict_trajectory("C");
    ASSERT_EQ(b.ts.size(), 7u);
    ASSERT_EQ(c.ts.size(), 7u);
    // Step events keep the column and put tau on a switching time.
    EXPECT_EQ(b.taus[1], 2.0);
    EXPECT_EQ(b.taus[2], 4.0);
    EXPECT_EQ(b.col_indices[2], 0u);
    EXPECT_EQ(b.taus[5], 6.0);
    EXPECT_EQ(b.col_indices[5], 2u);
    EXPECT_NEAR(b.ts.back(), 6.21307, 6e-6);
    EXPECT_NEAR(b.taus.back(), 6.00177, 6e-6);
    EXPECT_EQ(c.taus[1], 2.0);
    EXPECT_EQ(c.taus[2], 4.0);
    EXPECT_EQ(c.taus[4], 6.0);
    EXPECT_EQ(c.col_indices[4], 1u);
    EXPECT_NEAR(c.ts.back(), 7.06939, 6e-6);
    EXPECT_NEAR(c.taus.back(), 6.85810, 6e-6);
    for (const char* name : {"A", "B", "C"}) {
        const Trajectory tr = s.predict_trajectory(name);
        for (std::size_t i = 0; i < tr.ts.size(); ++i)
            EXPECT_EQ(tr.ts[i], tr.taus[i] + tr.zs[i] / s.v0) << name << " point " << i;
        // Every substance ends at the chain's outlet, z 15, with column index 3, one past the last
        // of the three columns.
        EXPECT_EQ(tr.zs.back(), 15.0) << name;
        EXPECT_EQ(tr.col_indices.back(), 3u) << name;
        // predict_rt and predict_tau must return exactly the last recorded point.
        EXPECT_EQ(s.predict_rt(name), tr.ts.back()) << name;
        EXPECT_EQ(s.predict_tau(name), tr.taus.back()) << name;
    }
}

TEST(Walk, PhiFarBelowTheRangeHoldsTheSubstanceAtTheInlet) {
    // Under phi -3 k overflows (or nearly, for C); the fronts still come,
    // and from 2 on the substances travel as under the built-in program.
    const LCSetup s = setup_with({{"step_phis", {-3, 0.325, 0.35, 0.375}}});
    const std::pair<const char*, Real> expected[] = {
        {"A", 4.473968067}, {"B", 6.213065281}, {"C", 7.069393415}};
    for (const auto& [name, rt] : expected) {
        EXPECT_NEAR(s.predict_rt(name), rt, 5e-10) << name;
        const Trajectory tr = s.predict_trajectory(name);
        // The first event is the front at tau 2, reached with the substance barely moved from z 0.
        EXPECT_LT(tr.zs[1], 1e-200) << name;
        EXPECT_EQ(tr.taus[1], 2.0) << name;
    }
    // The overflowing rate under phi −3 must not make the target infinite.
    EXPECT_TRUE(std::isfinite(s.max_separation()));
}

TEST(Walk, UnusualInputs) {
    // k = exp(0) = 1 and v0 = 1: the substance needs one unit of inlet time
    // per unit of length, so every event lands on round numbers.
    struct Case {
        const char* what;
        LCSetup setup;
        std::vector<Point> points;
    };
    // Points read {t, z, tau, column}. With v0 1, t = tau + z, so reaching z 1 at tau 1 shows t 2.
    // When k underflows to 0, tau stays 0 and t equals z: 3.
    const Case cases[] = {
        {"leaves before the first switching time",
         one_substance({1, 1}, 0, 0, {0.5}, {5}),
         {{0, 0, 0, 0}, {2, 1, 1, 1}, {4, 2, 2, 2}}},
        {"still in the chain after the last switching time: end_phi from then on",
         one_substance({4}, 0, std::log(2.0), {0}, {1}),
         // inv_nu 1 until tau 1 (z 1), then k = exp(-ln 2) = 0.5: 3 more length, tau + 1.5
         {{0, 0, 0, 0}, {2, 1, 1, 0}, {6.5, 4, 2.5, 1}}},
        {"outlet and switching front at the same inlet time: step event first",
         one_substance({2, 2}, 0, 0, {0.5}, {2}),
         {{0, 0, 0, 0}, {4, 2, 2, 0}, {4, 2, 2, 1}, {8, 4, 4, 2}}},
        {"two equal switching times",
         one_substance({4}, 0, 0, {0.1, 0.2}, {1, 1}),
         {{0, 0, 0, 0}, {2, 1, 1, 0}, {2, 1, 1, 0}, {8, 4, 4, 1}}},
        {"a switching time below the one before moves tau and z back",
         one_substance({4}, 0, 0, {0.1, 0.2}, {2, 1}),
         {{0, 0, 0, 0}, {4, 2, 2, 0}, {2, 1, 1, 0}, {8, 4, 4, 1}}},
        {"a column of length zero",
         one_substance({1, 0, 1}, 0, 0, {0.5}, {5}),
         {{0, 0, 0, 0}, {2, 1, 1, 1}, {2, 1, 1, 2}, {4, 2, 2, 3}}},
        {"k underflows to 0: the column costs no inlet time",
         one_substance({3}, -1000, 0, {0.5}, {5}),
         {{0, 0, 0, 0}, {3, 3, 0, 1}}},
        {"surplus phis take no part",
         one_substance({2, 2}, 0, 0, {0.5, 0.7, 0.9}, {2}),
         {{0, 0, 0, 0}, {4, 2, 2, 0}, {4, 2, 2, 1}, {8, 4, 4, 2}}},
        // k = exp(800) overflows under phi 0, but a front is ahead: the
        // step event moves nothing, and phi 0.8 (k = 1) frees the substance.
        {"an infinite rate waits for the next front",
         one_substance({2}, 800, 1000, {0, 0.8}, {1, 2}),
         {{0, 0, 0, 0}, {1, 0, 1, 0}, {3, 1, 2, 0}, {4, 2, 2, 1}}},
        {"surplus switching times take no part",
         one_substance({2, 2}, 0, 0, {0.5}, {2, 3, 3.5}),
         {{0, 0, 0, 0}, {4, 2, 2, 0}, {4, 2, 2, 1}, {8, 4, 4, 2}}},
    };
    for (const auto& c : cases)
        expect_points(c.setup.predict_trajectory("X"), c.points, 1e-12, c.what);
}

TEST(Walk, Failures) {
    struct Case {
        const char* what;
        LCSetup setup;
        std::vector<std::string> named;
    };
    const Real inf = std::numeric_limits<Real>::infinity();
    // Each message must start with "WalkError: ", name the substance and, where listed, the column
    // as "column i of n". With three columns and two S values, the walk fails at column 3 of 3.
    const Case cases[] = {
        {"empty step program", one_substance({1}, 0, 0, {}, {1}), {"'X'", "step program is empty"}},
        {"empty step times", one_substance({1}, 0, 0, {0.5}, {}), {"'X'", "step program is empty"}},
        {"empty chain", one_substance({}, 0, 0, {0.5}, {1}), {"'X'", "column chain is empty"}},
        {"too few retention values",
         LCSetup({"X"}, {1, 1, 1}, {{"X", {0, 0, 0}}}, {{"X", {0, 0}}}, 1, 8, {0.5}, {9}, 1, 1, 10),
         {"'X'", "column 3 of 3", "no retention values"}},
        // Cases where following the rules literally would never end.
        {"v0 of 0: nothing moves",
         one_substance({1, 1}, 0, 0, {0.5}, {1}, 0.0),
         {"'X'", "column 1 of 2", "v0 is 0: the mobile phase does not move"}},
        {"exp overflows",
         one_substance({1, 1}, 800, 0, {0.5}, {1}),
         {"'X'", "column 1 of 2", "not finite"}},
        {"NaN rate",
         one_substance({1, 1}, inf, inf, {0.5}, {1}),
         {"'X'", "column 1 of 2", "not finite"}},
        {"zero rate meets a switching front with dtau = 0",
         one_substance({1, 1}, -1000, 0, {0.5}, {0}),
         {"'X'", "column 1 of 2"}},
        {"zero rate meets an earlier switching front",
         one_substance({1, 1}, -1000, 0, {0.5}, {-1}),
         {"'X'", "column 1 of 2"}},
        // The time at the outlet of column 1 is already 2e308.
        {"infinite chain",
         one_substance({1e308, 1e308}, 0, 0, {0.5}, {1}),
         {"'X'", "column 1 of 2"}},
        {"dz * inv_nu overflows in the last column",
         one_substance({1, 1e10}, 700, 0, {0.5}, {1}),
         {"'X'", "column 2 of 2", "not finite"}},
        {"infinite rate after the last switching time",
         one_substance({1, 1}, 800, 1000, {0}, {1}, 1.0, -1.0),
         {"'X'", "column 1 of 2", "not finite"}},
    };
    for (const auto& c : cases) {
        // The trajectory, the retention time and a target must all fail with the same message, so
        // the walk without recorded points reports as the recorded one does.
        for (int op = 0; op < 3; ++op) {
            const std::string msg = failure_of([&] {
                if (op == 0) c.setup.predict_trajectory("X");
                if (op == 1) c.setup.predict_rt("X");
                if (op == 2) c.setup.max_separation();
            });
            EXPECT_EQ(msg.rfind("WalkError: ", 0), 0u) << c.what << " -> " << msg;
            for (const auto& n : c.named)
                EXPECT_NE(msg.find(n), std::string::npos)
                    << c.what << ": '" << n << "' not in " << msg;
        }
    }
    // Names outside the retention maps fail too.
    EXPECT_NE(failure_of([&] { setup_with().predict_tau("Z"); }).find("'Z'"), std::string::npos);
}

TEST(Walk, MapOperations) {
    // A repeated name is walked once: the maps keep the first-listed order C, A, B and hold three
    // entries.
    const LCSetup s = setup_with({{"substances", {"C", "A", "C", "B"}}});
    const auto trs = s.predict_trajectories();
    const auto rts = s.predict_rts();
    const auto taus = s.predict_taus();
    ASSERT_EQ(rts.size(), 3u);
    const char* order[] = {"C", "A", "B"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(trs[i].first, order[i]);
        EXPECT_EQ(rts[i].first, order[i]);
        EXPECT_EQ(taus[i].first, order[i]);
        EXPECT_EQ(rts[i].second, s.predict_rt(order[i]));
        EXPECT_EQ(taus[i].second, s.predict_tau(order[i]));
        // The trajectory from the map must carry the same times as a single query.
        EXPECT_EQ(trs[i].second.ts, s.predict_trajectory(order[i]).ts);
    }
    // With no substances nothing is walked, so the empty step program raises nothing here.
    const LCSetup none = setup_with({{"substances", json::array()}, {"step_phis", json::array()}});
    EXPECT_TRUE(none.predict_trajectories().empty());
    EXPECT_TRUE(none.predict_rts().empty());
    EXPECT_TRUE(none.predict_taus().empty());
    // With substances, an empty program fails at the first one.
    EXPECT_NE(failure_of([] {
                  setup_with({{"step_times", json::array()}}).predict_rts();
              }).find("'A'"),
              std::string::npos);
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

// The targets walk without recording points; their numbers must be exactly
// those of the recorded trajectories.
TEST(Walk, EndOnlyWalkEqualsTrajectoriesOnRandomSetups) {
    std::mt19937_64 rng(99);
    for (int rep = 0; rep < 200; ++rep) {
        // The three remainders cycle the sizes independently: n from 1 to 6, ncols from 1 to 4,
        // nsteps from 1 to 5.
        const std::size_t n = 1 + rep % 6, ncols = 1 + rep % 4, nsteps = 1 + rep % 5;
        const LCSetup s = test::random_setup(rng, n, ncols, nsteps);
        // Target times are spaced as in max_separation: with n 2, dead time 1 and run time 7, step
        // is 2 and the targets are 3 and 5.
        const Real step = (s.run_time - s.dead_time) / Real(n + 1);
        Real separation = 0;
        RealVector taus;
        for (std::size_t i = 0; i < n; ++i) {
            const Trajectory tr = s.predict_trajectory(s.substances[i]);
            // A mismatch between the end-only queries and the trajectory ends the test.
            ASSERT_EQ(s.predict_rt(s.substances[i]), tr.ts.back()) << rep;
            ASSERT_EQ(s.predict_tau(s.substances[i]), tr.taus.back()) << rep;
            // The exact comparison below holds only if max_separation rounds the same operations
            // in the same order as this line.
            const Real d = Real(i + 1) * step + s.dead_time - tr.ts.back();
            separation += d * d;
            taus.push_back(tr.taus.back());
        }
        EXPECT_EQ(s.max_separation(), separation) << rep;
        // min_delay is scored only when there is one switching time or at least n of them; other
        // setups raise TargetError, so they are skipped.
        if (s.step_times.size() >= n || s.step_times.size() == 1) {
            std::sort(taus.begin(), taus.end());
            Real delay = 0;
            const std::size_t m = s.step_times.size();
            for (std::size_t i = 0; i < n; ++i) {
                // A single time pairs with every tau. Otherwise the i-th smallest tau pairs with
                // step_times[m − n + i], the last n in order: m 5 and n 3 use indices 2, 3 and 4.
                const Real d = (m == 1 ? s.step_times[0] : s.step_times[m - n + i]) - taus[i];
                delay += d * d;
            }
            EXPECT_EQ(s.min_delay(), delay) << rep;
        }
    }
}

}  // namespace
}  // namespace mirvane
