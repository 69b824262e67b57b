#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/model/covariance.h"
#include "mirvane/setup/robustness.h"
#include "mirvane/setup/setup_draws.h"

namespace mirvane {

namespace detail {

// The draws' starting point: the setup as it stands, each name once.
DrawBase draw_base(const LCSetup& s) {
    DrawBase base{&s.chain(),
                  s.inlet_program(),
                  s.v0,
                  s.run_time,
                  s.instrument.injection_sigma,
                  s.instrument.extra_column_time,
                  s.instrument.extra_column_sigma,
                  {s.uncertainty.step_times, s.uncertainty.step_phis, s.uncertainty.dwell_time,
                   s.uncertainty.v0},
                  {},
                  {},
                  s.retained_columns(),
                  s.nparams()};
    for (std::size_t i : s.distinct()) {
        base.names.push_back(&s.substances[i]);
        base.retention.push_back(s.retention_of(s.substances[i]));
    }
    return base;
}

// The factors of every distinct substance's covariance, in the order of
// distinct(); empty where it has none.
std::vector<RealVector> factors_of(const LCSetup& s) {
    std::vector<RealVector> factors;
    const std::size_t n = s.nparams() * s.ncols;
    const char* what =
        s.nparams() == 2 ? "ln kw and S of each column" : "ln kw, S and S2 of each column";
    for (std::size_t i : s.distinct()) {
        const auto it = s.uncertainty.covariances.find(s.substances[i]);
        factors.push_back(it == s.uncertainty.covariances.end()
                              ? RealVector{}
                              : covariance_factor(it->second, n, it->first, what));
    }
    return factors;
}

// The parameters of every distinct substance in each fixed draw of the
// robust target: ln kw of each column, then S of each, drawn with its
// covariance from a stream of their own.
RealVector robust_target_parameters(const LCSetup& s) {
    const DrawBase base = draw_base(s);
    const ParameterDraws draws(base, factors_of(s));
    RealVector params(static_cast<std::size_t>(robust_target_draws) * draws.size());
    for (int d = 0; d < robust_target_draws; ++d) {
        DrawStream z(robust_target_seed ^ 0xC0FFEEULL, static_cast<std::uint64_t>(d));
        draws.draw(z, params.data() + static_cast<std::size_t>(d) * draws.size());
    }
    return params;
}

}  // namespace detail

namespace {

// What set_uncertainty refuses: a covariance of no listed substance, or a
// tolerance that is negative or not finite. (A covariance that cannot be
// drawn from is refused where the draws are made.)
void check_uncertainty(const LCSetup& s, const Uncertainty& values) {
    for (const auto& [name, c] : values.covariances)
        if (std::find(s.substances.begin(), s.substances.end(), name) == s.substances.end())
            throw Error("SetupError", "parameter_covariances[\"" + name +
                                          "\"]: there is no substance '" + name + "'");
    const std::pair<Real, const char*> tolerances[] = {{values.step_times, "step_times"},
                                                       {values.step_phis, "step_phis"},
                                                       {values.dwell_time, "dwell_time"},
                                                       {values.v0, "v0"}};
    for (const auto& [value, key] : tolerances)
        if (!(value >= 0.0) || !std::isfinite(value))
            throw Error("SetupError", std::string("tolerances.") + key +
                                          " must be a finite number of at least 0, not " +
                                          format_target(value));
}

Tolerances tolerances_of(const Uncertainty& u) {
    return {u.step_times, u.step_phis, u.dwell_time, u.v0};
}

bool same(const Tolerances& a, const Tolerances& b) {
    return a.step_times == b.step_times && a.step_phis == b.step_phis &&
           a.dwell_time == b.dwell_time && a.v0 == b.v0;
}

}  // namespace

void LCSetup::set_uncertainty(Uncertainty values) {
    check_uncertainty(*this, values);
    Uncertainty old = std::move(uncertainty);
    uncertainty = std::move(values);
    try {
        make_robust_draws();
    } catch (...) {
        uncertainty = std::move(old);
        throw;
    }
}

void LCSetup::make_robust_draws() {
    check_index();
    // The fixed draws of the robust target: their parameters, once (they do
    // not depend on the program).
    robust_params_ = detail::robust_target_parameters(*this);
    // And the normal numbers its program draws take, as many as the program
    // now has a use for (a longer one draws the rest).
    const std::size_t per = 2 * std::max(step_times.size(), step_phis.size()) + 2;
    robust_normals_.assign(static_cast<std::size_t>(robust_target_draws) * per, 0.0);
    for (int d = 0; d < robust_target_draws; ++d) {
        detail::DrawStream z(robust_target_seed, static_cast<std::uint64_t>(d));
        for (std::size_t k = 0; k < per; ++k)
            robust_normals_[static_cast<std::size_t>(d) * per + k] = z.normal();
    }
    robust_tolerances_ = tolerances_of(uncertainty);
    made_.robust_logkw = logkw_values.stamp();
    made_.robust_s = s_values.stamp();
    made_.robust_s2 = s2_values.stamp();
    made_.robust_covariances = uncertainty.covariances.stamp();
}

bool LCSetup::robust_draws_fresh() const {
    return made_.robust_covariances.load(std::memory_order_acquire) ==
               uncertainty.covariances.stamp() &&
           made_.robust_logkw.load(std::memory_order_acquire) == logkw_values.stamp() &&
           made_.robust_s.load(std::memory_order_acquire) == s_values.stamp() &&
           made_.robust_s2.load(std::memory_order_acquire) == s2_values.stamp() &&
           same(robust_tolerances_, tolerances_of(uncertainty));
}

void LCSetup::check_robust_draws() const {
    if (robust_draws_fresh()) return;
    check_index();  // before the lock, which remaking the index takes too
    std::lock_guard<std::mutex> hold(remake_.m);
    if (robust_draws_fresh()) return;
    // Assigned directly: checked as set_uncertainty checks it.
    check_uncertainty(*this, uncertainty);
    const_cast<LCSetup*>(this)->make_robust_draws();
}

}  // namespace mirvane
