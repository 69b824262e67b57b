// The robustness draws, the "Robust resolution" target and the resolution
// map, against cases whose answer is known.
#include "mirvane/setup/robustness.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/model/covariance.h"
#include "mirvane/model/draw_stream.h"
#include "mirvane/model/draws.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/targets.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

const json plates = {{"plate_numbers", {3000, 3000, 3000}}};

LCSetup with(json changes) {
    for (const auto& item : plates.items()) changes[item.key()] = item.value();
    return setup_with(changes);
}

TEST(Robustness, WithoutUncertaintyTheAnswerIsTheProgramsOwn) {
    // The built-in program's smallest Rs is 25.28: every draw is the same.
    const LCSetup s = with(json::object());
    for (const auto& [threshold, probability] : {std::pair{25.0, 1.0}, std::pair{25.5, 0.0}}) {
        RobustnessOptions o;
        o.draws = 200;
        o.seed = 5;
        o.threshold = threshold;
        const Robustness r = assess_robustness(s, o);
        EXPECT_EQ(r.probability, probability) << threshold;
        EXPECT_NEAR(r.min_resolution_50, 25.2796167273, 1e-9);
        EXPECT_EQ(r.min_resolution_5, r.min_resolution_95);
        ASSERT_EQ(r.critical_pairs.size(), 1u);
        EXPECT_EQ(r.critical_pairs[0].first, "B");
        EXPECT_EQ(r.critical_pairs[0].second, "C");
        EXPECT_EQ(r.critical_pairs[0].share, 1.0);
    }
    // A late peak fails every draw, whatever its resolution.
    RobustnessOptions o;
    o.draws = 50;
    o.threshold = 1.0;
    EXPECT_EQ(assess_robustness(with({{"run_time", 7}}), o).probability, 0.0);
}

TEST(Robustness, NamesWhyTheFailingDrawsFailed) {
    // Rs far above the threshold in every draw, but C's peak (7.069 min)
    // straddles run_time as v0 varies: every failure is a late C, and no
    // pair is named as failing.
    struct Row {
        const char* what;
        json changes;
        Real threshold;
        bool late, by_resolution;
    };
    const Row rows[] = {
        {"late peaks only",
         {{"run_time", 7.0694}, {"tolerances", {{"v0", 0.01}}}},
         1.5,
         true,
         false},
        {"resolution only", {{"tolerances", {{"v0", 0.01}}}}, 25.28, false, true},
    };
    for (const Row& r : rows) {
        RobustnessOptions o;
        o.draws = 400;
        o.seed = 2;
        o.threshold = r.threshold;
        const Robustness got = assess_robustness(with(r.changes), o);
        EXPECT_TRUE(got.uncertain) << r.what;
        EXPECT_GT(got.probability, 0.0) << r.what;
        EXPECT_LT(got.probability, 1.0) << r.what;
        const long long failed = got.failed_walks + got.late_draws + got.resolution_failures;
        EXPECT_EQ(static_cast<Real>(failed), std::round((1.0 - got.probability) * 400)) << r.what;
        EXPECT_EQ(got.failed_walks, 0) << r.what;
        EXPECT_EQ(got.late_draws > 0, r.late) << r.what;
        EXPECT_EQ(got.resolution_failures > 0, r.by_resolution) << r.what;
        if (r.late) {
            ASSERT_EQ(got.late_substances.size(), 1u) << r.what;
            EXPECT_EQ(got.late_substances[0].first, "C") << r.what;
            EXPECT_EQ(got.late_substances[0].share, static_cast<Real>(got.late_draws) / 400)
                << r.what;
            EXPECT_TRUE(got.failing_pairs.empty()) << r.what;
            // The old table still names the pair that is smallest, which
            // never failed.
            EXPECT_FALSE(got.critical_pairs.empty()) << r.what;
        } else {
            ASSERT_EQ(got.failing_pairs.size(), 1u) << r.what;
            EXPECT_EQ(got.failing_pairs[0].first, "B") << r.what;
            EXPECT_EQ(got.failing_pairs[0].share, static_cast<Real>(got.resolution_failures) / 400)
                << r.what;
            EXPECT_TRUE(got.late_substances.empty()) << r.what;
        }
    }
}

