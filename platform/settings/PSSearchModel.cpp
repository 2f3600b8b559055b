#include "platform/settings/PSSearchModel.h"

#include <algorithm>

#include "platform/bundle/Localization.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/PSSpecifierLoading.h"

namespace platform::settings {
namespace {

std::string escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // '&', '#', '=' and '%' would end or change the value; spaces and controls cannot stand in a URL.
    if (c <= 0x20 || c == '&' || c == '#' || c == '=' || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool marksPane(const PSSpecifier& row) {
  return row.property(PSSearchWatchAppSettingsBundleKey).boolValue() ||
         row.property(PSSearchInternalSettingsBundleKey).boolValue() || row.hasProperty(PSSpecifierSearchPlistKey);
}

}  // namespace

PSSearchModel& PSSearchModel::shared() {
  static PSSearchModel model;
  return model;
}

void PSSearchModel::addRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  if (!specifier || specifier->isGroup()) return;
  for (const Entry& entry : entries_) {
    if (entry.specifier == specifier) return;
  }
  entries_.push_back({specifier, bundle::foldCase(specifier->name()), nullptr});
  if (marksPane(*specifier)) addPaneRows(specifier);
}

void PSSearchModel::addPaneRows(const std::shared_ptr<PSSpecifier>& root) {
  auto bundle = PSBundleForSpecifier(*root);
  if (!bundle) return;
  std::string name = root->property(PSSpecifierSearchPlistKey).stringValue();
  if (name.empty()) name = bundle->hostPath().stem().string();
  // The rows are read for their titles only: no target, so no getter runs.
  Result<PSSpecifierPlist> rows = loadSpecifiersFromPlistName(name, {}, *bundle);
  if (!rows) return;
  for (const auto& row : rows->specifiers) {
    if (row->isGroup()) continue;
    entries_.push_back({row, bundle::foldCase(row->name()), root});
  }
}

void PSSearchModel::addRootSpecifiers(const PSSpecifierArray& specifiers) {
  for (const auto& specifier : specifiers) addRootSpecifier(specifier);
}

void PSSearchModel::removeRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.specifier == specifier || entry.root == specifier; });
}

void PSSearchModel::removeRootSpecifiers(const PSSpecifierArray& specifiers) {
  for (const auto& specifier : specifiers) removeRootSpecifier(specifier);
}

void PSSearchModel::replaceRootSpecifier(const std::shared_ptr<PSSpecifier>& old,
                                         const std::shared_ptr<PSSpecifier>& replacement) {
  if (!old || !replacement || old == replacement) return;
  // One entry a row: a replacement that is there already keeps its own place.
  const bool present = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.specifier == replacement; });
  if (present) {
    removeRootSpecifier(old);
    return;
  }
  for (Entry& entry : entries_) {
    if (entry.specifier == old) {
      entry.specifier = replacement;
      entry.folded = bundle::foldCase(replacement->name());
    }
    if (entry.root == old) entry.root = replacement;
  }
}

void PSSearchModel::reloadRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  for (Entry& entry : entries_) {
    if (entry.specifier == specifier) entry.folded = bundle::foldCase(specifier->name());
  }
}

void PSSearchModel::removeAllRootSpecifiers() { entries_.clear(); }

std::vector<PSSearchEntry> PSSearchModel::search(std::string_view text) const {
  std::vector<PSSearchEntry> results;
  std::string needle = bundle::foldCase(text);
  auto notBlank = std::find_if(needle.begin(), needle.end(), [](char c) { return c != ' ' && c != '\t'; });
  if (notBlank == needle.end()) return results;
  for (const Entry& entry : entries_) {
    if (entry.folded.find(needle) == std::string::npos) continue;
    std::string url = entry.root ? urlForSpecifierInPane(*entry.specifier, *entry.root) : urlForSpecifier(*entry.specifier);
    results.push_back({entry.specifier->name(), std::move(url), entry.specifier});
  }
  return results;
}

std::string PSSearchModel::urlForSpecifier(const PSSpecifier& specifier) const {
  return scheme_ + ":root=" + escaped(specifier.identifier());
}

std::string PSSearchModel::urlForSpecifierInPane(const PSSpecifier& specifier, const PSSpecifier& root) const {
  return urlForSpecifier(root) + "&path=" + escaped(specifier.identifier());
}

}  // namespace platform::settings
