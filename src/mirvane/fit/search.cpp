/*
 * Finds one substance's least-squares parameters in three stages: descents from the best points of
 * a shared grid, then descents from random hops off the best end, both kept inside the box, then
 * one unconstrained descent. ln kw sits at pr.at(c, 0) and S at the next entry. The hops draw from
 * a Normal seeded by the caller, so a given seed gives the same hops.
 */
#include "mirvane/fit/search.h"

#include <cstdint>
#include <random>

namespace mirvane::fitting {

namespace {

// Normal deviates from 64-bit words (Box and Muller), the same with every
// standard library.
class Normal {
    static constexpr Real pi = 3.141592653589793;

public:
    explicit Normal(std::uint64_t seed) : words_(seed) {}
    Real operator()() {
        // The half-unit shift keeps u inside (0, 1), so log(u) stays finite.
        const Real u = (static_cast<Real>(words_() >> 11) + 0.5) * 0x1.0p-53;
        const Real v = static_cast<Real>(words_() >> 11) * 0x1.0p-53;
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * pi * v);
    }

private:
    std::mt19937_64 words_;
};

}  // namespace

Descent search(const SubstanceProblem& pr, const Eigen::VectorXd& p, const std::vector<bool>& free,
               std::uint64_t seed) {
    std::vector<std::size_t> moved;
    for (std::size_t c = 0; c < free.size(); ++c)
        if (free[c]) moved.push_back(c);
    if (moved.empty()) return descend(pr, p);
    auto boxed = [&](const Eigen::VectorXd& q) { return descend_in_box(pr, q); };
    auto place = [&](Eigen::VectorXd& q, std::size_t c, Real logk, Real s) {
        // ln kw = ln k + phi_ref S, so the column's ln k at its reference phi is the grid's value
        // whatever S is.
        q[pr.at(c, 0)] = logk + pr.phi_ref[c] * s;
        q[pr.at(c, 1)] = s;
    };

    std::vector<std::pair<Real, Eigen::VectorXd>> grid;
    for (int i = 0; i < grid_size; ++i)
        for (int j = 0; j < grid_size; ++j) {
            const Real logk = min_logk + (max_logk - min_logk) * (i + 0.5) / grid_size;
            const Real at = (j + 0.5) / grid_size;
            Eigen::VectorXd q = p;
            // S is spaced evenly in ln(1 + S): at = 0.5 with s_max 99 gives S = expm1(0.5 ln 100)
            // = 9.
            for (std::size_t c : moved) place(q, c, logk, std::expm1(at * std::log1p(pr.s_max[c])));
            const Real ss = pr.sum_of_squares(q);
            // A NaN sum is turned into inf so the sort puts that point last.
            grid.emplace_back(std::isnan(ss) ? inf : ss, q);
        }
    std::stable_sort(grid.begin(), grid.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Descent best{p, inf, false};
    for (int i = 0; i < grid_starts && !exact(pr, best); ++i) {
        const Descent d = boxed(grid[static_cast<std::size_t>(i)].second);
        if (better(d, best)) best = d;
    }

    Normal step(seed);
    // With one free column there are no hops; the grid alone covers it.
    const auto hops = static_cast<int>(hops_per_column * (moved.size() - 1));
    for (int h = 0; h < hops && !exact(pr, best); ++h) {
        const std::size_t c = moved[static_cast<std::size_t>(h) % moved.size()];
        Eigen::VectorXd q = best.p;
        const Eigen::Index i = pr.at(c, 0);
        // S moves by a log-normal factor, and the floor of 1e-3 lets an S at or below 0 move at
        // all.
        const Real s = std::max(q[i + 1], 1e-3) * std::exp(hop_log_s * step());
        place(q, c, q[i] - pr.phi_ref[c] * q[i + 1] + hop_logk * step(), s);
        const Descent d = boxed(q);
        if (better(d, best)) best = d;
    }

    const Descent last = descend(pr, best.p);
    return better(last, best) ? last : best;
}

}  // namespace mirvane::fitting
