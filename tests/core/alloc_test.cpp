// Counts heap allocations: the targets that need only the end of each walk
// (and the band width there) must not allocate, since they run thousands of
// times per batch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fixtures.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC takes this free for the release of memory from operator new; it is the
// release of the malloc above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace mirvane {
namespace {

TEST(Allocations, EndOfWalkTargetsAllocateNothing) {
    std::mt19937_64 rng(7);
    const LCSetup setups[] = {test::setup_with({{"plate_numbers", {3000, 3000, 3000}}}),
                              test::random_setup(rng, 30, 10, 30, true),
                              test::random_setup(rng, 128, 4, 128, true),
                              // Ramps, dwell time, injection and detector widths.
                              test::setup_with({{"plate_numbers", {3000, 3000, 3000}},
                                                {"ramp_times", {0.5, 0, 1, 3}},
                                                {"dwell_time", 0.7},
                                                {"extra_column_time", 0.1},
                                                {"injection_sigma", 0.005},
                                                {"extra_column_sigma", 0.002}})};
    for (const LCSetup& s : setups) {
        const long before = allocations.load();
        Real sink = 0;
        for (int i = 0; i < 10; ++i)
            sink +=
                s.max_separation() + s.min_delay() + s.resolution_score() + s.shortest_run_score();
        EXPECT_EQ(allocations.load() - before, 0) << s.nsubstances << " substances";
        EXPECT_TRUE(std::isfinite(sink));
    }
    // The counter works: a trajectory allocates.
    const long before = allocations.load();
    setups[0].predict_trajectory("A");
    EXPECT_GT(allocations.load() - before, 0);
}

}  // namespace
}  // namespace mirvane
