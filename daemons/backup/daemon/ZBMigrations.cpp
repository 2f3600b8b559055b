/*
 * Moves settings between a device's synced domains, or from the device to the phone's own
 * defaults, once a restore has filled the device's store. Each migration first judges the backup's
 * age, then opens the domains it needs and synchronizes them before reading. It writes the copies
 * and clears the old values only after the destination has synchronized, so a failed store leaves
 * the source in place. The contact migration can also run the other way and write the phone's
 * settings in the legacy form for an older target.
 */
#include "daemons/backup/daemon/ZBMigrations.h"

#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace vorlind {

using platform::UserDefaults;
using platform::Value;

namespace {

const platform::log::Logger& migrationLog() { return platform::log::Logger::get("com.orvek.VeskBackup", "migration"); }

constexpr const char* kContactsDomain = "com.orvek.Kinlister";
constexpr const char* kScriveletDomain = "com.orvek.Jotline";
constexpr const char* kFitnessDomain = "com.orvek.vesklifestyle.privacy";
constexpr const char* kBulletinDomain = "com.orvek.bulletinboard.apps";

// Legacy key (form 2) and the platform's key (form 0) of each contact-name preference.
const std::pair<const char*, const char*> kNameKeys[] = {
    {"personNameOrdering", "NameOrder"},
    {"personShortNameFormatEnabled", "ShortNameEnabled"},
    {"personShortNameFormat", "ShortNameFormat"},
    {"personShortNamePreferNicknames", "ShortNamePreferNicknames"},
};

// Whether the backup is older than the threshold, by its version or its build.
bool backupPassesGate(const platform::backup::ZBBackup& backup, std::uint32_t threshold,
                      std::initializer_list<const char*> buildPrefixes) {
  // With a product name only the version counts, and an empty version packs to 0 and so passes.
  // Without one the build decides: "12S506" passes for the prefix "12S", while a missing build
  // becomes "" and matches no prefix.
  if (backup.productName) return ZBPackedVersion(backup.systemVersion) < threshold;
  const std::string build = backup.systemBuildVersion.value_or("");
  for (const char* prefix : buildPrefixes) {
    if (build.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::optional<platform::SyncedDomainAccessor> deviceDomain(const ZBMigrationTarget& target, const char* domain) {
  return platform::SyncedDomainAccessor::make(domain, target.pairingID.string(), target.store);
}

bool hasEntries(const Value& value) { return value.asArray() && !value.asArray()->empty(); }

}  // namespace

// Reads at most three dot-separated parts and leaves missing ones at 0, so "2.2" gives 0x20200,
// the same as "2.2.0". An empty string gives 0, which is older than any threshold here.
std::uint32_t ZBPackedVersion(const std::string& version) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::istringstream in(version);
  std::string part;
  for (int i = 0; i < 3 && std::getline(in, part, '.'); ++i) {
    std::uint32_t number = 0;
    for (char c : part) {
      // Digits after the first other character are ignored: "1b3" counts as 1.
      if (c < '0' || c > '9') break;
      // The cap at 255 keeps each part within its eight bits, so a large part cannot spill into
      // the one above. Applied after each digit, it also rules out overflow: the product never
      // passes 255 * 10 + 9.
      number = std::min<std::uint32_t>(255, number * 10 + static_cast<std::uint32_t>(c - '0'));
    }
    parts[i] = number;
  }
  return parts[0] << 16 | parts[1] << 8 | parts[2];
}

// Mirroring is the default: a domain that cannot be opened, an absent entry or one that is no
// dictionary all answer true. Only a true custom-settings flag answers false.
bool isDeviceMirroringDomain(const ZBMigrationTarget& target, const std::string& applicationDomain) {
  auto accessor = deviceDomain(target, kBulletinDomain);
  if (!accessor) return true;
  (void)accessor->synchronize();
  const Value settings = accessor->copyValue(applicationDomain);
  const platform::Dictionary* dictionary = settings.asDictionary();
  const Value* custom = dictionary ? dictionary->find("BPSVeskBulletinShowsCustomSettings") : nullptr;
  return !(custom && custom->boolValue());
}

void migrateLegacyContactPreferencesFromBackup(const platform::backup::ZBBackup& backup, const ZBMigrationTarget& target) {
  if (!backupPassesGate(backup, 0x20000, {"12S"})) return;
  // The target's version picks the direction. From 2.0.0 on the legacy values move to the
  // platform's domain; an older target gets them copied there if it has its own settings, or else
  // takes the phone's.
  const bool newer = target.version >= 0x20000;
  const bool mirrors = isDeviceMirroringDomain(target, kContactsDomain);
  auto legacy = deviceDomain(target, kContactsDomain);
  auto names = deviceDomain(target, kZBNamePreferencesDomain);
  if (!legacy || !names) return;
  (void)legacy->synchronize();
  if (newer || !mirrors) {
    std::vector<std::string> copied;
    for (const auto& [legacyKey, key] : kNameKeys) {
      Value value = legacy->copyValue(legacyKey);
      // Absent keys are skipped, so whatever the platform's domain already holds for them is not
      // overwritten with null.
      if (value.isNull()) continue;
      copied.push_back(legacyKey);
      (void)names->setValue(key, std::move(value));
    }
    if (copied.empty()) return;
    if (auto synced = names->synchronize(); !synced) {
      // The legacy values stay where they are: they are the only copy.
      migrationLog().error("Failed to store the name preferences: (%{public}@)", synced.error());
      return;
    }
    // An older target keeps its legacy values beside the copies; only a target at 2.0.0 or later
    // has them cleared.
    if (!newer) return;
    for (const auto& key : copied) (void)legacy->setValue(key, Value());
    (void)legacy->synchronize();
    return;
  }
  // An older device that mirrors the phone: the phone's settings in the legacy form.
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZBNamePreferencesDomain);
  for (const auto& [legacyKey, key] : kNameKeys) {
    const Value phone = defaults.copyAppValue(key, kZBNamePreferencesDomain);
    // The type of the default for an unset preference follows from the key's name:
    // ShortNameEnabled and ShortNamePreferNicknames become false, NameOrder and ShortNameFormat
    // become 0.
    const bool isFlag = std::string(key).find("Enabled") != std::string::npos ||
                        std::string(key).find("Nicknames") != std::string::npos;
    Value value = phone.isNull() ? (isFlag ? Value(false) : Value(0)) : phone;
    (void)legacy->setValue(legacyKey, std::move(value));
  }
  (void)legacy->synchronize();
}

void migrateLegacyScriveletPreferencesFromBackup(const platform::backup::ZBBackup& backup,
                                                 const ZBMigrationTarget& target) {
  if (!backupPassesGate(backup, 0x20200, {"12S", "13S"}) || target.version < 0x20200) return;
  auto device = deviceDomain(target, kScriveletDomain);
  if (!device) return;
  (void)device->synchronize();
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kScriveletDomain);
  std::vector<std::string> moved;
  for (const char* key : {"FriendList", "ETFriendGroupTitles"}) {
    const Value phone = defaults.copyAppValue(key, kScriveletDomain);
    Value fromDevice = device->copyValue(key);
    // A list already on the phone wins, and the device's copy then stays where it is. An empty or
    // missing list on the phone counts as none and is filled from the device.
    if (hasEntries(phone) || !hasEntries(fromDevice)) continue;
    (void)defaults.setAppValue(key, std::move(fromDevice), kScriveletDomain);
    moved.push_back(key);
  }
  constexpr const char* kFlag = "DidNormalizeFriendListDestinations";
  bool phoneHasFlag = false;
  (void)defaults.getAppBooleanValue(kFlag, kScriveletDomain, &phoneHasFlag);
  const Value deviceFlag = device->copyValue(kFlag);
  if (deviceFlag.asBool() && !phoneHasFlag) {
    (void)defaults.setAppValue(kFlag, Value(deviceFlag.boolValue()), kScriveletDomain);
    moved.push_back(kFlag);
  }
  // The phone's defaults must be stored before the device's values are cleared; if that fails, the
  // device still has them for another attempt.
  if (moved.empty() || !defaults.synchronize(kScriveletDomain)) return;
  for (const auto& key : moved) (void)device->setValue(key, Value());
  (void)device->synchronize();
}

void migrateFitnessPreferencesFromBackup(const platform::backup::ZBBackup& backup, const ZBMigrationTarget& target) {
  if (!backupPassesGate(backup, 0x20200, {"12S", "13S"}) || target.version < 0x20200) return;
  auto device = deviceDomain(target, kFitnessDomain);
  if (!device) return;
  (void)device->synchronize();
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kFitnessDomain);
  std::vector<std::string> moved;
  for (const char* key : {"EnableHeartRate", "EnableFitnessTracking"}) {
    bool phoneHas = false;
    (void)defaults.getAppBooleanValue(key, kFitnessDomain, &phoneHas);
    const Value value = device->copyValue(key);
    // A choice already made on the phone is kept, even when it is false: phoneHas tells whether
    // the key exists, not what it holds.
    if (!value.asBool() || phoneHas) continue;
    (void)defaults.setAppValue(key, Value(value.boolValue()), kFitnessDomain);
    moved.push_back(key);
  }
  if (moved.empty() || !defaults.synchronize(kFitnessDomain)) return;
  // Only the keys that were really carried over are cleared; a flag the phone already had stays on
  // the device too.
  for (const auto& key : moved) (void)device->setValue(key, Value());
  (void)device->synchronize();
}

}  // namespace vorlind
