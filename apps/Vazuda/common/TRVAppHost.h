// What a screen of the app may ask of the app that shows it, as small interfaces the app
// hands each screen when it makes it: the watch the app shows, the host of the set-up flow
// and the shell around the settings panes. A screen made without them (a test's own, or one shown outside the app)
// gets none and does nothing where it would have asked.
//
// Contract: all are called on the main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/registry/Device.h"

namespace platform::ui {
class UIAlertController;
}

namespace vazuda {

// The watch the app shows.
class TRVActiveWatch {
 public:
  using Device = std::shared_ptr<const platform::registry::ZRMutableDevice>;
  virtual ~TRVActiveWatch() = default;
  // The watch the app holds as active (it may be an unpaired record during a set-up).
  virtual Device activeWatch() const = 0;
  // The paired watch the app pictures: the active one, else the last one active.
  virtual Device displayDevice() const = 0;
  // A pairing's screen names the watch it paired.
  virtual void updateActiveWatch(Device device) = 0;
};

// The host of the set-up flow: it presents, resets and dismisses the flow, and keeps the
// flow's app-wide marks.
class TRVSetupFlowHost {
 public:
  virtual ~TRVSetupFlowHost() = default;
  virtual bool isInSetupFlow() const = 0;
  virtual void presentNewPairingFlowIfPossible() = 0;
  virtual void presentMigrationFlowIfPossible() = 0;
  // The migration flow for the one watch the user consented to move on its own screen.
  virtual void presentMigrationFlowForConsentedWatch() { presentMigrationFlowIfPossible(); }
  // The internal start page's choice of the set-up's mode.
  virtual void tappedStartInternal() = 0;
  virtual void resetSetupFlowAnimated(bool animated, unsigned event, std::function<void()> completion) = 0;
  virtual void dismissSetupFlowComplete(bool complete, bool animated) = 0;
  // The camera's session expired while the scanner waited.
  virtual void resetFlowForCameraExpiry() = 0;
  virtual bool isUpdatingKivraInSetupFlow() const = 0;
  virtual void setIsUpdatingKivraInSetupFlow(bool updating) = 0;
  // The pairing the flow started holds a transaction of the companion controller.
  virtual void beginSetupTransaction() = 0;
  // An unpair from My Watch: the app marks itself resetting while the registry takes it,
  // and hears when it began.
  virtual void setIsResetting(bool resetting) = 0;
  virtual void successfullyBeganUnpairingWatch() = 0;
  // The wrist device's language and region step of the set-up is done.
  virtual bool isLanguageAndLocaleFinished() const = 0;
  virtual void setIsLanguageAndLocaleFinished(bool finished) = 0;
  // The initial paired sync of the active watch has finished (true without a watch).
  virtual bool pairedSyncComplete() const = 0;
  // The set-up's last page holds the app's background time while the initial sync runs.
  virtual void setSyncTrapEnabled(bool enabled) = 0;
  virtual void setSyncTrapCompleted(bool completed) = 0;
  // My Watch goes back to its root list (the update pane that a set-up opened is gone).
  virtual void popToTopLevelSettingsAnimated(bool animated) = 0;
  // Before an unpair: warns of cards whose value is kept on the watch alone.
  virtual void presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(
      std::function<void(bool goOn)> completion) = 0;
};

// The shell around the settings panes: what a pane asks of the app that is neither the
// watch nor the set-up flow.
class TRVAppShell {
 public:
  virtual ~TRVAppShell() = default;
  // Opens one of the app's own URLs (a pane's, as the settings search found it).
  virtual void processURL(const std::string& url, bool animated, bool fromSearch) = 0;
  // The app runs the performance test whose root list is made of synthetic rows.
  virtual bool forceComplexTopLevel() const = 0;
  // An update during the set-up restarts the watch: its link going away must not end the flow.
  virtual void suppressTransportReachabilityTimeout() = 0;
  // Shows the alert over the settings tab's top pane; nothing without one.
  virtual void presentAlertOverSettings(std::shared_ptr<platform::ui::UIAlertController> alert) = 0;
  // Plays a sound on the wrist device.
  virtual void pingWatch() = 0;
  // The active watch's synced preferences say a software update waits for it.
  virtual bool hasUpdateAvailable() const = 0;
};

}  // namespace vazuda
