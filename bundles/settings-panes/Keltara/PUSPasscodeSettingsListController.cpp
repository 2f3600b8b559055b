/*
 * Runs a settings pane whose passcode, unlock and wrist detection changes are carried out by the
 * paired watch. The first load of the rows calls start(), which makes the connection, launches the
 * state checks and registers the observers. Each check holds a bit in activityFlags_ until it is
 * answered, and meanwhile a spinner shows and rows are disabled. A remote action leaves through
 * startRemoteAction() and ends in finishRemoteAction(), whether the watch reports back or the user
 * cancels. Answers change the pane's state on the main queue and hold the pane weakly; the rows
 * are then loaded again from that state.
 */
#include "bundles/settings-panes/Keltara/PUSPasscodeSettingsListController.h"

#include "bundles/settings-panes/Keltara/PUSTexts.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

#include <set>

#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace keltara {

namespace ps = platform::settings;
namespace pu = platform::pairedunlock;
namespace ui = platform::ui;
using platform::Value;

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.keltara", "passcode"); }

// May be null; PUSText() then falls back on the key and loadSpecifiers() on an empty list.
std::shared_ptr<platform::bundle::Bundle> paneBundle() {
  return platform::bundle::Bundle::bundleWithIdentifier(kPUSBundleIdentifier);
}

platform::policy::MCProfileConnection& profile() { return platform::policy::MCProfileConnection::sharedConnection(); }

// Policy answers are compared with one explicit value, not used as booleans. Here anything but an
// explicit No allows changes, and in the two checks below only an explicit Yes restricts, so an
// undecided setting restricts nothing.
bool modificationAllowed() {
  return profile().effectiveBoolValueForSetting(kPUSPasscodeModificationAllowedFeature) != platform::policy::MCBoolNo;
}
bool alphanumericNotRequired() {
  return profile().effectiveBoolValueForSetting(platform::policy::MCFeatureAlphanumericPasscodeRequired) !=
         platform::policy::MCBoolYes;
}
bool passcodeRequired() {
  return profile().effectiveBoolValueForSetting(platform::policy::MCFeaturePasscodeRequired) == platform::policy::MCBoolYes;
}
// A minimum of 4 still permits the simple kind and 5 rules it out; no minimum at all permits it.
bool simpleLengthAllowed() {
  auto minimum = profile().effectiveValueForSetting(platform::policy::MCFeatureMinimumPasscodeLength);
  return !minimum || *minimum < 5;
}

// The Bluetooth identifier of the default paired device: the registry's active watch.
std::string defaultPairedDevice() {
  auto watch = ps::BPSActiveWatch();
  // With no active watch the identifier is empty, and updateUnlockState() passes it on like that.
  if (!watch) return {};
  // The registry keeps the radio identifier as a UUID; morrind enables unlock under the
  // same UUID, the messaging device's.
  return platform::device::unlockDeviceFromBluetoothIdentifier(
      watch->property(platform::registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull());
}

}  // namespace

std::string PUSText(const std::string& key) {
  auto bundle = paneBundle();
  return bundle ? bundle->localizedString(key, "", kPUSStringsTable) : key;
}

// Replaces the first mark found, trying %ld, then %@, then %d: a text "use %ld digits" with 4
// becomes "use 4 digits". A text without a mark comes back unchanged.
std::string PUSTextWithNumber(const std::string& key, std::int64_t number) {
  std::string text = PUSText(key);
  for (const char* mark : {"%ld", "%@", "%d"}) {
    if (auto at = text.find(mark); at != std::string::npos) return text.replace(at, std::string(mark).size(), std::to_string(number));
  }
  return text;
}

PUSPasscodeSettingsListController::PUSPasscodeSettingsListController() = default;

// Undoes what start() registered. The profile observer is removed by address, because
// shared_from_this() no longer works in a destructor. Callbacks already queued hold the pane
// weakly and find it gone.
PUSPasscodeSettingsListController::~PUSPasscodeSettingsListController() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : tokens_) platform::notify::cancel(token);
  profile().removeObserver(this);
}

