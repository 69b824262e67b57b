/*
 * Builds a run's setup from its documents' values. It scales the retention tables by logk_factor,
 * caps end_phi at 1, and derives the dead time, the counts and the usable phi range. It also
 * indexes each substance's retention entries in the order of substances. The index holds pointers
 * into the object's own maps, so copying re-runs index_retention instead of copying them, and the
 * constructor checks that every substance has both entries before indexing.
 */
#include "mirvane/lcsetup.h"

#include <algorithm>

#include "mirvane/error.h"

namespace mirvane {

namespace {

// Returns a new map with every entry multiplied by factor; the input map stays as it is.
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
                 Real end_phi_, Real run_time_)
    : substances(std::move(substances_)),
      column_lengths(std::move(column_lengths_)),
      logkw_values(scaled(logkw_values_, logk_factor)),
      s_values(scaled(s_values_, logk_factor)),
      step_phis(std::move(step_phis_)),
      step_times(std::move(step_times_)),
      v0(v0_),
      end_phi(end_phi_ > 1.0 ? 1.0 : end_phi_),
      run_time(run_time_) {
    Real length = 0.0;
    for (Real l : column_lengths) length += l;
    // The dead time is the summed column length over v0; for example, lengths 50 and 100 at v0 15
    // give 10.
    dead_time = length / v0;
    ncols = column_lengths.size();
    // Only as many steps count as both vectors have entries.
    nsteps = std::min(step_phis.size(), step_times.size());
    nsubstances = substances.size();

    // The phi range: within it every pair (ln kw, S > 0) has |log k| at most
    // max_logk in the document's logarithm. The comparisons keep the first
    // of equal values and let NaN through exactly like the plain rule does.
    min_phi = 1.0;
    max_phi = 0.0;
    const Real limit = logk_factor * max_logk;
    for (const auto& name : substances) {
        auto lw = logkw_values.find(name);
        if (lw == logkw_values.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in logkw_values");
        auto sv = s_values.find(name);
        if (sv == s_values.end())
            throw Error("SetupError", "substance '" + name + "' has no entry in s_values");
        const std::size_t n = std::min(lw->second.size(), sv->second.size());
        for (std::size_t c = 0; c < n; ++c) {
            const Real lnkw = lw->second[c];
            const Real s = sv->second[c];
            // Both tables and the limit carry logk_factor, so it cancels: ln kw 6, S 4 and
            // max_logk 2 give phi 1 to 2 whatever the factor. Across all substances and columns,
            // min_phi keeps the smallest lower bound and max_phi the largest upper one.
            const Real c_min_phi = (lnkw - limit) / s;
            const Real c_max_phi = (lnkw + limit) / s;
            if (!(min_phi < c_min_phi)) min_phi = c_min_phi;
            if (!(max_phi > c_max_phi)) max_phi = c_max_phi;
        }
    }
    // The range is then clipped to end_phi above and to 0 below.
    if (end_phi < max_phi) max_phi = end_phi;
    if (min_phi < 0.0) min_phi = 0.0;
    index_retention();
}

LCSetup::LCSetup(const LCSetup& other)
    : substances(other.substances),
      column_lengths(other.column_lengths),
      logkw_values(other.logkw_values),
      s_values(other.s_values),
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
      max_phi(other.max_phi) {
    // retention_ is rebuilt rather than copied, so that its pointers refer to this object's maps
    // and not to those of other.
    index_retention();
}

LCSetup& LCSetup::operator=(const LCSetup& other) {
    if (this != &other) {
        // Going through the copy constructor makes the index point into the copied maps.
        LCSetup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// This must run again whenever the maps are replaced, because the stored pointers refer to them.
void LCSetup::index_retention() {
    // Every listed name has both entries: the constructor checked.
    retention_.clear();
    retention_.reserve(substances.size());
    for (const auto& name : substances)
        retention_.push_back({&logkw_values.at(name), &s_values.at(name)});
}

}  // namespace mirvane
