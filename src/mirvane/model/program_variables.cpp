/*
 * Maps each of the four program variables to and from its name, and keeps per variable whether a
 * search varies it. A comma-separated list of names is read into that set, and the set is written
 * back as such a list. Names come from a table indexed by the enum's value, so the table must keep
 * the enum's order. Reading and writing both go through program_variables, so a list is written in
 * that order whatever order it was read in.
 */
#include "mirvane/model/program_variables.h"

#include "mirvane/base/error.h"

namespace mirvane {

namespace {

constexpr std::array<std::string_view, 4> names = {"step_times", "step_phis", "ramp_times",
                                                   "end_phi"};

}  // namespace

std::string_view program_variable_name(ProgramVariable variable) {
    // The enum's value is the index, so an out-of-range value reads past the table.
    return names[static_cast<std::size_t>(variable)];
}

std::optional<ProgramVariable> program_variable_named(std::string_view name) {
    // A search over the four names that returns the first exact match; any other name, the empty
    // one included, gives nullopt.
    for (ProgramVariable v : program_variables)
        if (program_variable_name(v) == name) return v;
    return std::nullopt;
}

bool VariedParts::has(ProgramVariable variable) const {
    switch (variable) {
        case ProgramVariable::step_times:
            return step_times;
        case ProgramVariable::step_phis:
            return step_phis;
        case ProgramVariable::ramp_times:
            return ramp_times;
        case ProgramVariable::end_phi:
            // end_phi leaves the switch so that the function ends on a return.
            break;
    }
    return end_phi;
}

void VariedParts::set(ProgramVariable variable, bool varied) {
    switch (variable) {
        case ProgramVariable::step_times:
            step_times = varied;
            return;
        case ProgramVariable::step_phis:
            step_phis = varied;
            return;
        case ProgramVariable::ramp_times:
            ramp_times = varied;
            return;
        case ProgramVariable::end_phi:
            end_phi = varied;
            return;
    }
}

bool VariedParts::operator==(const VariedParts& other) const {
    for (ProgramVariable v : program_variables)
        if (has(v) != other.has(v)) return false;
    return true;
}

VariedParts varied_parts(std::string_view list) {
    VariedParts parts;
    // Clears the defaults (step_times and step_phis on), so only the names in the list end up
    // varied.
    for (ProgramVariable v : program_variables) parts.set(v, false);
    std::string unknown;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view name =
            list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (const auto v = program_variable_named(name)) {
            parts.set(*v, true);
        } else {
            // Unknown names are quoted and joined in the order met, so the middle name above is
            // reported as ''. A known name listed twice is just set again.
            unknown += (unknown.empty() ? "'" : ", '") + std::string(name) + "'";
            ++count;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // count picks singular or plural. For example, "a,b" gives "'a', 'b' are not program variables
    // (...)".
    if (!unknown.empty())
        throw Error("ValueError",
                    unknown +
                        (count == 1 ? " is not a program variable" : " are not program variables") +
                        " (step_times, step_phis, ramp_times, end_phi)");
    return parts;
}

std::string varied_list(const VariedParts& parts) {
    std::string list;
    for (ProgramVariable v : program_variables)
        if (parts.has(v)) list += (list.empty() ? "" : ",") + std::string(program_variable_name(v));
    return list;
}

}  // namespace mirvane
