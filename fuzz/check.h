#pragma once

// What a fuzzer found broken: said on stderr, and the run stops there so
// that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

namespace mirvane::fuzzing {

inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace mirvane::fuzzing
