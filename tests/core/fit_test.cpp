#include "mirvane/fit/fit.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>

#include "fixtures.h"
#include "mirvane/fit/problem.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;

const Real inf = std::numeric_limits<Real>::infinity();

// True parameters, in the natural logarithm (logk_factor 1): ln kw and S of
// each substance on each of three columns.
struct Truth {
    std::vector<std::string> names;
    std::vector<RealVector> lw, s;  // [substance][column]
};

Truth random_truth(std::mt19937_64& rng, std::size_t n) {
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    Truth t;
    for (std::size_t i = 0; i < n; ++i) {
        t.names.push_back("S" + std::to_string(i));
        RealVector lw, s;
        for (int c = 0; c < 3; ++c) {
            s.push_back(4.0 + 6.0 * u(rng));
            lw.push_back(s.back() * (0.3 + 0.1 * u(rng)) + 1.0);  // k about e at phi 0.3-0.4
        }
        t.lw.push_back(lw);
        t.s.push_back(s);
    }
    return t;
}

struct RunPlan {
    std::vector<std::size_t> columns;
    RealVector phis, times;  // one phi and no times: isocratic
    Real end_phi;
    RealVector ramps = {};  // per switching time: a gradient
};

// The instrument of the runs: dwell and extra-column time.
struct Instrumented {
    Real dwell = 0.0, extra = 0.0;
};

const RealVector lengths{2.0, 3.0, 2.5};
const Real v0 = 1.5;

// The retention time of substance i in a run, by the model itself.
Real model_time(const Truth& t, std::size_t i, const RunPlan& run, const Instrumented& at = {}) {
    RealVector lens, lw, s;
    for (std::size_t c : run.columns) {
        lens.push_back(lengths[c]);
        lw.push_back(t.lw[i][c]);
        s.push_back(t.s[i][c]);
    }
    const bool iso = run.times.empty();
    LCSetup setup({"X"}, lens, {{"X", lw}}, {{"X", s}}, 1.0, 8.0, run.phis,
                  iso ? RealVector{inf} : run.times, v0, run.end_phi, 1.0);
    Instrument instrument;
    instrument.ramp_times = run.ramps;
    instrument.dwell_time = at.dwell;
    instrument.extra_column_time = at.extra;
    setup.set_instrument(instrument);
    return setup.predict_rt("X");
}

// The runs document of `plans`, every substance measured in every run, the
// times multiplied by 1 + noise.
json runs_document(const Truth& t, const std::vector<RunPlan>& plans,
                   std::mt19937_64* rng = nullptr, Real noise = 0.0, const Instrumented& at = {}) {
    std::normal_distribution<Real> gauss(0.0, 1.0);
    json runs = json::array();
    for (const RunPlan& p : plans) {
        json run = {{"columns", p.columns}};
        if (p.times.empty()) {
            run["phi"] = p.phis[0];
        } else {
            run["step_phis"] = p.phis;
            run["step_times"] = p.times;
            run["end_phi"] = p.end_phi;
            if (!p.ramps.empty()) run["ramp_times"] = p.ramps;
        }
        json times = json::object();
        for (std::size_t i = 0; i < t.names.size(); ++i)
            times[t.names[i]] = model_time(t, i, p, at) * (1 + (rng ? noise * gauss(*rng) : 0.0));
        run["retention_times"] = times;
        runs.push_back(run);
    }
    json doc = {{"column_lengths", lengths},
                {"v0", v0},
                {"logk_factor", 1.0},
                {"substances", t.names},
                {"runs", runs}};
    if (at.dwell != 0.0) doc["dwell_time"] = at.dwell;
    if (at.extra != 0.0) doc["extra_column_time"] = at.extra;
    return doc;
}

std::vector<RunPlan> isocratic_pairs() {
    std::vector<RunPlan> plans;
    for (std::size_t c = 0; c < 3; ++c)
        for (Real phi : {0.3, 0.4}) plans.push_back({{c}, {phi}, {}, phi});
    return plans;
}

std::vector<RunPlan> steps_on_the_chain() {
    // Step programs on the coupled chain, rising and falling, the front
    // meeting the band in different columns, so that each program weighs the
    // three columns differently; two more than the parameters, since six
    // equations in six unknowns can have more than one exact solution.
    return {{{0, 1, 2}, {0.20, 0.40}, {4, 60}, 0.40},  {{0, 1, 2}, {0.40, 0.20}, {4, 60}, 0.20},
            {{0, 1, 2}, {0.25, 0.50}, {9, 60}, 0.50},  {{0, 1, 2}, {0.50, 0.25}, {2, 60}, 0.25},
            {{0, 1, 2}, {0.30, 0.45}, {14, 60}, 0.45}, {{0, 1, 2}, {0.45, 0.30}, {7, 60}, 0.30},
            {{0, 1, 2}, {0.35, 0.20}, {11, 60}, 0.20}, {{0, 1, 2}, {0.20, 0.50}, {16, 60}, 0.50}};
}

