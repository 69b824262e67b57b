/*
 * Builds and keeps one LCSetup. Each longer constructor first runs the shorter one, checks only
 * its own extra input, then runs set_phi_range and index_retention again so that the phi range and
 * the index match the final values. The index (retention_, distinct_, bends_, chain_) holds
 * pointers into the stamped retention maps; made_ records the stamps it was built from, so
 * check_index and remake_index can rebuild it under remake_'s mutex once a map has moved on.
 * Copying rebuilds the index, since copied pointers would still point into the source's maps.
 */
#include "mirvane/setup/lcsetup.h"

#include <algorithm>
#include <cmath>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"

namespace mirvane {

namespace {

// Multiplies every value by factor and keeps the names: {"a": [1.5, 2]} with factor 2 gives {"a":
// [3, 4]}.
RetentionMap scaled(const RetentionMap& values, Real factor) {
    RetentionMap out;
    out.reserve(values.size());
    for (const auto& [name, vec] : values) {
        RealVector v(vec.size());
        for (std::size_t i = 0; i < vec.size(); ++i) v[i] = vec[i] * factor;
        out.emplace(name, std::move(v));
    }
    return out;
}

}  // namespace

LCSetup::LCSetup(std::vector<std::string> substances_, RealVector column_lengths_,
                 const RetentionMap& logkw_values_, const RetentionMap& s_values_, Real logk_factor,
                 Real max_logk, RealVector step_phis_, RealVector step_times_, Real v0_,
                 Real end_phi_, Real run_time_, RealVector plate_numbers_)
    : LCSetup(std::move(substances_), std::move(column_lengths_), logkw_values_, s_values_,
              logk_factor, max_logk, std::move(step_phis_), std::move(step_times_), v0_, end_phi_,
              run_time_) {
    // With no plate numbers the result of the delegated constructor stands, and its index is
    // already made.
    if (plate_numbers_.empty()) return;
    if (plate_numbers_.size() != ncols)
        throw Error("SetupError", "'plate_numbers' must have one entry per column (" +
                                      std::to_string(ncols) + "), not " +
                                      std::to_string(plate_numbers_.size()));
    for (std::size_t c = 0; c < ncols; ++c) {
        const Real n = plate_numbers_[c];
        // The negated comparison also rejects NaN, because NaN > 0 is false.
        if (!(n > 0.0) || !std::isfinite(n))
            throw Error("SetupError", "'plate_numbers[" + std::to_string(c) +
                                          "]' must be a positive, finite number, not " +
                                          format_target(n));
    }
    plate_numbers = std::move(plate_numbers_);
    // Made again because chain_ takes its plate heights from plate_numbers, which were empty when
    // the delegated constructor built it.
    index_retention();
}

LCSetup::LCSetup(std::vector<std::string> substances_, RealVector column_lengths_,
                 const RetentionMap& logkw_values_, const RetentionMap& s_values_, Real logk_factor,
                 Real max_logk, RealVector step_phis_, RealVector step_times_, Real v0_,
                 Real end_phi_, Real run_time_)
    : substances(std::move(substances_)),
      column_lengths(std::move(column_lengths_)),
      logkw_values(scaled(logkw_values_, logk_factor)),
      s_values(scaled(s_values_, logk_factor)),
      step_phis(std::move(step_phis_)),
      step_times(std::move(step_times_)),
      v0(v0_),
      end_phi(end_phi_ > 1.0 ? 1.0 : end_phi_),
      run_time(run_time_),
      logk_factor(logk_factor) {
    // end_phi was already clamped to 1 in the initialiser list. The typed value is kept only when
    // clamping took place.
    if (end_phi_ > 1.0) end_phi_typed = end_phi_;
    Real length = 0.0;
    for (Real l : column_lengths) length += l;
    // The total length over v0: lengths 10 and 5 with v0 2 give 7.5.
    dead_time = length / v0;
    ncols = column_lengths.size();
    nsteps = std::min(step_phis.size(), step_times.size());
    nsubstances = substances.size();
    // max_logk is multiplied by logk_factor to match the scaled maps. This runs before
    // index_retention, so a substance missing from logkw_values is reported first.
    set_phi_range(logk_factor * max_logk);
    index_retention();
}

LCSetup::LCSetup(std::vector<std::string> substances_, RealVector column_lengths_,
                 const RetentionMap& logkw_values_, const RetentionMap& s_values_, Real logk_factor,
                 Real max_logk, RealVector step_phis_, RealVector step_times_, Real v0_,
                 Real end_phi_, Real run_time_, RealVector plate_numbers_,
                 const RetentionMap& s2_values_)
    : LCSetup(std::move(substances_), std::move(column_lengths_), logkw_values_, s_values_,
              logk_factor, max_logk, std::move(step_phis_), std::move(step_times_), v0_, end_phi_,
              run_time_, std::move(plate_numbers_)) {
    // An empty map keeps every substance on the straight line, and the phi range and index from
    // the delegated constructor stand.
    if (s2_values_.empty()) return;
    // Unlisted names are refused before any listed substance is checked.
    for (const auto& [name, values] : s2_values_)
        if (std::find(substances.begin(), substances.end(), name) == substances.end())
            throw Error("SetupError",
                        "s2_values[\"" + name + "\"]: there is no substance '" + name + "'");
    for (const auto& name : substances) {
        const auto it = s2_values_.find(name);
        if (it == s2_values_.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in s2_values");
        const RealVector& v = it->second;
        const std::string key = "s2_values[\"" + name + "\"]";
        if (v.size() != ncols)
            throw Error("SetupError", "'" + key + "' must have one entry per column (" +
                                          std::to_string(ncols) + "), not " +
                                          std::to_string(v.size()));
        // With S2 above -1 and phi in [0, 1], 1 + S2 phi stays above 0, so ln(1 + S2 phi) in the
        // curved model is defined over the whole phi range.
        for (std::size_t c = 0; c < v.size(); ++c)
            if (!(v[c] > -1.0) || !std::isfinite(v[c]))
                throw Error("SetupError", "'" + key + "[" + std::to_string(c) +
                                              "]' must be a finite number above -1, not " +
                                              format_target(v[c]));
    }
    // Stored only after every check has passed. Once it is stored, s2_of returns curves, so the
    // phi range and the index are made again.
    s2_values = s2_values_;
    set_phi_range(logk_factor * max_logk);
    index_retention();
}

// Returns null both for a name without an entry and for an entry whose values are all 0. The
// pointer points into s2_values and is valid while that entry exists.
const RealVector* LCSetup::s2_of(const std::string& name) const {
    const RetentionMap& s2 = s2_values;
    const auto it = s2.find(name);
    if (it == s2.end()) return nullptr;
    for (Real v : it->second)
        if (v != 0.0) return &it->second;
    return nullptr;
}

void LCSetup::set_phi_range(Real limit) {
    // The phi range: within it every pair (ln kw, S > 0) has |log k| at most
    // max_logk in the document's logarithm. The comparisons keep the first
    // of equal values and let NaN through exactly like the plain rule does.
    min_phi = 1.0;
    max_phi = 0.0;
    for (const auto& name : substances) {
        auto lw = logkw_values.find(name);
        if (lw == logkw_values.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in logkw_values");
        auto sv = s_values.find(name);
        if (sv == s_values.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in s_values");
        const RealVector* s2 = s2_of(name);
        // Columns beyond the shorter of the two vectors play no part in the range.
        const std::size_t n = std::min(lw->second.size(), sv->second.size());
        for (std::size_t c = 0; c < n; ++c) {
            const Real lnkw = lw->second[c];
            const Real s = sv->second[c];
            // From ln k = ln kw - S phi, |ln k| <= limit means phi lies between these two values
            // when S > 0. For ln kw 4, S 10 and limit 3 that is [0.1, 0.7].
            Real c_min_phi = (lnkw - limit) / s;
            Real c_max_phi = (lnkw + limit) / s;
            if (s2 && c < s2->size() && (*s2)[c] != 0.0)
                NeueKuss::phi_range(lnkw, s, (*s2)[c], limit, c_min_phi, c_max_phi);
            // The range widens to the lowest lower bound and the highest upper bound of all pairs.
            // With no pairs it stays at min_phi 1 and max_phi 0.
            if (!(min_phi < c_min_phi)) min_phi = c_min_phi;
            if (!(max_phi > c_max_phi)) max_phi = c_max_phi;
        }
    }
    // The result is clamped to [0, end_phi].
    if (end_phi < max_phi) max_phi = end_phi;
    if (min_phi < 0.0) min_phi = 0.0;
}

LCSetup::LCSetup(const LCSetup& other)
    : substances(other.substances),
      column_lengths(other.column_lengths),
      logkw_values(other.logkw_values),
      s_values(other.s_values),
      s2_values(other.s2_values),
      step_phis(other.step_phis),
      step_times(other.step_times),
      v0(other.v0),
      end_phi(other.end_phi),
      run_time(other.run_time),
      dead_time(other.dead_time),
      ncols(other.ncols),
      nsteps(other.nsteps),
      nsubstances(other.nsubstances),
      min_phi(other.min_phi),
      max_phi(other.max_phi),
      plate_numbers(other.plate_numbers),
      instrument(other.instrument),
      uncertainty(other.uncertainty),
      hardware(other.hardware),
      required_resolution(other.required_resolution),
      reequilibration_time(other.reequilibration_time),
      logk_factor(other.logk_factor),
      end_phi_typed(other.end_phi_typed),
      robust_params_(other.robust_params_),
      robust_normals_(other.robust_normals_),
      robust_tolerances_(other.robust_tolerances_) {
    // The copied retention_ would point into other's maps, so the index is built again over this
    // object's maps.
    index_retention();
    // The copied draws hold for the copied values.
    if (other.robust_draws_fresh()) {
        // Recording this object's stamps marks the copied draws as made from the copied values.
        // Without this, stale draws leave made_'s robust stamps at their defaults.
        made_.robust_logkw = logkw_values.stamp();
        made_.robust_s = s_values.stamp();
        made_.robust_s2 = s2_values.stamp();
        made_.robust_covariances = uncertainty.covariances.stamp();
    }
}

LCSetup& LCSetup::operator=(const LCSetup& other) {
    if (this != &other) {
        // Any exception is thrown while the copy is built, before *this is touched. The defaulted
        // move assignment then carries over the copy's freshly built index.
        LCSetup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void LCSetup::set_instrument(Instrument values) {
    auto require = [](Real v, const std::string& key) {
        if (!(v >= 0.0) || !std::isfinite(v))
            throw Error("SetupError", "'" + key + "' must be a finite number of at least 0, not " +
                                          format_target(v));
    };
    // An empty ramp_times means every switch is instant. Otherwise the length must match
    // step_times itself, not nsteps.
    if (!values.ramp_times.empty() && values.ramp_times.size() != step_times.size())
        throw Error("SetupError", "'ramp_times' must have one entry per switching time (" +
                                      std::to_string(step_times.size()) + "), not " +
                                      std::to_string(values.ramp_times.size()));
    for (std::size_t i = 0; i < values.ramp_times.size(); ++i)
        require(values.ramp_times[i], "ramp_times[" + std::to_string(i) + "]");
    require(values.dwell_time, "dwell_time");
    require(values.extra_column_time, "extra_column_time");
    require(values.injection_sigma, "injection_sigma");
    require(values.extra_column_sigma, "extra_column_sigma");
    // A nonzero width is refused while plate_numbers is empty, because widths need plate heights.
    for (const auto& [width, key] : {std::pair{values.injection_sigma, "injection_sigma"},
                                     std::pair{values.extra_column_sigma, "extra_column_sigma"}})
        if (width != 0.0 && plate_numbers.empty())
            throw Error("SetupError", std::string("'") + key +
                                          "' is a peak width, and peak widths need "
                                          "'plate_numbers'");
    // Assigned only after every check has passed, so a throw leaves the instrument unchanged.
    instrument = std::move(values);
}

bool LCSetup::ideal_program() const { return inlet_program().ideal(); }

// The phi range, the index and the instrument's ramp_times are not touched. Copy assignment reuses
// the vectors' storage once it is large enough.
void LCSetup::set_program(const RealVector& times, const RealVector& phis) {
    step_times = times;
    step_phis = phis;
    nsteps = std::min(step_phis.size(), step_times.size());
}

std::vector<std::size_t> LCSetup::retained_columns() const {
    check_index();
    std::vector<std::size_t> columns;
    columns.reserve(distinct_.size());
    // For each distinct substance this is the smallest of ncols and its vector lengths; a missing
    // S2 adds no limit. With ncols 3, ln kw 3 and S 2 it is 2.
    for (std::size_t i : distinct_)
        columns.push_back(std::min({ncols, retention_[i].logkw->size(), retention_[i].s->size(),
                                    retention_[i].s2 ? retention_[i].s2->size() : ncols}));
    return columns;
}

void LCSetup::index_retention() {
    std::vector<RetentionRef> retention;
    retention.reserve(substances.size());
    std::vector<std::size_t> distinct;
    // The maps the index points into, const: reading takes no new stamp.
    const RetentionMap& lw = logkw_values;
    const RetentionMap& sv = s_values;
    for (std::size_t i = 0; i < substances.size(); ++i) {
        const std::string& name = substances[i];
        // Looked up through the const references, so that finding an entry does not move the
        // stamps recorded below.
        const auto a = lw.find(name), b = sv.find(name);
        // The constructor checked every listed name; a map replaced since
        // may have lost one.
        if (a == lw.end() || b == sv.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in " +
                                          (a == lw.end() ? "logkw_values" : "s_values"));
        retention.push_back({&a->second, &b->second, s2_of(name)});
        // Keeps only the first listing of each name: substances {a, b, a} give distinct_ {0, 1}.
        if (std::find(substances.begin(), substances.begin() + i, name) == substances.begin() + i)
            distinct.push_back(i);
    }
    bends_ = std::any_of(retention.begin(), retention.end(),
                         [](const RetentionRef& r) { return r.s2 != nullptr; });
    retention_ = std::move(retention);
    distinct_ = std::move(distinct);
    // With hardware, the chain is built from its columns rather than from column_lengths.
    chain_ = hardware ? ColumnChain::of(hardware->columns, plate_numbers)
                      : ColumnChain::of(column_lengths, plate_numbers);
    // Stored last with release order, pairing with the acquire loads in check_index, so a reader
    // that sees these stamps also sees the index written above.
    made_.logkw.store(lw.stamp(), std::memory_order_release);
    made_.s.store(sv.stamp(), std::memory_order_release);
    made_.s2.store(static_cast<const RetentionMap&>(s2_values).stamp(), std::memory_order_release);
}

void LCSetup::remake_index() const {
    // The stamps are compared again under the lock, because another thread may already have
    // rebuilt the index since check_index saw them differ.
    std::lock_guard<std::mutex> hold(remake_.m);
    if (logkw_values.stamp() == made_.logkw.load() && s_values.stamp() == made_.s.load() &&
        s2_values.stamp() == made_.s2.load())
        return;
    // The index is a cache of the maps: making it again changes nothing a
    // caller can see but where it reads from.
    const_cast<LCSetup*>(this)->index_retention();
}

// Reads the maps directly rather than the index. The count is the shortest of the vectors in use,
// so a reader never runs past any of them.
Retention LCSetup::retention_of(const std::string& name) const {
    const auto lw = logkw_values.find(name);
    if (lw == logkw_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in logkw_values");
    const auto sv = s_values.find(name);
    if (sv == s_values.end())
        throw Error("WalkError", "substance '" + name + "' has no entry in s_values");
    const RealVector* s2 = s2_of(name);
    if (s2)
        return {lw->second.data(), sv->second.data(),
                std::min({lw->second.size(), sv->second.size(), s2->size()}), s2->data()};
    return {lw->second.data(), sv->second.data(), std::min(lw->second.size(), sv->second.size())};
}

const RealVector& LCSetup::plate_heights() const {
    // chain_ has no plate heights when the setup was given no plate numbers.
    if (chain_.plate_heights.empty())
        throw Error("SetupError",
                    "peak widths need 'plate_numbers', one plate number per column; the setup "
                    "has none");
    return chain_.plate_heights;
}

}  // namespace mirvane
