/*
 * Tests read_peak_table, which turns exported text into rows of a name, a retention time and the
 * source line the row came from. It also tests match_peaks, which looks those rows up by substance
 * name. The cases cover comma, semicolon and tab separators, decimal commas, quoting, CRLF, byte
 * order marks and UTF-8 names. Failures must raise a PeakTableError whose message starts with the
 * line number. A timing run on 100000 rows checks the reader stays fast, and a final test checks
 * matching and the list of names left over.
 */
#include "mirvane/io/peak_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mirvane/base/error.h"

namespace mirvane {
namespace {

using Rows = std::vector<std::pair<std::string, Real>>;

// Renders rows as name=time@line so a failed size check shows what was read.
std::string describe(const PeakTable& t) {
    std::string s;
    for (const auto& r : t.rows)
        s += r.name + "=" + std::to_string(r.time) + "@" + std::to_string(r.line) + " ";
    return s;
}

TEST(PeakTable, ReadsWhatDataSystemsExport) {
    struct Case {
        const char* row;
        std::string text;
        Rows rows;
        std::vector<std::size_t> lines;
    };
    // Line numbers count every source line, headers and blank lines included. A header row such as
    // "Name,RT [min]" yields no peak. With a semicolon or tab separator a decimal comma reads as a
    // point, and a name may keep its own comma. Quoted fields double inner quotes and may hold
    // separators. Spaces around fields are trimmed.
    const Case cases[] = {
        {"plain comma",
         "Phenol,3.573\nToluene,17.087\n",
         {{"Phenol", 3.573}, {"Toluene", 17.087}},
         {1, 2}},
        {"header", "Name,RT [min]\nPhenol,3.5\n", {{"Phenol", 3.5}}, {2}},
        {"semicolon and decimal comma",
         "Name;Time\nPhenol;3,5\nToluene;17.25\n",
         {{"Phenol", 3.5}, {"Toluene", 17.25}},
         {2, 3}},
        {"tab",
         "Peak\tRT\nPhenol\t3.5\n2,4-Dinitrophenol\t4,25\n",
         {{"Phenol", 3.5}, {"2,4-Dinitrophenol", 4.25}},
         {2, 3}},
        {"quoted names with separators and quotes",
         "\"Name\",\"RT\"\n\"2,4-Dinitrophenol\",4.5\n\"the \"\"big\"\" one\" , 6\n",
         {{"2,4-Dinitrophenol", 4.5}, {"the \"big\" one", 6.0}},
         {2, 3}},
        {"CRLF, blank lines, spaces",
         "\r\nPhenol , 3.5\r\n\r\n  \r\n Toluene,17\r\n",
         {{"Phenol", 3.5}, {"Toluene", 17.0}},
         {2, 5}},
        {"byte order mark and no final newline",
         "\xEF\xBB\xBFName,RT\nPhenol,3.5",
         {{"Phenol", 3.5}},
         {2}},
        {"extra columns skipped",
         "Name,RT,Area\nPhenol,3.5,1200\nToluene,+1e1,80.5\n",
         {{"Phenol", 3.5}, {"Toluene", 10.0}},
         {2, 3}},
        {"names in UTF-8", "\xC3\x9F-Carotin;2,5\n", {{"\xC3\x9F-Carotin", 2.5}}, {1}},
        {"semicolon inside quotes is not the separator", "\"a;b\",1.5\n", {{"a;b", 1.5}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        PeakTable t;
        // Assigning inside the assertion stops this case at the first throw, before rows are
        // indexed.
        ASSERT_NO_THROW(t = read_peak_table(c.text));
        ASSERT_EQ(t.rows.size(), c.rows.size()) << describe(t);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(t.rows[i].name, c.rows[i].first) << "row " << i;
            EXPECT_EQ(t.rows[i].time, c.rows[i].second) << "row " << i;
            EXPECT_EQ(t.rows[i].line, c.lines[i]) << "row " << i;
        }
    }
}

TEST(PeakTable, FailsNamingTheLineAndTheFault) {
    struct Case {
        const char* row;
        std::string text;
        std::string message;  // the message starts with it
        std::string names;    // and holds it
    };
    // Bad-byte positions count bytes within the line from 1: "Tol\xFFuene" has the bad byte
    // fourth. The empty-message case is not an error, and the loop checks it separately.
    const Case cases[] = {
        {"missing time column", "Name,RT\nPhenol,3.5\nToluene\n", "line 3: missing column",
         "retention time"},
        {"empty time", "Phenol,3.5\n\nToluene,\n", "line 3: missing column", "retention time"},
        {"blank name", "Phenol,3.5\n,4.5\n", "line 2: missing column", "name is blank"},
        {"time not a number", "Phenol,3.5\nToluene,fast\n", "line 2: the time 'fast'",
         "not a number"},
        {"time zero", "Phenol,0\n", "line 1: the time '0' of 'Phenol'", "above 0"},
        {"time negative", "Name,RT\nPhenol,-2\n", "line 2: the time '-2'", "above 0"},
        {"time infinite", "Phenol,1e999\n", "line 1: the time '1e999'", "finite"},
        {"time nan", "Phenol,3\nToluene,nan\n", "line 2: the time 'nan'", "finite"},
        {"name twice", "Phenol,3\nToluene,4\nPhenol,5\n", "line 3: 'Phenol' is given twice",
         "first on line 1"},
        {"latin-1 byte", "Phenol,3\nToluene,4\n\xDF-Carotin,5\n", "line 3: it is not UTF-8",
         "byte 1"},
        {"bad byte mid line after CRLF", "Phenol,3\r\nTol\xFFuene,4\r\n", "line 2: it is not UTF-8",
         "byte 4"},
        {"unclosed quote", "\"Phenol,3\n", "line 1: a quote is not closed", ""},
        {"text after quote", "\"Phenol\"x,3\n", "line 1: text after a closing quote", ""},
        {"decimal comma with comma separator", "Phenol,3,5\nToluene,4,5\n", "", ""},
        {"empty", "", "line 1: the table has no peaks", ""},
        {"header only", "Name;RT\n\n", "line 2: the table has no peaks", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        if (c.message.empty()) {
            // A comma separator keeps "3,5" as time 3 and an extra field.
            const PeakTable t = read_peak_table(c.text);
            ASSERT_EQ(t.rows.size(), 2u);
            EXPECT_EQ(t.rows[0].time, 3.0);
            continue;
        }
        try {
            read_peak_table(c.text);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "PeakTableError");
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
            EXPECT_NE(m.find(c.names), std::string::npos) << m;
        }
    }
}

TEST(PeakTable, ReadsAHundredThousandRowsQuickly) {
    std::string text = "Name;RT;Area\r\n";
    const std::size_t n = 100000;
    for (std::size_t i = 0; i < n; ++i)
        text += "\"peak " + std::to_string(i) + "\";" + std::to_string(i + 1) + ",25;17\r\n";
    const auto start = std::chrono::steady_clock::now();
    const PeakTable t = read_peak_table(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(t.rows.size(), n);
    for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) {
        EXPECT_EQ(t.rows[i].name, "peak " + std::to_string(i));
        EXPECT_EQ(t.rows[i].time, static_cast<Real>(i + 1) + 0.25);
        EXPECT_EQ(t.rows[i].line, i + 2);
    }
    // Linear: well under a second even in a sanitizer build.
    EXPECT_LT(seconds, 2.0);
    // A fault at the end names its line all the same.
    try {
        // The appended row sits on line n + 2, after the header and all n rows.
        read_peak_table(text + "late;x\r\n");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(n + 2) + ":", 0), 0u)
            << e.what();
    }
}

// Times follow the order of the given substances and hold NaN for any name the table lacks.
// unknown lists the table's names that no substance matched, in table order. Matching is exact and
// case sensitive.
TEST(PeakTable, MatchesTheSetupsSubstancesAndListsTheRest) {
    const PeakTable t =
        read_peak_table("Name,RT\nToluene,17\nUracil,1.1\nPhenol,3.5\nimpurity 2,8\n");
    struct Case {
        const char* row;
        std::vector<std::string> substances;
        std::vector<Real> times;  // NaN: not seen
        std::vector<std::string> unknown;
    };
    // NaN never compares equal, so expected NaN entries are checked with isnan instead of
    // EXPECT_EQ.
    const Real none = std::nan("");
    const Case cases[] = {
        {"some seen, some not",
         {"Phenol", "Benzene", "Toluene"},
         {3.5, none, 17},
         {"Uracil", "impurity 2"}},
        {"none of them", {"Benzene"}, {none}, {"Toluene", "Uracil", "Phenol", "impurity 2"}},
        {"no substances", {}, {}, {"Toluene", "Uracil", "Phenol", "impurity 2"}},
        {"all of them", {"impurity 2", "Phenol", "Uracil", "Toluene"}, {8, 3.5, 1.1, 17}, {}},
        {"names match exactly",
         {"phenol", "Phenol"},
         {none, 3.5},
         {"Toluene", "Uracil", "impurity 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const MatchedPeaks m = match_peaks(t, c.substances);
        ASSERT_EQ(m.times.size(), c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            if (std::isnan(c.times[i]))
                EXPECT_TRUE(std::isnan(m.times[i])) << c.substances[i];
            else
                EXPECT_EQ(m.times[i], c.times[i]) << c.substances[i];
        }
        EXPECT_EQ(m.unknown, c.unknown);
    }
}

}  // namespace
}  // namespace mirvane
