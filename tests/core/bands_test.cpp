// Peak widths carried through the walk, the resolution target and the
// chromatogram, checked against closed forms of the band model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "fixtures.h"
#include "mirvane/draw/chromatogram.h"
#include "mirvane/setup/peaks.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

const Real inf = std::numeric_limits<Real>::infinity();

// One substance "X" with ln kw and S per column (natural logarithm).
LCSetup one_substance(RealVector lengths, RealVector lw, RealVector s, RealVector phis,
                      RealVector times, RealVector plates, Real v0 = 2.0) {
    const RetentionMap lws{{"X", std::move(lw)}}, ss{{"X", std::move(s)}};
    return LCSetup({"X"}, std::move(lengths), lws, ss, 1.0, 8.0, std::move(phis), std::move(times),
                   v0, 1.0, 100.0, std::move(plates));
}

Real rel(Real got, Real expected) { return std::abs(got - expected) / std::abs(expected); }

TEST(Bands, BuiltInDocumentWithPlateNumbers) {
    const LCSetup s = setup_with({{"plate_numbers", {3000, 3000, 3000}}});
    const auto sigmas = s.predict_sigmas();
    ASSERT_EQ(sigmas.size(), 3u);
    const std::pair<const char*, Real> expected[] = {
        {"A", 0.0061152472666}, {"B", 0.0010210376040}, {"C", 0.0159160845970}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sigmas[i].first, expected[i].first);
        EXPECT_NEAR(sigmas[i].second, expected[i].second, 5e-14) << expected[i].first;
    }
    EXPECT_NEAR(s.resolution_score(), -25.2796167273, 5e-11);
}

TEST(Bands, IsocraticClosedForms) {
    // Switching time far beyond the run: one phi throughout.
    const Real v0 = 2.0, phi = 0.3;
    {
        // One column: sigma = t_R / sqrt(N).
        const LCSetup s = one_substance({7}, {3}, {4}, {phi}, {1e9}, {2500}, v0);
        const Real t_r = s.predict_rt("X");
        EXPECT_LT(rel(s.predict_sigmas().at("X"), t_r / std::sqrt(2500.0)), 1e-12);
    }
    // Coupled columns: sigma^2 = sum over columns of t_c^2 / N_c.
    const RealVector lengths{3, 0, 5, 1.5}, lw{2, 1, 4, 0.5}, sv{3, 2, 6, 1},
        plates{1000, 77, 4000, 350};
    const LCSetup s = one_substance(lengths, lw, sv, {phi}, {1e9}, plates, v0);
    Real expected = 0.0;
    for (std::size_t c = 0; c < lengths.size(); ++c) {
        const Real t_c = lengths[c] * (1.0 + std::exp(lw[c] - phi * sv[c])) / v0;
        expected += t_c * t_c / plates[c];
    }
    EXPECT_LT(rel(s.predict_sigmas().at("X"), std::sqrt(expected)), 1e-12);
    // The detector at each outlet sees the columns up to it.
    Real partial = 0.0;
    for (std::size_t c = 0; c < lengths.size(); ++c) {
        const Real t_c = lengths[c] * (1.0 + std::exp(lw[c] - phi * sv[c])) / v0;
        partial += t_c * t_c / plates[c];
        const auto peaks = predict_peaks(s, c);
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_LT(rel(peaks[0].sigma, std::sqrt(partial)), 1e-12) << "outlet " << c;
    }
}

TEST(Bands, OneStepFrontAgainstTheBandsTwoEnds) {
    // One column; phi falls at inlet time 1 from k1 = e^2 to k2 = e^0.5.
    const Real L = 10, N = 800, v0 = 2.0, H = L / N;
    const LCSetup s = one_substance({L}, {2}, {3}, {0, 0.5}, {1, 1e9}, {N}, v0);
    const Trajectory tr = s.predict_trajectory("X");
    ASSERT_EQ(tr.zs.size(), 3u);
    const Real z_s = tr.zs[1];  // where the front meets the band's centre
    const Real k1 = std::exp(2.0), k2 = std::exp(0.5);
    const Real u1 = v0 / (1 + k1), u2 = v0 / (1 + k2);
    // The band's two ends, a width w apart: the front meets the rear, the
    // rear goes on at u2 while the head keeps u1 until the front meets it.
    const Real w = 2 * std::sqrt(H * z_s);
    const Real dt = w / (v0 - u1);
    const Real w_after = (w + u1 * dt) - u2 * dt;
    const Real var_end = std::pow(w_after / 2, 2) + H * (L - z_s);
    const Real expected = std::sqrt(var_end) * (1 + k2) / v0;
    EXPECT_LT(rel(s.predict_sigmas().at("X"), expected), 1e-12);
    EXPECT_LT(w_after, w);  // k fell: the front compressed the band
}

