#include "mirvane/setup/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "fixtures.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
using test::setup_with;

const SearchTarget max_separation = [](const LCSetup& s) { return s.max_separation(); };

const SearchMethod all_methods[] = {
    SearchMethod::combined, SearchMethod::bobyqa, SearchMethod::sbplx, SearchMethod::crs2,
    SearchMethod::mlsl,     SearchMethod::esch,   SearchMethod::isres, SearchMethod::direct_l};

SearchOptions budget(long long evaluations, std::uint64_t seed = 1) {
    SearchOptions o;
    o.evaluations = evaluations;
    o.seed = seed;
    return o;
}

bool ordered_within(const RealVector& v, Real lo, Real hi) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!(v[i] >= lo && v[i] <= hi) || (i > 0 && v[i] < v[i - 1])) return false;
    return true;
}

TEST(Search, EveryCandidateKeepsTheBoundsAndTheOrder) {
    // Out of order and out of bounds at the start.
    const LCSetup s =
        setup_with({{"step_times", {9, 4, 12, -1}}, {"step_phis", {0.4, 0.3, 0.9, 0.35}}});
    for (SearchMethod method : all_methods) {
        std::mutex lock;
        long long calls = 0, outside = 0;
        const SearchTarget watch = [&](const LCSetup& c) {
            std::lock_guard<std::mutex> hold(lock);
            if (++calls == 1) return c.max_separation();  // the start as it is
            outside += !ordered_within(c.step_times, 0, c.run_time) ||
                       !ordered_within(c.step_phis, c.min_phi, c.max_phi);
            return c.max_separation();
        };
        SearchOptions o = budget(1500);
        o.method = method;
        const SearchResult r = find_best_program(s, watch, o);
        const std::string name = search_method_name(method);
        EXPECT_EQ(outside, 0) << name;
        EXPECT_LE(calls, 1500) << name;
        EXPECT_EQ(r.evaluations, calls) << name;
        EXPECT_TRUE(ordered_within(r.step_times, 0, s.run_time)) << name;
        EXPECT_TRUE(ordered_within(r.step_phis, s.min_phi, s.max_phi)) << name;
        EXPECT_LT(r.value, r.start_value) << name;
        // The value is that of the program returned.
        LCSetup check = s;
        check.step_times = r.step_times;
        check.step_phis = r.step_phis;
        EXPECT_EQ(check.max_separation(), r.value) << name;
    }
}

TEST(Search, BuiltInMaxSeparationWithinFiveThousandEvaluations) {
    const SearchResult r = find_best_program(setup_with(), max_separation, budget(5000, 4));
    EXPECT_LE(r.value, 1e-9);
    EXPECT_NEAR(r.start_value, 4.75609, 5e-6);
    EXPECT_LE(r.evaluations, 5000);
}

TEST(Search, SameSeedSameResultOnAnyNumberOfThreads) {
    const LCSetup s = setup_with();
    const SearchTarget parking = [](const LCSetup& c) { return c.parking_score(); };
    // Large enough for two global lanes and four local ones side by side.
    SearchOptions o = budget(6000, 11);
    const SearchResult one = find_best_program(s, parking, o);  // the caller's thread alone
    Executor executor(2);
    o.executor = &executor;
    const SearchResult two = find_best_program(s, parking, o);
    const SearchResult again = find_best_program(s, parking, o);
    for (const SearchResult* r : {&two, &again}) {
        EXPECT_EQ(r->step_times, one.step_times);
        EXPECT_EQ(r->step_phis, one.step_phis);
        EXPECT_EQ(r->value, one.value);
        EXPECT_EQ(r->evaluations, one.evaluations);
    }
    o.seed = 12;
    EXPECT_NE(find_best_program(s, parking, o).step_times, one.step_times);
}

