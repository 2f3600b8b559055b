// The set-up pages this app has so far, besides the pairing page (apps/Vazuda/pairing):
// the reset notice, the crown orientation choice, the hold for the initial property
// exchange and the finish page. TRVRegisterSetupPages makes them known to the page order
// (the engine calls it); pages the build lacks are absent from the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "apps/Vazuda/setup/pages/TRVSetupFeatureList.h"
#include "platform/dispatch/Source.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

void TRVRegisterSetupPages();

// The phone was restored from a backup: the wrist device must be reset first. The page
// is the first of the reset-notice run only. A second after each appearance it listens for
// a nearby watch that advertises for pairing (a reset one does) and goes on by itself at
// the first it hears; the continue button goes on by hand. Disappearing stops listening.
inline constexpr double kTRVResetNoticeDiscoveryDelay = 1.0;
inline constexpr double kTRVResetNoticeDiscoveryLeeway = 0.1;
class TRVResetWatchNoticeViewController : public TRVOptinViewController {
 public:
  TRVResetWatchNoticeViewController();
  ~TRVResetWatchNoticeViewController() override;
  std::string className() const override { return "TRVResetWatchNoticeViewController"; }
  std::string titleString() override;
  std::string detailString() override;
  std::string learnMoreButtonTitle() override;
  std::string imageResource() override;
  bool legacyButtonStyles() override { return true; }
  void learnMoreButtonPressed() override { reportDone(); }
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void beginDiscoveryTimer();
  void cancelDiscoveryTimer();
  void discoveredAdvertisingWatch(const platform::ui::NSNotification& notification);
  bool hasDiscoveryTimer() const { return discoveryTimer_ != nullptr; }
  bool isObservingDiscoveries() const { return discoveryToken_ != 0; }

 private:
  std::shared_ptr<platform::dispatch::TimerSource> discoveryTimer_;
  std::uint64_t discoveryToken_ = 0;
};

// Asked after a right-wrist choice: on which side the crown is.
class TRVCrownOrientationChoiceViewController : public TRVGuidrelPage {
 public:
  std::string className() const override { return "TRVCrownOrientationChoiceViewController"; }
  void viewDidLoad() override;
  // Sent to the wrist device as "invertUI" (crown on the left: yes), then done.
  void selectedCrownOnRight(bool right);
  bool selectedRightCrown() const { return selectedRightCrown_; }

 private:
  bool selectedRightCrown_ = false;
};

// Never shown: the flow holds before it until the registry reports the initial property
// exchange done (compatibility state 3) and, for a watch that takes the phone's languages
// and region, until the watch has answered them; then it goes on to the page after it.
// While the hold lasts past its grace period the engine shows the wait page. A watch that
// never gets there (gone from the link) ends the hold after kTRVExchangeHoldLimit in an
// alert whose one button starts the set-up over. The languages are not waited for longer
// than kTRVLanguageLocaleWait: a watch that does not answer them keeps its own.
inline constexpr double kTRVExchangeHoldLimit = 120;
inline constexpr double kTRVLanguageLocaleWait = 30;
class TRVInitialProperyExchangeViewController : public TRVWaitScreenGuidrelController,
                                                public platform::ui::UIViewController {
 public:
  ~TRVInitialProperyExchangeViewController() override;
  std::string className() const override { return "TRVInitialProperyExchangeViewController"; }
  // No when the exchange is already over.
  static std::optional<bool> exchangeNeedsToRun(const TRVAppServices& services);
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::optional<bool> holdBeforeDisplaying() override;
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  bool holdWithWaitScreen() override { return true; }
  double waitScreenPushGracePeriod() override { return 5; }
  std::string localizedDescription() override;
  void didEstablishHold() override;
  void enteredCompatibilityState(std::uint64_t state);
  bool completed() const { return completed_; }
  // "InitialPropertyExchange-LanguageLocale" for a watch that takes the phone's languages
  // and region, else "InitialPropertyExchange".
  static std::string holdActivityIdentifier(const TRVAppServices& services);
  // The watch's answer to the languages and region (its status is only logged), on the
  // main queue: the flow goes on unless the watch is being updated inside the set-up.
  void watchDidSelectLanguageAndLocale(std::uint16_t status);

 private:
  void completedInitialProperyExchangePhase();
  void tellWatchToDoLanguageAndLocalePrep();
  void languageAnswerArrived(std::uint16_t status);
  void completedHoldTasks();
  void endPerformancePhases();
  void holdLimitPassed();
  std::uint64_t token_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> limit_, languageWait_;
  bool completed_ = false, released_ = false;
  bool languagesAsked_ = false, languagesAnswered_ = false;
};

