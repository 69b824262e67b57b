#include "mirvane/fit/problem.h"

namespace mirvane::fitting {

Eigen::MatrixXd jacobian(const SubstanceProblem& pr, const Eigen::VectorXd& p) {
    Eigen::MatrixXd J;
    central_differences([&](const Eigen::VectorXd& q, Eigen::VectorXd& r) { pr.residuals(q, r); },
                        p, static_cast<Eigen::Index>(pr.nresiduals()), J);
    return J;
}

// The phis that a band measured at `time` saw in the run: the first, and
// each later one whose switch came before the band left.
void seen_phis(const ScoutingRun& run, Real time, Real& lo, Real& hi) {
    const std::size_t nsteps = std::min(run.step_phis.size(), run.step_times.size());
    auto see = [&](Real phi) {
        if (!std::isfinite(phi)) return;
        lo = std::min(lo, phi);
        hi = std::max(hi, phi);
    };
    see(run.step_phis[0]);
    for (std::size_t i = 1; i < nsteps; ++i)
        if (run.step_times[i - 1] < time) see(run.step_phis[i]);
    if (nsteps > 0 && run.step_times[nsteps - 1] < time) see(std::min(run.end_phi, 1.0));
}

// The box of the search from the phis the bands saw on each column, and
// the scale of the times.
void set_box(SubstanceProblem& pr, const RunsDocument& doc) {
    const std::size_t ncols = pr.columns.size();
    RealVector lo(ncols, inf), hi(ncols, -inf);
    Eigen::VectorXd times(static_cast<Eigen::Index>(pr.measures.size()));
    for (std::size_t i = 0; i < pr.measures.size(); ++i) {
        const auto& m = pr.measures[i];
        for (std::size_t c : m.params) seen_phis(doc.runs[m.run], m.time, lo[c], hi[c]);
        times[static_cast<Eigen::Index>(i)] = m.time / m.sigma;
    }
    pr.scale = times.stableNorm();
    pr.phi_ref.assign(ncols, 0.0);
    pr.s_max.assign(ncols, 1.0);
    for (std::size_t c = 0; c < ncols; ++c) {
        if (!(lo[c] <= hi[c])) continue;
        const Real mid = 0.5 * lo[c] + 0.5 * hi[c];
        const Real s = 2 * (max_logk - min_logk) / std::max(hi[c] - lo[c], min_phi_spread);
        if (std::isfinite(mid)) pr.phi_ref[c] = mid;
        if (s > 0 && std::isfinite(s)) pr.s_max[c] = s;
    }
}

}  // namespace mirvane::fitting
