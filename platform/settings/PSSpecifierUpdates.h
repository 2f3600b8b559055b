// The row-update differ: what turns one list of rows into another, as removals from the
// old list and insertions into the new one. Rows match by identifier and cell type; no
// row counts as changed in place, so a row that changed is a removal and an insertion.
// Unchanged rows are the longest common run of matching rows, so rows that only moved
// around others also come out as a removal and an insertion.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

enum class PSSpecifierUpdateOperation : int { Insert = 1, Remove = 4 };

struct PSSpecifierUpdate {
  PSSpecifierUpdateOperation operation;
  std::size_t index;  // in the old list for a removal, in the new list for an insertion
  std::shared_ptr<PSSpecifier> specifier;
};

// Removals first, highest index first, then insertions, lowest index first: applied in
// this order to the old list they give the new one.
std::vector<PSSpecifierUpdate> PSSpecifierUpdatesBetween(const PSSpecifierArray& before,
                                                         const PSSpecifierArray& after);

}  // namespace platform::settings
