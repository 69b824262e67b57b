// Makes the files of examples/: a project of ten substances on three
// columns (made-up parameters of the size a C18, a phenyl and a cyano
// column give such substances with acetonitrile), and the scouting runs it
// was fitted from: two linear gradients per column, times made by the model
// and rounded to a thousandth of a minute; and those runs after one round
// of the loop: the run suggest-run names (seed 1) appended, its times made
// by the model the same way. Run it with the folder to write:
//   cmake --build build --target make_examples && build/make_examples examples
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "mirvane/fit/compare.h"
#include "mirvane/fit/fit.h"
#include "mirvane/fit/suggest.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/model/peaks.h"
#include "mirvane/setup/lcsetup.h"
#include "mirvane/setup/warnings.h"
using namespace mirvane;
using json = nlohmann::ordered_json;
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::string> names = {"Uracil",     "Caffeine", "Phenol",      "Acetophenone",
                                            "Benzene",    "Toluene",  "Naphthalene", "Biphenyl",
                                            "Anthracene", "Pyrene"};
    // decimal log kw and S on a C18, a phenyl and a cyano column
    const double lw[10][3] = {{0.9, 0.8, 0.6}, {1.6, 1.7, 1.2}, {2.0, 2.2, 1.5}, {2.6, 2.8, 1.9},
                              {2.8, 2.9, 2.0}, {3.3, 3.3, 2.3}, {3.8, 4.0, 2.7}, {4.3, 4.5, 3.0},
                              {4.8, 5.1, 3.4}, {5.2, 5.5, 3.7}};
    const double sv[10][3] = {{2.6, 2.4, 2.2}, {3.0, 3.1, 2.6}, {3.1, 3.3, 2.7}, {3.4, 3.6, 2.9},
                              {3.3, 3.4, 2.8}, {3.7, 3.7, 3.0}, {4.0, 4.2, 3.3}, {4.4, 4.6, 3.5},
                              {4.7, 5.0, 3.8}, {5.0, 5.3, 4.0}};
    json setup = json::object();
    setup["substances"] = names;
    setup["column_lengths"] = {10, 5, 10};
    json L = json::object(), S = json::object();
    for (int i = 0; i < 10; ++i) {
        L[names[i]] = {lw[i][0], lw[i][1], lw[i][2]};
        S[names[i]] = {sv[i][0], sv[i][1], sv[i][2]};
    }
    setup["logkw_values"] = L;
    setup["s_values"] = S;
    setup["logk_factor"] = 2.30259;
    setup["max_logk"] = 3;
    setup["step_phis"] = {0.35, 0.45, 0.55, 0.65};
    setup["step_times"] = {3, 7, 11, 15};
    setup["end_phi"] = 0.95;
    setup["run_time"] = 35;
    setup["v0"] = 8;
    setup["plate_numbers"] = {12000, 8000, 12000};
    setup["ramp_times"] = {1, 1, 1, 1};
    setup["dwell_time"] = 0.6;
    setup["extra_column_time"] = 0.1;
    setup["injection_sigma"] = 0.01;
    setup["extra_column_sigma"] = 0.004;
    setup["tolerances"] = {
        {"step_times", 0.02}, {"step_phis", 0.002}, {"dwell_time", 0.05}, {"v0", 0.005}};
    LCSetup s = lcsetup_from_json(setup);
    for (auto& w : setup_warnings(s)) std::printf("warning: %s\n", w.c_str());
    // scouting runs: per column alone, 5 -> 95 % over 10 and over 30 min
    json runs = json::array();
    for (int c = 0; c < 3; ++c)
        for (double length : {10.0, 30.0}) {
            json times = json::object();
            for (int i = 0; i < 10; ++i) {
                LCSetup one({"X"}, {setup["column_lengths"][c].get<double>()}, {{"X", {lw[i][c]}}},
                            {{"X", {sv[i][c]}}}, 2.30259, 3, {0.05}, {0.0}, 8, 0.95, 100);
                Instrument ins;
                ins.ramp_times = {length};
                ins.dwell_time = 0.6;
                ins.extra_column_time = 0.1;
                one.set_instrument(ins);
                times[names[i]] = std::round(one.predict_rt("X") * 1000) / 1000;
            }
            runs.push_back({{"columns", {c}},
                            {"step_phis", {0.05}},
                            {"step_times", {0}},
                            {"ramp_times", {length}},
                            {"end_phi", 0.95},
                            {"retention_times", times},
                            {"time_error", 0.002}});
        }
    json rdoc = {{"column_lengths", {10, 5, 10}},
                 {"v0", 8},
                 {"logk_factor", 2.30259},
                 {"dwell_time", 0.6},
                 {"extra_column_time", 0.1},
                 {"substances", names},
                 {"runs", runs}};
    const RunsDocument rd = runs_from_json(rdoc);
    const FitResult fit = fit_retention(rd);
    const json fitted = with_fitted_parameters(setup, fit, 2.30259);
    std::ofstream(folder + "/scouting-runs.json") << document_text(rdoc) << "\n";
    std::ofstream(folder + "/ten-substances.json")
        << project_text(fitted, parse_json(std::string(default_optimizer_parameters), "p"),
                        std::string("resolution"));
    // One round of the loop: the suggested run, "measured" by the model.
    json next = suggest_run(lcsetup_from_json(fitted), rd, 1).run;
    json probe = rdoc;
    next["retention_times"] = {{names[0], 1.0}};
    probe["runs"] = json::array({next});
    json times = json::object();
    const std::vector<ComparedRun> compared = compare_runs(s, runs_from_json(probe));
    for (const ComparedTime& t : compared.at(0).times)
        times[t.name] = std::round(*t.predicted * 1000) / 1000;
    next["retention_times"] = times;
    next["time_error"] = 0.002;
    json after = rdoc;
    after["runs"].push_back(next);
    std::ofstream(folder + "/after-one-round.json") << document_text(after) << "\n";
}
