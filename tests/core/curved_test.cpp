// The curved retention model: ln k = ln kw + 2 ln(1 + S2 phi) - S phi / (1 +
// S2 phi), against closed forms, an integration of the band done here, the
// straight line it must equal at S2 = 0, and the faults of its document key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "fixtures.h"
#include "mirvane/model/walk.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/setup_walk.h"
#include "mirvane/setup/warnings.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

Real rel(Real got, Real expected) { return std::abs(got - expected) / std::abs(expected); }

// ln k of the model, written out here as the documents define it.
Real lnk_of(Real lw, Real s, Real s2, Real phi) {
    return lw + 2.0 * std::log(1.0 + s2 * phi) - s * phi / (1.0 + s2 * phi);
}

// One substance "X" on one column of length L at v0 2, ln kw and S natural,
// a linear gradient from phi0 rising by beta per minute from the dwell
// time on, with plate number N.
LCSetup one_gradient(Real L, Real lw, Real s, Real s2, Real phi0, Real beta, Real dwell,
                     Real extra = 0.0, Real N = 4000.0) {
    const Real ramp = beta > 0 ? (0.99 - phi0) / beta : 4000.0;
    LCSetup setup({"X"}, {L}, {{"X", {lw}}}, {{"X", {s}}}, 1.0, 8.0, {phi0}, {0.0}, 2.0,
                  phi0 + beta * ramp, 1e6, {N}, {{"X", {s2}}});
    Instrument ins;
    ins.ramp_times = {ramp};
    ins.dwell_time = dwell;
    ins.extra_column_time = extra;
    setup.set_instrument(ins);
    return setup;
}

struct GradientRow {
    const char* what;
    Real lw, s, s2, phi0, beta, dwell, extra;
};
const GradientRow gradient_rows[] = {
    {"a usual curve", 6.0, 12.0, 0.8, 0.05, 0.025, 0.0, 0.0},
    {"with dwell and extra-column time", 6.0, 12.0, 0.8, 0.05, 0.025, 1.7, 0.3},
    {"a strong curve", 6.0, 25.0, 1.5, 0.1, 0.02, 0.4, 0.0},
    {"a curve bending the other way", 5.0, 10.0, -0.6, 0.1, 0.03, 0.8, 0.0},
    {"a falling phi the band still outruns", 1.0, 5.0, 0.5, 0.3, -0.004, 0.5, 0.0},
    {"nearly isocratic", 3.0, 8.0, 1.2, 0.2, 1e-14, 0.4, 0.05},
};

TEST(Curved, LinearGradientWithDwellMatchesTheClosedForm) {
    // u0 = phi0 / (1 + S2 phi0), L = ln(1 + S beta kw exp(-S u0) (t0 -
    // tD / k0)), u_e = u0 + L / S, phi_e = u_e / (1 - S2 u_e), and t_R =
    // t0 + tD + (phi_e - phi0) / beta + t_ec while the band elutes in the
    // gradient.
    const Real L = 10.0, v0 = 2.0, t0 = L / v0;
    for (const GradientRow& r : gradient_rows) {
        const Real kw = std::exp(r.lw);
        const Real k0 = std::exp(lnk_of(r.lw, r.s, r.s2, r.phi0));
        ASSERT_LT(r.dwell, t0 * k0) << r.what;
        const Real u0 = r.phi0 / (1 + r.s2 * r.phi0);
        const Real Lg = std::log1p(r.s * r.beta * kw * std::exp(-r.s * u0) * (t0 - r.dwell / k0));
        const Real u_e = u0 + Lg / r.s;
        const Real phi_e = u_e / (1 - r.s2 * u_e);
        ASSERT_LT(phi_e, 0.99) << r.what << ": the band leaves after the gradient";
        // Near beta = 0 the difference loses digits: there the isocratic
        // limit t0 (1 + k0) is the reference.
        const Real expected = std::abs(r.beta) > 1e-6
                                  ? t0 + r.dwell + (phi_e - r.phi0) / r.beta + r.extra
                                  : t0 * (1 + k0) + r.extra;
        const LCSetup s = one_gradient(L, r.lw, r.s, r.s2, r.phi0, r.beta, r.dwell, r.extra);
        EXPECT_LT(rel(s.predict_rt("X"), expected), 1e-11) << r.what;
        EXPECT_LT(rel(s.predict_tau("X"), expected - r.extra - t0), 1e-11) << r.what;
    }
}

