/*
 * Checks a row-by-row covariance for shape, finite entries, symmetry and semi-definiteness,
 * throwing a SetupError on the first failure. It then factors it with Eigen's symmetric
 * eigensolver into F = V sqrt(D), so F F^T rebuilds C.
 */
#include "mirvane/model/covariance.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"

namespace mirvane {

RealVector covariance_factor(const RealVector& c, std::size_t n, const std::string& name,
                             const std::string& what) {
    auto fail = [&](const std::string& why) {
        throw Error("SetupError", "parameter_covariances[\"" + name + "\"] " + why);
    };
    // The size is checked first, so the loops below never index past c.
    if (c.size() != n * n)
        fail("must be a square of " + std::to_string(n) + " rows (" + what + ")");
    Eigen::MatrixXd m(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    Real largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const Real v = c[i * n + j];
            if (!std::isfinite(v)) fail("must hold finite numbers");
            m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
            largest = std::max(largest, std::abs(v));
        }
    // The tolerance scales with the largest entry: entries near 1e3 allow asymmetry and negative
    // eigenvalues down to 1e-6, so rounding alone fails no matrix.
    const Real tolerance = 1e-9 * largest;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (std::abs(c[i * n + j] - c[j * n + i]) > tolerance) fail("must be symmetric");
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(m);
    const Eigen::VectorXd values = eigen.eigenvalues();
    if (values.minCoeff() < -tolerance) fail("must be positive semi-definite");
    // Eigenvalues slightly below zero are clamped to 0, where the square root would give NaN.
    const Eigen::MatrixXd f = eigen.eigenvectors() * values.cwiseMax(0.0).cwiseSqrt().asDiagonal();
    RealVector out(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            out[i * n + j] = f(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    return out;
}

}  // namespace mirvane
