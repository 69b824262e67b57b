#include "mirvane/fit/diagnostics.h"

#include <cstdio>

#include "mirvane/fit/descent.h"

namespace mirvane::fitting {

// The parameter that moves most in the direction the runs cannot see.
std::size_t blind_column(const SubstanceProblem& pr, const Eigen::MatrixXd& V) {
    Eigen::Index worst = 0;
    V.col(V.cols() - 1).cwiseAbs().maxCoeff(&worst);
    return pr.columns[static_cast<std::size_t>(worst) / pr.per_column];
}

[[noreturn]] void undetermined(const SubstanceProblem& pr, std::size_t column,
                               const std::string& why) {
    throw Error("FitError", "substance '" + pr.name + "': the runs cannot determine its " +
                                "parameters on " + column_name(column) + " (" + why + ")");
}

[[noreturn]] void not_reached(const SubstanceProblem& pr, Real sum_of_squares,
                              const std::string& why) {
    char ss[32];
    std::snprintf(ss, sizeof ss, "%.1e", sum_of_squares);
    throw Error("FitError", "substance '" + pr.name +
                                "': the fit did not reach a least-squares optimum (sum of "
                                "squares " +
                                ss + "; " + why + ")");
}

[[noreturn]] void too_few_times(const SubstanceProblem& pr, const Eigen::MatrixXd& J) {
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeFullV);
    undetermined(
        pr, blind_column(pr, svd.matrixV()),
        std::to_string(J.rows()) + " times for " + std::to_string(J.cols()) + " parameters");
}

bool within_time_errors(const SubstanceProblem& pr, const Eigen::VectorXd& r, Eigen::Index rank) {
    if (pr.known_errors) {
        const Real k = std::max<Real>(1, static_cast<Real>(r.size() - rank));
        const Real a = 2 / (9 * k);
        const Real quantile = k * std::pow(1 - a + 3.09 * std::sqrt(a), 3);
        return r.squaredNorm() <= quantile;
    }
    Eigen::VectorXd relative = r;
    for (Eigen::Index i = 0; i < r.size(); ++i)
        relative[i] /= pr.measures[static_cast<std::size_t>(i)].time;
    return relative.stableNorm() <= relative_time_error * std::sqrt(static_cast<Real>(r.size()));
}

// Whether the Jacobian is singular wherever the bands move: at two points
// inside the box (k about 1 and 7 at the reference phi, S an eighth and a
// quarter of its largest), as it is where two runs give the same program.
bool singular_everywhere(const SubstanceProblem& pr) {
    for (const auto& [logk, share] : {std::pair<Real, Real>{0.0, 0.125}, {2.0, 0.25}}) {
        Eigen::VectorXd p(static_cast<Eigen::Index>(pr.nparams()));
        for (std::size_t c = 0; c < pr.columns.size(); ++c) {
            const Eigen::Index i = pr.at(c, 0);
            p[i + 1] = share * pr.s_max[c];
            p[i] = logk + pr.phi_ref[c] * p[i + 1];
        }
        const Eigen::MatrixXd J = jacobian(pr, p);
        if (J.allFinite() && full_rank(Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues()))
            return false;
    }
    return true;
}

}  // namespace mirvane::fitting
