/*
 * Decides from a watch's registry properties, capabilities and synced settings whether an update
 * is running, whether another watch may join and whether automatic switching can work. The update
 * state rests on two values: the build stored in the watch's synced domain when the update began
 * and the build the registry reports now. TRVDeviceIsUpdating compares the two and removes a
 * record that has gone stale. The capability tests share one lookup, and their active-device forms
 * fetch the active watch first. Nothing is kept in memory between calls, so a changed device or
 * record shows in the next answer.
 */
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"

#include <cstdio>

#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {

namespace {

// Opens the settings domain of this one watch, addressed by its pairing ID and the path of its
// pairing store. Without a device or a pairing ID there is no domain, and the three functions
// below then store, remove or find nothing.
std::optional<platform::SyncedDomainAccessor> vazudaDomain(const ZRDevice& device) {
  if (!device || !device->pairingID()) return std::nullopt;
  const std::string store =
      device->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  return platform::SyncedDomainAccessor::make("com.orvek.Vazuda", device->pairingID()->string(), store);
}

}  // namespace

void TRVRecordUpdatingFromBuild(const ZRDevice& device) {
  const std::string build =
      device ? device->property(platform::registry::ZRDevicePropertySystemBuildVersion).valueOrNull().stringValue()
             : std::string();
  // An unknown build must not be stored: returning here leaves an earlier record as it was.
  if (build.empty()) return;
  if (auto domain = vazudaDomain(device)) {
    (void)domain->setValue(kTRVBuildWatchIsUpdatingFromKey, platform::Value(build));
    (void)domain->synchronize();
  }
}

// Writing a null value is what removes the key; a later read then gives an empty string, which
// TRVDeviceIsUpdating takes as no update.
void TRVClearUpdatingFromBuild(const ZRDevice& device) {
  if (auto domain = vazudaDomain(device)) {
    (void)domain->setValue(kTRVBuildWatchIsUpdatingFromKey, platform::Value());
    (void)domain->synchronize();
  }
}

std::string TRVUpdatingFromBuild(const ZRDevice& device) {
  auto domain = vazudaDomain(device);
  // No domain and no record look the same to the caller: both give an empty string.
  if (!domain) return {};
  (void)domain->synchronize();
  return domain->copyValue(kTRVBuildWatchIsUpdatingFromKey).stringValue();
}

namespace {

// A capability string that does not parse as a UUID counts as unsupported, without an error, so a
// mistyped constant would quietly turn its feature off. A null device, as when no watch is active,
// is false too.
bool supports(const ZRDevice& device, const char* capability) {
  const auto id = platform::Uuid::parse(capability);
  return device && id && device->supportsCapability(*id);
}

}  // namespace

bool TRVDeviceSupportsFlitoverPairing(const ZRDevice& device) { return supports(device, kTRVFlitoverPairingCapability); }
bool TRVDeviceSupportsFindingLock(const ZRDevice& device) { return supports(device, kTRVFindingLockCapability); }
bool TRVActiveDeviceSupportsFindingLock(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return TRVDeviceSupportsFindingLock(TRVActivePairedDevice(registry));
}
bool TRVDeviceSupportsLanguageLocaleExchange(const ZRDevice& device) {
  return supports(device, kTRVLanguageLocaleExchangeCapability);
}
bool TRVActiveDeviceSupportsInternalPing(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return supports(TRVActivePairedDevice(registry), kTRVInternalPingCapability);
}

bool TRVAutomaticSwitchingAvailable(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  // `valid` tells a missing setting from one that is off. With no usable value it stays false and
  // the tests go on; only a valid value of false ends them here.
  bool valid = false;
  const bool enabled = platform::UserDefaults::shared().getAppBooleanValue("EnableHopvane", kRegistryDomain, &valid);
  if (valid && !enabled) return false;
  if (!registry || registry->compatibilityState() != 4) return false;
  const auto paired = registry->getPairedDevices();
  if (paired.size() < 2) return false;
  // One watch that is null or too old rules out switching for the whole set: of three watches at
  // 2.2, 2.2 and 2.1, the last makes the answer false.
  for (const auto& device : paired) {
    if (!device || platform::registry::ZRBrelixVersionForRemoteDevice(*device) < platform::registry::kZRVersion2_2) {
      return false;
    }
  }
  return true;
}