TEST(Curved, PeakWidthMatchesAnIntegrationOfTheBand) {
    // omega = sigma_t / k gains (H / v0) (1 + k)^2 / k^3 per inlet time;
    // the detector sees k_e omega. Integrated here with Simpson's rule
    // along the band's inlet time, under the dwell's constant phi and then
    // the gradient.
    const Real L = 10.0, v0 = 2.0, N = 4000.0, H = L / N;
    for (const GradientRow& r : gradient_rows) {
        if (r.extra != 0.0 || std::abs(r.beta) < 1e-6) continue;
        const LCSetup s = one_gradient(L, r.lw, r.s, r.s2, r.phi0, r.beta, r.dwell);
        const Real tau_e = s.predict_tau("X");
        auto phi_at = [&](Real tau) {
            return tau < r.dwell ? r.phi0 : r.phi0 + r.beta * (tau - r.dwell);
        };
        auto f = [&](Real tau) {
            const Real k = std::exp(lnk_of(r.lw, r.s, r.s2, phi_at(tau)));
            return (1 + k) * (1 + k) / (k * k * k);
        };
        auto simpson = [&](Real a, Real b) {
            const int n = 20000;
            const Real h = (b - a) / n;
            Real sum = f(a) + f(b);
            for (int i = 1; i < n; ++i) sum += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
            return sum * h / 3.0;
        };
        const Real omega2 = H / v0 * (simpson(0.0, r.dwell) + simpson(r.dwell, tau_e));
        const Real k_e = std::exp(lnk_of(r.lw, r.s, r.s2, phi_at(tau_e)));
        EXPECT_LT(rel(s.predict_sigmas().at("X"), k_e * std::sqrt(omega2)), 1e-9) << r.what;
    }
}

// A_n = integral over s from 0 to 1 of (1 + g s)^(2n - 2) exp(x s), x = -n
// sdw, in long double: by its power series where |x| <= 8, upwards from
// expm1 beyond, where neither loses more than a few of its 64 bits.
long double bend_integral_reference(int n, long double sdw, long double g) {
    const int m = 2 * n - 2;
    const long double x = -n * sdw;
    long double binom[5] = {1, 0, 0, 0, 0};
    for (int i = 1; i <= m; ++i)
        for (int j = i; j > 0; --j) binom[j] += binom[j - 1];
    long double sum = 0.0L;
    if (std::fabs(x) <= 8.0L) {
        long double term = 1.0L;  // x^k / k!
        for (int k = 0; k < 120; ++k) {
            long double inner = 0.0L, gj = 1.0L;
            for (int j = 0; j <= m; ++j, gj *= g) inner += binom[j] * gj / (k + j + 1);
            sum += term * inner;
            term *= x / (k + 1);
        }
        return sum;
    }
    const long double ex = std::exp(x);
    long double e = std::expm1(x) / x, gj = 1.0L;
    for (int j = 0; j <= m; ++j, gj *= g) {
        if (j > 0) e = (ex - j * e) / x;
        sum += binom[j] * gj * e;
    }
    return sum;
}

TEST(Curved, BandIntegralsAlongABendKeepEveryDigit) {
    // S dw from 1e-6 to 40 of either sign and bends from 1e-7 to 3 or down
    // to -0.5. Where |n S dw| < 1 the moments come by their series or, for
    // small bends, upwards: within a few units in the last place. Beyond,
    // upwards always; k rising by e^30 along one piece against a bend of
    // -0.5 loses some more.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<Real> unit(0.0, 1.0);
    Real worst[2][3] = {};
    for (int i = 0; i < 200000; ++i) {
        const Real sdw = (unit(rng) < 0.5 ? -1.0 : 1.0) * std::pow(10.0, -6.0 + 7.6 * unit(rng));
        Real g = std::pow(10.0, -7.0 + 7.5 * unit(rng));
        if (unit(rng) < 0.5) g = -std::min(g, 0.5);
        const NeueKuss::BendIntegrals a = NeueKuss::bend_integrals(sdw, std::expm1(sdw), g);
        const Real got[3] = {a.a1, a.a2, a.a3};
        for (int n = 1; n <= 3; ++n) {
            const long double want = bend_integral_reference(n, sdw, g);
            const Real ulps =
                static_cast<Real>(std::fabs((got[n - 1] - want) / want)) / DBL_EPSILON;
            const bool small = std::abs(n * sdw) < 1.0;
            ASSERT_LT(ulps, small ? 8.0 : 64.0)
                << "A_" << n << " at S dw " << sdw << ", bend " << g;
            worst[small][n - 1] = std::max(worst[small][n - 1], ulps);
        }
    }
    std::cout << "band integrals along a bend, largest relative errors in units of epsilon, "
              << "|n S dw| < 1: " << worst[1][0] << ", " << worst[1][1] << ", " << worst[1][2]
              << "; beyond: " << worst[0][0] << ", " << worst[0][1] << ", " << worst[0][2] << "\n";
}

