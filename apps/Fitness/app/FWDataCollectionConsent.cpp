/*
 * Stores one boolean consent in a shared preference domain and delivers it to the paired watch,
 * with a pending mark in the app's own defaults bridging the two steps. A write sets the mark,
 * stores the value, then hands it to the sender, whose successful answer clears the mark. A later
 * resend starts from that mark and reads the value back from the domain. The first read may also
 * migrate an old key, going through the same write path.
 */
#include "apps/Fitness/app/FWDataCollectionConsent.h"

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace fitness {

using platform::UserDefaults;
using platform::Value;

namespace {

platform::log::Logger& consentLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// Each early exit reports an error through `done`, which leaves the caller's pending mark in place
// for a later attempt.
void sendThroughSyncService(bool value, std::function<void(platform::Status)> done) {
  // The registry is asked over the bus: never on the main queue.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([value, done = std::move(done)] {
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device.ok()) return done(device.error());
    // A successful registry answer can still hold no device, so the pointer is tested before its
    // pairing ID is read; both absences end in the same error below.
    const auto pairingID = *device ? (*device)->pairingID() : std::nullopt;
    if (!pairingID)
      return done(platform::Error::withDescription("com.orvek.Fitness.consent", 1, "no paired watch to receive the consent"));
    platform::Dictionary values;
    values.set(kFWDataCollectionEnabledKey, Value(value));
    platform::prefsync::ZPSSyncClient::shared().synchronizeValues(pairingID->string(), kFWVeskLifestyleDomain, std::move(values),
                                                                  {}, done);
  });
}

}  // namespace

bool FWIsInternalInstall() { return UserDefaults::shared().getAppBooleanValue(kFWInternalInstallKey, kFWDevicePropertiesDomain); }

FWDataCollectionConsent::FWDataCollectionConsent() : sender_(sendThroughSyncService) {}

// The first call can do more than read: a migrated value goes through `set`, which also marks it
// pending, sends it and posts the change notification.
std::optional<bool> FWDataCollectionConsent::preference() {
  auto& defaults = UserDefaults::shared();
  if (!migrated_) {
    // Set before the work, so a migration that fails is not tried again by this object; the old
    // key stays for another object to find.
    migrated_ = true;
    (void)defaults.synchronize(kFitnessDefaultsDomain);
    if (!defaults.copyAppValue(kFWOldDataCollectionKey, kFitnessDefaultsDomain).isNull()) {
      bool oldIsBoolean = false;
      const bool old = defaults.getAppBooleanValue(kFWOldDataCollectionKey, kFitnessDefaultsDomain, &oldIsBoolean);
      (void)defaults.synchronize(kFWVeskLifestyleDomain);
      bool exists = false;
      (void)defaults.getAppBooleanValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain, &exists);
      // The old key leaves only once its value is in the shared domain (or one was there);
      // an old value that is no boolean carries nothing.
      const bool carried = exists || !oldIsBoolean || set(old).ok();
      // The `||` chain stops early: with old true and a stored false, `exists` skips `set`, the
      // stored false wins and the old key is still removed.
      if (carried) {
        if (auto removed = defaults.setAppValue(kFWOldDataCollectionKey, Value(), kFitnessDefaultsDomain); !removed.ok())
          consentLog().error("The old consent key was not removed: %{public}@", removed.error().description());
      }
    }
  }
  (void)defaults.synchronize(kFWVeskLifestyleDomain);
  bool exists = false;
  const bool value = defaults.getAppBooleanValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain, &exists);
  // Keeps "never answered" distinct from a stored false.
  if (!exists) return std::nullopt;
  return value;
}

// The mark goes first: ending between the two writes leaves a mark without a new value, which a
// resend can settle, rather than a value nobody knows to send. Success means stored locally; a
// delivery failure is only logged.
platform::Status FWDataCollectionConsent::set(bool value) {
  auto& defaults = UserDefaults::shared();
  if (auto marked = defaults.setAppValue(kFWDataCollectionSyncPendingKey, Value(true), kFitnessDefaultsDomain); !marked.ok()) {
    consentLog().error("The consent was not stored: %{public}@", marked.error().description());
    return marked;
  }
  if (auto written = defaults.setAppValue(kFWDataCollectionEnabledKey, Value(value), kFWVeskLifestyleDomain); !written.ok()) {
    consentLog().error("The consent was not stored: %{public}@", written.error().description());
    (void)defaults.setAppValue(kFWDataCollectionSyncPendingKey, Value(), kFitnessDefaultsDomain);
    return written;
  }
  send(value);
  platform::notify::post(kFWDataCollectionSettingDidChangeNotification);
  return platform::Success{};
}

void FWDataCollectionConsent::resendIfPending() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kFitnessDefaultsDomain);
  if (!defaults.getAppBooleanValue(kFWDataCollectionSyncPendingKey, kFitnessDefaultsDomain)) return;
  (void)defaults.synchronize(kFWVeskLifestyleDomain);
  bool exists = false;
  const bool value = defaults.getAppBooleanValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain, &exists);
  if (!exists) {
    // Ended before the domain was written: nothing was stored, nothing to send.
    (void)defaults.setAppValue(kFWDataCollectionSyncPendingKey, Value(), kFitnessDefaultsDomain);
    return;
  }
  consentLog().log("The consent written by an earlier start goes to the watch again");
  // Uses `send`, not `set`: the value is already stored, so nothing is rewritten and no change is
  // posted.
  send(value);
}

void FWDataCollectionConsent::send(bool value) {
  // The callback captures only the value, not `this`, so a late answer does not depend on this
  // object still existing.
  sender_(value, [value](platform::Status status) {
    if (!status.ok()) {
      // The mark stays: the next start sends the key again.
      consentLog().error("The consent did not reach the sync service: %{public}@", status.error().description());
      return;
    }
    auto& defaults = UserDefaults::shared();
    (void)defaults.synchronize(kFWVeskLifestyleDomain);
    // Must be read after the call that fills it, hence its place right of `&&`; it keeps an absent
    // key from passing as a sent false.
    bool exists = false;
    // A newer value written meanwhile keeps its own mark until its own answer.
    if (defaults.getAppBooleanValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain, &exists) == value && exists)
      (void)defaults.setAppValue(kFWDataCollectionSyncPendingKey, Value(), kFitnessDefaultsDomain);
  });
}

}  // namespace fitness
