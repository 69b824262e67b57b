// mirvane-cli run as a process, as a script runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mirvane/fit/runs.h"
#include "mirvane/io/documents.h"
#include "mirvane/io/json_text.h"
#include "mirvane/io/project.h"
#include "mirvane/setup/lcsetup.h"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What one run of the program left behind: status is its exit code, or 128 plus the signal number
// when a signal ended it; it stays -1 only when run_cli returned before collecting anything. out
// and err hold all that the process wrote to each stream.
struct CliRun {
    int status = -1;  // exit status
    std::string out, err;
};

// Whether process `pid` has a handler for SIGINT (its SigCgt mask in /proc).
bool catches_sigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Only the line that starts with "SigCgt:" matters; after that 7-character prefix comes a
    // hexadecimal mask in which signal n is bit n - 1, so SIGINT (2) is bit 1.
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1U;
    // A status file that cannot be read (the process already gone) or one without a SigCgt line
    // counts as not catching, so run_cli keeps polling.
    return false;
}

// Runs mirvane-cli with `args`, `input` on its standard input; with
// `interrupt_after_ms` it gets a SIGINT that long after it began to catch
// one (so a slow start on a busy machine does not end it before its run).
CliRun run_cli(std::vector<std::string> args, const std::string& input = "",
               int interrupt_after_ms = -1) {
    // One pipe each for the child's standard input, output and error; index 0 is the read end, 1
    // the write end.
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    // In the child the pipe ends become descriptors 0, 1 and 2 and all six originals are closed;
    // above all in[1] must go, or the child would hold its own input open and never see its end.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // argv[0] is the program path MIRVANE_CLI. The arguments are passed through data() of the
        // strings in args, which is taken by value so those buffers stay alive up to execv.
        std::vector<char*> argv{const_cast<char*>(MIRVANE_CLI)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(MIRVANE_CLI, argv.data());
        // Reached only when execv fails; _exit leaves the forked copy of the test's stdio buffers
        // and exit handlers alone, and the parent reads 127 as the exit status.
        _exit(127);
    }
    // The parent closes the ends it does not use; with out[1] or err[1] still open here, its reads
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Input first: small enough for the pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) return {};
    // Closing the write end gives the child end of input, also when no input was written at all.
    close(in[1]);
    CliRun r;
    auto start = std::chrono::steady_clock::now();
    bool catching = false, interrupted = false;
    // Both output pipes are drained in the same loop, so a child that fills one pipe while the
    // parent waits on the other cannot block.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The 20 ms timeout keeps the loop turning while the child is silent, so the SIGINT timing
        // below is checked about every 20 ms.
        poll(fds, 2, 20);
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            // A read of 0 (end of file) or an error closes that stream; an fd of -1 makes poll
            // skip the entry, and the loop ends when both streams are closed.
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        // The delay counts from the first pass at which the child is seen to catch SIGINT, not
        // from the fork: with 300 ms and a handler installed 200 ms after the start, the signal
        // goes about 500 ms after the fork.
        if (interrupt_after_ms >= 0 && !catching && catches_sigint(pid)) {
            catching = true;
            start = std::chrono::steady_clock::now();
        }
        if (catching && !interrupted &&
            std::chrono::steady_clock::now() - start >
                std::chrono::milliseconds(interrupt_after_ms)) {
            // Sent once only; the loop goes on reading until the child has closed both outputs, so
            // its final result is collected too.
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    int wstatus = 0;
    // The child is reaped only after both streams closed, so all of its output has been read by
    // then.
    waitpid(pid, &wstatus, 0);
    // A death by signal reads as 128 plus the signal, as shells report it; e.g. a SIGINT that was
    // not caught gives 130.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// The built-in setup document as text, the standard input of most tests below.
std::string builtin() { return std::string(mirvane::default_setup); }

// Each top-level key of changes replaces the built-in value whole, without merging: {"step_phis":
// [0.3]} drops the old list entirely. Keys the built-in lacks are added after its own.
std::string builtin_with(const json& changes) {
    json doc = json::parse(builtin());
    for (const auto& item : changes.items()) doc[item.key()] = item.value();
    return doc.dump();
}

// Gives each test a fresh directory, removed with all its contents after the test; file() writes a
// text into it and returns the path, and read() returns a file's text.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "mirvane-cli-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, in the string's own buffer, which is why
        // name.data() is passed and dir is taken from the changed name afterwards.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Overwrites any file of the same name; the loop tests rely on that when they rewrite
    // runs.json and project.json every round.
    std::string file(const std::string& name, const std::string& text) {
        const std::string p = (dir / name).string();
        std::ofstream(p) << text;
        return p;
    }
    // The whole file as one string; a file that cannot be opened reads as empty.
    static std::string read(const std::string& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

// The built-in document's predictions to the digits given, and that sigma, trajectories and a
// resolution target appear only when asked for or when plate numbers allow them.
TEST(Cli, PredictTheBuiltInDocument) {
    const CliRun r = run_cli({"predict", "-"}, builtin());
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    EXPECT_NEAR(out["dead_time"].get<double>(), 15 / 70.99, 1e-15);
    const char* names[] = {"A", "B", "C"};
    const double rts[] = {4.47397, 6.21307, 7.06939}, taus[] = {4.26267, 6.00177, 6.85810};
    ASSERT_EQ(out["substances"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const json& s = out["substances"][i];
        EXPECT_EQ(s["name"], names[i]);
        // A tolerance of 5e-6 is half a unit of the fifth decimal in which the expected times are
        // written.
        EXPECT_NEAR(s["retention_time"].get<double>(), rts[i], 5e-6) << names[i];
        EXPECT_NEAR(s["exit_inlet_time"].get<double>(), taus[i], 5e-6) << names[i];
        EXPECT_FALSE(s.contains("sigma")) << names[i];
        EXPECT_FALSE(s.contains("trajectory")) << names[i];
    }
    EXPECT_NEAR(out["targets"]["max_separation"].get<double>(), 4.75609, 5e-6);
    EXPECT_NEAR(out["targets"]["min_delay"].get<double>(), 1.37294, 5e-6);
    EXPECT_NEAR(out["targets"]["parking"].get<double>(), -8.11944, 5e-6);
    EXPECT_FALSE(out["targets"].contains("resolution"));
    EXPECT_FALSE(out.contains("errors"));
    EXPECT_EQ(out["warnings"], json::array());
    // What is almost certainly a mistake is said, in a list of its own.
    const CliRun odd = run_cli({"predict", "-"}, builtin_with({{"step_phis", {30, 32.5, 35}}}));
    ASSERT_EQ(odd.status, 0) << odd.err;
    const json warnings = json::parse(odd.out)["warnings"];
    ASSERT_EQ(warnings.size(), 4u) << warnings.dump();
    EXPECT_EQ(warnings[0], "step_phis[0] is 30: phi is a fraction, 0.30 means 30 %");
    EXPECT_EQ(warnings[3],
              "step_times has 4 entries and step_phis 3: only the first 3 of each are used");
    // Numbers read back as the doubles they are.
    EXPECT_NE(r.out.find("\"min_phi\": 0.26397800183318054"), std::string::npos);
}

TEST(Cli, PredictWidthsTrajectoriesAndFailingTargets) {
    // With plate numbers the substances gain sigma and the targets a resolution; the list names A
    // twice but the output has three substances.
    const CliRun plates = run_cli({"predict", "-", "--trajectories"},
                                  builtin_with({{"plate_numbers", {3000, 3000, 3000}},
                                                {"substances", {"A", "B", "A", "C"}}}));
    ASSERT_EQ(plates.status, 0) << plates.err;
    const json out = json::parse(plates.out);
    ASSERT_EQ(out["substances"].size(), 3u);  // a repeated name once
    EXPECT_NEAR(out["substances"][0]["sigma"].get<double>(), 0.0061152472666, 5e-14);
    EXPECT_NEAR(out["targets"]["resolution"].get<double>(), -25.2796167273, 5e-11);
    const json& tr = out["substances"][0]["trajectory"];
    // One point at the start and one per event: the column indices rise to 3, the number of
    // columns, at the point where the substance leaves the chain.
    EXPECT_EQ(tr["ts"].size(), 6u);
    EXPECT_EQ(tr["col_indices"], json({0, 0, 1, 1, 2, 3}));

    // "Min delay" cannot pair two switching times with three substances.
    const CliRun r = run_cli({"predict", "-"},
                             builtin_with({{"step_times", {2, 9}}, {"step_phis", {0.3, 0.4}}}));
    // A target that cannot be computed does not fail the command: it exits 0, the target's value
    // is null, the reason goes under errors, and the other targets still score.
    ASSERT_EQ(r.status, 0) << r.err;
    const json failing = json::parse(r.out);
    EXPECT_TRUE(failing["targets"]["min_delay"].is_null());
    // A plain sentence, not the repr of an exception.
    EXPECT_EQ(failing["errors"]["min_delay"].get<std::string>().rfind("target: Min delay needs", 0),
              0u)
        << failing["errors"];
    EXPECT_TRUE(failing["targets"]["max_separation"].is_number());
}

TEST(Cli, SeededOptimizationRepeatsByteForByte) {
    // The same seed must give identical bytes on standard output and another seed different bytes,
    // so nothing else, such as time or thread order, may reach the result.
    auto optimize = [](const char* seed) {
        return run_cli({"optimize", "-", "--seed", seed, "--iterations", "20"}, builtin());
    };
    const CliRun a = optimize("7"), b = optimize("7"), c = optimize("8");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
    const json out = json::parse(a.out);
    const json& result = out["result"];
    EXPECT_EQ(result["method"], "stepwise");
    EXPECT_EQ(result["target"], "max_separation");
    EXPECT_EQ(result["iterations"], 20);
    EXPECT_EQ(result["seed"], 7);
    // Lower is better for these targets: the result has to end below the value the program started
    // from.
    EXPECT_LT(result["value"].get<double>(), result["start_value"].get<double>());
    EXPECT_FALSE(result.contains("interrupted"));
    // The new program stands in the setup document, which builds.
    const auto setup = mirvane::lcsetup_from_json(out["setup"]);
    // Rebuilding the written setup and scoring it again gives exactly the reported value, so the
    // document holds the very program that was scored.
    EXPECT_EQ(setup.max_separation(), result["value"].get<double>());
    // The search too, on both cores.
    auto search = [](const char* seed) {
        return run_cli({"optimize", "-", "--method", "search", "--seed", seed, "--evaluations",
                        "3000", "--target", "parking"},
                       builtin());
    };
    const CliRun s1 = search("5"), s2 = search("5");
    ASSERT_EQ(s1.status, 0) << s1.err;
    EXPECT_EQ(s1.out, s2.out);
    const json searched = json::parse(s1.out)["result"];
    EXPECT_EQ(searched["method"], "search");
    EXPECT_EQ(searched["evaluations"], 3000);
    // The search reports its work as evaluations, and iterations as null.
    EXPECT_TRUE(searched["iterations"].is_null());
    EXPECT_LT(searched["value"].get<double>(), searched["start_value"].get<double>());
    // An evaluation budget stops after the first iteration that reaches it.
    const CliRun budget =
        run_cli({"optimize", "-", "--seed", "1", "--evaluations", "100"}, builtin());
    const json budget_result = json::parse(budget.out)["result"];
    // The count may pass the budget by up to one iteration's evaluations, which the bound of 100 +
    // 80 allows for.
    EXPECT_GE(budget_result["evaluations"].get<long long>(), 100);
    EXPECT_LT(budget_result["evaluations"].get<long long>(), 100 + 80);
}

// A project's measured runs come out of an optimization as they went in,
// for either method; a project without runs gets none.
TEST(Cli, AProjectsRunsSurviveTheOptimization) {
    const json setup = json::parse(builtin());
    const json params = json::parse(std::string(mirvane::default_optimizer_parameters));
    json runs = mirvane::example_runs_document();
    // A time_error on the first run makes this document differ from the plain example, so the
    // check sees a field carried through and not a default rebuilt.
    runs["runs"][0]["time_error"] = 0.0025;
    // The two projects differ only in the runs document passed to project_text.
    const std::string with_runs = mirvane::project_text(setup, params, std::nullopt, runs);
    const std::string without = mirvane::project_text(setup, params);
    const struct {
        const char* method;
        const char* budget;
    } rows[] = {{"stepwise", "--iterations"}, {"search", "--evaluations"}};
    for (const auto& row : rows) {
        const CliRun r = run_cli(
            {"optimize", "-", "--method", row.method, "--seed", "2", row.budget, "50"}, with_runs);
        ASSERT_EQ(r.status, 0) << row.method << ": " << r.err;
        const json out = json::parse(r.out);
        ASSERT_TRUE(out.contains("runs")) << row.method;
        // Compared as the text document_text writes, so the runs must come out as the same
        // document, not merely equal numbers.
        EXPECT_EQ(mirvane::document_text(out["runs"]), mirvane::document_text(runs)) << row.method;
        const CliRun bare = run_cli(
            {"optimize", "-", "--method", row.method, "--seed", "2", row.budget, "50"}, without);
        ASSERT_EQ(bare.status, 0) << row.method << ": " << bare.err;
        EXPECT_FALSE(json::parse(bare.out).contains("runs")) << row.method;
    }
}

// Two substances alike: no program separates them, and the result says so
// for either method; a setup without such a pair gets no such list.
TEST(Cli, AnOptimizationThatCannotSeparateTwoSubstancesSaysWhy) {
    // A and C get the same logkw and s values on all three columns, so no program can pull their
    // peaks apart, while B differs on every column.
    const json lw = {36.8, 44.3, 34.3}, sv = {109.1, 129.4, 96.4};
    const std::string alike =
        builtin_with({{"logkw_values", {{"A", lw}, {"B", {35.1, 57.5, 46}}, {"C", lw}}},
                      {"s_values", {{"A", sv}, {"B", {101.3, 163.6, 126.3}}, {"C", sv}}},
                      {"plate_numbers", {3000, 3000, 3000}}});
    struct Row {
        const char* method;
        const char* budget;
    };
    // Each method runs twice: on the alike setup with the resolution target, where exactly one
    // warning must name A and C, then on the built-in with the default target, where no warnings
    // key may appear.
    for (const Row& row : {Row{"search", "--evaluations"}, Row{"stepwise", "--iterations"}}) {
        const CliRun r = run_cli({"optimize", "-", "--method", row.method, "--seed", "3",
                                  "--target", "resolution", row.budget, "200"},
                                 alike);
        ASSERT_EQ(r.status, 0) << row.method << ": " << r.err;
        const json result = json::parse(r.out)["result"];
        ASSERT_TRUE(result.contains("warnings")) << row.method << ": " << result.dump();
        ASSERT_EQ(result["warnings"].size(), 1u) << row.method;
        const std::string why = result["warnings"][0];
        EXPECT_NE(why.find("substances 'A' and 'C' have the same retention parameters"),
                  std::string::npos)
            << row.method << ": " << why;
        EXPECT_NE(why.find("no program separates them"), std::string::npos) << row.method;
        const CliRun plain = run_cli(
            {"optimize", "-", "--method", row.method, "--seed", "3", row.budget, "200"}, builtin());
        ASSERT_EQ(plain.status, 0) << row.method << ": " << plain.err;
        EXPECT_FALSE(json::parse(plain.out)["result"].contains("warnings")) << row.method;
    }
}

// Exit status 1 marks a file that cannot be read or written and 2 bad content or arguments, as the
// rows below expect them.
TEST_F(Files, ExitStatusesOfBadInput) {
    const std::string setup = file("setup.json", builtin());
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string said;  // on standard error
    };
    // Each row: what is tested, the arguments, the standard input, the expected status and a piece
    // of standard error; pieces ending in a newline must be the end of the message.
    const Row rows[] = {
        {"missing file",
         {"predict", (dir / "none.json").string()},
         "",
         1,
         "mirvane-cli: file '" + (dir / "none.json").string() + "'"},
        {"a folder", {"predict", dir.string()}, "", 1, "folder"},
        {"broken JSON", {"predict", "-"}, "{\"setup\": ", 2, "mirvane-cli: standard input"},
        {"not a setup", {"predict", "-"}, "{\"x\": 1}", 2, "neither a project"},
        {"a setup that fails",
         {"predict", "-"},
         builtin_with({{"v0", "fast"}}),
         2,
         "mirvane-cli: setup: 'v0' must be a number, not \"fast\"\n"},
        {"a walk that fails",
         {"predict", "-"},
         builtin_with({{"step_phis", json::array()}}),
         2,
         "mirvane-cli: cannot walk substance 'A'"},
        {"unknown target", {"optimize", setup, "--target", "speed"}, "", 2, "speed"},
        {"negative iterations", {"optimize", setup, "--iterations", "-3"}, "", 2, "-3"},
        {"both budgets",
         {"optimize", setup, "--iterations", "3", "--evaluations", "9"},
         "",
         2,
         "excludes"},
        {"iterations for the search",
         {"optimize", setup, "--method", "search", "--iterations", "3"},
         "",
         2,
         "mirvane-cli: --iterations: the search counts evaluations; use --evaluations"},
        {"unknown method", {"optimize", setup, "--method", "magic"}, "", 2, "magic"},
        {"names that are not program variables",
         {"optimize", setup, "--method", "search", "--vary", "step_times,ramps,dwell_time"},
         "",
         2,
         "mirvane-cli: --vary: 'ramps', 'dwell_time' are not program variables (step_times, "
         "step_phis, ramp_times, end_phi)\n"},
        {"an empty name",
         {"optimize", setup, "--method", "search", "--vary", "end_phi,"},
         "",
         2,
         "mirvane-cli: --vary: '' is not a program variable"},
        {"--vary for the stepwise method",
         {"optimize", setup, "--vary", "ramp_times"},
         "",
         2,
         "mirvane-cli: --vary: the stepwise method moves the switching times and the phis"},
        {"a timetable at 500 %B",
         {"timetable", "-"},
         builtin_with({{"step_phis", {5}}, {"step_times", {1}}}),
         2,
         "mirvane-cli: setup: a pump runs 0 to 100 %B, and step_phis[0] is 5.0 (500.000 %B)"},
        {"a re-equilibration below 0",
         {"timetable", "-"},
         builtin_with({{"reequilibration_time", -2}}),
         2,
         "mirvane-cli: setup: 'reequilibration_time' must be a finite number of at least 0"},
        {"resolution without plates",
         {"optimize", setup, "--target", "resolution"},
         "",
         2,
         "mirvane-cli: setup: peak widths need 'plate_numbers'"},
        {"no command", {}, "", 2, "subcommand"},
        {"an output that cannot be written",
         {"optimize", setup, "--iterations", "1", "-o", (dir / "no/such/out.json").string()},
         "",
         1,
         "out.json"},
    };
    // Every failure must leave standard output empty, so a script that reads it never parses a
    // half result.
    for (const Row& row : rows) {
        const CliRun r = run_cli(row.args, row.input);
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.err;
        EXPECT_NE(r.err.find(row.said), std::string::npos) << row.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << row.what;
        // Every failure is one sentence after the program's name, with no
        // exception's class in it.
        EXPECT_EQ(r.err.rfind("mirvane-cli: ", 0), 0u) << row.what << ": " << r.err;
        EXPECT_EQ(r.err.find("Error(\""), std::string::npos) << row.what << ": " << r.err;
    }
    // The version is compared as the exact text on standard output, newline included.
    EXPECT_EQ(run_cli({"--version"}).out, "0.1\n");
    // Each of these subcommands accepts --help, exits 0 and prints a text containing "Usage".
    for (const char* command : {"predict", "optimize", "timetable", "map"}) {
        const CliRun help = run_cli({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << command;
    }
}

// The -o file is written only after a successful run: a failure leaves no file behind, or an older
// file as it was.
TEST_F(Files, OutputIsWholeOrNothing) {
    const std::string out = (dir / "out.json").string();
    // Bad input leaves no file, and an old one as it was.
    EXPECT_EQ(run_cli({"optimize", "-", "-o", out}, "{broken").status, 2);
    EXPECT_FALSE(fs::exists(out));
    file("out.json", "old");
    // The resolution target needs plate numbers, which the built-in lacks, so this run fails with
    // status 2 after its input has parsed; the old file must survive that too.
    EXPECT_EQ(run_cli({"optimize", "-", "-o", out, "--target", "resolution"}, builtin()).status, 2);
    EXPECT_EQ(read(out), "old");
    // A good run replaces it; the file opens again as a project.
    const CliRun r =
        run_cli({"optimize", "-", "-o", out, "--iterations", "5", "--seed", "2"}, builtin());
    EXPECT_EQ(r.status, 0) << r.err;
    // With -o the result goes to the file only, and standard output stays empty.
    EXPECT_EQ(r.out, "");
    const json written = json::parse(read(out));
    EXPECT_TRUE(written.contains("setup") && written.contains("result"));
    // The written file is a project with setup and result, which predict then reads as its input.
    const CliRun again = run_cli({"predict", out});
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST(Cli, FitTheExampleRuns) {
    // Fitting the example runs has to give back the built-in's logkw and s values, each within a
    // thousandth of its own size, all with a positive standard error.
    const CliRun r =
        run_cli({"fit", "-"}, mirvane::document_text(mirvane::example_runs_document()));
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    const json setup = json::parse(builtin());
    for (const char* key : {"logkw_values", "s_values"})
        for (const char* name : {"A", "B", "C"})
            for (int c = 0; c < 3; ++c) {
                const double expected = setup[key][name][c].get<double>();
                EXPECT_NEAR(out[key][name][c].get<double>(), expected, 1e-3 * expected)
                    << key << " " << name << " " << c;
                EXPECT_GT(out["standard_errors"][key][name][c].get<double>(), 0)
                    << key << " " << name << " " << c;
            }
    ASSERT_EQ(out["residuals"].size(), 18u);
    // Residuals are listed from run 0 and its substance A onwards.
    EXPECT_EQ(out["residuals"][0]["run"], 0);
    EXPECT_EQ(out["residuals"][0]["substance"], "A");
    // An RMS residual below 1e-6 means the fitted model reproduces these times almost exactly.
    EXPECT_LT(out["rms_residual"].get<double>(), 1e-6);
    // Faults of the document and undetermined substances are bad input.
    json once = json::parse(mirvane::document_text(mirvane::example_runs_document()));
    once["runs"][1]["retention_times"].erase("B");
    json typed = json::parse(mirvane::document_text(mirvane::example_runs_document()));
    typed["v0"] = "eight";
    // Faults of the runs document are status 2 with empty standard output; a path that does not
    // exist is status 1.
    const std::pair<std::string, const char*> bad[] = {
        {"{\"v0\": 1}", "mirvane-cli: runs document: missing keys"},
        {typed.dump(), "mirvane-cli: runs document: 'v0' must be a number, not \"eight\"\n"}};
    for (const auto& [input, said] : bad) {
        const CliRun f = run_cli({"fit", "-"}, input);
        EXPECT_EQ(f.status, 2) << said;
        EXPECT_NE(f.err.find(said), std::string::npos) << f.err;
        EXPECT_EQ(f.out, "") << said;
    }
    EXPECT_EQ(run_cli({"fit", "/no/such/runs.json"}).status, 1);
    // A substance the runs cannot determine is named; the others are fitted.
    const CliRun part = run_cli({"fit", "-"}, once.dump());
    ASSERT_EQ(part.status, 0) << part.err;
    const json partial = json::parse(part.out);
    ASSERT_EQ(partial["failed"].size(), 1u) << part.out;
    EXPECT_EQ(partial["failed"][0]["substance"], "B");
    EXPECT_NE(partial["failed"][0]["message"].get<std::string>().find("substance 'B'"),
              std::string::npos);
    EXPECT_FALSE(partial["logkw_values"].contains("B"));
    EXPECT_TRUE(partial["logkw_values"].contains("A"));
    EXPECT_TRUE(partial["warnings"].is_array());
}

// compare predicts every run as the fit does: on the example project,
// fitted from its runs, its times are the fit's own predictions.
TEST_F(Files, CompareMeasuredWithPredicted) {
    // The examples are read from the source tree, under MIRVANE_SOURCE_DIR, not from the temporary
    // folder.
    const std::string dir_ex = MIRVANE_SOURCE_DIR "/examples/";
    std::ifstream in(dir_ex + "scouting-runs.json");
    json runs = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // Run 1 did not see Phenol; run 2 saw an impurity the setup does not list.
    runs["runs"][1]["retention_times"].erase("Phenol");
    runs["substances"].push_back("Impurity");
    runs["runs"][2]["retention_times"]["Impurity"] = 5.5;
    const std::string runs_path = file("runs.json", runs.dump());
    // The fit runs on the unchanged runs file, and its residuals carry the predicted time of every
    // run and substance that compare must reproduce.
    const CliRun fitted = run_cli({"fit", dir_ex + "scouting-runs.json"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    const CliRun r = run_cli({"compare", dir_ex + "ten-substances.json", runs_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    ASSERT_EQ(out["runs"].size(), runs["runs"].size());
    const json substances = runs["substances"];
    std::size_t checked = 0;
    const json fit = json::parse(fitted.out);
    // Walks the fit's residuals, each one a run and a substance, and looks up that substance in
    // compare's row for the same run.
    for (const json& res : fit["residuals"]) {
        const std::size_t run = res["run"];
        const std::string name = res["substance"];
        SCOPED_TRACE("run " + std::to_string(run) + " " + name);
        const json& row = out["runs"][run];
        ASSERT_EQ(row["run"], run);
        const auto it = std::find_if(row["substances"].begin(), row["substances"].end(),
                                     [&](const json& x) { return x["name"] == name; });
        ASSERT_NE(it, row["substances"].end());
        const json& t = *it;
        // The predictions agree to 1e-9 even for run 1's Phenol, which has no measured time here:
        // compare predicts each substance of the setup whether measured or not.
        EXPECT_NEAR(t["predicted"].get<double>(), res["predicted"].get<double>(), 1e-9);
        if (run == 1 && name == "Phenol") {
            EXPECT_TRUE(t["measured"].is_null());
            EXPECT_TRUE(t["difference"].is_null());
            EXPECT_TRUE(t["percent"].is_null());
            continue;
        }
        EXPECT_EQ(t["measured"], res["measured"]);
        const double d = t["predicted"].get<double>() - t["measured"].get<double>();
        EXPECT_DOUBLE_EQ(t["difference"].get<double>(), d);
        EXPECT_DOUBLE_EQ(t["percent"].get<double>(), 100 * d / t["measured"].get<double>());
        ++checked;
    }
    // Every run times the ten substances, less the one measurement erased, must have been checked.
    EXPECT_EQ(checked + 1, runs["runs"].size() * 10);
    // Every run lists the setup's ten substances; run 2 the impurity after
    // them, measured and not predicted.
    for (std::size_t run = 0; run < out["runs"].size(); ++run)
        EXPECT_EQ(out["runs"][run]["substances"].size(), run == 2 ? 11u : 10u) << run;
    // The impurity comes eleventh, after the setup's ten, with its measured time and a null
    // prediction.
    const json& extra = out["runs"][2]["substances"][10];
    EXPECT_EQ(extra["name"], "Impurity");
    EXPECT_EQ(extra["measured"], 5.5);
    EXPECT_TRUE(extra["predicted"].is_null());
    // A setup off by one column is refused, as are bad documents.
    json two = runs;
    two["column_lengths"] = {10, 5};
    for (json& run : two["runs"])
        if (run["columns"][0] == 2) run["columns"][0] = 1;
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Row rows[] = {
        {"another chain",
         {"compare", dir_ex + "ten-substances.json", file("two.json", two.dump())},
         2,
         "the runs document has 2 columns and the setup 3"},
        {"no runs file",
         {"compare", dir_ex + "ten-substances.json", (dir / "none.json").string()},
         1,
         "none.json"},
        {"not a runs document",
         {"compare", dir_ex + "ten-substances.json", file("bad.json", "{\"v0\": 1}")},
         2,
         "runs document: missing keys"},
        {"not a setup", {"compare", runs_path, runs_path}, 2, "mirvane-cli: "},
    };
    // The same checks for each row: the expected status, the piece of standard error, and nothing
    // on standard output; for the runs file given as the setup only the program's prefix is
    // checked.
    for (const Row& row : rows) {
        const CliRun f = run_cli(row.args);
        EXPECT_EQ(f.status, row.status) << row.what;
        EXPECT_NE(f.err.find(row.said), std::string::npos) << row.what << ": " << f.err;
        EXPECT_EQ(f.out, "") << row.what;
    }
}

TEST(Cli, FitWritesWhyStandardErrorsAreMissingAndTheSameEveryRun) {
    // Step programs on a chain of two, times made by the model: the fit
    // searches, and two runs of the program write the same bytes.
    json runs = json::array();
    const std::vector<std::vector<double>> programs = {{0.2, 0.45, 5, 40},  {0.45, 0.2, 3, 40},
                                                       {0.3, 0.5, 9, 40},   {0.5, 0.25, 2, 40},
                                                       {0.25, 0.4, 12, 40}, {0.4, 0.3, 6, 40}};
    for (const auto& p : programs) {
        // A setup of one substance, A, on two columns, whose predict_rt gives each program's time;
        // the fit then sees times its own model can match exactly.
        const mirvane::LCSetup one({"A"}, {2.0, 3.0}, {{"A", {4.5, 3.2}}}, {{"A", {9.0, 6.5}}}, 1.0,
                                   8.0, {p[0], p[1]}, {p[2], p[3]}, 1.5, p[1], 1.0);
        runs.push_back({{"columns", {0, 1}},
                        {"step_phis", {p[0], p[1]}},
                        {"step_times", {p[2], p[3]}},
                        {"end_phi", p[1]},
                        {"retention_times", {{"A", one.predict_rt("A")}}}});
    }
    // The runs document for those six programs: the chain, v0 and one substance, with no
    // time_error and no curvature_prior.
    json doc = {{"column_lengths", {2.0, 3.0}},
                {"v0", 1.5},
                {"logk_factor", 1.0},
                {"substances", {"A"}},
                {"runs", runs}};
    // With the bend the prior completes, the same bytes every run too.
    const CliRun bent = run_cli({"fit", "-"}, doc.dump());
    ASSERT_EQ(bent.status, 0) << bent.err;
    EXPECT_EQ(run_cli({"fit", "-"}, doc.dump()).out, bent.out);
    EXPECT_TRUE(json::parse(bent.out).contains("s2_values"));
    // Straight lines (six times, four parameters): the standard errors
    // stand without a note.
    doc["curvature_prior"] = {{"sd", 0}};
    const CliRun first = run_cli({"fit", "-"}, doc.dump());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(run_cli({"fit", "-"}, doc.dump()).out, first.out);
    const json fitted = json::parse(first.out);
    EXPECT_NEAR(fitted["logkw_values"]["A"][1].get<double>(), 3.2, 1e-6);
    EXPECT_FALSE(fitted.contains("notes")) << first.out;

    // Two times for two parameters and no time_error: the standard errors
    // are null, with the reason under "notes" and no number at fault.
    doc["column_lengths"] = {2.0};
    doc["runs"] = {{{"columns", {0}}, {"phi", 0.3}, {"retention_times", {{"A", 5.0}}}},
                   {{"columns", {0}}, {"phi", 0.4}, {"retention_times", {{"A", 2.5}}}}};
    const CliRun two = run_cli({"fit", "-"}, doc.dump());
    ASSERT_EQ(two.status, 0) << two.err;
    const json out = json::parse(two.out);
    EXPECT_TRUE(out["standard_errors"]["logkw_values"]["A"][0].is_null()) << two.out;
    EXPECT_NE(out["notes"]["A"].get<std::string>().find("time_error"), std::string::npos)
        << two.out;
    EXPECT_FALSE(out.contains("errors")) << two.out;
}

TEST(Cli, CtrlCEndsTheRunAndWritesTheResultSoFar) {
    // SIGINT arrives 300 ms after the handler is in place, during a budget far too large to
    // finish; the program must still exit 0 and write the result it reached.
    const CliRun r = run_cli({"optimize", "-", "--iterations", "100000000"}, builtin(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const json result = json::parse(r.out)["result"];
    EXPECT_EQ(result["interrupted"], true);
    EXPECT_GT(result["iterations"].get<long long>(), 0);
    EXPECT_LT(result["iterations"].get<long long>(), 100000000);
    EXPECT_TRUE(result["seconds"].is_number());
    // The seed is reported even though none was given, as an unsigned number, so the interrupted
    // run can be replayed.
    EXPECT_TRUE(result["seed"].is_number_unsigned());
}

TEST(Cli, CtrlCDuringTheSearchsSampleEndsTheRunCleanly) {
    // 2000 numbers to search: the first random sample of a large budget takes
    // about a second, and Ctrl+C lands in it.
    json times = json::array(), phis = json::array();
    // 1000 switching times 0.01 apart and 1000 phis rising from 0.3 by 0.0001 make the 2000
    // numbers the search has to move.
    for (int i = 0; i < 1000; ++i) {
        times.push_back(0.01 * i);
        phis.push_back(0.3 + 0.0001 * i);
    }
    const std::string doc = builtin_with({{"step_times", times}, {"step_phis", phis}});
    // Three delays so that the interrupt lands at different points of the first sample; each time
    // the run must end with status 0 and interrupted set.
    for (int delay : {150, 300, 450}) {
        const CliRun r = run_cli(
            {"optimize", "-", "--method", "search", "--evaluations", "100000000", "--seed", "3"},
            doc, delay);
        ASSERT_EQ(r.status, 0) << "after " << delay << " ms: " << r.err;
        const json result = json::parse(r.out)["result"];
        EXPECT_EQ(result["interrupted"], true) << delay;
        EXPECT_LT(result["evaluations"].get<long long>(), 100000000) << delay;
    }
}

TEST(Cli, TimetableAndTheInstrumentKeys) {
    const std::string gradient = builtin_with({{"step_phis", {0.3}},
                                               {"step_times", {1}},
                                               {"ramp_times", {6}},
                                               {"end_phi", 0.42},
                                               {"dwell_time", 0.5},
                                               {"extra_column_time", 0.2},
                                               {"plate_numbers", {3000, 3000, 3000}},
                                               {"injection_sigma", 0.004},
                                               {"extra_column_sigma", 0.002}});
    // Hold 30 % up to minute 1, ramp over 6 minutes to 42 % at minute 7 (1 + 6), then hold to the
    // built-in run's end at minute 10.
    const CliRun table = run_cli({"timetable", "-"}, gradient);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "time (min),B (%)\n0.0000,30.000\n1.0000,30.000\n7.0000,42.000\n10.0000,42.000\n");
    // predict and optimize take the keys; a bad one is bad input.
    const CliRun predicted = run_cli({"predict", "-"}, gradient);
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    const json out = json::parse(predicted.out);
    // Sigma must exceed 0.002, the extra_column_sigma given above.
    EXPECT_GT(out["substances"][0]["sigma"].get<double>(), 0.002);
    const CliRun optimized = run_cli(
        {"optimize", "-", "--iterations", "3", "--seed", "1", "--target", "resolution"}, gradient);
    ASSERT_EQ(optimized.status, 0) << optimized.err;
    // The stepwise method leaves ramp_times as the document gave them.
    EXPECT_EQ(json::parse(optimized.out)["setup"]["ramp_times"], json({6}));
    const CliRun bad = run_cli({"timetable", "-"}, builtin_with({{"dwell_time", -1}}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("'dwell_time'"), std::string::npos) << bad.err;
}

TEST(Cli, TheExamplesAgree) {
    // The example project's values are the fit of its scouting runs.
    const std::string dir = MIRVANE_SOURCE_DIR "/examples/";
    const CliRun fitted = run_cli({"fit", dir + "scouting-runs.json"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    const json fit = json::parse(fitted.out);
    std::ifstream in(dir + "ten-substances.json");
    const json project = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // Exact equality: the example project must hold the fit's values digit for digit, covariances
    // included.
    EXPECT_EQ(fit["logkw_values"], project["setup"]["logkw_values"]);
    EXPECT_EQ(fit["parameter_covariances"], project["setup"]["parameter_covariances"]);
    const CliRun predicted = run_cli({"predict", dir + "ten-substances.json"});
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_EQ(json::parse(predicted.out)["warnings"], json::array());
    const CliRun robust =
        run_cli({"robustness", dir + "ten-substances.json", "--draws", "200", "--seed", "1"});
    ASSERT_EQ(robust.status, 0) << robust.err;
    EXPECT_EQ(json::parse(robust.out)["draws"], 200);
    // The runs after one round of the loop: the scouting runs, then the run
    // suggest-run names, its times made by the chemistry the scouting runs
    // came from, to a thousandth.
    std::ifstream round_in(dir + "after-one-round.json");
    const json after = json::parse(std::string(std::istreambuf_iterator<char>(round_in), {}));
    // With seed 1, suggest-run must name exactly the last run of after-one-round.json once that
    // run's measured times and time_error are taken away.
    const CliRun suggested = run_cli({"suggest-run", dir + "ten-substances.json", "--runs",
                                      dir + "scouting-runs.json", "--seed", "1"});
    ASSERT_EQ(suggested.status, 0) << suggested.err;
    std::ifstream runs_in(dir + "scouting-runs.json");
    const json runs = json::parse(std::string(std::istreambuf_iterator<char>(runs_in), {}));
    ASSERT_EQ(after["runs"].size(), runs["runs"].size() + 1);
    for (std::size_t i = 0; i < runs["runs"].size(); ++i)
        EXPECT_EQ(after["runs"][i], runs["runs"][i]) << "run " << i;
    json made = after["runs"].back();
    made.erase("retention_times");
    made.erase("time_error");
    EXPECT_EQ(made, json::parse(suggested.out)["run"]);
    const CliRun compared =
        run_cli({"compare", dir + "ten-substances.json", dir + "after-one-round.json"});
    ASSERT_EQ(compared.status, 0) << compared.err;
    // The project predicts them with the parameters fitted to the scouting
    // runs: within a few of the runs' time error (0.002 min).
    const json comparison = json::parse(compared.out);
    const json& last = comparison["runs"].back()["substances"];
    EXPECT_EQ(last.size(), 10u);
    // Each of the ten substances of the suggested run must lie within 0.005 min of its measured
    // time.
    for (const json& t : last)
        EXPECT_LT(std::abs(t["difference"].get<double>()), 0.005) << t.dump();
}

// Why the failing draws failed, and the note where nothing is drawn. The
// built-in setup's C elutes at 7.07 with the resolution of B and C the
// smallest; covariances of zeros make every draw the program as given.
TEST(Cli, RobustnessSaysWhyDrawsFailed) {
    // One matrix of zeros per substance of the built-in, placed under parameter_covariances in
    // three of the rows.
    json zeros = json::object();
    for (const char* name : {"A", "B", "C"})
        zeros[name] = json::array({{0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0}});
    const json plates = {3000, 3000, 3000};
    const json tolerances = {{"step_times", 0.1}, {"step_phis", 0.004}};
    struct Row {
        const char* what;
        json changes;
        const char* threshold;
        bool note;
        long long late, resolution;  // draws failed by each; -1: some but not all
        json late_substances;
        json failing_pairs;
    };
    // With nothing drawn every draw behaves alike: run_time 7 ends before C at 7.07, so all 40
    // draws are late for C, and a threshold of 100 lies above the B and C resolution, so all 40
    // fail it.
    const Row rows[] = {
        {"nothing drawn, every peak in time",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}},
         "1.5",
         true,
         0,
         0,
         json::array(),
         json::array()},
        {"nothing drawn, C after the run",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}, {"run_time", 7}},
         "1.5",
         true,
         40,
         0,
         {{{"substance", "C"}, {"share", 1.0}}},
         json::array()},
        {"nothing drawn, a threshold no pair reaches",
         {{"plate_numbers", plates}, {"parameter_covariances", zeros}},
         "100",
         true,
         0,
         40,
         json::array(),
         {{{"pair", {"B", "C"}}, {"share", 1.0}}}},
        {"tolerances, C after the run in some draws",
         {{"plate_numbers", plates}, {"tolerances", tolerances}, {"run_time", 7}},
         "1.5",
         false,
         -1,
         -1,
         nullptr,
         nullptr},
    };
    for (const Row& row : rows) {
        const CliRun r = run_cli(
            {"robustness", "-", "--draws", "40", "--seed", "3", "--threshold", row.threshold},
            builtin_with(row.changes));
        ASSERT_EQ(r.status, 0) << row.what << ": " << r.err;
        const json out = json::parse(r.out);
        const json& f = out["failures"];
        EXPECT_EQ(out.contains("note"), row.note) << row.what;
        if (row.note) {
            EXPECT_EQ(out["note"], "no uncertainty: the probability says nothing") << row.what;
        }
        EXPECT_EQ(f["walk_failed"], 0) << row.what;
        const long long late = f["late"]["draws"], resolution = f["resolution"]["draws"];
        // Each failing draw has one reason.
        const double failing = 40.0 * (1.0 - out["probability"].get<double>());
        EXPECT_NEAR(double(late + resolution), failing, 1e-9) << row.what;
        // A late of -1 marks the row with tolerances, whose counts are random, so only bounds and
        // the late substance are checked.
        if (row.late >= 0) {
            EXPECT_EQ(late, row.late) << row.what;
            EXPECT_EQ(resolution, row.resolution) << row.what;
            EXPECT_EQ(f["late"]["substances"], row.late_substances) << row.what;
            EXPECT_EQ(f["resolution"]["critical_pairs"], row.failing_pairs) << row.what;
        } else {
            EXPECT_GT(late, 0) << row.what;
            EXPECT_LT(late, 40) << row.what;
            // Only C comes near the end of the run.
            ASSERT_EQ(f["late"]["substances"].size(), 1U) << row.what;
            EXPECT_EQ(f["late"]["substances"][0]["substance"], "C") << row.what;
            // C's share is its late draws over all 40, since C is the only substance late.
            EXPECT_NEAR(f["late"]["substances"][0]["share"].get<double>(), late / 40.0, 1e-12)
                << row.what;
        }
    }
}

// A setup with one linear gradient and peak widths, as a method developer
// starts.
std::string one_gradient() {
    // Hold at 0.26 until 0.5 min, then a 6-minute ramp to 0.45.
    return builtin_with({{"plate_numbers", {3000, 3000, 3000}},
                         {"step_phis", {0.26}},
                         {"step_times", {0.5}},
                         {"ramp_times", {6}},
                         {"end_phi", 0.45}});
}

TEST(Cli, VaryingTheGradientNeverEndsWorseAndMovesIt) {
    struct Row {
        const char* target;
        const char* seed;
        const char* evaluations;
    };
    const Row rows[] = {{"resolution", "1", "2000"},
                        {"resolution", "4", "6000"},
                        {"shortest_run", "2", "2000"},
                        {"shortest_run", "5", "6000"},
                        {"max_separation", "3", "2000"}};
    for (const Row& row : rows) {
        const std::string what = std::string(row.target) + ", seed " + row.seed;
        // Both runs share the seed, budget, target and document, so the only difference between
        // them is --vary.
        auto search = [&](std::vector<std::string> more) {
            std::vector<std::string> args{"optimize", "-",       "--method",      "search",
                                          "--seed",   row.seed,  "--evaluations", row.evaluations,
                                          "--target", row.target};
            args.insert(args.end(), more.begin(), more.end());
            return run_cli(args, one_gradient());
        };
        const CliRun plain = search({});
        const CliRun varied = search({"--vary", "step_times,step_phis,ramp_times,end_phi"});
        ASSERT_EQ(plain.status, 0) << what << ": " << plain.err;
        ASSERT_EQ(varied.status, 0) << what << ": " << varied.err;
        const json a = json::parse(plain.out), b = json::parse(varied.out);
        // Moving all four program variables must end no worse than moving the default ones, at the
        // same seed and budget.
        EXPECT_LE(b["result"]["value"].get<double>(), a["result"]["value"].get<double>()) << what;
        EXPECT_EQ(b["result"]["vary"], "step_times,step_phis,ramp_times,end_phi") << what;
        EXPECT_FALSE(a["result"].contains("vary")) << what;
        // The default keeps the gradient's ramp and end phi; --vary moves
        // at least one of them, and the document holds what it reached.
        EXPECT_EQ(a["setup"]["ramp_times"], json({6})) << what;
        EXPECT_EQ(a["setup"]["end_phi"], 0.45) << what;
        EXPECT_TRUE(b["setup"]["ramp_times"] != json({6}) || b["setup"]["end_phi"] != 0.45) << what;
        const auto setup = mirvane::lcsetup_from_json(b["setup"]);
        ASSERT_EQ(setup.instrument.ramp_times.size(), 1u) << what;
        // The ramp stays within the run: ramp_times[0] is at most run_time less the first
        // switching time.
        EXPECT_LE(setup.instrument.ramp_times[0], setup.run_time - setup.step_times[0]) << what;
        const CliRun again = run_cli({"predict", "-"}, b["setup"].dump());
        ASSERT_EQ(again.status, 0) << what;
        // Predicting the written setup gives exactly the value the search reported, compared as
        // JSON numbers.
        EXPECT_EQ(json::parse(again.out)["targets"][row.target], b["result"]["value"]) << what;
    }
    // The default written out is the default.
    const CliRun listed = run_cli({"optimize", "-", "--method", "search", "--seed", "1",
                                   "--evaluations", "500", "--vary", "step_times,step_phis"},
                                  one_gradient());
    const CliRun plain =
        run_cli({"optimize", "-", "--method", "search", "--seed", "1", "--evaluations", "500"},
                one_gradient());
    // Same seed and budget, so the two setup documents are compared whole.
    EXPECT_EQ(json::parse(listed.out)["setup"], json::parse(plain.out)["setup"]);
}

TEST(Cli, PredictSaysTheLastPeakTheRequirementAndTheCycle) {
    struct Row {
        const char* what;
        json changes;
        bool met;
        std::vector<std::string> late;
    };
    const Row rows[] = {
        {"the built-in steps", json::object(), true, {}},
        {"a stricter requirement", {{"required_resolution", 40}}, false, {}},
        {"a run that ends before C", {{"run_time", 7}}, false, {"C"}},
    };
    for (const Row& row : rows) {
        json changes = row.changes;
        // Every row gets plate numbers, without which there is no requirement, and a
        // re-equilibration of 4, so cycle_time must be run_time plus 4.
        changes["plate_numbers"] = {3000, 3000, 3000};
        changes["reequilibration_time"] = 4;
        const CliRun r = run_cli({"predict", "-"}, builtin_with(changes));
        ASSERT_EQ(r.status, 0) << row.what << ": " << r.err;
        const json out = json::parse(r.out);
        EXPECT_EQ(out["last_peak"]["name"], "C") << row.what;
        EXPECT_EQ(out["last_peak"]["retention_time"], out["substances"][2]["retention_time"])
            << row.what;
        const json& req = out["requirement"];
        EXPECT_EQ(req["met"], row.met) << row.what;
        EXPECT_EQ(req["late_peaks"], json(row.late)) << row.what;
        // B and C is the pair named in every row, whether the requirement is met or not.
        EXPECT_EQ(req["pair"], json({"B", "C"})) << row.what;
        // The smallest Rs the Resolution target scores, where no peak is late.
        const auto setup = mirvane::lcsetup_from_json(json::parse(builtin_with(changes)));
        if (row.late.empty()) {
            // The resolution score is the negative of the smallest resolution; it is compared only
            // where no peak is late.
            EXPECT_EQ(req["smallest_resolution"].get<double>(), -setup.resolution_score())
                << row.what;
        }
        EXPECT_EQ(req["required_resolution"].get<double>(), setup.required_resolution) << row.what;
        EXPECT_EQ(out["cycle_time"].get<double>(),
                  json::parse(builtin_with(changes))["run_time"].get<double>() + 4)
            << row.what;
    }
    // Without plate numbers there is no resolution to require.
    const json plain = json::parse(run_cli({"predict", "-"}, builtin()).out);
    EXPECT_FALSE(plain.contains("requirement"));
    // 10.0 is the built-in run_time, with no re-equilibration given.
    EXPECT_EQ(plain["cycle_time"], 10.0);
}

TEST(Cli, TheMapOverARampAndTheEndPhiIsWhatPredictSays) {
    const std::string doc = one_gradient();
    // A 4 x 4 grid: the CSV has a header and then one line per cell holding the ramp, the end phi
    // and the smallest resolution.
    const CliRun map =
        run_cli({"map", "-", "--x", "ramp_times[0]", "--y", "end_phi", "--grid", "4"}, doc);
    ASSERT_EQ(map.status, 0) << map.err;
    std::istringstream lines(map.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ramp_times[0],end_phi,min_resolution");
    int cells = 0;
    std::set<std::string> values;
    while (std::getline(lines, line)) {
        // a and b are the first two commas; the text after b is the cell's value.
        const auto a = line.find(','), b = line.find(',', a + 1);
        const double x = std::stod(line.substr(0, a)), y = std::stod(line.substr(a + 1, b - a - 1));
        json changed = json::parse(doc);
        changed["ramp_times"] = {x};
        changed["end_phi"] = y;
        const CliRun predicted = run_cli({"predict", "-"}, changed.dump());
        ASSERT_EQ(predicted.status, 0) << line << ": " << predicted.err;
        const double resolution = json::parse(predicted.out)["targets"]["resolution"].get<double>();
        // The cell's smallest resolution, digit for digit.
        EXPECT_EQ(line.substr(b + 1), json(-resolution).dump()) << line;
        values.insert(line.substr(b + 1));
        ++cells;
    }
    EXPECT_EQ(cells, 16);
    EXPECT_GT(values.size(), 8u);  // the cells differ: both values move the program
    // The default ranges: a ramp up to the run's end, the end phi over the
    // phi range.
    const auto s = mirvane::lcsetup_from_json(json::parse(doc));
    // The first data line must start at a ramp of 0 and min_phi: the match has to land on the
    // first newline.
    EXPECT_EQ(map.out.find("\n0," + json(s.min_phi).dump() + ","), map.out.find('\n'));
    // The ramp's upper end is run_time - 0.5, 0.5 being one_gradient's switching time, and the end
    // phi's upper end is max_phi.
    EXPECT_NE(map.out.find("\n" + json(s.run_time - 0.5).dump() + "," + json(s.max_phi).dump()),
              std::string::npos)
        << map.out;
}

TEST(Cli, TimetableWithTheReequilibration) {
    // 5 % to 95 % over a 7-minute ramp from minute 1 ends at minute 8; 95 % holds to the run's end
    // at 10, then a jump back to 5 % that holds 3.5 minutes, to 13.5.
    const CliRun r = run_cli({"timetable", "-"}, builtin_with({{"step_phis", {0.05}},
                                                               {"step_times", {1}},
                                                               {"ramp_times", {7}},
                                                               {"end_phi", 0.95},
                                                               {"reequilibration_time", 3.5}}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The gradient, its hold at 95 %, then back to 5 % at the run's end and
    // held until the next injection.
    EXPECT_EQ(r.out,
              "time (min),B (%)\n0.0000,5.000\n1.0000,5.000\n8.0000,95.000\n10.0000,95.000\n"
              "10.0000,5.000\n13.5000,5.000\n");
    // And the cycle predict reports.
    const CliRun p = run_cli({"predict", "-"}, builtin_with({{"reequilibration_time", 3.5}}));
    // The built-in run of 10 minutes plus 3.5 of re-equilibration.
    EXPECT_EQ(json::parse(p.out)["cycle_time"], 13.5);
}

TEST(Cli, AnUnseededRunReportsTheSeedThatReplaysIt) {
    // Without --seed the run draws a seed and reports it; passing that number back has to give the
    // same setup and value.
    const CliRun first = run_cli({"optimize", "-", "--iterations", "5"}, builtin());
    ASSERT_EQ(first.status, 0) << first.err;
    const json out = json::parse(first.out);
    const json& seed = out["result"]["seed"];
    ASSERT_TRUE(seed.is_number_unsigned()) << first.out;
    const CliRun again = run_cli(
        {"optimize", "-", "--iterations", "5", "--seed", std::to_string(seed.get<std::uint64_t>())},
        builtin());
    ASSERT_EQ(again.status, 0) << again.err;
    const json replayed = json::parse(again.out);
    EXPECT_EQ(replayed["setup"], out["setup"]);
    EXPECT_EQ(replayed["result"]["value"], out["result"]["value"]);
    EXPECT_EQ(replayed["result"]["seed"], seed);
}

// The built-in document with its columns in laboratory units: three 4.6 x
// 150 mm columns of 5 um at 1 mL/min in place of column_lengths and v0.
std::string builtin_hardware(const json& changes = json::object()) {
    // column_lengths and v0 go, as they cannot stand beside a hardware section
    // (HardwareFaultsAndMapAxes expects that failure), and plate numbers are set so peak widths
    // exist.
    json doc = json::parse(builtin());
    doc.erase("column_lengths");
    doc.erase("v0");
    const json column = {{"length", 150}, {"inner_diameter", 4.6}, {"particle_size", 5}};
    doc["hardware"] = {{"flow", 1.0}, {"columns", {column, column, column}}};
    // changes go into the hardware section, not into the document's top level.
    for (const auto& item : changes.items()) doc["hardware"][item.key()] = item.value();
    doc["plate_numbers"] = {10000, 10000, 10000};
    return doc.dump();
}

TEST(Cli, PredictWithHardwareReportsThePressure) {
    const CliRun r = run_cli({"predict", "-"}, builtin_hardware({{"max_pressure", 400}}));
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    // By hand: 3 x 0.64 x pi (4.6 mm)^2 / 4 x 150 mm = 4.786279 mL, at 1 mL/min.
    EXPECT_NEAR(out["dead_time"].get<double>(), 4.786279, 5e-7);
    ASSERT_TRUE(out["pressure"].is_object()) << out.dump();
    std::vector<std::string> keys;
    for (const auto& item : out["pressure"].items()) keys.push_back(item.key());
    // The pressure object holds exactly max and time, in that order.
    EXPECT_EQ(keys, (std::vector<std::string>{"max", "time"}));
    const double max = out["pressure"]["max"].get<double>();
    EXPECT_GT(max, 50.0);
    EXPECT_LT(max, 400.0);
    EXPECT_GE(out["pressure"]["time"].get<double>(), 0.0);
    auto names_limit = [](const json& warnings) {
        for (const auto& w : warnings)
            if (w.get<std::string>().find("max_pressure") != std::string::npos) return true;
        return false;
    };
    EXPECT_FALSE(names_limit(out["warnings"])) << out["warnings"].dump();
    // Under a limit of 400 every target is an ordinary number below 1e100.
    for (const auto& item : out["targets"].items())
        EXPECT_LT(item.value().get<double>(), 1e100) << item.key();

    // Under a limit below the pressure: a warning, and every target scores
    // the program as infeasible.
    const CliRun low = run_cli({"predict", "-"}, builtin_hardware({{"max_pressure", 50}}));
    ASSERT_EQ(low.status, 0) << low.err;
    const json over = json::parse(low.out);
    EXPECT_TRUE(names_limit(over["warnings"])) << over["warnings"].dump();
    ASSERT_EQ(over["targets"].size(), 5u);
    for (const auto& item : over["targets"].items())
        EXPECT_GE(item.value().get<double>(), 1e100) << item.key();
    // Without the hardware, no pressure.
    const CliRun plain = run_cli({"predict", "-"}, builtin());
    EXPECT_FALSE(json::parse(plain.out).contains("pressure"));
}

TEST(Cli, HardwareFaultsAndMapAxes) {
    json doc = json::parse(builtin_hardware());
    doc["v0"] = 1;
    const CliRun both = run_cli({"predict", "-"}, doc.dump());
    EXPECT_EQ(both.status, 2);
    // The whole of standard error is compared, so the message's wording and its single line are
    // fixed.
    EXPECT_EQ(both.err,
              "mirvane-cli: setup: 'v0' cannot be given with 'hardware': the flow "
              "(hardware.flow, mL/min) is the walk's v0\n");
    const CliRun bad = run_cli({"predict", "-"}, builtin_hardware({{"organic", "ethanol"}}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("'hardware.organic'"), std::string::npos) << bad.err;

    // A 3 x 3 map over flow and temperature; with hardware the CSV gains a pressure column and
    // nine data lines follow the header.
    const CliRun map = run_cli({"map", "-", "--x", "flow", "--y", "temperature", "--grid", "3"},
                               builtin_hardware({{"max_pressure", 200}}));
    ASSERT_EQ(map.status, 0) << map.err;
    std::istringstream rows(map.out);
    std::string header, row;
    std::getline(rows, header);
    EXPECT_EQ(header, "flow,temperature,min_resolution,pressure");
    int n = 0;
    while (std::getline(rows, row)) ++n;
    EXPECT_EQ(n, 9);
    // A flow axis without a hardware section is bad input, with this exact message.
    const CliRun no = run_cli({"map", "-", "--x", "flow", "--y", "step_phis[0]"},
                              builtin_with({{"plate_numbers", {1e4, 1e4, 1e4}}}));
    EXPECT_EQ(no.status, 2);
    EXPECT_EQ(no.err,
              "mirvane-cli: a map moves 'flow' only with a 'hardware' section in the setup "
              "document\n");
}

// The loop as a laboratory runs it, on a chemistry outside the model: ln k
// quadratic in phi on each column. Scouting gradients are fitted, the
// program is searched for "Robust resolution", the suggested run is
// "measured" by that chemistry, appended and fitted again, three rounds.
namespace loop {

// Five substances on two columns; per column, ln k follows the quadratic above.
constexpr int nsub = 5;
const char* const names[nsub] = {"Uracil-like", "Phenol-like", "Anisole-like", "Toluene-like",
                                 "Xylene-like"};
// ln k = a - b phi + c phi^2 (natural), per column.
const double a[2][nsub] = {{4.0, 4.6, 5.1, 5.5, 6.2}, {4.5, 4.3, 5.6, 5.3, 6.0}};
const double b[2][nsub] = {{10.0, 11.5, 12.5, 13.0, 14.5}, {11.0, 10.5, 13.5, 12.0, 14.0}};
const double c[2][nsub] = {{3.0, 3.5, 4.0, 3.0, 5.0}, {4.0, 3.0, 5.0, 3.5, 4.5}};
const double lengths[2] = {10.0, 6.0};
// The instrument: v0, the dwell before the eluent leaves the pump for the column, the extra-column
// time added at the detector, and the time error each measured run declares.
constexpr double v0 = 8.0, dwell = 0.5, extra = 0.05, time_error = 0.005;

// The phi the pump runs at time tau, as a program's switches make it.
double phi_at(const json& run, double tau) {
    // An isocratic run (a phi key) has that phi at every time.
    if (run.contains("phi")) return run["phi"].get<double>();
    const auto phis = run["step_phis"].get<std::vector<double>>();
    const auto times = run["step_times"].get<std::vector<double>>();
    std::vector<double> ramps(times.size(), 0.0);
    if (run.contains("ramp_times")) ramps = run["ramp_times"].get<std::vector<double>>();
    // end_phi is capped at 1.
    const double end = std::min(run["end_phi"].get<double>(), 1.0);
    double phi = phis[0];
    // Goes through the switches in order: before times[i] the phi reached so far holds; from
    // times[i] a ramp of ramps[i] moves to the next phi, or end_phi after the last. E.g. phis
    // {0.05}, times {0}, ramps {10}, end 0.95: at tau 5, phi = 0.05 + 0.9 * 5 / 10 = 0.5.
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (tau < times[i]) return phi;
        const double target = i + 1 < phis.size() ? phis[i + 1] : end;
        // A ramp stops at the next switch, and the next segment starts from the phi reached there.
        const double until = i + 1 < times.size() ? std::min(tau, times[i + 1]) : tau;
        const double from = phi;
        // A ramp of 0, or one already complete by tau or the next switch, gives its target phi;
        // otherwise a linear share of the way.
        if (ramps[i] <= 0 || until - times[i] >= ramps[i])
            phi = target;
        else
            phi = from + (target - from) * (until - times[i]) / ramps[i];
    }
    return phi;
}

// The detector time of substance s: dz/dt = v0 / (1 + k), k of the column
// at z and of the eluent there, which left the pump at t - dwell - z / v0.
double measure(const json& run, int s) {
    // Integrates the position z over time by fourth-order Runge-Kutta in steps of 0.002 min until
    // the substance passes the chain's total length.
    const auto columns = run["columns"].get<std::vector<int>>();
    double total = 0;
    for (int col : columns) total += lengths[col];
    // The column at z is found by summing lengths along the run's columns; past the end the last
    // column is used.
    auto rate = [&](double t, double z) {
        double start = 0;
        int col = columns.back();
        for (int cc : columns) {
            if (z < start + lengths[cc]) {
                col = cc;
                break;
            }
            start += lengths[cc];
        }
        // The eluent at z left the pump dwell plus z / v0 earlier, and that phi sets k.
        const double phi = phi_at(run, t - dwell - z / v0);
        return v0 / (1 + std::exp(a[col][s] - b[col][s] * phi + c[col][s] * phi * phi));
    };
    double t = 0, z = 0;
    const double h = 0.002;
    while (t < 1000) {
        const double k1 = rate(t, z), k2 = rate(t + h / 2, z + h / 2 * k1),
                     k3 = rate(t + h / 2, z + h / 2 * k2), k4 = rate(t + h, z + h * k3);
        const double next = z + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
        // When a step would pass the end, the crossing time is interpolated linearly within the
        // step, and the extra-column time is added.
        if (next >= total) return t + h * (total - z) / (next - z) + extra;
        z = next;
        t += h;
    }
    // NaN when the substance has not left the chain by t = 1000.
    return NAN;
}

json measured(json run) {
    // Every substance gets its time and the run the time_error; run is a copy, so the caller's
    // json stays as it was.
    for (int s = 0; s < nsub; ++s) run["retention_times"][names[s]] = measure(run, s);
    run["time_error"] = time_error;
    return run;
}

json scouting_runs() {
    // Four runs: each column alone with a 10- and a 30-minute ramp from 0.05 to 0.95.
    json doc = {{"column_lengths", {lengths[0], lengths[1]}},
                {"v0", v0},
                {"logk_factor", 1.0},
                {"dwell_time", dwell},
                {"extra_column_time", extra},
                {"substances", json::array()},
                {"runs", json::array()}};
    for (const char* n : names) doc["substances"].push_back(n);
    // Two gradients of different length per column: the field's scouting.
    for (int col = 0; col < 2; ++col)
        for (double length : {10.0, 30.0})
            doc["runs"].push_back(measured({{"columns", {col}},
                                            {"step_phis", {0.05}},
                                            {"step_times", {0}},
                                            {"ramp_times", {length}},
                                            {"end_phi", 0.95}}));
    return doc;
}

}  // namespace loop

TEST_F(Files, TheLoopNarrowsTheProgramsUncertaintyAndNeverRepeatsARun) {
    json runs = loop::scouting_runs();
    // The retention maps start empty; each round copies the fit's four keys into this setup before
    // the search.
    json setup = {{"substances", runs["substances"]},
                  {"column_lengths", runs["column_lengths"]},
                  {"logkw_values", json::object()},
                  {"s_values", json::object()},
                  {"logk_factor", 1.0},
                  {"max_logk", 8},
                  {"step_phis", {0.3, 0.5, 0.7}},
                  {"step_times", {0, 6, 12}},
                  {"v0", loop::v0},
                  {"end_phi", 0.9},
                  {"run_time", 30},
                  {"plate_numbers", {8000, 5000}},
                  {"dwell_time", loop::dwell},
                  {"extra_column_time", loop::extra}};
    struct Round {
        double probability;
        json suggestion;
        json program;  // the searched step_phis and step_times
    };
    std::vector<Round> rounds;
    // Three rounds, and the fit of the third run: the fourth round's start.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // runs.json is rewritten each round with all the runs made so far.
        const std::string runs_path = file("runs.json", runs.dump());
        const CliRun fitted = run_cli({"fit", runs_path});
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        const json fit = json::parse(fitted.out);
        for (const char* key : {"logkw_values", "s_values", "s2_values", "parameter_covariances"})
            setup[key] = fit[key];
        const CliRun searched =
            run_cli({"optimize", file("setup.json", setup.dump()), "--method", "search", "--target",
                     "robust_resolution", "--evaluations", "1500", "--seed", "1"});
        ASSERT_EQ(searched.status, 0) << searched.err;
        const std::string project = file("project.json", searched.out);
        // Only step_phis and step_times carry over from the search into the next round's setup.
        for (const char* key : {"step_phis", "step_times"})
            setup[key] = json::parse(searched.out)["setup"][key];
        const CliRun robust = run_cli({"robustness", project, "--draws", "400", "--seed", "1"});
        ASSERT_EQ(robust.status, 0) << robust.err;
        const CliRun suggested =
            run_cli({"suggest-run", project, "--runs", runs_path, "--seed", "1"});
        ASSERT_EQ(suggested.status, 0) << suggested.err;
        const json s = json::parse(suggested.out);
        rounds.push_back({json::parse(robust.out)["probability"].get<double>(),
                          s,
                          {setup["step_phis"], setup["step_times"]}});
        // Each suggestion must expect a lower uncertainty after its run than before.
        EXPECT_LT(s["uncertainty_after"].get<double>(), s["uncertainty_before"].get<double>())
            << s.dump();
        EXPECT_NE(s["reason"].get<std::string>().find(s["pair"][0].get<std::string>() + " and " +
                                                      s["pair"][1].get<std::string>()),
                  std::string::npos);
        // The suggested run must not equal any run already made once its times and time_error are
        // removed.
        for (json r : runs["runs"]) {
            r.erase("retention_times");
            r.erase("time_error");
            EXPECT_NE(r, s["run"]) << "suggested again: " << s["run"].dump();
        }
        // Round 3 records its numbers only; no run is made after it.
        if (round == 3) break;
        // The run made: the reference chemistry gives its times; compare
        // says how far the model was from them.
        runs["runs"].push_back(loop::measured(s["run"]));
        const CliRun compared = run_cli({"compare", project, file("runs.json", runs.dump())});
        ASSERT_EQ(compared.status, 0) << compared.err;
        const json last = json::parse(compared.out)["runs"].back();
        // The appended run is compare's last row, and each substance in it has a numeric
        // difference.
        ASSERT_EQ(last["run"], runs["runs"].size() - 1);
        for (const json& t : last["substances"])
            EXPECT_TRUE(t["difference"].is_number()) << t.dump();
    }
    // Three runs later the first round's program is known better than at
    // the start (the search moves the program every round, so the same
    // program is what compares).
    json first = setup;
    first["step_phis"] = rounds[0].program[0];
    first["step_times"] = rounds[0].program[1];
    const CliRun again = run_cli({"suggest-run", file("first.json", first.dump()), "--runs",
                                  file("runs.json", runs.dump()), "--seed", "1"});
    ASSERT_EQ(again.status, 0) << again.err;
    const json later = json::parse(again.out);
    // The first program's uncertainty must have fallen below half of what the first round
    // reported.
    EXPECT_LT(later["uncertainty_before"].get<double>(),
              0.5 * rounds[0].suggestion["uncertainty_before"].get<double>())
        << later.dump();
    // And the last program: sure to separate everything in most draws.
    EXPECT_GT(rounds[3].probability, 0.5);
}

// The loop on a chemistry the curved model makes, bending by up to three
// times the curvature prior's width (S2 from 0.1 to 0.3), so that the truth
// can be walked as a setup: at every round the tool's probability of
// separating everything claims at most 0.15 more than the truth gives its
// program (under the same tolerances), the claim rises as runs are added,
// and after four suggested runs the program separates everything on the
// truth.
TEST_F(Files, TheLoopsProbabilityStaysHonestAgainstABendingTruth) {
    const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F"};
    json truth = {
        {"substances", names},
        {"column_lengths", {10.0, 6.0}},
        {"logkw_values",
         {{"A", {4.2, 4.6}},
          {"B", {4.6, 4.3}},
          {"C", {5.0, 5.4}},
          {"D", {5.3, 5.0}},
          {"E", {5.9, 6.1}},
          {"F", {6.1, 5.8}}}},
        {"s_values",
         {{"A", {10.0, 11.0}},
          {"B", {11.0, 10.0}},
          {"C", {11.5, 12.5}},
          {"D", {12.0, 11.5}},
          {"E", {13.0, 13.5}},
          {"F", {13.2, 12.8}}}},
        {"s2_values",
         {{"A", {0.1, 0.2}},
          {"B", {0.3, 0.12}},
          {"C", {0.15, 0.3}},
          {"D", {0.25, 0.18}},
          {"E", {0.12, 0.28}},
          {"F", {0.3, 0.15}}}},
        {"logk_factor", 1.0},
        {"max_logk", 8},
        {"step_phis", {0.3, 0.5, 0.7}},
        {"step_times", {0, 6, 12}},
        {"v0", 8.0},
        {"end_phi", 0.9},
        {"run_time", 30},
        {"plate_numbers", {6000, 4000}},
        {"dwell_time", 0.5},
        {"extra_column_time", 0.05},
        {"tolerances",
         {{"step_times", 0.02}, {"step_phis", 0.003}, {"dwell_time", 0.05}, {"v0", 0.01}}}};
    // The noise generator has a fixed seed, so the measured times, and with them the whole test,
    // are the same every run.
    constexpr double time_error = 0.01;
    std::mt19937_64 noise(7);
    std::normal_distribution<double> normal(0.0, time_error);
    // A run made on the truth: its times as the truth predicts them, with
    // the detector's error.
    auto measured = [&](json run) {
        json doc = {{"column_lengths", truth["column_lengths"]},
                    {"v0", truth["v0"]},
                    {"logk_factor", 1.0},
                    {"dwell_time", truth["dwell_time"]},
                    {"extra_column_time", truth["extra_column_time"]},
                    {"substances", names},
                    {"runs", json::array()}};
        // Every substance gets a time so the document is complete; compare's predicted times then
        // replace them.
        for (const std::string& n : names) run["retention_times"][n] = 100.0;
        doc["runs"].push_back(run);
        const CliRun c =
            run_cli({"compare", file("truth.json", truth.dump()), file("blank.json", doc.dump())});
        EXPECT_EQ(c.status, 0) << c.err;
        const json predicted = json::parse(c.out);
        for (const json& t : predicted["runs"][0]["substances"])
            run["retention_times"][t["name"].get<std::string>()] =
                std::round((t["predicted"].get<double>() + normal(noise)) * 1000) / 1000;
        run["time_error"] = time_error;
        return run;
    };
    // 300 draws with seed 1; -1 comes back when the robustness run fails.
    auto probability = [&](const std::string& path) {
        const CliRun r = run_cli({"robustness", path, "--draws", "300", "--seed", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out)["probability"].get<double>() : -1.0;
    };

    json runs = {{"column_lengths", truth["column_lengths"]},
                 {"v0", truth["v0"]},
                 {"logk_factor", 1.0},
                 {"dwell_time", truth["dwell_time"]},
                 {"extra_column_time", truth["extra_column_time"]},
                 {"substances", names},
                 {"runs", json::array()}};
    for (int col = 0; col < 2; ++col)
        for (double length : {10.0, 30.0})
            runs["runs"].push_back(measured({{"columns", {col}},
                                             {"step_phis", {0.05}},
                                             {"step_times", {0}},
                                             {"ramp_times", {length}},
                                             {"end_phi", 0.95}}));
    json setup = truth;
    std::vector<double> claimed, held;
    json first;  // the first round's step_phis and step_times
    for (int round = 0; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string runs_path = file("runs.json", runs.dump());
        const CliRun fitted = run_cli({"fit", runs_path});
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        const json fit = json::parse(fitted.out);
        for (const char* key : {"logkw_values", "s_values", "s2_values", "parameter_covariances"})
            setup[key] = fit[key];
        const CliRun searched =
            run_cli({"optimize", file("setup.json", setup.dump()), "--method", "search", "--target",
                     "robust_resolution", "--evaluations", "1500", "--seed", "1"});
        ASSERT_EQ(searched.status, 0) << searched.err;
        const std::string project = file("project.json", searched.out);
        json on_truth = truth;
        // The searched program is set in the working setup and in a copy of the truth, so claimed
        // and held probabilities judge the same program.
        for (const char* key : {"step_phis", "step_times"})
            on_truth[key] = setup[key] = json::parse(searched.out)["setup"][key];
        if (round == 0) first = {setup["step_phis"], setup["step_times"]};
        claimed.push_back(probability(project));
        held.push_back(probability(file("on-truth.json", on_truth.dump())));
        // The claim may exceed what the truth gives by 0.15 at most.
        EXPECT_LE(claimed.back(), held.back() + 0.15)
            << "the tool claims " << claimed.back() << ", the truth gives " << held.back()
            << " for " << on_truth["step_phis"].dump() << " at " << on_truth["step_times"].dump();
        if (round == 4) break;
        const CliRun suggested =
            run_cli({"suggest-run", project, "--runs", runs_path, "--seed", "1"});
        ASSERT_EQ(suggested.status, 0) << suggested.err;
        runs["runs"].push_back(measured(json::parse(suggested.out)["run"]));
    }
    std::string rounds;
    for (std::size_t i = 0; i < held.size(); ++i)
        rounds += " " + std::to_string(claimed[i]) + "/" + std::to_string(held[i]);
    // After the last round the program must separate everything on the truth in at least 90 % of
    // draws.
    EXPECT_GE(held.back(), 0.9) << "claimed/held by round:" << rounds;
    // The search moves the program every round; the first round's program,
    // judged by what the runs now say, is surer than it was.
    json first_program = setup;
    first_program["step_phis"] = first[0];
    first_program["step_times"] = first[1];
    const double later = probability(file("first.json", first_program.dump()));
    EXPECT_GT(later, claimed.front()) << "claimed/held by round:" << rounds;
    // The claimed and held numbers go to standard error even when the test passes.
    std::cerr << "claimed/held by round:" << rounds << "; the first program now " << later << "\n";
}

}  // namespace

// The README's examples, taken from the README itself, so that an example
// that stops working fails here first.
class Readme : public Files {
protected:
    // The code blocks of the README in `language`, in order.
    static std::vector<std::string> blocks(const std::string& language) {
        // A line starting with ``` opens or closes a block; a block is kept only when its opening
        // fence is exactly ``` followed by the language.
        std::ifstream in(MIRVANE_SOURCE_DIR "/README.md");
        std::vector<std::string> found;
        std::string line, block;
        bool inside = false, wanted = false;
        while (std::getline(in, line)) {
            if (line.rfind("```", 0) == 0) {
                if (inside && wanted) found.push_back(block);
                wanted = !inside && line == "```" + language;
                inside = !inside;
                block.clear();
            } else if (inside) {
                block += line + "\n";
            }
        }
        return found;
    }
};

TEST_F(Readme, TheRunsDocumentFits) {
    const auto json_blocks = blocks("json");
    std::vector<json> runs;
    for (const auto& b : json_blocks)
        if (json::parse(b).contains("runs")) runs.push_back(json::parse(b));
    ASSERT_EQ(runs.size(), 1u) << "the README shows one runs document";
    const CliRun r = run_cli({"fit", "-"}, runs[0].dump());
    ASSERT_EQ(r.status, 0) << r.err;
    // Its times are given to the millisecond.
    const json fit = json::parse(r.out);
    // Each fitted time must lie within 0.002 min of its measured one.
    for (const auto& res : fit["residuals"])
        EXPECT_LT(std::abs(res["measured"].get<double>() - res["predicted"].get<double>()), 0.002)
            << res.dump();
}

TEST_F(Readme, EveryCommandLineRuns) {
    // From a folder like the repository's: build/mirvane-cli and examples/.
    fs::create_directory(dir / "build");
    fs::create_symlink(MIRVANE_CLI, dir / "build" / "mirvane-cli");
    fs::create_directory_symlink(MIRVANE_SOURCE_DIR "/examples", dir / "examples");
    int commands = 0;
    for (const auto& block : blocks("sh")) {
        std::istringstream lines(block);
        std::string line;
        while (std::getline(lines, line)) {
            // Only lines starting with build/mirvane-cli are run, through the shell in the
            // temporary folder, with both outputs sent to files.
            if (line.rfind("build/mirvane-cli ", 0) != 0) continue;
            ++commands;
            const std::string shell =
                "cd '" + dir.string() + "' && " + line + " >stdout.txt 2>stderr.txt";
            const int status = std::system(shell.c_str());
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << line << "\n"
                << read((dir / "stderr.txt").string());
            // Its output: the file after -o, else standard output.
            const auto o = line.find(" -o ");
            // The output is the word after " -o ", up to the next space or the end of the line.
            const std::string out = o == std::string::npos
                                        ? "stdout.txt"
                                        : line.substr(o + 4, line.find(' ', o + 4) - (o + 4));
            EXPECT_GT(fs::file_size(dir / out), 0u) << line;
            // Outputs ending in .json must also parse as JSON.
            if (out.size() > 5 && out.substr(out.size() - 5) == ".json") {
                EXPECT_TRUE(json::accept(read((dir / out).string()))) << line;
            }
        }
    }
    // At least seven command lines must have been found, so a README that loses its examples fails
    // here.
    EXPECT_GE(commands, 7);
}

TEST_F(Readme, TheHardwareSectionBuildsAndHasAPressure) {
    // The README's example of the section, in the built-in document in
    // place of column_lengths and v0.
    std::vector<json> sections;
    for (const auto& b : blocks("json"))
        if (json::parse(b).contains("hardware")) sections.push_back(json::parse(b));
    ASSERT_EQ(sections.size(), 1u) << "the README shows one hardware section";
    json doc = json::parse(builtin());
    doc.erase("column_lengths");
    doc.erase("v0");
    // Only the hardware section of the README's block is used; the rest of the document is the
    // built-in.
    doc["hardware"] = sections[0]["hardware"];
    const CliRun r = run_cli({"predict", "-"}, doc.dump());
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    // 0.64 x pi (2.1 mm)^2 / 4 x 100 mm and 0.7 x pi (4.6 mm)^2 / 4 x 150 mm
    // at 0.5 mL/min.
    EXPECT_NEAR(out["dead_time"].get<double>(), (0.2216707776 + 1.7449976394) / 0.5, 1e-9);
    EXPECT_GT(out["pressure"]["max"].get<double>(), 0.0);
}

TEST(ReadmeText, TheLinearGradientIsFivePercentToEightyInThirtyMinutes) {
    // The inline example of a linear gradient, in a setup of its own.
    std::ifstream in(MIRVANE_SOURCE_DIR "/README.md");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The inline example starts with a backtick before "step_phis": [0.05]; the text to the
    // closing backtick, newlines removed, is wrapped in braces to parse.
    const auto start = text.find("`\"step_phis\": [0.05]");
    ASSERT_NE(start, std::string::npos);
    std::string keys = text.substr(start + 1, text.find('`', start + 1) - start - 1);
    keys.erase(std::remove(keys.begin(), keys.end(), '\n'), keys.end());
    json doc = json::parse(builtin());
    // A run_time of 40 lets the 30-minute gradient end before the run does, so the timetable holds
    // 80 % from minute 30 to 40.
    doc["run_time"] = 40;
    const json gradient = json::parse("{" + keys + "}");
    for (const auto& item : gradient.items()) doc[item.key()] = item.value();
    const CliRun r = run_cli({"timetable", "-"}, doc.dump());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "time (min),B (%)\n0.0000,5.000\n30.0000,80.000\n40.0000,80.000\n");
}