// A setup with S2 0 everywhere walks as the straight line; so does the
// curved walk itself given S2 0 in every column.
void zero_curvature_is_straight(const json& changes) {
    json curved = changes;
    curved["s2_values"] = {{"A", {0, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}};
    const LCSetup straight = setup_with(changes), zero = setup_with(curved);
    EXPECT_EQ(zero.nparams(), 3u);
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_EQ(zero.predict_trajectory(name).ts, straight.predict_trajectory(name).ts) << name;
        EXPECT_EQ(zero.predict_sigmas().at(name), straight.predict_sigmas().at(name)) << name;
    }
    EXPECT_EQ(zero.min_phi, straight.min_phi);
    EXPECT_EQ(zero.max_phi, straight.max_phi);
    // The curved walk itself, given S2 of 0 in every column, takes the
    // straight line's forms column by column.
    const RealVector zeros(3, 0.0);
    for (const char* name : {"A", "B", "C"}) {
        const std::string n = name;
        Retention r = straight.retention_of(n);
        r.s2 = zeros.data();
        detail::BandSink plain = detail::injected_band(straight, straight.plate_heights());
        detail::BandSink bent = plain;
        const detail::WalkSubject who_plain{&n, straight.retention_of(n)}, who_bent{&n, r};
        const auto a =
            detail::walk(straight.chain(), straight.inlet_program(), straight.v0, who_plain, plain);
        const auto b =
            detail::walk(straight.chain(), straight.inlet_program(), straight.v0, who_bent, bent);
        EXPECT_EQ(a.t, b.t) << name;
        EXPECT_EQ(plain.sigma(), bent.sigma()) << name;
    }
    // And for retention drawn at random, where two exponentials within a
    // unit of each other would part.
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<Real> lw_of(0.0, 6.0), s_of(1.0, 12.0);
    const std::string n = "drawn";
    for (int i = 0; i < 300; ++i) {
        RealVector lw(3), sv(3);
        for (std::size_t c = 0; c < 3; ++c) {
            lw[c] = lw_of(rng);
            sv[c] = s_of(rng);
        }
        const Retention plain_r{lw.data(), sv.data(), 3},
            zero_r{lw.data(), sv.data(), 3, zeros.data()};
        detail::NullSink sink;
        const auto a = detail::walk(straight.chain(), straight.inlet_program(), straight.v0,
                                    detail::WalkSubject{&n, plain_r}, sink);
        const auto b = detail::walk(straight.chain(), straight.inlet_program(), straight.v0,
                                    detail::WalkSubject{&n, zero_r}, sink);
        ASSERT_EQ(a.t, b.t) << "draw " << i;
    }
}

TEST(Curved, ZeroCurvatureIsTheStraightLineBitForBit) {
    // Steps, ramps and a dwell time, and the plain staircase (whose walk
    // has an exponential of its own), on the built-in chain with plates.
    const json programs[] = {{{"plate_numbers", {3000, 4000, 5000}},
                              {"ramp_times", {0.5, 0.0, 1.0, 0.3}},
                              {"dwell_time", 0.3}},
                             {{"plate_numbers", {3000, 4000, 5000}}}};
    for (const json& changes : programs) {
        SCOPED_TRACE(changes.dump());
        zero_curvature_is_straight(changes);
    }
}

TEST(Curved, SmallCurvatureConvergesToTheStraightLine) {
    // The difference shrinks in proportion to S2, in time and in width.
    const Real L = 10.0;
    const LCSetup straight = one_gradient(L, 6.0, 12.0, 0.0, 0.05, 0.025, 1.0);
    const Real t = straight.predict_rt("X"), w = straight.predict_sigmas().at("X");
    Real before_t = 0.0, before_w = 0.0;
    for (Real s2 : {1e-2, 1e-4, 1e-6, 1e-8}) {
        const LCSetup bent = one_gradient(L, 6.0, 12.0, s2, 0.05, 0.025, 1.0);
        const Real dt = rel(bent.predict_rt("X"), t), dw = rel(bent.predict_sigmas().at("X"), w);
        EXPECT_LT(dt, 2.0 * s2) << "S2 " << s2;
        EXPECT_LT(dw, 2.0 * s2) << "S2 " << s2;
        if (before_t > 0.0) {
            EXPECT_LT(dt, before_t * 0.02) << "S2 " << s2;
            EXPECT_LT(dw, before_w * 0.02) << "S2 " << s2;
        }
        before_t = dt;
        before_w = dw;
    }
}

