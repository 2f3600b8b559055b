// Settings search: the rows a search can find and how a found row is opened.
//
// The model keeps the root rows the host hands it (group rows are never kept) and
// answers the ones whose title holds the search text, compared without regard to case,
// in the order they were added. A result opens through the URL "<scheme>:root=<id>",
// which the host routes as it routes any settings URL.
//
// A root row that opens a pane bundle marked for the index (PSBundleRows.h) brings the
// pane's own rows along: those of the bundle's property list named by
// PSSpecifierSearchPlistKey (the bundle's name without one), found by their titles and
// opened through "<scheme>:root=<root id>&path=<row id>". They go with their root row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

struct PSSearchEntry {
  std::string title;
  std::string url;
  std::shared_ptr<PSSpecifier> specifier;
};

class PSSearchModel {
 public:
  static PSSearchModel& shared();

  void setURLScheme(std::string scheme) { scheme_ = std::move(scheme); }
  const std::string& urlScheme() const { return scheme_; }

  // Adding a row that is there already keeps one entry, in its first place.
  void addRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier);
  void addRootSpecifiers(const PSSpecifierArray& specifiers);
  void removeRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier);
  void removeRootSpecifiers(const PSSpecifierArray& specifiers);
  // Takes in a changed title or identifier of a row that is there.
  void reloadRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier);
  // A list rebuilt its rows: `replacement` takes the place of `old` (and of its pane rows'
  // root), with its title; nothing when `old` is not there.
  void replaceRootSpecifier(const std::shared_ptr<PSSpecifier>& old, const std::shared_ptr<PSSpecifier>& replacement);
  void removeAllRootSpecifiers();
  std::size_t rootSpecifierCount() const { return entries_.size(); }

  // Empty or blank text finds nothing.
  std::vector<PSSearchEntry> search(std::string_view text) const;
  // "<scheme>:root=<id>" with the identifier percent-escaped where it would end the value.
  std::string urlForSpecifier(const PSSpecifier& specifier) const;
  // "<scheme>:root=<root id>&path=<id>", both escaped as above.
  std::string urlForSpecifierInPane(const PSSpecifier& specifier, const PSSpecifier& root) const;

 private:
  struct Entry {
    std::shared_ptr<PSSpecifier> specifier;
    std::string folded;
    std::shared_ptr<PSSpecifier> root;  // for a pane's row, the root row that brought it
  };
  void addPaneRows(const std::shared_ptr<PSSpecifier>& root);
  std::vector<Entry> entries_;
  std::string scheme_ = "settings";
};

}  // namespace platform::settings