TEST(Fit, RunsMadeByTheModelFitBack) {
    std::mt19937_64 rng(5);
    const Truth truth = random_truth(rng, 4);
    std::vector<RunPlan> mix = isocratic_pairs();
    mix.resize(4);  // columns 0 and 1 alone, isocratic
    for (Real phi : {0.3, 0.45}) mix.push_back({{0, 1, 2}, {phi}, {}, phi});  // the chain
    mix.push_back({{2, 0}, {0.25, 0.5}, {4, 20}, 0.6});                       // reversed pair
    const std::pair<const char*, std::vector<RunPlan>> cases[] = {
        {"two isocratic runs per column", isocratic_pairs()},
        {"step programs on the coupled chain", steps_on_the_chain()},
        {"a mix", mix}};
    for (const auto& [what, plans] : cases) {
        SCOPED_TRACE(what);
        FitResult r;
        ASSERT_NO_THROW(r = fit_retention(runs_from_json(runs_document(truth, plans))));
        ASSERT_EQ(r.substances.size(), truth.names.size()) << what;
        for (std::size_t i = 0; i < truth.names.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c) {
                SCOPED_TRACE(std::string(what) + ", substance " + truth.names[i] + ", column " +
                             std::to_string(c));
                ASSERT_TRUE(r.substances[i].logkw[c] && r.substances[i].s[c]);
                EXPECT_NEAR(*r.substances[i].logkw[c], truth.lw[i][c], 1e-6 * truth.lw[i][c]);
                EXPECT_NEAR(*r.substances[i].s[c], truth.s[i][c], 1e-6 * truth.s[i][c]);
            }
        EXPECT_LT(r.rms_residual, 1e-8) << what;
        EXPECT_EQ(r.residuals.size(), plans.size() * truth.names.size()) << what;
    }
}

// Step programs on `columns`, drawn from `rng`: two or three phis between
// 0.1 and 0.6, switching while the bands are under way.
std::vector<RunPlan> random_programs(std::mt19937_64& rng, const std::vector<std::size_t>& columns,
                                     std::size_t count) {
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    std::vector<RunPlan> plans;
    for (std::size_t i = 0; i < count; ++i) {
        RunPlan p{columns, {}, {}, 0.0};
        const int steps = 2 + static_cast<int>(u(rng) < 0.5);
        Real t = 0;
        for (int k = 0; k < steps; ++k) {
            p.phis.push_back(0.1 + 0.5 * u(rng));
            t += 1 + 20 * u(rng);
            p.times.push_back(t);
        }
        p.end_phi = p.phis.back();
        plans.push_back(p);
    }
    return plans;
}

// The condition number of the Jacobian of the times of substance i with
// respect to ln kw and S of `columns`, [lw, s, lw, s, ...], by central
// differences as the fit takes them.
Real condition_at_truth(const Truth& t, std::size_t i, const std::vector<RunPlan>& plans,
                        const std::vector<std::size_t>& columns) {
    const auto n = static_cast<Eigen::Index>(2 * columns.size());
    Eigen::MatrixXd J(static_cast<Eigen::Index>(plans.size()), n);
    for (Eigen::Index j = 0; j < n; ++j) {
        Truth up = t, down = t;
        const std::size_t c = columns[static_cast<std::size_t>(j / 2)];
        const Real p = j % 2 ? t.s[i][c] : t.lw[i][c];
        const Real h = 1e-6 * std::max(1.0, std::abs(p));
        (j % 2 ? up.s : up.lw)[i][c] += h;
        (j % 2 ? down.s : down.lw)[i][c] -= h;
        for (std::size_t r = 0; r < plans.size(); ++r)
            J(static_cast<Eigen::Index>(r), j) =
                (model_time(up, i, plans[r]) - model_time(down, i, plans[r])) / (2 * h);
    }
    const Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues();
    return sv.minCoeff() > 0 ? sv.maxCoeff() / sv.minCoeff() : inf;
}

TEST(Fit, StepProgramsFromRandomParametersFitBack) {
    // Each row: one substance with random parameters and step programs
    // drawn from the row's seed, on one column or a chain of two or three;
    // two runs more than parameters. A truth whose Jacobian has a condition
    // number of 1e6 or more is skipped: near it lie other parameters whose
    // times differ from the truth's by less than about 1e-9, and which of
    // them the fit ends on is not a property of the fit. Parameters other
    // than the truth that give every time exactly (the runs cannot tell
    // which column has which S, say) are another optimum, not a fault.
    const std::pair<const char*, std::vector<std::size_t>> layouts[] = {
        {"one column", {0}}, {"chain of two", {0, 1}}, {"chain of three", {0, 1, 2}}};
    int rows = 0, full_rank = 0, fitted = 0, other_optimum = 0;
    for (const auto& [layout, columns] : layouts)
        for (unsigned seed = 1; seed <= 30; ++seed) {
            ++rows;
            const std::string row = std::string(layout) + ", seed " + std::to_string(seed);
            std::mt19937_64 rng(seed);
            const Truth truth = random_truth(rng, 1);
            const auto plans = random_programs(rng, columns, 2 * columns.size() + 2);
            const Real condition = condition_at_truth(truth, 0, plans, columns);
            if (!(condition < 1e6)) {
                std::cout << row << ": skipped, the Jacobian at the truth has condition number "
                          << condition << "\n";
                continue;
            }
            ++full_rank;
            FitResult r;
            const std::string failure = test::failure_of(
                [&] { r = fit_retention(runs_from_json(runs_document(truth, plans))); });
            if (failure != "<no failure>") {
                ADD_FAILURE() << row << " (condition " << condition << "): " << failure;
                continue;
            }
            std::string off;
            for (std::size_t c : columns) {
                const Real lw = *r.substances[0].logkw[c], s = *r.substances[0].s[c];
                if (std::abs(lw - truth.lw[0][c]) > 1e-6 * truth.lw[0][c] ||
                    std::abs(s - truth.s[0][c]) > 1e-6 * truth.s[0][c])
                    off += "; column " + std::to_string(c) + ": ln kw " + std::to_string(lw) +
                           " for " + std::to_string(truth.lw[0][c]) + ", S " + std::to_string(s) +
                           " for " + std::to_string(truth.s[0][c]);
            }
            if (off.empty()) {
                ++fitted;
            } else if (r.rms_residual <= 1e-9) {
                ++other_optimum;
                std::cout << row << ": another exact optimum" << off << "\n";
            } else {
                ADD_FAILURE() << row << " (condition " << condition << ", rms residual "
                              << r.rms_residual << ")" << off;
            }
        }
    std::cout << "step programs fitted back: " << fitted << " of " << full_rank
              << " rows with a full-rank truth, " << other_optimum << " at another exact optimum ("
              << rows - full_rank << " of " << rows << " skipped)\n";
}

