#pragma once

// What is almost certainly a mistake in a setup, though the model takes it:
// phi given in percent, a switch before the injection, a run that ends
// before the dead time, a substance that never elutes, and the like.

#include <string>
#include <vector>

#include "mirvane/setup/lcsetup.h"

namespace mirvane {

// The warnings of a setup as it stands (its program included), each a
// sentence that names the key or the substance and says what is odd, in
// order of the program, the run, then the substances:
// "step_phis[0] is 30: phi is a fraction, 0.30 means 30 %". None for the
// built-in setup. Walks every substance once; a walk that fails is a
// warning too. Never throws for a built setup.
std::vector<std::string> setup_warnings(const LCSetup& setup);

// The groups of distinct substances, each in the order of `substances`
// and ordered by its first, whose ln kw and S are the same on every column
// of the chain: their paths are the same in every program, so no program
// separates them. Only groups of two or more.
std::vector<std::vector<std::string>> inseparable_groups(const LCSetup& setup);
// What a warning and a search say of such a group, naming its members (the
// first four of a longer one, and how many more).
std::string inseparable_text(const std::vector<std::string>& group);

}  // namespace mirvane
