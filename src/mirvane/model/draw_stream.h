#pragma once

// Streams of standard normal numbers for the robustness draws: one stream
// per draw, made from the seed and the draw's number, so that a draw's
// numbers do not depend on which thread takes it.

#include <cmath>
#include <cstdint>

#include "mirvane/base/types.h"

namespace mirvane::detail {

// SplitMix64 with a start and a step of its own for each seed and draw,
// both mixed from them, Box-Muller in pairs. Cheap to start. Streams of
// different seeds or draws are not shifts of one another (with a shared
// step, the stream of seed + 1 was the stream of seed one word on), so
// nothing is drawn twice.
class DrawStream {
public:
    DrawStream(std::uint64_t seed, std::uint64_t draw)
        : state_(mix(mix(seed) + draw * golden)),
          step_(step_of(mix(mix(seed ^ 0x6A09E667F3BCC909ULL) + draw * golden))) {}

    Real normal() {
        if (spare_) {
            spare_ = false;
            return second_;
        }
        const Real u1 = (static_cast<Real>(next() >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
        const Real u2 = static_cast<Real>(next() >> 11) * 0x1.0p-53;
        const Real r = std::sqrt(-2.0 * std::log(u1));
        second_ = r * std::sin(two_pi * u2);
        spare_ = true;
        return r * std::cos(two_pi * u2);
    }

private:
    static constexpr Real two_pi = 6.283185307179586;

    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;

    // SplitMix64's finaliser: a bijection that scatters every bit.
    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // An odd step with enough changes between neighbouring bits, as
    // SplitMix64's streams choose theirs.
    static std::uint64_t step_of(std::uint64_t z) {
        z |= 1;
        if (__builtin_popcountll(z ^ (z >> 1)) < 24) z ^= 0xAAAAAAAAAAAAAAAAULL;
        return z;
    }
    std::uint64_t next() { return mix(state_ += step_); }

    std::uint64_t state_;
    const std::uint64_t step_;
    bool spare_ = false;
    Real second_ = 0.0;
};

}  // namespace mirvane::detail