TEST(Fit, LinearGradientScoutingRunsWithDwellFitBack) {
    // The field's standard: two linear gradients of different length per
    // column alone, on an instrument with dwell and extra-column time. The
    // gradient equation gives each column its start.
    std::mt19937_64 rng(21);
    const Truth truth = random_truth(rng, 4);
    std::vector<RunPlan> plans;
    for (std::size_t c = 0; c < 3; ++c)
        for (Real length : {10.0, 30.0}) plans.push_back({{c}, {0.05}, {0.5}, 0.95, {length}});
    const Instrumented at{0.8, 0.15};
    FitResult r;
    ASSERT_NO_THROW(r = fit_retention(runs_from_json(runs_document(truth, plans, nullptr, 0, at))));
    for (std::size_t i = 0; i < truth.names.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(*r.substances[i].logkw[c], truth.lw[i][c], 1e-6 * truth.lw[i][c])
                << truth.names[i] << " column " << c;
            EXPECT_NEAR(*r.substances[i].s[c], truth.s[i][c], 1e-6 * truth.s[i][c])
                << truth.names[i] << " column " << c;
        }
    EXPECT_LT(r.rms_residual, 1e-8);
    // Read without the dwell time, the same times say something else.
    json blind = runs_document(truth, plans, nullptr, 0, at);
    blind.erase("dwell_time");
    Real worst = 0;
    try {
        const FitResult b = fit_retention(runs_from_json(blind));
        for (std::size_t i = 0; i < truth.names.size(); ++i)
            worst = std::max(worst, std::abs(*b.substances[i].s[0] - truth.s[i][0]));
    } catch (const Error&) {
        worst = inf;
    }
    EXPECT_GT(worst, 1e-3);
}

TEST(Fit, CovariancesGoIntoTheSetupAsItsKeyTakesThem) {
    // The example: three substances on the built-in chain, decimal logs;
    // straight lines (2 parameters a column), and with the bend the prior
    // completes (3).
    for (const std::size_t per : {2u, 3u}) {
        json doc = example_runs_document();
        if (per == 2) doc["curvature_prior"] = {{"sd", 0}};
        const RunsDocument runs = runs_from_json(doc);
        const FitResult r = fit_retention(runs);
        const std::size_t n = 3 * per;
        for (const FittedSubstance& f : r.substances) {
            ASSERT_EQ(f.covariance.size(), n * n) << per << " " << f.name;
            EXPECT_EQ(f.s2.empty(), per == 2) << f.name;
            // Its diagonal holds the squared standard errors.
            for (std::size_t c = 0; c < 3; ++c) {
                std::vector<std::pair<std::size_t, Real>> diagonal = {{per * c, *f.logkw_error[c]},
                                                                      {per * c + 1, *f.s_error[c]}};
                if (per == 3) diagonal.push_back({per * c + 2, *f.s2_error[c]});
                for (const auto& [i, e] : diagonal)
                    EXPECT_NEAR(f.covariance[i * n + i], e * e, 1e-9 * e * e)
                        << per << " " << f.name << " " << i;
            }
        }
        // Written into the setup in its logarithm, they build: the robust
        // target is then offered there (with plate numbers).
        json setup = test::builtin_document();
        setup["plate_numbers"] = {3000, 3000, 3000};
        const json used = with_fitted_parameters(setup, r, runs.logk_factor);
        ASSERT_TRUE(used.contains("parameter_covariances"));
        EXPECT_EQ(used["parameter_covariances"]["A"].size(), n);
        EXPECT_EQ(used.contains("s2_values"), per == 3);
        const LCSetup built = lcsetup_from_json(used);
        EXPECT_EQ(built.uncertainty.covariances.size(), 3u);
        EXPECT_NEAR(built.uncertainty.covariances.at("B")[0],
                    r.substances[1].covariance[0] * 2.30259 * 2.30259, 1e-12);
        if (per == 3) {  // S2 is the same in every logarithm
            EXPECT_NEAR(built.uncertainty.covariances.at("B")[2 * n + 2],
                        r.substances[1].covariance[2 * n + 2], 1e-12);
        }
    }
}

