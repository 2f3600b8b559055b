#include "daemons/pairing-helpers/morrind/state/PUActiveDevice.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/Device.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace morrind {

namespace reg = platform::registry;

std::shared_ptr<reg::ZRMutableDevice> PUActivePairedDevice() {
  auto device = reg::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
  if (!device.ok()) {
    PUDaemonLog().error("No active paired device from the registry: %{public}@", device.error().description());
    return nullptr;
  }
  if (!device.value()) PUDaemonLog().log("The registry has no active paired device");
  return device.value();
}

void PUInstallActiveDeviceProvider() {
  platform::settings::ZPSSetActiveDeviceProvider([]() -> std::optional<platform::settings::ZPSDevice> {
    auto device = PUActivePairedDevice();
    if (!device) return std::nullopt;
    auto id = device->pairingID();
    if (!id) {
      PUDaemonLog().error("The active paired device has no pairing identifier");
      return std::nullopt;
    }
    const std::string path =
        device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
    return platform::settings::ZPSDevice{*id, path};
  });
}

}  // namespace morrind
