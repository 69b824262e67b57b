/*
 * Exercises Optimizer, which reads a real vector through a getter, writes trial vectors through a
 * setter and scores the current vector with a target. It also covers the two optimizers an LCSetup
 * builds for its step phis and step times. A Fake stands behind all three callbacks and logs every
 * call, so the tests compare exact call sequences: a baseline get and eval, random trials of set,
 * eval, set, four probes per entry for the gradient, and a projected gradient step judged like a
 * trial. Further tests check ties, NaN, draw and projection bounds, reset, parameter parsing and
 * that updates never raise the target.
 */
#include "mirvane/plan/optimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include "fixtures.h"
#include "mirvane/base/error.h"

namespace mirvane {
namespace {

using json = nlohmann::ordered_json;
// last_target holds this before the first update, and reset leaves it there.
const Real inf = std::numeric_limits<Real>::infinity();
// Fed as a baseline or a trial value, this makes every comparison false, so nothing is accepted.
const Real nan = std::numeric_limits<Real>::quiet_NaN();

// A vector behind a getter and a setter, and a target over it, that log
// every call: "get", "set" (with the vector) and "eval". Target values come
// from `script` while it lasts, then from `f`.
struct Fake {
    // For a set the vector is the argument given, and for get and eval it is the vector at the
    // moment of the call.
    struct Call {
        std::string kind;
        RealVector v;
    };
    RealVector v;
    std::vector<Call> log;
    // Values are consumed front first, one per eval, before falling back to f.
    std::deque<Real> script;
    // The default makes every trial tie with its baseline, and ties are rejected.
    std::function<Real(const RealVector&)> f = [](const RealVector&) { return 0.0; };

