// The menu tables of the browser: the launch list's sections and each section's pages.
// A value: made afresh it holds the same tables, and changing one changes no other.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morquist {

struct FTMViewItems {
  FTMViewItems();
  std::vector<std::string> launchViewItemNames;
  std::vector<std::pair<std::string, std::vector<std::string>>> firstLevelViewItems;

  // The pages of a section, or null for a name that is no section.
  const std::vector<std::string>* pagesOf(const std::string& section) const;
  bool operator==(const FTMViewItems&) const = default;

  // The launch list's value, made once.
  static const FTMViewItems& shared();
};

}  // namespace morquist
