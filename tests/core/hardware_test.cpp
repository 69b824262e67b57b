// The hardware section: the walk's frame from columns in laboratory units,
// the chain's pressure against closed forms and an independent quadrature,
// the faults it names, and the pump's limit in every target.
#include "mirvane/setup/hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mirvane/base/format.h"
#include "mirvane/draw/resolution_map.h"
#include "mirvane/io/hardware_document.h"
#include "mirvane/model/pressure.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/search.h"
#include "mirvane/setup/targets.h"
#include "mirvane/setup/warnings.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;

// Used only by darcy_bar, to turn an inner diameter into the cross-section area of the bed.
constexpr Real pi = 3.14159265358979323846;

// Relative error of got against expected; an expected of zero gives an infinite or NaN result,
// which fails every EXPECT_LT it feeds.
Real rel(Real got, Real expected) { return std::abs(got - expected) / std::abs(expected); }

// Two columns of different diameters in one chain: 2.1 x 100 mm of 1.7 um
// particles (the default porosities), then 4.6 x 150 mm of 5 um (total
// porosity 0.7, external 0.38); 0.5 mL/min; three substances with plate
// numbers and tolerances, so that every target is usable.
json hardware_document() {
    // Each substance has two logkw and two s values because the chain has two columns, and
    // plate_numbers has one entry per column. The dwell volume of 0.4 mL at 0.5 mL/min is 0.8 min
    // of dwell, and the extra-column volume of 0.02 mL is 0.04 min.
    return json::parse(R"({
        "substances": ["P", "Q", "R"],
        "hardware": {
            "flow": 0.5, "temperature": 30, "organic": "acetonitrile",
            "dwell_volume": 0.4, "extra_column_volume": 0.02,
            "columns": [
                {"length": 100, "inner_diameter": 2.1, "particle_size": 1.7},
                {"length": 150, "inner_diameter": 4.6, "particle_size": 5,
                 "total_porosity": 0.7, "external_porosity": 0.38}
            ]
        },
        "logkw_values": {"P": [2.0, 2.2], "Q": [2.6, 2.7], "R": [3.1, 3.3]},
        "s_values": {"P": [3.0, 3.2], "Q": [3.6, 3.7], "R": [4.1, 4.3]},
        "logk_factor": 2.30259, "max_logk": 3,
        "step_phis": [0.3, 0.45, 0.6], "step_times": [2, 8, 14], "ramp_times": [4, 4, 4],
        "end_phi": 0.9, "run_time": 40,
        "plate_numbers": [15000, 12000],
        "tolerances": {"step_times": 0.02, "step_phis": 0.002}
    })");
}

// Parses a fresh document on every call, so one test's edit never carries into the next; an empty
// change builds the document as written.
LCSetup hardware_setup(const std::function<void(json&)>& change = {}) {
    json doc = hardware_document();
    if (change) change(doc);
    return lcsetup_from_json(doc);
}

// The viscosity as the issue of the hardware section gives it, typed here
// apart from the model's own.
Real chen_horvath(bool methanol, Real phi, Real celsius) {
    // The form works in kelvin: 25 C becomes 298.15 K.
    const Real T = celsius + 273.15;
    // ln(eta) = phi(a1 + b1/T) + (1 - phi)(a2 + b2/T) + phi(1 - phi)(a3 + b3/T), in cP. At phi 0
    // only the a2, b2 term is left, so even pure water takes the chosen organic's constants. For
    // acetonitrile at 25 C this is -5.414 + 1566/298.15 = -0.1616, and exp gives 0.851 cP.
    const Real a1 = methanol ? -4.597 : -3.476, b1 = methanol ? 1211 : 726;
    const Real a2 = methanol ? -5.961 : -5.414, b2 = methanol ? 1736 : 1566;
    const Real a3 = methanol ? -6.215 : -1.762, b3 = methanol ? 2809 : 929;
    return std::exp(phi * (a1 + b1 / T) + (1 - phi) * (a2 + b2 / T) +
                    phi * (1 - phi) * (a3 + b3 / T));
}

// Kozeny-Carman and Darcy in SI units, column by column: bar at viscosity
// `eta` cP along the whole column.
struct Bed {
    // Lengths and diameters are in mm and particle sizes in um. external is the interparticle
    // porosity that the Kozeny-Carman factor uses.
    Real length_mm, diameter_mm, particle_um, external;
};
// Pressure drop of one packed column at a uniform viscosity. It is linear in flow, length and eta,
// so columns in series add and doubling the flow doubles the bar.
Real darcy_bar(const Bed& b, Real flow_ml_min, Real eta_cp) {
    // mm^2 to m^2: 2.1 mm gives 3.4636 mm^2, or 3.4636e-6 m^2.
    const Real area = pi * b.diameter_mm * b.diameter_mm / 4 * 1e-6;
    // mL/min to m^3/s, divided by the area: 0.5 mL/min through 2.1 mm gives about 2.406e-3 m/s.
    const Real superficial = flow_ml_min * 1e-6 / 60 / area;
    const Real dp = b.particle_um * 1e-6, e = b.external;
    // 180 (1 - e)^2 / (e^3 dp^2) is the Kozeny-Carman flow resistance. For the 1.7 um bed at e =
    // 0.4 it is about 3.50e14 per m^2. Times u, times L (0.1 m) and times eta (8.51e-4 Pa s for
    // water at 25 C) it comes to about 7.17e7 Pa.
    const Real pascal = 180 * (1 - e) * (1 - e) / (e * e * e * dp * dp) * superficial *
                        (b.length_mm * 1e-3) * (eta_cp * 1e-3);
    // Pa to bar: the worked bed above needs about 717 bar.
    return pascal / 1e5;
}

