/*
 * Builds the messages of walk failures and names the column where a failed walk went wrong. A fast
 * walk checks only its end, so throw_walk_failure repeats it with Checked on and a sink that drops
 * every point. The checked walk throws at the first event it cannot take, naming that column. Only
 * if it gets through does a general error follow.
 */
#include "mirvane/model/walk.h"

#include "mirvane/base/format.h"

namespace mirvane::detail {

void throw_walk_error(const std::string& name, std::size_t column, std::size_t ncols,
                      const std::string& why) {
    throw Error("WalkError", "cannot walk substance '" + name + "' in column " +
                                 std::to_string(column + 1) + " of " + std::to_string(ncols) +
                                 ": " + why);
}

namespace {

// Without flow nothing moves, whatever the substance: said as such rather
// than as the arithmetic that follows from it.
void throw_if_still(const std::string& name, std::size_t column, std::size_t ncols, Real v0) {
    // Zero flow gets its own message ahead of the non-finite arithmetic it causes.
    if (v0 == 0.0)
        throw Error("WalkError", "v0 is 0: the mobile phase does not move, so substance '" + name +
                                     "' never leaves column " + std::to_string(column + 1) +
                                     " of " + std::to_string(ncols));
}

}  // namespace

void throw_place_error(const std::string& name, std::size_t column, std::size_t ncols, Real v0) {
    // Checked first so that a zero v0 is named rather than the non-finite position it leads to.
    throw_if_still(name, column, ncols, v0);
    throw_walk_error(name, column, ncols,
                     "its position or time after the next event is not finite");
}

void throw_rate_error(const std::string& name, std::size_t column, std::size_t ncols, Real v0,
                      Real phi) {
    throw_if_still(name, column, ncols, v0);
    throw_walk_error(name, column, ncols,
                     "its rate k / v0 is not finite (v0 = " + format_target(v0) +
                         ", phi = " + format_target(phi) + ")");
}

void throw_walk_failure(const ColumnChain& chain, const ProgramView& program, Real v0,
                        const WalkSubject& who) {
    // Walks the same way walk() picks: curved retention, then the staircase, then ramps, so the
    // checked walk meets the same events.
    NullSink none;
    WalkEnd end;
    if (who.retention.s2)
        walk_curved_events<true>(chain, program, v0, who, none, end);
    else if (program.ideal())
        walk_events<true>(chain, StepPieces(program), v0, who, none, end);
    else
        walk_events<true>(chain, ProgramPieces(program), v0, who, none, end);
    // The checked walk looks at everything the fast one did, and more.
    throw_if_still(*who.name, 0, chain.ncols(), v0);
    // Reached only when the checked walk ends without throwing. It names the last column, 1-based:
    // for three columns, "column 3 of 3".
    throw_walk_error(*who.name, chain.ncols() - 1, chain.ncols(), "its result is not finite");
}

}  // namespace mirvane::detail
