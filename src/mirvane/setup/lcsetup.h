#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirvane/base/stamped_map.h"
#include "mirvane/base/types.h"
#include "mirvane/model/chain.h"
#include "mirvane/model/draws.h"
#include "mirvane/model/pressure.h"
#include "mirvane/model/program.h"
#include "mirvane/model/retention.h"

namespace mirvane {

namespace detail {
struct WalkSubject;
}

class Axes;
class Optimizer;

// The path of one substance through the column chain: one point at injection
// and one per event, the values just after it. Between point i and i + 1 the
// substance is in column col_indices[i]; the last entry is ncols.
struct Trajectory {
    RealVector ts;    // time since injection
    RealVector zs;    // position from the inlet of the first column
    RealVector taus;  // inlet time of the eluent around the substance
    std::vector<std::size_t> col_indices;
};

// Per substance name, one value per column. A map replaced or changed
// through the map itself takes a new stamp, so that the setup's index of
// it is made again before it is read.
using RetentionMap = StampedMap<RealVector>;

// What a real instrument adds to the ideal step program. All zero (and no
// ramps) unless the setup document gives them; times in minutes.
struct Instrument {
    // Switch i moves phi linearly to the next step's phi (end_phi after the
    // last step in use) over ramp_times[i], from step_times[i] on; 0 is an
    // instant step. Entries past the step program in use take no part, and
    // a switch without an entry is instant.
    RealVector ramp_times;
    // The program as the pump runs it reaches the first column's inlet this
    // much later; until then the inlet sees step_phis[0]. With a dwell time,
    // step_times are pump times.
    Real dwell_time = 0.0;
    // Added to every retention time a detector reports.
    Real extra_column_time = 0.0;
    // The time width (standard deviation) of the injected band as it enters
    // the first column, and the width every detector adds in quadrature.
    // Both need plate numbers.
    Real injection_sigma = 0.0;
    Real extra_column_sigma = 0.0;
};

// How uncertain the inputs are: the retention parameters (as a fit
// estimates them) and the instrument (as its maker states its tolerances).
// None by default.
struct Uncertainty {
    // Per substance (any subset of `substances`): the covariance of (ln kw,
    // S) of column 0, then column 1, ..., natural logarithm, row by row: a
    // square of 2 ncols; with s2_values, of (ln kw, S, S2) per column, a
    // square of 3 ncols.
    StampedMap<RealVector> covariances;
    // Standard deviations: of each switching time (minutes), of each phi
    // (absolute), of the dwell time (minutes), and of v0 relative to it
    // (0.01 is 1 % of the flow).
    Real step_times = 0.0;
    Real step_phis = 0.0;
    Real dwell_time = 0.0;
    Real v0 = 0.0;