// The setup keeps each column's hold-up volume in mL as its length and the flow as v0, so every
// time in the frame is a volume divided by the flow.
TEST(Hardware, TheFrameIsTheHoldUpVolumesAndTheFlow) {
    const LCSetup s = hardware_setup();
    // By hand: 0.64 x pi (2.1 mm)^2 / 4 x 100 mm = 221.6707776 mm^3, and
    // 0.7 x pi (4.6 mm)^2 / 4 x 150 mm = 1744.997639 mm^3.
    const Real v0 = 0.2216707776373, v1 = 1.744997639436;
    ASSERT_EQ(s.column_lengths.size(), 2u);
    // 221.67 mm^3 is 0.22167 mL, the figure in v0.
    EXPECT_LT(rel(s.column_lengths[0], v0), 1e-11);
    EXPECT_LT(rel(s.column_lengths[1], v1), 1e-11);
    // The chain the pressure and retention models walk must carry the same volumes as the setup.
    EXPECT_EQ(s.chain().lengths, s.column_lengths);
    EXPECT_EQ(s.v0, 0.5);
    // (0.2217 + 1.7450) / 0.5, about 3.933 min.
    EXPECT_LT(rel(s.dead_time, (v0 + v1) / 0.5), 1e-12);
    EXPECT_LT(rel(s.instrument.dwell_time, 0.4 / 0.5), 1e-15);
    EXPECT_LT(rel(s.instrument.extra_column_time, 0.02 / 0.5), 1e-15);
    // The wider column holds 7.9 times the volume though it is only 1.5
    // times as long: its hold-up time is that much longer.
    EXPECT_LT(rel(s.chain().lengths[1] / s.chain().lengths[0], v1 / v0), 1e-11);
    // Plate heights in the frame: volume per plate.
    EXPECT_LT(rel(s.plate_heights()[0], v0 / 15000), 1e-11);
    // Plate numbers come from the document: 0.2217 / 15000 is about 1.48e-5 mL, and 1.745 / 12000
    // about 1.45e-4 mL.
    EXPECT_LT(rel(s.plate_heights()[1], v1 / 12000), 1e-11);
}

// With phi the same at every step and at the end, the dwell and the step times cannot change the
// eluent, so retention reduces to a sum over the columns.
TEST(Hardware, AnIsocraticRunCrossesEachColumnInItsHoldUpTimes) {
    // Constant phi: each column takes t0_c (1 + k_c), whatever its diameter;
    // the detector adds the extra-column time.
    LCSetup s = hardware_setup([](json& d) {
        d["step_phis"] = {0.4, 0.4, 0.4};
        d["end_phi"] = 0.4;
        // With no ramp_times the document gives no ramps, and the steps are all 0.4 anyway.
        d.erase("ramp_times");
    });
    // Per-column hold-up times at 0.5 mL/min: about 0.443 and 3.490 min.
    const Real t0[2] = {0.2216707776373 / 0.5, 1.744997639436 / 0.5};
    // Each name is copied into a std::string, because predict_rt and logkw_values.at are looked up
    // by name.
    for (const std::string name : {"P", "Q", "R"}) {
        Real expected = 0.02 / 0.5;
        // k_c = exp(logkw_c - S_c phi). For P: exp(2.0 - 1.2) = 2.226 and exp(2.2 - 1.28) = 2.509.
        // The total is 0.04 + 0.443 x 3.226 + 3.490 x 3.509, about 13.72 min.
        for (std::size_t c = 0; c < 2; ++c)
            expected +=
                t0[c] * (1 + std::exp(s.logkw_values.at(name)[c] - s.s_values.at(name)[c] * 0.4));
        EXPECT_LT(rel(s.predict_rt(name), expected), 1e-11) << name;
    }
}

TEST(Hardware, ViscosityMatchesTheValuesOfTheChenHorvathForm) {
    // Water with acetonitrile's constants at 25 C: 0.85 cP.
    const Eluent acetonitrile{Organic::acetonitrile, 25.0};
    EXPECT_NEAR(acetonitrile.viscosity(0.0), 0.85, 0.005);
    // Methanol-water peaks near 1.6 cP at phi 0.4.
    const Eluent methanol{Organic::methanol, 25.0};
    // top and where start at zero, which the first sampled viscosity always exceeds.
    Real top = 0.0, where = 0.0;
    // 1001 points, phi 0 to 1 in steps of 0.001.
    for (int i = 0; i <= 1000; ++i) {
        const Real phi = i / 1000.0;
        // The strict comparison keeps the first phi of a tie.
        if (methanol.viscosity(phi) > top) top = methanol.viscosity(phi), where = phi;
    }
    EXPECT_NEAR(top, 1.6, 0.05);
    EXPECT_NEAR(where, 0.42, 0.05);
    // highest_viscosity over the whole range must land within 1e-5 of the grid's best, so its own
    // search must be at least as fine as this scan.
    EXPECT_LT(rel(methanol.highest_viscosity(0.0, 1.0), top), 1e-5);
    // 0.8 to 0.9 lies past the maximum near 0.42, where methanol-water thins as phi grows, so the
    // top of the interval is its lower end, exactly.
    EXPECT_EQ(methanol.highest_viscosity(0.8, 0.9), methanol.viscosity(0.8));
    // The form itself, row by row.
    struct Row {
        Organic organic;
        Real celsius, phi;
    };
    // Both ends of phi, a range of temperatures from 5 to 80 C, and points near each peak.
    const Row rows[] = {{Organic::acetonitrile, 25, 0.0}, {Organic::acetonitrile, 25, 0.2},
                        {Organic::acetonitrile, 60, 0.7}, {Organic::acetonitrile, 5, 1.0},
                        {Organic::methanol, 25, 0.4},     {Organic::methanol, 40, 0.05},
                        {Organic::methanol, 80, 0.95},    {Organic::methanol, 25, 1.0}};
    for (const Row& r : rows) {
        const bool m = r.organic == Organic::methanol;
        // A tolerance of 1e-13 leaves room for rounding only, so the model must use this same form
        // with the same constants.
        EXPECT_LT(
            rel(Eluent{r.organic, r.celsius}.viscosity(r.phi), chen_horvath(m, r.phi, r.celsius)),
            1e-13)
            << (m ? "methanol" : "acetonitrile") << " at " << r.celsius << " C, phi " << r.phi;
    }
}