// The question can change stored state. With a record of build A and a watch on A the answer is
// true; once the watch runs B, the record is removed and the answer is false, and the next call
// stops at the empty record.
bool TRVDeviceIsUpdating(const ZRDevice& device) {
  if (!device) return false;
  const std::string build =
      device->property(platform::registry::ZRDevicePropertySystemBuildVersion).valueOrNull().stringValue();
  // This must come before the comparison: an unknown current build would differ from the record
  // and clear it, although nothing shows that the update has ended.
  if (build.empty()) return false;
  const std::string from = TRVUpdatingFromBuild(device);
  if (from.empty()) return false;
  if (from == build) return true;
  TRVClearUpdatingFromBuild(device);
  return false;
}

void TRVPresentSwitchingDuringUpdateWarning(platform::ui::UIViewController& presenter, std::function<void()> completion) {
  using namespace platform::ui;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("SWITCHING_AND_UPDATES_WARNING_TITLE"),
                                                           TRVLocalizedString("SWITCHING_AND_UPDATES_WARNING_BODY"),
                                                           UIAlertControllerStyle::Alert);
  // The completion moves into the handler of the alert's only button, so it runs on the tap on OK
  // and not when the alert appears.
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Default,
                                                  [completion = std::move(completion)](UIAlertAction&) {
                                                    if (completion) completion();
                                                  }));
  mgb_vazuda_log().log("Presenting 'switch during update warning' alert");
  presenter.presentViewController(alert, true);
}

bool TRVFlitoverPairingAllowed(const std::shared_ptr<ZRAppRegistryInterface>& registry,
                               std::optional<platform::Error>* error) {
  if (!registry) return false;
  const auto paired = registry->getPairedDevices();
  // The empty test must come first, as front() needs at least one element. Only the first paired
  // watch is asked for the capability; later ones do not count.
  const bool capable = paired.empty() || TRVDeviceSupportsFlitoverPairing(paired.front());
  if (capable && registry->pairedDeviceCountIsLessThanMaxPairedDevices()) return true;
  if (error) {
    // `capable` alone picks the reason. A first watch without the capability gives
    // IncompatibleWatch even at the maximum; MaximumReached is left for a capable one.
    const auto code = capable ? TRVFlitoverPairingErrorMaximumReached : TRVFlitoverPairingErrorIncompatibleWatch;
    *error = platform::Error::withDescription(kTRVFlitoverPairingErrorDomain, code,
                                              capable ? "the most watches are paired" : "the paired watch takes no company");
  }
  return false;
}

std::string TRVConciseDebugDescription(const ZRDevice& device) {
  if (!device) return "[ZRDevice null]";
  // Strings are returned as they are and other types through description(), so numbers and
  // booleans can be logged by the same call.
  auto text = [&](const char* key) {
    const platform::Value value = device->property(key).valueOrNull();
    if (value.isNull()) return std::string("null");
    if (const std::string* s = value.asString()) return *s;
    return value.description();
  };
  const std::string productType = TRVProductTypeOfDevice(device);
  const platform::Value dmin = device->property(kTRVDevicePropertyDmin).valueOrNull();
  // A value that is absent or not a dictionary gives a null pointer here, and the entry then
  // prints as null.
  const platform::Dictionary* entries = dmin.asDictionary();
  const platform::Value top = entries ? entries->get("2") : platform::Value();
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(device.get()));
  // The values fill the placeholders by position, so a new field has to go into the same place in
  // both lists. An empty product type prints as null for the size too, without asking for a size
  // name.
  return TRVFormat(
      "[ZRDevice %@] Name: %@, AdvertisingID %@, Build: %@ Size: %@, DminTopEnclosure: %@ DeviceHousingColor: %@, Brand: %@, "
      "Paired %@, Active %@, ProductType: %@, PairingStorePath: %@",
      {address, text(platform::registry::ZRDevicePropertyName), text(platform::registry::ZRDevicePropertyAdvertisedName),
       text(platform::registry::ZRDevicePropertySystemBuildVersion),
       productType.empty() ? std::string("null") : platform::settings::BPSShortLocalizedVariantSizeForProductType(productType),
       top.isNull() ? std::string("null") : top.description(), text(kTRVDevicePropertyHousingColor),
       text(kTRVDevicePropertyDeviceBrand), text(platform::registry::ZRDevicePropertyIsPaired),
       text(platform::registry::ZRDevicePropertyIsActive), productType.empty() ? std::string("null") : productType,
       text(platform::registry::ZRDevicePropertyLocalPairingDataStorePath)});
}

}  // namespace vazuda
