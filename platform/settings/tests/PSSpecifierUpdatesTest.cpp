/*
 * Replays the computed row updates on the old list and expects the new one, so both the positions
 * and the number of updates are checked. Lists are written as strings, one character per row.
 */
#include "platform/settings/PSSpecifierUpdates.h"

#include <gtest/gtest.h>

namespace platform::settings {
namespace {

PSSpecifierArray rows(const std::string& ids) {
  PSSpecifierArray out;
  for (char id : ids) {
    // Each call makes new objects, so rows of two lists can match only by content, not by pointer.
    auto row = std::make_shared<PSSpecifier>(std::string(1, id), id == '#' ? PSGroupCell : PSLinkCell);
    out.push_back(row);
  }
  return out;
}

// Applies the updates the way a table would and gives the identifiers back.
std::string applied(PSSpecifierArray list, const std::vector<PSSpecifierUpdate>& updates) {
  // Order matters: each index counts in the list as the earlier updates left it.
  for (const auto& update : updates) {
    if (update.operation == PSSpecifierUpdateOperation::Remove) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(update.index));
    } else {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(update.index), update.specifier);
    }
  }
  std::string ids;
  for (const auto& row : list) ids += row->identifier();
  return ids;
}

TEST(PSSpecifierUpdatesTest, TurnsTheOldListIntoTheNew) {
  struct Case {
    const char* before;
    const char* after;
    std::size_t removals, insertions;
  };
  // A moved row costs a removal and an insertion: "#abc" to "#cab" takes c out and puts it back
  // after the group.
  const Case cases[] = {
      {"#ab#cd", "#ab#cd", 0, 0}, {"#ab", "#abc", 0, 1}, {"#abc", "#ac", 1, 0}, {"", "#a", 0, 2},
      {"#a", "", 2, 0},           {"#abc", "#cab", 1, 1}, {"#ab#cd", "#a#xd", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    auto updates = PSSpecifierUpdatesBetween(rows(c.before), rows(c.after));
    EXPECT_EQ(applied(rows(c.before), updates), c.after);
    std::size_t removals = 0;
    for (const auto& u : updates) removals += u.operation == PSSpecifierUpdateOperation::Remove;
    EXPECT_EQ(removals, c.removals);
    EXPECT_EQ(updates.size() - removals, c.insertions);
  }
  // A row that changed its kind is no longer the same row.
  auto before = rows("#a");
  auto after = rows("#a");
  // Index 1 is row a, behind its group; its identifier stays equal.
  after[1]->setCellType(PSSwitchCell);
  EXPECT_EQ(PSSpecifierUpdatesBetween(before, after).size(), 2u);
}

}  // namespace
}  // namespace platform::settings
