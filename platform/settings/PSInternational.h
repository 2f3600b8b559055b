// The device's language and region, as the language and region pages change them.
//
// Languages are the "OrvekLanguages" array of the global preference domain, most
// preferred first; the region is the locale identifier under "OrvekLocale"
// ("<language>_<REGION>"). Each stored change is announced with
// bundle::kCurrentLocaleDidChangeNotification; a refused one is not.
#pragma once

#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/bundle/Localization.h"

namespace platform::settings {

inline constexpr const char* kLocaleKey = bundle::kLocaleKey;

class PSLanguageSelector {
 public:
  static PSLanguageSelector& shared();
  virtual ~PSLanguageSelector() = default;

  // The languages the system offers; the host sets them at start ("en" until then).
  virtual std::vector<std::string> systemLanguages() const;
  void setSystemLanguages(std::vector<std::string> languages) { system_ = std::move(languages); }
  virtual std::vector<std::string> preferredLanguages() const;
  // Puts the language first among the preferred ones (once). A language the system does
  // not offer is refused.
  virtual Status setLanguage(const std::string& language);

 private:
  std::vector<std::string> system_{"en"};
};

class PSLocaleSelector {
 public:
  static PSLocaleSelector& shared();
  virtual ~PSLocaleSelector() = default;

  // Two-letter region codes, sorted.
  virtual std::vector<std::string> availableLocaleIdentifiers() const;
  // The regions the region list offers: by default the identifiers above.
  virtual std::vector<std::string> availableRegionCodes() const { return availableLocaleIdentifiers(); }
  // The stored locale, else the first preferred language with region "US".
  virtual std::string currentLocaleIdentifier() const;
  // The region part of the current locale.
  virtual std::string currentRegionCode() const;
  // Keeps the current locale's language and takes the region. An unknown code is refused.
  virtual Status setLocaleFromRegionCode(const std::string& region);
};

}  // namespace platform::settings
