#pragma once

#include <algorithm>
#include <random>
#include <string>

#include "mirvane/setup/lcsetup.h"

namespace mirvane::test {

// A random but well-behaved setup: ncols columns, nsteps ascending switching
// times within the run, n substances named "S0", "S1", ... (natural logs),
// and with `plates` a plate number from 1000 to 10000 per column.
inline LCSetup random_setup(std::mt19937_64& rng, std::size_t n, std::size_t ncols,
                            std::size_t nsteps, bool plates = false) {
    std::uniform_real_distribution<Real> u(0.0, 1.0);
    std::vector<std::string> names;
    RetentionMap lws, ss;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back("S" + std::to_string(i));
        RealVector lw(ncols), s(ncols);
        for (std::size_t c = 0; c < ncols; ++c) {
            lw[c] = 1.0 + 4.0 * u(rng);
            s[c] = 2.0 + 8.0 * u(rng);
        }
        lws[names.back()] = lw;
        ss[names.back()] = s;
    }
    RealVector lengths(ncols), phis(nsteps), times(nsteps);
    for (auto& l : lengths) l = 0.5 + 2.0 * u(rng);
    for (auto& p : phis) p = 0.2 + 0.6 * u(rng);
    for (auto& t : times) t = 8.0 * u(rng);
    std::sort(times.begin(), times.end());
    RealVector plate_numbers;
    if (plates)
        for (std::size_t c = 0; c < ncols; ++c) plate_numbers.push_back(1000 + 9000 * u(rng));
    return LCSetup(names, lengths, lws, ss, 1.0, 3.0, phis, times, 1.5, 1.0, 10.0, plate_numbers);
}

}  // namespace mirvane::test