TEST(Hardware, IsocraticPressureIsTheClosedForm) {
    struct Row {
        const char* what;
        const char* organic;
        Real celsius, phi, flow;
    };
    // Rows vary the organic, the temperature, phi and the flow, so a wrong unit in any of them
    // shows.
    const Row rows[] = {{"water at 25 C", "acetonitrile", 25, 0.0, 0.5},
                        {"40 % acetonitrile at 30 C", "acetonitrile", 30, 0.4, 0.5},
                        {"50 % methanol at 40 C, faster", "methanol", 40, 0.5, 1.3},
                        {"methanol alone at 25 C", "methanol", 25, 1.0, 0.2}};
    // The first column takes the default external porosity of 0.4, and the second the 0.38 given
    // in the document.
    const Bed beds[] = {{100, 2.1, 1.7, 0.4}, {150, 4.6, 5, 0.38}};
    for (const Row& r : rows) {
        const LCSetup s = hardware_setup([&](json& d) {
            d["hardware"]["organic"] = r.organic;
            d["hardware"]["temperature"] = r.celsius;
            d["hardware"]["flow"] = r.flow;
            d["step_phis"] = {r.phi, r.phi, r.phi};
            d["end_phi"] = r.phi;
        });
        // phi never changes, so one viscosity holds over the whole chain and the whole run.
        const Real eta = chen_horvath(std::string(r.organic) == "methanol", r.phi, r.celsius);
        // Series columns carry the same flow, so their drops add.
        const Real expected = darcy_bar(beds[0], r.flow, eta) + darcy_bar(beds[1], r.flow, eta);
        const PressurePeak peak = s.highest_pressure();
        EXPECT_LT(rel(peak.max, expected), 1e-12) << r.what;
        EXPECT_EQ(peak.time, 0.0) << r.what << ": a constant pressure peaks at once";
        // pressure_curve(50) yields time and pressure pairs; under a constant eluent each sample
        // must equal the closed form.
        for (const auto& [t, p] : s.pressure_curve(50))
            EXPECT_LT(rel(p, expected), 1e-12) << r.what;
    }
    // The chain the issue of the hardware section starts from: three 2.1 x
    // 100 mm columns of 1.7 um at 0.5 mL/min need well over 1000 bar.
    const LCSetup three = hardware_setup([](json& d) {
        json column = {{"length", 100}, {"inner_diameter", 2.1}, {"particle_size", 1.7}};
        // Three copies of the first column, so the expected value is three times one bed.
        d["hardware"]["columns"] = {column, column, column};
        d["hardware"]["temperature"] = 25;
        d["plate_numbers"] = {15000, 15000, 15000};
        for (const char* key : {"logkw_values", "s_values"})
            for (auto& item : d[key].items()) item.value().push_back(item.value()[0]);
        // Water only, with acetonitrile's constants as the organic: 0.851 cP at 25 C.
        d["step_phis"] = {0.0, 0.0, 0.0};
        d["end_phi"] = 0.0;
    });
    const Real water = chen_horvath(false, 0.0, 25);
    // About 3 x 717, so roughly 2150 bar.
    EXPECT_LT(rel(three.highest_pressure().max, 3 * darcy_bar({100, 2.1, 1.7, 0.4}, 0.5, water)),
              1e-12);
    EXPECT_GT(three.highest_pressure().max, 1000.0);
}

// The pressure from its definition: along each column's length, the
// viscosity of the mixture that entered the chain x / flow earlier (x the
// hold-up volume up to there), by Simpson's rule over many points.
Real pressure_by_quadrature(const std::vector<Bed>& beds, const RealVector& volumes, Real flow,
                            bool methanol, Real celsius, const std::function<Real(Real)>& phi_at,
                            Real t) {
    // before collects the hold-up volume upstream of column c, so fluid at its inlet entered the
    // chain before/flow minutes earlier.
    Real sum = 0.0, before = 0.0;
    // Simpson's rule needs an even number of intervals; 40000 keeps its error far below the
    // tolerances the rows use.
    const int n = 40000;
    for (std::size_t c = 0; c < beds.size(); ++c) {
        auto eta = [&](Real s) {  // s from 0 to 1 along the column
            // Position s in column c lies before + s V_c into the chain. The liquid there left the
            // inlet that volume divided by the flow earlier, and phi_at gives the phi it had then.
            return chen_horvath(methanol, phi_at(t - (before + s * volumes[c]) / flow), celsius);
        };
        // Simpson weights: 1 at the two ends, 4 at odd points and 2 at even interior points.
        Real integral = eta(0.0) + eta(1.0);
        for (int i = 1; i < n; ++i) integral += (i % 2 ? 4.0 : 2.0) * eta(Real(i) / n);
        // With step h = 1/n the sum times h/3 is the integral over [0, 1], which is the mean along
        // the column.
        integral /= 3.0 * n;  // the mean viscosity along the column
        // Darcy's drop is linear in eta, so the column at its mean viscosity gives the same bar as
        // integrating the local pressure gradient.
        sum += darcy_bar(beds[c], flow, integral);
        before += volumes[c];
    }
    return sum;
}

