// Settings that wrist devices of older systems kept elsewhere, moved after a restore from a
// backup made on such a device: contact-name display preferences, the sketch-messaging
// friend list and two fitness privacy flags. Each runs only for a backup older than its
// threshold (or, without a product name, of a matching build), reports nothing, and never
// removes a value before its copy was stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/backup/ZBBackup.h"

namespace vorlind {

// "major.minor.patch" packed as major << 16 | minor << 8 | patch.
std::uint32_t ZBPackedVersion(const std::string& version);

struct ZBMigrationTarget {
  platform::Uuid pairingID;
  std::filesystem::path store;
  std::uint32_t version = 0;
};

// The platform's name preferences: the domain (the device's copy, and the phone's own), and
// its keys, which the name-format mapper maps the legacy keys onto.
inline constexpr const char* kZBNamePreferencesDomain = "com.orvek.NamePreferences";

bool isDeviceMirroringDomain(const ZBMigrationTarget& target, const std::string& applicationDomain);
void migrateLegacyContactPreferencesFromBackup(const platform::backup::ZBBackup& backup, const ZBMigrationTarget& target);
void migrateLegacyScriveletPreferencesFromBackup(const platform::backup::ZBBackup& backup, const ZBMigrationTarget& target);
void migrateFitnessPreferencesFromBackup(const platform::backup::ZBBackup& backup, const ZBMigrationTarget& target);

}  // namespace vorlind