// The pane must already be owned by a shared_ptr, so this cannot be called from the constructor.
// The body runs later even when the caller is on the main queue, and is skipped if the pane is
// gone by then. It gets the pane as its argument, so callers have no need to capture this.
void PUSPasscodeSettingsListController::onMain(std::function<void(PUSPasscodeSettingsListController&)> body) {
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  platform::dispatch::Queue::main()->async([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

// Made on first demand of the rows, once the pane has an owner the callbacks can hold weakly.
void PUSPasscodeSettingsListController::start() {
  // Each load of the rows comes through here; without the flag, every reload would make a new
  // connection and register the observers again.
  if (started_) return;
  started_ = true;
  auto self = std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  std::weak_ptr<PUSPasscodeSettingsListController> weak = self;
  // Has to exist before the checks below, since checkKivraLockState() sends its query over it.
  connection_ = pu::PURemoteDeviceClient::make(std::weak_ptr<pu::PUConnectionDelegate>(self));
  updateSimplePasscodeState();
  updateLockoutState();
  checkKivraLockState();
  checkHasPaymentPasses();
  updateUnlockState();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Fires whenever the application stops being active, whether or not an action runs;
  // finishRemoteAction() tells the two apart.
  observers_.push_back(center.addObserverForName(ui::UIApplicationWillResignActiveNotification, nullptr,
                                                 [weak](const ui::NSNotification&) {
                                                   if (auto s = weak.lock()) s->cancelRemoteAction();
                                                 }));
  // Handlers are delivered on the main queue, so they may touch the pane directly. Only a
  // successful registration leaves a token for the destructor to cancel.
  auto listen = [&](const char* name, std::function<void(PUSPasscodeSettingsListController&)> body) {
    auto registration = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(),
                                                           [weak, body](platform::notify::Token) {
                                                             if (auto s = weak.lock()) body(*s);
                                                           });
    if (registration.status == platform::notify::StatusCode::Ok) tokens_.push_back(registration.token);
  };
  listen(kPUSLockoutStateDidChangeNotification, [](auto& s) { s.updateLockoutState(); });
  listen(kPUSSimplePasscodeSettingChangedNotification, [](auto& s) { s.updateSimplePasscodeState(); });
  // The pane keeps no copy of this setting, so reloading the row is enough; the two notices above
  // refresh a field first.
  listen(kPUSDisableWristDetectionChangedNotification, [](auto& s) { s.reloadSpecifierID("WRIST_DETECTION_CELL_ID"); });
  profile().addObserver(std::weak_ptr<platform::policy::MCProfileConnectionObserver>(self));
}

// ---- background checks

void PUSPasscodeSettingsListController::updateSimplePasscodeState() {
  ps::ZPSDomainAccessor domain(PUSSettingsDomain);
  (void)domain.synchronize();
  // Tells a stored false from nothing stored: a missing key means the simple kind is wanted.
  bool exists = false;
  const bool stored = domain.boolForKey(PUSSimplePasscodeEnabledKey, &exists);
  const bool value = exists ? stored : true;
  onMain([value](PUSPasscodeSettingsListController& self) {
    if (value == self.wantsSimplePasscode_) return;
    self.wantsSimplePasscode_ = value;
    self.reloadSpecifiers();
  });
}

// Reloads even when the flag comes out the same. A lockout alone makes isBusy() true, and on a
// watch without SEP hardware it also brings in the end-lockout rows.
void PUSPasscodeSettingsListController::updateLockoutState() {
  onMain([](PUSPasscodeSettingsListController& self) {
    ps::ZPSDomainAccessor domain(kPUSWendrilDomain);
    self.kivraIsInLockout_ = domain.boolForKey(kPUSInLockoutKey);
    self.reloadSpecifiers();
  });
}

void PUSPasscodeSettingsListController::checkKivraLockState() {
  logger().log("Checking kivra state");
  // The bit stays until the query fails or setKivraState() removes it, which for a locked watch
  // can mean waiting until it is unlocked.
  addActivityFlag(kPUSActivityLockState);
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  connection_->queryRemoteDeviceState([weak](const pu::StateOrNone& state, const pu::ErrorOrNone& error) {
    auto self = weak.lock();
    if (!self) return;
    self->onMain([state, error](PUSPasscodeSettingsListController& pane) {
      if (state) {
        pane.setKivraState(*state);
        return;
      }
      // A failed query is not retried, but it leaves the rows usable for what needs no
      // answer from the wrist device rather than disabled until the pane is left.
      pane.removeActivityFlag(kPUSActivityLockState);
      if (error) pane.handleError(*error);
    });
  });
}

void PUSPasscodeSettingsListController::setKivraState(const pu::PURemoteDeviceState& state) {
  logger().log("Received kivra state %@", state.toValue().description());
  kivraState_ = state;
  // A locked watch keeps the bit set. The handler stored here is run by didGetRemoteDeviceState()
  // when the watch reports itself unlocked. If the end-lockout rows are on offer, no alert is
  // raised over them.
  if (state.passcodeLocked && !endLockoutAvailable()) {
    std::weak_ptr<PUSPasscodeSettingsListController> weak =
        std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
    checkKivraUnlockedCompletionHandler_ = [weak] {
      if (auto self = weak.lock()) self->removeActivityFlag(kPUSActivityLockState);
    };
    promptForKivraUnlock();
  } else {
    removeActivityFlag(kPUSActivityLockState);
  }
  reloadSpecifiers();
}

void PUSPasscodeSettingsListController::updateUnlockState() {
  addActivityFlag(kPUSActivityUnlockState);
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  platform::device::UnlockManager::sharedInstance().isUnlockingEnabledWithDevice(
      defaultPairedDevice(), [weak](bool enabled, const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->onMain([enabled, error](PUSPasscodeSettingsListController& pane) {
          // The bit is removed with or without an error, so a failed query does not leave the
          // spinner running. handleError() drops errors of the unlock domain after logging them.
          pane.devicesArePairedForUnlocking_ = enabled;
          if (error) pane.handleError(*error);
          pane.removeActivityFlag(kPUSActivityUnlockState);
        });
      });
}

bool PUSPasscodeSettingsListController::kivraHardwareSupportsSEP() const {
  // The active watch's hardware, not whichever device the registry lists first.
  auto watch = ps::BPSActiveWatch();
  // No active watch, or one without the property, counts as having no SEP hardware.
  return watch && watch->property(kPUSDevicePropertyHasSEP).valueOrNull().boolValue(false);
}

// Hardware alone is not enough: the version the watch reported must be at least 0x40000. Until a
// state arrives, this rests on the initial value of kivraState_.
bool PUSPasscodeSettingsListController::kivraSupportsSEPWristDetectSetting() const {
  return kivraHardwareSupportsSEP() && kivraState_.version >= 0x40000;
}

bool PUSPasscodeSettingsListController::endLockoutAvailable() const {
  return kivraIsInLockout_ && !kivraHardwareSupportsSEP();
}

// ---- busy indication

bool PUSPasscodeSettingsListController::isBusy() const {
  // Any of the three disables the rows, but only the activity bits show the spinner: a locked or
  // locked-out watch can leave the rows disabled without one.
  return activityFlags_ != 0 || kivraIsInLockout_ || kivraState_.passcodeLocked;
}

void PUSPasscodeSettingsListController::setActivityFlags(std::uint32_t flags) {
  // Only the step between no bits and some bits matters. Adding a second bit to a first reloads
  // nothing, while removing the last one does.
  const bool changed = (activityFlags_ == 0) != (flags == 0);
  activityFlags_ = flags;
  if (changed) reloadUI();
}

void PUSPasscodeSettingsListController::reloadUI() {
  onMain([](PUSPasscodeSettingsListController& self) {
    // The flags are read when the body runs, not when it was queued, so work that starts and ends
    // in between shows no spinner.
    if (self.activityFlags_ != 0) {
      auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
      spinner->startAnimating();
      self.navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(spinner));
    } else {
      self.navigationItem().setRightBarButtonItem(nullptr);
    }
    self.reloadSpecifiers();
  });
}

// Whether the wrist device holds payment cards decides the warnings before the passcode
// goes: the agent answers off the main queue, the flag is set there.
void PUSPasscodeSettingsListController::checkHasPaymentPasses() {
  addActivityFlag(kPUSActivityPaymentPasses);
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  platform::passes::ZQBCompanionAgentConnection().paymentPassUniqueIDs(
      [weak](platform::Result<std::set<std::string>> passes) {
        if (!passes) logger().log("The pass agent did not answer: %@", passes.error().description());
        // A failed answer and an empty set both end as false, which takes togglePasscode() past
        // its confirmation.
        const bool any = passes && !passes->empty();
        // Goes to the main queue directly because onMain() is a member and would need a live pane
        // at this point; the pane is looked up only there.
        platform::dispatch::Queue::main()->async([weak, any] {
          auto self = weak.lock();
          if (!self) return;
          self->kivraHasPaymentPasses_ = any;
          self->removeActivityFlag(kPUSActivityPaymentPasses);
        });
      });
}

// ---- remote actions

std::optional<std::int64_t> PUSPasscodeSettingsListController::runningAction() const {
  // pendingAction_ keeps its value after an action ends, so the bit decides whether one is
  // running.
  if (!(activityFlags_ & kPUSActivityRemoteAction)) return std::nullopt;
  return pendingAction_;
}

void PUSPasscodeSettingsListController::startRemoteAction(std::int64_t action) {
  logger().log("Starting remote action %@", pu::PURemoteActionToString(action));
  // Checked before any state changes: a request dropped because something is already presented
  // leaves no busy bit behind.
  if (presentedViewController()) return;
  pendingAction_ = action;
  addActivityFlag(kPUSActivityRemoteAction);
  // Decides whether the pane shows its own passcode screen. Removing an unlock-only passcode needs
  // none. With SEP support, disabling wrist detection needs none and enabling it needs one only if
  // a passcode is set; without SEP support, enabling needs none. All other actions prompt.
  bool prompt = true;
  if (kivraState_.unlockOnly && action == pu::kPURemoteActionRemovePasscode) {
    prompt = false;
  } else if (kivraSupportsSEPWristDetectSetting() && action == pu::kPURemoteActionDisableWristDetection) {
    prompt = false;
  } else if (kivraSupportsSEPWristDetectSetting() && action == pu::kPURemoteActionEnableWristDetection) {
    prompt = kivraState_.passcodeSet;
  } else if (action == pu::kPURemoteActionEnableWristDetection) {
    prompt = false;
  }
  if (prompt) {
    // Changing an unlock-only passcode is shown to the user as creating one, though the action
    // sent below is still the change.
    const std::int64_t shown =
        action == pu::kPURemoteActionChangePasscode && kivraState_.unlockOnly ? pu::kPURemoteActionCreatePasscode : action;
    auto controller = std::make_shared<PUSRemotePasscodeViewController>(shown);
    controller->setPasscodeDelegate(std::weak_ptr<PUSRemotePasscodeViewControllerDelegate>(
        std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this())));
    presentViewController(controller, true);
  }
  // Sent with or without a prompt. passcodeType() is evaluated here, so a new choice of the simple
  // kind has to be stored before this method is called.
  connection_->requestRemoteDeviceRemoteAction(action, passcodeType());
  if (action == pu::kPURemoteActionEnableUnlock) {
    // The phone's data must stay open while the unlock pairing runs, even if it locks.
    unlockPairingAssertion_.reset();
    auto assertion = platform::keybag::createDeviceLockAssertion("RemoteProfile", 15);
    // If the assertion is refused, the pairing goes on without one; the reset above means none is
    // left over from an earlier attempt.
    if (assertion) {
      unlockPairingAssertion_ = *assertion;
    } else {
      logger().log("No device lock assertion: %@", assertion.error().description());
    }
  }
  if (action == pu::kPURemoteActionEnableUnlock && kivraState_.version < 0x40000) {
    // Older wrist devices take wrist detection from the synced setting alone.
    storeWristDetection(true);
  }
}