    bool operator==(const Uncertainty& o) const {
        return covariances == o.covariances && step_times == o.step_times &&
               step_phis == o.step_phis && dwell_time == o.dwell_time && v0 == o.v0;
    }
    bool any() const {
        return !covariances.empty() || step_times > 0.0 || step_phis > 0.0 || dwell_time > 0.0 ||
               v0 > 0.0;
    }
};

// The column chain, the pump and the eluent as a laboratory gives them (the
// setup document's "hardware"). They make the walk's frame exactly: each
// column's hold-up volume (mL) is its length, the flow (mL/min) is v0, and
// the dwell and extra-column times are the volumes over the flow.
struct Hardware {
    std::vector<PackedColumn> columns;  // inlet first
    Real flow = 1.0;                    // mL/min
    Eluent eluent;                      // the organic solvent and the temperature
    Real dwell_volume = 0.0;            // mL, from the pump's mixer to the first column
    Real extra_column_volume = 0.0;     // mL, from the last column to the detector
    std::optional<Real> max_pressure;   // bar: the pump's limit, if any
};

// One separation: a chain of columns in series, the substances with their
// retention parameters (natural-log scale), the step program and the run.
// Only step_phis, step_times and nsteps change after construction: through
// set_program, or the setters of the two optimizers.
class LCSetup {
public:
    std::vector<std::string> substances;
    RealVector column_lengths;
    RetentionMap logkw_values;  // ln kw per column: document value * logk_factor
    RetentionMap s_values;      // S per column: document value * logk_factor
    // S2 per column (a plain number, no logarithm) where ln k bends: ln k =
    // ln kw + 2 ln(1 + S2 phi) - S phi / (1 + S2 phi). Empty for the
    // straight line (S2 = 0 everywhere). Set by the constructor, which
    // checks it; a substance whose S2 are all 0 walks the straight line.
    RetentionMap s2_values;
    RealVector step_phis;
    RealVector step_times;
    Real v0;
    Real end_phi;  // never above 1.0
    Real run_time;
    Real dead_time;
    std::size_t ncols;
    std::size_t nsteps;  // min(step_phis.size(), step_times.size())
    std::size_t nsubstances;
    Real min_phi;
    Real max_phi;
    // Plate number N of each column (plate height = length / N), or empty
    // when the setup has none; peak widths need them.
    RealVector plate_numbers;
    // Ramps, dwell time, extra-column time and widths: none by default.
    // Change it through set_instrument, which checks it.
    Instrument instrument;
    // Covariances of the retention parameters and the instrument's
    // tolerances: none by default. Change it through set_uncertainty (or
    // assign it: the robust target checks it then).
    Uncertainty uncertainty;
    // The columns, flow and eluent in laboratory units, if the setup
    // document gives them; column_lengths, v0, dead_time and the
    // instrument's dwell and extra-column times then follow from them.
    // Change it through set_hardware, set_flow and set_temperature.
    std::optional<Hardware> hardware;
    // The smallest Rs every pair of neighbouring peaks must reach: the
    // requirement of "Shortest run", the threshold of robustness and the
    // level of the resolution map. Above 0.
    Real required_resolution = 1.5;
    // Minutes the pump holds step_phis[0] after run_time, before the next
    // injection; at least 0.
    Real reequilibration_time = 0.0;
    // The document's values as typed, where the record keeps another form:
    // its logarithm's factor (the retention maps are scaled by it) and an
    // end_phi above 1 (kept as 1). Warnings quote them.
    Real logk_factor = 1.0;
    std::optional<Real> end_phi_typed;

    // Takes the eleven inputs of the setup document, in its key order; the
    // retention maps are in the document's logarithm. Throws Error
    // ("SetupError") naming the first listed substance without an entry in
    // logkw_values (checked first) or s_values. IEEE arithmetic throughout:
    // an S of 0 or a v0 of 0 gives infinite or NaN values, not a failure.
    LCSetup(std::vector<std::string> substances, RealVector column_lengths,
            const RetentionMap& logkw_values, const RetentionMap& s_values, Real logk_factor,
            Real max_logk, RealVector step_phis, RealVector step_times, Real v0, Real end_phi,
            Real run_time);
    // The same with plate numbers: none (empty), or one positive, finite
    // number per column, else Error ("SetupError") naming plate_numbers.
    LCSetup(std::vector<std::string> substances, RealVector column_lengths,
            const RetentionMap& logkw_values, const RetentionMap& s_values, Real logk_factor,
            Real max_logk, RealVector step_phis, RealVector step_times, Real v0, Real end_phi,
            Real run_time, RealVector plate_numbers);
    // The same with the curved model's S2 (no logarithm; empty for the
    // straight line): every listed substance one finite number above -1
    // per column, else Error ("SetupError") naming the substance and
    // entry; a name not listed is refused too. The phi range is then
    // where |ln k| of the curve stays within max_logk (see
    // NeueKuss::phi_range).
    LCSetup(std::vector<std::string> substances, RealVector column_lengths,
            const RetentionMap& logkw_values, const RetentionMap& s_values, Real logk_factor,
            Real max_logk, RealVector step_phis, RealVector step_times, Real v0, Real end_phi,
            Real run_time, RealVector plate_numbers, const RetentionMap& s2_values);
    // Copies rebuild the index of retention vectors; moves keep it. Where
    // logkw_values or s_values is replaced (or changed through the map), the
    // next query makes the index again; where a substance listed lost its
    // entry, it throws Error ("SetupError") naming it. Where `uncertainty`
    // is assigned directly, "Robust resolution" makes its draws again, with
    // set_uncertainty's checks.
    LCSetup(const LCSetup& other);
    LCSetup& operator=(const LCSetup& other);
    LCSetup(LCSetup&&) noexcept = default;
    LCSetup& operator=(LCSetup&&) noexcept = default;