TEST(Hardware, APressureUnderRampsMatchesAnIndependentQuadrature) {
    struct Row {
        const char* what;
        bool methanol;
        json program;  // keys replaced in the document
        // The phi at the chain's inlet at inlet time tau, from the program
        // as the row states it (dwell 1 min at 0.5 mL/min).
        std::function<Real(Real)> phi_at;
        // Simpson's rule is good to 1e-10 on the smooth row; a step costs it
        // about 1e-7.
        Real tolerance;
    };
    // Each phi_at holds a step's phi until its step time, then ramps over its ramp time to the
    // next phi, or to end_phi after the last step. The first row holds 0.05 until 0, then climbs
    // 0.9 / 20 = 0.045 per min to 0.95 at 20. Each lambda subtracts the 1 min dwell from the inlet
    // time.
    const std::vector<Row> rows = {
        {"a linear gradient in methanol, its peak inside the ramp",
         true,
         {{"step_phis", {0.05}}, {"step_times", {0}}, {"ramp_times", {20}}, {"end_phi", 0.95}},
         [](Real tau) { return std::clamp(0.05 + 0.045 * (tau - 1.0), 0.05, 0.95); },
         1e-7},
        {"steps and a ramp in acetonitrile",
         false,
         {{"step_phis", {0.1, 0.2, 0.6}},
          {"step_times", {3, 6, 10}},
          {"ramp_times", {0, 2, 0}},
          {"end_phi", 0.9}},
         [](Real tau) {
             // A dwell volume of 0.5 mL at 0.5 mL/min delays the pump's phi by 1 min at the inlet.
             const Real pump = tau - 1.0;
             if (pump < 3) return 0.1;
             if (pump < 6) return 0.2;
             // The 2 min ramp from 0.2 at 6 to 0.6 at 8 has a slope of 0.2 per min.
             if (pump < 8) return 0.2 + 0.2 * (pump - 6);
             if (pump < 10) return 0.6;
             // After the last step's time of 10, with ramp 0, phi jumps to end_phi.
             return 0.9;
         },
         2e-6},
        {"a switch that goes back counts at the time before, as a pump runs it",
         false,
         {{"step_phis", {0.1, 0.5, 0.3}},
          {"step_times", {5, 3, 9}},
          {"ramp_times", {0, 0, 0}},
          {"end_phi", 0.8}},
         [](Real tau) {
             const Real pump = tau - 1.0;
             // The steps are 0.1 until 5, then 0.5 until 3, which has already passed, then 0.3
             // until 9.
             if (pump < 5) return 0.1;
             if (pump < 9) return 0.3;  // the switch to 0.5 at 3 never runs
             return 0.8;
         },
         2e-6},
    };
    const std::vector<Bed> beds = {{100, 2.1, 1.7, 0.4}, {150, 4.6, 5, 0.38}};
    for (const Row& r : rows) {
        const LCSetup s = hardware_setup([&](json& d) {
            d["hardware"]["organic"] = r.methanol ? "methanol" : "acetonitrile";
            // Sets the 1 min delay the rows' phi_at functions assume.
            d["hardware"]["dwell_volume"] = 0.5;
            // Only the program keys the row names are overwritten; the rest of the document stays.
            for (const auto& item : r.program.items()) d[item.key()] = item.value();
        });
        // Built straight from the setup's parts, so the profile can be checked apart from
        // highest_pressure.
        const PressureProfile profile(s.chain(), s.inlet_program(), s.v0, s.hardware->eluent,
                                      s.run_time);
        auto independent = [&](Real t) {
            // The independent side gets the beds' geometry itself, but the hold-up volumes from
            // the setup; 30 C and 0.5 mL/min are the document's.
            return pressure_by_quadrature(beds, s.column_lengths, 0.5, r.methanol, 30, r.phi_at, t);
        };
        // Times before, inside and after the ramps and steps, up to the 40 min run time.
        for (Real t : {0.0, 2.5, 4.4, 7.3, 9.9, 12.0, 17.5, 24.0, 31.0, 40.0})
            EXPECT_LT(rel(profile.at(t), independent(t)), r.tolerance) << r.what << " at " << t;
        // The highest pressure against a scan of the definition, refined.
        Real best_t = 0.0, best = independent(0.0);
        // A coarse scan at 0.1 min over the run finds the peak to within a step.
        for (int i = 1; i <= 400; ++i)
            if (independent(0.1 * i) > best) best = independent(0.1 * i), best_t = 0.1 * i;
        // Brackets the scanned maximum by one step on each side, clipped to 0 to 40 min.
        Real lo = std::max(0.0, best_t - 0.1), hi = std::min(40.0, best_t + 0.1);
        // Golden-section search: each pass keeps 0.618 of the bracket, so 40 passes shrink 0.2 min
        // to about 1e-9 min.
        for (int it = 0; it < 40; ++it) {
            const Real a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
            (independent(a) < independent(b) ? lo : hi) = independent(a) < independent(b) ? a : b;
        }
        // Keeps the scan's value if the refined point is lower, as at a kink in the curve.
        best = std::max(best, independent(0.5 * (lo + hi)));
        const PressurePeak peak = s.highest_pressure();
        EXPECT_LT(rel(peak.max, best), r.tolerance) << r.what;
        // The reported time must reproduce the reported peak.
        EXPECT_LT(rel(profile.at(peak.time), peak.max), 1e-12) << r.what;
        // Asked only whether it passes a limit: the peak where it does,
        // nothing above the limit where it does not.
        EXPECT_EQ(profile.highest(0.99 * peak.max).max, peak.max) << r.what;
        // With a limit above the peak, it only has to stay at or below that limit.
        EXPECT_LE(profile.highest(1.01 * peak.max).max, 1.01 * peak.max) << r.what;
        LCSetup limited = s;
        limited.hardware->max_pressure = 0.99 * peak.max;
        // The excess is the peak minus the limit: 0.01 of the peak.
        EXPECT_LT(rel(limited.pressure_excess(), 0.01 * peak.max), 1e-9) << r.what;
        limited.hardware->max_pressure = peak.max;
        // A peak equal to the limit has no excess.
        EXPECT_EQ(limited.pressure_excess(), 0.0) << r.what;
    }
}