TEST(Curved, StepsEvaluateKAndPathsStayOnTheWalk) {
    // On constant phi the band moves at v0 / (1 + k), k from the curve.
    const LCSetup s({"X"}, {10.0}, {{"X", {6.0}}}, {{"X", {12.0}}}, 1.0, 8.0, {0.3, 0.5},
                    {2.0, 4.0}, 2.0, 0.5, 100.0, {}, {{"X", {1.5}}});
    const Real k1 = std::exp(lnk_of(6.0, 12.0, 1.5, 0.3));
    const Real k2 = std::exp(lnk_of(6.0, 12.0, 1.5, 0.5));
    // Until inlet time 2 the band covers 2 v0 / k1; the rest at k2.
    const Real z1 = 2.0 * 2.0 / k1;
    ASSERT_LT(z1, 10.0);
    const Real tau_e = 2.0 + (10.0 - z1) * k2 / 2.0;
    EXPECT_LT(rel(s.predict_rt("X"), tau_e + 5.0), 1e-14);
}

TEST(Curved, ThePhiRangeHoldsLnKWithinTheLimit) {
    // One column, max_logk 2 in the natural logarithm: ln k is 2 at
    // min_phi and -2 at max_phi, and the range lies between.
    const Real lw = 3.0, s = 20.0;
    for (Real s2 : {0.8, -0.5, 1.2}) {
        const LCSetup setup({"X"}, {10.0}, {{"X", {lw}}}, {{"X", {s}}}, 1.0, 2.0, {0.3}, {1.0}, 2.0,
                            1.0, 10.0, {}, {{"X", {s2}}});
        EXPECT_NEAR(lnk_of(lw, s, s2, setup.min_phi), 2.0, 1e-9) << "S2 " << s2;
        EXPECT_NEAR(lnk_of(lw, s, s2, setup.max_phi), -2.0, 1e-9) << "S2 " << s2;
    }
    // A curve that never falls to -2 in 0 .. 1 keeps max_phi at end_phi.
    const LCSetup turning({"X"}, {10.0}, {{"X", {3.0}}}, {{"X", {4.0}}}, 1.0, 2.0, {0.3}, {1.0},
                          2.0, 0.9, 10.0, {}, {{"X", {3.0}}});
    EXPECT_EQ(turning.max_phi, 0.9);
}