TEST(Fit, ResultsInTheDocumentsLogarithm) {
    // The example of the window: the built-in setup's own values come back.
    const FitResult r = fit_retention(runs_from_json(example_runs_document()));
    const json builtin = test::builtin_document();
    for (const auto& s : r.substances)
        for (std::size_t c = 0; c < 3; ++c) {
            const Real lw = builtin["logkw_values"][s.name][c].get<Real>();
            const Real sv = builtin["s_values"][s.name][c].get<Real>();
            EXPECT_NEAR(*s.logkw[c], lw, 1e-3 * lw) << s.name << " " << c;
            EXPECT_NEAR(*s.s[c], sv, 1e-3 * sv) << s.name << " " << c;
            EXPECT_TRUE(s.logkw_error[c].has_value()) << s.name << " " << c;
        }
}

TEST(Fit, FittedValuesStandInTheSetupDocument) {
    // A fit in natural logarithms, put into the built-in document (decimal).
    FitResult fit;
    fit.substances.push_back({"B",
                              {2.30259, std::nullopt, 4.60518},
                              {23.0259, std::nullopt, 0.0},
                              {},
                              {},
                              0,
                              "",
                              {},
                              {},
                              {},
                              {}});
    const json setup = test::builtin_document();
    const json out = with_fitted_parameters(setup, fit, 1.0);
    EXPECT_EQ(out["logkw_values"]["B"], json({1.0, 57.5, 2.0}));  // column 1 kept
    EXPECT_EQ(out["s_values"]["B"], json({10.0, 163.6, 0.0}));
    EXPECT_EQ(out["logkw_values"]["A"], setup["logkw_values"]["A"]);
    std::vector<std::string> keys, out_keys;
    for (const auto& item : setup.items()) keys.push_back(item.key());
    for (const auto& item : out.items()) out_keys.push_back(item.key());
    EXPECT_EQ(out_keys, keys);
    // Another chain, or no value for an open column, does not fit in.
    json two = setup;
    two["column_lengths"] = {5, 5};
    EXPECT_NE(failure_of([&] { with_fitted_parameters(two, fit, 1.0); }).find("3 columns"),
              std::string::npos);
    fit.substances[0].name = "Q";
    EXPECT_NE(failure_of([&] { with_fitted_parameters(setup, fit, 1.0); }).find("'Q'"),
              std::string::npos);
}

// Student's t at 97.5 % for a few degrees of freedom.
Real t975(long long dof) {
    const Real table[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228};
    return dof >= 1 && dof <= 10 ? table[dof - 1] : 1.96;
}

TEST(Fit, StandardErrorsCoverTheTruthAboutNineteenTimesInTwenty) {
    // Five isocratic runs per column alone: 15 times for 6 parameters.
    std::vector<RunPlan> plans;
    for (std::size_t c = 0; c < 3; ++c)
        for (Real phi : {0.28, 0.32, 0.36, 0.40, 0.44}) plans.push_back({{c}, {phi}, {}, phi});
    std::mt19937_64 rng(2026);
    long long covered = 0, intervals = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const Truth truth = random_truth(rng, 1);
        const FitResult r = fit_retention(runs_from_json(runs_document(truth, plans, &rng, 0.005)));
        const FittedSubstance& f = r.substances[0];
        const Real t = t975(f.degrees_of_freedom);
        for (std::size_t c = 0; c < 3; ++c) {
            covered += std::abs(*f.logkw[c] - truth.lw[0][c]) <= t * *f.logkw_error[c];
            covered += std::abs(*f.s[c] - truth.s[0][c]) <= t * *f.s_error[c];
            intervals += 2;
        }
    }
    const Real share = Real(covered) / Real(intervals);
    std::cout << "95 % intervals covering the truth: " << covered << " of " << intervals << " ("
              << share << ")\n";
    EXPECT_GE(share, 0.90);
    EXPECT_LE(share, 0.99);
}

TEST(Fit, UndeterminedSubstancesFailNamingThem) {
    std::mt19937_64 rng(9);
    const Truth truth = random_truth(rng, 2);
    // S1 is seen once on column 2 besides its pairs on columns 0 and 1.
    std::vector<RunPlan> plans = isocratic_pairs();
    plans.resize(4);
    plans.push_back({{2}, {0.3}, {}, 0.3});
    json doc = runs_document(truth, plans);
    doc["runs"][4]["retention_times"].erase("S0");
    // S1 is named; S0 is fitted all the same.
    const FitResult partial = fit_retention(runs_from_json(doc));
    ASSERT_EQ(partial.failures.size(), 1u);
    const std::string once = partial.failures[0].message;
    EXPECT_EQ(partial.failures[0].name, "S1");
    EXPECT_EQ(once.rfind("substance 'S1'", 0), 0u) << once;
    EXPECT_NE(once.find("column 3 (index 2)"), std::string::npos) << once;
    ASSERT_EQ(partial.substances.size(), 1u);
    EXPECT_EQ(partial.substances[0].name, "S0");
    EXPECT_NEAR(*partial.substances[0].s[0], truth.s[0][0], 1e-6);
    for (const FitResidual& r : partial.residuals) EXPECT_EQ(r.substance, "S0");
    // Two runs at the same phi tell S apart from ln kw not at all.
    json same = runs_document(truth, {{{0}, {0.3}, {}, 0.3}, {{0}, {0.3}, {}, 0.3}});
    const std::string singular = failure_of([&] { fit_retention(runs_from_json(same)); });
    EXPECT_EQ(singular.rfind("FitError: substance 'S0'", 0), 0u) << singular;
    EXPECT_NE(singular.find("column 1 (index 0)"), std::string::npos) << singular;
}