// The flow's last page. A watch being paired waits in the registry's configure state
// (compatibility state 3) for the pairing client: once, the page reports its set-up
// complete by asking for normal mode (4) for the device that waits there, which lets the
// registry finish the pairing. It then waits for the watch's initial sync (the sync
// trap), showing the running session's progress as the app-wide alert coordinator hears
// it: the go-to-app button comes once the sync coordinator reports the sync complete, the
// session reaches its end (all of its progress, or the coordinator's syncing alert gone),
// the coordinator cannot be asked, or kTRVFinishSyncWait after the last word of the sync
// at the latest, so the user is never trapped. Continue ends the flow. The wrist apps the
// install service holds back until the sync is over go after it: once the sync is
// complete, Continue comes once the install service has answered how many the watch still
// waits for (install status 1); while any, a line beside Continue says they are still
// coming, and it goes once the install service reports none left.
inline constexpr double kTRVFinishSyncWait = 20;
// How long the flow holds before the finish page for the wrist device to say it is ready
// for the initial sync; a watch that never says so is not waited for longer.
inline constexpr double kTRVFinishPrepareWait = 5;

class TRVSetupFinishedViewController : public TRVGuidrelPage {
 public:
  TRVSetupFinishedViewController();
  ~TRVSetupFinishedViewController() override;
  std::string className() const override { return "TRVSetupFinishedViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // Held until a paired wrist device is ready for the initial sync (not while migrating,
  // nor for a watch whose pairing ends only when this page appears).
  std::optional<bool> holdBeforeDisplaying() override;
  void didEstablishHold() override;
  bool isRemotePreparedForInitialSync() const { return remotePrepared_; }
  // Reads the sync state again (a relaunch into an unfinished set-up).
  void continuePairedSync();
  bool askedForNormalMode() const { return askedForNormalMode_; }
  bool isSyncComplete() const { return syncComplete_; }
  void setIsSyncComplete(bool complete);
  void dismissSetup();
  // The coordinator's word, on the main queue.
  void initialSyncDidComplete(const platform::Uuid& pairingID);
  // The app-wide alert coordinator's, on the main queue.
  void syncProgressDidUpdate(double progress);
  void syncingAlertDismissed();
  // A session ended without syncing everything: an alert says so, a full disk as the
  // user's to mend, any other failure naming each kind that did not sync with its error.
  void syncDidFail(platform::pairedsync::PSYSyncFailureReason reason,
                   const std::vector<platform::pairedsync::PSYSyncSessionActivity>& failed);
  double totalProgress() const { return totalProgress_; }
  bool isWaitingForAPairing() const { return waitingForAPairing_; }
  // Whether the page says wrist apps are still on their way to the watch.
  bool areAppsStillComing() const { return appsComing_; }
  // The install service's answer: how many of the watch's apps wait for their install.
  void heldBackAppsCounted(std::uint64_t fetch, std::size_t waiting);

 private:
  class SyncObserver;
  class AppsObserver;
  // From the sync's end on: the apps still to reach the watch, asked again at each change
  // the install service reports.
  void followTheHeldBackApps();
  void countTheHeldBackApps();
  void updateAppsUI();
  bool followingApps_ = false, appsComing_ = false, appsCounted_ = false;
  std::uint64_t appsFetches_ = 0;
  std::int32_t appsToken_ = -1;  // the notice's registration (platform/notify), -1 none
  std::shared_ptr<AppsObserver> appsObserver_;
  std::shared_ptr<platform::ui::UILabel> appsLabel_;
  void askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID, std::uint64_t state, bool paired);
  void finishedInitialSyncPrep();
  void checkHoldReleaseConditions();
  bool prepareAsked_ = false, remotePrepared_ = false, holdReleased_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> prepareWait_;
  void startSyncTrap();
  // A run that skips the sync trap with no watch paired yet: the done button waits for the
  // registry's did-pair notice.
  void waitForAPairingBeforeDone();
  std::uint64_t pairedToken_ = 0;
  bool waitingForAPairing_ = false, checkedForAPairing_ = false;
  void restartSyncWait();
  void updateProgressUI();
  std::uint64_t compatibilityToken_ = 0;
  bool askedForNormalMode_ = false, syncTrapStarted_ = false, syncComplete_ = false, alertDismissed_ = false;
  double totalProgress_ = 0;
  std::shared_ptr<platform::ui::UILabel> progressLabel_;
  std::shared_ptr<SyncObserver> syncObserver_;
  // The app's alerts the sync observer follows (the engine's), kept for leaving them.
  std::shared_ptr<TRVGlobalAlerts> alerts_;
  std::shared_ptr<platform::dispatch::TimerSource> syncWait_;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::shared_ptr<platform::ui::UIButton> done_;
  std::shared_ptr<TRVSetupFinishedFeatureView> featureView_;
};

}  // namespace vazuda
