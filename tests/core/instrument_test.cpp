// The program as a pump runs it and the band as a detector sees it: ramps,
// dwell time, extra-column time and widths, against closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "fixtures.h"
#include "mirvane/model/program.h"
#include "mirvane/model/walk.h"
#include "mirvane/setup/peaks.h"
#include "mirvane/setup/targets.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

const Real inf = std::numeric_limits<Real>::infinity();

Real rel(Real got, Real expected) { return std::abs(got - expected) / std::abs(expected); }

// One substance "X" on one column of length L, ln kw and S natural, v0 2.
LCSetup one_column(Real L, Real lw, Real s, RealVector phis, RealVector times, Real end_phi,
                   RealVector plates = {}) {
    return LCSetup({"X"}, {L}, {{"X", {lw}}}, {{"X", {s}}}, 1.0, 8.0, std::move(phis),
                   std::move(times), 2.0, end_phi, 1e6, std::move(plates));
}

LCSetup with_instrument(LCSetup s, Instrument instrument) {
    s.set_instrument(std::move(instrument));
    return s;
}

TEST(Instrument, LinearGradientWithDwellMatchesTheClosedForm) {
    // t_R = t0 + t_D + ln(1 + S beta (t0 k0 - t_D)) / (S beta) + t_ec while
    // t_D < t0 k0; the ramp runs long enough for the band to leave in it.
    struct Row {
        const char* what;
        Real lw, s, phi0, beta, dwell, extra;
    };
    const Row rows[] = {
        {"a usual gradient", 6.0, 12.0, 0.05, 0.025, 0.0, 0.0},
        {"with dwell and extra-column time", 6.0, 12.0, 0.05, 0.025, 1.7, 0.3},
        {"steep S, short dwell", 20.0, 40.0, 0.3, 0.01, 0.2, 0.0},
        {"a falling phi the band still outruns", 1.0, 5.0, 0.3, -0.004, 0.5, 0.0},
        {"a slope so small it is nearly isocratic", 3.0, 8.0, 0.2, 1e-13, 0.4, 0.05},
    };
    const Real L = 10.0, v0 = 2.0, t0 = L / v0;
    for (const Row& r : rows) {
        const Real k0 = std::exp(r.lw - r.s * r.phi0);
        ASSERT_LT(r.dwell, t0 * k0) << r.what;
        const Real sb = r.s * r.beta;
        const Real expected = t0 + r.dwell + std::log1p(sb * (t0 * k0 - r.dwell)) / sb + r.extra;
        // A ramp to 0.99 (end_phi is never above 1), or a long fall.
        const Real ramp = r.beta > 0 ? (0.99 - r.phi0) / r.beta : 4000.0;
        Instrument ins;
        ins.ramp_times = {ramp};
        ins.dwell_time = r.dwell;
        ins.extra_column_time = r.extra;
        const LCSetup s =
            with_instrument(one_column(L, r.lw, r.s, {r.phi0}, {0.0}, r.phi0 + r.beta * ramp), ins);
        ASSERT_LT(expected, r.dwell + ramp) << r.what;
        EXPECT_LT(rel(s.predict_rt("X"), expected), 1e-12) << r.what;
        // The exit inlet time is the walk's own: no extra-column time.
        EXPECT_LT(rel(s.predict_tau("X"), expected - r.extra - t0), 1e-12) << r.what;
    }
}

TEST(Instrument, FastLog1pKeepsTheDigitsOfLog1p) {
    // The ramp's outlet time takes log1p from log: it must stay within a
    // few units in the last place everywhere, small x above all.
    const Real xs[] = {-0.999999999, -0.75, -0.5, -0.1, -1e-9, -1e-300, 1e-300, 1e-17, 1e-12,
                       1e-6,         0.01,  0.3,  0.5,  1.0,   3.0,     1e6,    1e150, 1.7e308};
    for (const Real x : xs) {
        const Real want = std::log1p(x);
        EXPECT_LE(std::abs(detail::log1p_fast(x) - want), 4.0 * 2.3e-16 * std::abs(want))
            << "x = " << x;
    }
    EXPECT_EQ(detail::log1p_fast(0.0), 0.0);
    EXPECT_EQ(detail::log1p_fast(-1.0), -std::numeric_limits<Real>::infinity());
    EXPECT_EQ(detail::log1p_fast(std::numeric_limits<Real>::infinity()),
              std::numeric_limits<Real>::infinity());
}

