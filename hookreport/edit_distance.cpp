/*
 * Computes the distance with one rolling row of the usual table, and gives up early once the
 * result must exceed the limit.
 */
#include "edit_distance.h"

#include <algorithm>
#include <vector>

namespace hookreport {

std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit) {
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // On the right, row[j] still belongs to the previous row, while row[j - 1] is already this
      // row's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
      best = std::min(best, row[j]);
    }
    // Later rows cannot go below this row's minimum.
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

}  // namespace hookreport
