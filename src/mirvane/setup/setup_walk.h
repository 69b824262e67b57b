#pragma once

// The walk of a setup's own substances, program and flow. Internal to the
// core library.

#include <algorithm>
#include <string>

#include "mirvane/model/band.h"
#include "mirvane/model/walk.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// Inline, since the targets ask for it once a walk.
template <bool MayBend>
inline detail::WalkSubject LCSetup::walk_subject(std::size_t i) const {
    const RetentionRef& r = retention_[i];
    if (!MayBend || !r.s2)
        return {&substances[i],
                {r.logkw->data(), r.s->data(), std::min(r.logkw->size(), r.s->size()), nullptr}};
    return {&substances[i],
            {r.logkw->data(), r.s->data(), std::min({r.logkw->size(), r.s->size(), r.s2->size()}),
             r.s2->data()}};
}

template <class IndexOf, class MakeSink, class Use>
void LCSetup::walk_substances(std::size_t n, IndexOf index_of, MakeSink make_sink, Use use) const {
    if (bends_)
        detail::walk_each<true>(
            chain_, inlet_program(), v0, n,
            [&](std::size_t j) { return walk_subject<true>(index_of(j)); }, make_sink, use);
    else
        detail::walk_each<false>(
            chain_, inlet_program(), v0, n,
            [&](std::size_t j) { return walk_subject<false>(index_of(j)); }, make_sink, use);
}

namespace detail {

// Walks substance `name` with the setup's program and flow, its retention
// looked up in the maps.
template <class Sink>
WalkEnd walk(const LCSetup& setup, const std::string& name, Sink& sink) {
    require_program(setup.ncols, setup.nsteps, name);
    const WalkSubject who{&name, setup.retention_of(name)};
    return walk(setup.chain(), setup.inlet_program(), setup.v0, who, sink);
}

// The band of a substance of `setup` as it is injected, carried by
// `heights` (the setup's plate heights) at flow v0 (the setup's own, or a
// robustness draw's), reporting to `outlet_times` and `outlet_sigmas` if
// given.
inline BandSink injected_band_at(const LCSetup& setup, const RealVector& heights, Real v0,
                                 Real* outlet_times = nullptr, Real* outlet_sigmas = nullptr) {
    const Instrument& ins = setup.instrument;
    return injected_band(heights, v0, ins.injection_sigma, ins.extra_column_time,
                         ins.extra_column_sigma, outlet_times, outlet_sigmas);
}
inline BandSink injected_band(const LCSetup& setup, const RealVector& heights,
                              Real* outlet_times = nullptr, Real* outlet_sigmas = nullptr) {
    return injected_band_at(setup, heights, setup.v0, outlet_times, outlet_sigmas);
}

}  // namespace detail

}  // namespace mirvane
