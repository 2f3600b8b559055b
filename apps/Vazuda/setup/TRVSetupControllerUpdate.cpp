// The wrist device's update inside the set-up: once the watch runs a system this phone
// pairs with, an unpaired watch gets a first-boot delay (its end stored in the watch's
// synced domain, so a relaunch waits only for the rest), then the phone must be
// unlocked, and then the registry is told to configure the watch (and, when it is
// paired, to run it normally).
#include <cmath>

#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVFirstBootDelay.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/KeyBag.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

using platform::ui::NSNotification;
using platform::ui::NSNotificationCenter;
namespace reg = platform::registry;

namespace {

std::optional<platform::SyncedDomainAccessor> vazudaDomainOf(const ZRDevice& watch) {
  if (!watch || !watch->pairingID()) return std::nullopt;
  const auto store = watch->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  if (store.empty()) return std::nullopt;
  return platform::SyncedDomainAccessor::make(kVazudaDomain, watch->pairingID()->string(), store);
}

std::int64_t pairingVersionOf(const ZRDevice& watch) {
  return watch ? watch->property(reg::ZRDevicePropertyMaxPairingCompatibilityVersion).valueOrNull().int64Value() : 0;
}

#define UPDATE_LOG(format, ...) \
  mgb_setup_log().log("%d %s - " format, static_cast<std::int64_t>(__LINE__), __func__ __VA_OPT__(, ) __VA_ARGS__)

}  // namespace

double TRVSetupController::delayForRevLockDuringPairingBeforeEnteringConfigureState() { return TRVFirstBootDelay::delay(); }

bool TRVSetupController::isDeviceUnlocked() {
  const auto state = platform::keybag::state().lockState;
  return state == platform::keybag::LockState::Unlocked || state == platform::keybag::LockState::NoPasscode;
}

ZRDevice TRVSetupController::updatingWatch() const {
  // The application's active watch; before the registry counts the watch as paired, the
  // registry's active record, else the one this flow scanned. The app holds its active
  // watch as the record it was when it became active, and a watch being updated changes
  // its versions: the registry's record of it now is what counts.
  if (auto active = services_.activeWatch()) {
    if (auto id = active->pairingID()) {
      if (auto current = services_.registry()->deviceForPairingID(*id)) return current;
    }
    return active;
  }
  for (const auto& device : services_.registry()->getAllDevices()) {
    if (device->isActive()) return device;
  }
  return scannedDevice_;
}

void TRVSetupController::displayUpdateControllerAnimated(bool animated, std::function<void()> completion) {
  if (updatePanePresented_) {
    UPDATE_LOG("Update pane in Setup flow already presented!");
    if (completion) completion();
    return;
  }
  const ZRDevice watch = updatingWatch();
  if (!watch) {
    UPDATE_LOG("Update pane in Setup flow asked to be presented by no active device!");
    if (completion) completion();
    return;
  }
  UPDATE_LOG("Registered observer for PairingCompatibilityVersion changes for device %@",
             watch->pairingID() ? watch->pairingID()->string() : std::string("(null)"));
  updatePanePresented_ = true;
  // The update takes minutes and the user may leave the app meanwhile, or it may be killed:
  // the registry is not to end the pairing for it, so that the next launch takes the
  // update up where the watch stands.
  services_.registry()->setPairingClientCrashMonitoringSuspended(true);
  // The pane shows only while the watch needs its update. A flow taken up again once the
  // watch runs a system this phone pairs with (its first boot still going on) only waits
  // for that boot: nothing covers the page it waits on.
  if (!platform::settings::_BPSIsPairingCompatible(pairingVersionOf(watch)) && navigation_) {
    updateController_ = std::make_shared<TRVSoftwareUpdateController>();
    updateController_->setAppServices(services_);
    updateNavigation_ = updateController_->presentInSetupFlowForDevice(watch, *navigation_, animated, {});
  }
  observedPairingVersion_ = pairingVersionOf(watch);
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  auto& center = NSNotificationCenter::defaultCenter();
  devicesToken_ = center.addObserverForName(ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr,
                                            [weak](const NSNotification&) {
                                              platform::dispatch::Queue::main()->async([weak] {
                                                auto self = weak.lock();
                                                if (!self || !self->updatePanePresented_) return;
                                                const auto version = pairingVersionOf(self->updatingWatch());
                                                if (version == self->observedPairingVersion_) return;
                                                mgb_setup_log().log("%d %s - Kivra changed Pairing Version from (%@) to (%ld)",
                                                                    static_cast<std::int64_t>(__LINE__),
                                                                    "device:propertyDidChange:fromValue:",
                                                                    std::to_string(self->observedPairingVersion_), version);
                                                self->observedPairingVersion_ = version;
                                                self->checkIfUpdateInSetupFlowHasCompleted();
                                              });
                                            });
  checkIfUpdateInSetupFlowHasCompleted();
  compatibilityStateToken_ = center.addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        platform::dispatch::Queue::main()->async([weak, info = n.userInfo] {
          if (auto self = weak.lock()) self->enteredCompatibilityState(info);
        });
      });
  if (completion) completion();
}