TEST(Hardware, FaultsNameTheMember) {
    struct Row {
        std::function<void(json&)> change;
        std::string message;
    };
    // Returns a reference into the document, so the rows' assignments edit it in place.
    auto column = [](json& d, int c) -> json& { return d["hardware"]["columns"][c]; };
    // Numbers in the messages print as reals (0 as 0.0, -1 as -1.0), and each path names the
    // member, down to the column's index.
    const std::vector<Row> rows = {
        {[&](json& d) { column(d, 1)["inner_diameter"] = -2.1; },
         "SetupError: 'hardware.columns[1].inner_diameter' must be a positive, finite number, "
         "not -2.1"},
        {[&](json& d) { column(d, 1)["inner_diameter"] = "2,1"; },
         "SetupError: 'hardware.columns[1].inner_diameter' must be a number, not \"2,1\""},
        {[&](json& d) { column(d, 0).erase("particle_size"); },
         "SetupError: missing keys in hardware.columns[0]: 'particle_size'"},
        {[&](json& d) { column(d, 0)["diameter"] = 2.1; },
         "SetupError: unexpected key 'diameter' in hardware.columns[0]"},
        {[&](json& d) { column(d, 0)["length"] = 0; },
         "SetupError: 'hardware.columns[0].length' must be a positive, finite number, not 0.0"},
        {[&](json& d) { column(d, 1)["total_porosity"] = 1; },
         "SetupError: 'hardware.columns[1].total_porosity' must be above 0 and below 1, not 1.0"},
        {[&](json& d) { column(d, 0)["external_porosity"] = 0; },
         "SetupError: 'hardware.columns[0].external_porosity' must be above 0 and below 1, not "
         "0.0"},
        {[&](json& d) { column(d, 1) = 4.6; },
         "SetupError: 'hardware.columns[1]' must be an object, not 4.6"},
        {[](json& d) { d["hardware"]["flow"] = 0; },
         "SetupError: 'hardware.flow' must be a positive, finite number, not 0.0"},
        {[](json& d) { d["hardware"].erase("flow"); },
         "SetupError: missing keys in hardware: 'flow'"},
        {[](json& d) { d["hardware"]["organic"] = "ethanol"; },
         "SetupError: 'hardware.organic' must be \"acetonitrile\" or \"methanol\", not "
         "\"ethanol\""},
        {[](json& d) { d["hardware"]["temperature"] = -300; },
         "SetupError: 'hardware.temperature' must be a finite temperature in degrees C above "
         "absolute zero (-273.15), not -300.0"},
        {[](json& d) { d["hardware"]["dwell_volume"] = -0.1; },
         "SetupError: 'hardware.dwell_volume' must be a finite number of at least 0, not -0.1"},
        {[](json& d) { d["hardware"]["extra_column_volume"] = -1; },
         "SetupError: 'hardware.extra_column_volume' must be a finite number of at least 0, not "
         "-1.0"},
        {[](json& d) { d["hardware"]["max_pressure"] = 0; },
         "SetupError: 'hardware.max_pressure' must be a positive, finite number, not 0.0"},
        {[](json& d) { d["hardware"]["pressure_limit"] = 400; },
         "SetupError: unexpected key 'pressure_limit' in hardware"},
        {[](json& d) { d["hardware"] = json::array({1}); },
         "SetupError: 'hardware' must be an object, not [1]"},
        {[](json& d) { d["hardware"]["columns"] = json::array(); },
         "SetupError: 'plate_numbers' must have one entry per column (0), not 2"},
        {[](json& d) {
             d["hardware"]["columns"] = json::array();
             // With plate_numbers gone as well, the empty list itself is reported, not the count
             // mismatch in the row before.
             d.erase("plate_numbers");
         },
         "SetupError: 'hardware.columns' must list at least one column"},
        {[](json& d) {
             // Hold-up volumes come only from the hardware, so each key that would give the frame
             // twice is refused.
             d["column_lengths"] = {10, 15};
         },
         "SetupError: 'column_lengths' cannot be given with 'hardware': each column's hold-up "
         "volume (mL, from hardware.columns) is its length"},
        {[](json& d) { d["v0"] = 2; },
         "SetupError: 'v0' cannot be given with 'hardware': the flow (hardware.flow, mL/min) is "
         "the walk's v0"},
        {[](json& d) { d["dwell_time"] = 1; },
         "SetupError: 'dwell_time' cannot be given with 'hardware': the dwell time is "
         "hardware.dwell_volume / hardware.flow"},
        {[](json& d) { d["extra_column_time"] = 0.1; },
         "SetupError: 'extra_column_time' cannot be given with 'hardware': the extra-column time "
         "is hardware.extra_column_volume / hardware.flow"},
        // With the hardware, nine keys are required: column_lengths and v0
        // are not.
        {[](json& d) {
             d.erase("run_time");
             // Both absent keys are reported in one message, substances before run_time.
             d.erase("substances");
         },
         "SetupError: missing keys in the setup document: 'substances', 'run_time'"},
    };
    for (const Row& r : rows) {
        // Every row starts from an unchanged document; the dumped document shows which row failed.
        json doc = hardware_document();
        r.change(doc);
        EXPECT_EQ(failure_of([&] { lcsetup_from_json(doc); }), r.message) << doc.dump();
    }
    // Without the hardware, column_lengths and v0 are missed as always.
    json plain = test::builtin_document();
    // The built-in document has no hardware section, so it still needs both keys.
    plain.erase("column_lengths");
    plain.erase("v0");
    EXPECT_EQ(failure_of([&] { lcsetup_from_json(plain); }),
              "SetupError: missing keys in the setup document: 'column_lengths', 'v0'");
}

