/*
 * Registers the set-up pages with the flow engine and implements four of them: the reset notice,
 * the crown choice, the initial property exchange and the finish page. The exchange and finish
 * pages ask the engine to hold them off the screen, and release that hold once the watch has
 * answered or, on the finish page, a wait has run out. An answer may come before the hold is
 * placed, so each page remembers it and tries the release again in didEstablishHold. Timers,
 * observers and service callbacks hold the page weakly, and answers from other queues are moved to
 * the main queue, where the page's flags are read and written.
 */
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"

#include <algorithm>
#include <mutex>


#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVGuidrelWristSelectionController.h"
#include "apps/Vazuda/setup/pages/TRVMigrationPages.h"
#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "apps/Vazuda/setup/pages/TRVPostExchangePages.h"
#include "apps/Vazuda/setup/pages/TRVRestoreSelectionViewController.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
namespace settings = platform::settings;

namespace {

// The watch being set up: the registry's active device, paired or not yet (the exchange
// ends before the pairing does).
ZRDevice watchBeingSetUp(const TRVAppServices& services) {
  // The first active device wins; null means that none is active, and callers have to allow for
  // that.
  for (const auto& device : services.registry()->getAllDevices()) {
    if (device->isActive()) return device;
  }
  return nullptr;
}

// Gives 0 when there is no active watch or the property is absent. Just the low 16 bits are the
// state, so a stored 0x10002 reads as 2; enteredCompatibilityState and
// askForNormalModeIfConfiguring mask in the same way before they compare.
std::uint16_t activeWatchCompatibilityState(const TRVAppServices& services) {
  const ZRDevice watch = watchBeingSetUp(services);
  if (!watch) return 0;
  return static_cast<std::uint16_t>(
      watch->property(platform::registry::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) & 0xFFFF);
}

bool watchTakesLanguageAndLocale(const TRVAppServices& services) {
  return TRVDeviceSupportsLanguageLocaleExchange(watchBeingSetUp(services));
}

// Without a set-up flow there is nothing that could be updating the watch, so the answer is false.
bool updatingWatchInSetupFlow(const TRVAppServices& services) {
  return services.setupFlow && services.setupFlow->isUpdatingKivraInSetupFlow();
}

}  // namespace

// call_once guards the classes registered inside the lambda; the migration and post-exchange
// registrations after it run on every call.
void TRVRegisterSetupPages() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Only a run that starts with it shows it: the page order never walks into it.
    TRVRegisterGuidrelClass<TRVResetWatchNoticeViewController>(
        "TRVResetWatchNoticeViewController",
        {.controllerNeedsToRunForGuidrelControllerDelegate = {},
         .controllerNeedsToRun = [] { return std::optional<bool>(false); }});
    TRVRegisterGuidrelClass<TRVCrownOrientationChoiceViewController>("TRVCrownOrientationChoiceViewController");
    TRVRegisterGuidrelClass<TRVInitialProperyExchangeViewController>(
        "TRVInitialProperyExchangeViewController",
        {.controllerNeedsToRunForGuidrelControllerDelegate =
             [](TRVGuidrelControllerDelegate& engine) {
               // Asked with the engine's own services when the engine wants to know, so the answer
               // reflects the watch's state at that moment and not at registration.
               return TRVInitialProperyExchangeViewController::exchangeNeedsToRun(engine.appServices());
             },
         .controllerNeedsToRun = {}});
    TRVRegisterGuidrelClass<TRVSetupFinishedViewController>("TRVSetupFinishedViewController");
    TRVRegisterGuidrelClass<TRVRestoreSelectionViewController>("TRVRestoreSelectionViewController");
    TRVRegisterGuidrelClass<TRVGuidrelWristSelectionController>("TRVGuidrelWristSelectionController");
  });
  TRVRegisterMigrationPages();
  TRVRegisterPostExchangePages();
}

// ---- reset notice and crown

TRVResetWatchNoticeViewController::TRVResetWatchNoticeViewController() { setStyle(80); }

// The discovery manager is shared and outlives the page, so discovery is ended here too, for a
// page destroyed without having gone through viewDidDisappear.
TRVResetWatchNoticeViewController::~TRVResetWatchNoticeViewController() {
  if (discoveryTimer_) discoveryTimer_->cancel();
  if (discoveryToken_) NSNotificationCenter::defaultCenter().removeObserver(discoveryToken_);
  platform::proximity::PPDiscoveryManager::sharedDiscoveryManager()->end();
}

std::string TRVResetWatchNoticeViewController::titleString() { return TRVLocalizedString("RESET_WATCHES"); }
std::string TRVResetWatchNoticeViewController::detailString() { return TRVLocalizedString("RESET_WATCHES_DETAIL"); }
std::string TRVResetWatchNoticeViewController::learnMoreButtonTitle() { return TRVLocalizedString("CONTINUE_SETUP"); }
std::string TRVResetWatchNoticeViewController::imageResource() { return TRVDeviceAssetPath("Screen-MagicCode"); }

void TRVResetWatchNoticeViewController::viewDidAppear(bool animated) {
  TRVOptinViewController::viewDidAppear(animated);
  // Cancelling first keeps a page that appears twice in a row down to one timer and one observer.
  cancelDiscoveryTimer();
  beginDiscoveryTimer();
}

void TRVResetWatchNoticeViewController::viewDidDisappear(bool animated) {
  TRVOptinViewController::viewDidDisappear(animated);
  cancelDiscoveryTimer();
}

