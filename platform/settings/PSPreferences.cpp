#include "platform/settings/PSPreferences.h"

#include <cstdio>

#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"

namespace platform::settings {

Value PSReadPreferenceValue(const PSSpecifier& specifier) {
  const std::string* domain = specifier.property(PSDefaultsKey).asString();
  const std::string* key = specifier.property(PSKeyNameKey).asString();
  if (domain && key) {
    UserDefaults& defaults = UserDefaults::shared();
    (void)defaults.synchronize(*domain);
    Value stored = defaults.copyAppValue(*key, *domain);
    if (!stored.isNull()) return stored;
  }
  return specifier.property(PSDefaultValueKey);
}

Status PSWritePreferenceValue(const Value& value, const PSSpecifier& specifier) {
  const std::string* domain = specifier.property(PSDefaultsKey).asString();
  const std::string* key = specifier.property(PSKeyNameKey).asString();
  if (!domain || !key) {
    return Error::withDescription(kSettingsErrorDomain, kErrorNotBound,
                                  "row " + specifier.identifier() + " names no preference domain and key");
  }
  UserDefaults& defaults = UserDefaults::shared();
  if (Status written = defaults.setAppValue(*key, value, *domain); !written) {
    std::fprintf(stderr, "settings: cannot write %s in %s: %s\n", key->c_str(), domain->c_str(),
                 written.error().description().c_str());
    return written;
  }
  if (Status flushed = defaults.synchronize(*domain); !flushed) return flushed;
  if (const std::string* name = specifier.property(PSValueChangedNotificationKey).asString(); name && !name->empty()) {
    notify::post(*name);
  }
  return ok();
}

}  // namespace platform::settings