    // The callbacks capture this, so the Fake must stay in place and outlive the returned
    // Optimizer.
    Optimizer make(Real max_value, Real min_value, bool order, OptimizerSettings s = {}) {
        Optimizer opt(
            [this] {
                log.push_back({"get", v});
                return v;
            },
            [this](const RealVector& x) {
                log.push_back({"set", x});
                v = x;
            },
            [this] {
                log.push_back({"eval", v});
                // Scripted values let a test pick exactly which trials win, whatever vector is
                // being evaluated.
                if (!script.empty()) {
                    const Real r = script.front();
                    script.pop_front();
                    return r;
                }
                return f(v);
            },
            max_value, min_value, order, s);
        log.clear();  // the constructor's getter call
        return opt;
    }
    std::size_t count(const std::string& kind) const {
        std::size_t n = 0;
        for (const auto& c : log) n += c.kind == kind;
        return n;
    }
    // One letter per call in order, for example "gesesses", so a whole sequence is checked with a
    // single string compare.
    std::string kinds() const {
        std::string s;
        for (const auto& c : log) s += c.kind[0];
        return s;
    }
};

// Only these two fields change; every other field keeps its default, for example gradient_strength
// 0.1 and gradient_min_norm 1e-5.
OptimizerSettings settings(Real freq, long long iterations) {
    OptimizerSettings s;
    s.random_frequency = freq;
    s.gradient_iterations = iterations;
    return s;
}

// The sequence of one update is: a random pass of one get, one baseline eval and r trials of set,
// eval, set; then G gradient iterations of get, eval, get, set, 4n probes of set and eval, and a
// step of set, eval, set; then one final eval. For n 4, r 4 and G 2 that gives 4 + 2 + 2 * 18 = 42
// evals, 8 + 2 * 19 = 46 sets and 5 gets.
TEST(Optimizer, CallCountsOfOneUpdate) {
    struct Case {
        std::size_t n;
        Real freq;
        long long G;
        std::size_t r;  // trials of the random pass
    };
    // In these cases r equals n for frequencies 1 and 2.5 and is 0 for frequencies 0 and -1. A
    // negative G behaves as 0.
    const Case cases[] = {{4, 1.0, 2, 4}, {4, 0.0, 2, 0},  {3, 2.5, 1, 3}, {5, -1.0, 3, 0},
                          {4, 1.0, 0, 4}, {4, 1.0, -2, 4}, {0, 1.0, 2, 0}, {1, 1.0, 5, 1}};
    for (const auto& c : cases) {
        Fake fake;
        fake.v = RealVector(c.n, 0.5);
        fake.f = [](const RealVector& x) {
            Real s = 0;
            for (Real e : x) s += (e - 0.3) * (e - 0.3);
            return s;
        };
        Optimizer opt = fake.make(1.0, 0.0, true, settings(c.freq, c.G));
        opt.update();
        const std::size_t G = c.G > 0 ? c.G : 0;
        EXPECT_EQ(fake.count("eval"), c.r + 2 + G * (4 * c.n + 2)) << "n " << c.n << " G " << c.G;
        EXPECT_EQ(fake.count("set"), 2 * c.r + G * (4 * c.n + 3)) << "n " << c.n << " G " << c.G;
        EXPECT_EQ(fake.count("get"), 1 + 2 * G) << "n " << c.n << " G " << c.G;
        // The final eval of update is what sets last_target, so it matches the target of the
        // vector the update ended on.
        EXPECT_EQ(opt.last_target, fake.f(fake.v)) << "n " << c.n << " G " << c.G;
    }
}

// Each trial is set at log index 2 + 3t, evaluated at 3 + 3t and followed at 4 + 3t by a set of
// either the trial or the base.
TEST(Optimizer, RandomPassTrialsStartFromTheBaseAndAreJudgedAgainstIt) {
    Fake fake;
    const RealVector base{1.0, 2.0, 3.0};
    fake.v = base;
    // Baseline 10, then the three trials: 5 (accepted), 20 (rejected), 10 (equal: rejected).
    fake.script = {10, 5, 20, 10};
    Optimizer opt = fake.make(4.0, 0.0, false, settings(1.0, 0));
    opt.update_random();
    EXPECT_EQ(fake.kinds(),
              "ge"
              "ses"
              "ses"
              "ses");
    // With maintain_order false, each trial changes exactly one entry and draws it from
    // [min_value, max_value), here [0, 4).
    for (int t = 0; t < 3; ++t) {
        const RealVector& trial = fake.log[2 + 3 * t].v;
        int changed = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            changed += trial[i] != base[i];
            EXPECT_TRUE(trial[i] >= 0.0 && trial[i] < 4.0) << "trial " << t << " entry " << i;
        }
        EXPECT_EQ(changed, 1) << "trial " << t;
        // Accepted: the trial set again; rejected: the base.
        EXPECT_EQ(fake.log[4 + 3 * t].v, t == 0 ? trial : base) << "trial " << t;
    }
    // The accepted first trial did not survive the later ones.
    EXPECT_EQ(fake.v, base);
}

// Two entries with frequency 1 give two trials, so the script holds a baseline and two trial
// values.
TEST(Optimizer, RandomPassEdgeCases) {
    {  // NaN baseline: nothing is accepted.
        Fake fake;
        fake.v = {0.5, 0.5};
        // Even -1e9 loses, because a comparison against a NaN baseline is never true.
        fake.script = {nan, -1e9, -1e9};
        Optimizer opt = fake.make(1.0, 0.0, false, settings(1.0, 0));
        opt.update_random();
        EXPECT_EQ(fake.v, (RealVector{0.5, 0.5}));
    }
    {  // NaN trial values are never accepted.
        Fake fake;
        fake.v = {0.5};
        fake.script = {1.0, nan};
        Optimizer opt = fake.make(1.0, 0.0, false, settings(1.0, 0));
        opt.update_random();
        EXPECT_EQ(fake.v, (RealVector{0.5}));
    }
    {  // Frequency 0 or below: one evaluation, no setter call.
        Fake fake;
        fake.v = {0.5, 0.6};
        Optimizer opt = fake.make(1.0, 0.0, false, settings(0.0, 0));
        opt.update_random();
        EXPECT_EQ(fake.kinds(), "ge");
    }
    {  // Empty vector: one evaluation, no trial.
        Fake fake;
        Optimizer opt = fake.make(1.0, 0.0, true, settings(1.0, 0));
        opt.update_random();
        EXPECT_EQ(fake.kinds(), "ge");
    }
    // Draws: between the base neighbours with maintain_order, whatever their
    // order; between the bounds otherwise, also when min_value > max_value.
    for (int rep = 0; rep < 200; ++rep) {
        Fake fake;
        fake.v = {0.9, 0.2, 0.7};  // out of order
        fake.f = [](const RealVector& x) { return x[0] + x[1] + x[2]; };
        Optimizer ordered = fake.make(1.0, 0.0, true, settings(1.0, 0));
        ordered.update_random();
        // Index 2 and every third index after it is the first set of a trial. An accepted trial
        // adds no extra entry, because its confirming set fills the same slot a rejection would.
        for (std::size_t k = 2; k < fake.log.size(); k += 3) {
            const RealVector& t = fake.log[k].v;
            // Entry 0 between min_value and B[1], 1 between B[0] and B[2], 2 between B[1] and
            // max_value.
            if (t[0] != 0.9) {
                EXPECT_TRUE(t[0] >= 0.0 && t[0] < 0.2) << t[0];
            }
            if (t[1] != 0.2) {
                EXPECT_TRUE(t[1] > 0.7 && t[1] <= 0.9) << t[1];
            }
            if (t[2] != 0.7) {
                EXPECT_TRUE(t[2] > 0.2 && t[2] <= 1.0) << t[2];
            }
        }
        Fake single;
        single.v = {0.5};
        // Reversed bounds still give a draw between the two values, here in (0, 1].
        Optimizer reversed = single.make(0.0, 1.0, true, settings(1.0, 0));  // min 1 above max 0
        reversed.update_random();
        EXPECT_TRUE(single.log[2].v[0] > 0.0 && single.log[2].v[0] <= 1.0) << single.log[2].v[0];
    }
}

// Probes go to the base plus offsets of -2, -1, 1 and 2 times gradient_sample_delta in one entry
// at a time. Probe k of entry i is set at log index 2 + 8i + 2k. The base is not restored
// afterwards.
TEST(Optimizer, GradientProbesAndFourthOrderDerivative) {
    Fake fake;
    fake.v = {0.3, -1.2};
    fake.f = [](const RealVector& x) { return std::sin(x[0]) + std::exp(x[1]); };
    OptimizerSettings s;
    s.gradient_sample_delta = 0.01;
    Optimizer opt = fake.make(10, -10, false, s);
    const RealVector g = opt.gradient();
    EXPECT_EQ(fake.kinds(),
              "gs"
              "sesesese"
              "sesesese");
    // The get and set at the start write the unchanged base back before any probe.
    EXPECT_EQ(fake.log[1].v, (RealVector{0.3, -1.2}));
    const Real offsets[] = {-2, -1, 1, 2};
    for (std::size_t i = 0; i < 2; ++i) {
        for (int k = 0; k < 4; ++k) {
            RealVector p{0.3, -1.2};
            p[i] += offsets[k] * 0.01;
            EXPECT_EQ(fake.log[2 + 8 * i + 2 * k].v, p) << i << " " << k;
        }
    }
    // Fourth order: with h = 0.01 the error is about h^4 f^(5) / 30 ~ 3e-10.
    EXPECT_NEAR(g[0], std::cos(0.3), 1e-9);
    EXPECT_NEAR(g[1], std::exp(-1.2), 1e-9);
    // A second-order formula would miss by h^2 f''' / 6 ~ 1.6e-5: make sure we are not it.
    EXPECT_LT(std::abs(g[0] - std::cos(0.3)), 1e-7);
    // The last probe is entry 1 at +2 delta: -1.2 + 2 * 0.01.
    EXPECT_EQ(fake.v, (RealVector{0.3, -1.2 + 0.02}));  // the last probe stays set

    Fake empty;
    Optimizer e = empty.make(1, 0, false);
    EXPECT_TRUE(e.gradient().empty());
    // An empty vector still costs the get and the set, but no probes.
    EXPECT_EQ(empty.kinds(), "gs");
}

TEST(Optimizer, GradientStepProjectsAndJudges) {
    // These are the defaults of gradient_strength and gradient_min_norm.
    const Real gs = 0.1, gmn = 1e-5;
    {  // A slope: the step moves against the gradient by gradient_strength.
        Fake fake;
        fake.v = {0.5, 0.5};
        fake.f = [](const RealVector& x) { return 3 * x[0] + 4 * x[1]; };
        Optimizer opt = fake.make(1, 0, false);
        opt.update_gradient();
        EXPECT_EQ(fake.kinds(),
                  "ge"
                  "gs"
                  "sesesesesesesese"
                  "ses");
        // The step divides the gradient by sqrt(|g|^2 + gradient_min_norm^2). For g (3, 4) that is
        // about 5, so the trial is about (0.5 - 0.06, 0.5 - 0.08) = (0.44, 0.42).
        const Real norm = std::sqrt(25 + gmn * gmn);
        EXPECT_NEAR(fake.v[0], 0.5 - gs * 3 / norm, 1e-9);
        EXPECT_NEAR(fake.v[1], 0.5 - gs * 4 / norm, 1e-9);
        EXPECT_EQ(fake.log.back().v, fake.log[fake.log.size() - 3].v);  // accepted: set again
    }
    {  // A flat target on an out-of-order base: the projected trial is offered and rejected.
        Fake fake;
        fake.v = {0.8, 0.2, 1.7};
        fake.f = [](const RealVector&) { return 1.0; };
        Optimizer opt = fake.make(1.5, 0.5, true);
        opt.update_gradient();
        // The flat target's derivative is 0 up to rounding (~1e-14), which
        // the step turns into a few 1e-10 (0.1 * g / gradient_min_norm).
        const RealVector& trial = fake.log[fake.log.size() - 3].v;
        // Projection clamps entries to [0.5, 1.5] and raises each entry to at least its
        // predecessor: 0.2 becomes 0.8 and 1.7 becomes 1.5. The equal target then rejects the
        // trial.
        const RealVector projected{0.8, 0.8, 1.5};
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(trial[i], projected[i], 1e-8) << i;
        EXPECT_EQ(fake.v, (RealVector{0.8, 0.2, 1.7}));
    }
    {  // min_value above max_value: every entry of the trial is max_value.
        Fake fake;
        fake.v = {0.3, 0.6};
        fake.f = [](const RealVector& x) { return -x[0] - x[1]; };
        Optimizer opt = fake.make(0.1, 0.9, true);
        opt.update_gradient();
        EXPECT_EQ(fake.log[fake.log.size() - 3].v, (RealVector{0.1, 0.1}));
    }
    {  // Empty vector: the empty trial is set and judged like any other.
        Fake fake;
        Optimizer opt = fake.make(1, 0, true);
        opt.update();
        // With default settings an empty vector gets no random trial, two gradient iterations each
        // ending in a set, eval, set step, and the final eval.
        EXPECT_EQ(fake.kinds(),
                  "ge"
                  "ge"
                  "gs"
                  "ses"
                  "ge"
                  "gs"
                  "ses"
                  "e");
    }
}

// start_value is read through the getter when the Optimizer is built.
TEST(Optimizer, StartValueResetAndLastTarget) {
    Fake fake;
    fake.v = {0.2, 0.4};
    fake.f = [](const RealVector& x) {
        return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.6) * (x[1] - 0.6);
    };
    Optimizer opt = fake.make(1, 0, true);
    EXPECT_EQ(opt.start_value, (RealVector{0.2, 0.4}));
    EXPECT_EQ(opt.last_target, inf);
    opt.reset();
    EXPECT_EQ(opt.last_target, inf);
    const Real before = fake.f(fake.v);
    opt.update();
    EXPECT_LE(opt.last_target, before);
    const RealVector after = fake.v;
    // A new start value waits for reset; update goes on from the current vector.
    opt.change_start_value({0.1, 0.2, 0.3});
    fake.log.clear();
    opt.update();
    EXPECT_EQ(fake.log[0].v, after);
    const Real last = opt.last_target;
    opt.reset();
    // reset writes the pending start value through the setter and leaves last_target as it was.
    EXPECT_EQ(fake.v, (RealVector{0.1, 0.2, 0.3}));
    EXPECT_EQ(opt.last_target, last);
}

