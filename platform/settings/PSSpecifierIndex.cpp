/*
 * Maps between positions in a flat row list and section and row pairs, and keeps radio groups on
 * top of that mapping. The constructor makes one pass to build the sections, and the lookups then
 * work from those ranges. The index refers to the caller's array without copying it, so the array
 * must outlive the index and stay unchanged while it is used. The radio functions build a
 * short-lived index for each call.
 */
#include "platform/settings/PSSpecifierIndex.h"

namespace platform::settings {

// For the list row, group, row, row, the sections become {no group, first 0, count 1} and {group
// 1, first 2, count 2}. A group with nothing after it keeps a count of 0.
PSSpecifierIndex::PSSpecifierIndex(const PSSpecifierArray& specifiers) : specifiers_(specifiers) {
  for (std::size_t i = 0; i < specifiers.size(); ++i) {
    if (specifiers[i]->isGroup()) {
      sections_.push_back(Section{i, i + 1, 0});
    } else {
      if (sections_.empty()) sections_.push_back(Section{std::nullopt, i, 0});
      ++sections_.back().count;
    }
  }
}

std::size_t PSSpecifierIndex::numberOfRows(std::size_t section) const {
  return section < sections_.size() ? sections_[section].count : 0;
}

std::shared_ptr<PSSpecifier> PSSpecifierIndex::groupSpecifier(std::size_t section) const {
  if (section >= sections_.size() || !sections_[section].group) return nullptr;
  return specifiers_[*sections_[section].group];
}

std::optional<std::size_t> PSSpecifierIndex::indexForIndexPath(PSIndexPath path) const {
  if (path.section >= sections_.size() || path.row >= sections_[path.section].count) return std::nullopt;
  // With the sections of that example, section 1 row 1 is list index 2 + 1 = 3.
  return sections_[path.section].first + path.row;
}

std::shared_ptr<PSSpecifier> PSSpecifierIndex::specifierAt(PSIndexPath path) const {
  auto index = indexForIndexPath(path);
  return index ? specifiers_[*index] : nullptr;
}

std::optional<PSIndexPath> PSSpecifierIndex::indexPathForIndex(std::size_t index) const {
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    // A group's own index lies just before its section's first row, so it falls in no range and
    // gets no path.
    if (index >= section.first && index < section.first + section.count) return PSIndexPath{s, index - section.first};
  }
  return std::nullopt;
}

std::optional<PSIndexPath> PSSpecifierIndex::indexPathForSpecifier(const PSSpecifier& specifier) const {
  auto index = indexOfSpecifier(specifiers_, specifier);
  return index ? indexPathForIndex(*index) : std::nullopt;
}

std::optional<std::size_t> PSSpecifierIndex::sectionForGroup(const PSSpecifier& group) const {
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    if (sections_[s].group && specifiers_[*sections_[s].group].get() == &group) return s;
  }
  return std::nullopt;
}

std::shared_ptr<PSSpecifier> PSSpecifierIndex::groupOf(const PSSpecifier& specifier) const {
  auto path = indexPathForSpecifier(specifier);
  return path ? groupSpecifier(path->section) : nullptr;
}

std::optional<std::size_t> indexOfSpecifier(const PSSpecifierArray& specifiers, const PSSpecifier& specifier) {
  for (std::size_t i = 0; i < specifiers.size(); ++i) {
    // Rows match by address, so another object with the same identifier is not found.
    if (specifiers[i].get() == &specifier) return i;
  }
  return std::nullopt;
}

// With duplicate identifiers the first row wins.
std::optional<std::size_t> indexOfSpecifierID(const PSSpecifierArray& specifiers, std::string_view identifier) {
  for (std::size_t i = 0; i < specifiers.size(); ++i) {
    if (specifiers[i]->identifier() == identifier) return i;
  }
  return std::nullopt;
}

std::shared_ptr<PSSpecifier> specifierForID(const PSSpecifierArray& specifiers, std::string_view identifier) {
  auto index = indexOfSpecifierID(specifiers, identifier);
  return index ? specifiers[*index] : nullptr;
}

std::shared_ptr<PSSpecifier> PSSelectRadioItem(const PSSpecifierArray& specifiers, PSSpecifier& item) {
  PSSpecifierIndex index(specifiers);
  auto group = index.groupOf(item);
  if (!group || !group->property(PSIsRadioGroupKey).boolValue()) return nullptr;
  // Read before the group's stored item changes; afterwards the lookup would answer the new item
  // itself.
  auto previous = PSCheckedRadioItem(specifiers, *group);
  // The item must already be owned by a shared_ptr, or shared_from_this throws.
  auto self = item.shared_from_this();
  // Stored weakly, so the group does not keep the row alive; PSCheckedRadioItem reads it back as
  // this same type.
  group->setObject(PSRadioGroupCheckedSpecifierKey, std::weak_ptr<PSSpecifier>(self));
  // Choosing the row that is already checked does not call the setter, and null is answered
  // because no other cell needs unchecking.
  if (previous.get() != &item) group->performSetter(item.property(PSValueKey));
  return previous.get() == &item ? nullptr : previous;
}

std::shared_ptr<PSSpecifier> PSCheckedRadioItem(const PSSpecifierArray& specifiers, PSSpecifier& group) {
  if (const auto* stored = group.object<std::weak_ptr<PSSpecifier>>(PSRadioGroupCheckedSpecifierKey)) {
    // A stored row that has been destroyed falls through to the getter's value.
    if (auto checked = stored->lock()) return checked;
  }
  if (!group.hasGetter()) return nullptr;
  Value current = group.performGetter();
  PSSpecifierIndex index(specifiers);
  auto section = index.sectionForGroup(group);
  if (!section || current.isNull()) return nullptr;
  for (std::size_t row = 0; row < index.numberOfRows(*section); ++row) {
    auto item = index.specifierAt({*section, row});
    if (item->property(PSValueKey) == current) return item;
  }
  return nullptr;
}

}  // namespace platform::settings