TEST(Fit, AnEndShortOfTheOptimumIsNotBlamedOnTheRuns) {
    // Times below the dead time (2 / 1.5) of column 0: no k reaches them,
    // and the fit says so in the chromatographer's words rather than that
    // the runs cannot tell the parameters apart. Two runs with the same program and times
    // far apart (the time_error says so) cannot tell S from ln kw: there
    // the runs are at fault.
    const json below = {{"column_lengths", {2.0}},
                        {"v0", 1.5},
                        {"logk_factor", 1.0},
                        {"substances", {"A"}},
                        {"runs",
                         {{{"columns", {0}}, {"phi", 0.3}, {"retention_times", {{"A", 0.6}}}},
                          {{"columns", {0}}, {"phi", 0.4}, {"retention_times", {{"A", 0.7}}}},
                          {{"columns", {0}}, {"phi", 0.5}, {"retention_times", {{"A", 0.8}}}}}}};
    json twice = below;
    twice["runs"] = {
        {{"columns", {0}}, {"phi", 0.3}, {"retention_times", {{"A", 6.0}}}, {"time_error", 1e-3}},
        {{"columns", {0}}, {"phi", 0.3}, {"retention_times", {{"A", 6.5}}}, {"time_error", 1e-3}}};
    const std::pair<json, const char*> rows[] = {
        {below,
         "FitError: substance 'A': its retention time 0.6 min in run 0 is not after the dead "
         "time 1.3333 min of the run's columns"},
        {twice,
         "FitError: substance 'A': the runs cannot determine its parameters on column 1 (index "
         "0)"}};
    for (const auto& [doc, said] : rows) {
        const std::string msg = failure_of([&] { fit_retention(runs_from_json(doc)); });
        EXPECT_EQ(msg.rfind(said, 0), 0u) << msg;
    }
}

TEST(Fit, StandardErrorsAreFiniteOrAbsentWithTheReason) {
    std::mt19937_64 rng(4);
    const json pairs = runs_document(random_truth(rng, 2), isocratic_pairs());
    struct Row {
        const char* what;
        std::function<void(json&)> change;
        const char* note;  // in errors_note where the errors are absent
    };
    const Row rows[] = {
        {"two times for two parameters, no time_error", [](json&) {}, "time_error"},
        {"a time_error of 1e200, variances beyond the numbers",
         [](json& d) {
             for (auto& run : d["runs"]) run["time_error"] = 1e200;
         },
         nullptr},
        {"standard errors beyond the numbers",
         [](json& d) {
             for (auto& run : d["runs"]) run["time_error"] = 1e300;
             d["logk_factor"] = 1e-20;
         },
         "range of numbers"},
    };
    for (const Row& row : rows) {
        json doc = pairs;
        doc["runs"] = {pairs["runs"][0], pairs["runs"][1]};  // column 0 alone
        row.change(doc);
        FitResult r;
        ASSERT_NO_THROW(r = fit_retention(runs_from_json(doc))) << row.what;
        for (const FittedSubstance& f : r.substances) {
            const std::string where = std::string(row.what) + ", " + f.name;
            if (row.note) {
                EXPECT_NE(f.errors_note.find(row.note), std::string::npos) << where;
                EXPECT_FALSE(f.logkw_error[0] || f.s_error[0]) << where;
            } else {
                EXPECT_EQ(f.errors_note, "") << where;
                ASSERT_TRUE(f.logkw_error[0] && f.s_error[0]) << where;
                EXPECT_TRUE(std::isfinite(*f.logkw_error[0]) && *f.logkw_error[0] > 0) << where;
                EXPECT_TRUE(std::isfinite(*f.s_error[0]) && *f.s_error[0] > 0) << where;
            }
        }
    }
}

