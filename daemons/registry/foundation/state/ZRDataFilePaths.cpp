/*
 * Builds the path of every state file from libraryDirectory(), the phone user's library folder
 * mapped under the device root. The state directory hangs off that folder and inStateDirectory()
 * appends a fixed file name to it, while the unpair trigger file goes into a sibling directory of
 * its own. The accessors only join names, so a returned path does not tell whether the file, or
 * the directory it should lie in, exists.
 */
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"

#include "platform/base/Files.h"

namespace quellind {

using std::filesystem::path;

namespace {
// Expects a relative name: with std::filesystem's operator/ an absolute one would replace the
// state directory instead of being appended to it.
path inStateDirectory(const char* name) { return ZRDataFilePaths::pathToVeskRegistryStateDirectory() / name; }
}  // namespace

path ZRDataFilePaths::libraryDirectory() { return platform::files::devicePath("/var/mobile/Library"); }

path ZRDataFilePaths::pathToVeskRegistryStateDirectory() { return _pathToVeskRegistryStateDirectory(); }

path ZRDataFilePaths::_pathToVeskRegistryStateDirectory() { return libraryDirectory() / "DeviceRegistry.state"; }

path ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory() {
  return libraryDirectory() / "DeviceRegistry.dontBackUp";
}

path ZRDataFilePaths::pathToVeskRegistryHistoryFile() { return inStateDirectory("history.plist"); }

path ZRDataFilePaths::pathToVeskRegistryHistorySecurePropertiesFile() {
  return inStateDirectory("historySecureProperties.plist");
}

path ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(const std::optional<platform::Uuid>& pairingID) {
  if (!pairingID) return inStateDirectory("activeStateMachine.plist");
  return pathToVeskRegistryStateDirectory() / ("stateMachine-" + pairingID->string() + ".plist");
}

// Without a UUID the path is recoveryState.bin, which differs from the per-pairing form in both
// stem and extension, so no pairing's file can land on the shared one.
path ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(const std::optional<platform::Uuid>& pairingID) {
  if (!pairingID) return _pathToRecoveryStateFile();
  return pathToVeskRegistryStateDirectory() / ("recoveryManager-" + pairingID->string() + ".plist");
}

path ZRDataFilePaths::_pathToRecoveryStateFile() { return inStateDirectory("recoveryState.bin"); }

path ZRDataFilePaths::pathToVeskRegistryMigrationRoutingSlip() { return inStateDirectory("MigrationRoutingSlip.archive"); }

path ZRDataFilePaths::pathToVeskRegistryClassAFile() { return inStateDirectory("ClassAFile.txt"); }

path ZRDataFilePaths::pathToVeskRegistryUDIDFile() { return inStateDirectory("UDIDChangeTracker.plist"); }

path ZRDataFilePaths::_pathToUnpairTriggerFile() {
  return _pathToVeskRegistryUnpairTriggerFileDirectory() / "deleteMeToUnpair2";
}

path ZRDataFilePaths::_pathToDevicePropertiesFile() { return inStateDirectory("properties.bin"); }

path ZRDataFilePaths::_pathToSecureDevicePropertiesFile() { return inStateDirectory("secureProperties.bin"); }

path ZRDataFilePaths::pathToKeepAliveFile() { return inStateDirectory("KeepAlive"); }

path ZRDataFilePaths::pathToTestsSettingsFile() { return inStateDirectory("tests.plist"); }

}  // namespace quellind