// Only strict improvements are accepted, and this target depends on nothing but the vector, so
// last_target can never rise between updates.
TEST(Optimizer, UpdatesNeverRaiseAVectorOnlyTarget) {
    Fake fake;
    fake.v = {0.9, 0.1, 0.5, 0.5};
    fake.f = [](const RealVector& x) {
        Real s = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            s += std::abs(x[i] - 0.2 * i) + std::sin(7 * x[i]);
        return s;
    };
    Optimizer opt = fake.make(1, 0, true, settings(0.5, 2));
    // Every update ends with an eval of the kept vector, so last_target always equals f of the
    // current vector.
    Real prev = fake.f(fake.v);
    for (int i = 0; i < 100; ++i) {
        opt.update();
        EXPECT_LE(opt.last_target, prev);
        EXPECT_EQ(opt.last_target, fake.f(fake.v));
        prev = opt.last_target;
    }
}

// ----- the two optimizers of a setup -----

TEST(StepProgramOptimizers, BindingAndSettings) {
    // The expected time bounds 0 and 10 and the start length 5 come from this setup.
    LCSetup s = test::setup_with({{"step_times", {2, 4, 6, 8, 9}}});
    // A whole-valued 3.0 is read as the integer 3, and the integer 1 as the frequency 1.0.
    auto [phi_opt, time_opt] =
        s.optimizers(json::parse(R"({"gradient_iterations": 3.0, "random_frequency": 1})"));
    EXPECT_EQ(phi_opt.gradient_iterations, 3);
    EXPECT_EQ(phi_opt.random_frequency, 1.0);
    EXPECT_EQ(time_opt.gradient_strength, 0.1);  // default
    EXPECT_EQ(phi_opt.min_value, s.min_phi);
    EXPECT_EQ(phi_opt.max_value, s.max_phi);
    EXPECT_EQ(time_opt.min_value, 0.0);
    EXPECT_EQ(time_opt.max_value, 10.0);
    EXPECT_TRUE(phi_opt.maintain_order && time_opt.maintain_order);
    EXPECT_EQ(time_opt.start_value.size(), 5u);
    // Placeholder targets: every trial ties at 0 and nothing changes.
    const RealVector phis = s.step_phis, times = s.step_times;
    phi_opt.update();
    time_opt.update();
    EXPECT_EQ(s.step_phis, phis);
    EXPECT_EQ(s.step_times, times);
    EXPECT_EQ(phi_opt.last_target, 0.0);
    // The setters keep nsteps the shorter length.
    time_opt.change_start_value({1, 2});
    time_opt.reset();
    // Setting two times while more phis remain leaves nsteps at 2. Setting one phi then lowers it
    // to 1.
    EXPECT_EQ(s.nsteps, 2u);
    phi_opt.change_start_value({0.3});
    phi_opt.reset();
    EXPECT_EQ(s.nsteps, 1u);

    // An empty object gives the default value of every setting.
    auto [p2, t2] = s.optimizers(json::object());
    EXPECT_EQ(p2.random_frequency, 0.2);
    EXPECT_EQ(p2.gradient_sample_delta, 0.001);
    EXPECT_EQ(p2.gradient_min_norm, 0.00001);
    EXPECT_EQ(p2.gradient_iterations, 2);
}

