// The one executor: work shared by the caller and its threads, failures
// that reach the caller, tasks of their own, and closing; and the callbacks
// of the search, the draws and the map that throw.
#include "mirvane/base/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "mirvane/setup/resolution_map.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/search.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::failure_of;
using test::setup_with;

// Every item exactly once, whoever takes part; the caller always does, as
// worker 0, and helpers only where the executor has threads.
TEST(Executor, WorkIsSharedAndDoneOnce) {
    for (unsigned threads : {0u, 1u, 3u}) {
        Executor executor(threads);
        for (unsigned helpers : {0u, 1u, 5u}) {
            constexpr std::size_t n = 2000;
            std::vector<std::atomic<int>> done(n);
            std::atomic<std::size_t> next{0};
            std::mutex lock;
            std::set<unsigned> workers;
            std::atomic<bool> caller_worked{false};
            const auto caller = std::this_thread::get_id();
            executor.run(helpers, [&](unsigned worker, JobControl&) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    EXPECT_TRUE(workers.insert(worker).second) << "worker " << worker << " twice";
                }
                if (worker == 0) caller_worked = std::this_thread::get_id() == caller;
                for (std::size_t i; (i = next++) < n;) ++done[i];
            });
            EXPECT_TRUE(caller_worked) << threads << " threads, " << helpers << " helpers";
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(done[i], 1) << "item " << i;
            EXPECT_LE(workers.size(), 1 + std::min(threads, helpers));
            EXPECT_EQ(*workers.rbegin(), workers.size() - 1);  // numbered from 0 without gaps
        }
    }
}

// A failure of any worker stops the others and reaches the caller; the
// caller's own failure comes first.
TEST(Executor, AFailureReachesTheCaller) {
    Executor executor(2);
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> helper_started{false};
        std::atomic<long> spins{0};
        const std::string thrown = failure_of([&] {
            executor.run(2, [&](unsigned worker, JobControl& control) {
                if (worker > 0) {
                    helper_started = true;
                    throw Error("TestError", "helper " + std::to_string(worker));
                }
                // The caller goes on until it is told to stop, or finds that
                // no helper came (threads busy elsewhere).
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (!control.stopped() && std::chrono::steady_clock::now() < until) ++spins;
            });
        });
        if (helper_started)
            EXPECT_EQ(thrown.rfind("TestError: helper ", 0), 0u) << thrown;
        else
            EXPECT_EQ(thrown, "<no failure>");
    }
    const std::string thrown = failure_of([&] {
        executor.run(2, [&](unsigned worker, JobControl&) {
            throw Error("TestError", worker == 0 ? "caller" : "helper");
        });
    });
    EXPECT_EQ(thrown, "TestError: caller");
}

TEST(Executor, TasksOfTheirOwnAndClosing) {
    // A task runs on a thread of the executor and hands back its failure.
    {
        Executor executor(1);
        std::thread::id ran_on;
        Executor::Handle ok = executor.submit([&] { ran_on = std::this_thread::get_id(); });
        ok.wait();
        EXPECT_NE(ran_on, std::this_thread::get_id());
        Executor::Handle bad = executor.submit([] { throw Error("TestError", "in a task"); });
        EXPECT_EQ(failure_of([&] { bad.wait(); }), "TestError: in a task");
    }
    // Without threads, at once on the caller.
    {
        Executor none(0);
        bool ran = false;
        none.submit([&] { ran = true; }).wait();
        EXPECT_TRUE(ran);
    }
    // Closing stops a job in progress, and a task that never began says so.
    std::atomic<bool> stopped_seen{false};
    std::optional<Executor::Handle> job, never;
    {
        Executor executor(1);
        std::atomic<bool> running{false};
        // A job of this executor that only closing ends.
        job = executor.submit([&] {
            executor.run(1, [&](unsigned, JobControl& control) {
                running = true;
                while (!control.stopped()) std::this_thread::yield();
                stopped_seen = true;
            });
        });
        never = executor.submit([] {});
        while (!running) std::this_thread::yield();
    }
    job->wait();
    EXPECT_TRUE(stopped_seen);
    EXPECT_EQ(failure_of([&] { never->wait(); }).rfind("CancelledError", 0), 0u);
}

// What a callback throws reaches the caller of the search, the draws and
// the map, after every thread is out (ASan sees no use after free).
TEST(Executor, ThrowingCallbacksReachTheCaller) {
    const LCSetup s =
        setup_with({{"plate_numbers", {3000, 3000, 3000}}, {"tolerances", {{"step_times", 0.05}}}});
    Executor executor(2);
    {
        SearchOptions o;
        o.evaluations = 20000;
        o.seed = 3;
        o.executor = &executor;
        int calls = 0;
        o.progress = [&](const SearchProgress&) -> bool {
            if (++calls == 2) throw std::runtime_error("progress refused");
            return true;
        };
        const SearchTarget slow = [](const LCSetup& c) { return c.robust_resolution_score(); };
        EXPECT_EQ(failure_of([&] { find_best_program(s, slow, o); }), "<other exception>");
        try {
            find_best_program(s, slow, o);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "progress refused");
        }
    }
    {
        RobustnessOptions o;
        o.draws = 5000;
        int asked = 0;
        const std::string thrown = failure_of([&] {
            assess_robustness(
                s, o,
                [&]() -> bool {
                    if (++asked == 1) throw Error("TestError", "cancelled refused");
                    return false;
                },
                &executor);
        });
        EXPECT_EQ(thrown, "TestError: cancelled refused");
    }
    {
        const MapAxis x = map_axis(s, "step_times[1]"), y = map_axis(s, "step_phis[1]");
        int told = 0;
        const std::string thrown = failure_of([&] {
            resolution_map(
                s, x, y, 30, 30,
                [&](Real) -> bool {
                    if (++told == 1) throw Error("TestError", "progress refused");
                    return true;
                },
                &executor);
        });
        EXPECT_EQ(thrown, "TestError: progress refused");
    }
}

}  // namespace
}  // namespace mirvane
