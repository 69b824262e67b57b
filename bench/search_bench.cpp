// Finding the best program, measured: every method (the window's stepwise
// optimizers, each NLopt algorithm alone, and the combined search) on the
// same problems, the same budgets of target evaluations and 10 seeds each.
// Prints the median (and range) of the value reached, then the wall time of
// the combined search on one core and on two.
//
//   mirvane_search_bench [--quick]   (--quick: 3 seeds, the smaller budget)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/search.h"
#include "random_setup.h"

using namespace mirvane;

namespace {

struct Problem {
    std::string name;
    LCSetup setup;
    std::string target;
};

SearchTarget target_of(const std::string& key) { return search_target(*find_target(key)); }

// The window's optimizers: an update of the time optimizer, then of the phi
// optimizer, until the budget is spent.
Real stepwise(const Problem& p, long long budget, std::uint64_t seed) {
    LCSetup s = p.setup;
    auto [phi_opt, time_opt] = s.optimizers(nlohmann::ordered_json::object(), seed);
    const SearchTarget target = target_of(p.target);
    long long evaluations = 0;
    phi_opt.target = time_opt.target = [&] {
        ++evaluations;
        return target(s);
    };
    while (evaluations < budget) {
        time_opt.update();
        phi_opt.update();
    }
    return target(s);
}

// On `threads` threads, the caller's among them (0: one per core).
Real searched(const Problem& p, long long budget, std::uint64_t seed, SearchMethod method,
              unsigned threads = 0) {
    Executor executor((threads ? threads : available_cores()) - 1);
    SearchOptions o;
    o.evaluations = budget;
    o.seed = seed;
    o.method = method;
    o.executor = &executor;
    return find_best_program(p.setup, target_of(p.target), o).value;
}

std::string figure(Real x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", x);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int nseeds = quick ? 3 : 10;
    std::vector<Problem> problems;
    problems.push_back({"built-in", lcsetup_from_json(parse_json(std::string(default_setup), "")),
                        "max_separation"});
    for (auto [n, ncols, nsteps] : {std::tuple{8, 3, 6}, std::tuple{15, 2, 10}}) {
        for (const char* target : {"max_separation", "parking"}) {
            std::mt19937_64 rng(2026);
            LCSetup s = test::random_setup(rng, n, ncols, nsteps);
            // Every method starts inside the order it keeps: phis rising too.
            std::sort(s.step_phis.begin(), s.step_phis.end());
            problems.push_back({std::to_string(n) + " substances, " + std::to_string(ncols) +
                                    " columns, " + std::to_string(nsteps) + " steps",
                                s, target});
        }
    }
    const SearchMethod methods[] = {
        SearchMethod::bobyqa, SearchMethod::sbplx, SearchMethod::crs2,     SearchMethod::mlsl,
        SearchMethod::esch,   SearchMethod::isres, SearchMethod::direct_l, SearchMethod::combined};
    const long long budgets[] = {5000, 20000};

    std::printf("| problem | target | budget | window | ");
    for (SearchMethod m : methods) std::printf("%s | ", search_method_name(m).c_str());
    std::printf("goals |\n|---|---|---|---|");
    for (std::size_t i = 0; i <= std::size(methods); ++i) std::printf("---|");
    std::printf("\n");
    for (const Problem& p : problems) {
        for (long long budget : budgets) {
            if (quick && budget != 5000) continue;
            std::printf("| %s | %s | %lld |", p.name.c_str(), p.target.c_str(), budget);
            auto cell = [&](auto run) {
                std::vector<Real> v;
                for (int seed = 1; seed <= nseeds; ++seed) v.push_back(run(seed));
                std::sort(v.begin(), v.end());
                const Real median =
                    nseeds % 2 ? v[nseeds / 2] : 0.5 * (v[nseeds / 2 - 1] + v[nseeds / 2]);
                std::printf(" %s |", figure(median).c_str());
                std::fflush(stdout);
                return std::pair{median, v};
            };
            const Real window = cell([&](int seed) { return stepwise(p, budget, seed); }).first;
            Real best_single = std::numeric_limits<Real>::infinity(), combined = 0;
            for (SearchMethod m : methods) {
                const auto [median, v] =
                    cell([&](int seed) { return searched(p, budget, seed, m); });
                if (m != SearchMethod::combined) best_single = std::min(best_single, median);
                if (m == SearchMethod::combined) {
                    combined = median;
                    if (p.name == "built-in" && budget == 5000) {
                        int good = 0;
                        for (Real x : v) good += x <= 1e-9;
                        std::printf(" %d of %d seeds <= 1e-9 |\n", good, nseeds);
                    }
                }
            }
            if (p.name == "built-in") {
                if (budget != 5000) std::printf(" |\n");
                continue;
            }
            // The random setups: at most the best single method (equal
            // within 1e-9 relative counts: the same optimum, up to the last
            // bits of its sums), below the window's optimizers.
            const std::string reached = combined <= best_single + 1e-9 * std::abs(best_single)
                                            ? "<= best single"
                                            : "best single by " + figure(combined - best_single);
            std::printf(" %s, %s |\n", reached.c_str(),
                        combined < window ? "< window" : "NOT below window");
        }
    }

    // Wall time of 20 000 evaluations: one core against two (the best of
    // five rounds of five seeds each, so that a busy moment does not count).
    for (const Problem& p : problems) {
        double seconds[2];
        for (unsigned threads : {1u, 2u}) {
            seconds[threads - 1] = std::numeric_limits<double>::infinity();
            for (int round = 0; round < 5; ++round) {
                const auto start = std::chrono::steady_clock::now();
                for (int seed = 1; seed <= 5; ++seed)
                    searched(p, 20000, seed, SearchMethod::combined, threads);
                seconds[threads - 1] =
                    std::min(seconds[threads - 1],
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                     .count() /
                                 5);
            }
        }
        std::printf("wall time, %s, %s, 20000 evaluations: 1 core %.4f s, 2 cores %.4f s (%.2f)\n",
                    p.name.c_str(), p.target.c_str(), seconds[0], seconds[1],
                    seconds[1] / seconds[0]);
    }
}
