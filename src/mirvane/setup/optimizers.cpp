/*
 * Turns a JSON object of optimizer settings into OptimizerSettings, rejecting names the optimizers
 * fill in themselves, unknown names, wrong types and zero spacings, then builds two Optimizer
 * objects over the setup's program. The first moves step_phis within max_phi and min_phi, and the
 * second moves step_times within run_time and 0. Both have maintain_order set, a target that
 * always returns 0, and the same settings. Their setters write the vector back and recompute
 * nsteps, so the setup stays consistent whichever optimizer changes it.
 */
#include <array>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "mirvane/base/error.h"
#include "mirvane/plan/optimize.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// Keys the optimizers pass themselves; read_settings rejects each of them when it appears in the
// user's JSON.
const std::array<const char*, 6> fixed_arguments = {"getter",    "setter",    "target",
                                                    "min_value", "max_value", "maintain_order"};
// The only keys read_settings accepts; each has its own branch there.
const std::array<const char*, 5> setting_names = {"random_frequency", "gradient_strength",
                                                  "gradient_sample_delta", "gradient_min_norm",
                                                  "gradient_iterations"};

// Linear search against each C string, so a match is exact and case-sensitive.
template <std::size_t N>
bool one_of(const std::string& name, const std::array<const char*, N>& names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Always throws a ParameterError, so callers need no return after it.
[[noreturn]] void bad_setting(const std::string& name, const std::string& why) {
    throw Error("ParameterError", "optimizer setting '" + name + "' " + why);
}

// Accepts JSON integers and floats alike; a string or boolean fails with its type name, as in
// "must be a number, not string".
Real real_setting(const json& value, const std::string& name) {
    if (!value.is_number())
        bad_setting(name, "must be a number, not " + std::string(value.type_name()));
    return value.get<Real>();
}

// Every JSON integer reads as a Real exactly enough here: one that does not
// fit in a double is far outside int anyway.
long long whole_setting(const json& value, const std::string& name) {
    if (!value.is_number())
        bad_setting(name, "must be a whole number, not " + std::string(value.type_name()));
    // Takes 3 or 3.0 as 3, rejects 2.5 at the floor test and 1e10 at the range check.
    const Real v = value.get<Real>();
    if (std::floor(v) != v) bad_setting(name, "must be a whole number, not " + value.dump());
    if (v < INT_MIN || v > INT_MAX)
        bad_setting(name, "is beyond the range of whole numbers (" + value.dump() + ")");
    return static_cast<long long>(v);
}

OptimizerSettings read_settings(const json& params) {
    if (!params.is_object())
        throw Error("ParameterError", "the optimizer parameters must be a JSON object, not " +
                                          std::string(params.type_name()));
    // A fixed argument given again is reported before a name that is no
    // argument at all.
    for (const auto& item : params.items())
        if (one_of(item.key(), fixed_arguments))
            throw Error("ParameterError",
                        "'" + item.key() + "' is given twice: the optimizers set it themselves");
    for (const auto& item : params.items())
        if (!one_of(item.key(), setting_names))
            throw Error("ParameterError", "unknown optimizer setting '" + item.key() + "'");

    // Keys left out keep OptimizerSettings' defaults, and those defaults also face the zero checks
    // below.
    OptimizerSettings s;
    for (const auto& item : params.items()) {
        const std::string& name = item.key();
        const json& value = item.value();
        if (name == "random_frequency") s.random_frequency = real_setting(value, name);
        if (name == "gradient_strength") s.gradient_strength = real_setting(value, name);
        if (name == "gradient_sample_delta") s.gradient_sample_delta = real_setting(value, name);
        if (name == "gradient_min_norm") s.gradient_min_norm = real_setting(value, name);
        // The only integer setting; the range check guarantees its long long result fits in an
        // int.
        if (name == "gradient_iterations") s.gradient_iterations = whole_setting(value, name);
    }
    // Every derivative divides by the probe spacing, and a zero floor makes
    // a flat target's step 0 / 0.
    if (s.gradient_sample_delta == 0.0)
        bad_setting("gradient_sample_delta", "must not be 0: every derivative divides by it");
    if (s.gradient_min_norm == 0.0)
        bad_setting("gradient_min_norm", "must not be 0: a flat target would give 0 / 0");
    return s;
}

}  // namespace

std::pair<Optimizer, Optimizer> LCSetup::optimizers(const json& params,
                                                    std::optional<std::uint64_t> seed) {
    const OptimizerSettings settings = read_settings(params);
    // Keeps nsteps at the shorter of the two vectors, so an optimizer that changes one vector's
    // length never leaves nsteps beyond either.
    auto ensure_step_lens = [this] { nsteps = std::min(step_phis.size(), step_times.size()); };
    // Returns a copy of step_phis, so the optimizer works on its own vector and its changes reach
    // the setup only through the setter.
    auto phi_getter = [this] { return step_phis; };
    auto phi_setter = [this, ensure_step_lens](const RealVector& v) {
        step_phis = v;
        ensure_step_lens();
    };
    auto time_getter = [this] { return step_times; };
    auto time_setter = [this, ensure_step_lens](const RealVector& v) {
        step_times = v;
        ensure_step_lens();
    };
    // Two generators from one seed, each of its own.
    auto seed_of = [&](std::uint64_t which) -> std::optional<std::uint64_t> {
        if (!seed) return std::nullopt;
        // For seed 7 the phi optimizer gets 14 and the time optimizer 15; the two always differ in
        // parity, even where the unsigned multiply wraps.
        return *seed * 2 + which;
    };
    Optimizer phi_opt(
        phi_getter, phi_setter, [] { return 0.0; }, max_phi, min_phi, true, settings, seed_of(0));
    Optimizer time_opt(
        time_getter, time_setter, [] { return 0.0; }, run_time, 0.0, true, settings, seed_of(1));
    // Both optimizers hold lambdas that capture this, so they must not outlive the setup they
    // edit.
    return {std::move(phi_opt), std::move(time_opt)};
}

}  // namespace mirvane