TEST(Fit, RunsDocumentFaults) {
    std::mt19937_64 rng(1);
    const json good = runs_document(random_truth(rng, 2), isocratic_pairs());
    auto with = [&](const std::function<void(json&)>& change) {
        json d = good;
        change(d);
        return d;
    };
    struct Row {
        const char* what;
        json doc;
        std::vector<std::string> named;
    };
    const Row rows[] = {
        {"not an object", json::array(), {"JSON object"}},
        {"missing keys",
         with([](json& d) {
             d.erase("v0");
             d.erase("runs");
         }),
         {"'v0', 'runs'"}},
        {"unknown key", with([](json& d) { d["flow"] = 1; }), {"'flow'"}},
        {"lengths not numbers",
         with([](json& d) {
             d["column_lengths"] = {1, "x"};
         }),
         {"'column_lengths[1]'"}},
        {"run not an object", with([](json& d) { d["runs"][1] = 3; }), {"run 1:"}},
        {"run without columns",
         with([](json& d) { d["runs"][2].erase("columns"); }),
         {"run 2:", "'columns'"}},
        {"column outside the chain",
         with([](json& d) { d["runs"][0]["columns"] = {3}; }),
         {"run 0:", "'columns[0]'", "from 0 to 2"}},
        {"column not whole",
         with([](json& d) { d["runs"][0]["columns"] = {0.5}; }),
         {"run 0:", "'columns[0]'"}},
        {"column twice",
         with([](json& d) {
             d["runs"][0]["columns"] = {1, 1};
         }),
         {"run 0:", "repeats column 1"}},
        {"unknown run key", with([](json& d) { d["runs"][3]["flow"] = 2; }), {"run 3:", "'flow'"}},
        {"both programs",
         with([](json& d) { d["runs"][1]["step_phis"] = {0.3}; }),
         {"run 1:", "either 'phi'"}},
        {"no program", with([](json& d) { d["runs"][1].erase("phi"); }), {"run 1:", "either"}},
        {"steps without end_phi",
         with([](json& d) {
             d["runs"][1].erase("phi");
             d["runs"][1]["step_phis"] = {0.3};
             d["runs"][1]["step_times"] = {2};
         }),
         {"run 1:", "'end_phi'"}},
        {"substance not listed",
         with([](json& d) { d["runs"][2]["retention_times"]["Q"] = 1; }),
         {"run 2:", "'Q'", "not in 'substances'"}},
        {"phi in percent",
         with([](json& d) { d["runs"][2]["phi"] = 30; }),
         {"run 2:", "'phi' is 30", "fraction from 0 to 1", "30 % is 0.3"}},
        {"a step's phi above 1",
         with([](json& d) {
             d["runs"][1].erase("phi");
             d["runs"][1]["step_phis"] = {0.05, 95};
             d["runs"][1]["step_times"] = {0, 10};
             d["runs"][1]["end_phi"] = 0.95;
         }),
         {"run 1:", "'step_phis[1]' is 95", "95 % is 0.95"}},
        {"end_phi in percent",
         with([](json& d) {
             d["runs"][1].erase("phi");
             d["runs"][1]["step_phis"] = {0.05};
             d["runs"][1]["step_times"] = {0};
             d["runs"][1]["end_phi"] = 100;
         }),
         {"run 1:", "'end_phi' is 100"}},
        {"a phi below 0", with([](json& d) { d["runs"][0]["phi"] = -0.1; }), {"run 0:", "'phi'"}},
        {"v0 of 0",
         with([](json& d) { d["v0"] = 0; }),
         {"'v0' is 0: the mobile phase does not move"}},
        {"ramps of an isocratic run",
         with([](json& d) { d["runs"][0]["ramp_times"] = {1}; }),
         {"run 0:", "either 'phi'"}},
        {"ramps not one per switching time",
         with([](json& d) {
             d["runs"][1].erase("phi");
             d["runs"][1]["step_phis"] = {0.3};
             d["runs"][1]["step_times"] = {2};
             d["runs"][1]["end_phi"] = 0.9;
             d["runs"][1]["ramp_times"] = {1, 2};
         }),
         {"run 1:", "'ramp_times' must have one entry per switching time (1), not 2"}},
        {"a negative dwell time", with([](json& d) { d["dwell_time"] = -1; }), {"'dwell_time'"}},
        {"an extra-column time not a number",
         with([](json& d) { d["extra_column_time"] = "0.1"; }),
         {"'extra_column_time' must be a number"}},
        {"time_error of 0",
         with([](json& d) { d["runs"][4]["time_error"] = 0; }),
         {"run 4:", "'time_error'"}},
    };
    for (const Row& row : rows) {
        const std::string msg = failure_of([&] { runs_from_json(row.doc); });
        EXPECT_EQ(msg.rfind("RunsError: ", 0), 0u) << row.what << " -> " << msg;
        for (const auto& n : row.named)
            EXPECT_NE(msg.find(n), std::string::npos) << row.what << ": '" << n << "' in " << msg;
    }
}

