/*
 * Collects plain-text warnings about a setup: program values out of range or out of order, run and
 * flow settings, per-substance retention curves and elution times, and groups of substances no
 * program can separate. setup_warnings runs the checks in a fixed order and appends them all to
 * one vector, so the warnings come out in that order. The helpers shown and typed print numbers
 * the way the document wrote them, so that messages quote the user's own values.
 */
#include "mirvane/setup/warnings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mirvane/base/error.h"
#include "mirvane/base/format.h"
#include "mirvane/model/peaks.h"
#include "mirvane/setup/hardware.h"

namespace mirvane {

namespace {

// A number as the user wrote it: the shortest text, without a needless
// ".0" ("30", "-3.5", "1e+308").
std::string shown(Real x) {
    // Infinities and NaN take format_target's wording instead of to_chars' own spelling.
    if (!std::isfinite(x)) return format_target(x);
    char buf[64];
    // to_chars without a format or precision gives the shortest text that reads back to the same
    // double, so 30.0 prints as "30".
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
}

// A value of the retention maps as the document typed it: unscaled by its
// logarithm's factor, rounded to 12 digits so that the division leaves no
// trace ("-0.5", not "-0.49999999999999994").
std::string typed(const LCSetup& s, Real scaled) {
    const Real x = scaled / s.logk_factor;
    if (!std::isfinite(x)) return shown(x);
    char buf[64];
    // Rounding to 12 significant digits, then reading back and printing the shortest form, turns
    // -0.49999999999999994 into "-0.5".
    std::snprintf(buf, sizeof buf, "%.12g", x);
    return shown(std::strtod(buf, nullptr));
}

// For example, entry("step_phis", 2) gives "step_phis[2]".
std::string entry(const char* key, std::size_t i) {
    return std::string(key) + "[" + std::to_string(i) + "]";
}

std::string percent(Real phi) { return format_fixed(phi * 100.0, 1) + " %"; }

void program_warnings(const LCSetup& s, std::vector<std::string>& out) {
    for (std::size_t i = 0; i < s.step_phis.size(); ++i) {
        const Real phi = s.step_phis[i];
        // A value above 1 gets the percent hint, because 30 is most likely a typed 30 %.
        if (phi > 1.0)
            out.push_back(entry("step_phis", i) + " is " + shown(phi) +
                          ": phi is a fraction, 0.30 means 30 %");
        else if (phi < 0.0)
            out.push_back(entry("step_phis", i) + " is " + shown(phi) +
                          ": phi is a fraction from 0 to 1");
    }
    if (s.end_phi < 0.0)
        out.push_back("end_phi is " + shown(s.end_phi) + ": phi is a fraction from 0 to 1");
    // Above 1 it is read as 1; said, since 95 was most likely meant as 95 %.
    if (s.end_phi_typed && s.end_phi == 1.0) {
        const Real typed_phi = *s.end_phi_typed;
        std::string w = "end_phi is " + shown(typed_phi) +
                        ": phi is a fraction of at most 1, so it is read as 1 (100 %)";
        // Only a typed value from 2 to 100 gets the hint: 95 adds "0.95 means 95 %", while 1.5
        // gets none.
        if (typed_phi >= 2.0 && typed_phi <= 100.0)
            w += "; " + shown(typed_phi / 100.0) + " means " + shown(typed_phi) + " %";
        out.push_back(w);
    }
    for (std::size_t i = 0; i < s.step_times.size(); ++i) {
        const Real t = s.step_times[i];
        if (t < 0.0)
            out.push_back(entry("step_times", i) + " is " + shown(t) +
                          ": a switch before the injection");
        else if (i > 0 && t < s.step_times[i - 1])
            out.push_back(entry("step_times", i) + " (" + shown(t) + ") comes before " +
                          entry("step_times", i - 1) + " (" + shown(s.step_times[i - 1]) +
                          "): the switches run in the order listed, and the program goes back");
        // Only the first nsteps switches are used, so a late time past them is not reported here.
        if (t > s.run_time && i < s.nsteps)
            out.push_back(entry("step_times", i) + " is " + shown(t) + ", after run_time (" +
                          shown(s.run_time) + "): the switch comes after the run");
    }
    if (s.step_times.size() != s.step_phis.size())
        out.push_back("step_times has " + std::to_string(s.step_times.size()) +
                      " entries and step_phis " + std::to_string(s.step_phis.size()) +
                      ": only the first " + std::to_string(s.nsteps) + " of each are used");
    // Ramps that the next switch cuts, so that a switch does not reach its
    // target: said, never dropped silently.
    const RealVector& ramps = s.instrument.ramp_times;
    // A ramp that is NaN or not above 0 is skipped, and so is the last used switch, which has no
    // next switch to cut it.
    for (std::size_t i = 0; i < ramps.size() && i < s.nsteps; ++i) {
        if (!(ramps[i] > 0.0) || i + 1 >= s.nsteps) continue;
        // With step_times 2 and 3 and a ramp of 1.5, next is 1, which is below 1.5, so the warning
        // is given.
        const Real next = s.step_times[i + 1] - s.step_times[i];
        if (next < ramps[i])
            out.push_back(entry("ramp_times", i) + " (" + shown(ramps[i]) + ") runs past " +
                          entry("step_times", i + 1) +
                          ": the next switch starts from the phi reached, not from " +
                          percent(s.step_phis[i + 1]));
    }
}

void run_warnings(const LCSetup& s, std::vector<std::string>& out) {
    // The "not above 0" test below also catches NaN and negative flows; 0 gets its own message.
    if (s.v0 == 0.0)
        out.push_back("v0 is 0: the mobile phase does not move");
    else if (!(s.v0 > 0.0))
        out.push_back("v0 is " + shown(s.v0) + ": the eluent must flow forwards, faster than 0");
    for (std::size_t c = 0; c < s.column_lengths.size(); ++c)
        if (!(s.column_lengths[c] > 0.0))
            out.push_back(entry("column_lengths", c) + " is " + shown(s.column_lengths[c]) +
                          ": a column has a length above 0");
    // The dead-time check runs only for a positive run_time, so a bad run_time is reported once.
    if (!(s.run_time > 0.0))
        out.push_back("run_time is " + shown(s.run_time) + ": the run must last longer than 0");
    else if (!(s.run_time > s.dead_time))
        out.push_back("run_time (" + shown(s.run_time) + ") is not after the dead time (" +
                      format_fixed(s.dead_time, 4) + "): every peak comes after the run");
    // The run_time > 0 guard keeps a non-positive run from also being reported here.
    if (s.instrument.dwell_time >= s.run_time && s.run_time > 0.0)
        out.push_back("dwell_time (" + shown(s.instrument.dwell_time) +
                      ") is as long as the run: the program never reaches the column in it");
    // The test is 4σ ≥ run_time: a run of 10 with σ 2.5 is warned about.
    if (s.instrument.injection_sigma > 0.0 && s.instrument.injection_sigma * 4.0 >= s.run_time)
        out.push_back("injection_sigma (" + shown(s.instrument.injection_sigma) +
                      ") is a quarter of the run or more: the injection fills the run");
    // The phi range is checked only when there are substances to place in it.
    if (s.substances.empty()) {
        out.push_back("substances is empty: there is nothing to separate");
    } else if (s.min_phi > s.max_phi) {
        out.push_back("the phi range is empty (from " + format_fixed(s.min_phi, 3) + " to " +
                      format_fixed(s.max_phi, 3) + "): the phi optimizer has no room");
    }
    // Instant steps compress a band without limit; only a detector's own
    // width or ramps keep the resolution to what a detector sees.
    if (!s.plate_numbers.empty() && s.instrument.extra_column_sigma == 0.0 && s.ideal_program() &&
        s.nsteps > 0)
        out.push_back(
            "plate_numbers without extra_column_sigma or ramp_times: an instant step compresses "
            "the peaks it overtakes without limit, and \"Resolution\" may favour peaks narrower "
            "than a detector sees");
}

void substance_warnings(const LCSetup& s, std::vector<std::string>& out) {
    // The threshold scales with the run's length but uses a factor of at least 1, so a run of 0 or
    // less still has a positive limit when never_elutes_after is positive.
    const Real never = never_elutes_after * std::max(1.0, std::abs(s.run_time));
    std::vector<std::string> seen;
    for (const std::string& name : s.substances) {
        // A name listed more than once is checked only the first time.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        const RealVector& sv = s.s_values.at(name);
        for (std::size_t c = 0; c < sv.size() && c < s.ncols; ++c)
            if (!(sv[c] > 0.0))
                out.push_back("s_values[\"" + name + "\"][" + std::to_string(c) + "] is " +
                              typed(s, sv[c]) + ": k should fall as phi rises (S above 0)");
        // The curve: ln k is convex in phi / (1 + S2 phi), so k rises
        // somewhere in 0 .. 1 exactly where it rises at phi 1.
        const auto s2 = s.s2_values.find(name);
        for (std::size_t c = 0;
             s2 != s.s2_values.end() && c < s2->second.size() && c < s.ncols && c < sv.size();
             ++c) {
            const Real b = s2->second[c];
            // Only a bent curve (S2 not 0) with S above 0 whose NeueKuss::slope_at value at phi 1
            // is below 0 is reported; a non-positive S has its own warning above.
            if (b == 0.0 || !(sv[c] > 0.0) || !(NeueKuss::slope_at(sv[c], b, 1.0) < 0.0)) continue;
            // Where -d ln k / d phi = 0: 1 + S2 phi = S / (2 S2).
            const Real turn = std::max(0.0, (sv[c] / (2.0 * b) - 1.0) / b);
            out.push_back("s2_values[\"" + name + "\"][" + std::to_string(c) + "] is " + shown(b) +
                          ": k rises with phi above phi = " + format_fixed(turn, 3) +
                          " on this column");
        }
        Real t = 0.0;
        // predict_rt's Error becomes a warning, and the time checks are skipped for that
        // substance; other exception types pass through.
        try {
            t = s.predict_rt(name);
        } catch (const Error& e) {
            out.push_back("substance '" + name + "' cannot be followed: " + e.what());
            continue;
        }
        // The never-elutes test comes first, so such a substance is not also reported as late.
        if (t > never)
            out.push_back("substance '" + name + "' leaves the chain at " + shown(t) +
                          " min: it never elutes");
        else if (t > s.run_time)
            out.push_back("substance '" + name + "' leaves at " + format_fixed(t, 4) +
                          " min, after run_time (" + shown(s.run_time) + ")");
    }
}

}  // namespace

std::vector<std::vector<std::string>> inseparable_groups(const LCSetup& setup) {
    std::vector<std::vector<std::string>> groups;
    // With no column there is nothing to compare, so no group is returned.
    if (setup.ncols == 0) return groups;  // no column to tell them apart on
    const std::size_t n = setup.ncols;
    struct Member {
        const RealVector* logkw;
        const RealVector* s;
        const RealVector* s2;  // none: straight lines
    };
    // Equal on every column the walk enters: the same path in every program.
    auto same = [n](const Member& a, const Member& b) {
        // Both vectors must have at least ncols entries; a shorter one never matches, so that
        // substance never joins a group.
        auto equal = [n](const RealVector& x, const RealVector& y) {
            return x.size() >= n && y.size() >= n &&
                   std::equal(x.begin(), x.begin() + n, y.begin());
        };
        // A missing bend is a bend of 0.
        auto bend = [](const RealVector* v, std::size_t c) {
            // A missing s2 and an all-zero s2 compare as equal.
            return v && c < v->size() ? (*v)[c] : 0.0;
        };
        bool bends = true;
        for (std::size_t c = 0; c < n && bends; ++c) bends = bend(a.s2, c) == bend(b.s2, c);
        return bends && equal(*a.logkw, *b.logkw) && equal(*a.s, *b.s);
    };
    // Each distinct substance joins the first group it is alike with, so
    // that many substances in few groups cost few comparisons.
    std::vector<Member> firsts;
    // same is plain equality, so comparing with each group's first member is enough; groups keep
    // the order in which their first member appears in distinct().
    for (std::size_t i : setup.distinct()) {
        const std::string& name = setup.substances[i];
        const auto bent = setup.s2_values.find(name);
        const Member m{&setup.logkw_values.at(name), &setup.s_values.at(name),
                       bent == setup.s2_values.end() ? nullptr : &bent->second};
        std::size_t g = 0;
        while (g < firsts.size() && !same(firsts[g], m)) ++g;
        if (g == firsts.size()) {
            firsts.push_back(m);
            groups.emplace_back();
        }
        groups[g].push_back(name);
    }
    // Groups of one are dropped: only substances with a twin are reported.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [](const std::vector<std::string>& g) { return g.size() < 2; }),
                 groups.end());
    return groups;
}