// Discovery starts only after a delay, so the notice stays up for at least that long before a
// nearby watch can carry the flow on. The timer fires once, on the main queue, and discovery then
// runs until cancelDiscoveryTimer or the destructor ends it.
void TRVResetWatchNoticeViewController::beginDiscoveryTimer() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  discoveryTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  discoveryTimer_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVResetWatchNoticeViewController>(weak.lock());
    // A handler already queued when the timer was cancelled still runs; the empty discoveryTimer_
    // tells it that the page has left the screen, and discovery is not started again.
    if (!self || !self->discoveryTimer_) return;
    auto discovery = platform::proximity::PPDiscoveryManager::sharedDiscoveryManager();
    discovery->setSignalLimitOverride(platform::proximity::PPDiscoveryLimitVazuda);
    discovery->begin();
    if (self->discoveryToken_) return;
    self->discoveryToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
        platform::proximity::PPDeviceWasDiscoveredNotification, nullptr, [weak](const NSNotification& n) {
          if (auto page = std::dynamic_pointer_cast<TRVResetWatchNoticeViewController>(weak.lock())) {
            page->discoveredAdvertisingWatch(n);
          }
        });
  });
  discoveryTimer_->scheduleOnce(kTRVResetNoticeDiscoveryDelay, kTRVResetNoticeDiscoveryLeeway);
  discoveryTimer_->start();
}

// Can be called in any state: with no timer and no observer it just ends discovery. The token goes
// back to 0 so that neither the destructor nor discoveredAdvertisingWatch takes the observer for a
// live one.
void TRVResetWatchNoticeViewController::cancelDiscoveryTimer() {
  if (discoveryTimer_) {
    discoveryTimer_->cancel();
    discoveryTimer_.reset();
  }
  platform::proximity::PPDiscoveryManager::sharedDiscoveryManager()->end();
  if (discoveryToken_) NSNotificationCenter::defaultCenter().removeObserver(discoveryToken_);
  discoveryToken_ = 0;
}

void TRVResetWatchNoticeViewController::discoveredAdvertisingWatch(const NSNotification&) {
  // Only the first device ends the page; a later post in the same turn finds no observer.
  if (!discoveryToken_) return;
  // The observer goes before reportDone, which hands control to the flow: a further post must not
  // report the page done a second time. Discovery itself is ended when the page disappears.
  NSNotificationCenter::defaultCenter().removeObserver(discoveryToken_);
  discoveryToken_ = 0;
  mgb_setup_log().log("Discovered a nearby advertising watch, automatically continuing...");
  reportDone();
}

void TRVCrownOrientationChoiceViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(TRVPageLabel("Where is the crown of your watch?", {20, 120, 335, 80}, "setup.crown"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Makes the tap handler for one side. The page's view holds the buttons and their handlers, so a
  // strong capture of the page would be a cycle that keeps it alive.
  auto choose = [weak](bool right) {
    return [weak, right](UIControl&) {
      auto self = std::dynamic_pointer_cast<TRVCrownOrientationChoiceViewController>(weak.lock());
      if (self) self->selectedCrownOnRight(right);
    };
  };
  auto left = TRVPageButton("Crown on the Left", {20, 220, 335, 44}, "setup.crown.left");
  left->addTarget(this, choose(false), UIControlEventTouchUpInside);
  view()->addSubview(left);
  auto right = TRVPageButton("Crown on the Right", {20, 280, 335, 44}, "setup.crown.right");
  right->addTarget(this, choose(true), UIControlEventTouchUpInside);
  view()->addSubview(right);
}

// Sends the choice two ways: straight to the watch when the engine is a TRVSetupController, and in
// either case as a synced choice. The stored key says whether the interface is inverted, which is
// the opposite of the crown being on the right: a tap on "Crown on the Left" stores true, one on
// the right stores false. Both are done before reportDone lets the flow move on.
void TRVCrownOrientationChoiceViewController::selectedCrownOnRight(bool right) {
  selectedRightCrown_ = right;
  mgb_setup_log().log("Crown on the right: %@", right ? "YES" : "NO");
  if (auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate())) {
    flow->vazudaController().tellKivraToSeCrownOrientationRight(right);
  }
  appServices().writeSyncedChoice(kTRVWatchDomain, kTRVInvertUIKey, platform::Value(!right));
  reportDone();
}

// ---- the initial property exchange

TRVInitialProperyExchangeViewController::~TRVInitialProperyExchangeViewController() {
  // The timers and the notification centre would otherwise go on holding handlers for a page that
  // is gone.
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  if (limit_) limit_->cancel();
  if (languageWait_) languageWait_->cancel();
}

// The exchange is needed while the watch has not reached the configure state. Once it has, one
// case is left: a watch that takes languages and region, in a flow that has not finished sending
// them. A watch that cannot take them needs nothing more, and neither does one whose languages are
// done.
std::optional<bool> TRVInitialProperyExchangeViewController::exchangeNeedsToRun(const TRVAppServices& services) {
  if (activeWatchCompatibilityState(services) != platform::registry::ZRCompatibilityStateConfigure) return true;
  const bool languagesDone = services.setupFlow && services.setupFlow->isLanguageAndLocaleFinished();
  return !(languagesDone || !watchTakesLanguageAndLocale(services));
}

// Begin and end of the measured activity both take their name from here, so the two must give the
// same answer for the same watch or the activity is not closed.
std::string TRVInitialProperyExchangeViewController::holdActivityIdentifier(const TRVAppServices& services) {
  return watchTakesLanguageAndLocale(services) ? "InitialPropertyExchange-LanguageLocale" : "InitialPropertyExchange";
}

std::string TRVInitialProperyExchangeViewController::localizedDescription() {
  return TRVLocalizedString("INITIAL_PROPERTY_EXCHANGE_HOLD_DESCRIPTION");
}

void TRVInitialProperyExchangeViewController::setDelegate(
    std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) {
  // The base class takes the delegate first, because the lines below read appServices(), and the
  // hold is later released through that delegate.
  TRVWaitScreenGuidrelController::setDelegate(std::move(delegate));
  // Being given a delegate again must not add a second observer.
  if (token_) return;
  // A state entered before the page existed is not announced again, so it is looked up here. The
  // phase then ends at once, normally before the engine has asked for a hold; completed_ carries
  // that over to didEstablishHold.
  if (activeWatchCompatibilityState(appServices()) == platform::registry::ZRCompatibilityStateConfigure) {
    completedInitialProperyExchangePhase();
    return;
  }
  mgb_setup_log().log("IPE has begun observing for Compatibility State Changes");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  token_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        auto self = std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(weak.lock());
        if (!self) return;
        self->enteredCompatibilityState(
            static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()));
      });
}