void PUSPasscodeSettingsListController::remoteDeviceDidCompleteRemoteAction(bool completed, const pu::StateOrNone& state,
                                                                          const pu::ErrorOrNone& error) {
  onMain([completed, state, error](PUSPasscodeSettingsListController& self) {
    if (completed) {
      // A state that comes with the end replaces the old one whole. Only when none came are the
      // fields set by hand that the action must have changed, such as passcodeSet after a
      // creation.
      if (state) self.kivraState_ = *state;
      switch (self.pendingAction_) {
        case pu::kPURemoteActionCreatePasscode:
          if (!state) self.kivraState_.passcodeSet = true;
          break;
        case pu::kPURemoteActionChangePasscode:
          if (!state) self.kivraState_.unlockOnly = false;
          break;
        case pu::kPURemoteActionRemovePasscode:
          if (!state) self.kivraState_.passcodeSet = false, self.kivraState_.unlockOnly = false;
          // Set whether or not a state came, since the pairing flag is kept outside kivraState_.
          self.devicesArePairedForUnlocking_ = false;
          break;
        case pu::kPURemoteActionEnableUnlock: self.devicesArePairedForUnlocking_ = true; break;
        default: break;
      }
    } else if (error) {
      // Has to come before finishRemoteAction(): handleError() asks runningAction(), which is
      // empty once the bit is gone. Alerts raised here wait in afterPrompt_ until the prompt is
      // dismissed.
      self.handleError(*error);
    } else {
      self.resetSimplePasscodeChangeIfNeeded();
    }
    // Cleared only after the branches above, because resetSimplePasscodeChangeIfNeeded() does
    // nothing once this is false.
    self.justChangedWantsSimplePasscode_ = false;
    self.finishRemoteAction(completed);
    // A failed or garbled end says nothing of what the wrist device did: its state is
    // asked again, so both sides show the same.
    if (!completed && error) self.checkKivraLockState();
  });
}

