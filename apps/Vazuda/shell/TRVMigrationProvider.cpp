#include "apps/Vazuda/shell/TRVMigrationProvider.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {

namespace settings = platform::settings;

namespace {

settings::BPSDeviceList listOf(const std::vector<ZRDevice>& devices) { return {devices.begin(), devices.end()}; }

void moveHere(const ZRDevice& device) {
  auto id = device ? device->pairingID() : std::nullopt;
  if (!id) return;
  const platform::Uuid pairingID = *id;
  mgb_vazuda_log().log("Granting migration consent to %@", ZRDeviceIDString(device));
  // The registry moves a consented device by itself (a second request from here would
  // race its own).
  ZRAppRegistry::sharedInstance()->setMigrationConsented(true, pairingID, nullptr);
}

}  // namespace

void TRVInstallMigrationProvider() { settings::BPSSetMigrationProvider(TRVRegistryMigrationProvider()); }

settings::BPSMigrationProvider TRVRegistryMigrationProvider() {
  return settings::BPSMigrationProvider{
      .migratableDevices = [] { return listOf(ZRAppRegistry::sharedInstance()->getMigrationDevices()); },
      .pendingMigrationDevices = [] { return listOf(ZRAppRegistry::sharedInstance()->getPendingMigrationDevices()); },
      .grantMigrationConsent =
          [](const settings::BPSDeviceList& devices) {
            for (const auto& device : devices) moveHere(device);
          },
  };
}

}  // namespace vazuda
