// Speed of the walk, the targets and one optimizer update. Ratios to read:
// max_separation / floor, update / (evaluations x max_separation),
// parking / max_separation on the same setup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mirvane/base/error.h"
#include "mirvane/draw/axes.h"
#include "mirvane/draw/chromatogram.h"
#include "mirvane/fit/fit.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/peaks.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/targets.h"
#include "random_setup.h"

using namespace mirvane;

namespace {

LCSetup builtin() { return lcsetup_from_json(parse_json(std::string(default_setup), "setup")); }

// The built-in setup with 3000 plates on each column.
LCSetup builtin_with_plates() {
    auto doc = parse_json(std::string(default_setup), "setup");
    doc["plate_numbers"] = {3000, 3000, 3000};
    return lcsetup_from_json(doc);
}

// A random setup of n substances on ncols columns with nsteps steps, and at
// least n switching times (the walk uses the first nsteps), so that "Min
// delay" can pair them.
LCSetup synthetic(std::size_t n, std::size_t ncols = 10, std::size_t nsteps = 20,
                  bool plates = true) {
    std::mt19937_64 rng(42);
    LCSetup s = test::random_setup(rng, n, ncols, nsteps, plates);
    while (s.step_times.size() < n) s.step_times.push_back(s.run_time);
    return s;
}

void walk(benchmark::State& state, const LCSetup& s) {
    std::size_t points = 0;
    for (auto _ : state) {
        for (const auto& name : s.substances) {
            const Trajectory tr = s.predict_trajectory(name);
            points += tr.ts.size();
            benchmark::DoNotOptimize(tr.ts.data());
        }
    }
    state.counters["events/walk"] =
        double(points) / double(state.iterations() * s.substances.size()) - 1.0;
}

void BM_WalkBuiltIn(benchmark::State& state) { walk(state, builtin()); }
void BM_WalkLarge(benchmark::State& state) { walk(state, synthetic(30)); }

template <Real (LCSetup::*Target)() const>
void target(benchmark::State& state, const LCSetup& s) {
    for (auto _ : state) benchmark::DoNotOptimize((s.*Target)());
}

// Every target of the table on the built-in setup (with plates where it
// needs them) and on the large one: BM_Target/<key>/builtin, .../large.
void register_targets() {
    for (const TargetEntry& t : target_table) {
        const LCSetup small = t.needs_plates ? builtin_with_plates() : builtin();
        const LCSetup large = synthetic(30);
        for (const auto& [where, setup] : {std::pair{"builtin", small}, std::pair{"large", large}})
            benchmark::RegisterBenchmark(("BM_Target/" + std::string(t.key) + "/" + where).c_str(),
                                         [score = t.score, s = setup](benchmark::State& state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize((s.*score)());
                                         });
    }
}

// max_separation and parking_score on the same setups of n substances.
void BM_MaxSeparationN(benchmark::State& state) {
    target<&LCSetup::max_separation>(state, synthetic(state.range(0)));
}
void BM_ParkingN(benchmark::State& state) {
    target<&LCSetup::parking_score>(state, synthetic(state.range(0)));
}

// Times a walk of every substance of `s` (a band walk where `band`), and
// counts the events of a walk and the time per substance.
void walks_per_substance(benchmark::State& state, const LCSetup& s, bool band) {
    std::size_t points = 0;
    for (const auto& name : s.substances) points += s.predict_trajectory(name).ts.size();
    if (band)
        for (auto _ : state) benchmark::DoNotOptimize(s.resolution_score());
    else
        for (auto _ : state) benchmark::DoNotOptimize(s.max_separation());
    state.counters["events/walk"] = double(points) / double(s.substances.size()) - 1.0;
    state.counters["per substance"] =
        benchmark::Counter(double(state.iterations()) * double(s.substances.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A program whose every switch ramps against the same program with instant
// steps: one walk per substance (max_separation) and one band walk per
// substance (resolution_score). Arguments: ramps (0 or 1), the large setup
// (0 or 1), the band walk (0 or 1).
void BM_RampsAgainstSteps(benchmark::State& state) {
    LCSetup s = state.range(1) ? synthetic(30) : builtin_with_plates();
    if (state.range(0)) {
        Instrument ins;
        ins.ramp_times.assign(s.step_times.size(), 0.3);
        s.set_instrument(ins);
    }
    walks_per_substance(state, s, state.range(2) != 0);
}

// The curved model against the straight line on the same program: the
// large setup with S2 0.05 on every column (or none), steps or ramps, one
// walk per substance (max_separation) or one band walk (resolution_score).
// Arguments: ramps (0 or 1), curved (0 or 1), the band walk (0 or 1).
void BM_CurvedAgainstStraight(benchmark::State& state) {
    LCSetup s = synthetic(30);
    if (state.range(0)) {
        Instrument ins;
        ins.ramp_times.assign(s.step_times.size(), 0.3);
        s.set_instrument(ins);
    }
    if (state.range(1))
        for (const auto& name : s.substances) s.s2_values[name] = RealVector(s.ncols, 0.05);
    walks_per_substance(state, s, state.range(2) != 0);
}
BENCHMARK(BM_CurvedAgainstStraight)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});

// A ten-substance, three-column setup with plate numbers, tolerances and a
// covariance for every substance: what robustness and the map work on.
LCSetup uncertain_ten() {
    std::mt19937_64 rng(10);
    LCSetup s = test::random_setup(rng, 10, 3, 6, true);
    Uncertainty u;
    u.step_times = 0.05;
    u.step_phis = 0.003;
    u.v0 = 0.01;
    for (const auto& name : s.substances) {
        RealVector c(36, 0.0);
        for (std::size_t col = 0; col < 3; ++col) {
            c[(2 * col) * 6 + 2 * col] = 0.01;
            c[(2 * col) * 6 + 2 * col + 1] = c[(2 * col + 1) * 6 + 2 * col] = 0.002;
            c[(2 * col + 1) * 6 + 2 * col + 1] = 0.001;
        }
        u.covariances[name] = c;
    }
    s.set_uncertainty(u);
    return s;
}

// 1000 draws on as many threads as the argument (the caller's and an
// executor's).
void BM_Robustness1000Draws(benchmark::State& state) {
    const LCSetup s = uncertain_ten();
    RobustnessOptions o;
    o.draws = 1000;
    Executor executor(static_cast<unsigned>(state.range(0)) - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(assess_robustness(s, o, {}, &executor).probability);
}

// A 61 x 61 map of the same setup, on as many threads as the argument.
void BM_ResolutionMap61(benchmark::State& state) {
    const LCSetup s = uncertain_ten();
    const MapAxis x = map_axis(s, "step_times[2]"), y = map_axis(s, "step_phis[2]");
    Executor executor(static_cast<unsigned>(state.range(0)) - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(resolution_map(s, x, y, 61, 61, {}, &executor).values.data());
}

// The same setup with its columns in laboratory units (three of 100 x
// 4.6 mm, 3.5 um, at 1.5 mL/min) and, with the first argument, a ramp of
// 0.3 min at every switch.
LCSetup hardware_ten(bool ramps) {
    LCSetup s = uncertain_ten();
    if (ramps) {
        Instrument ins;
        ins.ramp_times.assign(s.step_times.size(), 0.3);
        s.set_instrument(ins);
    }
    Hardware h;
    h.columns.assign(3, PackedColumn{100.0, 4.6, 3.5});
    h.flow = 1.5;
    s.set_hardware(h);
    return s;
}

// One "Resolution" as the optimizers score it (target_value), by the pump's
// limit: 0 none, 1 far above the program's pressure (a bound tells it
// without the pressure's walk), 2 just above it (the highest pressure is
// computed, then the target), 3 below it (the penalty alone). The second
// argument: ramps (0 or 1).
void BM_PressureLimit(benchmark::State& state) {
    LCSetup s = hardware_ten(state.range(1) != 0);
    const Real peak = s.highest_pressure().max;
    const Real limits[] = {0.0, 10.0 * peak, 1.0001 * peak, 0.5 * peak};
    if (state.range(0) > 0) s.hardware->max_pressure = limits[state.range(0)];
    const TargetEntry& resolution = *find_target("resolution");
    for (auto _ : state) benchmark::DoNotOptimize(target_value(resolution, s));
}

// The highest pressure over the run alone; ramps (0 or 1).
void BM_HighestPressure(benchmark::State& state) {
    const LCSetup s = hardware_ten(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(s.highest_pressure().max);
}

// "Robust resolution" against 64 times "Resolution" on the same setup; its
// draws on both cores with an executor of one thread (so timed by the
// clock).
void BM_RobustResolutionTen(benchmark::State& state) {
    const LCSetup s = uncertain_ten();
    Executor executor(1);
    const Executor::Use use(&executor);
    for (auto _ : state) benchmark::DoNotOptimize(s.robust_resolution_score());
}
// The same on one core: as the search's threads take it.
void BM_RobustResolutionTenAlone(benchmark::State& state) {
    const LCSetup s = uncertain_ten();
    for (auto _ : state) benchmark::DoNotOptimize(s.robust_resolution_score());
}
void BM_ResolutionTen(benchmark::State& state) {
    const LCSetup s = uncertain_ten();
    for (auto _ : state) benchmark::DoNotOptimize(s.resolution_score());
}

// "Resolution" against "Max separation" on the same setups: the band
// walks against the plain ones.
void BM_MaxSeparationPlatesBuiltIn(benchmark::State& state) {
    target<&LCSetup::max_separation>(state, builtin_with_plates());
}
void BM_ResolutionN(benchmark::State& state) {
    target<&LCSetup::resolution_score>(state, synthetic(state.range(0)));
}

// The chromatogram's Axes for n substances: the peaks at the last outlet
// (one band walk each) and the sampled trace.
void BM_ChromatogramN(benchmark::State& state) {
    const LCSetup s = synthetic(state.range(0));
    // A run long enough to show every peak (the random setups elute late).
    Real run_time = 0;
    for (const auto& [name, rt] : s.predict_rts()) run_time = std::max(run_time, 1.1 * rt);
    std::size_t samples = 0;
    for (auto _ : state) {
        Axes axes;
        plot_chromatogram(predict_peaks(s, s.ncols - 1), run_time, axes);
        samples = axes.lines[0].x.size();
        benchmark::DoNotOptimize(axes.lines.data());
    }
    state.counters["samples"] = double(samples);
}

// Fitting retention parameters: 20 substances on 3 columns from 6 runs
// (two isocratic runs per column, every substance measured in each).
void BM_Fit20Substances(benchmark::State& state) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    const RealVector lengths{2.0, 3.0, 2.5};
    nlohmann::ordered_json names = nlohmann::ordered_json::array(),
                           runs = nlohmann::ordered_json::array();
    std::vector<RealVector> lw(20), sv(20);
    for (int i = 0; i < 20; ++i) {
        names.push_back("S" + std::to_string(i));
        for (int c = 0; c < 3; ++c) {
            sv[i].push_back(4.0 + 6.0 * u(rng));
            lw[i].push_back(sv[i].back() * (0.3 + 0.1 * u(rng)) + 1.0);
        }
    }
    for (std::size_t c = 0; c < 3; ++c)
        for (Real phi : {0.3, 0.4}) {
            nlohmann::ordered_json times = nlohmann::ordered_json::object();
            for (int i = 0; i < 20; ++i) {
                const Real k = std::exp(lw[i][c] - phi * sv[i][c]);
                times[names[i].get<std::string>()] =
                    lengths[c] * (1 + k) / 1.5 * (1 + 0.002 * (u(rng) - 0.5));
            }
            runs.push_back({{"columns", {c}}, {"phi", phi}, {"retention_times", times}});
        }
    const nlohmann::ordered_json doc = {{"column_lengths", lengths},
                                        {"v0", 1.5},
                                        {"logk_factor", 1.0},
                                        {"substances", names},
                                        {"runs", runs}};
    const RunsDocument parsed = runs_from_json(doc);
    for (auto _ : state) benchmark::DoNotOptimize(fit_retention(parsed).rms_residual);
}

// The fit's search: 5 substances on a chain of three columns from 8 step
// programs, times with 0.2 % noise, so that no search ends early.
void BM_Fit5SubstancesStepPrograms(benchmark::State& state) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    std::normal_distribution<Real> noise(0.0, 0.002);
    const RealVector lengths{2.0, 3.0, 2.5};
    nlohmann::ordered_json names = nlohmann::ordered_json::array(),
                           runs = nlohmann::ordered_json::array();
    RetentionMap lw, sv;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "S" + std::to_string(i);
        names.push_back(name);
        for (int c = 0; c < 3; ++c) {
            sv[name].push_back(4.0 + 6.0 * u(rng));
            lw[name].push_back(sv[name].back() * (0.3 + 0.1 * u(rng)) + 1.0);
        }
    }
    for (int r = 0; r < 8; ++r) {
        const RealVector phis{0.1 + 0.5 * u(rng), 0.1 + 0.5 * u(rng)};
        const Real first = 1 + 20 * u(rng);
        const RealVector times{first, first + 1 + 20 * u(rng)};
        const LCSetup setup(std::vector<std::string>(names.begin(), names.end()), lengths, lw, sv,
                            1.0, 8.0, phis, times, 1.5, phis[1], 1.0);
        nlohmann::ordered_json measured = nlohmann::ordered_json::object();
        for (const auto& name : setup.substances)
            measured[name] = setup.predict_rt(name) * (1 + noise(rng));
        runs.push_back({{"columns", {0, 1, 2}},
                        {"step_phis", phis},
                        {"step_times", times},
                        {"end_phi", phis[1]},
                        {"retention_times", measured}});
    }
    const RunsDocument parsed = runs_from_json({{"column_lengths", lengths},
                                                {"v0", 1.5},
                                                {"logk_factor", 1.0},
                                                {"substances", names},
                                                {"runs", runs}});
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(fit_retention(parsed).rms_residual);
        } catch (const Error& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

// The floor of one max_separation on the built-in setup: the same exp calls
// (one per event, with the same arguments) and the arithmetic that follows
// them, without looking anything up or deciding anything.
void BM_FloorBuiltIn(benchmark::State& state) {
    const LCSetup s = builtin();
    struct Event {
        Real arg, dz;
    };
    std::vector<std::vector<Event>> events;
    for (const auto& name : s.substances) {
        const Trajectory tr = s.predict_trajectory(name);
        std::vector<Event> ev;
        std::size_t step = 0;
        for (std::size_t i = 0; i + 1 < tr.zs.size(); ++i) {
            const std::size_t c = tr.col_indices[i];
            const Real phi = step < s.nsteps ? s.step_phis[step] : s.end_phi;
            ev.push_back({s.logkw_values.at(name)[c] - phi * s.s_values.at(name)[c],
                          tr.zs[i + 1] - tr.zs[i]});
            if (tr.col_indices[i + 1] == c) ++step;
        }
        events.push_back(ev);
    }
    std::size_t nevents = 0;
    for (const auto& ev : events) nevents += ev.size();
    const Real v0 = s.v0, dead = s.dead_time, step = (s.run_time - dead) / 4;
    for (auto _ : state) {
        Real sum = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            Real z = 0, tau = 0;
            for (const Event& e : events[i]) {
                const Real inv_nu = std::exp(e.arg) / v0;
                z += e.dz;
                tau += e.dz * inv_nu;
            }
            const Real d = dead + (i + 1) * step - (tau + z / v0);
            sum += d * d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events"] = double(nevents);
}

// One update with "Max separation"; with `free_target` the target is a
// constant instead, which leaves the optimizer's own bookkeeping (the same
// getter, setter and target calls, every trial rejected).
void update(benchmark::State& state, bool phis, bool free_target = false) {
    LCSetup s = builtin();
    auto [phi_opt, time_opt] = s.optimizers(nlohmann::ordered_json::object());
    long long evaluations = 0;
    Optimizer& opt = phis ? phi_opt : time_opt;
    opt.target = [&s, &evaluations, free_target] {
        ++evaluations;
        return free_target ? 1.0 : s.max_separation();
    };
    // Every update starts from the same program; the reset is one vector
    // copy, timed along (pausing the timer would cost more than it).
    for (auto _ : state) {
        opt.reset();
        opt.update();
    }
    state.counters["evaluations/update"] = double(evaluations) / double(state.iterations());
}

void BM_UpdateTimeOptimizerBuiltIn(benchmark::State& state) { update(state, false); }
void BM_UpdatePhiOptimizerBuiltIn(benchmark::State& state) { update(state, true); }
void BM_UpdateTimeOptimizerBookkeeping(benchmark::State& state) { update(state, false, true); }
void BM_UpdatePhiOptimizerBookkeeping(benchmark::State& state) { update(state, true, true); }

}  // namespace

BENCHMARK(BM_FloorBuiltIn);
BENCHMARK(BM_WalkBuiltIn);
BENCHMARK(BM_UpdateTimeOptimizerBuiltIn);
BENCHMARK(BM_UpdatePhiOptimizerBuiltIn);
BENCHMARK(BM_UpdateTimeOptimizerBookkeeping);
BENCHMARK(BM_UpdatePhiOptimizerBookkeeping);
BENCHMARK(BM_WalkLarge);
BENCHMARK(BM_MaxSeparationN)->Arg(3)->Arg(8)->Arg(12)->Arg(50)->Arg(200);
BENCHMARK(BM_ParkingN)->Arg(3)->Arg(8)->Arg(12)->Arg(50)->Arg(200);
BENCHMARK(BM_MaxSeparationPlatesBuiltIn);
BENCHMARK(BM_ResolutionN)->Arg(200);
BENCHMARK(BM_ChromatogramN)->Arg(50);
BENCHMARK(BM_RampsAgainstSteps)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
BENCHMARK(BM_Robustness1000Draws)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolutionMap61)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RobustResolutionTen)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RobustResolutionTenAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolutionTen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PressureLimit)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(BM_HighestPressure)->Arg(0)->Arg(1);
BENCHMARK(BM_Fit20Substances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit5SubstancesStepPrograms)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    register_targets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