TEST(Robustness, NothingUncertainIsSaidSo) {
    RobustnessOptions o;
    o.draws = 20;
    EXPECT_FALSE(assess_robustness(with(json::object()), o).uncertain);
    // A covariance of zeros draws nothing either.
    json zeros = json::array();
    for (int i = 0; i < 6; ++i) zeros.push_back(json(std::vector<Real>(6, 0.0)));
    EXPECT_FALSE(assess_robustness(with({{"parameter_covariances", {{"A", zeros}}}}), o).uncertain);
    EXPECT_TRUE(assess_robustness(with({{"tolerances", {{"step_times", 0.01}}}}), o).uncertain);
    zeros[3][3] = 1e-4;
    EXPECT_TRUE(assess_robustness(with({{"parameter_covariances", {{"A", zeros}}}}), o).uncertain);
}

TEST(Robustness, OneNormalParameterGivesTheNormalProbability) {
    // Two substances on one column, isocratic: Rs rises with B's ln kw, so
    // P(Rs >= 1.5) = P(ln kw_B >= c) for the c where Rs is 1.5 exactly.
    const Real mean = 2.0, sd = 0.05;
    auto setup = [&](Real lw_b) {
        return LCSetup({"A", "B"}, {10}, {{"A", {1.8}}, {"B", {lw_b}}}, {{"A", {4}}, {"B", {4}}},
                       1.0, 8.0, {0.3}, {1e9}, 2.0, 1.0, 100.0, {3000});
    };
    Real lo = mean - 10 * sd, hi = mean + 10 * sd;
    for (int i = 0; i < 200; ++i) {
        const Real mid = 0.5 * (lo + hi);
        (-setup(mid).resolution_score() < 1.5 ? lo : hi) = mid;
    }
    const Real c = 0.5 * (lo + hi);
    const Real expected = 0.5 * std::erfc((c - mean) / (sd * std::sqrt(2.0)));
    ASSERT_GT(expected, 0.2);
    ASSERT_LT(expected, 0.8);
    LCSetup s = setup(mean);
    Uncertainty u;
    u.covariances["B"] = {sd * sd, 0.0, 0.0, 0.0};
    s.set_uncertainty(u);
    RobustnessOptions o;
    o.draws = 20000;
    o.seed = 9;
    const Robustness r = assess_robustness(s, o);
    const Real se = std::sqrt(expected * (1 - expected) / static_cast<Real>(o.draws));
    EXPECT_NEAR(r.probability, expected, 4 * se) << "c " << c;
}

