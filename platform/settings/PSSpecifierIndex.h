// Where rows sit in a list's table: each group row starts a section; rows before the
// first group form a section of their own with no group row. Group rows are not table
// rows themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

struct PSIndexPath {
  std::size_t section = 0;
  std::size_t row = 0;
  bool operator==(const PSIndexPath&) const = default;
};

class PSSpecifierIndex {
 public:
  explicit PSSpecifierIndex(const PSSpecifierArray& specifiers);

  std::size_t numberOfSections() const { return sections_.size(); }
  std::size_t numberOfRows(std::size_t section) const;
  // The group row that starts a section; null for a leading section without one.
  std::shared_ptr<PSSpecifier> groupSpecifier(std::size_t section) const;
  std::shared_ptr<PSSpecifier> specifierAt(PSIndexPath path) const;
  // The list index of a table row, and back. Group rows have no index path.
  std::optional<std::size_t> indexForIndexPath(PSIndexPath path) const;
  std::optional<PSIndexPath> indexPathForIndex(std::size_t index) const;
  std::optional<PSIndexPath> indexPathForSpecifier(const PSSpecifier& specifier) const;
  // The section a group row starts.
  std::optional<std::size_t> sectionForGroup(const PSSpecifier& group) const;
  // The group a row belongs to (null in a leading section without one).
  std::shared_ptr<PSSpecifier> groupOf(const PSSpecifier& specifier) const;

 private:
  struct Section {
    std::optional<std::size_t> group;  // list index of the group row
    std::size_t first = 0;             // list index of the first table row
    std::size_t count = 0;
  };
  const PSSpecifierArray& specifiers_;
  std::vector<Section> sections_;
};

std::optional<std::size_t> indexOfSpecifier(const PSSpecifierArray& specifiers, const PSSpecifier& specifier);
std::optional<std::size_t> indexOfSpecifierID(const PSSpecifierArray& specifiers, std::string_view identifier);
std::shared_ptr<PSSpecifier> specifierForID(const PSSpecifierArray& specifiers, std::string_view identifier);

// Checks a list item of a radio group: the group's PSRadioGroupCheckedSpecifierKey moves
// to the item and the group's setter receives the item's PSValueKey. Answers the row
// that was checked before (null when none), so its cell can be unchecked; nothing
// changes, and null is answered, when the row is not in a radio group.
std::shared_ptr<PSSpecifier> PSSelectRadioItem(const PSSpecifierArray& specifiers, PSSpecifier& item);
// The row a radio group has checked: the one stored, else the one whose value equals
// the group's current value.
std::shared_ptr<PSSpecifier> PSCheckedRadioItem(const PSSpecifierArray& specifiers, PSSpecifier& group);

}  // namespace platform::settings