TEST(Curved, DocumentKeyAndItsFaults) {
    const json good = {{"A", {0.5, 1.0, 0.0}}, {"B", {0, 0, 0}}, {"C", {2.0, -0.5, 0.1}}};
    const LCSetup s = setup_with({{"s2_values", good}});
    EXPECT_EQ(s.s2_values.at("C")[1], -0.5);  // no logarithm
    EXPECT_EQ(s.nparams(), 3u);
    EXPECT_EQ(setup_with().nparams(), 2u);
    struct Row {
        const char* what;
        json s2;
        const char* message;
    };
    const Row rows[] = {
        {"S2 at -1",
         {{"A", {-1, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}},
         "'s2_values[\"A\"][0]' must be a finite number above -1, not -1"},
        {"a wrong count",
         {{"A", {0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}},
         "'s2_values[\"A\"]' must have one entry per column (3), not 2"},
        {"a substance missing",
         {{"A", {0, 0, 0}}, {"C", {0, 0, 0}}},
         "substance 'B' has no entry in s2_values"},
        {"a substance not listed",
         {{"A", {0, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}, {"D", {0, 0, 0}}},
         "s2_values[\"D\"]: there is no substance 'D'"},
        {"not a number",
         {{"A", {0, "x", 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}},
         "'s2_values[\"A\"][1]' must be a number"},
        {"not an object", {1, 2, 3}, "'s2_values' must be an object"},
    };
    for (const Row& r : rows) {
        const std::string got = failure_of([&] { setup_with({{"s2_values", r.s2}}); });
        EXPECT_NE(got.find("SetupError: "), std::string::npos) << r.what << ": " << got;
        EXPECT_NE(got.find(r.message), std::string::npos) << r.what << ": " << got;
    }
    // NaN comes only through the constructor.
    const std::string nan = failure_of([] {
        LCSetup({"X"}, {1.0}, {{"X", {1.0}}}, {{"X", {1.0}}}, 1.0, 8.0, {0.3}, {1.0}, 1.0, 1.0,
                10.0, {}, {{"X", {std::numeric_limits<Real>::quiet_NaN()}}});
    });
    EXPECT_NE(nan.find("'s2_values[\"X\"][0]' must be a finite number above -1, not nan"),
              std::string::npos)
        << nan;
}

TEST(Curved, AHugeCurvatureFailsByNameOrWalks) {
    // 1e308 is a finite number above -1: taken, and every query either
    // gives finite numbers or fails naming the substance, without hanging.
    const json s2 = {{"A", {1e308, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}};
    const LCSetup s = setup_with({{"s2_values", s2},
                                  {"plate_numbers", {3000, 4000, 5000}},
                                  {"ramp_times", {0.5, 0.0, 1.0, 0.3}},
                                  {"dwell_time", 0.3}});
    const std::string rt = failure_of([&] {
        const Real t = s.predict_rt("A");
        if (!std::isfinite(t)) throw Error("Test", "not finite");
    });
    EXPECT_TRUE(rt == "<no failure>" || rt.find("substance 'A'") != std::string::npos) << rt;
    const std::string score = failure_of([&] { s.resolution_score(); });
    EXPECT_TRUE(score == "<no failure>" || score.find("'A'") != std::string::npos) << score;
    EXPECT_FALSE(setup_warnings(s).empty());
}

TEST(Curved, CovariancesCarryS2) {
    // 3 x ncols with s2_values, in the order (ln kw, S, S2) per column; a
    // variance of S2 alone (of every substance: any pair may be critical)
    // spreads the robustness draws.
    auto cov = [](std::size_t n, Real s2_var) {
        json rows = json::array();
        for (std::size_t i = 0; i < n; ++i) {
            json row = json::array();
            for (std::size_t j = 0; j < n; ++j) row.push_back(i == j && i % 3 == 2 ? s2_var : 0.0);
            rows.push_back(row);
        }
        return rows;
    };
    const json s2 = {
        {"A", {0.002, 0.002, 0.002}}, {"B", {0.002, 0.002, 0.002}}, {"C", {0.002, 0.002, 0.002}}};
    const json plates = {3000, 4000, 5000};
    const std::string wrong = failure_of([&] {
        setup_with({{"s2_values", s2},
                    {"plate_numbers", plates},
                    {"parameter_covariances", {{"A", cov(6, 0.0)}}}});
    });
    EXPECT_NE(wrong.find("parameter_covariances[\"A\"]"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("ln kw, S and S2"), std::string::npos) << wrong;
    const LCSetup s =
        setup_with({{"s2_values", s2},
                    {"plate_numbers", plates},
                    {"parameter_covariances",
                     {{"A", cov(9, 4e-6)}, {"B", cov(9, 4e-6)}, {"C", cov(9, 4e-6)}}}});
    RobustnessOptions o;
    o.draws = 200;
    o.seed = 5;
    const Robustness r = assess_robustness(s, o);
    Real lo = r.min_resolutions[0], hi = lo;
    for (Real v : r.min_resolutions) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, hi);
    // The same setup with S2 at its nominal value in every draw has one
    // smallest resolution, the nominal one.
    const LCSetup fixed = setup_with({{"s2_values", s2},
                                      {"plate_numbers", plates},
                                      {"parameter_covariances", {{"A", cov(9, 0.0)}}}});
    const Robustness none = assess_robustness(fixed, o);
    EXPECT_EQ(none.min_resolutions.front(), none.min_resolutions.back());
    EXPECT_EQ(none.min_resolutions.front(), -fixed.resolution_score());
    EXPECT_GT(none.min_resolutions.front(), 0.0);
}

TEST(Curved, WarnsWhereKRisesWithPhi) {
    // S 4, S2 3: -d ln k / d phi = S / q^2 - 2 S2 / q turns negative at
    // 1 + S2 phi = S / (2 S2), phi = -1/9: k rises from phi 0 on.
    const json s2 = {{"A", {3.0, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}};
    json s = test::builtin_document()["s_values"];
    s["A"][0] = 4.0 / 2.30259;
    const auto warnings = setup_warnings(setup_with({{"s2_values", s2}, {"s_values", s}}));
    bool found = false;
    for (const auto& w : warnings)
        found = found || w == "s2_values[\"A\"][0] is 3: k rises with phi above phi = 0.000 on "
                              "this column";
    EXPECT_TRUE(found);
    EXPECT_TRUE(
        setup_warnings(
            setup_with({{"s2_values", {{"A", {0.001, 0, 0}}, {"B", {0, 0, 0}}, {"C", {0, 0, 0}}}}}))
            .empty());
}

}  // namespace
}  // namespace mirvane