// The curved model's draws, from the covariance a fit leaves when the runs
// pin ln k at phi 0.4 and 0.6 and the prior holds S2: ln k between them
// keeps the spread and the centre the covariance gives it to first order
// (a draw of ln kw, S and S2 themselves spreads it several times wider and
// moves its centre), and a covariance without S2 draws as the straight
// line's does.
TEST(Robustness, CurvedDrawsKeepLnkWhereTheRunsPinnedIt) {
    const Real lw = 6.0, s = 14.0, s2 = 0.3;
    auto lnk = [](Real a, Real b, Real c, Real phi) { return NeueKuss::lnk_at(a, b, c, phi); };
    // d (ln kw, S, S2) / d (ln k(0.4), ln k(0.6), S2): the inverse of the
    // Jacobian the other way, by central differences.
    Eigen::Matrix3d J;
    const Real x[3] = {lw, s, s2};
    for (int k = 0; k < 3; ++k) {
        Real up[3] = {x[0], x[1], x[2]}, down[3] = {x[0], x[1], x[2]};
        up[k] += 1e-6;
        down[k] -= 1e-6;
        J(0, k) = (lnk(up[0], up[1], up[2], 0.4) - lnk(down[0], down[1], down[2], 0.4)) / 2e-6;
        J(1, k) = (lnk(up[0], up[1], up[2], 0.6) - lnk(down[0], down[1], down[2], 0.6)) / 2e-6;
        J(2, k) = k == 2 ? 1.0 : 0.0;
    }
    const Eigen::Matrix3d A = J.inverse();
    const Eigen::Vector3d sds(0.01, 0.01, 0.1);
    const Eigen::Matrix3d cov = A * sds.cwiseAbs2().asDiagonal() * A.transpose();
    RealVector c(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[static_cast<std::size_t>(3 * i + j)] = cov(i, j);

    const ColumnChain chain = ColumnChain::of(RealVector{10.0});
    const Real lws[] = {lw}, ss[] = {s}, s2s[] = {s2};
    DrawBase base{};
    base.chain = &chain;
    base.retention = {Retention{lws, ss, 1, s2s}};
    base.nparams = NeueKuss::nparams;
    const detail::ParameterDraws draws(base, {covariance_factor(c, 3, "X", "test")});
    // ln k at 0.5 as the covariance says to first order.
    Eigen::Vector3d g;
    for (int k = 0; k < 3; ++k) {
        Real up[3] = {x[0], x[1], x[2]}, down[3] = {x[0], x[1], x[2]};
        up[k] += 1e-6;
        down[k] -= 1e-6;
        g[k] = (lnk(up[0], up[1], up[2], 0.5) - lnk(down[0], down[1], down[2], 0.5)) / 2e-6;
    }
    const Real linear_sd = std::sqrt(g.dot(cov * g));
    const int n = 20000;
    Real sum = 0, sum2 = 0;
    for (int d = 0; d < n; ++d) {
        detail::DrawStream z(11, static_cast<std::uint64_t>(d));
        Real p[3];
        draws.draw(z, p);
        const Real v = lnk(p[0], p[1], p[2], 0.5) - lnk(lw, s, s2, 0.5);
        sum += v;
        sum2 += v * v;
    }
    const Real mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    EXPECT_NEAR(sd, linear_sd, 0.05 * linear_sd);
    EXPECT_NEAR(mean, 0.0, 4 * linear_sd / std::sqrt(static_cast<Real>(n)));

    // A covariance of ln kw and S alone: the draw is the mean plus the
    // factor times the normals, as for the straight line.
    const RealVector flat = {0.04, -0.1, 0.0, -0.1, 0.5, 0.0, 0.0, 0.0, 0.0};
    const RealVector f = covariance_factor(flat, 3, "X", "test");
    const detail::ParameterDraws straight(base, {f});
    for (std::uint64_t d = 0; d < 20; ++d) {
        detail::DrawStream z(3, d), again(3, d);
        Real p[3];
        straight.draw(z, p);
        Real w[3];
        for (Real& v : w) v = again.normal();
        for (int k = 0; k < 3; ++k) {
            Real expected = x[k];
            for (int j = 0; j < 3; ++j) expected += f[static_cast<std::size_t>(3 * k + j)] * w[j];
            EXPECT_NEAR(p[k], expected, 1e-12 * (1 + std::abs(expected)))
                << "draw " << d << ", " << k;
        }
    }
}

TEST(Robustness, TheSameSeedGivesTheSameAnswerOnAnyNumberOfThreads) {
    LCSetup s = with({{"tolerances", {{"step_times", 0.05}, {"step_phis", 0.003}, {"v0", 0.01}}},
                      {"dwell_time", 0.3},
                      {"parameter_covariances",
                       {{"A",
                         {{0.01, -0.002, 0, 0, 0, 0},
                          {-0.002, 0.001, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0}}}}}});
    RobustnessOptions o;
    o.draws = 999;
    o.seed = 42;
    const Robustness one = assess_robustness(s, o);
    Executor executor(2);
    const Robustness two = assess_robustness(s, o, {}, &executor);
    EXPECT_EQ(one.min_resolutions, two.min_resolutions);
    EXPECT_EQ(one.probability, two.probability);
    ASSERT_EQ(one.critical_pairs.size(), two.critical_pairs.size());
    for (std::size_t i = 0; i < one.critical_pairs.size(); ++i)
        EXPECT_EQ(one.critical_pairs[i].share, two.critical_pairs[i].share);
    EXPECT_LT(one.min_resolution_5, one.min_resolution_95);  // the draws do differ
    o.seed = 43;
    EXPECT_NE(assess_robustness(s, o).min_resolutions, one.min_resolutions);
}

// Each seed and draw has a stream of its own: none is another shifted (the
// stream of seed + 1 was that of seed one word on), so no number of one
// turns up in another.
TEST(Robustness, StreamsOfNeighbouringSeedsAndDrawsShareNoNumber) {
    auto numbers = [](std::uint64_t seed, std::uint64_t draw) {
        detail::DrawStream z(seed, draw);
        std::vector<Real> out(512);
        for (Real& x : out) x = z.normal();
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::pair<std::uint64_t, std::uint64_t> keys[] = {
        {0, 0},        {1, 0},        {2, 0},        {0, 1},        {1, 1},
        {20261215, 3}, {20261216, 3}, {20261217, 3}, {20261215, 4}, {20261216, 2}};
    for (const auto& a : keys)
        for (const auto& b : keys) {
            if (a >= b) continue;
            const std::vector<Real> x = numbers(a.first, a.second), y = numbers(b.first, b.second);
            std::vector<Real> common;
            std::set_intersection(x.begin(), x.end(), y.begin(), y.end(),
                                  std::back_inserter(common));
            EXPECT_TRUE(common.empty())
                << "seed " << a.first << " draw " << a.second << " and seed " << b.first << " draw "
                << b.second << ": " << common.size() << " numbers in common";
        }
}

TEST(Robustness, TheRobustTargetIsDeterministicAndOffered) {
    const LCSetup plain = with(json::object());
    EXPECT_FALSE(target_usable(*find_target("robust_resolution"), plain));
    const LCSetup s = with({{"tolerances", {{"step_times", 0.05}, {"step_phis", 0.003}}}});
    ASSERT_TRUE(target_usable(*find_target("robust_resolution"), s));
    const Real value = s.robust_resolution_score();
    EXPECT_EQ(s.robust_resolution_score(), value);  // the same draws every time
    EXPECT_EQ(LCSetup(s).robust_resolution_score(), value);
    // Minus a low quantile: no better than the exact program's resolution
    // by much, and worse than it here, where the tolerances matter.
    EXPECT_GT(value, s.resolution_score());
    // Tiny tolerances: about the exact program's.
    const LCSetup tiny = with({{"tolerances", {{"step_times", 1e-9}}}});
    EXPECT_NEAR(tiny.robust_resolution_score(), tiny.resolution_score(), 1e-6);
}

// The robust target hands draws to a thread of the executor its caller
// uses, where there is one: the same figure whichever thread ran which
// draws, also where peaks come late (their lateness is added up in the
// order of their times), and with two callers of one executor at once.
TEST(Robustness, TheRobustTargetIsTheSameOnOneCoreOrTwo) {
    for (const Real run_time : {10.0, 4.0}) {
        const LCSetup s = with({{"tolerances", {{"step_times", 0.05}, {"v0", 0.02}}},
                                {"dwell_time", 0.3},
                                {"run_time", run_time}});
        const Real alone = s.robust_resolution_score();
        if (run_time < 10.0) {
            EXPECT_GT(alone, 0.0) << "late peaks";
        }
        Executor executor(1);
        const Executor::Use use(&executor);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(s.robust_resolution_score(), alone) << "run_time " << run_time;
        std::vector<Real> theirs(20);
        std::thread other([&] {
            const Executor::Use too(&executor);
            for (Real& v : theirs) v = s.robust_resolution_score();
        });
        for (int i = 0; i < 20; ++i) EXPECT_EQ(s.robust_resolution_score(), alone);
        other.join();
        for (const Real v : theirs) EXPECT_EQ(v, alone) << "run_time " << run_time;
    }
}

TEST(Robustness, DocumentKeysAndTheirFaults) {
    const LCSetup s = with({{"parameter_covariances",
                             {{"B",
                               {{1, 0.5, 0, 0, 0, 0},
                                {0.5, 1, 0, 0, 0, 0},
                                {0, 0, 0, 0, 0, 0},
                                {0, 0, 0, 0, 0, 0},
                                {0, 0, 0, 0, 1, 2},
                                {0, 0, 0, 0, 2, 4}}}}},
                            {"tolerances", {{"v0", 0.01}}}});
    // In the document's logarithm: the natural one scales by logk_factor^2.
    EXPECT_NEAR(s.uncertainty.covariances.at("B")[1], 0.5 * 2.30259 * 2.30259, 1e-12);
    EXPECT_EQ(s.uncertainty.v0, 0.01);
    struct Row {
        const char* what;
        json changes;
        const char* named;
    };
    const json square = {{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                         {0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0}};
    json asymmetric = square;
    asymmetric[0][1] = 0.05;
    json indefinite = square;
    indefinite[0][1] = indefinite[1][0] = 0.5;
    const Row rows[] = {
        {"not an object", {{"parameter_covariances", {1, 2}}}, "'parameter_covariances'"},
        {"too small", {{"parameter_covariances", {{"A", {{1, 0}, {0, 1}}}}}}, "\"A\"]"},
        {"not square", {{"parameter_covariances", {{"A", {{1, 0, 0}, {0, 1}}}}}}, "\"A\"]"},
        {"not symmetric",
         {{"parameter_covariances", {{"C", asymmetric}}}},
         "\"C\"] must be symmetric"},
        {"not positive semi-definite",
         {{"parameter_covariances", {{"B", indefinite}}}},
         "\"B\"] must be positive semi-definite"},
        {"an unknown substance", {{"parameter_covariances", {{"Q", square}}}}, "no substance 'Q'"},
        {"a negative tolerance", {{"tolerances", {{"step_phis", -0.01}}}}, "tolerances.step_phis"},
        {"an unknown tolerance", {{"tolerances", {{"flow", 0.01}}}}, "'flow'"},
        {"a tolerance not a number", {{"tolerances", {{"v0", "1 %"}}}}, "'tolerances.v0'"},
    };
    for (const Row& row : rows) {
        const std::string msg = failure_of([&] { with(row.changes); });
        EXPECT_EQ(msg.rfind("SetupError: ", 0), 0u) << row.what << ": " << msg;
        EXPECT_NE(msg.find(row.named), std::string::npos) << row.what << ": " << msg;
    }
}

TEST(ResolutionMap, ACellIsTheResolutionOfItsProgram) {
    const LCSetup s = with(json::object());
    const MapAxis x = map_axis(s, "step_times[1]"), y = map_axis(s, "step_phis[1]");
    // A switching time moves between its neighbours, so that the program
    // stays in order.
    EXPECT_EQ(x.low, s.step_times[0]);
    EXPECT_EQ(x.high, s.step_times[2]);
    EXPECT_EQ(y.low, s.min_phi);
    Executor executor(1);
    const ResolutionMap map = resolution_map(s, x, y, 9, 7, {}, &executor);
    ASSERT_EQ(map.values.size(), 63u);
    for (const auto& [i, j] :
         {std::pair{0, 0}, std::pair{4, 3}, std::pair{8, 6}, std::pair{2, 5}}) {
        LCSetup cell = s;
        set_map_value(cell, x, map.xs[i]);
        set_map_value(cell, y, map.ys[j]);
        EXPECT_EQ(map.at(i, j), -cell.resolution_score()) << i << ", " << j;
    }
    // The same map on one thread.
    EXPECT_EQ(resolution_map(s, x, y, 9, 7).values, map.values);
    // The level's line runs between cells on either side of it.
    Axes axes;
    plot_map_contour(map, 1.5, axes);
    for (const Line& line : axes.lines) ASSERT_EQ(line.x.size(), 2u);
    // Names it cannot take.
    for (const char* bad : {"step_times[4]", "step_phis", "run_time", "step_times[-1]"})
        EXPECT_EQ(failure_of([&] { map_axis(s, bad); }).rfind("ValueError", 0), 0u) << bad;
    EXPECT_EQ(map_axis(with({{"dwell_time", 0.5}}), "dwell_time").high, 1.0);
}

}  // namespace
}  // namespace mirvane
