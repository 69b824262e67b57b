#pragma once

// The search for a substance's least-squares optimum where no closed form
// starts it. Internal to the fit.

#include <cstdint>
#include <vector>

#include "mirvane/fit/descent.h"

namespace mirvane::fitting {

// The least-squares optimum over the columns marked in `free`, the others
// starting where `p` has them. Least squares of times through a chain has
// many local minima: a column whose band runs with the solvent or stands
// still, or that trades retention with another, fits most times but not
// all. So the search
//  1. lays a grid over the box, every free column at the same point (the
//     shared ln k at its reference phi, and S evenly in ln(1 + S)), and
//     descends from the best grid points;
//  2. with more than one free column, hops: moves one of them at a time by
//     a random step from the best end and descends again, keeping the
//     better end;
// each descent kept inside the box, which leaves out the ends where a
// column stands still or runs with the solvent at every phi the runs used.
// A last descent in the natural parameters may leave the box where the
// times ask for it.
// The hops draw from `seed`: another seed, other hops.
Descent search(const SubstanceProblem& pr, const Eigen::VectorXd& p, const std::vector<bool>& free,
               std::uint64_t seed = hop_seed);

}  // namespace mirvane::fitting