TEST(Hardware, SetHardwareKeepsTheSetupOnAFault) {
    LCSetup s = hardware_setup();
    // A copy to compare with once both bad calls have failed.
    const LCSetup before = s;
    Hardware h = *s.hardware;
    // Validation on set_hardware uses the same member paths and wording as the document reader.
    h.columns[1].particle_size = std::numeric_limits<Real>::infinity();
    EXPECT_EQ(failure_of([&] { s.set_hardware(h); }),
              "SetupError: 'hardware.columns[1].particle_size' must be a positive, finite "
              "number, not inf");
    h = *before.hardware;
    // A third column against a two-column chain: set_hardware does not change how many columns
    // there are.
    h.columns.push_back(h.columns[0]);
    EXPECT_EQ(failure_of([&] { s.set_hardware(h); }),
              "SetupError: 'hardware.columns' has 3 columns and the setup's chain 2");
    // After two failed calls the volumes and the column count are still those from before.
    EXPECT_EQ(s.column_lengths, before.column_lengths);
    EXPECT_EQ(s.hardware->columns.size(), 2u);
    // set_flow checks its value as hardware.flow would be checked, and leaves v0 unchanged on
    // failure.
    EXPECT_EQ(failure_of([&] { s.set_flow(-1); }),
              "SetupError: 'hardware.flow' must be a positive, finite number, not -1.0");
    EXPECT_EQ(s.v0, before.v0);
    // A setup without hardware cannot compute a pressure; rfind with position 0 checks the
    // message's prefix only.
    LCSetup plain = test::setup_with();
    EXPECT_EQ(failure_of([&] { plain.highest_pressure(); }).rfind("SetupError: the pressure", 0),
              0u);
    // pressure_excess gives 0 for such a setup instead of failing.
    EXPECT_EQ(plain.pressure_excess(), 0.0);
}

// Programs of one phi from start to end: the pressure is the closed form.
void isocratic(LCSetup& s, Real phi) {
    // Step times 2, 8 and 14 as in the document; with end_phi set too, phi is constant over the
    // whole run.
    s.set_program({2, 8, 14}, {phi, phi, phi});
    s.end_phi = phi;
}

TEST(Hardware, AProgramOverTheLimitLosesInEveryTarget) {
    // In acetonitrile the viscosity is highest near phi 0.2: the program at
    // 0.2 needs more pressure than the one at 0.5, and the limit lies
    // between them.
    LCSetup within = hardware_setup(), over = hardware_setup();
    isocratic(within, 0.5);
    isocratic(over, 0.2);
    const Real p_within = within.highest_pressure().max, p_over = over.highest_pressure().max;
    // Guards the premise: if the order flipped, the midpoint limit below would not split the two
    // programs.
    ASSERT_LT(p_within, p_over);
    // The midpoint puts within below the limit and over above it by half the gap.
    for (LCSetup* s : {&within, &over}) s->hardware->max_pressure = 0.5 * (p_within + p_over);
    EXPECT_EQ(within.pressure_excess(), 0.0);
    // p_over - (p_within + p_over)/2 = (p_over - p_within)/2.
    EXPECT_LT(rel(over.pressure_excess(), 0.5 * (p_over - p_within)), 1e-12);
    for (const TargetEntry& t : target_table) {
        // The document gives plate numbers and tolerances, so each target must be usable.
        ASSERT_TRUE(target_usable(t, within)) << t.key;
        const Real a = target_value(t, within), b = target_value(t, over);
        EXPECT_LT(a, b) << t.key;
        // Calls the target's scoring member through its member pointer: under the limit no penalty
        // is added.
        EXPECT_EQ(a, (within.*t.score)()) << t.key << ": within the limit, the target itself";
        // Every target treats the over-limit program as worse, at or above the common penalty
        // floor.
        EXPECT_GE(b, pressure_penalty_floor) << t.key;
    }
    // The search scores the same way.
    const SearchTarget search = search_target(*find_target("resolution"));
    EXPECT_LT(search(within), search(over));
}

TEST(Hardware, ThePenaltyGrowsWithTheExcessAndAtTheLimitIsNone) {
    LCSetup s = hardware_setup();
    // 0.25 lies near acetonitrile's viscosity peak, so the pressure is high.
    isocratic(s, 0.25);
    const Real p = s.highest_pressure().max;
    const TargetEntry& resolution = *find_target("resolution");
    // Exactly at the limit is within it.
    s.hardware->max_pressure = p;
    EXPECT_EQ(s.pressure_excess(), 0.0);
    EXPECT_EQ(target_value(resolution, s), s.resolution_score());
    // Lower limits: more excess, a higher penalty, continuous in it.
    Real last = -std::numeric_limits<Real>::infinity();
    // Excesses of 0.001 to 50 bar, each against a limit that much below the peak.
    for (Real below : {0.001, 1.0, 10.0, 50.0}) {
        s.hardware->max_pressure = p - below;
        const Real v = target_value(resolution, s);
        EXPECT_GT(v, last) << below;
        // The target value matches pressure_penalty of the excess and the limit.
        EXPECT_LT(rel(v, pressure_penalty(below, p - below)), 1e-6) << below;
        // pressure_penalty_excess inverts it, recovering the excess from the value and the limit.
        EXPECT_LT(rel(*pressure_penalty_excess(v, p - below), below), 1e-6) << below;
        last = v;
    }
    // For a value of -3.2 with a 100 bar limit it returns an empty result.
    EXPECT_FALSE(pressure_penalty_excess(-3.2, 100.0));
}

