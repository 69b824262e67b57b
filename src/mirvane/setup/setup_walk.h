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
inline detail::WalkSubject LCSetup::walk_subject(std::size_t i) const {
    const RetentionRef& r = retention_[i];
    return {&substances[i],
            {r.logkw->data(), r.s->data(),
             r.s2 ? std::min({r.logkw->size(), r.s->size(), r.s2->size()})
                  : std::min(r.logkw->size(), r.s->size()),
             r.s2 ? r.s2->data() : nullptr}};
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

// walk_each with the setup's own program and flow.
template <class SubjectOf, class MakeSink, class Use>
void walk_each(const LCSetup& setup, std::size_t n, SubjectOf subject, MakeSink make_sink,
               Use use) {
    walk_each(setup.chain(), setup.inlet_program(), setup.v0, n, subject, make_sink, use);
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
