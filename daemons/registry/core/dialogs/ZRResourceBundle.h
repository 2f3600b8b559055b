// A resource bundle of localized string tables, and the user's preferred languages.
//
// A bundle is a directory holding one "<localization>.lproj" folder per localization
// ("en.lproj", "de-CH.lproj"); a string table "<table>.strings" inside one is a property
// list whose top is a dictionary of keys to texts. Entries that are not texts are ignored.
//
// Contract:
// - bundleWithIdentifier() finds a bundle installed under the device root at
//   "/System/Library/Bundles/<identifier>" (looked up on every call) and, for the bundles
//   this build ships, falls back to the copy in the source tree. Identifiers that cannot
//   name a single directory are refused.
// - A table that is missing, unreadable or not a dictionary of the expected form reads as
//   no table. Nothing here throws; nothing is cached, so a test may rewrite tables.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace quellind {

class ZRResourceBundle {
 public:
  static constexpr const char* kInstalledBundlesPhonePath = "/System/Library/Bundles";
  static constexpr const char* kDevelopmentLocalization = "en";

  explicit ZRResourceBundle(std::filesystem::path path,
                                std::string developmentLocalization = kDevelopmentLocalization);
  // Nothing when no such bundle exists.
  static std::shared_ptr<ZRResourceBundle> bundleWithIdentifier(std::string_view identifier);

  const std::filesystem::path& bundlePath() const { return path_; }
  const std::string& developmentLocalization() const { return developmentLocalization_; }
  // The localizations the bundle holds, sorted.
  std::vector<std::string> localizations() const;

  // The localizations of `available` that suit `language` best, best first: exact matches
  // (case and "-"/"_" do not matter) before those of the same language with another
  // region or none. Empty when none suits.
  static std::vector<std::string> preferredLocalizationsFromArray(const std::vector<std::string>& available,
                                                                  std::string_view language);

  // The table of one localization as a dictionary of texts, or nothing.
  std::optional<platform::Dictionary> dictionaryForResource(std::string_view name, std::string_view type,
                                                            std::string_view localization) const;
  // The text for the key in the table of the development localization, or `value` when
  // there is none.
  std::string localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) const;

 private:
  std::filesystem::path path_;
  std::string developmentLocalization_;
};

// The user's preferred languages, most preferred first, as language tags ("en-GB"): from
// LANGUAGE (a colon-separated list), else the first of LC_ALL, LC_MESSAGES and LANG that
// is set. The C and POSIX locales name no language.
std::vector<std::string> ZRPreferredLanguages();
using ZRPreferredLanguagesSource = std::function<std::vector<std::string>()>;

}  // namespace quellind
