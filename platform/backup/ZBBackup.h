// The wrist-device backup and settings service's shared pieces: the backup record, where
// the backups live, the exclusion list, the error values, and the synced-preferences
// folders of a pairing data store that a backup captures.
//
// A record travels and is kept as a dictionary (toDictionary); fromDictionary reads one
// back with every key's type checked, and gives nothing for a record that is not sound
// (no canonical UUID, a key of the wrong type), so a damaged or hostile record is never
// half taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::backup {

inline constexpr const char* kZBErrorDomain = "ZBErrorDomain";
enum ZBErrorCode : std::int64_t {
  kZBErrorNoSuchBackup = 0,       // no backup with the given identifier in the index
  kZBErrorNoSuchDevice = 1,       // no paired device with the given pairing identifier
  kZBErrorInvalidParameters = 2,  // a required identifier is missing
  kZBErrorNoPairingDataStore = 3, // no pairing data store, or no accessor for a domain
  kZBErrorInvalidName = 4,        // a domain name that is not one plain path component
  kZBErrorDamagedBackup = 5,      // a stored backup that cannot be restored as it is
};

// The directory that holds every backup and the index.
std::filesystem::path ZBBackupDirectoryPath();
// The exclusion list among the service's resources.
std::filesystem::path ZBExclusionListPath();

// The synced-preferences service's own backup folder inside a pairing data store, and the
// folder that holds a pairing's synced domains (one "<domain>.plist" each).
inline constexpr const char* kZPSPathComponentsToBackupFolderWithinPairingDataStore = "PreferencesSync/Backup";
inline constexpr const char* kZPSSyncedDomainsFolder = "SyncedPrefs";
// The synced domains a pairing data store holds; names that are not plain path components
// are left out.
std::set<std::string> ZBSyncedDomainList(const std::filesystem::path& pairingDataStore);
// A name that is one plain path component: not empty, no "/" or NUL, not "." or "..", not
// hidden, at most 237 bytes.
bool ZBIsPlainPathComponent(std::string_view name);

struct ZBBackup {
  Uuid uuid;
  Date lastModificationDate;
  std::uint64_t sizeInBytes = 0;
  std::string name;
  std::optional<std::string> productType;
  std::optional<std::string> productName;
  std::string systemVersion;
  std::optional<std::string> systemBuildVersion;
  std::optional<std::string> marketingVersion;
  // The registry's values as it returns them; null when the device has none.
  Value deviceColor, deviceEnclosureColor, bottomEnclosureMaterial, topEnclosureMaterial, fcmMaterial,
      bcmWindowMaterial, coverGlassColor, housingColor, backingColor;
  bool diagnosticsOptInEnabled = false;
  bool locationOptInEnabled = false;

  std::string identifier() const { return uuid.string(); }
  Dictionary toDictionary() const;
  static std::optional<ZBBackup> fromDictionary(const Dictionary& dictionary);
  bool operator==(const ZBBackup&) const = default;
};

Error ZBError(ZBErrorCode code, std::string description);

}  // namespace platform::backup