std::string inseparable_text(const std::vector<std::string>& group) {
    // A long group names its first few and counts the rest.
    constexpr std::size_t named = 4;
    std::string names;
    // Only groups of more than five are cut: seven names show four and "and 3 more", while five
    // show all, since "and 1 more" would save nothing.
    const std::size_t shown_names = group.size() > named + 1 ? named : group.size();
    for (std::size_t i = 0; i < shown_names; ++i) {
        // When the list is cut, the last shown name is never the group's last, so commas separate
        // them all and " and N more" follows.
        if (i > 0) names += i + 1 == group.size() ? " and " : ", ";
        names += "'" + group[i] + "'";
    }
    if (shown_names < group.size())
        names += " and " + std::to_string(group.size() - shown_names) + " more";
    return "substances " + names +
           " have the same retention parameters on every column: they co-elute in every "
           "program, and no program separates them";
}

// The order of the calls is the order in which the warnings are listed.
std::vector<std::string> setup_warnings(const LCSetup& setup) {
    std::vector<std::string> out;
    program_warnings(setup, out);
    run_warnings(setup, out);
    hardware_warnings(setup, out);
    substance_warnings(setup, out);
    for (const auto& group : inseparable_groups(setup)) out.push_back(inseparable_text(group));
    return out;
}

}  // namespace mirvane
