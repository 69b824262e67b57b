/*
 * Tests that the trajectory, step and histogram plots fill an Axes with the expected lines,
 * ranges, labels and tooltips. The first tests draw the built-in setup from the fixtures and
 * compare each line with expect_line. The trajectory diagram draws in a fixed order: the dead-time
 * line, then the column outlets, the switching fronts and the substance paths; the steps diagram
 * draws markers, the staircase and two bounds. Later tests cover tooltips, setups with laboratory
 * units, edge cases with one step or no substances, a setup whose walk throws, and how the
 * histogram places its threshold.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "mirvane/draw/axes.h"
#include "mirvane/draw/histogram.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::setup_with;

// Colours are compared with EXPECT_EQ, not within a tolerance, so a line's colour must match these
// values exactly.
const Rgb grey{0.5, 0.5, 0.5}, dark_red{0.5, 0, 0}, black{0, 0, 0}, blue{0, 0, 1}, red{1, 0, 0};

// Compares one drawn line with the expected points, within tol, and its width, colour and label
// exactly. Pass tol = 0 to require the very same doubles.
void expect_line(const Line& l, const RealVector& x, const RealVector& y, Real width, Rgb color,
                 const std::string& label, const std::string& what, Real tol = 1e-12) {
    // The sizes are asserted first so that the loop below never indexes past either vector. A
    // failed ASSERT here returns only from this helper, so the calling test goes on.
    ASSERT_EQ(l.x.size(), x.size()) << what;
    ASSERT_EQ(l.y.size(), y.size()) << what;
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(l.x[i], x[i], tol) << what << " x " << i;
        EXPECT_NEAR(l.y[i], y[i], tol) << what << " y " << i;
    }
    EXPECT_EQ(l.width, width) << what;
    EXPECT_EQ(l.color, color) << what;
    EXPECT_EQ(l.label, label) << what;
}

TEST(Plots, TrajectoryDiagramOfTheBuiltInSetup) {
    const LCSetup s = setup_with();
    Axes axes;
    s.plot_trajectories(axes);
    // The dead-time line climbs dz = 15 / 70.99 ≈ 0.2113 over the 15 units of position, the same
    // figure its tooltip reports.
    const Real dz = 15 / 70.99;
    // 1 dead-time line + 3 outlets + 4 fronts + 3 paths = 11 lines, in that order.
    ASSERT_EQ(axes.lines.size(), 1u + 3 + 4 + 3);
    expect_line(axes.lines[0], {0, 15}, {0, dz}, 1.5, grey, "", "dead time");
    // The outlets stand at positions 5, 10 and 15 and run upright over the whole time range, 0 to
    // 10.
    for (int c = 0; c < 3; ++c)
        expect_line(axes.lines[1 + c], {5.0 * (c + 1), 5.0 * (c + 1)}, {0, 10}, 0.75, dark_red, "",
                    "outlet " + std::to_string(c));
    // The fronts leave position 0 at times 2, 4, 6 and 8 and rise by dz, so each runs parallel to
    // the dead-time line.
    for (int k = 0; k < 4; ++k)
        expect_line(axes.lines[4 + k], {0, 15}, {2.0 * (k + 1), 2.0 * (k + 1) + dz}, 0.75, black,
                    "", "front " + std::to_string(k));
    const char* names[] = {"A", "B", "C"};
    const std::size_t points[] = {6, 7, 7};
    // The paths must equal predict_trajectory's points exactly (tol 0), with position zs on x and
    // time ts on y.
    for (int i = 0; i < 3; ++i) {
        const Trajectory tr = s.predict_trajectory(names[i]);
        ASSERT_EQ(tr.zs.size(), points[i]);
        expect_line(axes.lines[8 + i], tr.zs, tr.ts, 1.5, blue, names[i], names[i], 0);
    }
    EXPECT_TRUE(axes.has_xrange && axes.has_yrange);
    EXPECT_EQ(axes.xmin, 0);
    EXPECT_EQ(axes.xmax, 15);
    EXPECT_EQ(axes.ymin, 0);
    EXPECT_EQ(axes.ymax, 10);
    EXPECT_EQ(axes.xlabel, "Position");
    EXPECT_EQ(axes.ylabel, "Time");
}

TEST(Plots, StepsDiagramOfTheBuiltInSetup) {
    const LCSetup s = setup_with();
    Axes axes;
    s.plot_steps(axes);
    // The x axis ends at run time minus dead time: 10 - 0.2113 ≈ 9.78870.
    const Real max_tau = 10 - 15 / 70.99;
    // 3 exit markers, 1 staircase and 2 bounds.
    ASSERT_EQ(axes.lines.size(), 3u + 1 + 2);
    // Each marker is the exit time less the dead time; for A this is 4.4740 - 0.2113 ≈ 4.2627.
    const Real markers[] = {4.26267, 6.00177, 6.85810};
    for (int i = 0; i < 3; ++i) {
        // Only five decimals are known, so x is checked loosely here, and expect_line then reuses
        // the drawn x to check the line's shape.
        EXPECT_NEAR(axes.lines[i].x[0], markers[i], 5e-6);
        expect_line(axes.lines[i], {axes.lines[i].x[0], axes.lines[i].x[0]}, {0, 1.1}, 1.5, blue,
                    "", "marker " + std::to_string(i));
    }
    // Each phi holds until its switching time and jumps upright at 2, 4, 6 and 8. The final level,
    // 1, runs to max_tau.
    expect_line(axes.lines[3], {0, 2, 2, 4, 4, 6, 6, 8, 8, max_tau},
                {0.3, 0.3, 0.325, 0.325, 0.35, 0.35, 0.375, 0.375, 1, 1}, 2.0, black, "",
                "staircase");
    // The optimizer's phi bounds are drawn as horizontal red lines across the whole x range.
    expect_line(axes.lines[4], {0, max_tau}, {s.min_phi, s.min_phi}, 0.5, red, "", "lower bound");
    expect_line(axes.lines[5], {0, max_tau}, {s.max_phi, s.max_phi}, 0.5, red, "", "upper bound");
    EXPECT_NEAR(max_tau, 9.78870, 5e-6);
    EXPECT_NEAR(s.min_phi, 0.26398, 5e-6);
    EXPECT_NEAR(s.max_phi, 0.46633, 5e-6);
    EXPECT_EQ(axes.xmin, 0);
    EXPECT_EQ(axes.xmax, max_tau);
    EXPECT_EQ(axes.ymin, 0);
    // ymax is 1.1 times the highest phi drawn; here the staircase ends at 1.
    EXPECT_EQ(axes.ymax, 1.1);
    EXPECT_EQ(axes.xlabel, "Inlet time / Retention time - dead time");
    EXPECT_EQ(axes.ylabel, "Phi");
}

// What each line is, in words for the pointer: the substance's name on its
// path and on its exit, the bounds' meaning, the axes' units. The drawn
// labels stay as they are (checked above).
TEST(Plots, EveryLineAndAxisSaysWhatItIs) {
    const LCSetup s = setup_with();
    Axes paths, steps;
    s.plot_trajectories(paths);
    s.plot_steps(steps);
    // Holds a reference into paths or steps, which outlive rows.
    struct Row {
        const char* what;
        const Line& line;
        const char* tip;
    };
    // Lines are picked by index: paths.lines[1] and [3] are the first and third outlets, and
    // paths.lines[5] is the second front, which leaves at 4.
    const Row rows[] = {
        {"dead time", paths.lines[0],
         "Dead time: the eluent injected at 0 leaves the chain at 0.2113"},
        {"outlet 1", paths.lines[1], "Outlet of column 1"},
        {"outlet 3", paths.lines[3], "Outlet of column 3"},
        {"front 2", paths.lines[5], "Switch to the next phi at 4.0000"},
        {"path A", paths.lines[8], "A: leaves the chain at 4.4740"},
        {"path C", paths.lines[10], "C: leaves the chain at 7.0694"},
        {"exit A", steps.lines[0], "A: carried out by the eluent injected at 4.2627"},
        {"exit C", steps.lines[2], "C: carried out by the eluent injected at 6.8581"},
        {"staircase", steps.lines[3], "phi at the inlet, as a fraction (0.3 is 30 %)"},
        {"lower bound", steps.lines[4], "Lowest phi the phi optimizer tries (0.2640)"},
        {"upper bound", steps.lines[5], "Highest phi the phi optimizer tries (0.4663)"},
    };
    // A tip need only contain the phrase; any other words around it are free.
    for (const Row& row : rows)
        EXPECT_NE(row.line.tip.find(row.tip), std::string::npos)
            << row.what << ": \"" << row.line.tip << "\"";
    // The references point at the tip strings inside paths and steps.
    const std::pair<const std::string&, const char*> axes_tips[] = {
        {paths.xtip, "in the unit of column_lengths"},
        {paths.ytip, "in the unit of run_time"},
        {steps.xtip, "Inlet time of the eluent"},
        {steps.ytip, "0.3 is 30 %"},
    };
    for (const auto& [tip, words] : axes_tips)
        EXPECT_NE(tip.find(words), std::string::npos) << "\"" << tip << "\"";
    // With the columns in laboratory units, the units are named.
    auto doc = test::builtin_document();
    doc.erase("column_lengths");
    doc.erase("v0");
    doc["hardware"] = json::parse(R"({"flow": 1, "columns": [
        {"length": 50, "inner_diameter": 2.1, "particle_size": 1.7},
        {"length": 50, "inner_diameter": 2.1, "particle_size": 1.7},
        {"length": 50, "inner_diameter": 2.1, "particle_size": 1.7}]})");
    const LCSetup lab = lcsetup_from_json(doc);
    Axes lab_paths;
    lab.plot_trajectories(lab_paths);
    EXPECT_NE(lab_paths.xtip.find("mL of hold-up volume"), std::string::npos) << lab_paths.xtip;
    EXPECT_NE(lab_paths.ytip.find("in min"), std::string::npos) << lab_paths.ytip;
    // The drawn label does not change with the units; only the tip does.
    EXPECT_EQ(lab_paths.xlabel, "Position");
}

TEST(Plots, StaircaseEdgesAndNoSubstances) {
    // One step; surplus switching times draw no front and no stair.
    const LCSetup one = setup_with({{"step_phis", {0.4}}, {"step_times", {3, 5, 7}}});
    Axes steps, paths;
    one.plot_steps(steps);
    one.plot_trajectories(paths);
    // Both setups in this test leave run_time and the columns alone, so this max_tau also serves
    // the second setup below.
    const Real max_tau = one.run_time - one.dead_time;
    // 0.4 until 3, then jumps to 1 until max_tau.
    expect_line(steps.lines[3], {0, 3, 3, max_tau}, {0.4, 0.4, 1, 1}, 2.0, black, "", "N = 1");
    // With a single front, the count is 1 + 3 + 1 + 3 = 8.
    EXPECT_EQ(paths.lines.size(), 1u + 3 + 1 + 3);

    // No substances: no paths, no markers; with N = 0 a single run at end_phi.
    const LCSetup none =
        setup_with({{"substances", json::array()}, {"step_phis", json::array()}, {"end_phi", 0.8}});
    Axes s2, p2;
    none.plot_steps(s2);
    none.plot_trajectories(p2);
    // Only the staircase and the two bounds remain; there are no markers.
    ASSERT_EQ(s2.lines.size(), 3u);
    expect_line(s2.lines[0], {0, max_tau}, {0.8, 0.8}, 2.0, black, "", "N = 0");
    // The dead-time line and the 3 outlets only, with no fronts or paths.
    EXPECT_EQ(p2.lines.size(), 1u + 3);
    EXPECT_EQ(p2.xlabel, "Position");
    // 1.1 × end_phi 0.8 = 0.88.
    EXPECT_NEAR(s2.ymax, 0.88, 1e-15);
}

TEST(Plots, FailingWalkDrawsNothing) {
    // A gets two ln kw values where B and C get three; this makes both plots throw.
    const LCSetup s =
        setup_with({{"logkw_values", {{"A", {1, 2}}, {"B", {1, 2, 3}}, {"C", {1, 2, 3}}}}});
    // Member-function pointers let both plots run through the same checks.
    const std::pair<const char*, void (LCSetup::*)(Axes&) const> plots[] = {
        {"steps", &LCSetup::plot_steps}, {"trajectories", &LCSetup::plot_trajectories}};
    for (const auto& [which, plot] : plots) {
        SCOPED_TRACE(which);
        Axes axes;
        EXPECT_THROW((s.*plot)(axes), Error);
        // The plot throws before it draws anything, so the Axes stays as it was constructed: no
        // lines, ranges or labels.
        EXPECT_TRUE(axes.lines.empty());
        EXPECT_FALSE(axes.has_xrange || axes.has_yrange);
        EXPECT_TRUE(axes.xlabel.empty() && axes.ylabel.empty());
    }
}

// The bins fill the x axis; the threshold widens it only when it lies near
// the values, and is otherwise named at the edge it lies beyond.
TEST(Plots, HistogramSpansTheAxis) {
    struct Row {
        const char* what;
        RealVector values;
        Real threshold;
        const char* text;  // "" when the threshold is a line
    };
    const Row rows[] = {
        {"threshold far below", {6.8, 6.9, 6.9, 7.0, 7.1}, 1.5, "\u2190 threshold 1.50"},
        {"threshold far above", {0.2, 0.3, 0.5}, 1.5, "threshold 1.50 \u2192"},
        {"threshold among the values", {0.0, 1.0, 2.0, 30.0}, 1.5, ""},
        {"threshold just below", {1.6, 2.0, 2.6}, 1.5, ""},
        {"all equal, threshold far", {7.0, 7.0}, 1.5, "\u2190 threshold 1.50"},
    };
    for (const Row& row : rows) {
        Axes axes;
        plot_histogram(row.values, row.threshold, 30, axes);
        ASSERT_TRUE(axes.has_xrange && axes.has_yrange) << row.what;
        const Line& bins = axes.lines[0];
        // The first and last x of the bins line are the outer edges of the binned span.
        const Real first = bins.x.front(), last = bins.x.back();
        const Real axis = axes.xmax - axes.xmin;
        // An empty expected text means the threshold is drawn as a line and not named as text.
        const bool drawn = std::string(row.text).empty();
        if (drawn) {
            ASSERT_EQ(axes.lines.size(), 2u) << row.what;
            EXPECT_TRUE(axes.texts.empty()) << row.what;
            EXPECT_EQ(axes.lines[1].x, (RealVector{row.threshold, row.threshold})) << row.what;
            EXPECT_GE(row.threshold, axes.xmin) << row.what;
            EXPECT_LE(row.threshold, axes.xmax) << row.what;
        } else {
            ASSERT_EQ(axes.lines.size(), 1u) << row.what;
            ASSERT_EQ(axes.texts.size(), 1u) << row.what;
            EXPECT_EQ(axes.texts[0].text, row.text) << row.what;
            // The text stands inside the axes, above the tallest bin.
            const Real tallest = *std::max_element(bins.y.begin(), bins.y.end());
            EXPECT_GT(axes.texts[0].x, axes.xmin) << row.what;
            EXPECT_LT(axes.texts[0].x, axes.xmax) << row.what;
            EXPECT_GT(axes.texts[0].y, tallest) << row.what;
            EXPECT_LT(axes.texts[0].y, axes.ymax) << row.what;
            // The bins take the axis but its 5 % margins.
            EXPECT_NEAR(first, axes.xmin + axis / 1.1 * 0.05, 1e-9 * axis) << row.what;
            EXPECT_NEAR(last, axes.xmax - axis / 1.1 * 0.05, 1e-9 * axis) << row.what;
        }
        // Every value is counted.
        Real counted = 0;
        // Reads y at indices 1, 3, 5 and so on, stopping short of the last point, so each bin's
        // height is counted once from the outline's point pairs; the total must equal the number
        // of values.
        for (std::size_t i = 1; i + 1 < bins.y.size(); i += 2) counted += bins.y[i];
        EXPECT_EQ(counted, static_cast<Real>(row.values.size())) << row.what;
    }
}

}  // namespace
}  // namespace mirvane
