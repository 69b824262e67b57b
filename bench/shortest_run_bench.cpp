// "Shortest run" as a method developer runs it: the example project (ten
// substances on three columns) with a run of 30 min and every part of the
// program varied (switching times, phis, ramp durations, end phi). The
// combined search at growing budgets against NLopt's global methods alone
// at long budgets, several seeds each: the last peak each reaches (median,
// best and worst), how many runs separate every pair at required_resolution
// or above, and the wall time.
//
//   mirvane_shortest_run_bench [--quick]   (--quick: fewer seeds, shorter runs)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/program_values.h"
#include "mirvane/setup/search.h"
#include "mirvane/setup/shortest_run.h"

using namespace mirvane;

namespace {

struct Run {
    Real value;
    bool separated;
    double seconds;
    ProgramValues program;
};

Run run(const LCSetup& setup, SearchMethod method, long long budget, std::uint64_t seed,
        bool all_parts) {
    Executor executor(available_cores() - 1);
    SearchOptions o;
    o.evaluations = budget;
    o.seed = seed;
    o.method = method;
    o.executor = &executor;
    o.search_ramps = o.search_end_phi = all_parts;
    const auto start = std::chrono::steady_clock::now();
    const SearchResult r = find_best_program(setup, search_target(*find_target("shortest_run")), o);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked on the program itself, not on the value the search reports.
    LCSetup found = setup;
    set_program_values(found, {r.step_times, r.step_phis, r.ramp_times, r.end_phi});
    const Real value = found.shortest_run_score();
    const bool separated =
        read_shortest_run(value, found.run_time, found.required_resolution).state ==
        RunLengthReading::State::separated;
    return {value, separated, seconds, program_values(found)};
}

std::string list(const RealVector& v) {
    std::string out;
    for (Real x : v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.4f", out.empty() ? "" : ", ", x);
        out += buf;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::ifstream in(MIRVANE_SOURCE_DIR "/examples/ten-substances.json");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    auto doc = parse_project(text, "ten-substances.json").setup;
    doc["run_time"] = 30;
    const LCSetup setup = lcsetup_from_json(doc);
    std::printf("start: last peak %.4f min (value %.6g)\n\n", setup.shortest_run_score(),
                setup.shortest_run_score());

    struct Row {
        SearchMethod method;
        long long budget;
        int seeds;
        bool all_parts = true;  // else the switching times and phis alone
    };
    std::vector<Row> rows;
    const int seeds = quick ? 3 : 10;
    for (long long budget : {2000LL, 5000LL, 10000LL, 20000LL, 50000LL, 100000LL})
        rows.push_back({SearchMethod::combined, budget, seeds});
    for (long long budget : {20000LL, 100000LL})
        rows.push_back({SearchMethod::combined, budget, seeds, false});
    const long long long_run = quick ? 100000 : 1000000;
    if (!quick) rows.push_back({SearchMethod::combined, long_run, 5});
    rows.push_back({SearchMethod::crs2, long_run, quick ? 2 : 10});
    for (SearchMethod m : {SearchMethod::mlsl, SearchMethod::esch, SearchMethod::isres})
        rows.push_back({m, long_run, quick ? 2 : 5});
    // DIRECT-L draws nothing: one run is all it has, and its bookkeeping
    // grows faster than its evaluations (a million took minutes).
    rows.push_back({SearchMethod::direct_l, 100000, 1});

    std::printf(
        "| method | varies | budget | seeds | last peak: median | best | worst | separating | "
        "seconds per run |\n|---|---|---|---|---|---|---|---|---|\n");
    Run best{std::numeric_limits<Real>::infinity(), false, 0, {}};
    std::string best_by;
    for (const Row& row : rows) {
        std::vector<Real> values;
        int separating = 0;
        double seconds = 0;
        for (int seed = 1; seed <= row.seeds; ++seed) {
            const Run r =
                run(setup, row.method, row.budget, static_cast<std::uint64_t>(seed), row.all_parts);
            values.push_back(r.value);
            separating += r.separated;
            seconds += r.seconds;
            if (r.separated && r.value < best.value) {
                best = r;
                best_by = search_method_name(row.method) + " " + std::to_string(row.budget) +
                          " seed " + std::to_string(seed) +
                          (row.all_parts ? "" : ", times and phis");
            }
        }
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        const Real median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
        std::printf("| %s | %s | %lld | %d | %.4f | %.4f | %.4f | %d of %d | %.2f |\n",
                    search_method_name(row.method).c_str(),
                    row.all_parts ? "all four" : "times, phis", row.budget, row.seeds, median,
                    values.front(), values.back(), separating, row.seeds, seconds / row.seeds);
        std::fflush(stdout);
    }
    // What an evaluation costs when the search moves all four parts against
    // the switching times and phis alone: CRS2 on the calling thread, the
    // same budget, the best of five rounds; the targets walk the programs
    // each search meets, and "none" walks nothing (a sum of the program's
    // numbers), which leaves what the search itself costs.
    const SearchTarget none = [](const LCSetup& c) {
        Real sum = c.end_phi;
        for (const RealVector* v : {&c.step_times, &c.step_phis, &c.instrument.ramp_times})
            for (Real x : *v) sum += x;
        return sum;
    };
    for (const char* target : {"resolution", "shortest_run", "none"}) {
        double per[2];
        for (int all = 0; all < 2; ++all) {
            per[all] = std::numeric_limits<double>::infinity();
            for (int round = 0; round < 5; ++round) {
                SearchOptions o;
                o.evaluations = 20000;
                o.seed = 1;
                o.method = SearchMethod::crs2;
                o.search_ramps = o.search_end_phi = all == 1;
                const auto start = std::chrono::steady_clock::now();
                const SearchResult r = find_best_program(
                    setup, find_target(target) ? search_target(*find_target(target)) : none, o);
                per[all] =
                    std::min(per[all],
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                     .count() /
                                 static_cast<double>(r.evaluations));
            }
        }
        std::printf(
            "%s, one core, per evaluation: times and phis %.2f us, all four %.2f us (%.2f)\n",
            target, per[0] * 1e6, per[1] * 1e6, per[1] / per[0]);
    }
    std::printf(
        "\nbest: %.6f min (%s)\n  step_times %s\n  step_phis %s\n  ramp_times %s\n"
        "  end_phi %.4f\n",
        best.value, best_by.c_str(), list(best.program.step_times).c_str(),
        list(best.program.step_phis).c_str(), list(best.program.ramp_times).c_str(),
        best.program.end_phi);
}