    // Takes ramps, dwell time and the extra-column values. Throws Error
    // ("SetupError") naming the key (and entry) of a value that is negative
    // or not finite, ramp_times of another length than step_times, and the
    // widths without plate numbers; the setup is then unchanged.
    void set_instrument(Instrument values);
    // Takes covariances (natural logarithm) and tolerances. Throws Error
    // ("SetupError") naming the substance of a covariance that is not a
    // square of 2 ncols, symmetric, positive semi-definite and finite, or
    // that belongs to no listed substance, and naming the tolerance that is
    // negative or not finite; the setup is then unchanged.
    void set_uncertainty(Uncertainty values);
    // "Robust resolution": minus the 10 % quantile of the smallest
    // resolution over 64 fixed draws of the uncertain inputs (see
    // robustness.h), the same draws at every call, so that an optimizer sees
    // a deterministic function. A draw with a peak after run_time counts its
    // lateness as a negative resolution; one in which a walk fails counts 0.
    // 0 with fewer than two peaks. Runs some draws on a second core where
    // there is one (RobustTargetAlone keeps them on the caller's), with the
    // same answer. Throws like resolution_score.
    Real robust_resolution_score() const;

    // Takes the hardware and makes the walk's frame from it: column_lengths
    // (each column's hold-up volume, mL), v0 (the flow, mL/min), dead_time,
    // the chain's plate heights and flow resistances, and the instrument's
    // dwell_time and extra_column_time (the volumes over the flow). Throws
    // Error ("SetupError") naming the member ("hardware.columns[1].
    // inner_diameter") of a value out of its range, and for another number
    // of columns than the chain has; the setup is then unchanged.
    void set_hardware(Hardware values);
    // The hardware's flow or temperature changed, the frame made anew.
    // Throw Error ("SetupError") without hardware, or naming the member for
    // a value out of its range.
    void set_flow(Real flow);
    void set_temperature(Real celsius);
    // The pressure of the chain over the run (bar), from 0 to run_time,
    // under the program as it reaches the inlet: its highest value and
    // when, and a curve for a diagram (see PressureProfile). Throw Error
    // ("SetupError") without hardware.
    PressurePeak highest_pressure() const;
    std::vector<std::pair<Real, Real>> pressure_curve(std::size_t n = 400) const;
    // How far the highest pressure lies above the pump's limit, in bar: 0
    // within it (exactly at it included), without a limit and without
    // hardware, and where the pressure is not a number. Cheap where an
    // upper bound of the pressure is within the limit.
    Real pressure_excess() const;

    // Whether the program is the ideal one: instant steps reaching the inlet
    // when programmed.
    bool ideal_program() const;
    // A time at the end of the chain (or a column outlet) as a detector
    // reports it: extra_column_time later.
    Real detector_time(Real t) const {
        return instrument.extra_column_time == 0.0 ? t : t + instrument.extra_column_time;
    }

    // Replaces the whole step program, every entry kept whatever the two
    // lengths, and sets nsteps to the shorter one, as the optimizers'
    // setters do. Reuses the vectors' storage: no allocation once they are
    // large enough.
    void set_program(const RealVector& times, const RealVector& phis);

