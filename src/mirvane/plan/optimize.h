#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "mirvane/base/types.h"

namespace mirvane {

// The five settings of an optimizer, with their defaults.
struct OptimizerSettings {
    Real random_frequency = 0.2;
    Real gradient_strength = 0.1;
    Real gradient_sample_delta = 0.001;
    Real gradient_min_norm = 0.00001;
    long long gradient_iterations = 2;
};

// Improves one Real vector, which it never holds itself, against a target
// (lower is better): it reads the vector through `getter`, writes trials
// through `setter` and scores whatever the latest setter call produced with
// `target`. A trial stands only if the target falls strictly below the value
// read before it (NaN never does); otherwise the vector before is set again.
// No locking: the caller serialises all calls. Failures of the getter,
// setter or target pass through and nothing is restored.
class Optimizer {
public:
    using Getter = std::function<RealVector()>;
    using Setter = std::function<void(const RealVector&)>;
    using Target = std::function<Real()>;

    Getter getter;
    Setter setter;
    Target target;
    Real random_frequency;
    Real gradient_strength;
    Real gradient_sample_delta;
    long long gradient_iterations;
    Real gradient_min_norm;
    Real max_value;
    Real min_value;
    bool maintain_order;
    RealVector start_value;
    std::mt19937_64 random;  // seeded once, from `seed` or std::random_device
    Real last_target;        // +infinity until the first update

    // Calls the getter once for the start value; no setter call, no target
    // evaluation, no checks. The upper bound comes first. Without a seed the
    // generator is seeded unpredictably; with one, runs repeat exactly.
    Optimizer(Getter getter, Setter setter, Target target, Real max_value, Real min_value,
              bool maintain_order, const OptimizerSettings& settings = {},
              std::optional<std::uint64_t> seed = std::nullopt);

    // One random pass, gradient_iterations gradient steps (none when <= 0),
    // then one more evaluation into last_target.
    void update();
    // Sets start_value through the setter.
    void reset();
    // Stores a copy as the start value; it reaches the vector at reset().
    void change_start_value(const RealVector& values);

    // Each entry, in shuffled order, gets a trial with probability
    // random_frequency: the base vector with that entry drawn anew (between
    // its neighbours with maintain_order, else between the bounds; not
    // clamped). Trials never build on each other: each starts from the base
    // vector and is judged against the base value.
    void update_random();
    // One step of length at most gradient_strength against the normalised
    // gradient, then made non-decreasing (maintain_order) and clamped.
    void update_gradient();
    // Fourth-order central differences with spacing gradient_sample_delta,
    // four probes per entry through one reused buffer. Leaves the last probe
    // set (or the base vector when it is empty).
    RealVector gradient();

private:
    Real uniform();                   // in [0, 1)
    Real draw(Real a, Real b);        // a + (b - a) * u, either order of a and b
    RealVector probe_;                // the probe buffer, reused across calls
    std::vector<std::size_t> order_;  // index buffer of the random pass
};

}  // namespace mirvane
