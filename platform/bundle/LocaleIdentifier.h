// Locale identifiers taken apart and put together, and what the locale data says of them.
//
// An identifier is "<language>[_<Script>][_<REGION>][_<VARIANT>][@key=value;...]", for
// example "ar_EG@calendar=islamic;numbers=latn". Keywords are written in key order.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform::bundle {

struct LocaleComponents {
  std::string language, script, region, variant;
  // "calendar", "numbers", ...
  std::map<std::string, std::string> keywords;
  bool operator==(const LocaleComponents&) const = default;
};

LocaleComponents componentsFromLocaleIdentifier(std::string_view identifier);
std::string localeIdentifierFromComponents(const LocaleComponents& components);

// The identifier with its last part dropped ("en_GB" gives "en"); a bare language, an
// empty identifier and "root" give "root". Keywords are dropped.
std::string parentLocaleIdentifier(std::string_view identifier);
// The identifier with the script and region the language most likely has ("en" gives
// "en_Latn_US"); the identifier as it is when the data has nothing.
std::string localeIdentifierByAddingLikelySubtags(std::string_view identifier);
std::string canonicalLocaleIdentifier(std::string_view identifier);

// The numbering system the locale uses by default ("latn", "arab", ...).
std::string defaultNumberingSystemForLocale(std::string_view identifier);
// A numbering system's name in a locale's language; empty when the data has none.
std::string displayNameForNumberingSystem(std::string_view system, std::string_view inLocale);
// A calendar's name ("buddhist") in a locale's language; empty when the data has none.
std::string displayNameForCalendar(std::string_view calendar, std::string_view inLocale);

}  // namespace platform::bundle