    // Targets: lower is better. Each walks every substance afresh. They
    // throw what the walk throws (Error "WalkError"); with no substances
    // they give 0 and walk nothing.
    Real max_separation() const;
    Real min_delay() const;
    Real parking_score() const;
    // Minus the smallest resolution Rs = (t2 - t1) / (2 (sigma1 + sigma2))
    // between neighbouring peaks in order of retention time (a name listed
    // twice is one peak); 0 with fewer than two. Coinciding peaks have Rs 0,
    // distinct ones of width 0 an infinite Rs. A peak after run_time counts
    // as unresolved: then the score is how late the late peaks are, summed
    // (in minutes, above 0), so that every program with all peaks in time
    // scores better. Throws Error ("SetupError") naming plate_numbers when
    // the setup has none, and what the walk throws. Allocates nothing up to
    // 128 substances.
    Real resolution_score() const;
    // "Shortest run" and "Robust shortest run" (the robust resolution of
    // robust_resolution_score in place of the smallest Rs): the last
    // peak's detector time where every pair reaches required_resolution
    // and every peak elutes by run_time, else a value above run_time that
    // falls as the program comes closer to that (shortest_run.h says how
    // it reads). Throw like resolution_score.
    Real shortest_run_score() const;
    Real robust_shortest_run_score() const;

    // The phi optimizer over step_phis and the time optimizer over
    // step_times, in that order, with the settings of the parameters
    // document `params`. Both hold references to this setup, which must
    // outlive them and stay at its address. Throws Error ("ParameterError")
    // naming the offending member. With a seed, both generators are seeded
    // from it (each differently), so that runs repeat exactly.
    std::pair<Optimizer, Optimizer> optimizers(const nlohmann::ordered_json& params,
                                               std::optional<std::uint64_t> seed = std::nullopt);

    // The two diagrams, drawn into `axes` (which they do not clear). A
    // failing walk throws before anything is drawn.
    void plot_trajectories(Axes& axes) const;
    void plot_steps(Axes& axes) const;

