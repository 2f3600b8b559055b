// The passcode pane: the paired wrist device's passcode on or off, change, end of a
// lockout, simple passcode, unlock together with the phone, erase after failed attempts
// and wrist detection.
//
// The passcode is never typed on the phone: each change that needs it is a remote action
// the wrist device runs (through the paired-unlock client, platform/pairedunlock), while
// the remote passcode prompt says what to do there. Settings that need no passcode are
// keys of synced domains, each change synced alone.
//
// Every answer of the client and the platform reaches the pane on the main queue. The
// pane is busy (its rows disabled) while a background check or an action runs, while the
// wrist device is in lockout, or while it reports its passcode locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundles/settings-panes/Keltara/PUSRemotePasscodeViewController.h"
#include "platform/base/KeyBag.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PURemoteDeviceClient.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/SyncedSetting.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Notifications.h"

namespace keltara {

inline constexpr const char* PUSSettingsDomain = "com.orvek.vesksystemsettings";
inline constexpr const char* PUSSimplePasscodeEnabledKey = "simple-passcode";
inline constexpr const char* PUSEraseDataEnabledKey = "erase-data-enabled";
inline constexpr const char* kPUSWendrilDomain = "com.orvek.Wendril";
inline constexpr const char* kPUSInLockoutKey = "InLockout";
inline constexpr const char* kPUSDisableWristDetectionKey = "DisableWristDetection";
// The wrist device's settings behind the pane's rows.
inline const platform::settings::SyncedSetting<bool> kPUSSimplePasscodeEnabled{PUSSettingsDomain, PUSSimplePasscodeEnabledKey,
                                                                              true};
inline const platform::settings::SyncedSetting<bool> kPUSEraseDataEnabled{PUSSettingsDomain, PUSEraseDataEnabledKey, false};
inline const platform::settings::SyncedSetting<bool> kPUSDisableWristDetection{kPUSWendrilDomain, kPUSDisableWristDetectionKey,
                                                                              false};
inline constexpr const char* kPUSLockoutStateDidChangeNotification = "WNLLockoutStateDidChangeNotification";
inline constexpr const char* kPUSSimplePasscodeSettingChangedNotification = "VeskSimplePasscodeSettingChangedNotification";
inline constexpr const char* kPUSDisableWristDetectionChangedNotification = "WNLDisableWristDetectionChangedNotification";
// Device-management settings the pane follows (platform/policy).
inline constexpr const char* kPUSPasscodeModificationAllowedFeature = "PasscodeModificationAllowed";
inline constexpr const char* kPUSWristDetectRequiredFeature = "WatchWristDetectRequired";
// The registry property of a wrist device with a secure enclave.
inline constexpr const char* kPUSDevicePropertyHasSEP = "hasSEP";

enum PUSActivity : std::uint32_t {
  kPUSActivityLockState = 2,
  kPUSActivityRemoteAction = 4,
  kPUSActivityPaymentPasses = 8,
  kPUSActivityUnlockState = 16,
};

class PUSPasscodeSettingsListController : public platform::settings::PSListController,
                                          public platform::pairedunlock::PUConnectionDelegate,
                                          public PUSRemotePasscodeViewControllerDelegate,
                                          public platform::policy::MCProfileConnectionObserver {
 public:
  PUSPasscodeSettingsListController();
  ~PUSPasscodeSettingsListController() override;
  std::string className() const override { return "PUSPasscodeSettingsListController"; }
  bool canBeShownFromSuspendedState() const { return false; }

  platform::settings::PSSpecifierArray loadSpecifiers() override;
  platform::Value performGetter(std::string_view name, const platform::settings::PSSpecifier& row) override;
  void performSetter(std::string_view name, const platform::Value& value, platform::settings::PSSpecifier& row) override;
  void performAction(std::string_view name, platform::settings::PSSpecifier& row) override;

  // What the rows and the tests read.
  std::uint32_t activityFlags() const { return activityFlags_; }
  bool isBusy() const;
  std::int64_t pendingAction() const { return pendingAction_; }
  const platform::pairedunlock::PURemoteDeviceState& kivraState() const { return kivraState_; }
  bool wantsSimplePasscode() const { return wantsSimplePasscode_; }
  bool devicesArePairedForUnlocking() const { return devicesArePairedForUnlocking_; }
  bool kivraHasPaymentPasses() const { return kivraHasPaymentPasses_; }
  bool holdsUnlockPairingAssertion() const { return unlockPairingAssertion_ != nullptr; }

  // Row operations.
  void togglePasscode();
  void changePasscode();
  void endLockout();
  void setSimplePasscodeEnabled(bool enabled);
  void setAutoUnlockEnabled(bool enabled);
  void setWristDetect(bool enabled);
  bool autoUnlockEnabled() const;
  bool wristDetectValue();
  // A restriction requires wrist detection: it reads as on whatever is stored.
  bool wristDetectForced() const;

  // The paired-unlock client's reports (any queue).
  void remoteDeviceDidCompleteRemoteAction(bool completed, const platform::pairedunlock::StateOrNone& state,
                                           const platform::pairedunlock::ErrorOrNone& error) override;
  void didGetRemoteDeviceState(const platform::pairedunlock::StateOrNone& state,
                               const platform::pairedunlock::ErrorOrNone& error) override;
  void remoteDeviceDidRemoveLockout(bool success, const platform::pairedunlock::ErrorOrNone& error) override;
  // The prompt's cancel.
  void remotePasscodeViewControllerDidCancel(platform::ui::UIViewController& controller) override;
  // Device-management changes.
  void profileConnectionDidReceiveEffectiveSettingsChangedNotification(platform::policy::MCProfileConnection&) override;
  void profileConnectionDidReceiveRestrictionChangedNotification(platform::policy::MCProfileConnection&,
                                                                 const platform::Dictionary&) override;

  void cancelRemoteAction();

 private:
  void start();
  void updateSimplePasscodeState();
  void updateLockoutState();
  void checkKivraLockState();
  void setKivraState(const platform::pairedunlock::PURemoteDeviceState& state);
  void updateUnlockState();
  void checkHasPaymentPasses();
  void setActivityFlags(std::uint32_t flags);
  void addActivityFlag(std::uint32_t flag) { setActivityFlags(activityFlags_ | flag); }
  void removeActivityFlag(std::uint32_t flag) { setActivityFlags(activityFlags_ & ~flag); }
  void reloadUI();
  void startRemoteAction(std::int64_t action);
  void finishRemoteAction(bool completed);
  void handleError(const platform::Error& error);
  void showBusyAlert();
  void promptForKivraUnlock();
  void presentAfterPrompt(std::shared_ptr<platform::ui::UIViewController> alert);
  void presentWaitingAlerts();
  void storeAndSyncSimplePasscodeEnabled(bool enabled);
  void resetSimplePasscodeChangeIfNeeded();
  void storeWristDetection(bool enabled);
  void showConfirmation(const std::string& title, const std::string& message, const std::string& ok,
                        const std::string& cancel, bool destructive, std::function<void()> confirmed,
                        std::function<void()> cancelled);
  void adjustRows();
  bool endLockoutAvailable() const;
  bool kivraHardwareSupportsSEP() const;
  bool kivraSupportsSEPWristDetectSetting() const;
  // The action running now, or none (a finished action is never taken for a running one).
  std::optional<std::int64_t> runningAction() const;
  std::int64_t passcodeType() const { return wantsSimplePasscode_ ? 1 : 2; }
  // Runs `body` on the main queue while the pane is alive.
  void onMain(std::function<void(PUSPasscodeSettingsListController&)> body);

  bool started_ = false;
  std::shared_ptr<platform::pairedunlock::PURemoteDeviceClient> connection_;
  std::shared_ptr<platform::ui::UIAlertController> awaitingUnlockAlert_;
  std::int64_t pendingAction_ = 0;
  bool wantsSimplePasscode_ = true;
  bool justChangedWantsSimplePasscode_ = false;
  bool kivraHasPaymentPasses_ = false;
  // Held while an unlock pairing runs, so the phone's data stays open for it.
  std::shared_ptr<platform::keybag::DeviceLockAssertion> unlockPairingAssertion_;
  bool devicesArePairedForUnlocking_ = false;
  bool kivraIsInLockout_ = false;
  std::uint32_t activityFlags_ = 0;
  platform::pairedunlock::PURemoteDeviceState kivraState_;
  std::function<void()> checkKivraUnlockedCompletionHandler_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  std::vector<platform::notify::Token> tokens_;
  std::vector<std::shared_ptr<platform::ui::UIViewController>> afterPrompt_;
};

}  // namespace keltara