// States other than configure are logged and otherwise ignored. On configure the observer is
// removed first, so that a repeated notification does not end the phase again.
void TRVInitialProperyExchangeViewController::enteredCompatibilityState(std::uint64_t state) {
  const auto low = static_cast<unsigned>(state & 0xFFFF);
  mgb_setup_log().log("IPE: Entered Compatibility State: %@", std::to_string(low));
  if (low != platform::registry::ZRCompatibilityStateConfigure) return;
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
  completedInitialProperyExchangePhase();
}

// Configure ends the exchange for a watch that takes no languages; for one that does, the page
// keeps its hold until the languages have been answered.
void TRVInitialProperyExchangeViewController::completedInitialProperyExchangePhase() {
  if (watchTakesLanguageAndLocale(appServices())) {
    tellWatchToDoLanguageAndLocalePrep();
  } else {
    completedHoldTasks();
  }
}

void TRVInitialProperyExchangeViewController::tellWatchToDoLanguageAndLocalePrep() {
  mgb_setup_log().log("tellWatchToDoLanguageAndLocalePrep");
  // The question goes out once per page, however often the phase is reported as ended.
  if (languagesAsked_) return;
  languagesAsked_ = true;
  auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate());
  // Without a set-up controller there is no channel to ask through, so the page carries on at once
  // as if the wait had run out.
  if (!flow) {
    languageAnswerArrived(MGBVazudaCompanionController::kLanguagesNotAnswered);
    return;
  }
  // A watch that never answers does not keep the flow: after the wait it goes on as for
  // an answer that did not come.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The wait is running before the question is sent. Whichever comes first, answer or timeout,
  // goes through languageAnswerArrived and sets languagesAnswered_; the other then finds it set
  // and does nothing.
  languageWait_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  languageWait_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(weak.lock());
    if (!self || self->languagesAnswered_) return;
    mgb_setup_log().log(platform::log::Level::Error, "IPE: the watch did not answer the languages and region within %@ s",
                        kTRVLanguageLocaleWait);
    self->languageAnswerArrived(MGBVazudaCompanionController::kLanguagesNotAnswered);
  });
  languageWait_->scheduleOnce(kTRVLanguageLocaleWait);
  languageWait_->start();
  // The answer comes on the channel's queue; the page and the engine take it on the main
  // queue.
  flow->vazudaController().tellWatchLanguagesAndLocaleWithCompletion([weak](std::uint16_t status) {
    TRVOnMainQueue<TRVInitialProperyExchangeViewController>(
        weak, [status](TRVInitialProperyExchangeViewController& page) { page.languageAnswerArrived(status); });
  });
}

void TRVInitialProperyExchangeViewController::languageAnswerArrived(std::uint16_t status) {
  if (languagesAnswered_) return;  // the wait ran out first, or a second answer
  languagesAnswered_ = true;
  if (languageWait_) {
    languageWait_->cancel();
    languageWait_ = nullptr;
  }
  mgb_setup_log().log("watchDidSelectLanguageAndLocale %@", static_cast<unsigned>(status));
  watchDidSelectLanguageAndLocale(status);
}

// The status is not looked at: a refusal, a timeout and a success take the same way on. What
// decides is the watch as it is now, since an update may have begun while the answer was on its
// way.
void TRVInitialProperyExchangeViewController::watchDidSelectLanguageAndLocale(std::uint16_t) {
  mgb_setup_log().log("watchDidSelectLanguageAndLocale:");
  if (watchTakesLanguageAndLocale(appServices()) && !updatingWatchInSetupFlow(appServices())) {
    mgb_setup_log().log("IPE: the watch has the languages and region; the set-up goes on");
    // The background tasks start before completedHoldTasks, because releasing the hold lets the
    // engine leave this page.
    if (auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate())) flow->startPostPairingBackgroundTasks();
    completedHoldTasks();
    return;
  }
  // The hold stays: the wait page with it, until the exchange's own limit.
  mgb_setup_log().log(platform::log::Level::Error,
                      "IPE: languages and region answered while the watch is being updated or cannot take them; holding");
}

// The page asks for a hold every time, even if its work is already done; didEstablishHold then
// releases it straight away. The performance activity begun here is closed in completedHoldTasks.
std::optional<bool> TRVInitialProperyExchangeViewController::holdBeforeDisplaying() {
  if (MGBLogPerformanceMetrics()) {
    MGBVazudaResponsePerformanceMonitor::shareMonitor().beginMacroActivity(holdActivityIdentifier(appServices()),
                                                                          platform::Date::now().unixTime());
  }
  return true;
}

void TRVInitialProperyExchangeViewController::endPerformancePhases() {
  if (!MGBLogPerformanceMetrics()) return;
  MGBVazudaResponsePerformanceMonitor::shareMonitor().endMacroActivity(holdActivityIdentifier(appServices()),
                                                                      platform::Date::now().unixTime());
}

// May run twice. Take a watch already in the configure state that takes no languages: setDelegate
// leads here with no hold in place, so only completed_ is set; the engine then places its hold,
// didEstablishHold calls again, and this time the page is released and skipped. completed_ keeps
// the measurement from being ended twice, released_ keeps the hold from being released twice.
void TRVInitialProperyExchangeViewController::completedHoldTasks() {
  mgb_setup_log().log("completedHoldTasks");
  if (!completed_) endPerformancePhases();
  completed_ = true;
  if (limit_) {
    limit_->cancel();
    limit_ = nullptr;
  }
  // The exchange can end before the engine has placed its hold (the page learns of the
  // state as soon as it is made): the release then waits for the hold, else the flow
  // would stay on the page before for ever.
  auto flow = delegate();
  if (!flow || released_ || !flow->guidrelControllerIsBeingHeldOff(*this)) return;
  released_ = true;
  flow->guidrelControllerReleaseHoldAndSkip(*this);
}