TEST(Bands, ZeroWidthAndExtremeValuesAreNeverNaN) {
    struct Row {
        const char* what;
        LCSetup setup;
        Real sigma;  // expected, or NaN to only ask for a number
    };
    const Real any = std::nan("");
    const Row rows[] = {
        // k = 1 until inlet time 2, when the band reaches the outlet and the
        // front at once; the front first makes k 0 and compresses the band
        // to nothing, then it leaves over a distance of 0.
        {"compressed to zero width at the outlet",
         one_substance({2}, {0}, {1}, {0, 1000}, {2, 1e9}, {800}, 1.0), 0.0},
        {"infinite plate height, then compressed to zero",
         one_substance({2}, {0}, {1}, {0, 1000}, {2, 1e9}, {1e-308}, 1.0), 0.0},
        {"plate number 1e-308: infinite plate height",
         one_substance({10, 5}, {2, 2}, {3, 3}, {0}, {1e9}, {1e-308, 1e-308}), inf},
        {"plate number 1e308", one_substance({10}, {2}, {3}, {0}, {1e9}, {1e308}), any},
        {"k falls to 0 mid-column: the band spreads again after",
         one_substance({10}, {2}, {3}, {0, 400}, {1, 1e9}, {800}), any},
        {"k overflows under the first phi, then a front frees it",
         one_substance({5}, {800}, {1000}, {0, 0.8}, {1, 2}, {500}), any},
    };
    for (const Row& row : rows) {
        const Real sigma = row.setup.predict_sigmas().at("X");
        EXPECT_FALSE(std::isnan(sigma)) << row.what;
        EXPECT_GE(sigma, 0.0) << row.what;
        if (!std::isnan(row.sigma)) {
            EXPECT_EQ(sigma, row.sigma) << row.what;
        }
    }
}

TEST(Bands, ResolutionScore) {
    // Fewer than two peaks; a name listed twice is one peak.
    EXPECT_EQ(setup_with({{"plate_numbers", {3000, 3000, 3000}}, {"substances", {"B"}}})
                  .resolution_score(),
              0.0);
    const LCSetup twice =
        setup_with({{"plate_numbers", {3000, 3000, 3000}}, {"substances", {"A", "B", "A", "C"}}});
    EXPECT_EQ(twice.resolution_score(),
              setup_with({{"plate_numbers", {3000, 3000, 3000}}}).resolution_score());
    // Minus the smallest Rs between neighbours in order of retention time.
    const LCSetup s = setup_with({{"plate_numbers", {1000, 2000, 4000}}});
    const auto rts = s.predict_rts();
    const auto sigmas = s.predict_sigmas();
    std::vector<std::string> order{"A", "B", "C"};
    std::sort(order.begin(), order.end(),
              [&](const std::string& a, const std::string& b) { return rts.at(a) < rts.at(b); });
    Real smallest = inf;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const Real rs = (rts.at(order[i + 1]) - rts.at(order[i])) /
                        (2 * (sigmas.at(order[i]) + sigmas.at(order[i + 1])));
        smallest = std::min(smallest, rs);
    }
    EXPECT_DOUBLE_EQ(s.resolution_score(), -smallest);
    EXPECT_EQ(resolution(3, 0.1, 3, 0.2), 0.0);
    EXPECT_EQ(resolution(3, 0, 4, 0), inf);
    EXPECT_EQ(resolution(4, 0.25, 3, 0.25), 1.0);
}

TEST(Bands, FailuresNamePlateNumbers) {
    const LCSetup none = setup_with();
    EXPECT_TRUE(none.plate_numbers.empty());
    for (const auto& msg :
         {failure_of([&] { none.predict_sigmas(); }), failure_of([&] { none.resolution_score(); }),
          failure_of([&] { predict_peaks(none, 2); })})
        EXPECT_EQ(msg.find("SetupError: "), 0u) << msg;
    const LCSetup empty_program =
        setup_with({{"plate_numbers", {1, 2, 3}}, {"step_phis", json::array()}});
    EXPECT_EQ(failure_of([&] { empty_program.resolution_score(); }).rfind("WalkError", 0), 0u);
    EXPECT_NE(failure_of([] {
                  predict_peaks(setup_with({{"plate_numbers", {1, 2, 3}}}), 3);
              }).find("no column 4"),
              std::string::npos);
}

