// The one place that knows the names of the registry daemon's state files.
//
// Everything lies in the library folder of the phone's user, "/var/mobile/Library" mapped
// under the device root (platform::files::devicePath): the state directory
// "DeviceRegistry.state" and, apart from it, "DeviceRegistry.dontBackUp" for the unpair
// trigger file. Every accessor computes its path afresh, so a test may move the device
// root between calls.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/base/Value.h"

namespace quellind {

class ZRDataFilePaths {
 public:
  static std::filesystem::path libraryDirectory();

  static std::filesystem::path pathToVeskRegistryStateDirectory();
  static std::filesystem::path _pathToVeskRegistryStateDirectory();
  static std::filesystem::path _pathToVeskRegistryUnpairTriggerFileDirectory();

  static std::filesystem::path pathToVeskRegistryHistoryFile();
  static std::filesystem::path pathToVeskRegistryHistorySecurePropertiesFile();
  // A pairing's own file with a UUID, the active slot's without.
  static std::filesystem::path pathToVeskRegistryHistoryActiveStateMachineFile(
      const std::optional<platform::Uuid>& pairingID);
  static std::filesystem::path pathToVeskRegistryHistoryRecoveryManagerFile(
      const std::optional<platform::Uuid>& pairingID);
  static std::filesystem::path _pathToRecoveryStateFile();
  static std::filesystem::path pathToVeskRegistryMigrationRoutingSlip();
  static std::filesystem::path pathToVeskRegistryClassAFile();
  static std::filesystem::path pathToVeskRegistryUDIDFile();
  static std::filesystem::path _pathToUnpairTriggerFile();
  // The earlier single-device layout, read once by the import.
  static std::filesystem::path _pathToDevicePropertiesFile();
  static std::filesystem::path _pathToSecureDevicePropertiesFile();
  // The transaction logger's marker and the internal test settings read at start-up.
  static std::filesystem::path pathToKeepAliveFile();
  static std::filesystem::path pathToTestsSettingsFile();
};

}  // namespace quellind