TEST(Hardware, TheSearchMovesBackWithinTheLimit) {
    // The program starts where the viscosity is highest, and ends at 0.9.
    LCSetup s = hardware_setup();
    // end_phi stays at the document's 0.9.
    s.set_program({2, 8, 14}, {0.2, 0.2, 0.2});
    // A limit 3 % under the starting peak puts the start over it.
    s.hardware->max_pressure = 0.97 * s.highest_pressure().max;
    ASSERT_GT(s.pressure_excess(), 0.0);
    SearchOptions o;
    o.evaluations = 1500;
    // A fixed budget and seed keep the run repeatable.
    o.seed = 3;
    const SearchResult r = find_best_program(s, search_target(*find_target("resolution")), o);
    EXPECT_GE(r.start_value, pressure_penalty_floor);
    // The search lowers the value from at or above the floor to below it.
    EXPECT_LT(r.value, pressure_penalty_floor);
    LCSetup best = s;
    best.set_program(r.step_times, r.step_phis);
    // The program found, applied to a copy, must peak within the limit.
    EXPECT_LE(best.highest_pressure().max, *s.hardware->max_pressure);
    // Below the floor the value is exactly the resolution score, with no penalty added.
    EXPECT_EQ(r.value, best.resolution_score());
}

TEST(Hardware, OverTheLimitIsAWarningNamingMaxPressure) {
    LCSetup s = hardware_setup();
    // Counts the warnings that contain the text anywhere.
    auto with_text = [](const std::vector<std::string>& warnings, const std::string& text) {
        return std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
            return w.find(text) != std::string::npos;
        });
    };
    // Without max_pressure, nothing warns about it.
    EXPECT_EQ(with_text(setup_warnings(s), "max_pressure"), 0);
    const PressurePeak peak = s.highest_pressure();
    s.hardware->max_pressure = 0.5 * peak.max;
    // The peak prints in bar to one decimal and its time in minutes to two.
    EXPECT_EQ(with_text(setup_warnings(s), "the pressure reaches " + format_fixed(peak.max, 1) +
                                               " bar at " + format_fixed(peak.time, 2) +
                                               " min, above max_pressure (" +
                                               format_fixed(0.5 * peak.max, 1) + " bar)"),
              1);
    // Set on the member directly, so no validation runs; 0.7 is above the default total porosity
    // of 0.64, and setup_warnings reports it.
    s.hardware->columns[0].external_porosity = 0.7;
    EXPECT_EQ(with_text(setup_warnings(s),
                        "hardware.columns[0].external_porosity (0.7) is not below "
                        "hardware.columns[0].total_porosity (0.64)"),
              1);
}

TEST(Hardware, FlowAndTemperatureAreMapAxes) {
    // Flow and temperature exist as axes only through the hardware section.
    EXPECT_EQ(failure_of([] { map_axis(test::setup_with(), "flow"); }),
              "ValueError: a map moves 'flow' only with a 'hardware' section in the setup "
              "document");
    LCSetup s = hardware_setup();
    const MapAxis flow = map_axis(s, "flow"), temperature = map_axis(s, "temperature");
    EXPECT_EQ(flow.low, 0.25);
    EXPECT_EQ(flow.high, 1.0);
    EXPECT_EQ(temperature.low, 20.0);
    EXPECT_EQ(temperature.high, 80.0);
    EXPECT_EQ(map_value(s, flow), 0.5);
    EXPECT_EQ(map_value(s, temperature), 30.0);

    // The flow changes the frame: times scale with it, the volumes stay.
    const LCSetup before = s;
    // The flow moves v0 and every time derived from a volume.
    set_map_value(s, flow, 1.0);
    EXPECT_EQ(s.v0, 1.0);
    EXPECT_EQ(s.column_lengths, before.column_lengths);
    // 3.933 min becomes 1.967 min.
    EXPECT_LT(rel(s.dead_time, before.dead_time / 2), 1e-15);
    // 0.4 mL / 1.0 mL/min.
    EXPECT_LT(rel(s.instrument.dwell_time, 0.4), 1e-15);
    EXPECT_LT(rel(s.instrument.extra_column_time, 0.02), 1e-15);
    // Darcy is linear in the flow, so the peak roughly doubles.
    EXPECT_LT(rel(s.highest_pressure().max, 2 * before.highest_pressure().max), 1e-3);
    // The temperature changes the viscosity only: retention does not
    // depend on it (yet).
    LCSetup warm = before;
    // Warmer eluent is thinner, so the pressure falls while retention stays put.
    set_map_value(warm, temperature, 60.0);
    EXPECT_EQ(warm.predict_rts().size(), 3u);
    for (const std::string name : {"P", "Q", "R"})
        EXPECT_EQ(warm.predict_rt(name), before.predict_rt(name)) << name;
    EXPECT_LT(warm.highest_pressure().max, before.highest_pressure().max);
    // The dwell time moved on a map keeps its volume in the hardware.
    const MapAxis dwell = map_axis(before, "dwell_time");
    LCSetup moved = before;
    set_map_value(moved, dwell, 1.2);
    // 1.2 min x 0.5 mL/min = 0.6 mL.
    EXPECT_LT(rel(moved.hardware->dwell_volume, 0.6), 1e-15);
    set_map_value(moved, flow, 1.0);
    // The stored volume over the new flow: 0.6 / 1.0 = 0.6 min.
    EXPECT_LT(rel(moved.instrument.dwell_time, 0.6), 1e-15);
}