// The time limit belongs to the hold, so it starts only here, and only while the exchange is still
// open.
void TRVInitialProperyExchangeViewController::didEstablishHold() {
  if (completed_) {
    completedHoldTasks();
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  limit_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  limit_->setEventHandler([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(weak.lock())) self->holdLimitPassed();
  });
  limit_->scheduleOnce(kTRVExchangeHoldLimit);
  limit_->start();
}

// Reports the watch as unreachable but keeps the hold: if the exchange ends while the alert is up,
// completedHoldTasks can still release the page. The checks cover an exchange that ended, or a
// hold that was lifted, just before the handler ran.
void TRVInitialProperyExchangeViewController::holdLimitPassed() {
  limit_ = nullptr;
  auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate());
  if (completed_ || !flow || !flow->guidrelControllerIsBeingHeldOff(*this)) return;
  mgb_setup_log().log(platform::log::Level::Error, "IPE: no word of the exchange within %@ s; the watch is unreachable",
                      std::to_string(kTRVExchangeHoldLimit));
  auto alert = UIAlertController::alertControllerWithTitle(TRVWatchFormat("WATCH_UNREACHABLE_TITLE_%@"),
                                                           TRVWatchFormat("WATCH_UNREACHABLE_MESSAGE_%@"),
                                                           UIAlertControllerStyle::Alert);
  // The action captures the set-up flow and not the page, so a tap does not depend on the page
  // still being there.
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                  [host = appServices().setupFlow](UIAlertAction&) {
                                                    if (auto app = host) {
                                                      app->resetSetupFlowAnimated(true, 17, {});
                                                    }
                                                  }));
  flow->presentFlowAlert(alert);
}

// ---- finish

// Hears the sync coordinator on its own queue and hands what it hears to the page on the
// main queue, holding the page weakly.
class TRVSetupFinishedViewController::SyncObserver : public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                                                     public TRVGlobalAlertPresentationCoordinatorObserver {
 public:
  explicit SyncObserver(std::weak_ptr<UIViewController> page) : page_(std::move(page)) {}
  void initialSyncStateObserverInitialSyncDidComplete(const platform::Uuid& id) override {
    onPage([id](TRVSetupFinishedViewController& page) { page.initialSyncDidComplete(id); });
  }
  void globalAlertPresentationCoordinatorSyncProgressDidUpdate(TRVGlobalAlerts&,
                                                               double progress) override {
    onPage([progress](TRVSetupFinishedViewController& page) { page.syncProgressDidUpdate(progress); });
  }
  void globalAlertPresentationCoordinatorSyncDidFail(
      TRVGlobalAlerts&, platform::pairedsync::PSYSyncFailureReason reason,
      const std::vector<platform::pairedsync::PSYSyncSessionActivity>& failed) override {
    // The list comes in by reference and the step runs later on another queue, so the lambda takes
    // a copy.
    onPage([reason, failed](TRVSetupFinishedViewController& page) { page.syncDidFail(reason, failed); });
  }
  void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override {
    // The page's syncing content is its progress: it shows nothing more for any alert.
    mgb_setup_log().log("(TRVSetupFinishedViewController) presentAlert: %@",
                        TRVGlobalAlerts::stringForAlertType(type));
    // Nothing is put on screen, so there is no end of an alert to wait for and completion runs at
    // once.
    completion();
  }
  void globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override {
    // The coordinator dismissing its syncing alert is taken as the end of the sync; other alert
    // types say nothing about it.
    onPage([type](TRVSetupFinishedViewController& page) {
      if (type == TRVGlobalAlertSyncing) page.syncingAlertDismissed();
    });
    completion();
  }
  // Set by startSyncTrap when the app has a maker for it. While it is null, continuePairedSync
  // asks nothing and the page relies on the alerts and its own wait.
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> observer;

 private:
  void onPage(std::function<void(TRVSetupFinishedViewController&)> step) {
    // The block takes a copy of the weak pointer and not this observer, so it can run after the
    // observer is gone. The page is locked only on the main queue, right before the step uses it.
    auto page = page_;
    platform::dispatch::Queue::main()->async([page, step = std::move(step)] {
      if (auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(page.lock())) step(*self);
    });
  }
  std::weak_ptr<UIViewController> page_;
};

// The install service's reports, handed to the page on the main queue.
class TRVSetupFinishedViewController::AppsObserver : public TRVInstallServiceObserver {
 public:
  explicit AppsObserver(std::weak_ptr<UIViewController> page) : page_(std::move(page)) {}
  // Neither the application nor its new state matters: each report leads to a complete new count,
  // so a missed or doubled report cannot make the number drift.
  void updateInstallStateForApplication(const std::string&, std::int64_t) override { recount(); }
  void recount() {
    platform::dispatch::Queue::main()->async([page = page_] {
      if (auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(page.lock())) self->countTheHeldBackApps();
    });
  }

 private:
  std::weak_ptr<UIViewController> page_;
};

namespace {
// The install daemon's notice that a wrist app's install state changed: it follows every
// change the daemon's observers hear, and comes also from a daemon started again since.
constexpr const char* kTRVWristAppsUpdatedNotification = "com.orvek.marionel.applications.updated";
}  // namespace

TRVSetupFinishedViewController::TRVSetupFinishedViewController() = default;

