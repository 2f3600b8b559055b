#include "platform/settings/PSSearchModel.h"

#include <algorithm>

#include "platform/bundle/Localization.h"

namespace platform::settings {

PSSearchModel& PSSearchModel::shared() {
  static PSSearchModel model;
  return model;
}

void PSSearchModel::addRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  if (!specifier || specifier->isGroup()) return;
  for (const Entry& entry : entries_) {
    if (entry.specifier == specifier) return;
  }
  entries_.push_back({specifier, bundle::foldCase(specifier->name())});
}

void PSSearchModel::addRootSpecifiers(const PSSpecifierArray& specifiers) {
  for (const auto& specifier : specifiers) addRootSpecifier(specifier);
}

void PSSearchModel::removeRootSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.specifier == specifier; });
}

void PSSearchModel::removeRootSpecifiers(const PSSpecifierArray& specifiers) {
  for (const auto& specifier : specifiers) removeRootSpecifier(specifier);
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
    results.push_back({entry.specifier->name(), urlForSpecifier(*entry.specifier), entry.specifier});
  }
  return results;
}

std::string PSSearchModel::urlForSpecifier(const PSSpecifier& specifier) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = scheme_ + ":root=";
  for (unsigned char c : specifier.identifier()) {
    // '&', '#', '=' and '%' would end or change the value; spaces and controls cannot stand in a URL.
    if (c <= 0x20 || c == '&' || c == '#' || c == '=' || c == '%' || c == 0x7f) {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xf];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

}  // namespace platform::settings
