/*
 * Implements the Optimizer declared in the header: a random pass redraws single entries, then
 * gradient steps move against a finite-difference gradient. Each step reads a base vector through
 * the getter and tries a candidate through the setter. It keeps the candidate only when the target
 * falls strictly below the base value; otherwise it sets the base again. Because gradient() leaves
 * probe vectors set, update_gradient reads its base and base value before calling it.
 */
#include "mirvane/plan/optimize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace mirvane {

namespace {

std::mt19937_64 seeded_generator(std::optional<std::uint64_t> seed) {
    if (seed) {
        // Both 32-bit halves of the seed go into the seed sequence, so seeds that differ only in
        // their upper half still give different streams.
        std::seed_seq seq{static_cast<std::uint32_t>(*seed),
                          static_cast<std::uint32_t>(*seed >> 32)};
        return std::mt19937_64(seq);
    }
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(),
                      device(), device(), device(), device()};
    return std::mt19937_64(seq);
}

}  // namespace

Optimizer::Optimizer(Getter getter_, Setter setter_, Target target_, Real max_value_,
                     Real min_value_, bool maintain_order_, const OptimizerSettings& settings,
                     std::optional<std::uint64_t> seed)
    : getter(std::move(getter_)),
      setter(std::move(setter_)),
      target(std::move(target_)),
      random_frequency(settings.random_frequency),
      gradient_strength(settings.gradient_strength),
      gradient_sample_delta(settings.gradient_sample_delta),
      gradient_iterations(settings.gradient_iterations),
      gradient_min_norm(settings.gradient_min_norm),
      max_value(max_value_),
      min_value(min_value_),
      maintain_order(maintain_order_),
      start_value(getter()),
      random(seeded_generator(seed)),
      last_target(std::numeric_limits<Real>::infinity()) {}

Real Optimizer::uniform() {
    // 53 random bits: exactly representable, never 1.0.
    return static_cast<Real>(random() >> 11) * 0x1.0p-53;
}

Real Optimizer::draw(Real a, Real b) { return a + (b - a) * uniform(); }

void Optimizer::update() {
    update_random();
    for (long long g = 0; g < gradient_iterations; ++g) update_gradient();
    // This runs after the last setter call, so it scores whichever vector was kept.
    last_target = target();
}

void Optimizer::reset() { setter(start_value); }

void Optimizer::change_start_value(const RealVector& values) { start_value = values; }

void Optimizer::update_random() {
    const RealVector base = getter();
    const Real base_value = target();
    const std::size_t n = base.size();
    // The index buffer is a member, so repeated passes reuse its storage.
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::shuffle(order_.begin(), order_.end(), random);
    for (std::size_t i : order_) {
        // Written as a negated less-than, a frequency of 0 or NaN skips every entry and a
        // frequency of 1 or more tries every entry.
        if (!(uniform() < random_frequency)) continue;
        RealVector trial = base;
        if (maintain_order) {
            // Neighbours come from the base vector, not from earlier trials, matching the rule
            // that trials never build on each other.
            const Real low = i == 0 ? min_value : base[i - 1];
            const Real high = i + 1 == n ? max_value : base[i + 1];
            trial[i] = draw(low, high);
        } else {
            trial[i] = draw(min_value, max_value);
        }
        setter(trial);
        if (target() < base_value)
            setter(trial);
        else
            setter(base);
    }
}

void Optimizer::update_gradient() {
    const RealVector base = getter();
    const Real base_value = target();
    const RealVector g = gradient();
    Real gg = 0.0;
    for (Real x : g) gg += x * x;
    // The min_norm term keeps the division finite for a zero gradient. For example, with g = (3,
    // 4) the norm is about 5, so a strength of 0.1 moves the vector by about (-0.06, -0.08).
    const Real norm = std::sqrt(gg + gradient_min_norm * gradient_min_norm);
    const std::size_t n = base.size();
    RealVector trial(n);
    for (std::size_t i = 0; i < n; ++i) trial[i] = base[i] - gradient_strength * (g[i] / norm);
    if (maintain_order) {
        // Clamping is applied after this sweep and is monotone, so it keeps the non-decreasing
        // order.
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (trial[i + 1] < trial[i]) trial[i + 1] = trial[i];
    }
    for (Real& x : trial)
        if (x < min_value) x = min_value;
    for (Real& x : trial)
        if (x > max_value) x = max_value;
    setter(trial);
    if (target() < base_value)
        setter(trial);
    else
        setter(base);
}

RealVector Optimizer::gradient() {
    const RealVector base = getter();
    const std::size_t n = base.size();
    probe_.resize(n);
    setter(base);
    const Real h = gradient_sample_delta;
    auto probe = [&](std::size_t i, Real k) {
        // Each probe starts from a fresh copy of the base, so only entry i is offset.
        std::copy(base.begin(), base.end(), probe_.begin());
        probe_[i] += k * h;
        setter(probe_);
        return target();
    };
    RealVector g(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Real fm2 = probe(i, -2.0);
        const Real fm1 = probe(i, -1.0);
        const Real fp1 = probe(i, 1.0);
        const Real fp2 = probe(i, 2.0);
        // These weights are exact for polynomials up to degree four. For example, with h = 1, f(x)
        // = x gives (-2/12 + 2/3 + 2/3 - 2/12) = 1.
        g[i] = (fm2 / 12.0 - 2.0 * fm1 / 3.0 + 2.0 * fp1 / 3.0 - fp2 / 12.0) / h;
    }
    return g;
}

}  // namespace mirvane