// Undoes what the page registered with longer-lived services. A token still at its empty value, or
// an observer that was not made, means that there is nothing to undo.
TRVSetupFinishedViewController::~TRVSetupFinishedViewController() {
  if (appsToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(appsToken_);
  if (appsObserver_ && appServices().installService) appServices().installService->removeObserver(appsObserver_.get());
  if (compatibilityToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  if (pairedToken_) NSNotificationCenter::defaultCenter().removeObserver(pairedToken_);
  if (prepareWait_) prepareWait_->cancel();
  if (syncWait_) syncWait_->cancel();
  if (syncObserver_ && alerts_) alerts_->removeAlertPresenterObserver(syncObserver_.get());
}

std::optional<bool> TRVSetupFinishedViewController::holdBeforeDisplaying() {
  // While the registry is migrating the page is shown without a hold, and prepareAsked_ stays
  // false, so a later call can still ask the watch.
  if (appServices().registry()->status() == ZRRegistryStatusMigrating) return false;
  // Asked again, the page does not send the question twice; it wants the hold for as long as it
  // has not released it.
  if (prepareAsked_) return !holdReleased_;
  // The set-up channel reaches the watch once its pairing has ended; a watch still being
  // paired (the pairing ends when this page appears) cannot be asked, and is not waited for.
  auto watch = TRVActivePairedDevice(appServices().registry());
  if (!watch || !watch->isPaired()) {
    mgb_setup_log().log("The watch is still pairing; no hold for its InitialSync preparation");
    return false;
  }
  prepareAsked_ = true;
  mgb_setup_log().log("Holding controller to ensure Watch is ready for InitialSync.");
  auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto prepared = [weak] {
    mgb_setup_log().log("Watch reported being prepared for InitialSync.");
    // Even without a flow, where prepared() is called directly, the step is queued. It therefore
    // runs after this method has returned true, and not in the middle of the engine's question.
    platform::dispatch::Queue::main()->async([weak] {
      if (auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock())) self->finishedInitialSyncPrep();
    });
  };
  if (flow) {
    flow->vazudaController().tellKivraToPrepareForInitialSyncWithCompletion(prepared);
  } else {
    prepared();
  }
  return true;
}

void TRVSetupFinishedViewController::didEstablishHold() {
  // The answer can come before the engine has placed its hold: the release waits for it.
  checkHoldReleaseConditions();
  if (holdReleased_ || prepareWait_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  prepareWait_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  prepareWait_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
    if (!self || self->holdReleased_) return;
    mgb_setup_log().log(platform::log::Level::Error, "The watch did not report being prepared for InitialSync within %@ s",
                        std::to_string(kTRVFinishPrepareWait));
    // Running out of time counts as the watch's answer and takes the same way out, so a silent
    // watch delays the page by kTRVFinishPrepareWait at most once the hold is in place.
    self->remotePrepared_ = true;
    self->checkHoldReleaseConditions();
  });
  prepareWait_->scheduleOnce(kTRVFinishPrepareWait);
  prepareWait_->start();
}

void TRVSetupFinishedViewController::finishedInitialSyncPrep() {
  remotePrepared_ = true;
  checkHoldReleaseConditions();
}

// Needs both halves, the watch prepared and the hold in place, and is called when either of them
// happens. If the answer comes first, the call ends at the hold check and the one from
// didEstablishHold does the release; if the hold comes first, finishedInitialSyncPrep does it.
void TRVSetupFinishedViewController::checkHoldReleaseConditions() {
  if (!remotePrepared_ || holdReleased_) return;
  auto flow = delegate();
  if (!flow || !flow->guidrelControllerIsBeingHeldOff(*this)) return;
  // Set before the engine is told, so that holdBeforeDisplaying answers false from here on and a
  // late timeout finds its work done.
  holdReleased_ = true;
  if (prepareWait_) {
    prepareWait_->cancel();
    prepareWait_ = nullptr;
  }
  mgb_setup_log().log("Conditions met, starting Initial Sync");
  flow->guidrelControllerReleaseHold(*this);
}

void TRVSetupFinishedViewController::viewDidLoad() {
  setTitle("Set Up");
  view()->setBackgroundColor(UIColor::blackColor());
  label_ = TRVPageLabel(TRVLocalizedString("SETUP_SYNCING"), {20, 120, 335, 80}, "setup.syncing");
  view()->addSubview(label_);
  progressLabel_ = TRVPageLabel("", {20, 180, 335, 30}, "setup.progress");
  view()->addSubview(progressLabel_);
  done_ = TRVPageButton("Continue", {20, 220, 335, 44}, "setup.continue");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  done_->addTarget(this, [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock())) self->dismissSetup();
  }, UIControlEventTouchUpInside);
  view()->addSubview(done_);
  appsLabel_ = TRVPageLabel(TRVLocalizedString("SETUP_APPS_STILL_COMING"), {20, 170, 335, 44}, "setup.appsComing");
  appsLabel_->setHidden(true);
  view()->addSubview(appsLabel_);
  featureView_ = std::make_shared<TRVSetupFinishedFeatureView>();
  view()->addSubview(featureView_);
  // The sync may have ended before the view was loaded; this call draws whatever state the page
  // has reached by now.
  setIsSyncComplete(syncComplete_);
}

