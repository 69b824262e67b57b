/*
 * Turns the text of an exported peak table into rows of name, retention time and line number, and
 * matches those rows to a setup's substances. read_peak_table checks UTF-8 once over the whole
 * text, then walks the lines. separator_of fixes the separator from the first non-blank line,
 * split cuts each line into fields and handles quoting, and parse_number reads the time. A decimal
 * comma is accepted only when the separator is not a comma. Every fault goes through fail, which
 * throws with the line number. match_peaks then files each row's time under its substance's index.
 */
#include "mirvane/io/peak_table.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "mirvane/base/error.h"
#include "mirvane/io/files.h"

namespace mirvane {

namespace {

// Marked noreturn because callers go on as if it never returns; split's quote loop, for one, would
// otherwise read past the end of the line.
[[noreturn]] void fail(std::size_t line, const std::string& why) {
    throw Error("PeakTableError", "line " + std::to_string(line) + ": " + why);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s, char sep) {
    // A tab that separates is not blank around a field.
    auto blank = [sep](char c) { return is_blank(c) && c != sep; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The text a user sees in a message: at most 40 bytes, cut before a whole
// character.
std::string shown(std::string_view s) {
    // When byte 40 is a UTF-8 continuation byte, n steps back until the cut falls before the lead
    // byte. For example, 39 ASCII bytes followed by a two-byte "é" show as those 39 bytes and
    // "...".
    if (s.size() <= 40) return std::string(s);
    std::size_t n = 40;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n)) + "...";
}

// The fields of one line; quotes around a field keep separators in it.
std::vector<std::string> split(std::string_view line, char sep, std::size_t number) {
    // A quoted field may hold separators, and "" inside it is one quote; after the closing quote
    // only blanks may come before the separator. An unquoted field runs to the next separator and
    // is trimmed. For example, "1,4-dioxane",3.5 gives ["1,4-dioxane","3.5"]. A trailing separator
    // adds a last empty field.
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && is_blank(line[i]) && line[i] != sep) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) fail(number, "a quote is not closed");
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && line[i] != sep) {
                if (!is_blank(line[i])) fail(number, "text after a closing quote");
                ++i;
            }
        } else {
            // find returns npos when no separator follows, and min turns that into the end of the
            // line.
            const std::size_t end = std::min(line.find(sep, i), line.size());
            field = std::string(trimmed(line.substr(i, end - i), sep));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return fields;
        ++i;  // the separator
    }
}

// The separator of the file, from its first line that is not blank:
// outside quotes, a tab, else ';', else ','.
char separator_of(std::string_view line) {
    // Quotes toggle, so separators inside a quoted name do not count. A tab decides at once; a
    // semicolon beats a comma. For example, "Name;Time" gives ';'.
    bool quoted = false, semicolon = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\t') return '\t';
        if (c == ';') semicolon = true;
    }
    return semicolon ? ';' : ',';
}

// A whole field as a number, in any locale; with `decimal_comma` one comma
// and no point read as "3.57".
bool parse_number(std::string field, bool decimal_comma, Real& value) {
    // The comma is turned into a point only when there is no point and exactly one comma: "3,57"
    // reads as 3.57, while "1,234,5" stays as it is and fails.
    if (decimal_comma && field.find('.') == std::string::npos) {
        const auto comma = field.find(',');
        if (comma != std::string::npos && field.find(',', comma + 1) == std::string::npos)
            field[comma] = '.';
    }
    const char* first = field.data();
    const char* last = first + field.size();
    // from_chars does not accept a leading '+', so one is skipped. An empty field, or text left
    // after the number such as "3.5 min", is not a number.
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    const auto res = std::from_chars(first, last, value);
    if (res.ptr != last) return false;
    // An out-of-range value becomes infinity, so the caller's finiteness check reports it with its
    // own message instead of "not a number".
    if (res.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<Real>::infinity();  // too large: not finite
    else if (res.ec != std::errc())
        return false;
    return true;
}

}  // namespace

PeakTable read_peak_table(const std::string& text) {
    std::string_view rest(text);
    // A byte order mark is how some programs start UTF-8.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

    if (const std::size_t bad = first_bad_utf8(std::string(rest))) {
        const std::string_view before = rest.substr(0, bad - 1);
        std::size_t line = 1, column = 1;
        for (char c : before) {
            if (c == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        fail(line, "it is not UTF-8 text: a bad byte at byte " + std::to_string(column) +
                       " of the line (save the table as UTF-8)");
    }

    PeakTable table;
    std::unordered_map<std::string, std::size_t> seen;  // name -> its line
    char sep = 0;
    bool first = true;
    std::size_t number = 0;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        // Blank lines are counted too, so line numbers match what an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;

        // Fixed once, from the first non-blank line, whether that line is a header or data.
        if (sep == 0) sep = separator_of(line);
        const std::vector<std::string> fields = split(line, sep, number);
        // Only the first non-blank line may be a header, and only when its second field is
        // non-empty and not a number. "Name,RT" is skipped; "Name," goes on to the missing-column
        // failure; a header-like second line fails as "not a number".
        const bool header = first;
        first = false;
        Real time = 0;
        const bool numeric = fields.size() >= 2 && parse_number(fields[1], sep != ',', time);
        if (header && fields.size() >= 2 && !fields[1].empty() && !numeric) continue;

        if (fields.size() < 2 || fields[1].empty())
            fail(number, "missing column: a name and a retention time are needed");
        const std::string& name = fields[0];
        if (name.empty()) fail(number, "missing column: the name is blank");
        if (!numeric) fail(number, "the time '" + shown(fields[1]) + "' is not a number");
        // !(time > 0) also refuses zero and negative times. The finiteness check catches NaN from
        // "nan" and infinity from an overflowing "1e999".
        if (!std::isfinite(time) || !(time > 0))
            fail(number, "the time '" + shown(fields[1]) + "' of '" + shown(name) +
                             "' must be a finite number of minutes above 0");
        // Names are compared byte for byte. seen keeps the first line, so the message can point
        // back to it.
        const auto [it, fresh] = seen.emplace(name, number);
        if (!fresh)
            fail(number, "'" + shown(name) + "' is given twice (first on line " +
                             std::to_string(it->second) + ")");
        table.rows.push_back({name, time, number});
    }
    if (table.rows.empty())
        fail(number == 0 ? 1 : number, "the table has no peaks (lines of a name and a time)");
    return table;
}

// Times start as NaN. If the setup repeats a substance name, emplace keeps that name's first
// index. Names unknown to the setup are collected in table order. A table from read_peak_table has
// unique names, so each time is set at most once.
MatchedPeaks match_peaks(const PeakTable& table, const std::vector<std::string>& substances) {
    MatchedPeaks matched;
    matched.times.assign(substances.size(), std::numeric_limits<Real>::quiet_NaN());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < substances.size(); ++i) index.emplace(substances[i], i);
    for (const PeakTableRow& row : table.rows) {
        const auto it = index.find(row.name);
        if (it == index.end())
            matched.unknown.push_back(row.name);
        else
            matched.times[it->second] = row.time;
    }
    return matched;
}

}  // namespace mirvane