TEST(StepProgramOptimizers, ParameterDocumentFailures) {
    struct Case {
        const char* text;
        const char* named;
    };
    // Every document here must fail with a ParameterError naming the key at fault. Key names are
    // case sensitive, values must be plain numbers rather than strings, booleans or null,
    // gradient_iterations must be a whole number of moderate size in either sign, and sample delta
    // and min norm must not be zero. With two unknown keys the first one is named.
    const Case cases[] = {
        {"[1]", "JSON object"},
        {"3", "JSON object"},
        {R"({"getter": 1})", "'getter'"},
        {R"({"foo": 1, "maintain_order": true})", "'maintain_order'"},  // given twice wins
        {R"({"foo": 1, "bar": 2})", "'foo'"},
        {R"({"random_frequency": 0.1, "Gradient_strength": 1})", "'Gradient_strength'"},
        {R"({"gradient_strength": "0.1"})", "'gradient_strength'"},
        {R"({"random_frequency": true})", "'random_frequency'"},
        {R"({"gradient_min_norm": null})", "'gradient_min_norm'"},
        {R"({"gradient_iterations": 2.5})", "'gradient_iterations'"},
        {R"({"gradient_iterations": "2"})", "'gradient_iterations'"},
        {R"({"gradient_iterations": 3000000000})", "'gradient_iterations'"},
        {R"({"gradient_iterations": -3000000000})", "'gradient_iterations'"},
        {R"({"gradient_iterations": 1e300})", "'gradient_iterations'"},
        {R"({"gradient_sample_delta": 0})", "'gradient_sample_delta'"},
        {R"({"gradient_min_norm": 0.0})", "'gradient_min_norm'"},
    };
    LCSetup s = test::setup_with();
    for (const auto& c : cases) {
        const std::string msg = test::failure_of([&] { s.optimizers(json::parse(c.text)); });
        EXPECT_EQ(msg.rfind("ParameterError: ", 0), 0u) << c.text << " -> " << msg;
        EXPECT_NE(msg.find(c.named), std::string::npos) << c.text << " -> " << msg;
    }
    // Whole negative or zero iteration counts are accepted, and they run no gradient iterations.
    for (const char* ok : {R"({"gradient_iterations": 2})", R"({"gradient_iterations": -1.0})",
                           R"({"gradient_iterations": 0})"})
        EXPECT_NO_THROW(s.optimizers(json::parse(ok))) << ok;
}

