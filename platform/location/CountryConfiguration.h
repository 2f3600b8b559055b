// The location and maps service's country configuration: the country the phone is in,
// as an ISO 3166-1 two-letter code. A stand-in over the preference domain kDomain:
// "CountryCode" holds the code (absent: no country known); "CountryCodeUnreadable" set
// makes the code's text unobtainable, as a broken configuration would.
#pragma once

#include <optional>
#include <string>

namespace platform::location {

inline constexpr const char* kCountryConfigurationDomain = "com.orvek.geoservices";

struct CountryCode {
  bool known = false;                // a country is configured
  std::optional<std::string> text;  // its text, when it can be read
};

CountryCode currentCountryCode();

}  // namespace platform::location