void PUSPasscodeSettingsListController::finishRemoteAction(bool completed) {
  logger().log("Finished remote action %@, completed = %@", pu::PURemoteActionToString(pendingAction_),
               std::string(completed ? "YES" : "NO"));
  // Only an action that was running has anything to finish: a cancel with nothing running
  // (each time the app goes to the background) must not act on an action long over.
  const bool wasRunning = runningAction().has_value();
  // From here on runningAction() is empty, which is why wasRunning was taken first.
  removeActivityFlag(kPUSActivityRemoteAction);
  if (wasRunning && pendingAction_ == pu::kPURemoteActionDisableWristDetection) {
    // With detection off on the watch, unlocking is switched off too. If the action did not
    // complete, the setting is written back from the last reported state, so the row shows what
    // the watch has.
    if (completed) {
      platform::device::UnlockManager::sharedInstance().disableUnlockWithDevice();
    } else {
      logger().log("Cancelled remote action wristDetect = %@", std::string(kivraState_.wristDetectEnabled ? "YES" : "NO"));
      storeWristDetection(kivraState_.wristDetectEnabled);
    }
  }
  // The assertion is released on success and on failure alike.
  if (wasRunning && pendingAction_ == pu::kPURemoteActionEnableUnlock) unlockPairingAssertion_.reset();
  // The prompt goes at once: an action may end while its prompt is still coming up, and
  // an alert that reports the end takes the prompt's place.
  if (presentedViewController()) dismissViewControllerAnimated(false);
  // Has to follow the dismissal, as it shows nothing while a controller is still presented.
  presentWaitingAlerts();
  reloadSpecifiers();
}

void PUSPasscodeSettingsListController::cancelRemoteAction() {
  // Comes first, so that the reload at the end of finishRemoteAction() already shows the restored
  // choice.
  resetSimplePasscodeChangeIfNeeded();
  // Sent straight over the connection: startRemoteAction() would refuse while the prompt is up,
  // and would otherwise overwrite the pendingAction_ that finishRemoteAction() still needs.
  connection_->requestRemoteDeviceRemoteAction(pu::kPURemoteActionCancel, 0);
  finishRemoteAction(false);
}

void PUSPasscodeSettingsListController::remotePasscodeViewControllerDidCancel(ui::UIViewController&) {
  cancelRemoteAction();
}

// ---- errors and alerts

void PUSPasscodeSettingsListController::handleError(const platform::Error& error) {
  logger().log("Received error %{public}@", error.description());
  const auto running = runningAction();
  if (error.domain() == pu::kPUErrorDomain) {
    // Switching the simple kind travels as a change action, so the undo is tied to that action.
    if (error.code() == 6 && running == pu::kPURemoteActionChangePasscode) resetSimplePasscodeChangeIfNeeded();
    // The range matches the titles in showBusyAlert(); a blocked action outside it gets no alert.
    if (error.code() == pu::kPUErrorBlocked && running && *running >= 1 && *running <= 4) showBusyAlert();
    if (error.code() == pu::kPUErrorLocked) promptForKivraUnlock();
    return;
  }
  if (error.domain() == platform::device::kUnlockErrorDomain) return;
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  // Errors of any other domain are shown as the watch being out of reach, and dismissing that
  // alert leaves the pane. The navigation controller is checked because the pane may have been
  // popped by then.
  ps::BPSPresentKivraUnreachableAlertWithDismissalHandler(
      [weak] {
        auto self = weak.lock();
        if (self && self->navigationController()) self->navigationController()->popViewControllerAnimated(true);
      },
      this);
}

