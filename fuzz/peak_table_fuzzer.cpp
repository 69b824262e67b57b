// Feeds arbitrary bytes to the peak-table reader and matches what it read
// to substances named in it and not. Every input must end in a table or an
// Error that names a line of the text; a table holds names once each, with
// finite times above 0, in the order of their lines. Before the inputs, one
// table of 100 000 rows is read and must come back whole.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "check.h"
#include "mirvane/base/error.h"
#include "mirvane/io/peak_table.h"

using namespace mirvane;
using fuzzing::check;

namespace {

std::size_t lines_of(const std::string& text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

void check_table(const std::string& text) {
    // Counted once: per row it made the big table's check quadratic.
    const std::size_t nlines = lines_of(text);
    try {
        const PeakTable t = read_peak_table(text);
        check(!t.rows.empty(), "a table has rows");
        std::unordered_set<std::string> names;
        std::size_t line = 0;
        for (const PeakTableRow& r : t.rows) {
            check(!r.name.empty(), "a name");
            check(std::isfinite(r.time) && r.time > 0, "a time above 0");
            check(r.line > line && r.line <= nlines, "rows in the order of their lines");
            line = r.line;
            check(names.insert(r.name).second, "a name once");
        }
        // Every other name of the table, and one it cannot hold.
        std::vector<std::string> substances{std::string("\n")};
        for (std::size_t i = 0; i < t.rows.size(); i += 2) substances.push_back(t.rows[i].name);
        const MatchedPeaks m = match_peaks(t, substances);
        check(m.times.size() == substances.size(), "a time per substance");
        check(std::isnan(m.times[0]), "no time for a name not in the table");
        for (std::size_t i = 1; i < substances.size(); ++i)
            check(m.times[i] == t.rows[2 * (i - 1)].time, "the matched time");
        check(m.unknown.size() == t.rows.size() / 2, "the rest listed");
    } catch (const Error& e) {
        check(e.kind() == "PeakTableError", "the reader's kind");
        const std::string m = e.what();
        check(m.rfind("line ", 0) == 0, "the message starts with the line");
        const unsigned long n = std::strtoul(m.c_str() + 5, nullptr, 10);
        check(n >= 1 && n <= nlines, "the line is one of the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string big = "Name\tRT\n";
    for (int i = 0; i < 100000; ++i)
        big += "peak " + std::to_string(i) + "\t" + std::to_string(i + 1) + ".5\n";
    const PeakTable t = read_peak_table(big);
    check(t.rows.size() == 100000 && t.rows.back().time == 100000.5, "the big table whole");
    check_table(big);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_table(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
