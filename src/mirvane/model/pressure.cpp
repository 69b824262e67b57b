#include "mirvane/model/pressure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mirvane/base/error.h"

namespace mirvane {

namespace {

constexpr Real inf = std::numeric_limits<Real>::infinity();
constexpr Real nan = std::numeric_limits<Real>::quiet_NaN();

// Chen and Horvath's constants: a + b / T for the organic solvent (1), for
// water (2) and for their mixing term (3).
struct ViscosityConstants {
    Real a1, b1, a2, b2, a3, b3;
};
constexpr ViscosityConstants acetonitrile_water{-3.476, 726.0, -5.414, 1566.0, -1.762, 929.0};
constexpr ViscosityConstants methanol_water{-4.597, 1211.0, -5.961, 1736.0, -6.215, 2809.0};

// Gauss-Legendre with 6 nodes on [-1, 1]: exact for polynomials of degree
// 11, and for the exponential of the quadratic ln eta over half a unit of
// phi to about 1e-11.
constexpr Real gl_nodes[3] = {0.2386191860831969, 0.6612093864662645, 0.9324695142031521};
constexpr Real gl_weights[3] = {0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
// The widest change of phi that one quadrature covers.
constexpr Real phi_per_quadrature = 0.5;
// Enough for phis far beyond 0 to 1, where the viscosity is long 0 or
// infinite anyway.
constexpr Real most_quadratures = 1024.0;

// The viscosity integrated in closed form where ln eta's curvature -c2 is
// at least this (it is 0.4 or more up to 150 C for both solvents) and phi
// changes by at least this much (below, the difference of two erf loses
// digits that the quadrature keeps).
constexpr Real least_closed_curvature = 0.05;
constexpr Real least_closed_phi = 1e-3;

// Between two times where a front enters or leaves a column, the slope of
// the pressure is looked at this often per change of phi, to find where it
// turns from rising to falling.
constexpr Real phi_per_look = 0.05;
constexpr Real most_looks = 256.0;

}  // namespace

Eluent::LogViscosity Eluent::log_viscosity() const {
    const ViscosityConstants& k =
        organic == Organic::methanol ? methanol_water : acetonitrile_water;
    const Real kelvin = temperature + 273.15;
    const Real a1 = k.a1 + k.b1 / kelvin, a2 = k.a2 + k.b2 / kelvin, a3 = k.a3 + k.b3 / kelvin;
    // phi a1 + (1 - phi) a2 + phi (1 - phi) a3, as a polynomial in phi.
    return {a2, a1 - a2 + a3, -a3};
}

Real Eluent::viscosity(Real phi) const { return std::exp(log_viscosity().at(phi)); }

Real Eluent::highest_viscosity(Real low, Real high) const {
    if (std::isnan(low) || std::isnan(high)) return nan;
    if (low > high) std::swap(low, high);
    const LogViscosity v = log_viscosity();
    Real top = std::max(v.at(low), v.at(high));
    // ln eta is a parabola: where it opens downwards its vertex may lie
    // between.
    if (v.c2 < 0.0) {
        const Real vertex = -v.c1 / (2.0 * v.c2);
        if (vertex > low && vertex < high) top = std::max(top, v.at(vertex));
    }
    return std::exp(top);
}

PressureProfile::PressureProfile(const ColumnChain& chain, const ProgramView& inlet, Real flow,
                                 const Eluent& eluent, Real run_time)
    : log_eta_(eluent.log_viscosity()), run_time_(run_time > 0.0 ? run_time : 0.0) {
    // exp(c0 + c1 phi + c2 phi^2) = exp(c0 + c1^2 / (4 q)) exp(-q (phi -
    // centre)^2) with q = -c2: its integral is sqrt(pi) / (2 sqrt(q)) times
    // that factor times a difference of erf. Below a small q the factor's
    // rounding would grow; quadrature takes over.
    const Real q = -log_eta_.c2;
    if (q > least_closed_curvature && std::isfinite(q) && std::isfinite(log_eta_.c1)) {
        gauss_.width = std::sqrt(q);
        gauss_.centre = log_eta_.c1 / (2.0 * q);
        gauss_.scale = std::exp(log_eta_.c0 + log_eta_.c1 * log_eta_.c1 / (4.0 * q)) *
                       (0.5 * std::sqrt(3.14159265358979323846) / gauss_.width);
    }
    const std::size_t n = chain.ncols();
    if (n == 0 || chain.flow_resistances.size() != n)
        throw Error("SetupError",
                    "the pressure needs each column's length, diameter and particles "
                    "('hardware')");
    edges_.push_back(0.0);
    for (std::size_t c = 0; c < n; ++c) {
        const Real hold_up = chain.lengths[c] / flow;
        edges_.push_back(edges_.back() + hold_up);
        gains_.push_back(flow * chain.flow_resistances[c] / hold_up);
    }

    // The program at the inlet as pieces on a clock that never goes back,
    // up to the end of the run (the last piece goes on after it).
    ProgramPieces program(inlet);
    Real clock = -inf;
    for (;;) {
        const ProgramPiece& p = program.piece();
        if (!pieces_.empty() && !(p.start < run_time_)) break;
        const Real from = std::clamp(p.start, clock, run_time_);
        const Real to = program.last() ? inf : std::clamp(p.end, from, run_time_);
        if (pieces_.empty() || to > from) {
            const Real phi = program.phi_at(from);
            pieces_.push_back({from, phi, p.slope, std::exp(log_eta_.at(phi)), 0.0});
        }
        clock = to;
        if (program.last()) break;
        program.next();
    }
    // The first piece is constant from the beginning of time: the integral
    // is anchored where it ends.
    pieces_[0].start = pieces_.size() > 1 ? pieces_[1].start : 0.0;
    for (std::size_t k = 1; k < pieces_.size(); ++k)
        pieces_[k].integral =
            pieces_[k - 1].integral +
            integral_within(pieces_[k - 1], pieces_[k - 1].start, pieces_[k].start);
}

Real PressureProfile::integral_within(const Piece& p, Real from, Real to) const {
    if (p.slope == 0.0) return p.eta * (to - from);
    // Where ln eta opens downwards, the integral over phi is an error
    // function's difference; it keeps its digits while phi moves enough.
    const Real a = p.phi + p.slope * (from - p.start), b = p.phi + p.slope * (to - p.start);
    if (gauss_.width > 0.0 && std::abs(b - a) >= least_closed_phi)
        return gauss_.scale *
               (std::erf(gauss_.width * (b - gauss_.centre)) -
                std::erf(gauss_.width * (a - gauss_.centre))) /
               p.slope;
    return quadrature(p, from, to);
}

Real PressureProfile::quadrature(const Piece& p, Real from, Real to) const {
    const Real length = to - from;
    if (length == 0.0) return 0.0;
    // Over a small change of phi two nodes keep every digit.
    if (std::abs(p.slope * length) < least_closed_phi) {
        const Real mid = 0.5 * (from + to) - p.start, d = 0.5 * length / std::sqrt(3.0);
        return 0.5 * length *
               (std::exp(log_eta_.at(p.phi + p.slope * (mid - d))) +
                std::exp(log_eta_.at(p.phi + p.slope * (mid + d))));
    }
    const Real looks = std::ceil(std::abs(p.slope * length) / phi_per_quadrature);
    if (!std::isfinite(looks)) return nan;
    const int m = static_cast<int>(std::clamp(looks, 1.0, most_quadratures));
    const Real h = length / m;
    Real sum = 0.0;
    for (int q = 0; q < m; ++q) {
        const Real mid = from + (q + 0.5) * h - p.start;
        Real part = 0.0;
        for (int i = 0; i < 3; ++i) {
            const Real d = 0.5 * h * gl_nodes[i];
            part += gl_weights[i] * (std::exp(log_eta_.at(p.phi + p.slope * (mid - d))) +
                                     std::exp(log_eta_.at(p.phi + p.slope * (mid + d))));
        }
        sum += 0.5 * h * part;
    }
    return sum;
}

std::size_t PressureProfile::piece_of(Real tau) const {
    const auto after = std::upper_bound(pieces_.begin() + 1, pieces_.end(), tau,
                                        [](Real t, const Piece& p) { return t < p.start; });
    return static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

Real PressureProfile::integral_at(std::size_t k, Real tau) const {
    const Piece& p = pieces_[k];
    return p.integral + integral_within(p, p.start, tau);
}

Real PressureProfile::viscosity_at(std::size_t k, Real tau) const {
    const Piece& p = pieces_[k];
    return p.slope == 0.0 ? p.eta : std::exp(log_eta_.at(p.phi + p.slope * (tau - p.start)));
}

Real PressureProfile::at_pieces(Real t, const std::size_t* k) const {
    Real sum = 0.0;
    Real before = integral_at(k[0], t);
    for (std::size_t c = 0; c < gains_.size(); ++c) {
        // The mixture in column c entered the chain from t - edges_[c + 1]
        // to t - edges_[c].
        const Real after = integral_at(k[c + 1], t - edges_[c + 1]);
        sum += gains_[c] * (before - after);
        before = after;
    }
    return sum;
}

Real PressureProfile::slope_at(Real t, const std::size_t* k) const {
    Real sum = 0.0;
    Real before = viscosity_at(k[0], t);
    for (std::size_t c = 0; c < gains_.size(); ++c) {
        const Real after = viscosity_at(k[c + 1], t - edges_[c + 1]);
        sum += gains_[c] * (before - after);
        before = after;
    }
    return sum;
}

Real PressureProfile::at(Real t) const {
    Real sum = 0.0;
    Real before = integral_at(piece_of(t), t);
    for (std::size_t c = 0; c < gains_.size(); ++c) {
        const Real tau = t - edges_[c + 1];
        const Real after = integral_at(piece_of(tau), tau);
        sum += gains_[c] * (before - after);
        before = after;
    }
    return sum;
}

std::vector<Real> PressureProfile::break_times() const {
    // Where a piece of the program enters or leaves a column, the pressure
    // changes its form; between, every column edge stays in one piece.
    std::vector<Real> times{0.0, run_time_};
    for (std::size_t p = 1; p < pieces_.size(); ++p)
        for (Real edge : edges_) {
            const Real t = pieces_[p].start + edge;
            if (t > 0.0 && t < run_time_) times.push_back(t);
        }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

PressurePeak PressureProfile::highest(Real floor) const {
    const std::vector<Real> times = break_times();
    RealVector at_times(times.size());
    PressurePeak best{nan, 0.0};
    bool undefined = false;
    // A later time takes the peak only where it is higher beyond rounding,
    // so that a constant pressure peaks at 0.
    auto offer = [&](Real t, Real p) {
        if (std::isnan(p)) undefined = true;
        if (std::isnan(best.max) || p > best.max + 1e-12 * std::abs(best.max)) best = {p, t};
    };
    for (std::size_t i = 0; i < times.size(); ++i) offer(times[i], at_times[i] = at(times[i]));
    if (undefined) return {nan, nan};
    bool ramps = false;
    for (const Piece& p : pieces_) ramps = ramps || p.slope != 0.0;
    if (!ramps) return best;  // linear between those times

    // Between two of those times the pressure may turn only where a column
    // edge lies in a ramp. Its slope there is bounded by the viscosities
    // the edges see, and so is the pressure: an interval whose bound stays
    // below what is known is passed over.
    std::vector<std::size_t> k(edges_.size());
    RealVector low(edges_.size()), high(edges_.size());
    for (std::size_t i = 1; i < times.size(); ++i) {
        const Real u = times[i - 1], v = times[i];
        const Real mid = 0.5 * (u + v);
        Real steepest = 0.0;
        for (std::size_t j = 0; j < edges_.size(); ++j) {
            k[j] = piece_of(mid - edges_[j]);
            steepest = std::max(steepest, std::abs(pieces_[k[j]].slope));
        }
        if (steepest == 0.0) continue;  // linear between u and v
        for (std::size_t j = 0; j < edges_.size(); ++j) {
            const Piece& p = pieces_[k[j]];
            if (p.slope == 0.0) {
                low[j] = high[j] = p.eta;
                continue;
            }
            const Real a = p.phi + p.slope * (u - edges_[j] - p.start);
            const Real b = p.phi + p.slope * (v - edges_[j] - p.start);
            const auto [lo, hi] = viscosity_range(a, b);
            low[j] = lo;
            high[j] = hi;
        }
        Real rise = 0.0, fall = 0.0;  // bounds of the slope up and down
        for (std::size_t c = 0; c < gains_.size(); ++c) {
            rise += gains_[c] * (high[c] - low[c + 1]);
            fall += gains_[c] * (high[c + 1] - low[c]);
        }
        rise = std::max(rise, 0.0);
        fall = std::max(fall, 0.0);
        const Real pu = at_times[i - 1], pv = at_times[i];
        // The highest point under both lines, from u rising and to v falling.
        const Real cross = rise + fall > 0.0
                               ? std::clamp((pv - pu + rise * u + fall * v) / (rise + fall), u, v)
                               : u;
        const Real bound = std::max(pu + (cross - u) * rise, pv);
        const Real known = std::isnan(floor) ? best.max : std::max(best.max, floor);
        if (!(bound > known + 1e-12 * std::abs(known))) continue;

        const Real looks = std::ceil(steepest * (v - u) / phi_per_look);
        const int m = static_cast<int>(std::isfinite(looks) ? std::clamp(looks, 1.0, most_looks)
                                                            : most_looks);
        Real a = u, da = slope_at(u, k.data());
        for (int q = 1; q <= m; ++q) {
            const Real b = q == m ? v : u + (v - u) * q / m;
            const Real db = slope_at(b, k.data());
            if (da > 0.0 && db <= 0.0) {
                // Rising, then falling: bisect to the turn.
                Real lo = a, hi = b;
                for (int it = 0; it < 100 && hi - lo > 1e-9 * std::max(run_time_, 1e-300); ++it) {
                    const Real c = 0.5 * (lo + hi);
                    (slope_at(c, k.data()) > 0.0 ? lo : hi) = c;
                }
                const Real c = 0.5 * (lo + hi);
                offer(c, at_pieces(c, k.data()));
            }
            a = b;
            da = db;
        }
    }
    if (undefined) return {nan, nan};
    return best;
}

std::pair<Real, Real> PressureProfile::viscosity_range(Real a, Real b) const {
    if (a > b) std::swap(a, b);
    const Real ends[2] = {log_eta_.at(a), log_eta_.at(b)};
    Real lo = std::min(ends[0], ends[1]), hi = std::max(ends[0], ends[1]);
    // ln eta is a parabola: its vertex may lie between.
    if (log_eta_.c2 != 0.0) {
        const Real vertex = -log_eta_.c1 / (2.0 * log_eta_.c2);
        if (vertex > a && vertex < b) {
            const Real at_vertex = log_eta_.at(vertex);
            lo = std::min(lo, at_vertex);
            hi = std::max(hi, at_vertex);
        }
    }
    return {std::exp(lo), std::exp(hi)};
}

std::vector<std::pair<Real, Real>> PressureProfile::curve(std::size_t n) const {
    std::vector<Real> times = break_times();
    n = std::max<std::size_t>(n, 2);
    for (std::size_t i = 0; i < n; ++i) times.push_back(run_time_ * i / (n - 1));
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<std::pair<Real, Real>> out;
    out.reserve(times.size());
    for (Real t : times) out.emplace_back(t, at(t));
    return out;
}

Real pressure_bound(const ColumnChain& chain, const ProgramView& inlet, Real flow,
                    const Eluent& eluent) {
    if (chain.flow_resistances.size() != chain.ncols()) return 0.0;
    // Every phi the inlet sees lies between the lowest and the highest of
    // the program's phis: a ramp, cut or not, moves between two of them.
    Real low = inlet.end_phi, high = inlet.end_phi;
    for (std::size_t i = 0; i < inlet.nsteps; ++i) {
        low = std::min(low, inlet.phis[i]);
        high = std::max(high, inlet.phis[i]);
        if (std::isnan(inlet.phis[i])) low = high = inlet.phis[i];
    }
    Real resistance = 0.0;
    for (Real r : chain.flow_resistances) resistance += r;
    return flow * resistance * eluent.highest_viscosity(low, high);
}

}  // namespace mirvane