void TRVSetupController::checkIfUpdateInSetupFlowHasCompleted() {
  UPDATE_LOG("Checking if update in Setup flow has completed");
  auto app = services_.setupFlow;
  if (!app || !app->isUpdatingKivraInSetupFlow()) {
    UPDATE_LOG("Not currently updating Watch in Setup flow!");
    return;
  }
  if (updateInSetupFlowHasCompleted_) {
    UPDATE_LOG("Update in Setup flow has already completed!");
    return;
  }
  const ZRDevice watch = updatingWatch();
  const bool paired = watch && watch->isPaired();
  // Until the watch runs a system this phone pairs with, the version observer runs the
  // check again when it changes.
  if (!platform::settings::_BPSIsPairingCompatible(pairingVersionOf(watch))) {
    UPDATE_LOG("Watch pairing version (%ld) is not compatible yet", pairingVersionOf(watch));
    return;
  }
  const auto domain = vazudaDomainOf(watch);
  const auto stored = domain ? TRVFirstBootDelay::storedExpiry(*domain) : std::nullopt;
  const platform::Date now = platform::Date::now();
  // A paired watch needs no first-boot delay, unless one had started for it and not run
  // out (the app was killed in it while the pairing went on): the watch is still booting.
  const bool delayPending = stored && *stored > now;
  if (stored) {
    UPDATE_LOG("First boot into new OS ends in %ld seconds", static_cast<std::int64_t>(stored->secondsSince(now)));
  }
  if (!didWaitAfterRevLockUpdate_ && (!paired || delayPending)) {
    if (revLockDelayAfterUpdateTimer_) {
      UPDATE_LOG("Waiting until Watch completes first boot into new OS!");
      return;
    }
    if (stored && !delayPending) {
      didWaitAfterRevLockUpdate_ = true;
    } else {
      const double total = delayForRevLockDuringPairingBeforeEnteringConfigureState();
      const double rest = TRVFirstBootDelay::remaining(stored, now, total);
      if (domain) {
        (void)TRVFirstBootDelay::store(*domain, now.addingSeconds(rest));
      } else {
        UPDATE_LOG("No synced domain for the watch; the delay is not kept across a relaunch");
      }
      UPDATE_LOG("Scheduling timer (%d seconds) for Watch to complete first boot into new OS!",
                 static_cast<std::int64_t>(std::trunc(rest)));
      std::weak_ptr<TRVSetupController> weak = weak_from_this();
      revLockDelayAfterUpdateTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
      std::weak_ptr<platform::dispatch::TimerSource> weakTimer = revLockDelayAfterUpdateTimer_;
      revLockDelayAfterUpdateTimer_->setEventHandler([weak, weakTimer] {
        if (auto timer = weakTimer.lock()) timer->cancel();
        auto self = weak.lock();
        if (!self) return;
        self->didWaitAfterRevLockUpdate_ = true;
        self->revLockDelayAfterUpdateTimer_ = nullptr;
        self->checkIfUpdateInSetupFlowHasCompleted();
      });
      revLockDelayAfterUpdateTimer_->scheduleOnce(rest, 1.0);
      revLockDelayAfterUpdateTimer_->start();
      if (updateController_) {
        updateController_->displayRevLockBootProgressIndicatorWithElapsedDuration(total - rest, total);
      } else {
        UPDATE_LOG("_updateController is nil!!");
      }
      return;
    }
  }
  if (!paired || didWaitAfterRevLockUpdate_) {
    observeLockStatus(true);
    if (!isDeviceUnlocked()) {
      UPDATE_LOG("Device locked, will wait until it unlocks!");
      return;
    }
    UPDATE_LOG("Device is unlocked, proceeding!");
    observeLockStatus(false);
  }
  updateInSetupFlowHasCompleted_ = true;
  UPDATE_LOG("Telling ZR to Enter Configure Compatibility state");
  app->setIsUpdatingKivraInSetupFlow(false);
  auto registry = services_.registry();
  registry->setPairingClientCrashMonitoringSuspended(false);
  vazudaController().setShouldSuppressTransportReachabilityTimeout(false);
  if (!watch || !watch->pairingID()) return;
  registry->enterCompatibilityStateForDevice(reg::ZRCompatibilityStateConfigure, *watch->pairingID());
  if (paired) {
    UPDATE_LOG("Telling ZR to Enter Normal Compatibility state");
    registry->enterCompatibilityStateForDevice(reg::ZRCompatibilityStateNormal, *watch->pairingID());
  }
}