TEST(Hardware, TheMapHasEachCellsPressureAndShadesThoseOverTheLimit) {
    LCSetup s = hardware_setup();
    // Pressure rises with flow, so cells at high flow and low temperature should pass 1.2 times
    // the starting peak while others stay under it.
    s.hardware->max_pressure = s.highest_pressure().max * 1.2;
    // 4 flow columns by 3 temperature rows.
    const ResolutionMap map =
        resolution_map(s, map_axis(s, "flow"), map_axis(s, "temperature"), 4, 3);
    ASSERT_EQ(map.pressures.size(), 12u);
    EXPECT_EQ(map.max_pressure, *s.hardware->max_pressure);
    int over = 0;
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 4; ++i) {
            // Row-major storage: j the temperature row, i the flow column.
            const Real p = map.pressures[j * 4 + i];
            // The pressure rises with the flow and falls as the eluent warms;
            // the resolution does not depend on the temperature.
            if (i > 0) {
                EXPECT_GT(p, map.pressures[j * 4 + i - 1]);
            }
            if (j > 0) {
                EXPECT_LT(p, map.pressures[(j - 1) * 4 + i]);
                // Each row's resolution must equal the first row's at the same flow.
                EXPECT_EQ(map.at(i, j), map.at(i, 0));
            }
            EXPECT_EQ(map.over_limit(i, j), p > map.max_pressure);
            over += map.over_limit(i, j);
            // Over-limit cells take the shade of the plain colour the same arguments give.
            const Rgb plain = map_colour(map.at(i, j), 1.5, map_top(map, 1.5));
            EXPECT_EQ(map_cell_colour(map, i, j, 1.5, map_top(map, 1.5)),
                      map.over_limit(i, j) ? map_over_limit_shade(plain) : plain);
        }
    // The limit must split the grid, or the shading check would test only one branch.
    EXPECT_GT(over, 0);
    EXPECT_LT(over, 12);
    const std::string csv = map_csv(map);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "flow,temperature,min_resolution,pressure");
    // Without the hardware, no pressures and no fourth column.
    const LCSetup plain = test::setup_with(json::parse(R"({"plate_numbers": [1e4, 1e4, 1e4]})"));
    const ResolutionMap no = resolution_map(plain, map_axis(plain, "step_times[0]"),
                                            map_axis(plain, "step_phis[0]"), 2, 2);
    // Without hardware the map stores no pressures, and its CSV has three columns.
    EXPECT_TRUE(no.pressures.empty());
    EXPECT_EQ(map_csv(no).substr(0, map_csv(no).find('\n')),
              "step_times[0],step_phis[0],min_resolution");
}

TEST(Hardware, TheSectionIsWrittenInPlaceOfTheKeysItGives) {
    const LCSetup s = hardware_setup();
    // Read and written back, the same hardware.
    const json written = hardware_json(*s.hardware);
    // Reads the written section back with the setup's error prefix; writing it again must give the
    // same JSON.
    const Hardware again = hardware_from_json(written, ValueReader("SetupError"));
    EXPECT_EQ(hardware_json(again), written);
    EXPECT_FALSE(written.contains("max_pressure")) << "no limit, no member";
    // Into the built-in document: where column_lengths stood, without v0.
    json doc = test::builtin_document();
    // dwell_time is one of the keys the hardware gives, so with_hardware must drop it.
    doc["dwell_time"] = 0.3;
    Hardware three = *s.hardware;
    // A third column, to match the built-in document's three-column chain.
    three.columns.push_back(three.columns[0]);
    const json with = with_hardware(doc, hardware_json(three));
    std::vector<std::string> keys;
    for (const auto& item : with.items()) keys.push_back(item.key());
    // hardware takes column_lengths' place, and v0 and dwell_time drop out.
    EXPECT_EQ(keys, (std::vector<std::string>{"substances", "hardware", "logkw_values", "s_values",
                                              "logk_factor", "max_logk", "step_phis", "step_times",
                                              "end_phi", "run_time"}));
    // Builds without error, so no key that conflicts with the hardware is left.
    const LCSetup built = lcsetup_from_json(with);
    EXPECT_EQ(built.ncols, 3u);
    EXPECT_EQ(built.v0, three.flow);
    // A section already there keeps its place.
    json again_doc = with_hardware(with, hardware_json(*s.hardware));
    EXPECT_EQ(again_doc.begin().value(), with.begin().value());
    EXPECT_EQ(std::next(again_doc.begin()).key(), "hardware");
}

TEST(Hardware, ACopyKeepsTheHardwareAndItsChain) {
    const LCSetup s = hardware_setup();
    const LCSetup copy = s;
    ASSERT_TRUE(copy.hardware);
    // The copy must carry the per-column flow resistances, so its pressure equals the original's.
    EXPECT_EQ(copy.chain().flow_resistances, s.chain().flow_resistances);
    EXPECT_EQ(copy.chain().flow_resistances.size(), 2u);
    EXPECT_EQ(copy.highest_pressure().max, s.highest_pressure().max);
}

}  // namespace
}  // namespace mirvane
