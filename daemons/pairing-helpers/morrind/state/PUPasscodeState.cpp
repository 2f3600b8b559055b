#include "daemons/pairing-helpers/morrind/state/PUPasscodeState.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/DeviceProperties.h"
#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PUDefinitions.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace morrind {

namespace pu = platform::pairedunlock;
using platform::device::ProfileConnection;

namespace {
const std::shared_ptr<platform::dispatch::Queue>& settingSyncQueue() {
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.morrin.wristdetection-sync");
  return queue;
}
}  // namespace

void PUPasscodeState::waitForSettingSyncs() { settingSyncQueue()->sync([] {}); }

bool PUPasscodeState::hasPasscode() { return ProfileConnection::sharedConnection().isPasscodeSet(); }

bool PUPasscodeState::isLocked() { return platform::keybag::isLocked(); }

bool PUPasscodeState::isUnlockOnly() {
  return hasPasscode() && ProfileConnection::sharedConnection().unlockScreenType() == 2;
}

bool PUPasscodeState::wristDetectDisabledPreference() {
  return platform::UserDefaults::shared().getAppBooleanValue(kPUDisableWristDetectionKey, kPUWristDetectionDomain);
}

bool PUPasscodeState::isWristDetectionDisabled() { return wristDetectDisabledPreference(); }

bool PUPasscodeState::hasSEP() { return platform::device::TBGetBoolAnswer(platform::device::kPropertyHasSEP); }

std::shared_ptr<PUProtoPasscodeState> PUPasscodeState::toProtobuf() {
  auto record = std::make_shared<PUProtoPasscodeState>();
  const bool passcode = hasPasscode();
  record->hasPasscode = passcode;
  record->isLocked = isLocked();
  record->isUnlockOnly = passcode && isUnlockOnly();
  record->isWristDetectionEnabled.set(passcode && !isWristDetectionDisabled());
  return record;
}

void PUPasscodeState::setWristDetectionDisabled(bool disabled, const ErrorCompletion& completion) {
  auto& log = PUDaemonLog();
  log.info("setting wrist detection disabled to %{public}@", disabled ? "YES" : "NO");
  std::optional<platform::Error> refusal;
  if (isLocked()) {
    refusal = pu::PUError::errorWithCode(pu::kPUErrorWristDetectLocked,
                                         "cannot change wrist detect setting if the device is locked");
  } else if (disabled && isUnlockOnly()) {
    refusal = pu::PUError::errorWithCode(pu::kPUErrorWristDetectUnlockOnly, "cannot disable wrist detection when unlock only");
  } else if (disabled && ProfileConnection::sharedConnection().isSettingLockedDownByRestrictions(
                             platform::device::kFeatureWristDetectRequired)) {
    refusal = pu::PUError::errorWithCode(pu::kPUErrorWristDetectRequired,
                                         "cannot disable wrist detection, required by configuration");
  }
  if (refusal) {
    log.error("couldn't set wrist detection disabled to %{public}@, error %{public}@", disabled ? "YES" : "NO", refusal->description());
    if (completion) completion(refusal);
    return;
  }
  if (hasSEP()) {
    log.info("calling SEP to set wrist detection disabled to %{public}@", disabled ? "YES" : "NO");
    setOffWristEnabledSSE(disabled, [disabled, completion](const std::optional<platform::Error>& error) {
      if (!error) setOffWristPreference(disabled);
      if (completion) completion(error);
    });
    return;
  }
  setOffWristPreference(disabled);
  if (completion) completion(std::nullopt);
}

std::optional<platform::Error> PUPasscodeState::setOffWristEnabled(bool) { return std::nullopt; }

void PUPasscodeState::setOffWristEnabledSSE(bool, const ErrorCompletion& completion) {
  if (completion) completion(pu::PUError::errorWithCode(pu::kPUErrorOnlyOnWatch, "only supported on watch"));
}

void PUPasscodeState::setOffWristPreference(bool disabled) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(kPUDisableWristDetectionKey, platform::Value(disabled), kPUWristDetectionDomain);
  (void)defaults.synchronize(kPUWristDetectionDomain);
  // The wrist device follows the phone's setting: the key goes to the active paired device.
  // Finding that device asks the registry, which may first have to start; the answer to
  // the change does not wait for it. One queue keeps the requests in order.
  settingSyncQueue()->async([] {
    platform::settings::ZPSManager().synchronizeUserDefaultsDomain(kPUWristDetectionDomain, {kPUDisableWristDetectionKey});
  });
  platform::notify::post(kPUWristDetectionChangedNotification);
}

}  // namespace morrind