    // Model queries. The walk uses the first nsteps entries of the step
    // program. They throw Error ("WalkError") for an empty step program, an
    // empty chain, a name without retention entries for a column it enters,
    // and a walk that cannot be followed (a non-finite rate, for instance
    // with v0 of 0 or exp overflowing), naming the substance and column.
    SubstanceMap<Real> predict_rts() const;
    Real predict_rt(const std::string& name) const;
    SubstanceMap<Real> predict_taus() const;
    Real predict_tau(const std::string& name) const;
    SubstanceMap<Trajectory> predict_trajectories() const;
    Trajectory predict_trajectory(const std::string& name) const;
    // The standard deviation in time of each substance's peak at the last
    // outlet, in the order of `substances`: the band variance carried
    // through the walk (it grows by plate height x distance, a step front
    // compresses it, a junction keeps its width in time). 0 for a band
    // compressed fully, never NaN. Throws like resolution_score.
    SubstanceMap<Real> predict_sigmas() const;

private:
    // The retention vectors of each entry of `substances`, in that order, so
    // that the targets walk without looking names up; made again when the
    // maps' stamps move (check_index).
    struct RetentionRef {
        const RealVector* logkw;
        const RealVector* s;
        const RealVector* s2;  // null for the straight line
    };
    std::vector<RetentionRef> retention_;
    // Some substance of the index has s2 values: the targets choose the
    // walk once for all of them.
    bool bends_ = false;
    // Entry i of `substances` as a walk takes it (inline, in setup_walk.h);
    // with MayBend false, as the straight line.
    template <bool MayBend = true>
    detail::WalkSubject walk_subject(std::size_t i) const;
    // detail::walk_each over the substances index_of(0 .. n - 1), with the
    // setup's program and flow (inline, in setup_walk.h).
    template <class IndexOf, class MakeSink, class Use>
    void walk_substances(std::size_t n, IndexOf index_of, MakeSink make_sink, Use use) const;
    // The parking score in the arithmetic of Num; false where a sum leaves
    // its finite numbers.
    template <class Num>
    bool parking_in(Real& out) const;
    // Index into `substances` of the first listing of each name.
    std::vector<std::size_t> distinct_;
    // The column chain as the walk reads it: lengths and plate heights.
    ColumnChain chain_;
    void index_retention();
    // min_phi and max_phi from the retention, for |ln k| within `limit`
    // (natural logarithm).
    void set_phi_range(Real limit);
    // The substance's S2, or null where it walks the straight line.
    const RealVector* s2_of(const std::string& name) const;
    // column_lengths, v0, dead_time, the chain and the instrument's times
    // from `hardware`.
    void apply_hardware();
    // Per draw of the robust target, per entry of distinct_, its retention
    // parameters (per column: ln kw of each column, then S), drawn with the
    // covariance once.
    RealVector robust_params_;
    // Per draw of the robust target, the normal numbers of its program's
    // tolerances, made once.
    RealVector robust_normals_;
    // What the index and the robust draws were made from: the maps' stamps
    // and the uncertainty's. A copy takes them over with the values.
    struct Made {
        std::atomic<std::uint64_t> logkw{0}, s{0}, s2{0};  // of the index
        // Of the robust draws.
        std::atomic<std::uint64_t> robust_logkw{0}, robust_s{0}, robust_s2{0},
            robust_covariances{0};
        Made() = default;
        Made(const Made& o) noexcept { *this = o; }
        Made& operator=(const Made& o) noexcept {
            logkw = o.logkw.load();
            s = o.s.load();
            s2 = o.s2.load();
            robust_logkw = o.robust_logkw.load();
            robust_s = o.robust_s.load();
            robust_s2 = o.robust_s2.load();
            robust_covariances = o.robust_covariances.load();
            return *this;
        }
    };
    bool robust_draws_fresh() const;
    mutable Made made_;
    Tolerances robust_tolerances_;  // the tolerances the robust draws were made with
    // Serialises the making again from const queries; a copy has its own.
    struct RemakeLock {
        std::mutex m;
        RemakeLock() = default;
        RemakeLock(const RemakeLock&) noexcept {}
        RemakeLock& operator=(const RemakeLock&) noexcept { return *this; }
    };
    mutable RemakeLock remake_;
    // Makes the index again if the maps moved on since it was made.
    void check_index() const {
        if (logkw_values.stamp() != made_.logkw.load(std::memory_order_acquire) ||
            s_values.stamp() != made_.s.load(std::memory_order_acquire) ||
            s2_values.stamp() != made_.s2.load(std::memory_order_acquire))
            remake_index();
    }
    void remake_index() const;
    // Makes the robust target's draws again if the uncertainty or the
    // retention moved on since they were made.
    void check_robust_draws() const;
    void make_robust_draws();

public:
    const std::vector<std::size_t>& distinct() const {
        check_index();
        return distinct_;
    }
    // Per entry of distinct(), how many columns of the chain it has
    // retention values for; without a look-up by name.
    std::vector<std::size_t> retained_columns() const;
    // |length| / N of each column, for the band walks of the core. Throws
    // Error ("SetupError") naming plate_numbers when the setup has none.
    const RealVector& plate_heights() const;
    // The chain as the walk reads it.
    const ColumnChain& chain() const { return chain_; }
    // The program as it reaches the inlet of the first column (dwell time
    // included), and as the pump runs it: views into this setup, valid
    // until its program changes.
    ProgramView inlet_program() const {
        return {step_phis.data(),
                step_times.data(),
                nsteps,
                end_phi,
                instrument.ramp_times.data(),
                instrument.ramp_times.size(),
                instrument.dwell_time};
    }
    ProgramView pump_program() const {
        ProgramView v = inlet_program();
        v.dwell = 0.0;
        return v;
    }
    // The retention of substance `name` as the walk reads it, from the
    // maps. Throws Error ("WalkError") for a name without entries.
    Retention retention_of(const std::string& name) const;
    // Parameters of the retention model per column: 2 (ln kw, S), or 3
    // (ln kw, S, S2) with s2_values.
    std::size_t nparams() const {
        return s2_values.empty() ? StraightLine::nparams : NeueKuss::nparams;
    }
};

}  // namespace mirvane