TEST(Search, FailingCandidatesCountAsInfinitelyBad) {
    // The walk fails wherever the first switching time passes 5.
    const SearchTarget picky = [](const LCSetup& c) {
        if (c.step_times[0] > 5) throw Error("TargetError", "no");
        return c.max_separation();
    };
    const SearchResult r = find_best_program(setup_with(), picky, budget(2000));
    EXPECT_LE(r.step_times[0], 5);
    EXPECT_TRUE(std::isfinite(r.value));
    EXPECT_LT(r.value, r.start_value);
    // The start must evaluate: its failure is the search's.
    const LCSetup bad = setup_with({{"step_times", {6, 7, 8, 9}}});
    EXPECT_THROW(find_best_program(bad, picky, budget(100)), Error);
}

TEST(Search, StoppingEarlyKeepsTheBestSoFar) {
    SearchOptions o = budget(200000);
    Real last_best = 0;
    int calls = 0;
    o.progress = [&](const SearchProgress& p) {
        ++calls;
        last_best = p.best_value;
        EXPECT_EQ(p.budget, 200000);
        EXPECT_TRUE(p.step_times.empty() || ordered_within(p.step_times, 0, 10));
        return p.evaluations < 2000;
    };
    const SearchResult r = find_best_program(setup_with(), max_separation, o);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(r.evaluations, 200000);
    EXPECT_GE(calls, 2);
    EXPECT_EQ(r.value, last_best);  // the last report is the result
    EXPECT_LT(r.value, r.start_value);
    EXPECT_TRUE(ordered_within(r.step_times, 0, 10));
}

TEST(Search, CancellingDuringTheFirstSampleEndsCleanly) {
    // A stop that lands while the threads draw the first random sample (at
    // the first or the second report) must end the search with the best so
    // far, never the process. The budgets are large enough for the sample.
    std::mt19937_64 rng(7);
    struct Case {
        const char* what;
        LCSetup setup;
        SearchTarget target;
        long long budget;
    };
    const Case cases[] = {
        {"constant target, 2000 dimensions", test::random_setup(rng, 3, 3, 1000),
         [](const LCSetup&) { return 1.0; }, 2000000},
        {"Parking, 30 substances", test::random_setup(rng, 30, 3, 8),
         [](const LCSetup& s) { return s.parking_score(); }, 20000},
    };
    for (const Case& c : cases)
        for (int stop_at : {1, 2})
            for (std::uint64_t seed = 0; seed < 15; ++seed) {
                SearchOptions o = budget(c.budget, seed);
                int reports = 0;
                o.progress = [&](const SearchProgress&) { return ++reports < stop_at; };
                const SearchResult r = find_best_program(c.setup, c.target, o);
                EXPECT_TRUE(r.stopped) << c.what << ", report " << stop_at << ", seed " << seed;
                EXPECT_LT(r.evaluations, c.budget) << c.what << ", report " << stop_at;
                EXPECT_TRUE(ordered_within(r.step_times, 0, c.setup.run_time)) << c.what;
                EXPECT_TRUE(std::isfinite(r.value)) << c.what;
            }
}

TEST(Search, FixedPartsAndDegenerateBounds) {
    // Only the phis move: the times stay as they were, out of order too.
    const LCSetup s = setup_with({{"step_times", {2, 6, 4, 8}}});
    SearchOptions o = budget(800);
    o.search_times = false;
    const SearchResult r = find_best_program(s, max_separation, o);
    EXPECT_EQ(r.step_times, (RealVector{2, 6, 4, 8}));
    EXPECT_TRUE(ordered_within(r.step_phis, s.min_phi, s.max_phi));
    // min_phi above max_phi: every phi sits at max_phi, as the optimizers'
    // clamp puts it.
    const LCSetup flat = setup_with({{"end_phi", 0.1}});
    ASSERT_GT(flat.min_phi, flat.max_phi);
    const SearchResult f = find_best_program(flat, max_separation, budget(300));
    for (Real p : f.step_phis) EXPECT_EQ(p, flat.max_phi);
}

}  // namespace
}  // namespace mirvane
