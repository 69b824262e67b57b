#pragma once

// The peak table a chromatography data system exports: one peak a line,
// the substance's name and its retention time in minutes.

#include <cstddef>
#include <string>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

struct PeakTableRow {
    std::string name;
    Real time;
    std::size_t line;  // from 1, in the text
};
struct PeakTable {
    std::vector<PeakTableRow> rows;  // in file order
};

// Reads a peak table: lines of a name and a time (minutes), separated by
// a tab, ';' or ',' (one for the whole file: a tab where the first line
// has one, else ';' where it has one, else ','). Names may be quoted ("" is
// a quote inside them); a first line whose second field is not a number
// is a header; blank lines, a byte order mark, CRLF and fields past the
// second (area, height, ...) are skipped. With ';' or a tab a decimal
// comma is read as a point ("3,57"). Throws Error ("PeakTableError",
// "line N: ...") naming the line (from 1) and the fault: text that is not
// UTF-8, a missing name or time, a time that is not a finite number above
// 0, a name given twice, an unclosed quote, no peaks at all.
PeakTable read_peak_table(const std::string& text);

// The table's times by the setup's substances, and what it holds besides.
struct MatchedPeaks {
    RealVector times;                  // by substance; NaN where the table has none
    std::vector<std::string> unknown;  // names the setup lacks, in table order
};
MatchedPeaks match_peaks(const PeakTable& table, const std::vector<std::string>& substances);

}  // namespace mirvane