// Moves the page from syncing to finished and redraws it. Leaving the trap and following the apps
// happen just on the change from false to true; the drawing below runs on each call, and is left
// out while the view is not loaded, to be made up for by viewDidLoad.
void TRVSetupFinishedViewController::setIsSyncComplete(bool complete) {
  // Once complete, the page stays so: a late report of a session cannot trap the user again.
  if (!complete && syncComplete_) return;
  if (complete && !syncComplete_) {
    mgb_setup_log().log("Initial sync complete; set-up can end");
    // The app leaves the sync trap: its background time is its own again.
    if (syncTrapStarted_) {
      if (auto app = appServices().setupFlow) {
        app->setSyncTrapEnabled(false);
        app->setSyncTrapCompleted(true);
      }
    }
    followTheHeldBackApps();
  }
  syncComplete_ = complete;
  if (complete && syncWait_) {
    syncWait_->cancel();
    syncWait_ = nullptr;
  }
  // From here on the alert coordinator's reports no longer concern the page. One already queued on
  // the main queue can still arrive, and the check at the top keeps it from undoing the finished
  // state.
  if (complete && syncObserver_ && alerts_) {
    alerts_->removeAlertPresenterObserver(syncObserver_.get());
  }
  if (!label_) return;
  // A watch of version 3 or later shows what to try first; an older one the ready text.
  const auto watch = TRVActivePairedDevice(appServices().registry());
  const bool features = complete && watch && settings::BPSIsDeviceCompatibleWithVersions("3", std::nullopt, watch.get());
  label_->setText(TRVLocalizedString(!complete ? "SETUP_SYNCING" : features ? "FEATURE_TITLE" : "SETUP_READY"));
  label_->setAccessibilityIdentifier(complete ? "setup.finished" : "setup.syncing");
  done_->setHidden(!complete);
  // A run that skips the sync can be complete with no watch paired, so Continue is shown but stays
  // off until waitForAPairingBeforeDone sees a pairing.
  done_->setEnabled(!waitingForAPairing_);
  featureView_->setHidden(!features);
  if (features) {
    featureView_->showFeaturesForVersion(kTRVSetupFeatureFirstVersion);
    const double width = view()->bounds().width(), height = view()->bounds().height();
    const double side = settings::BPSScreenValueGetRelevantValue(18, 43, 43, 43);
    const double gap = settings::BPSScreenValueGetRelevantValue(30, 32, 32, 32);
    const double bottom = settings::BPSScreenValueGetRelevantValue(40, 100, 100, 100);
    // The rows set the height, so 0 is passed for it. On a view 375 wide with a side of 43, the
    // list is 289 wide and its three rows give 270.
    const double fits = featureView_->sizeThatFits({width - 2 * side, 0}).height;
    const auto& title = label_->frame();
    featureView_->setFrame({side, title.origin.y + title.size.height + gap, width - 2 * side, fits});
    featureView_->layoutIfNeeded();
    const auto& button = done_->frame();
    // Continue moves from its place under the label to the bottom, clear of the list. With a gap
    // of 32 and a bottom of 100 on a height of 812, the list runs from 120 + 80 + 32 = 232 to 502,
    // and the 44-high button starts at 668.
    done_->setFrame({(width - button.size.width) / 2, height - bottom - button.size.height, button.size.width,
                     button.size.height});
  }
  // The order matters: updateAppsUI places its text by the button's new frame, and hides the
  // progress figure that updateProgressUI may just have shown.
  updateProgressUI();
  updateAppsUI();
}

void TRVSetupFinishedViewController::followTheHeldBackApps() {
  if (followingApps_) return;
  const auto& service = appServices().installService;
  if (!service) return;
  // Set before anything is registered; a second call would otherwise add another observer and
  // another notification token.
  followingApps_ = true;
  appsObserver_ = std::make_shared<AppsObserver>(weak_from_this());
  // Both sources of changes are in place before the first count, so a change during that count
  // leads to a new one.
  service->addObserver(appsObserver_);
  auto registration = platform::notify::registerDispatch(
      kTRVWristAppsUpdatedNotification, platform::dispatch::Queue::main(),
      [observer = std::weak_ptr<AppsObserver>(appsObserver_)](platform::notify::Token) {
        if (auto self = observer.lock()) self->recount();
      });
  // If the registration fails, the token keeps its invalid value and the install service's own
  // reports still lead to a recount.
  if (registration.ok()) appsToken_ = registration.token;
  countTheHeldBackApps();
}

void TRVSetupFinishedViewController::countTheHeldBackApps() {
  const auto& service = appServices().installService;
  auto watch = appServices().registry()->getActivePairedDevice();
  if (!service || !watch) {
    // With nobody to ask, the count is taken as made; otherwise updateAppsUI would keep Continue
    // hidden.
    appsCounted_ = true;
    return updateAppsUI();
  }
  // Each question takes the next number, and its answer brings the number back for
  // heldBackAppsCounted to compare.
  const std::uint64_t fetch = ++appsFetches_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  service->fetchInstalledCompatibleApplications(watch, [weak, fetch](platform::Dictionary apps, std::optional<std::string> error) {
    std::size_t waiting = 0;
    if (error) {
      // Nothing is said of apps the page cannot count; Continue is there all the same.
      mgb_setup_log().log(platform::log::Level::Error, "Could not read the watch's apps: %@", *error);
    }
    for (const auto& [id, app] : apps) {
      const auto* description = app.asDictionary();
      if (description && description->get(kBXLServerStatusKey).int64Value() == 1) ++waiting;
    }
    // The service's callback only counts; the page's fields are touched on the main queue.
    platform::dispatch::Queue::main()->async([weak, fetch, waiting] {
      if (auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock())) {
        self->heldBackAppsCounted(fetch, waiting);
      }
    });
  });
}

void TRVSetupFinishedViewController::heldBackAppsCounted(std::uint64_t fetch, std::size_t waiting) {
  // Only the latest question's answer counts: an earlier one may have been overtaken.
  if (fetch != appsFetches_) return;
  appsCounted_ = true;
  const bool coming = waiting > 0;
  if (coming) {
    mgb_setup_log().log("%@ wrist apps are still on their way to the watch", std::to_string(waiting));
  } else if (appsComing_) {
    mgb_setup_log().log("The watch holds every wrist app it was waiting for");
  }
  appsComing_ = coming;
  updateAppsUI();
}

void TRVSetupFinishedViewController::updateAppsUI() {
  if (!appsLabel_) return;
  // Continue waits for the first count: it never comes while the page has not said yet
  // whether apps are still on their way.
  done_->setHidden(!syncComplete_ || (followingApps_ && !appsCounted_));
  const bool shown = syncComplete_ && appsComing_;
  appsLabel_->setHidden(!shown);
  if (!shown) return;
  // Just above Continue, wherever the page put it; the sync's figure gives it its place.
  progressLabel_->setHidden(true);
  const auto& button = done_->frame();
  const auto& frame = appsLabel_->frame();
  // With the button at 220 the 44-high text goes to 220 - 44 - 6 = 170; with the button moved down
  // to 668 it goes to 618.
  appsLabel_->setFrame({frame.origin.x, button.origin.y - frame.size.height - 6, frame.size.width, frame.size.height});
}

