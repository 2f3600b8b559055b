/*
 * Stores each of two install choices as a boolean key in the synced domain of one paired device,
 * synchronizing it before the Status is returned.
 */
#include "platform/appinstall/BXLDeviceConnection.h"

#include "platform/base/UserDefaults.h"

namespace platform::appinstall {

namespace {

Status write(const char* key, bool value, const std::string& pairingID, const std::filesystem::path& store) {
  // An empty pairing ID or store path skips the accessor and ends in the same error 1 as an
  // accessor that cannot be made, with nothing written.
  auto domain = pairingID.empty() || store.empty() ? std::nullopt
                                                   : SyncedDomainAccessor::make(kBXLKivraStateDomain, pairingID, store);
  if (!domain) return Error::withDescription("com.orvek.braxild", 1, "The device has no pairing data store");
  Status set = domain->setValue(key, Value(value));
  // Synchronizing only after a successful set lets the first failure be the one the caller gets; a
  // success covers both steps.
  if (set.ok()) set = domain->synchronize();
  return set;
}

}  // namespace

BXLDeviceConnection& BXLDeviceConnection::sharedDeviceConnection() {
  static BXLDeviceConnection connection;
  return connection;
}

Status BXLDeviceConnection::setAllExistingAppsShouldBeInstalled(bool install, const std::string& pairingID,
                                                               const std::filesystem::path& pairingStorePath) {
  return write("InitiallyInstallAllExistingApps", install, pairingID, pairingStorePath);
}

Status BXLDeviceConnection::setAlwaysInstall(bool always, const std::string& pairingID,
                                             const std::filesystem::path& pairingStorePath) {
  return write("AlwaysInstall", always, pairingID, pairingStorePath);
}

}  // namespace platform::appinstall
