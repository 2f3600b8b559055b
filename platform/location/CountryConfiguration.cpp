/*
 * Reads the preferences on each call and maps them to three outcomes: no country, a known country
 * without its text, or a known country with it.
 */
#include "platform/location/CountryConfiguration.h"

#include "platform/base/UserDefaults.h"

namespace platform::location {

CountryCode currentCountryCode() {
  auto& defaults = platform::UserDefaults::shared();
  const platform::Value code = defaults.copyAppValue("CountryCode", kCountryConfigurationDomain);
  if (code.isNull()) return {};
  if (defaults.getAppBooleanValue("CountryCodeUnreadable", kCountryConfigurationDomain) || !code.asString()) {
    return {true, std::nullopt};
  }
  return {true, std::string(*code.asString())};
}

}  // namespace platform::location
