/*
 * Answers the settings host's questions about movable watches from the app's registry and passes
 * the user's consent on to it. Each answer asks the registry source afresh, so the installed
 * provider holds no registry of its own.
 */
#include "apps/Vazuda/shell/TRVMigrationProvider.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {

namespace settings = platform::settings;

namespace {

settings::BPSDeviceList listOf(const std::vector<ZRDevice>& devices) { return {devices.begin(), devices.end()}; }

// A null device, or one with no pairing ID, is passed over, since consent is recorded by that ID.
void moveHere(ZRAppRegistryInterface& registry, const ZRDevice& device) {
  auto id = device ? device->pairingID() : std::nullopt;
  if (!id) return;
  const platform::Uuid pairingID = *id;
  mgb_vazuda_log().log("Granting migration consent to %@", ZRDeviceIDString(device));
  // The registry moves a consented device by itself (a second request from here would
  // race its own).
  registry.setMigrationConsented(true, pairingID, nullptr);
}

}  // namespace

void TRVInstallMigrationProvider(TRVMigrationRegistry registry) {
  settings::BPSSetMigrationProvider(TRVRegistryMigrationProvider(std::move(registry)));
}

settings::BPSMigrationProvider TRVRegistryMigrationProvider(TRVMigrationRegistry registry) {
  // Calling an empty std::function throws, so a missing source is replaced by one that yields no
  // registry and takes the same path as an app that has gone.
  if (!registry) registry = [] { return std::shared_ptr<ZRAppRegistryInterface>(); };
  // An app that has gone answers that nothing can move.
  return settings::BPSMigrationProvider{
      .migratableDevices =
          [registry] {
            auto current = registry();
            return current ? listOf(current->getMigrationDevices()) : settings::BPSDeviceList{};
          },
      .pendingMigrationDevices =
          [registry] {
            auto current = registry();
            return current ? listOf(current->getPendingMigrationDevices()) : settings::BPSDeviceList{};
          },
      .grantMigrationConsent =
          [registry](const settings::BPSDeviceList& devices) {
            auto current = registry();
            if (!current) return;
            // One registry, held by current, serves the whole batch.
            for (const auto& device : devices) moveHere(*current, device);
          },
  };
}

}  // namespace vazuda