TEST(Instrument, FastExpKeepsTheDigitsOfExp) {
    // Ramped walks take their exponentials inline: within one unit in the
    // last place of libm's, from the smallest normal result to the largest.
    for (int j = 0; j < 128; ++j)
        EXPECT_EQ(detail::exp2_table_128[j], static_cast<Real>(std::exp2l(j / 128.0L)))
            << "j = " << j;
    const auto ulps = [](Real got, Real want) {
        return std::abs(got - want) / (std::nextafter(want, HUGE_VAL) - want);
    };
    std::mt19937_64 rng(5);
    for (const Real range : {707.9, 40.0, 1.0, 1e-3, 1e-12}) {
        std::uniform_real_distribution<Real> draw(-range, range);
        Real worst = 0.0, at = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const Real x = draw(rng);
            const Real e = ulps(detail::exp_fast(x), std::exp(x));
            if (e > worst) worst = e, at = x;
        }
        EXPECT_LE(worst, 1.0) << "x within " << range << ", worst at " << at;
    }
    const Real inf = std::numeric_limits<Real>::infinity();
    const Real xs[] = {0.0,    -0.0,  1e-300, -1e-300, 1.0,    -707.99,
                       707.99, 708.0, -708.0, 709.7,   -740.0, -746.0};
    for (const Real x : xs) EXPECT_LE(ulps(detail::exp_fast(x), std::exp(x)), 1.0) << "x = " << x;
    EXPECT_EQ(detail::exp_fast(0.0), 1.0);
    EXPECT_EQ(detail::exp_fast(710.0), inf);
    EXPECT_EQ(detail::exp_fast(inf), inf);
    EXPECT_EQ(detail::exp_fast(-inf), 0.0);
    EXPECT_TRUE(std::isnan(detail::exp_fast(std::nan(""))));
}

TEST(Instrument, TwoWalksAtOnceGiveWhatOneAfterAnotherGives) {
    // Programs with ramps are walked two substances at a time: every figure
    // must be the single walk's to the last bit, odd counts included.
    std::mt19937_64 rng(11);
    for (const std::size_t n : {1u, 2u, 5u, 6u}) {
        Instrument ins;
        ins.ramp_times = {0.4, 0.0, 1.5, 0.2, 3.0, 0.7};
        ins.dwell_time = 0.3;
        ins.injection_sigma = 0.01;
        const LCSetup s = with_instrument(test::random_setup(rng, n, 3, 6, true), ins);
        const std::vector<Peak> peaks = predict_peaks(s, s.ncols - 1);  // one walk at a time
        const SubstanceMap<Real> sigmas = s.predict_sigmas();
        ASSERT_EQ(sigmas.size(), n);
        for (const Peak& p : peaks) EXPECT_EQ(sigmas.at(p.name), p.sigma) << n << ": " << p.name;
        const Real first = s.detector_time(s.dead_time);
        const Real gap = (s.run_time - first) / static_cast<Real>(n + 1);
        Real sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Real d = static_cast<Real>(i + 1) * gap + first - s.predict_rt(s.substances[i]);
            sum += d * d;
        }
        EXPECT_EQ(s.max_separation(), sum) << n << " substances";
    }
    // Of two walks that fail, the first is reported, as one after another.
    const json good = {2.0, 2.5, 2.0}, bad = {800.0, 800.0, 800.0}, s_values = {10.0, 12.0, 11.0};
    const struct {
        std::vector<const char*> failing;
        const char* named;
    } cases[] = {{{"C", "D"}, "'C'"}, {{"D"}, "'D'"}, {{"B", "C"}, "'B'"}, {{"E"}, "'E'"}};
    for (const auto& c : cases) {
        json lw = json::object(), sv = json::object();
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            const bool fails = std::find_if(c.failing.begin(), c.failing.end(), [&](const char* f) {
                                   return std::string(f) == name;
                               }) != c.failing.end();
            lw[name] = fails ? bad : good;
            sv[name] = s_values;
        }
        const LCSetup s = setup_with({{"substances", {"A", "B", "C", "D", "E"}},
                                      {"logkw_values", lw},
                                      {"s_values", sv},
                                      {"plate_numbers", {3000, 3000, 3000}},
                                      {"step_phis", {0.3, 0.325, 0.35, 0.375, 0.4}},
                                      {"step_times", {2, 4, 6, 8, 9}},
                                      {"ramp_times", {0.3, 0.3, 0.3, 0.3, 0.3}}});
        for (const auto& [what, target] : {std::pair<const char*, Real (LCSetup::*)() const>{
                                               "max_separation", &LCSetup::max_separation},
                                           {"min_delay", &LCSetup::min_delay},
                                           {"resolution_score", &LCSetup::resolution_score}}) {
            const std::string msg = failure_of([&] { (s.*target)(); });
            EXPECT_NE(msg.find(c.named), std::string::npos) << what << ": " << msg;
        }
    }
}

