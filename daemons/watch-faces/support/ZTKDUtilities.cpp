#include "daemons/watch-faces/support/ZTKDUtilities.h"

#include <utility>

#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/DeviceCollection.h"

namespace hostrand {
namespace {
// The registry client's process-wide one: the daemon keeps no client of its own.
std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry() {
  return platform::registry::ZRPairedDeviceRegistry::sharedInstance();
}
}  // namespace

std::shared_ptr<platform::registry::ZRMutableDevice> ZTKDActiveDevice() {
  auto device = registry()->getActiveDevice();
  return device.ok() ? device.value() : nullptr;
}

std::optional<platform::Uuid> ZTKDActiveDevicePairingID() {
  auto device = ZTKDActiveDevice();
  return device ? device->pairingID() : std::nullopt;
}

std::optional<std::set<platform::Uuid>> ZTKDAllPairingIDs() {
  auto snapshot = registry()->getDeviceCollection();
  if (!snapshot.ok() || !snapshot.value().collection) return std::nullopt;
  auto ids = snapshot.value().collection->allPairingIDs();
  return std::set<platform::Uuid>(ids.begin(), ids.end());
}

std::shared_ptr<const platform::registry::ZRMutableDevice> ZTKDDeviceForPairingID(const platform::Uuid& pairingID) {
  auto snapshot = registry()->getDeviceCollection();
  if (!snapshot.ok() || !snapshot.value().collection) return nullptr;
  const auto& collection = *snapshot.value().collection;
  return std::as_const(collection)[pairingID];
}

bool ZTKDIsCompanionAppInstalled() {
  platform::Value removed =
      platform::UserDefaults::shared().copyAppValue("UninstalledApplications", "com.orvek.LaunchServices");
  if (const platform::Array* names = removed.asArray()) {
    for (const auto& name : *names) {
      if (name.stringValue() == "com.orvek.Vazuda") return false;
    }
  }
  return true;
}

}  // namespace hostrand
