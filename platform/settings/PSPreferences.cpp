#include "platform/settings/PSPreferences.h"

#include <cstdio>

#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::settings {
namespace {

Status writePhoneValue(const Value& value, const std::string& domain, const std::string& key) {
  UserDefaults& defaults = UserDefaults::shared();
  if (Status written = defaults.setAppValue(key, value, domain); !written) {
    std::fprintf(stderr, "settings: cannot write %s in %s: %s\n", key.c_str(), domain.c_str(),
                 written.error().description().c_str());
    return written;
  }
  return defaults.synchronize(domain);
}

}  // namespace

Value PSReadPreferenceValue(const PSSpecifier& specifier) {
  const std::string* domain = specifier.property(PSDefaultsKey).asString();
  const std::string* key = specifier.property(PSKeyNameKey).asString();
  if (domain && key && specifier.property(BPSSyncedSettingKey).boolValue(false)) {
    const auto* options = specifier.object<PSSyncedRowOptions>(BPSSyncedRowOptionsKey);
    if (options && options->forcedValue) {
      if (auto forced = options->forcedValue()) return *forced;
    }
    if (options && options->read) return options->read();
    Value stored = ZPSDomainAccessor(*domain).objectForKey(*key);
    if (options && options->fromStored && !stored.isNull()) stored = options->fromStored(stored);
    // A switch reads as SyncedSetting<bool> does: a truth value, else its default.
    if (specifier.property(PSDefaultValueKey).isBool()) {
      if (auto on = stored.asBool()) return Value(*on);
    } else if (!stored.isNull()) {
      return stored;
    }
    if (options && options->defaultValue) return options->defaultValue();
  } else if (domain && key) {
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
  if (specifier.property(BPSSyncedSettingKey).boolValue(false)) {
    const auto* options = specifier.object<PSSyncedRowOptions>(BPSSyncedRowOptionsKey);
    if (options && options->write) {
      options->write(value);
      return ok();
    }
    const Value stored = options && options->toStored ? options->toStored(value) : value;
    if (Status written = ZPSWriteSyncedValues(*domain, {{*key, stored}}); !written) {
      std::fprintf(stderr, "settings: cannot write %s in the watch's %s: %s\n", key->c_str(), domain->c_str(),
                   written.error().description().c_str());
      return written;
    }
    if (options && options->afterWrite) options->afterWrite(value);
  } else if (Status written = writePhoneValue(value, *domain, *key); !written) {
    return written;
  }
  if (const std::string* name = specifier.property(PSValueChangedNotificationKey).asString(); name && !name->empty()) {
    notify::post(*name);
  }
  return ok();
}

}  // namespace platform::settings