TEST(Instrument, GradientPeakWidthMatchesTheCompressionFactor) {
    // sigma_t = t0 (1 + k_e) G / sqrt(N), G^2 = (1 + p + p^2 / 3) / (1 + p)^2,
    // p = k0 S beta t0 / (1 + k0), for a linear gradient from inlet time 0.
    const Real L = 10.0, v0 = 2.0, t0 = L / v0, N = 4000.0;
    const std::pair<Real, Real> slopes[] = {{12.0, 0.02}, {12.0, 0.002}, {30.0, 0.05}, {8.0, 1e-9}};
    for (const auto& [S, beta] : slopes) {
        const Real lw = 6.0, phi0 = 0.1;
        const Real k0 = std::exp(lw - S * phi0);
        Instrument ins;
        const Real ramp = (0.99 - phi0) / beta;
        ins.ramp_times = {ramp};
        const LCSetup s =
            with_instrument(one_column(L, lw, S, {phi0}, {0.0}, phi0 + beta * ramp, {N}), ins);
        const Real t_r = s.predict_rt("X");
        const Real u = t_r - t0;  // the exit inlet time
        ASSERT_LT(u, ramp) << "S beta " << S * beta;
        const Real k_e = k0 * std::exp(-S * beta * u);
        const Real p = k0 * S * beta * t0 / (1 + k0);
        const Real G = std::sqrt((1 + p + p * p / 3) / ((1 + p) * (1 + p)));
        const Real expected = t0 * (1 + k_e) * G / std::sqrt(N);
        EXPECT_LT(rel(s.predict_sigmas().at("X"), expected), 1e-12) << "S beta " << S * beta;
    }
}

TEST(Instrument, InstantRampsGiveTodaysWalkBitForBit) {
    // The walk of the built-in program, as it always was.
    const LCSetup builtin = setup_with({{"ramp_times", {0, 0, 0, 0}}});
    const Trajectory a = builtin.predict_trajectory("A");
    EXPECT_EQ(a.ts, (RealVector{0.0, 2.0001702242079715, 3.616486947529996, 4.07301470915378,
                                4.147807940383346, 4.4739658869125245}));
    EXPECT_EQ(a.zs, (RealVector{0.0, 0.012084216523884996, 5.0, 5.183314202826804, 10.0, 15.0}));
    EXPECT_EQ(a.taus, (RealVector{0.0, 2.0, 3.546054492254605, 4.0, 4.006943029832564,
                                  4.2626685210863515}));
    EXPECT_EQ(builtin.predict_rt("B"), 6.213065269019845);
    EXPECT_EQ(builtin.predict_rt("C"), 7.069393184431053);
    // And on random programs, out of order too, with plates: instant ramps
    // change nothing, bit for bit.
    std::mt19937_64 rng(11);
    for (int seed = 0; seed < 20; ++seed) {
        LCSetup plain = test::random_setup(rng, 5, 3, 6, true);
        if (seed % 2) std::swap(plain.step_times[1], plain.step_times[4]);
        Instrument ins;
        ins.ramp_times.assign(plain.step_times.size(), 0.0);
        const LCSetup ramped = with_instrument(plain, ins);
        for (const auto& name : plain.substances) {
            const Trajectory p = plain.predict_trajectory(name),
                             r = ramped.predict_trajectory(name);
            EXPECT_EQ(p.ts, r.ts) << "seed " << seed << " " << name;
            EXPECT_EQ(p.zs, r.zs) << "seed " << seed << " " << name;
            EXPECT_EQ(p.col_indices, r.col_indices) << "seed " << seed << " " << name;
        }
        EXPECT_EQ(plain.resolution_score(), ramped.resolution_score()) << "seed " << seed;
    }
}