TEST(Bands, PlateNumbersInTheDocument) {
    // Anywhere among the keys; the field keeps the numbers.
    json doc = json::object();
    doc["plate_numbers"] = {3000, 2000.5, 1};
    const json builtin = test::builtin_document();
    for (const auto& item : builtin.items()) doc[item.key()] = item.value();
    EXPECT_EQ(lcsetup_from_json(doc).plate_numbers, (RealVector{3000, 2000.5, 1}));

    struct Row {
        const char* what;
        json value;
        const char* named;
    };
    const Row rows[] = {
        {"not an array", 3000, "'plate_numbers'"},
        {"a string entry", {3000, "x", 1}, "'plate_numbers[1]'"},
        {"too short", {3000, 3000}, "one entry per column (3), not 2"},
        {"empty", json::array(), "one entry per column (3), not 0"},
        {"zero", {3000, 0, 1}, "'plate_numbers[1]'"},
        {"negative", {3000, 1, -5}, "'plate_numbers[2]'"},
    };
    for (const Row& row : rows) {
        const std::string msg = failure_of([&] { setup_with({{"plate_numbers", row.value}}); });
        EXPECT_EQ(msg.rfind("SetupError: ", 0), 0u) << row.what << " -> " << msg;
        EXPECT_NE(msg.find(row.named), std::string::npos) << row.what << " -> " << msg;
    }
    for (Real bad : {inf, std::nan("")}) {
        const std::string msg =
            failure_of([&] { one_substance({1}, {1}, {1}, {0.5}, {1}, {bad}); });
        EXPECT_NE(msg.find("'plate_numbers[0]'"), std::string::npos) << msg;
    }
    // Other unknown keys still fail.
    EXPECT_NE(failure_of([] {
                  setup_with({{"plate_number", {1, 2, 3}}});
              }).find("unexpected key 'plate_number'"),
              std::string::npos);
}

TEST(Chromatogram, TraceLabelsAndRanges) {
    const LCSetup s = setup_with({{"plate_numbers", {3000, 3000, 3000}}});
    const auto peaks = predict_peaks(s, 2);
    ASSERT_EQ(peaks.size(), 3u);
    const auto sigmas = s.predict_sigmas();
    for (const Peak& p : peaks) {
        EXPECT_EQ(p.time, s.predict_rt(p.name)) << p.name;
        EXPECT_EQ(p.sigma, sigmas.at(p.name)) << p.name;
    }
    Axes axes;
    plot_chromatogram(peaks, s.run_time, axes);
    ASSERT_EQ(axes.lines.size(), 1u);
    const Line& trace = axes.lines[0];
    // Unit-area peaks: the trace integrates to the number of peaks (all
    // three lie well inside the run).
    Real area = 0.0;
    for (std::size_t i = 0; i + 1 < trace.x.size(); ++i) {
        ASSERT_LT(trace.x[i], trace.x[i + 1]);
        area += 0.5 * (trace.y[i] + trace.y[i + 1]) * (trace.x[i + 1] - trace.x[i]);
    }
    EXPECT_NEAR(area, 3.0, 1e-3);  // the trapezoid rule at a quarter sigma
    // Every peak is sampled at least every quarter sigma around its apex.
    for (const Peak& p : peaks) {
        int near = 0;
        for (Real x : trace.x) near += std::abs(x - p.time) <= 2 * p.sigma;
        EXPECT_GE(near, 16) << p.name;
    }
    ASSERT_EQ(axes.texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(axes.texts[i].text, peaks[i].name);
        EXPECT_EQ(axes.texts[i].x, peaks[i].time);
        EXPECT_NEAR(axes.texts[i].y, 1 / (peaks[i].sigma * std::sqrt(2 * 3.141592653589793)), 1e-6)
            << peaks[i].name;
    }
    EXPECT_EQ(axes.xmin, 0.0);
    EXPECT_EQ(axes.xmax, 10.0);
    EXPECT_EQ(axes.xlabel, "Time (min)");
    EXPECT_EQ(axes.ylabel, "Signal");
}

TEST(Chromatogram, ZeroWidthAndVeryNarrowPeaks) {
    const std::vector<Peak> peaks = {
        {"wide", 2.0, 0.5}, {"narrow", 5.0, 1e-9}, {"zero", 7.0, 0.0}, {"tiny", 8.0, 1e-320}};
    Axes axes;
    plot_chromatogram(peaks, 10.0, axes);
    for (const Line& line : axes.lines)
        for (Real y : line.y) ASSERT_TRUE(std::isfinite(y));
    // The trace, then the two peaks too narrow for a number as lines.
    ASSERT_EQ(axes.lines.size(), 3u);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(axes.lines[i].x[0], axes.lines[i].x[1]);
        EXPECT_EQ(axes.lines[i].y[0], 0.0);
        EXPECT_EQ(axes.lines[i].y[1], axes.ymax / 1.1);
    }
    // The narrow peak still reaches its height at the apex.
    const Line& trace = axes.lines[0];
    Real top = 0;
    for (std::size_t i = 0; i < trace.x.size(); ++i)
        if (std::abs(trace.x[i] - 5.0) < 1e-8) top = std::max(top, trace.y[i]);
    EXPECT_NEAR(top, 1 / (1e-9 * std::sqrt(2 * 3.141592653589793)), 1e-6 * top);
}

}  // namespace
}  // namespace mirvane
