/*
 * Solves the rectangular assignment problem by the Hungarian method with row and column
 * potentials. Each row in turn is added by a shortest augmenting path search over the columns, and
 * the matching is then flipped along that path. The final row-to-column answer is read off the
 * column-to-row table p.
 */
#include "mirvane/model/assignment.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "mirvane/base/error.h"

namespace mirvane {

template <class Num>
std::vector<std::size_t> max_weight_assignment(const std::vector<Num>& weight, std::size_t rows,
                                               std::size_t cols) {
    // With rows equal to 0 the loop never runs and the result is empty.
    if (rows > cols) throw std::invalid_argument("max_weight_assignment: more rows than columns");
    const Num inf = std::numeric_limits<Num>::infinity();
    // Minimises the cost -weight. Row and column 0 are a sentinel; p[c] is
    // the row matched to column c, way[c] the column before c on the path.
    std::vector<Num> u(rows + 1, 0.0), v(cols + 1, 0.0), minv(cols + 1);
    std::vector<std::size_t> p(cols + 1, 0), way(cols + 1, 0);
    std::vector<char> used(cols + 1);
    for (std::size_t i = 1; i <= rows; ++i) {
        // The new row sits at sentinel column 0, so the search starts there.
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            const Num* w = &weight[(i0 - 1) * cols];
            Num delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= cols; ++j) {
                if (used[j]) continue;
                const Num cur = -w[j - 1] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                // delta becomes the smallest slack among the unused columns, and j1 the column
                // that reaches it.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps every reduced cost non-negative and brings
            // j1's slack to zero, so j1 joins the tree.
            for (std::size_t j = 0; j <= cols; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            // Only reachable when the reduced costs overflow to infinity.
            if (j1 == 0) throw Error("TargetError", "assignment weights are too large to compare");
            j0 = j1;
        } while (p[j0] != 0);
        // Augmenting: the walk follows way back to column 0, moving each row on the path one
        // column along.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::size_t> row_col(rows);
    // When cols exceeds rows, the columns with p equal to 0 stay unmatched.
    for (std::size_t j = 1; j <= cols; ++j)
        if (p[j] != 0) row_col[p[j] - 1] = j - 1;
    return row_col;
}

// Only these two instantiations are compiled here, so other element types find no definition at
// link time.
template std::vector<std::size_t> max_weight_assignment(const std::vector<double>&, std::size_t,
                                                        std::size_t);
template std::vector<std::size_t> max_weight_assignment(const std::vector<long double>&,
                                                        std::size_t, std::size_t);

}  // namespace mirvane