TEST(Instrument, AShrinkingRampConvergesToTheStep) {
    // The built-in program with every switch ramped over r: retention times
    // and widths approach the steps' as r goes to 0, about in proportion.
    const LCSetup steps = setup_with({{"plate_numbers", {3000, 3000, 3000}}});
    Real previous_error = inf;
    for (Real r : {1e-2, 1e-4, 1e-6, 1e-8}) {
        Instrument ins;
        ins.ramp_times.assign(4, r);
        const LCSetup ramped = with_instrument(steps, ins);
        Real error = 0.0;
        for (const auto& name : steps.substances) {
            error = std::max(error, std::abs(ramped.predict_rt(name) - steps.predict_rt(name)));
            error = std::max(
                error, rel(ramped.predict_sigmas().at(name), steps.predict_sigmas().at(name)));
        }
        EXPECT_LT(error, 50 * r) << "ramp " << r;
        EXPECT_LT(error, previous_error) << "ramp " << r;
        previous_error = error;
    }
}

TEST(Instrument, DwellShiftsTheProgramAndTheDetectorAddsItsOwn) {
    // A dwell time is the same program with every switch that much later.
    const LCSetup shifted = setup_with({{"step_times", {3.5, 5.5, 7.5, 9.5}}});
    Instrument ins;
    ins.dwell_time = 1.5;
    const LCSetup dwelling = with_instrument(setup_with(), ins);
    for (const auto& name : shifted.substances)
        EXPECT_LT(rel(dwelling.predict_rt(name), shifted.predict_rt(name)), 1e-14) << name;
    // Min delay compares pump times plus the dwell with inlet times.
    EXPECT_LT(rel(dwelling.min_delay(), shifted.min_delay()), 1e-12);

    // On an isocratic column: the injection adds in quadrature in time,
    // the extra-column width too, and the extra-column time to every
    // retention time a detector reports.
    const Real N = 2500.0;
    const LCSetup bare = one_column(7.0, 3.0, 4.0, {0.3}, {inf}, 0.3, {N});
    Instrument detector;
    detector.injection_sigma = 0.04;
    detector.extra_column_sigma = 0.03;
    detector.extra_column_time = 0.25;
    const LCSetup real = with_instrument(bare, detector);
    const Real t_r = bare.predict_rt("X");
    EXPECT_EQ(real.predict_rt("X"), t_r + 0.25);
    EXPECT_EQ(real.predict_tau("X"), bare.predict_tau("X"));
    const Real expected = std::sqrt(t_r * t_r / N + 0.04 * 0.04 + 0.03 * 0.03);
    EXPECT_LT(rel(real.predict_sigmas().at("X"), expected), 1e-12);
    const Peak peak = predict_peaks(real, 0)[0];
    EXPECT_EQ(peak.time, t_r + 0.25);
    EXPECT_LT(rel(peak.sigma, expected), 1e-12);
}

TEST(Instrument, RampsCutByTheNextSwitchAndEventsStayBounded) {
    // A ramp that would run past the next switch stops there; the next
    // switch starts from the phi reached.
    LCSetup s = setup_with({{"step_phis", {0.3, 0.5, 0.4}}, {"step_times", {1, 2, 6}}});
    Instrument ins;
    ins.ramp_times = {4, 0, 2};
    s.set_instrument(ins);
    ProgramPieces pieces(s.pump_program());
    struct Expected {
        Real start, end, phi_start, phi_end;
    };
    // 0.3 until 1; towards 0.5 at 0.05 a minute, cut at 2 (0.35); the step
    // to 0.4 until 6; towards end_phi 1 over 2 minutes; then 1.
    const Expected expected[] = {{-inf, 1, 0.3, 0.3},
                                 {1, 2, 0.3, 0.35},
                                 {2, 6, 0.4, 0.4},
                                 {6, 8, 0.4, 1.0},
                                 {8, inf, 1.0, 1.0}};
    for (const Expected& e : expected) {
        const ProgramPiece& p = pieces.piece();
        EXPECT_EQ(p.start, e.start);
        EXPECT_EQ(p.end, e.end);
        EXPECT_NEAR(pieces.phi_at(std::max(p.start, 0.0)), e.phi_start, 1e-15) << e.start;
        if (std::isfinite(p.end)) {
            EXPECT_NEAR(pieces.phi_at(p.end), e.phi_end, 1e-15) << e.start;
        }
        if (!pieces.last()) pieces.next();
    }
    EXPECT_TRUE(pieces.last());
    // Every event raises the column or the piece: points <= ncols + pieces + 1.
    std::mt19937_64 rng(5);
    for (int seed = 0; seed < 20; ++seed) {
        LCSetup r = test::random_setup(rng, 4, 4, 8);
        Instrument ramps;
        for (std::size_t i = 0; i < r.step_times.size(); ++i)
            ramps.ramp_times.push_back(seed % 3 == 0 ? 0.0 : 3.0 * (i % 3));
        r.set_instrument(ramps);
        for (const auto& name : r.substances)
            EXPECT_LE(r.predict_trajectory(name).ts.size(), r.ncols + 2 * r.nsteps + 2)
                << "seed " << seed;
    }
}