void PUSPasscodeSettingsListController::showBusyAlert() {
  std::string title;
  switch (pendingAction_) {
    case 1: title = "BUSY_TITLE_PASSCODE_ENABLE"; break;
    case 2: title = "BUSY_TITLE_PASSCODE_CHANGE"; break;
    case 3: title = kivraState_.unlockOnly ? "BUSY_TITLE_PASSCODE_DISABLE_UNLOCK_ONLY" : "BUSY_TITLE_PASSCODE_DISABLE"; break;
    // Covers 4, the last value handleError() lets through.
    default: title = "BUSY_TITLE_UNLOCK_ENABLE"; break;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(PUSText(title), PUSText("BUSY_TEXT"), ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(PUSText("BUSY_OK_BUTTON"), ui::UIAlertActionStyle::Cancel));
  // handleError() calls this while the action still counts as running, so the alert is queued and
  // appears from finishRemoteAction().
  presentAfterPrompt(alert);
}

// An alert that reports an action's end comes after the action's prompt is gone: shown
// over the prompt, it would go away with it.
void PUSPasscodeSettingsListController::presentAfterPrompt(std::shared_ptr<ui::UIViewController> alert) {
  // Both conditions are needed: an action may run without a prompt, and a controller may be up
  // without an action.
  if (!runningAction() && !presentedViewController()) {
    presentViewController(std::move(alert), true);
    return;
  }
  afterPrompt_.push_back(std::move(alert));
}

void PUSPasscodeSettingsListController::presentWaitingAlerts() {
  if (afterPrompt_.empty() || presentedViewController()) return;
  // One alert is shown for each call, oldest first; the others stay queued, since the one now
  // presented blocks them.
  auto next = afterPrompt_.front();
  afterPrompt_.erase(afterPrompt_.begin());
  presentViewController(next, true);
}

void PUSPasscodeSettingsListController::promptForKivraUnlock() {
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      PUSText("ALERT_NEED_UNLOCK_TITLE"), PUSText("ALERT_NEED_UNLOCK_TEXT"), ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  // Leaving the alert with its button leaves the pane; closed by code (the wrist device
  // unlocked), the pane stays.
  alert->addAction(ui::UIAlertAction::actionWithTitle(PUSText("ALERT_NEED_UNLOCK_CANCEL"), ui::UIAlertActionStyle::Cancel,
                                                      [weak](ui::UIAlertAction&) {
                                                        auto self = weak.lock();
                                                        if (self && self->navigationController()) {
                                                          self->navigationController()->popViewControllerAnimated(true);
                                                        }
                                                      }));
  // Kept so that didGetRemoteDeviceState() can recognise this alert and close it when the watch is
  // unlocked.
  awaitingUnlockAlert_ = alert;
  presentAfterPrompt(alert);
}

void PUSPasscodeSettingsListController::didGetRemoteDeviceState(const pu::StateOrNone& state, const pu::ErrorOrNone&) {
  // A report without a state changes nothing here, whatever error came with it.
  if (!state) return;
  onMain([state = *state](PUSPasscodeSettingsListController& self) {
    if (!state.passcodeLocked) {
      // Compared by identity, so a passcode prompt or another alert on the screen is left alone.
      if (self.awaitingUnlockAlert_ && self.presentedViewController() == self.awaitingUnlockAlert_) {
        self.dismissViewControllerAnimated(true);
      }
      self.awaitingUnlockAlert_.reset();
      // An unlocked watch is taken to be out of lockout, without waiting for the lockout notice.
      self.kivraIsInLockout_ = false;
    }
    if (!(state == self.kivraState_)) {
      self.kivraState_ = state;
      self.reloadSpecifiers();
    }
    if (!state.passcodeLocked && self.checkKivraUnlockedCompletionHandler_) {
      // Moved out and cleared before the call, so the handler runs once and a new one set during
      // the call is not wiped. The explicit null is needed because a moved-from std::function has
      // an unspecified value.
      auto handler = std::move(self.checkKivraUnlockedCompletionHandler_);
      self.checkKivraUnlockedCompletionHandler_ = nullptr;
      handler();
    }
  });
}

void PUSPasscodeSettingsListController::remoteDeviceDidRemoveLockout(bool success, const pu::ErrorOrNone& error) {
  onMain([success, error](PUSPasscodeSettingsListController& self) {
    // Success reported together with an error is treated as a failure. With neither, the lockout
    // stays as it was.
    if (success && !error) {
      self.kivraIsInLockout_ = false;
      self.reloadSpecifiers();
    } else if (error) {
      self.handleError(*error);
    }
  });
}

void PUSPasscodeSettingsListController::profileConnectionDidReceiveRestrictionChangedNotification(
    platform::policy::MCProfileConnection&, const platform::Dictionary&) {
  onMain([](PUSPasscodeSettingsListController& self) {
    self.reloadSpecifiers();
    // A restriction can arrive in the middle of an action. Disabling the rows does not close a
    // prompt that is already up, so it is cancelled here.
    if (!modificationAllowed() && self.presentedViewController()) self.cancelRemoteAction();
  });
}

// Takes the same two steps as the restriction notice above, for policy changes that are reported
// through this callback.
void PUSPasscodeSettingsListController::profileConnectionDidReceiveEffectiveSettingsChangedNotification(
    platform::policy::MCProfileConnection&) {
  onMain([](PUSPasscodeSettingsListController& self) {
    self.reloadSpecifiers();
    if (!modificationAllowed() && self.presentedViewController()) self.cancelRemoteAction();
  });
}

// confirmed must be callable, since calling an empty std::function throws, while cancelled may be
// empty, as togglePasscode() passes it. startRemoteAction() drops requests while something is
// presented, so a confirmed handler that calls it relies on the alert being gone by then.
void PUSPasscodeSettingsListController::showConfirmation(const std::string& title, const std::string& message,
                                                         const std::string& ok, const std::string& cancel, bool destructive,
                                                         std::function<void()> confirmed, std::function<void()> cancelled) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(cancel, ui::UIAlertActionStyle::Cancel,
                                                      [cancelled](ui::UIAlertAction&) {
                                                        if (cancelled) cancelled();
                                                      }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      ok, destructive ? ui::UIAlertActionStyle::Destructive : ui::UIAlertActionStyle::Default,
      [confirmed](ui::UIAlertAction&) { confirmed(); }));
  presentViewController(alert, true);
}

