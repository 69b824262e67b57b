#pragma once

// Measured against predicted: what a setup's retention parameters say of
// the runs a laboratory made.

#include <optional>
#include <string>
#include <vector>

#include "mirvane/fit/runs.h"
#include "mirvane/setup/lcsetup.h"

namespace mirvane {

struct ComparedTime {
    std::string name;
    std::optional<Real> measured;   // none: the run did not see it
    std::optional<Real> predicted;  // none: not in the setup, or its walk failed
    // predicted - measured (minutes), and that in percent of the measured
    // time; none without both.
    std::optional<Real> difference() const {
        if (!measured || !predicted) return std::nullopt;
        return *predicted - *measured;
    }
    std::optional<Real> percent() const {
        if (!measured || !predicted) return std::nullopt;
        return 100.0 * (*predicted - *measured) / *measured;
    }
};

struct ComparedRun {
    std::size_t run;                  // index in the runs document
    std::vector<ComparedTime> times;  // the setup's substances, then the run's others
};

// Every run of `runs` predicted with the setup's retention parameters on
// the run's own columns, program and instrument (its dwell, extra-column
// time and v0), the way the fit predicts it. Throws Error ("CompareError")
// where the runs document has another number of columns than the setup.
std::vector<ComparedRun> compare_runs(const LCSetup& setup, const RunsDocument& runs);

// The natural ln kw, S and S2 (none for the straight line) of `name` on
// the columns `columns` of the setup, in their order.
struct RunParameters {
    RealVector logkw, s, s2;
    bool bent = false;
};
RunParameters run_parameters(const LCSetup& setup, const std::string& name,
                             const std::vector<std::size_t>& columns);

// The setup's and the runs' chains must be the same columns.
void require_same_columns(const LCSetup& setup, const RunsDocument& runs, const char* kind);

// Where the runs were made on another instrument than the setup describes
// (the columns' lengths, v0, dwell time or extra-column time): what
// differs, said with both values; none where they agree. A run made on the
// setup cannot join such a runs document: the fit would walk it with the
// runs' instrument.
std::optional<std::string> instrument_difference(const LCSetup& setup, const RunsDocument& runs);

}  // namespace mirvane
