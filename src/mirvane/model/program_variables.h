#pragma once

// The variables of a program, by the names the setup document gives them:
// what a search moves and what a map's axes are named after.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mirvane/base/types.h"

namespace mirvane {

// The four parts of a program a method developer varies.
enum class ProgramVariable { step_times, step_phis, ramp_times, end_phi };

inline constexpr std::array<ProgramVariable, 4> program_variables = {
    ProgramVariable::step_times, ProgramVariable::step_phis, ProgramVariable::ramp_times,
    ProgramVariable::end_phi};

// "step_times", "step_phis", "ramp_times", "end_phi".
std::string_view program_variable_name(ProgramVariable variable);
// The variable of that name, if any.
std::optional<ProgramVariable> program_variable_named(std::string_view name);

// Which of the four move; by default the switching times and the phis.
struct VariedParts {
    bool step_times = true;
    bool step_phis = true;
    bool ramp_times = false;
    bool end_phi = false;

    bool has(ProgramVariable variable) const;
    void set(ProgramVariable variable, bool varied);
    bool operator==(const VariedParts& other) const;
};

// Reads a comma-separated list of names ("step_times,ramp_times"), each
// once or more. Throws Error ("ValueError") naming, in their order, every
// name that is none of the four (an empty one as '').
VariedParts varied_parts(std::string_view list);
// The list of the parts that move, in the order of program_variables.
std::string varied_list(const VariedParts& parts);

// A program's values as a pump is told them: the switching times, the phi
// of each step, the duration of each switch's ramp (empty: every switch an
// instant step) and the phi after the last step.
struct ProgramValues {
    RealVector step_times, step_phis, ramp_times;
    Real end_phi = 1.0;
};

}  // namespace mirvane
