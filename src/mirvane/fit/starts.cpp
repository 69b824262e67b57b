#include "mirvane/fit/starts.h"

namespace mirvane::fitting {

namespace {

// The closed form of a linear gradient on one column: from phi0 at inlet
// time D (the switch plus the dwell time) rising by beta a minute, a band
// of k0 under phi0 leaves at t0 + D + ln(1 + S beta (t0 k0 - D)) / (S beta)
// while D < t0 k0 and the ramp lasts. `elapsed` is that time less t0 and D.
struct GradientPoint {
    Real phi0, beta, d, elapsed;
    // ln kw that the point gives for an S.
    Real logkw(Real s, Real t0) const {
        const Real x = s * beta;
        const Real k0 =
            (elapsed * (x == 0.0 ? 1.0 : std::expm1(x * elapsed) / (x * elapsed)) + d) / t0;
        return std::log(k0) + s * phi0;
    }
};

// The S at which the points agree best on ln kw (the smallest spread of
// their ln kw), and that ln kw: a scan of S, then a golden section.
bool gradient_line(const std::vector<GradientPoint>& points, Real t0, Real& lw, Real& s) {
    auto spread = [&](Real sv, Real& mean) {
        Real sum = 0, sum2 = 0;
        for (const auto& p : points) {
            const Real v = p.logkw(sv, t0);
            sum += v;
            sum2 += v * v;
        }
        const auto n = static_cast<Real>(points.size());
        mean = sum / n;
        return sum2 / n - mean * mean;
    };
    Real best = inf, best_s = 0, mean = 0;
    for (Real sv = 0.01; sv < 2000; sv *= 1.1) {
        const Real v = spread(sv, mean);
        if (v < best) best = v, best_s = sv;
    }
    if (!std::isfinite(best)) return false;
    Real a = std::log(best_s / 1.1), b = std::log(best_s * 1.1);
    constexpr Real golden = 0.6180339887498949;
    for (int i = 0; i < 80; ++i) {
        const Real c = b - golden * (b - a), d = a + golden * (b - a);
        if (spread(std::exp(c), mean) < spread(std::exp(d), mean))
            b = d;
        else
            a = c;
    }
    s = std::exp(0.5 * (a + b));
    spread(s, mean);
    lw = mean;
    return std::isfinite(lw) && std::isfinite(s);
}

}  // namespace

Eigen::VectorXd closed_form_start(const SubstanceProblem& pr, const RunsDocument& doc,
                                  std::vector<bool>& known) {
    const std::size_t ncols = pr.columns.size();
    Eigen::VectorXd p(static_cast<Eigen::Index>(pr.nparams()));
    known.assign(ncols, false);
    for (std::size_t c = 0; c < ncols; ++c) {
        const Eigen::Index i = pr.at(c, 0);
        p[i + 1] = 0.5 * pr.s_max[c];
        p[i] = 0.5 * (min_logk + max_logk) + pr.phi_ref[c] * p[i + 1];
        const std::size_t col = pr.columns[c];
        const Real t0 = doc.column_lengths[col] / doc.v0;
        std::vector<std::pair<Real, Real>> points;  // (phi, ln k)
        std::vector<GradientPoint> gradients;
        for (const auto& m : pr.measures) {
            const ScoutingRun& run = doc.runs[m.run];
            if (run.columns.size() != 1 || run.columns[0] != col) continue;
            const Real t = m.time - doc.extra_column_time;
            const bool isocratic = run.step_times.size() == 1 && std::isinf(run.step_times[0]);
            const bool linear = run.step_phis.size() == 1 && run.step_times.size() == 1 &&
                                run.ramp_times.size() == 1 && run.ramp_times[0] > 0;
            if (isocratic && t > t0) points.emplace_back(run.step_phis[0], std::log((t - t0) / t0));
            if (linear) {
                const Real d = doc.dwell_time + run.step_times[0];
                const Real elapsed = t - t0 - d;
                if (elapsed > 0 && elapsed < run.ramp_times[0])
                    gradients.push_back({run.step_phis[0],
                                         (run.end_phi - run.step_phis[0]) / run.ramp_times[0], d,
                                         elapsed});
            }
        }
        if (points.size() >= 2) {
            Real mx = 0, my = 0;
            for (const auto& [x, y] : points) mx += x, my += y;
            mx /= static_cast<Real>(points.size());
            my /= static_cast<Real>(points.size());
            Real sxx = 0, sxy = 0;
            for (const auto& [x, y] : points)
                sxx += (x - mx) * (x - mx), sxy += (x - mx) * (y - my);
            const Real slope = sxy / sxx;
            const Real lw = my - slope * mx;
            if (sxx > 0 && std::isfinite(slope) && std::isfinite(lw)) {
                p[i] = lw;
                p[i + 1] = -slope;
                known[c] = true;
                continue;
            }
        }
        bool distinct = false;
        for (const auto& g : gradients) distinct = distinct || g.beta != gradients[0].beta;
        Real lw = 0, s = 0;
        if (distinct && gradient_line(gradients, t0, lw, s)) {
            p[i] = lw;
            p[i + 1] = s;
            known[c] = true;
        }
    }
    return p;
}

}  // namespace mirvane::fitting
