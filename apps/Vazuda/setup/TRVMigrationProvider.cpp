/*
 * Supplies the settings code with the app's answers about watches that can migrate to this phone,
 * and carries the migrations out. Two queries filter the app registry's devices afresh on each
 * call, the pending one narrowing the migratable one by recorded consent. Granting consent takes a
 * device list, records consent for each device with a pairing ID and then begins its migration.
 * Nothing is offered until the provider has been installed.
 */
#include "apps/Vazuda/setup/TRVMigrationProvider.h"

#include <algorithm>
#include <chrono>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

namespace reg = platform::registry;
namespace settings = platform::settings;

namespace {

// A whole migration runs before the daemon answers its begin.
constexpr std::chrono::seconds kMigrationAnswerWait{600};

// Requires all three: the device is archived, lists the migration capability and has key revision
// exactly 1. A capable archived device at revision 2 is therefore left out.
bool canMoveHere(const reg::ZRMutableDevice& device) {
  static const platform::Uuid capability = *platform::Uuid::parse(kTRVMigrationCapability);
  if (!device.property(reg::ZRDevicePropertyIsArchived).valueOrNull().boolValue()) return false;
  const platform::Value listed = device.property(reg::ZRDevicePropertyCapabilities).valueOrNull();
  const auto* capabilities = listed.asArray();
  const bool capable = capabilities && std::any_of(capabilities->begin(), capabilities->end(), [](const platform::Value& v) {
                         return v.asUuid() == capability;
                       });
  return capable && device.property(reg::ZRDevicePropertyMigrationKeyRevision).valueOrNull().asInt64() == 1;
}

settings::BPSDeviceList devicesWhere(bool (*test)(const reg::ZRMutableDevice&)) {
  settings::BPSDeviceList devices;
  for (const auto& device : ZRAppRegistry::sharedInstance()->getAllDevices()) {
    if (device && test(*device)) devices.push_back(device);
  }
  return devices;
}

// Consent alone is not enough: a consented device that is no longer archived drops out of the
// pending list.
bool awaitsItsMove(const reg::ZRMutableDevice& device) {
  return canMoveHere(device) && device.property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
}

// Does not repeat the eligibility test, so callers choose the devices.
void moveHere(const settings::BPSDeviceList& devices) {
  // A client of its own, whose time limit covers a whole migration; it lives until the
  // last answer came.
  auto registry = reg::ZRPairedDeviceRegistry::create(kMigrationAnswerWait);
  for (const auto& device : devices) {
    const auto id = device ? device->pairingID() : std::nullopt;
    if (!id) continue;
    auto consent = registry->privateService().call(reg::ZRPrivateService::kSetMigrationConsented, true,
                                                   std::optional<platform::Uuid>(*id));
    // One failure does not stop the rest: if the second of three devices fails here, the first and
    // third still begin.
    if (!consent.ok()) {
      mgb_setup_log().error("Migration consent for %@ failed: %@", id->string(), consent.error());
      continue;
    }
    mgb_setup_log().log("Beginning migration of %@", id->string());
    // The outcome arrives in the callback and is only logged; callers get no result. The ID is
    // captured by value because the loop's own copy may be gone by then.
    registry->service().call(reg::ZRPublicService::kBeginMigration, std::optional<platform::Uuid>(*id),
                             [registry, id = *id](const auto& answer) {
                               if (!answer.ok()) {
                                 mgb_setup_log().error("Migration of %@ failed: %@", id.string(), answer.error());
                               } else {
                                 mgb_setup_log().log("Migration of %@ ended", id.string());
                               }
                             });
  }
}

}  // namespace

settings::BPSMigrationProvider TRVRegistryMigrationProvider() {
  return {.migratableDevices = [] { return devicesWhere(canMoveHere); },
          .pendingMigrationDevices = [] { return devicesWhere(awaitsItsMove); },
          .grantMigrationConsent = moveHere};
}

void TRVInstallMigrationProvider() { settings::BPSSetMigrationProvider(TRVRegistryMigrationProvider()); }

}  // namespace vazuda