// The time search runs first and the phi search continues from its result. prev carries across
// both loops, so the first phi update is judged against the last time update.
TEST(StepProgramOptimizers, MaxSeparationOnTheBuiltInSetup) {
    LCSetup s = test::setup_with();
    auto [phi_opt, time_opt] = s.optimizers(json::object());
    phi_opt.target = time_opt.target = [&s] { return s.max_separation(); };
    const Real start = s.max_separation();
    Real prev = start;
    // After each update, both vectors must stay within their bounds and in non-decreasing order.
    auto check = [&](const Optimizer& opt, const char* which, int i) {
        EXPECT_LE(opt.last_target, prev) << which << " update " << i;
        prev = opt.last_target;
        for (std::size_t k = 0; k < s.step_times.size(); ++k) {
            EXPECT_TRUE(s.step_times[k] >= 0 && s.step_times[k] <= s.run_time) << which << i;
            if (k > 0) {
                EXPECT_LE(s.step_times[k - 1], s.step_times[k]) << which << i;
            }
        }
        for (std::size_t k = 0; k < s.step_phis.size(); ++k) {
            EXPECT_TRUE(s.step_phis[k] >= s.min_phi && s.step_phis[k] <= s.max_phi) << which << i;
            if (k > 0) {
                EXPECT_LE(s.step_phis[k - 1], s.step_phis[k]) << which << i;
            }
        }
    };
    for (int i = 0; i < 50; ++i) {
        time_opt.update();
        check(time_opt, "time", i);
    }
    for (int i = 0; i < 50; ++i) {
        phi_opt.update();
        check(phi_opt, "phi", i);
    }
    // The start is 4.756; the search should at least halve it.
    EXPECT_LT(prev, 0.5 * start);
    std::cout << "max_separation: " << start << " -> " << prev << "\n";
}

}  // namespace
}  // namespace mirvane
