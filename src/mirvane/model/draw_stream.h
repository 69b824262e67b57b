#pragma once

// Streams of standard normal numbers for the robustness draws: one stream
// per draw, made from the seed and the draw's number, so that a draw's
// numbers do not depend on which thread takes it.

#include <cmath>
#include <cstdint>

#include "mirvane/base/types.h"

namespace mirvane::detail {

// SplitMix64 from the seed and the draw's number, Box-Muller in pairs.
// Cheap to start.
class DrawStream {
public:
    DrawStream(std::uint64_t seed, std::uint64_t draw)
        : state_(seed * 0x9E3779B97F4A7C15ULL + draw * 0xD1B54A32D192ED03ULL + 1) {}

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

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
    bool spare_ = false;
    Real second_ = 0.0;
};

}  // namespace mirvane::detail
