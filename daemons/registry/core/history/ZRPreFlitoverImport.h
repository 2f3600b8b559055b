// The import of the earlier single-device layout, once per installation: its record of the
// one wrist device ("properties.bin", a ZRDataFile) at start-up, and the secure half of it
// ("secureProperties.bin", a ZRSecureDataFile) once the phone has been unlocked.
//
// Contract:
// - migrateFromPreFlitover() runs before the daemon loads its history. With no earlier
//   record (or an empty file) it does nothing and succeeds. Otherwise it takes the first
//   paired device of the record (else the first discovered one); with a pairing ID the
//   device is made active, its plain properties go into a new history (its secure ones
//   wait for the secure import), the record's state machine is written, naming the
//   pairing, to the pairing's slot file and the active one, and the earlier recovery
//   manager ("recoveryState.bin") is moved, with its steps given the device's Bluetooth
//   identity, to the pairing's recovery file. Then the new history is written (an empty
//   one when no device had a pairing ID) and the earlier record removed. Each write comes
//   before the removal, and a repeated import after a crash does the same again, so the
//   record is never lost before what it held is on disk.
// - A current-layout history already on disk is never replaced: the earlier record is then
//   left as it is (an import that crashed after its history write, or a record left behind
//   by something else) and nothing is imported.
// - An earlier record that is there but cannot be read or decoded is never taken as "no
//   device": it is set aside ("properties.bin.damaged") when it is damaged, and the history
//   unreadable mark is left (ZRHistoryStore), so the fresh history the daemon starts with
//   cleans up nothing on its word. The result is then a failure.
// - migrateFromPreFlitoverSecure() imports, for each device of the history whose Bluetooth
//   identifier the secure record knows, that device's secure values into the store and
//   their references into the device's record. Only secure properties come from it: the
//   plain ones were imported at start-up and may have changed since. The caller saves
//   history and store and only then removes the secure record
//   (removeSecurePropertiesFile), so that a failed save imports again at the next start.
//   A damaged secure record is set aside and nothing is imported.
// - Everything runs on the caller's thread (the registry daemon queue) and waits for the
//   file system. Nothing here raises.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Archive.h"
#include "platform/base/Value.h"
#include "platform/registry/Device.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

// The wrist device as the earlier layout's records hold it: archived as the registry device
// is, under a class name of its own.
class ZRDaemonDevice final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDaemonDevice";

  explicit ZRDaemonDevice(std::shared_ptr<platform::registry::ZRMutableDevice> device) : device_(std::move(device)) {}

  const std::shared_ptr<platform::registry::ZRMutableDevice>& device() const { return device_; }

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDaemonDevice> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<platform::registry::ZRMutableDevice> device_;
};

struct ZRPreFlitoverImportResult {
  bool success = true;
  // The device that was imported, when one had a pairing ID.
  std::optional<platform::Uuid> pairingID;
  // The earlier record's local property monitor (what the wrist device was last told of
  // the phone), for the daemon's own cache: the record it came from is gone.
  std::shared_ptr<platform::archive::Codable> localPropertyMonitor;
};

enum class ZRSecureImportOutcome {
  NothingToImport,  // no secure record, or none that can be read now (it stays)
  Imported,         // the values are in the store and the history; save, then remove the file
  Failed,           // the record is damaged (set aside)
};

class ZRPreFlitoverImport {
 public:
  // The earlier layout's files in the state directory.
  static std::filesystem::path propertiesFile(const std::filesystem::path& stateDirectory);
  static std::filesystem::path securePropertiesFile(const std::filesystem::path& stateDirectory);
  // True while the earlier layout's secure record exists.
  static bool isWaitingForSecureMigration(const std::filesystem::path& stateDirectory);

  // `stateDirectory` holds the history and the earlier records; the slot store writes the
  // state machines and reads the recovery managers where the daemon's slots find them (no
  // store: the record's machine and recovery manager are not carried over).
  static ZRPreFlitoverImportResult migrateFromPreFlitover(const std::filesystem::path& stateDirectory,
                                                          ZRSlotStore* slotStore);

  static ZRSecureImportOutcome migrateFromPreFlitoverSecure(const std::filesystem::path& stateDirectory,
                                                            platform::registry::ZRDeviceCollectionHistory& history,
                                                            platform::registry::ZRSecureDevicePropertyStore& secure);
  // Once the imported values are saved.
  static bool removeSecurePropertiesFile(const std::filesystem::path& stateDirectory);

  // One device change for the pairing, applied to the history: plain properties carry their
  // value, secure ones go into the store (when given; else they are dropped) and the record
  // keeps their reference. With `secureOnly` the plain properties are left out. A property
  // whose change cannot be made (a null value) is skipped. Says whether anything changed.
  static bool importPreFlitoverDeviceProperties(const platform::registry::ZRMutableDevice& legacyDevice,
                                                platform::registry::ZRDeviceCollectionHistory& history,
                                                platform::registry::ZRSecureDevicePropertyStore* secure,
                                                const platform::Uuid& pairingID, bool secureOnly = false);

  // Gives the steps of the earlier recovery manager the device's Bluetooth identity and
  // moves it to the pairing's recovery file. Without a Bluetooth identity the manager stays
  // where it is, as the active slot's. Always true, as the manager's own file stays
  // readable either way.
  static bool migrateRecoveryManager(ZRActiveRecoveryManager& manager, const platform::Uuid& pairingID,
                                     const std::optional<platform::Uuid>& bluetoothID);
};

}  // namespace quellind