TEST(Instrument, DocumentKeysAndTheirFaults) {
    const LCSetup s = setup_with({{"ramp_times", {0, 1, 0, 2}},
                                  {"dwell_time", 0.5},
                                  {"extra_column_time", 0.1},
                                  {"plate_numbers", {3000, 3000, 3000}},
                                  {"injection_sigma", 0.005},
                                  {"extra_column_sigma", 0.002}});
    EXPECT_EQ(s.instrument.ramp_times, (RealVector{0, 1, 0, 2}));
    EXPECT_EQ(s.instrument.dwell_time, 0.5);
    EXPECT_EQ(s.instrument.extra_column_sigma, 0.002);
    EXPECT_FALSE(s.ideal_program());
    struct Row {
        const char* what;
        json changes;
        const char* named;
    };
    const Row rows[] = {
        {"ramps not an array", {{"ramp_times", 2}}, "'ramp_times' must be an array"},
        {"a ramp not a number", {{"ramp_times", {0, "1", 0, 0}}}, "'ramp_times[1]'"},
        {"a ramp too few", {{"ramp_times", {0, 1, 0}}}, "one entry per switching time (4), not 3"},
        {"a negative ramp", {{"ramp_times", {0, 0, -1, 0}}}, "'ramp_times[2]'"},
        {"a negative dwell", {{"dwell_time", -0.1}}, "'dwell_time'"},
        {"dwell not a number", {{"dwell_time", {1}}}, "'dwell_time' must be a number"},
        {"a negative extra-column time", {{"extra_column_time", -2}}, "'extra_column_time'"},
        {"an injection width without plates", {{"injection_sigma", 0.01}}, "'plate_numbers'"},
        {"an extra-column width without plates", {{"extra_column_sigma", 1}}, "'plate_numbers'"},
        {"a misspelt key still fails", {{"dwell", 1}}, "unexpected key 'dwell'"},
    };
    for (const Row& row : rows) {
        const std::string msg = failure_of([&] { setup_with(row.changes); });
        EXPECT_EQ(msg.rfind("SetupError: ", 0), 0u) << row.what << ": " << msg;
        EXPECT_NE(msg.find(row.named), std::string::npos) << row.what << ": " << msg;
    }
    // Not finite, through the record itself (JSON has no infinity).
    LCSetup t = setup_with();
    Instrument bad;
    bad.dwell_time = inf;
    EXPECT_NE(failure_of([&] { t.set_instrument(bad); }).find("'dwell_time'"), std::string::npos);
    EXPECT_TRUE(t.ideal_program());  // unchanged
}

TEST(Instrument, TargetsAndFailuresWithRampsStayNumbers) {
    // Bad-input rows: a ramp of 1e308, a dwell longer than the run, an
    // injection wider than the run. Each either walks to numbers or fails
    // with a WalkError naming the substance; never a NaN.
    struct Row {
        const char* what;
        json changes;
    };
    const Row rows[] = {
        {"a ramp of 1e308", {{"ramp_times", {1e308, 0, 0, 1e308}}}},
        {"a dwell longer than the run", {{"dwell_time", 50}}},
        {"an injection wider than the run", {{"injection_sigma", 30}}},
        {"a ramp into k beyond the numbers",
         {{"ramp_times", {0, 0, 0, 5}}, {"end_phi", -10}, {"run_time", 100}}},
    };
    for (const Row& row : rows) {
        json changes = row.changes;
        changes["plate_numbers"] = {3000, 3000, 3000};
        const LCSetup s = setup_with(changes);
        for (const TargetEntry& t : target_table) {
            Real value = 0;
            const std::string msg = failure_of([&] { value = (s.*t.score)(); });
            if (msg == "<no failure>")
                EXPECT_FALSE(std::isnan(value)) << row.what << ", " << t.key;
            else
                EXPECT_EQ(msg.rfind("WalkError", 0), 0u) << row.what << ", " << t.key << msg;
        }
    }
}

}  // namespace
}  // namespace mirvane
