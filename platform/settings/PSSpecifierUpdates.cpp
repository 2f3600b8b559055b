/*
 * Compares two row lists through a table of longest common subsequences, then walks both from the
 * front to collect the edits. Time and memory grow with the product of the two lengths.
 */
#include "platform/settings/PSSpecifierUpdates.h"

namespace platform::settings {
namespace {

bool sameRow(const PSSpecifier& a, const PSSpecifier& b) {
  return a.cellType() == b.cellType() && a.identifier() == b.identifier();
}

}  // namespace

std::vector<PSSpecifierUpdate> PSSpecifierUpdatesBetween(const PSSpecifierArray& before,
                                                         const PSSpecifierArray& after) {
  const std::size_t n = before.size(), m = after.size();
  // lcs[i][j]: the longest common run of before[i..] and after[j..].
  std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = sameRow(*before[i], *after[j]) ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::vector<PSSpecifierUpdate> removals, insertions;
  std::size_t i = 0, j = 0;
  // From A, B to B, C: A is removed at 0, B matches, and C is inserted at 1. On a tie the
  // insertion is taken first.
  while (i < n || j < m) {
    if (i < n && j < m && sameRow(*before[i], *after[j])) {
      ++i;
      ++j;
    } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
      insertions.push_back({PSSpecifierUpdateOperation::Insert, j, after[j]});
      ++j;
    } else {
      removals.push_back({PSSpecifierUpdateOperation::Remove, i, before[i]});
      ++i;
    }
  }
  // Reversed so that taking out one row does not shift the indexes of removals still to come.
  std::vector<PSSpecifierUpdate> updates(removals.rbegin(), removals.rend());
  updates.insert(updates.end(), insertions.begin(), insertions.end());
  return updates;
}

}  // namespace platform::settings