TEST(Fit, MistakesInTheTimesAreSaid) {
    std::mt19937_64 rng(21);
    const Truth truth = random_truth(rng, 2);
    std::vector<RunPlan> three;  // three phis a column: more times than parameters
    for (std::size_t c = 0; c < 3; ++c)
        for (Real phi : {0.3, 0.35, 0.4}) three.push_back({{c}, {phi}, {}, phi});
    const json good = runs_document(truth, three);
    auto warned = [](const FitResult& r, const std::string& words) {
        for (const std::string& w : r.warnings)
            if (w.find(words) != std::string::npos) return true;
        return false;
    };
    auto joined = [](const FitResult& r) {
        std::string all;
        for (const std::string& w : r.warnings) all += w + "\n";
        return all;
    };
    const FitResult clean = fit_retention(runs_from_json(good));
    EXPECT_TRUE(clean.warnings.empty()) << joined(clean);

    // A time typed as text or below 0 is left out and said; the rest is fitted.
    json bad_time = good;
    bad_time["runs"][2]["retention_times"]["S0"] = "1,5";
    bad_time["runs"][4]["retention_times"]["S1"] = -2;
    const FitResult left = fit_retention(runs_from_json(bad_time));
    EXPECT_EQ(left.substances.size(), 2u);
    EXPECT_TRUE(warned(left, "run 2: the time of 'S0'")) << joined(left);
    EXPECT_TRUE(warned(left, "run 4: the time of 'S1'")) << joined(left);
    EXPECT_TRUE(warned(left, "left out")) << joined(left);
    EXPECT_EQ(left.residuals.size(), clean.residuals.size() - 2);

    // Times typed in seconds, of isocratic runs and step programs on the
    // chain: residuals far above what a detector allows.
    std::vector<RunPlan> mixed = three;
    for (const RunPlan& p : steps_on_the_chain()) mixed.push_back(p);
    json seconds = runs_document(truth, mixed);
    for (json& run : seconds["runs"])
        for (auto& item : run["retention_times"].items())
            item.value() = item.value().get<Real>() * 60;
    const FitResult in_seconds = fit_retention(runs_from_json(seconds));
    EXPECT_TRUE(warned(in_seconds, "seconds")) << joined(in_seconds);
    EXPECT_TRUE(warned(in_seconds, "substance 'S0': its times miss the fit")) << joined(in_seconds);
    // With a time_error, against it.
    json known = seconds;
    for (json& run : known["runs"]) run["time_error"] = 0.01;
    EXPECT_TRUE(warned(fit_retention(runs_from_json(known)), "time_error"));

    // k rising with phi: S below 0, said for that column.
    json rising = runs_document(truth, isocratic_pairs());
    rising["runs"][0]["retention_times"]["S0"] = 3.0;
    rising["runs"][1]["retention_times"]["S0"] = 6.0;
    const FitResult risen = fit_retention(runs_from_json(rising));
    EXPECT_TRUE(warned(risen, "substance 'S0' on column 1 (index 0): S is -")) << joined(risen);
    EXPECT_TRUE(warned(risen, "k rises with phi")) << joined(risen);

    // Values far outside reversed-phase retention that miss the times.
    Truth steep = truth;
    for (RealVector& s : steep.s) s = {80.0, 80.0, 80.0};
    for (RealVector& lw : steep.lw) lw = {30.0, 30.0, 30.0};
    std::mt19937_64 noise(5);
    // (Straight lines: three times a column determine a bend, which takes
    // up the noise.)
    json noisy = runs_document(steep, three, &noise, 0.01);
    noisy["curvature_prior"] = {{"sd", 0}};
    const FitResult far = fit_retention(runs_from_json(noisy));
    EXPECT_TRUE(warned(far, "far outside what reversed-phase retention gives")) << joined(far);
    // The same values that reproduce the times exactly are what the runs say.
    EXPECT_FALSE(warned(fit_retention(runs_from_json(runs_document(steep, three))), "far outside"));
}

}  // namespace
}  // namespace mirvane

