#include "mirvane/fit/descent.h"

#include <type_traits>
#include <unsupported/Eigen/NonLinearOptimization>

namespace mirvane::fitting {

namespace {

// The variables of a descent: the natural parameters, or inside the box,
// where each (ln k at the reference phi, S) is lo + (hi - lo) (1 + sin u) / 2
// of its own u, so that Levenberg-Marquardt cannot leave it.
struct Natural {
    Eigen::VectorXd parameters(const Eigen::VectorXd& x) const { return x; }
    Eigen::VectorXd variables(const Eigen::VectorXd& p) const { return p; }
};

struct Boxed {
    const SubstanceProblem* problem;
    Eigen::VectorXd lo, hi;  // [ln k, S, ...]

    // The box of the problem, widened to take in `p`.
    Boxed(const SubstanceProblem& pr, const Eigen::VectorXd& p) : problem(&pr) {
        const auto n = static_cast<Eigen::Index>(pr.nparams());
        lo.resize(n);
        hi.resize(n);
        const Eigen::VectorXd x = reference(p);
        for (Eigen::Index j = 0; j < n; ++j) {
            const auto per = static_cast<Eigen::Index>(pr.per_column);
            const bool s = j % per == 1, s2 = j % per == 2;
            lo[j] = std::min(s2 ? min_s2 : s ? 0.0 : min_logk, x[j]);
            hi[j] = std::max(s2  ? max_s2
                             : s ? pr.s_max[static_cast<std::size_t>(j / per)]
                                 : max_logk,
                             x[j]);
            if (!(hi[j] > lo[j])) hi[j] = lo[j] + 1;
        }
    }
    // [ln kw, S] <-> [ln k at the reference phi, S]
    Eigen::VectorXd reference(Eigen::VectorXd p) const {
        for (std::size_t c = 0; c < problem->columns.size(); ++c)
            p[problem->at(c, 0)] -= problem->phi_ref[c] * p[problem->at(c, 1)];
        return p;
    }
    Eigen::VectorXd parameters(const Eigen::VectorXd& u) const {
        Eigen::VectorXd p = lo + (hi - lo).cwiseProduct((1 + u.array().sin()).matrix()) / 2;
        for (std::size_t c = 0; c < problem->columns.size(); ++c)
            p[problem->at(c, 0)] += problem->phi_ref[c] * p[problem->at(c, 1)];
        return p;
    }
    Eigen::VectorXd variables(const Eigen::VectorXd& p) const {
        const Eigen::VectorXd x = reference(p);
        Eigen::VectorXd u(x.size());
        for (Eigen::Index j = 0; j < x.size(); ++j)
            u[j] = std::asin(std::clamp(2 * (x[j] - lo[j]) / (hi[j] - lo[j]) - 1, -1.0, 1.0));
        return u;
    }
};

// The problem as Eigen's Levenberg-Marquardt takes it, in the variables of
// `Map`.
template <class Map>
struct Residuals {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const SubstanceProblem* problem;
    Map map;
    int inputs() const { return static_cast<int>(problem->nparams()); }
    int values() const { return static_cast<int>(problem->nresiduals()); }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const {
        problem->residuals(map.parameters(x), r);
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& J) const {
        central_differences(*this, x, values(), J);
        return 0;
    }
};

// 1e-8 or 100 evaluations per parameter; the last goes on to 1e-14.
template <class Map>
Descent descend(const SubstanceProblem& pr, const Eigen::VectorXd& start, Map map) {
    constexpr bool last = std::is_same_v<Map, Natural>;
    Residuals<Map> functor{&pr, std::move(map)};
    Eigen::LevenbergMarquardt<Residuals<Map>> lm(functor);
    lm.parameters.maxfev = (last ? 400 : 100) * static_cast<int>(pr.nparams() + 1);
    lm.parameters.xtol = last ? 1e-14 : 1e-8;
    lm.parameters.ftol = last ? 1e-14 : 1e-8;
    Eigen::VectorXd x = functor.map.variables(start);
    const auto status = lm.minimize(x);
    const bool converged = status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters &&
                           status != Eigen::LevenbergMarquardtSpace::TooManyFunctionEvaluation &&
                           status != Eigen::LevenbergMarquardtSpace::UserAsked;
    const Eigen::VectorXd p = functor.map.parameters(x);
    const Real from = pr.sum_of_squares(start);
    const Real ss = p.allFinite() ? pr.sum_of_squares(p) : inf;
    if (!(ss <= from)) return {start, from, false};
    return {p, ss, converged};
}

}  // namespace

Descent descend(const SubstanceProblem& pr, const Eigen::VectorXd& start) {
    return descend(pr, start, Natural{});
}

Descent descend_in_box(const SubstanceProblem& pr, const Eigen::VectorXd& start) {
    return descend(pr, start, Boxed(pr, start));
}

bool better(const Descent& a, const Descent& b) {
    return a.converged == b.converged ? a.ss < b.ss : a.converged;
}

bool exact(const SubstanceProblem& pr, const Descent& d) {
    return d.ss <= exact_fit * exact_fit * pr.scale * pr.scale;
}

bool full_rank(const Eigen::VectorXd& sv) {
    return sv.allFinite() && sv.minCoeff() * max_condition > sv.maxCoeff();
}

// A converged end with a Jacobian of full rank.
bool acceptable(const SubstanceProblem& pr, const Descent& d) {
    if (!d.converged) return false;
    const Eigen::MatrixXd J = jacobian(pr, d.p);
    return J.allFinite() && full_rank(Eigen::JacobiSVD<Eigen::MatrixXd>(J).singularValues());
}

}  // namespace mirvane::fitting