// ---- rows

void PUSPasscodeSettingsListController::togglePasscode() {
  // One row serves both directions: without a passcode it creates one, with one it removes it.
  if (!kivraState_.passcodeSet) {
    startRemoteAction(pu::kPURemoteActionCreatePasscode);
    return;
  }
  if (!kivraHasPaymentPasses_) {
    startRemoteAction(pu::kPURemoteActionRemovePasscode);
    return;
  }
  // The watch's payment cards go with its passcode: the user confirms first.
  const bool unlockOnly = kivraState_.unlockOnly;
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  showConfirmation(
      PUSText(unlockOnly ? "PASSCODE_DISABLE_WARNING_TITLE_UNLOCK_ONLY" : "PASSCODE_DISABLE_WARNING_TITLE"),
      PUSText(unlockOnly ? "PASSCODE_DISABLE_WARNING_BODY_UNLOCK_ONLY" : "PASSCODE_DISABLE_WARNING_BODY"),
      PUSText("PASSCODE_DISABLE_WARNING_CONFIRM"), PUSText("PASSCODE_DISABLE_WARNING_CANCEL"), true,
      [weak] {
        auto self = weak.lock();
        // The state is checked again because the passcode may have gone while the alert was up.
        if (self && self->kivraState_.passcodeSet) self->startRemoteAction(pu::kPURemoteActionRemovePasscode);
      },
      {});
}

void PUSPasscodeSettingsListController::changePasscode() {
  // The row is disabled without a passcode; the check covers a tap on a row that is not yet
  // reloaded.
  if (kivraState_.passcodeSet) startRemoteAction(pu::kPURemoteActionChangePasscode);
}

// Sets no activity bit: the pane is already busy through kivraIsInLockout_, which
// remoteDeviceDidRemoveLockout() clears on success.
void PUSPasscodeSettingsListController::endLockout() { connection_->requestRemoteDeviceRemoveLockout(); }

void PUSPasscodeSettingsListController::storeAndSyncSimplePasscodeEnabled(bool enabled) {
  // Set before the setting is written, so that if a change notice follows,
  // updateSimplePasscodeState() finds the same value and does not reload.
  wantsSimplePasscode_ = enabled;
  (void)kPUSSimplePasscodeEnabled.set(enabled);
}

void PUSPasscodeSettingsListController::resetSimplePasscodeChangeIfNeeded() {
  if (!justChangedWantsSimplePasscode_) return;
  // The flag says that one change is outstanding, so the negation is the old value: after true was
  // switched to false, a cancel stores true again. Clearing the flag keeps a second cancel from
  // flipping it once more.
  storeAndSyncSimplePasscodeEnabled(!wantsSimplePasscode_);
  justChangedWantsSimplePasscode_ = false;
}

void PUSPasscodeSettingsListController::setSimplePasscodeEnabled(bool enabled) {
  // An unchanged value must stop here. Otherwise the flag would be set without a change, and a
  // later cancel would flip a choice that was not touched.
  if (enabled == wantsSimplePasscode_) return;
  storeAndSyncSimplePasscodeEnabled(enabled);
  // Stored and flagged before the action starts, so the request asks for the new kind of passcode
  // and a cancel knows what to undo.
  justChangedWantsSimplePasscode_ = true;
  startRemoteAction(pu::kPURemoteActionChangePasscode);
}

bool PUSPasscodeSettingsListController::autoUnlockEnabled() const {
  // A pairing under way already counts as on, so reloads in the meantime do not flip the switch
  // back. Without a passcode on the phone the result is off in any case.
  const bool paired = (kivraState_.passcodeSet && devicesArePairedForUnlocking_) ||
                      runningAction() == pu::kPURemoteActionEnableUnlock;
  return profile().isPasscodeSet() && paired;
}

void PUSPasscodeSettingsListController::setAutoUnlockEnabled(bool enabled) {
  if (!enabled) {
    // Turning it off is not a remote action: there is no prompt and no activity bit, and the flag
    // is cleared without waiting for an answer.
    connection_->unpairForUnlock();
    devicesArePairedForUnlocking_ = false;
    return;
  }
  // Unlocking goes together with wrist detection. If detection is on, the pairing starts at once;
  // if it is off, the user is asked first.
  if (kivraState_.wristDetectEnabled) {
    startRemoteAction(pu::kPURemoteActionEnableUnlock);
    return;
  }
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  showConfirmation(PUSText("AUTO_UNLOCK_CONFIRMATION_OK"), PUSText("AUTO_UNLOCK_CONFIRMATION_BODY"),
                   PUSText("AUTO_UNLOCK_CONFIRMATION_OK"), PUSText("AUTO_UNLOCK_CONFIRMATION_CANCEL"), false,
                   [weak] {
                     if (auto s = weak.lock()) s->startRemoteAction(pu::kPURemoteActionEnableUnlock);
                   },
                   [weak] {
                     // The switch on the screen has already moved, so the row is reloaded to show
                     // autoUnlockEnabled() again.
                     if (auto s = weak.lock()) s->reloadSpecifierID("AUTO_UNLOCK_SWITCH_ID", true);
                   });
}