namespace mirvane {
namespace {

// Runs made by the curved model: per run, the columns and the program, and
// the truth's ln kw, S and S2 on every column (natural logarithm).
struct Bent {
    RealVector lw, s, s2;
};

json bent_document(const Bent& truth, const std::vector<RunPlan>& plans, const json& prior) {
    json doc = runs_document(Truth{{"X"}, {truth.lw}, {truth.s}}, plans);
    if (!prior.is_null()) doc["curvature_prior"] = prior;
    const RunsDocument read = runs_from_json(doc);
    for (std::size_t r = 0; r < plans.size(); ++r) {
        const fitting::RunModel model(read, read.runs[r]);
        RealVector lw, s, s2;
        for (std::size_t c : plans[r].columns) {
            lw.push_back(truth.lw[c]);
            s.push_back(truth.s[c]);
            s2.push_back(truth.s2[c]);
        }
        doc["runs"][r]["retention_times"]["X"] = model.retention_time(lw, s, &s2);
    }
    return doc;
}

// A linear gradient on column c from phi 0.05 to 0.95 over `minutes`.
RunPlan gradient(std::size_t c, Real minutes) { return {{c}, {0.05}, {0.0}, 0.95, {minutes}}; }

TEST(Fit, TheBendIsFittedWhereTheRunsTellIt) {
    const Bent truth{{6.0, 5.0, 7.0}, {14.0, 11.0, 16.0}, {0.8, 1.5, 0.3}};
    struct Row {
        const char* what;
        std::vector<RunPlan> plans;
        std::vector<std::size_t> columns;
    };
    const Row rows[] = {
        {"three gradients on one column", {gradient(0, 10), gradient(0, 30), gradient(0, 90)}, {0}},
        {"two gradients and an isocratic run",
         {gradient(1, 15), gradient(1, 45), {{1}, {0.4}, {}, 0.4}},
         {1}},
        {"two gradients a column and three on the chain",
         {gradient(0, 10),
          gradient(0, 40),
          gradient(1, 10),
          gradient(1, 40),
          gradient(2, 10),
          gradient(2, 40),
          {{0, 1, 2}, {0.05}, {0.0}, 0.95, {20}},
          {{0, 1, 2}, {0.05}, {0.0}, 0.95, {60}},
          {{0, 1, 2}, {0.05}, {0.0}, 0.95, {120}}},
         {0, 1, 2}},
    };
    for (const Row& row : rows) {
        const FitResult r = fit_retention(runs_from_json(bent_document(truth, row.plans, nullptr)));
        ASSERT_EQ(r.substances.size(), 1u) << row.what;
        const FittedSubstance& f = r.substances[0];
        ASSERT_FALSE(f.s2.empty()) << row.what;
        for (std::size_t c : row.columns) {
            EXPECT_NEAR(*f.logkw[c], truth.lw[c], 1e-6) << row.what << ", column " << c;
            EXPECT_NEAR(*f.s[c], truth.s[c], 1e-6) << row.what << ", column " << c;
            EXPECT_NEAR(*f.s2[c], truth.s2[c], 1e-6) << row.what << ", column " << c;
            EXPECT_EQ(f.s2_from_runs[c], std::optional<bool>(true)) << row.what << ", " << c;
        }
    }
}

TEST(Fit, TheCurvaturePriorHoldsWhatTheRunsCannotTell) {
    const Bent truth{{6.0, 5.0, 7.0}, {14.0, 11.0, 16.0}, {0.8, 1.5, 0.3}};
    const std::vector<RunPlan> two = {gradient(0, 20), gradient(0, 60)};
    // Two gradients: S2 from the prior, its standard error near the
    // prior's, and the times still fitted.
    for (const Real sd : {0.1, 0.5, 2.0}) {
        const json doc = bent_document(truth, two, {{"mean", 0.0}, {"sd", sd}});
        json known = doc;
        for (json& run : known["runs"]) run["time_error"] = 0.001;
        const FitResult r = fit_retention(runs_from_json(known));
        const FittedSubstance& f = r.substances[0];
        ASSERT_FALSE(f.s2.empty());
        EXPECT_EQ(f.s2_from_runs[0], std::optional<bool>(false)) << sd;
        ASSERT_TRUE(f.s2_error[0]) << f.errors_note;
        EXPECT_GT(*f.s2_error[0], 0.8 * sd) << sd;
        EXPECT_LE(*f.s2_error[0], sd * (1 + 1e-6)) << sd;
        // ln kw and S less sure than the straight line says.
        json straight = known;
        straight["curvature_prior"] = {{"sd", 0}};
        const FitResult line = fit_retention(runs_from_json(straight));
        EXPECT_GT(*f.logkw_error[0], *line.substances[0].logkw_error[0]) << sd;
        EXPECT_LT(r.rms_residual, 1e-3) << sd;
    }
    // Runs that tell S2 apart only barely (two gradients a column and one
    // on the chain, with their time error): the times alone would leave
    // it a spread far wider than the prior's, so the prior holds it; a
    // third gradient of its own pins it tighter, and the runs hold it.
    const std::vector<RunPlan> barely = {gradient(0, 20),
                                         gradient(0, 60),
                                         gradient(1, 20),
                                         gradient(1, 60),
                                         {{0, 1}, {0.05}, {0.0}, 0.95, {40}}};
    std::vector<RunPlan> pinned = barely;
    pinned.push_back(gradient(0, 180));
    struct Case {
        const char* what;
        const std::vector<RunPlan>& plans;
        bool from_runs;
    };
    for (const Case& row : {Case{"barely", barely, false}, Case{"pinned", pinned, true}}) {
        json doc = bent_document(truth, row.plans, nullptr);
        for (json& run : doc["runs"]) run["time_error"] = 0.002;
        const FittedSubstance f = fit_retention(runs_from_json(doc)).substances[0];
        EXPECT_EQ(f.s2_from_runs[0], std::optional<bool>(row.from_runs)) << row.what;
        ASSERT_TRUE(f.s2_error[0]) << row.what << ": " << f.errors_note;
        EXPECT_LT(*f.s2_error[0], 0.1 * (1 + 1e-6)) << row.what;
    }
    // A bend at the model's end is said; one well inside it is not.
    for (const Real s2 : {-0.97, 0.3}) {
        const Bent edge{{6.0}, {14.0}, {s2}};
        const FitResult r = fit_retention(runs_from_json(
            bent_document(edge, {gradient(0, 10), gradient(0, 30), gradient(0, 90)}, nullptr)));
        bool said = false;
        for (const std::string& w : r.warnings)
            said = said || w.find("at the end of the curved model") != std::string::npos;
        EXPECT_EQ(said, s2 < -0.95) << s2;
    }
    // An sd of 0: the straight lines, no S2 at all, as the fit always was.
    const FitResult line = fit_retention(runs_from_json(bent_document(truth, two, {{"sd", 0}})));
    EXPECT_TRUE(line.substances[0].s2.empty());
    EXPECT_EQ(line.substances[0].covariance.size(), 0u);  // two times, two parameters
    // A prior the document cannot have.
    for (const json& bad : {json{{"sd", -1}}, json{{"mean", -1}}, json{{"mean", "0"}},
                            json{{"width", 1}}, json(1.0)}) {
        json doc = bent_document(truth, two, nullptr);
        doc["curvature_prior"] = bad;
        const std::string msg = failure_of([&] { runs_from_json(doc); });
        EXPECT_EQ(msg.rfind("RunsError: ", 0), 0u) << bad.dump() << " -> " << msg;
        EXPECT_NE(msg.find("curvature_prior"), std::string::npos) << msg;
    }
}

}  // namespace
}  // namespace mirvane