void TRVSetupFinishedViewController::updateProgressUI() {
  if (!progressLabel_) return;
  // Cut and not rounded, so 0.999 shows 99 and 100 is kept for a sync that is done; a figure above
  // 1 is held at 100.
  const int percent = static_cast<int>(std::min(totalProgress_, 1.0) * 100);
  // Nothing heard of a session yet: no number to show.
  progressLabel_->setHidden(syncComplete_ ? percent == 0 : totalProgress_ <= 0);
  progressLabel_->setText(TRVFormat(TRVLocalizedString("SETUP_SYNC_PROGRESS_%@"), {std::to_string(percent)}));
}

void TRVSetupFinishedViewController::syncProgressDidUpdate(double progress) {
  // A service that says late what it has to send can lower the session's figure for a
  // moment: the page keeps what it showed until the sync passes it.
  if (progress < totalProgress_) {
    // A lower figure is not shown, but it is still a sign of life and puts off the end of the
    // wait.
    if (!syncComplete_) restartSyncWait();
    return;
  }
  // Logs only when the whole percent changes: 0.421 to 0.427 is silent, 0.427 to 0.431 is logged.
  if (static_cast<int>(progress * 100) != static_cast<int>(totalProgress_ * 100)) {
    mgb_setup_log().log("Sync Progress Changed: %f -> %f", totalProgress_, progress);
  }
  totalProgress_ = progress;
  // A sync that reports progress is under way: the bound counts from its last word.
  if (!syncComplete_) restartSyncWait();
  updateProgressUI();
  // A dismissed syncing alert goes on counting as the end, even if a session reports less than 1
  // afterwards.
  setIsSyncComplete(totalProgress_ >= 1.0 || alertDismissed_);
}

void TRVSetupFinishedViewController::syncingAlertDismissed() {
  alertDismissed_ = true;
  updateProgressUI();
  setIsSyncComplete(true);
}

// Tells the user of the failure and leaves the page's state alone: completion still comes from
// progress, from the coordinator or from the wait. Without a set-up controller there is nowhere to
// present the alert, and a failure with no named activity shows none.
void TRVSetupFinishedViewController::syncDidFail(platform::pairedsync::PSYSyncFailureReason reason,
                                                 const std::vector<platform::pairedsync::PSYSyncSessionActivity>& failed) {
  namespace ps = platform::pairedsync;
  if (reason == ps::PSYSyncFailureReason::None) return;
  auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate());
  if (!flow) return;
  std::shared_ptr<UIAlertController> alert;
  if (reason == ps::PSYSyncFailureReason::DiskFull) {
    mgb_setup_log().log(platform::log::Level::Error, "The initial sync could not finish: this phone's disk is full");
    alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("SYNC_DISK_FULL_TITLE"),
                                                        TRVWatchFormat("SYNC_DISK_FULL_MESSAGE_%@"),
                                                        UIAlertControllerStyle::Alert);
  } else {
    if (failed.empty()) return;
    // Each kind the watch lacks, with what went wrong, so that the user knows what is missing.
    std::string kinds;
    for (const auto& activity : failed) {
      const std::string key = "SYNC_SERVICE_" + activity.label();
      std::string name = TRVLocalizedString(key);
      // Getting the key itself back means that there is no text for this activity, so its own
      // label is shown in place of a raw key.
      if (name == key) name = activity.label();
      const std::string why = activity.error ? activity.error->localizedDescription() : std::string();
      mgb_setup_log().log(platform::log::Level::Error, "The initial sync did not finish %@: %@", activity.label(), why);
      // One line for each activity, with the line break put before all but the first. An activity
      // without an error keeps its line, with an empty reason.
      kinds += (kinds.empty() ? "" : "\n") + TRVFormat(TRVLocalizedString("SYNC_FAILED_SERVICE_%@_%@"), {name, why});
    }
    alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("SYNC_FAILED_TITLE"),
                                                        TRVWatchFormat("SYNC_FAILED_MESSAGE_%@_%@", {kinds}),
                                                        UIAlertControllerStyle::Alert);
  }
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("SYNC_DISK_FULL_OK"), UIAlertActionStyle::Default,
                                                  [](UIAlertAction&) {}));
  flow->presentFlowAlert(alert);
}

void TRVSetupFinishedViewController::dismissSetup() {
  if (auto app = appServices().setupFlow) app->dismissSetupFlowComplete(true, true);
}

void TRVSetupFinishedViewController::initialSyncDidComplete(const platform::Uuid& pairingID) {
  auto watch = appServices().registry()->getActivePairedDevice();
  // The coordinator may report on another pairing; only the active watch's own sync ends this
  // page.
  if (!watch || watch->pairingID() != pairingID) return;
  setIsSyncComplete(true);
}

// Asks whether the initial sync is already over, since one that ended before the observer was made
// will not be announced to it. A "not yet" changes nothing: the observer, the progress and the
// wait remain in charge.
void TRVSetupFinishedViewController::continuePairedSync() {
  if (syncComplete_) return;
  auto watch = appServices().registry()->getActivePairedDevice();
  if (!watch || !watch->pairingID() || !syncObserver_ || !syncObserver_->observer) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  const platform::Uuid id = *watch->pairingID();
  syncObserver_->observer->requestInitialSyncStateForPairingIdentifier(
      id, [weak, id](bool completed, std::optional<platform::Error> error) {
        platform::dispatch::Queue::main()->async([weak, id, completed, error] {
          auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
          if (!self) return;
          if (error) {
            // A coordinator that cannot be asked traps nobody.
            mgb_setup_log().log("requestInitialSyncState failed: %@; the sync counts as complete", error->description());
            self->setIsSyncComplete(true);
          } else if (completed) {
            // Goes through the pairing check again, because the active watch may have changed
            // while the question was out.
            self->initialSyncDidComplete(id);
          }
        });
      });
}

