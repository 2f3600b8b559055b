/*
 * Reads and changes the preferred languages and the locale in the global preference domain. Both
 * setters follow one path: check the request against what is offered, write the value, then store
 * the domain and announce the change. A failure at any of these steps is returned to the caller
 * and nothing is announced. The selectors keep no copy of the current choice; only the list of
 * offered languages lives in the object.
 */
#include "platform/settings/PSInternational.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSPreferences.h"

namespace platform::settings {
namespace {

Status refused(std::string what) { return Error::withDescription(kSettingsErrorDomain, kErrorRefused, std::move(what)); }

// Stores the locale settings' domain and tells whoever reads them (the registry's property
// monitor among them).
Status storeAndAnnounce() {
  // Storing comes first so that a listener that reads the domain on the notification finds the new
  // value. The result of posting is dropped, since the change is already stored by then.
  Status stored = UserDefaults::shared().synchronize(bundle::kGlobalPreferencesDomain);
  if (stored) (void)notify::post(bundle::kCurrentLocaleDidChangeNotification);
  return stored;
}

}  // namespace

PSLanguageSelector& PSLanguageSelector::shared() {
  static PSLanguageSelector selector;
  return selector;
}

std::vector<std::string> PSLanguageSelector::systemLanguages() const { return system_; }

std::vector<std::string> PSLanguageSelector::preferredLanguages() const { return bundle::preferredLanguages(); }

Status PSLanguageSelector::setLanguage(const std::string& language) {
  const auto offered = systemLanguages();
  // The match is exact, including case and any region suffix.
  if (std::find(offered.begin(), offered.end(), language) == offered.end()) {
    return refused("the system does not offer the language " + language);
  }
  Array languages{Value(language)};
  // The other languages keep their order, and the chosen one is skipped so that it appears once.
  // With "en", "fr", "de" preferred, choosing "de" stores "de", "en", "fr".
  for (const std::string& other : preferredLanguages()) {
    if (other != language) languages.push_back(Value(other));
  }
  UserDefaults& defaults = UserDefaults::shared();
  if (Status set = defaults.setAppValue(bundle::kLanguagesKey, languages, bundle::kGlobalPreferencesDomain); !set) {
    return set;
  }
  return storeAndAnnounce();
}

PSLocaleSelector& PSLocaleSelector::shared() {
  static PSLocaleSelector selector;
  return selector;
}

std::vector<std::string> PSLocaleSelector::availableLocaleIdentifiers() const { return bundle::availableRegionCodes(); }

std::string PSLocaleSelector::currentLocaleIdentifier() const {
  UserDefaults& defaults = UserDefaults::shared();
  (void)defaults.synchronize(bundle::kGlobalPreferencesDomain);
  std::string stored = defaults.getAppStringValue(kLocaleKey, bundle::kGlobalPreferencesDomain);
  if (!stored.empty()) return stored;
  std::string language = bundle::preferredLanguages().front();
  // Only the language part is kept, so "zh-Hans" yields "zh" and the fallback locale is "zh_US".
  // This value is returned, not stored.
  language = language.substr(0, language.find_first_of("-_"));
  return language + "_US";
}

std::string PSLocaleSelector::currentRegionCode() const {
  std::string locale = currentLocaleIdentifier();
  // The last separator counts, so "zh-Hans_HK" gives "HK". A locale without a separator gives an
  // empty region.
  auto cut = locale.find_last_of("_-");
  return cut == std::string::npos ? std::string() : locale.substr(cut + 1);
}

Status PSLocaleSelector::setLocaleFromRegionCode(const std::string& region) {
  const auto regions = availableLocaleIdentifiers();
  // Binary search needs the list sorted, so an override of availableLocaleIdentifiers must keep
  // that order.
  if (!std::binary_search(regions.begin(), regions.end(), region)) return refused("unknown region " + region);
  std::string locale = currentLocaleIdentifier();
  auto cut = locale.find_last_of("_-");
  // Cutting at the last separator keeps a script: "zh-Hans_US" with region "HK" becomes
  // "zh-Hans_HK". The new separator is an underscore even if the old one was a hyphen.
  std::string language = cut == std::string::npos ? locale : locale.substr(0, cut);
  UserDefaults& defaults = UserDefaults::shared();
  if (Status set = defaults.setAppValue(kLocaleKey, language + "_" + region, bundle::kGlobalPreferencesDomain);
      !set) {
    return set;
  }
  return storeAndAnnounce();
}

}  // namespace platform::settings
