// Where the phone's own device properties come from: the values the local property
// monitor caches and reports to the wrist device.
//
// Contract:
// - readProperties() answers the properties as they stand now. A key that is missing, or
//   present with the null value, has no value now. Every value is of a kind the property
//   packing carries (string, number, array of strings), never a date or another kind the
//   link drops.
// - A provider is called on the registry daemon queue only, so it needs no lock; a read
//   may touch files and the preference store but never waits on that queue.
//
// The host provider reads what a Linux host offers in a stable way:
//   name                  the host name
//   productType           nothing on a host: "Unknown"
//   regionCode            the territory of the current locale, else "Unknown"
//   currentUserLocale     "OrvekLocale" of the domain ".GlobalPreferences", else the
//                         locale of the environment (LC_ALL, then LANG); the C locale
//                         reads as "en_US_POSIX"
//   preferredLanguages    "OrvekLanguages" of ".GlobalPreferences", else LANGUAGE of
//                         the environment, else the language of the current locale
//   marketingVersion      VERSION_ID of /etc/os-release, or no value
//   isInternalInstall     ZRIsInternalInstall()
// Each of these may be set instead in the preference domain
// "com.orvek.VeskRegistry.localProperties" under the property key itself (a device name
// for a demo, say); an entry of the wrong type is logged by key and ignored. Both
// preference domains are synchronised before each read, so a value another process wrote
// is seen at the next poll.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/bundle/Localization.h"

#include "daemons/registry/protocol/ZRPropertyValue.h"

namespace quellind {

using registry::protocol::ZRPropertyDictionary;
using registry::protocol::ZRPropertyValue;

// Property keys of the phone that the registry names do not hold yet. The wrist device
// reads the same strings.
inline constexpr const char* ZRDevicePropertyProductType = "productType";
inline constexpr const char* ZRDevicePropertyRegionCode = "regionCode";
inline constexpr const char* ZRDevicePropertyCurrentUserLocale = "currentUserLocale";
inline constexpr const char* ZRDevicePropertyPreferredLanguages = "preferredLanguages";

// Overrides of the host's values, keyed by property key.
inline constexpr const char* kZRLocalPropertiesDefaultsDomain = "com.orvek.VeskRegistry.localProperties";
// The platform's locale settings, where its settings pages store them.
inline constexpr const char* kZRPlatformPreferencesDomain = platform::bundle::kGlobalPreferencesDomain;
inline constexpr const char* kZRPlatformLocaleKey = platform::bundle::kLocaleKey;        // string
inline constexpr const char* kZRPlatformLanguagesKey = platform::bundle::kLanguagesKey;  // array of strings

// What a string property reads as when its source has no answer.
inline constexpr const char* kZRUnknownPropertyString = "Unknown";

class ZRLocalPropertyProvider {
 public:
  virtual ~ZRLocalPropertyProvider() = default;
  virtual ZRPropertyDictionary readProperties() = 0;
  // Query key -> property key of the properties the device-property query can tell of
  // updates; filled by reads, so it may be empty before the first one.
  virtual const std::map<std::string, std::string>& updateNames() const {
    static const std::map<std::string, std::string> none;
    return none;
  }
};

// The host's sources, replaceable for tests. Empty functions mean the real ones.
struct ZRHostPropertySources {
  // The host name, or none.
  std::function<std::optional<std::string>()> hostName;
  // An environment variable, or none when unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  std::filesystem::path osReleasePath = "/etc/os-release";
};

class ZRHostPropertyProvider final : public ZRLocalPropertyProvider {
 public:
  explicit ZRHostPropertyProvider(ZRHostPropertySources sources = {});
  ZRPropertyDictionary readProperties() override;

 private:
  ZRHostPropertySources sources_;
};

}  // namespace quellind