// Begins the part of the page that keeps the user here until the sync is over. It is called on
// every appearance; after the first full run syncTrapStarted_ makes it return at once.
void TRVSetupFinishedViewController::startSyncTrap() {
  if (syncTrapStarted_) return;
  // A run told to skip the trap lets the set-up end at once, without waiting for the sync.
  if (TRVShouldSkipSyncTrap()) {
    // The pairing is checked first, because setIsSyncComplete reads waitingForAPairing_ when it
    // decides whether Continue can be pressed. This branch leaves syncTrapStarted_ false, so
    // checkedForAPairing_ is what prevents a second observer on the next appearance.
    if (!checkedForAPairing_) waitForAPairingBeforeDone();
    setIsSyncComplete(true);
    return;
  }
  syncTrapStarted_ = true;
  if (auto app = appServices().setupFlow) app->setSyncTrapEnabled(true);
  syncObserver_ = std::make_shared<SyncObserver>(weak_from_this());
  // Asked through the app's client of the sync coordinator; a page without the app has none,
  // and waits out its bound.
  if (const auto& maker = appServices().initialSyncState) syncObserver_->observer = maker(syncObserver_);
  // Kept in a field so that the observer is later taken off the same object it was added to.
  alerts_ = appServices().globalAlerts;
  if (alerts_) alerts_->addAlertPresenterObserver(std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver>(syncObserver_));
  // The wait starts before the two looks below, since either may find the sync already over and
  // setIsSyncComplete then has a timer to cancel.
  restartSyncWait();
  // What the app's alerts heard before the page came.
  if (alerts_ && alerts_->pairedSyncSaysSyncActive()) syncProgressDidUpdate(alerts_->pairedSyncProgress());
  continuePairedSync();
}

void TRVSetupFinishedViewController::waitForAPairingBeforeDone() {
  checkedForAPairing_ = true;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Observed before the look, so that a pairing that ends in between is not missed.
  pairedToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidPairNotification, nullptr, [weak](const NSNotification&) {
        auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
        // The token doubles as the mark that the page is still waiting: once it is 0, a second
        // pairing notification does nothing.
        if (!self || !self->pairedToken_) return;
        NSNotificationCenter::defaultCenter().removeObserver(self->pairedToken_);
        self->pairedToken_ = 0;
        self->waitingForAPairing_ = false;
        mgb_setup_log().log("A watch paired; the set-up can end");
        if (self->done_) self->done_->setEnabled(true);
      });
  // A watch that is already paired leaves nothing to wait for, so the observer goes again and the
  // button is left as it is.
  if (!appServices().registry()->getPairedDevices().empty()) {
    NSNotificationCenter::defaultCenter().removeObserver(pairedToken_);
    pairedToken_ = 0;
    return;
  }
  // Without the sync to wait for, only the pairing itself keeps the user here: leaving now
  // would open the settings of a watch that is not paired.
  mgb_setup_log().log("No watch is paired yet; the done button waits for one");
  // The flag is needed beside the disabled button, because a later redraw in setIsSyncComplete
  // sets the button's state anew from it.
  waitingForAPairing_ = true;
  if (done_) done_->setEnabled(false);
}

// Replaces the running timer with a fresh one, so kTRVFinishSyncWait measures the silence since
// the last word of the sync and not the sync's whole length. A long sync that keeps reporting is
// not cut short.
void TRVSetupFinishedViewController::restartSyncWait() {
  if (syncWait_) syncWait_->cancel();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  syncWait_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  syncWait_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
    // The sync may complete after the timer has fired but before its handler gets its turn.
    if (!self || self->syncComplete_) return;
    mgb_setup_log().log("No word of the initial sync within %@ s; the set-up can end", std::to_string(kTRVFinishSyncWait));
    self->setIsSyncComplete(true);
  });
  syncWait_->scheduleOnce(kTRVFinishSyncWait);
  syncWait_->start();
}

void TRVSetupFinishedViewController::viewDidAppear(bool animated) {
  TRVGuidrelPage::viewDidAppear(animated);
  startSyncTrap();
  // Once per page: coming back to it from an alert or the background reports nothing again.
  if (askedForNormalMode_ || compatibilityToken_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The observer is added before the active watch is looked at below, so a state entered in
  // between is still heard.
  compatibilityToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
        if (!self) return;
        auto id = platform::Uuid::parse(n.userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue());
        // An identifier that cannot be parsed stays empty and askForNormalModeIfConfiguring drops
        // it; a device the registry does not know counts as not paired.
        auto device = id ? self->appServices().registry()->deviceForPairingID(*id) : nullptr;
        self->askForNormalModeIfConfiguring(
            id, static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()),
            device && device->isPaired());
      });
  // Covers a watch that was in the configure state before the page appeared. If it qualifies, the
  // observer added just above is removed again at once.
  if (auto active = TRVActivePairedDevice(appServices().registry())) {
    askForNormalModeIfConfiguring(
        active->pairingID(),
        active->property(platform::registry::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0),
        active->isPaired());
  }
}

// Asks the registry to take a watch from the configure state to the normal one, once per page, and
// only while that watch is not yet paired. Other states leave the observer in place for a later
// notification.
void TRVSetupFinishedViewController::askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID,
                                                                   std::uint64_t state, bool paired) {
  if (askedForNormalMode_ || !pairingID || paired) return;
  if ((state & 0xFFFF) != platform::registry::ZRCompatibilityStateConfigure) return;
  // The flag is set and the observer removed before the registry is called, since the change of
  // state asked for can itself be announced to observers of this notification.
  askedForNormalMode_ = true;
  NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  compatibilityToken_ = 0;
  mgb_setup_log().log("Telling the registry to enter the normal state for %@", pairingID->string());
  appServices().registry()->enterCompatibilityStateForDevice(platform::registry::ZRCompatibilityStateNormal,
                                                                   *pairingID);
}

}  // namespace vazuda
