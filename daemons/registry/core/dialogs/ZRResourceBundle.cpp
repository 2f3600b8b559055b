/*
 * Finds localized string tables on disk and works out which localizations suit the user's
 * languages. A bundle is found by identifier, lists its localization folders, and decodes one
 * table at a time into a dictionary that holds only strings. Ranking is kept apart from reading:
 * the language list from the environment and the ranking function give candidates, and the caller
 * then names one localization to load. The objects keep just a path and a development
 * localization, so each lookup goes back to the disk, and failures come back as an empty result.
 */
#include "daemons/registry/core/dialogs/ZRResourceBundle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace quellind {

namespace {

constexpr std::string_view kLocalizationSuffix = ".lproj";

// "en_GB.UTF-8@euro" -> "en-GB"; lower-case language, upper-case region.
std::string languageTag(std::string_view locale) {
  // Cuts the codeset and modifier. With neither present the search gives npos and substr keeps the
  // whole string.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// Form used for comparing only: "de_CH" and "DE-ch" both become "de-ch". Results handed to callers
// keep their original spelling, because that spelling names the folder.
std::string normalized(std::string_view tag) {
  std::string out(tag);
  std::replace(out.begin(), out.end(), '_', '-');
  // The lambda takes unsigned char because std::tolower is undefined for negative char values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "zh_Hant_TW" gives "zh"; a tag without a region comes back whole.
std::string languagePart(std::string_view tag) {
  auto normal = normalized(tag);
  return normal.substr(0, normal.find('-'));
}

// Guards names that are joined to a directory: a slash or ".." could lead out of it, and an
// embedded NUL would cut the path short at the system call.
bool isSinglePathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

ZRResourceBundle::ZRResourceBundle(std::filesystem::path path, std::string developmentLocalization)
    : path_(std::move(path)), developmentLocalization_(std::move(developmentLocalization)) {}

std::shared_ptr<ZRResourceBundle> ZRResourceBundle::bundleWithIdentifier(std::string_view identifier) {
  if (!isSinglePathComponent(identifier)) return nullptr;
  auto installed = platform::files::devicePath(kInstalledBundlesPhonePath) / std::string(identifier);
  if (platform::files::isDirectory(installed)) return std::make_shared<ZRResourceBundle>(installed);
#ifdef ZR_SOURCE_LOCALIZATION_BUNDLES
  auto shipped = std::filesystem::path(ZR_SOURCE_LOCALIZATION_BUNDLES) / std::string(identifier);
  if (platform::files::isDirectory(shipped)) return std::make_shared<ZRResourceBundle>(shipped);
#endif
  return nullptr;
}

std::vector<std::string> ZRResourceBundle::localizations() const {
  std::vector<std::string> out;
  std::error_code error;
  // A directory that cannot be opened sets the error and yields the end iterator, so the result is
  // an empty list.
  for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    // The strict size comparison leaves out a folder called just ".lproj", which would give an
    // empty localization name.
    if (name.size() > kLocalizationSuffix.size() && name.ends_with(kLocalizationSuffix) &&
        it->is_directory(error)) {
      out.push_back(name.substr(0, name.size() - kLocalizationSuffix.size()));
    }
  }
  // Directory iteration has no specified order, so sorting is what makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ZRResourceBundle::preferredLocalizationsFromArray(
    const std::vector<std::string>& available, std::string_view language) {
  std::vector<std::string> exact;
  std::vector<std::string> sameLanguage;
  if (language.empty()) return exact;
  const auto wanted = normalized(language);
  const auto wantedLanguage = languagePart(language);
  // For "de_CH" and {"de-AT", "de", "en", "de-ch"}, exact gets "de-ch" and sameLanguage gets
  // "de-AT", "de". The partition moves "de" forward, so the result is "de-ch", "de", "de-AT".
  for (const auto& localization : available) {
    if (normalized(localization) == wanted) {
      exact.push_back(localization);
    } else if (languagePart(localization) == wantedLanguage) {
      sameLanguage.push_back(localization);
    }
  }
  // Among the other regions, the bare language ("de" for "de-CH") comes first.
  std::stable_partition(sameLanguage.begin(), sameLanguage.end(),
                        [&](const std::string& l) { return normalized(l) == wantedLanguage; });
  exact.insert(exact.end(), sameLanguage.begin(), sameLanguage.end());
  return exact;
}

std::optional<platform::Dictionary> ZRResourceBundle::dictionaryForResource(std::string_view name,
                                                                                std::string_view type,
                                                                                std::string_view localization) const {
  if (!isSinglePathComponent(name) || !isSinglePathComponent(localization) || type.empty()) return std::nullopt;
  auto file = path_ / (std::string(localization) + std::string(kLocalizationSuffix)) /
              (std::string(name) + "." + std::string(type));
  auto data = platform::files::readFile(file);
  if (!data.ok()) return std::nullopt;
  auto decoded = platform::plist::decode(data.value());
  if (!decoded.ok() || !decoded.value().isDictionary()) return std::nullopt;
  platform::Dictionary texts;
  for (const auto& [key, value] : *decoded.value().asDictionary()) {
    if (value.isString()) texts.set(key, value);
  }
  return texts;
}

std::string ZRResourceBundle::localizedStringForKey(std::string_view key, std::string_view value,
                                                        std::string_view table) const {
  // A missing table and a missing key both end at the caller's fallback; no other localization is
  // tried.
  if (auto texts = dictionaryForResource(table, "strings", developmentLocalization_)) {
    if (const auto* text = texts->get(key).asString()) return *text;
  }
  return std::string(value);
}

std::vector<std::string> ZRPreferredLanguages() {
  // Applied after languageTag has cut the codeset, so "C.UTF-8" is rejected as "C".
  auto usable = [](std::string_view locale) { return !locale.empty() && locale != "C" && locale != "POSIX"; };
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto entry = rest.substr(0, colon);
      // "de_CH.UTF-8:C::en" yields "de-CH" and "en"; the C entry and the empty one are skipped.
      if (usable(languageTag(entry))) out.push_back(languageTag(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A list without a usable entry falls through to the locale variables.
    if (!out.empty()) return out;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* locale = std::getenv(variable);
    if (!locale || !*locale) continue;
    if (usable(languageTag(locale))) out.push_back(languageTag(locale));
    // The first non-empty variable decides even if it names no language: LC_ALL=C with LANG=de_DE
    // gives an empty list.
    break;
  }
  return out;
}

}  // namespace quellind