void PUSPasscodeSettingsListController::storeWristDetection(bool enabled) {
  // The setting is kept as its opposite: enabled true is stored as false. A failed write posts no
  // notice. The pane listens for this notice itself, which is how the row gets reloaded.
  if (!kPUSDisableWristDetection.set(!enabled)) return;
  (void)platform::notify::post(kPUSDisableWristDetectionChangedNotification);
}

bool PUSPasscodeSettingsListController::wristDetectForced() const {
  return profile().isSettingLockedDownByRestrictions(kPUSWristDetectRequiredFeature);
}

bool PUSPasscodeSettingsListController::wristDetectValue() {
  // A restriction wins over the stored choice: with the setting at disabled and the feature
  // required, the result is still true.
  return wristDetectForced() || !kPUSDisableWristDetection.get();
}

void PUSPasscodeSettingsListController::setWristDetect(bool enabled) {
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  if (enabled) {
    logger().log("enabling wrist dection, paired device version = %@", std::to_string(kivraState_.version));
    // Below 0x40000 the synced setting is all there is to change. From 0x40000 on, the watch is
    // asked to act first.
    if (kivraState_.version < 0x40000) storeWristDetection(true);
    else startRemoteAction(pu::kPURemoteActionEnableWristDetection);
  } else {
    // The suffixes are added in a fixed order, so four keys are possible. Cards on a watch without
    // SEP support, paired for unlocking, give WRIST_DETECTION_DISABLE_WARNING_MSG_PAY_UNLOCK.
    std::string key = "WRIST_DETECTION_DISABLE_WARNING_MSG";
    if (!kivraSupportsSEPWristDetectSetting() && kivraHasPaymentPasses_) key += "_PAY";
    if (devicesArePairedForUnlocking_) key += "_UNLOCK";
    showConfirmation(PUSText("WRIST_DETECTION_DISABLE_WARNING_CONFIRM"), PUSText(key),
                     PUSText("WRIST_DETECTION_DISABLE_WARNING_CONFIRM"), PUSText("WRIST_DETECTION_DISABLE_WARNING_CANCEL"),
                     true,
                     [weak] {
                       auto s = weak.lock();
                       if (!s) return;
                       logger().log("disabling wrist dection, paired device version = %@, wrist detect support in SEP = %@",
                                    std::to_string(s->kivraState_.version),
                                    std::string(s->kivraSupportsSEPWristDetectSetting() ? "YES" : "NO"));
                       s->startRemoteAction(pu::kPURemoteActionDisableWristDetection);
                     },
                     [weak] {
                       if (auto s = weak.lock()) s->reloadSpecifierID("WRIST_DETECTION_CELL_ID");
                     });
  }
  // Runs while a confirmation may still be open, so the switch goes back to the stored value until
  // the change has taken place.
  reloadSpecifiers();
}