void TRVSetupController::observeLockStatus(bool observe) {
  if (observe == isObservingLockStatusNotificationForRevLockUpdate_) return;
  isObservingLockStatusNotificationForRevLockUpdate_ = observe;
  if (!observe) {
    if (lockStatusToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(lockStatusToken_);
    lockStatusToken_ = platform::notify::kInvalidToken;
    return;
  }
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification,
                                                         platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                           if (auto self = weak.lock()) self->checkIfUpdateInSetupFlowHasCompleted();
                                                         });
  if (registration.status == platform::notify::StatusCode::Ok) lockStatusToken_ = registration.token;
}

void TRVSetupController::enteredCompatibilityState(const platform::Dictionary& userInfo) {
  const auto state = static_cast<std::uint16_t>(userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value() & 0xFFFF);
  const std::string deviceText = userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue();
  UPDATE_LOG("In %@ handler", std::string("enteredCompatibilityState"));
  UPDATE_LOG("Entered Compatibility state: (%lu)", static_cast<std::int64_t>(state));
  if (!updatePanePresented_ || state == reg::ZRCompatibilityStateUpdate) return;
  ZRDevice watch;
  if (auto id = platform::Uuid::parse(deviceText)) watch = services_.registry()->deviceForPairingID(*id);
  if (!watch) watch = updatingWatch();
  // Out of the update state: the first-boot delay is over for good.
  if (auto domain = vazudaDomainOf(watch)) TRVFirstBootDelay::clear(*domain);
  if (compatibilityStateToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityStateToken_);
  compatibilityStateToken_ = 0;
  if (state != reg::ZRCompatibilityStateConfigure && state != reg::ZRCompatibilityStateNormal) return;
  if (services_.setupFlow) services_.setupFlow->popToTopLevelSettingsAnimated(false);
  dismissUpdateController();
  updatePanePresented_ = false;
  if (devicesToken_) NSNotificationCenter::defaultCenter().removeObserver(devicesToken_);
  devicesToken_ = 0;
  if (updateInSetupFlowHasCompleted_ && !(watch && watch->isPaired())) startPostPairingBackgroundTasks();
}

void TRVSetupController::dismissUpdateController() {
  auto pane = std::exchange(updateController_, nullptr);
  auto navigation = std::exchange(updateNavigation_, nullptr);
  if (!pane) return;
  UPDATE_LOG("Dismissing the Update pane in Setup flow");
  if (auto* presenter = navigation ? navigation->presentingViewController() : nullptr) presenter->dismissViewControllerAnimated(true);
}

void TRVSetupController::resumeUpdateInSetupFlowIfInterrupted() {
  const auto domain = vazudaDomainOf(updatingWatch());
  if (!domain || !TRVFirstBootDelay::storedExpiry(*domain)) return;
  auto app = services_.setupFlow;
  if (!app) return;
  mgb_setup_log().log("The watch's first boot into its new OS was still under way; resuming the update in Setup flow");
  app->setIsUpdatingKivraInSetupFlow(true);
  displayUpdateControllerAnimated(false, {});
}

void TRVSetupController::endUpdateInSetupFlow() {
  if (revLockDelayAfterUpdateTimer_) revLockDelayAfterUpdateTimer_->cancel();
  revLockDelayAfterUpdateTimer_ = nullptr;
  didWaitAfterRevLockUpdate_ = false;
  updateInSetupFlowHasCompleted_ = false;
  observeLockStatus(false);
  auto& center = NSNotificationCenter::defaultCenter();
  if (compatibilityStateToken_) center.removeObserver(compatibilityStateToken_);
  if (devicesToken_) center.removeObserver(devicesToken_);
  compatibilityStateToken_ = devicesToken_ = 0;
  updatePanePresented_ = false;
  // The flow goes away with whatever it presents.
  updateController_.reset();
  updateNavigation_.reset();
}

}  // namespace vazuda