ps::PSSpecifierArray PUSPasscodeSettingsListController::loadSpecifiers() {
  start();
  auto bundle = paneBundle();
  if (!bundle) return {};
  auto loaded = ps::loadSpecifiersFromPlistName(
      "PasscodeSettings", std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()), *bundle);
  if (!loaded) return {};
  std::weak_ptr<PUSPasscodeSettingsListController> weak =
      std::static_pointer_cast<PUSPasscodeSettingsListController>(shared_from_this());
  ps::PSSpecifierArray rows;
  // This pass binds rows to their settings and drops the end-lockout rows where they do not apply.
  // The pass further down sets names, footers and the enabled state.
  for (auto& row : loaded->specifiers) {
    const std::string id = row->identifier();
    if (id == "ERASE_DATA_SWITCH_ID") ps::PSBindSyncedSetting(*row, kPUSEraseDataEnabled);
    if (id == "WRIST_DETECTION_CELL_ID") {
      // Kept as its opposite; on while a restriction requires it; the watch turns it on or
      // off first (setWristDetect), and the pane keeps what the watch did.
      ps::PSSyncedRowOptions options;
      options.fromStored = [](const Value& disabled) {
        // A stored true shows as off and a stored false as on; a value that is no boolean gives a
        // null Value.
        auto off = disabled.asBool();
        return off ? Value(!*off) : Value();
      };
      options.forcedValue = [weak]() -> std::optional<Value> {
        // An empty optional means that nothing is forced and the stored value counts.
        auto s = weak.lock();
        if (s && s->wristDetectForced()) return Value(true);
        return std::nullopt;
      };
      options.write = [weak](const Value& value) {
        if (auto s = weak.lock()) s->setWristDetect(value.boolValue());
      };
      ps::PSBindSyncedSetting(*row, kPUSDisableWristDetection, std::move(options));
    }
    if (id == "SIMPLE_PASSCODE_SWITCH_ID") {
      // The pane's own choice, which sets the kind of passcode asked for; off while a minimum
      // length rules the simple kind out. A change goes to the watch first
      // (setSimplePasscodeEnabled).
      ps::PSSyncedRowOptions options;
      // The policy is asked at each call: a minimum of 6 forces the switch off, whatever the
      // pane's own choice is.
      options.forcedValue = []() -> std::optional<Value> {
        if (!simpleLengthAllowed()) return Value(false);
        return std::nullopt;
      };
      options.read = [weak] {
        auto s = weak.lock();
        // If the pane is gone, the setting's default stands in for its choice.
        return Value(s ? s->wantsSimplePasscode_ : kPUSSimplePasscodeEnabled.defaultValue);
      };
      options.write = [weak](const Value& value) {
        if (auto s = weak.lock()) s->setSimplePasscodeEnabled(value.boolValue());
      };
      ps::PSBindSyncedSetting(*row, kPUSSimplePasscodeEnabled, std::move(options));
    }
    if ((id == "END_LOCKOUT_GROUP_ID" || id == "END_LOCKOUT_BUTTON_ID") && !endLockoutAvailable()) continue;
    rows.push_back(row);
  }
  // Taken once before the loop, so that all rows of one load are judged by the same state.
  const bool busy = isBusy();
  const bool passcode = kivraState_.passcodeSet;
  const bool unlockOnly = kivraState_.unlockOnly;
  const bool modify = modificationAllowed();
  const bool alnumOK = alphanumericNotRequired();
  for (auto& row : rows) {
    const std::string id = row->identifier();
    auto enable = [&](bool on) { row->setProperty(ps::PSEnabledKey, Value(on)); };
    if (id == "TOGGLE_PASSCODE_ID") {
      // Creating needs less than removing: without a passcode only the busy state and the
      // modification policy count. Removing is also barred while policy demands a passcode or an
      // alphanumeric one.
      enable(!busy && modify && (!passcode || (alnumOK && !passcodeRequired())));
      row->setName(PUSText(passcode ? (unlockOnly ? "PASSCODE_DISABLE_UNLOCK_ONLY" : "PASSCODE_DISABLE") : "PASSCODE_ENABLE"));
    } else if (id == "CHANGE_PASSCODE_ID") {
      enable(!busy && modify && alnumOK && passcode);
      row->setName(PUSText(unlockOnly ? "PASSCODE_CHANGE_UNLOCK_ONLY" : "PASSCODE_CHANGE"));
    } else if (id == "SIMPLE_PASSCODE_SWITCH_ID") {
      // Needs an existing passcode because flipping the switch starts a change action. An
      // unlock-only passcode does not qualify.
      enable(!busy && passcode && modify && simpleLengthAllowed() && !unlockOnly);
    } else if (id == "SIMPLE_PASSCODE_GROUP_ID") {
      row->setProperty(ps::PSFooterTextGroupKey, Value(PUSTextWithNumber("SIMPLE_PASSCODE_DESCRIPTION", 4)));
    } else if (id == "AUTO_UNLOCK_SWITCH_ID") {
      // Also needs a passcode on the phone itself; when that is missing, the group's footer below
      // switches to the text for that case.
      enable(!busy && profile().isPasscodeSet() && passcode && alnumOK && !unlockOnly);
    } else if (id == "AUTO_UNLOCK_GROUP_ID") {
      row->setProperty(ps::PSFooterTextGroupKey, Value(PUSText(profile().isPasscodeSet() ? "AUTO_UNLOCK_DESCRIPTION"
                                                                                         : "AUTO_UNLOCK_COMPANION_NO_PASSCODE_DESCRIPTION")));
    } else if (id == "ERASE_DATA_SWITCH_ID") {
      // Needs a passcode on the watch, but does not depend on modificationAllowed().
      enable(!busy && passcode);
    } else if (id == "ERASE_DATA_GROUP_ID") {
      row->setProperty(ps::PSFooterTextGroupKey, Value(PUSTextWithNumber("ERASE_DATA_DESCRIPTION", 10)));
    } else if (id == "WRIST_DETECTION_CELL_ID") {
      enable(!profile().isSettingLockedDownByRestrictions(kPUSWristDetectRequiredFeature) && !unlockOnly && !busy);
    } else if (id == "WRIST_DETECTION_GROUP_ID") {
      // Follows wristDetectValue(), so detection forced on by a restriction gets the footer for
      // on.
      row->setProperty(ps::PSFooterTextGroupKey,
                       Value(PUSText(wristDetectValue() ? "WRIST_DETECTION_FOOTER" : "WRIST_DETECTION_OFF_FOOTER")));
    }
  }
  return rows;
}

Value PUSPasscodeSettingsListController::performGetter(std::string_view name, const ps::PSSpecifier& row) {
  // Handles the one getter this class adds; other names go to the base, which knows the rows bound
  // in loadSpecifiers().
  if (name == "autoUnlockEnabledValue") return Value(autoUnlockEnabled());
  return PSListController::performGetter(name, row);
}

void PUSPasscodeSettingsListController::performSetter(std::string_view name, const Value& value, ps::PSSpecifier& row) {
  // Returning here keeps a handled name from also reaching the base setter.
  if (name == "setAutoUnlockEnabledValue:") return setAutoUnlockEnabled(value.boolValue());
  PSListController::performSetter(name, value, row);
}

void PUSPasscodeSettingsListController::performAction(std::string_view name, ps::PSSpecifier& row) {
  // The names are compared exactly, colon included: changePasscode has none, while the other two
  // do.
  if (name == "togglePasscode:") return togglePasscode();
  if (name == "changePasscode") return changePasscode();
  if (name == "endLockout:") return endLockout();
  PSListController::performAction(name, row);
}

}  // namespace keltara

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  // The returned address points at the factory the registry gives back, so it must stay valid
  // after this call.
  return &registry->registerClass<keltara::PUSPasscodeSettingsListController, platform::ui::UIViewController>(
      "PUSPasscodeSettingsListController");
}
