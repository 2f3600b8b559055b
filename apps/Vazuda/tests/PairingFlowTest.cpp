// Pairing from the app: the start action opens the flow, a code (typed on the internal
// manual page, or handed in as the scanner would) reaches the registry's pairing request,
// and the registry's answers and events end the flow: paired, refused, or timed out with
// nothing paired. The registry's own answer to a typed code comes from the real registry
// daemon; the rest runs on the in-process registry.
#include <gtest/gtest.h>

#include "apps/Vazuda/tests/SetupAnswers.h"

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ui/Views.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Uuid;

std::string code(const std::string& version, const std::string& name, const std::string& key,
                 std::optional<std::string> os = "4.2") {
  std::vector<std::string> fields = {"1", version, name, key, "3", "44"};
  if (os) fields.push_back(*os);
  return MGBVazudaMagicCodeJoin(fields);
}

// The sync coordinator as the finish page and the app-wide alerts hear it: the initial sync
// not complete, and the sessions the test tells.
class UnfinishedInitialSync : public platform::pairedsync::PSYInitialSyncStateQueries {
 public:
  void requestSyncStateForPairingIdentifier(const Uuid&, Completion completion) override { answer(completion); }
  void requestInitialSyncStateForPairingIdentifier(const Uuid&, Completion completion) override { answer(completion); }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid&, Completion completion) override {
    answer(completion);
  }

 private:
  static void answer(const Completion& completion) {
    platform::dispatch::Queue::main()->async([completion] { completion(false, std::nullopt); });
  }
};

class PairingFlowTest : public testing::VazudaCameraAppTest {
 protected:
  using VazudaCameraAppTest::VazudaCameraAppTest;

  // Starts pairing from the get-started page and returns the flow's start page.
  std::shared_ptr<TRVKivraCaptureViewController> start() {
    launch();
    if (HasFatalFailure()) return nullptr;
    EXPECT_TRUE(driver_->tap("id:getStarted.start"));
    driver_->finishTransitions();
    EXPECT_TRUE(app_->isInSetupFlow());
    return app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
  }
  // The active watch, paired, its initial sync not finished.
  void recordPairedWithTheInitialSyncUnfinished() {
  record(watch_, "Wren 4F2A", true);
  auto store = platform::files::deviceRoot() / "pairings" / watch_.string();
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", watch_.string(), store);
  ASSERT_TRUE(domain);
  ASSERT_TRUE(domain->setValue("hasCompletedInitialSync", platform::Value(false)).ok());
  ASSERT_TRUE(domain->synchronize().ok());
  }
  void settle() {
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }

  // The watch paired with its initial sync unfinished and the app on its syncing page, the
  // test the only source of sync sessions: `delegate` becomes the page's session observer.
  void launchOnTheSyncingPage(
      const std::shared_ptr<std::weak_ptr<platform::pairedsync::PSYSyncSessionObserverDelegate>>& delegate) {
    namespace ps = platform::pairedsync;
    ASSERT_NO_FATAL_FAILURE(recordPairedWithTheInitialSyncUnfinished());
    clients_.initialSyncState = [](auto) { return std::make_shared<UnfinishedInitialSync>(); };
    TRVPairedSyncSource source;
    source.sessions = [delegate](std::weak_ptr<ps::PSYSyncSessionObserverDelegate> observer,
                                 std::function<void(std::optional<ps::PSYSyncSession>)> started) {
      *delegate = observer;
      started(std::nullopt);
      return std::make_shared<int>(0);
    };
    TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(source);
    launch();
    settle();
    ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.syncing") != nullptr && !delegate->expired(); }))
        << driver_->dumpTree();
  }

  // Ends the initial session with its activities, each with its error or none.
  void endTheSession(const std::weak_ptr<platform::pairedsync::PSYSyncSessionObserverDelegate>& delegate,
                     const std::vector<std::pair<std::string, std::optional<platform::Error>>>& activities) {
    namespace ps = platform::pairedsync;
    ps::PSYSyncSession s;
    s.pairingIdentifier = watch_.string();
    s.sessionIdentifier = Uuid::random().string();
    for (const auto& [label, error] : activities) {
      ps::PSYSyncSessionActivity activity;
      activity.activityInfo = {label, label, std::nullopt, std::nullopt, ""};
      activity.activityState = ps::ActivityState::Ended;
      activity.error = error;
      s.activities.push_back(activity);
    }
    s.syncSessionState = ps::SyncSessionState::Complete;
    ASSERT_TRUE(delegate.lock());
    delegate.lock()->syncSessionObserverDidInvalidateSyncSession(s);
    settle();
  }

  Uuid watch_ = Uuid::random();
};

class PairingFlowDaemonTest : public PairingFlowTest {
 protected:
  PairingFlowDaemonTest() : PairingFlowTest(testing::AppRegistry::Daemon) {}
};

TEST_F(PairingFlowDaemonTest, TypedCodeReachesTheRegistryAndItsRefusalLeavesNothingPaired) {
  setInternal(true);
  launch();
  app_->tappedStartInternal();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->isInSetupFlow());
  // The flow on screen opens the internal manual page.
  ASSERT_TRUE(driver_->find("id:manual.name"));
  ASSERT_EQ(driver_->typeText("id:manual.name", "Wren 4F2A"), 9u);
  ASSERT_EQ(driver_->typeText("id:manual.bt", "00a1b2c3"), 8u);
  ASSERT_TRUE(driver_->tap("id:manual.done"));
  settle();
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->deviceSetupName(), "Wren 4F2A");
  EXPECT_TRUE(page->pairingStarted());
  EXPECT_TRUE(app_->vazudaController().service());
  EXPECT_FALSE(driver_->find("id:manual.name"));
  if (driver_->alerts().empty()) {
    // The registry took the request: the page waits for the wrist device.
    EXPECT_TRUE(app_->isInSetupFlow());
    return;
  }
  // The registry refused it: the failure alert, then the flow ends with nothing paired.
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Pair");
  ASSERT_TRUE(driver_->pickAlertAction("Start Over"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_FALSE(app_->vazudaController().service());
  EXPECT_TRUE(app_->registry()->getPairedDevices().empty());
  EXPECT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
}

// The right wrist asks where the crown is before the last page.
TEST_F(PairingFlowTest, AWatchThatPairsEndsTheFlowOnTheWatchsSettings) {
  auto page = start();
  ASSERT_TRUE(page);
  // A code without an advertised name starts no request of its own, so the registry's
  // record of a paired watch is the only thing the page hears.
  page->receivedData(code("2", "", "00a1b2c3"));
  settle();
  ASSERT_TRUE(page->pairingStarted());
  ASSERT_TRUE(driver_->alerts().empty());
  // The wrist choice is made with the code, out of sight until the wrist answers.
  ASSERT_TRUE(page->wristSelectionView());
  EXPECT_FALSE(driver_->find("id:wristChoice.setUpAsNew"));
  record(watch_, "Wren 4F2A", true);
  settle();
  auto wrist = page->wristSelectionView();
  EXPECT_EQ(wrist->mode(), TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(wrist->isEnabled());
  ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
  EXPECT_EQ(wrist->mode(), TRVKivraSetupModeWristChoice);
  ASSERT_TRUE(driver_->tap("id:wristChoice.right"));
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->tap("id:setup.crown.left"));
  driver_->finishTransitions();
  // The flow holds on the crown page until the initial property exchange is done.
  EXPECT_TRUE(driver_->find("id:setup.crown"));
  EXPECT_FALSE(driver_->find("id:setup.finished"));
  setCompatibilityState(watch_, 3);
  settle();
  ASSERT_TRUE(vazuda::testing::answerSetupQuestions(*driver_)) << driver_->dumpTree();
  settle();
  // The last page waits for the sync coordinator's word on the initial sync.
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_FALSE(app_->vazudaController().service());
  EXPECT_EQ(app_->myWatchViewController(), app_->settingsSplitViewController());
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Wren 4F2A");
}

// A watch that takes the phone's languages and region: an answer that comes while the
// watch is being updated inside the flow keeps the exchange hold, which then ends in the
// unreachable alert at its limit rather than never; and the hold page is walked until the
// exchange is done and the language step is finished.
TEST_F(PairingFlowTest, TheLanguageStepHoldsWhileTheWatchIsUpdatedInTheFlowButNotForEver) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "", "00a1b2c3"));
  settle();
  record(watch_, "Wren 4F2A", true);
  platform::registry::ZRDevicePropertyDiffs properties;
  properties[platform::registry::ZRDevicePropertyCapabilities] = platform::registry::ZRDevicePropertyDiffType::set(
      platform::Value(platform::Array{platform::Value(kTRVLanguageLocaleExchangeCapability)}));
  update(watch_, std::move(properties));
  settle();

  std::vector<std::function<void(std::uint16_t)>> asked;
  app_->vazudaController().setLanguagesRequester(
      [&](std::function<void(std::uint16_t)> taken) { asked.push_back(std::move(taken)); });
  ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
  ASSERT_TRUE(driver_->tap("id:wristChoice.left"));
  settle();
  auto flow = app_->setupController();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(flow->nextControllerAfterHold()));
  app_->setIsUpdatingKivraInSetupFlow(true);
  setCompatibilityState(watch_, 3);
  settle();
  ASSERT_EQ(asked.size(), 1u);
  asked.front()(0);
  settle();
  EXPECT_TRUE(flow->nextControllerAfterHold()) << "an answer while the watch is updated keeps the hold";
  EXPECT_TRUE(driver_->alerts().empty());
  driver_->advance(kTRVExchangeHoldLimit + 1);
  settle();
  ASSERT_EQ(driver_->alerts().size(), 1u) << driver_->dumpTree();
  app_->vazudaController().setLanguagesRequester({});

  // The page is walked until the exchange is done and the language step is finished.
  const struct {
    std::uint64_t state;
    bool finished;
    bool runs;
  } rules[] = {{3, false, true}, {3, true, false}, {2, true, true}, {2, false, true}};
  for (const auto& rule : rules) {
    SCOPED_TRACE("state " + std::to_string(rule.state) + (rule.finished ? ", finished" : ""));
    setCompatibilityState(watch_, rule.state);
    app_->setIsLanguageAndLocaleFinished(rule.finished);
    settle();
    EXPECT_EQ(TRVInitialProperyExchangeViewController::exchangeNeedsToRun(app_->services()), rule.runs);
  }
}

// The registry takes normal mode only from a wrist waiting in configure: a last page that
// comes up first waits for that state to be reported before it asks.
TEST_F(PairingFlowTest, TheLastPageAsksForNormalModeOnceTheWristWaitsInConfigure) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "", "00a1b2c3"));
  settle();
  auto enter = [&](const Uuid& id, std::int64_t state) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
        {{ZRPairedDeviceRegistryDeviceKey, platform::Value(id.string())},
         {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(state)}});
  };
  // The flow comes to the last page only after the exchange (state 3), and the page shown
  // first asks the registry once the wrist waits there: shown here before the registry
  // reports it, by its name.
  app_->setupController()->guidrelControllerDone(*page, std::string("TRVSetupFinishedViewController"));
  driver_->finishTransitions();
  auto* finished = dynamic_cast<TRVSetupFinishedViewController*>(
      app_->setupController()->navigationController()->topViewController());
  ASSERT_TRUE(finished);
  enter(watch_, 1);
  EXPECT_FALSE(finished->askedForNormalMode()) << "before configure the registry drops the request";
  enter(watch_, 3);
  EXPECT_TRUE(finished->askedForNormalMode());
}

// The app killed between the pairing and the end of the finish page: the next launch
// finds the watch paired with its initial sync unfinished and opens the finish page.
TEST_F(PairingFlowTest, ALaunchWithTheInitialSyncUnfinishedOpensTheFinishPage) {
  ASSERT_NO_FATAL_FAILURE(recordPairedWithTheInitialSyncUnfinished());
  launch();
  settle();
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeResumeSync);
  EXPECT_FALSE(app_->setupController()->pairingPage()) << "no pairing page in a resumed set-up";
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

// The initial session ends with one of its activities failed on a full disk, which the user
// can mend: the finish page shows an alert that says so, and the set-up can end.
TEST_F(PairingFlowTest, AnInitialSyncThatEndsOnAFullDiskShowsAnAlertThatSaysSo) {
  namespace ps = platform::pairedsync;
  auto delegate = std::make_shared<std::weak_ptr<ps::PSYSyncSessionObserverDelegate>>();
  ASSERT_NO_FATAL_FAILURE(launchOnTheSyncingPage(delegate));

  // The disk-full reason, under the sync service's own error as the coordinator passes it on.
  platform::Error full = ps::PSYErrorForCode(ps::PSYErrorDiskFull);
  platform::Error own = platform::Error::withDescription("com.example.sync", 3, "could not be written");
  own.userInfo().set(platform::kUnderlyingErrorKey, full.toValue());
  ASSERT_NO_FATAL_FAILURE(endTheSession(*delegate, {{"com.example.sync.first", std::nullopt}, {"com.example.sync.second", own}}));
  ASSERT_TRUE(driver_->runUntil([&] { return !driver_->alerts().empty(); })) << driver_->dumpTree();
  const auto alert = driver_->alerts().front();
  EXPECT_EQ(alert.title, "Not Enough Storage");
  ASSERT_TRUE(alert.message);
  EXPECT_NE(alert.message->find("storage is full"), std::string::npos) << *alert.message;
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  settle();
  EXPECT_TRUE(driver_->alerts().empty());
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

// The initial session ends with two services failed otherwise (the watch refused one, the
// other is one the app has no name for): the finish page's alert names each with its error,
// and none of the services that completed; the set-up can end.
TEST_F(PairingFlowTest, AnInitialSyncWithFailedServicesNamesEachInItsAlertWithItsError) {
  namespace ps = platform::pairedsync;
  auto delegate = std::make_shared<std::weak_ptr<ps::PSYSyncSessionObserverDelegate>>();
  ASSERT_NO_FATAL_FAILURE(launchOnTheSyncingPage(delegate));

  const auto refused = platform::Error::withDescription("com.example.link", 7, "the watch refused the service");
  const auto lost = platform::Error::withDescription("com.example.sync", 2, "the session was lost");
  ASSERT_NO_FATAL_FAILURE(endTheSession(*delegate, {{"com.orvek.pairedsync.calendrosync", std::nullopt},
                                                    {"com.orvek.pairedsync.quivard", refused},
                                                    {"com.example.sync.unnamed", lost}}));
  ASSERT_TRUE(driver_->runUntil([&] { return !driver_->alerts().empty(); })) << driver_->dumpTree();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  const auto alert = driver_->alerts().front();
  EXPECT_EQ(alert.title, "Some Items Didn't Sync");
  ASSERT_TRUE(alert.message);
  EXPECT_NE(alert.message->find("Contacts (the watch refused the service)"), std::string::npos) << *alert.message;
  EXPECT_NE(alert.message->find("com.example.sync.unnamed (the session was lost)"), std::string::npos) << *alert.message;
  EXPECT_EQ(alert.message->find("Calendar"), std::string::npos) << "a service that completed is named\n" << *alert.message;
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  settle();
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

// The wrist apps held back until the initial sync is over go after it: while the watch
// still waits for any of them, the finish page says they are still coming beside Continue,
// and the line goes once the install service reports none left.
TEST_F(PairingFlowTest, TheFinishPageSaysTheAppsAreStillComingUntilTheWatchHoldsThem) {
  namespace ps = platform::pairedsync;
  using testing::FakeInstallService;
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 1))},
                            {"com.example.fern.wrist", Value(FakeInstallService::app("com.example.fern.wrist", "Fern", 2))}});
  auto delegate = std::make_shared<std::weak_ptr<ps::PSYSyncSessionObserverDelegate>>();
  ASSERT_NO_FATAL_FAILURE(launchOnTheSyncingPage(delegate));
  EXPECT_EQ(driver_->find("id:setup.appsComing"), nullptr) << "nothing is said while the sync runs";

  ASSERT_NO_FATAL_FAILURE(endTheSession(*delegate, {{"com.example.sync.first", std::nullopt}}));
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.appsComing") != nullptr; })) << driver_->dumpTree();
  auto* line = dynamic_cast<UILabel*>(driver_->find("id:setup.appsComing"));
  ASSERT_NE(line, nullptr);
  EXPECT_NE(line->text().find("still on their way"), std::string::npos) << line->text();
  EXPECT_NE(driver_->find("id:setup.continue"), nullptr) << "the user is not held for the apps";

  // The last one reaches the watch.
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))},
                            {"com.example.fern.wrist", Value(FakeInstallService::app("com.example.fern.wrist", "Fern", 2))}});
  installService_->sendState("com.example.tide.wrist", 2);
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.appsComing") == nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

// The finish page's figure is the session's, each service weighed by what it sends: a
// service that says late that it has much to send lowers the session's figure, and the page
// keeps what it showed until the sync passes it.
TEST_F(PairingFlowTest, TheFinishPagesProgressNeverGoesBackWhenAServiceSaysItsWeightLate) {
  namespace ps = platform::pairedsync;
  auto delegate = std::make_shared<std::weak_ptr<ps::PSYSyncSessionObserverDelegate>>();
  ASSERT_NO_FATAL_FAILURE(launchOnTheSyncingPage(delegate));

  ps::PSYSyncSession s;
  s.pairingIdentifier = watch_.string();
  s.sessionIdentifier = Uuid::random().string();
  ps::PSYSyncSessionActivity first, second;
  first.activityInfo = {"com.example.sync.first", "com.example.sync.first", std::nullopt, std::nullopt, ""};
  second.activityInfo = {"com.example.sync.second", "com.example.sync.second", std::nullopt, std::nullopt, ""};
  first.activityState = second.activityState = ps::ActivityState::Running;
  s.syncSessionState = ps::SyncSessionState::Running;
  std::optional<ps::PSYSyncSession> before;
  auto shown = [&](float firstProgress, std::uint64_t secondSends, float secondProgress) {
    first.progress = firstProgress;
    first.toSend = 1000;
    second.toSend = secondSends;
    second.progress = secondProgress;
    s.activities = {first, second};
    ASSERT_TRUE(delegate->lock());
    delegate->lock()->syncSessionObserverDidReceiveUpdate({before, s});
    before = s;
    settle();
  };
  auto label = [&] {
    auto* view = dynamic_cast<UILabel*>(driver_->find("id:setup.progress"));
    return view ? view->text() : std::string("(no label)");
  };
  ASSERT_NO_FATAL_FAILURE(shown(0.8f, 0, 0));  // the second weighs as the first: 40%
  const std::string forty = label();
  EXPECT_NE(forty.find("40"), std::string::npos) << forty;
  ASSERT_NO_FATAL_FAILURE(shown(0.8f, 9000, 0));  // now 8% of the whole
  EXPECT_EQ(label(), forty);
  ASSERT_NO_FATAL_FAILURE(shown(1.0f, 9000, 0.5f));  // 55%
  EXPECT_NE(label().find("55"), std::string::npos) << label();
}

// A run told to skip the sync trap opens the settings over an unfinished initial sync, and
// keeps that mode for the rest of the run even when the setting changes.
TEST_F(PairingFlowTest, ARunThatSkipsTheSyncTrapOpensTheSettingsAndKeepsTheModeItBeganWith) {
  ASSERT_NO_FATAL_FAILURE(recordPairedWithTheInitialSyncUnfinished());
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SkipSyncTrap", platform::Value(true), kVazudaDomain).ok());
  launch();
  settle();
  EXPECT_FALSE(app_->isInSetupFlow()) << driver_->dumpTree();
  EXPECT_FALSE(app_->syncTrapEnabled());

  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SkipSyncTrap", platform::Value(false), kVazudaDomain).ok());
  EXPECT_TRUE(TRVShouldSkipSyncTrap()) << "read once per run";
  // The finish page of a set-up begun later in the run starts complete.
  app_->presentSetupFlowWithMode(TRVSetupModeResumeSync, false);
  settle();
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  EXPECT_FALSE(app_->syncTrapEnabled());
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());

  TRVResetShouldSkipSyncTrapForTesting();
  EXPECT_FALSE(TRVShouldSkipSyncTrap()) << "a new run reads the setting again";
}

// A run that skips the sync trap does not wait for the initial sync, but the set-up still
// cannot end before the watch is paired: the done button stays off until the registry
// says the watch paired.
TEST_F(PairingFlowTest, ARunThatSkipsTheSyncTrapEndsTheSetUpOnlyOnceTheWatchPaired) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SkipSyncTrap", platform::Value(true), kVazudaDomain).ok());
  launch();
  settle();
  // The registry has made the watch active for its pairing; it is not paired yet.
  {
    namespace reg = platform::registry;
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now());
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(watch_));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value("Wren 4F2A"));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  }
  ASSERT_TRUE(app_->registry()->getPairedDevices().empty());
  app_->presentSetupFlowWithMode(TRVSetupModeResumeSync, false);
  settle();
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  EXPECT_FALSE(app_->syncTrapEnabled());
  auto* done = dynamic_cast<UIButton*>(driver_->find("id:setup.continue"));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->isHidden());
  EXPECT_FALSE(done->isEnabled());
  (void)driver_->tap("id:setup.continue");
  settle();
  ASSERT_TRUE(app_->isInSetupFlow()) << "the set-up ended before the watch paired";

  record(watch_, "Wren 4F2A", true);
  settle();
  done = dynamic_cast<UIButton*>(driver_->find("id:setup.continue"));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->isEnabled());
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Wren 4F2A");
}

TEST_F(PairingFlowTest, ACodeWithoutAReadableKeyShowsTheFailureAlertAndLeavesNothingPaired) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "Wren 4F2A", "not hex"));
  settle();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Pair");
  ASSERT_TRUE(driver_->pickAlertAction("Start Over"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_TRUE(app_->registry()->getPairedDevices().empty());
  EXPECT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
}

TEST_F(PairingFlowTest, NoPairingWithinAMinuteOfTheCodeEndsTheFlow) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "", "00a1b2c3"));
  settle();
  ASSERT_TRUE(app_->isInSetupFlow());
  driver_->advance(kTRVDiscoveryTimeout - 1);
  EXPECT_TRUE(app_->isInSetupFlow());
  driver_->advance(1);
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_TRUE(app_->registry()->getPairedDevices().empty());
}

TEST_F(PairingFlowTest, OnlyOneCodeIsTakenAndAMalformedOneDoesNotStopTheScan) {
  auto page = start();
  ASSERT_TRUE(page);
  auto scanner = page->magicCodeScanner();
  ASSERT_TRUE(scanner && scanner->canUseCamera());
  // The scanner pauses itself after each payload; a candidate that is not taken lets it
  // read on, whether it is not text, has the wrong field count or splits wrongly.
  for (std::optional<std::string> candidate : {std::optional<std::string>(), std::optional<std::string>("1|2|3"),
                                                // Seven pieces to the taking step, five fields once split.
                                                std::optional<std::string>("1|2|Wren\\|4F\\|2A|00|3")}) {
    scanner->setIsScanningForCode(false);
    page->receivedData(candidate);
    settle();
    EXPECT_TRUE(scanner->isScanningForCode()) << candidate.value_or("(not text)");
  }
  EXPECT_FALSE(page->hasStartedPairing());
  page->receivedData(code("2", "Heron", "0011"));
  page->receivedData(code("2", "Second", "0022"));
  settle();
  EXPECT_EQ(page->deviceSetupName(), "Heron");
  // Wrong field counts never reach the page.
  page->reset();
  page->receivedData("1|2|3");
  page->receivedData(MGBVazudaMagicCodeJoin({"1", "2", "3", "4", "5", "6", "7", "8"}));
  settle();
  EXPECT_FALSE(page->deviceSetupName());
}

// Pairing without the camera: the trouble button opens the list over the camera, and its
// cancel goes back to scanning; with no camera at all the list is the only way, and its
// cancel ends the flow.
TEST_F(PairingFlowTest, TheSecureListReturnsToTheCameraOrEndsTheFlowWithoutOne) {
  auto page = start();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  driver_->finishTransitions();
  ASSERT_TRUE(page->securePairingFlow());
  EXPECT_FALSE(page->magicCodeScanner()->isScanningForCode());
  EXPECT_TRUE(driver_->find("id:securePairing.list"));
  ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("CANCEL")));
  settle();
  EXPECT_FALSE(page->securePairingFlow());
  EXPECT_TRUE(page->magicCodeScanner()->isScanningForCode());
  EXPECT_TRUE(app_->isInSetupFlow());
  // The scan's idle limit runs again from the return.
  driver_->advance(kTRVScannerTimeout - 1);
  EXPECT_TRUE(app_->isInSetupFlow());
  driver_->advance(1);
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());

  platform::camera::CaptureDevice::setDefaultVideoDevice(nullptr);
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  auto blind = app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
  ASSERT_TRUE(blind);
  EXPECT_TRUE(blind->noCameraMode());
  ASSERT_TRUE(blind->securePairingFlow());
  ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("CANCEL")));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

// The registry's compatibility state 1 for the wrist on the secure path hands over from
// the list to the rest of the flow; a wrist newer than the phone ends it instead.
TEST_F(PairingFlowTest, CompatibilityStatesOnTheSecurePath) {
  namespace reg = platform::registry;
  auto page = start();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  driver_->finishTransitions();
  ASSERT_TRUE(page->securePairingFlow());
  auto enter = [&](std::uint64_t state, std::int64_t maxVersion) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(watch_));
    properties[reg::ZRDevicePropertyCompatibilityState] = reg::ZRDevicePropertyDiffType::set(platform::Value(state));
    properties[reg::ZRDevicePropertyMaxPairingCompatibilityVersion] =
        reg::ZRDevicePropertyDiffType::set(platform::Value(maxVersion));
    // Active, as the registry makes the wrist it pairs: the list's discovery clears away
    // records that are neither paired nor active.
    for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now())) properties[key] = value;
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    settle();
  };
  // The registry's answer reaches the app in its own time: wait for what it leads to.
  auto waitFor = [&](const std::function<bool()>& done) {
    return driver_->clock().runUntil([&] {
      driver_->finishTransitions();
      return done();
    });
  };
  enter(3, app_->registry()->maxPairingCompatibilityVersion() + 1);
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }));
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Update This Phone");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  // The record's version goes back within the phone's range: the registry's keeper moves the
  // recorded state on by itself, in its own time, and a state it reports late for a wrist
  // still ahead of the phone would ask for the update again on the secure path below.
  {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyMaxPairingCompatibilityVersion] = reg::ZRDevicePropertyDiffType::set(
        platform::Value(app_->registry()->maxPairingCompatibilityVersion()));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    settle();
  }

  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  page = app_->setupController()->pairingPage();
  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  driver_->finishTransitions();
  ASSERT_TRUE(page->securePairingFlow());
  // State 1 as the registry reports it (the daemon's own keeper moves a recorded state on
  // by itself, so it is handed in here).
  NSNotificationCenter::defaultCenter().postNotificationName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
      {{ZRPairedDeviceRegistryDeviceKey, platform::Value(watch_.string())},
       {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(std::int64_t{1})}});
  // The wrist choice waits: the secure path has no code to tell what comes next.
  ASSERT_TRUE(waitFor([&] { return page->wristSelectionView() && !page->wristSelectionView()->isHidden(); }))
      << driver_->dumpTree();
  EXPECT_FALSE(page->securePairingFlow());
  EXPECT_TRUE(driver_->alerts().empty());
  ASSERT_TRUE(waitFor([&] { return page->wristSelectionView()->mode() == TRVKivraSetupModeIndeterminate; }));
  // The registry's configure state (3) for a wrist this phone pairs with offers the
  // set-up as new.
  NSNotificationCenter::defaultCenter().postNotificationName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
      {{ZRPairedDeviceRegistryDeviceKey, platform::Value(Uuid::random().string())},
       {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(std::int64_t{3})}});
  EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(driver_->find("id:wristChoice.setUpAsNew"));
}

// The registry can reach its configure state before the app has drawn the lock-on that
// makes the wrist choice: the choice still offers the set-up once it is there.
TEST_F(PairingFlowTest, AConfigureStateBeforeTheLockOnStillOffersTheSetUp) {
  auto page = start();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  driver_->finishTransitions();
  ASSERT_TRUE(page->securePairingFlow());
  for (std::int64_t state : {1, 3}) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
        {{ZRPairedDeviceRegistryDeviceKey, platform::Value(watch_.string())},
         {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(state)}});
  }
  ASSERT_FALSE(page->wristSelectionView()) << "the lock-on came before the configure state";
  ASSERT_TRUE(driver_->clock().runUntil([&] {
    driver_->finishTransitions();
    auto view = page->wristSelectionView();
    return view && !view->isHidden() && view->mode() != TRVKivraSetupModeUIHidden;
  })) << driver_->dumpTree();
  EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(driver_->find("id:wristChoice.setUpAsNew"));
}

// The configure state can also come while the lock-on is still being drawn: the wrist
// choice exists, its fade-in has not ended. The end of the fade-in does not put the choice
// back to waiting.
TEST_F(PairingFlowTest, AConfigureStateDuringTheLockOnStillOffersTheSetUp) {
  auto page = start();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  driver_->finishTransitions();
  ASSERT_TRUE(page->securePairingFlow());
  auto enter = [&](std::int64_t state) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
        {{ZRPairedDeviceRegistryDeviceKey, platform::Value(watch_.string())},
         {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(state)}});
  };
  enter(1);
  // The secure flow's dismissal ends on the app's clock; the lock-on's fade-in is under way.
  for (int step = 0; step < 100 && !page->wristSelectionView(); ++step) driver_->advance(0.01);
  ASSERT_TRUE(page->wristSelectionView()) << driver_->dumpTree();
  ASSERT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeUIHidden) << "the lock-on ended before the configure state";
  enter(3);
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->clock().runUntil([&] {
    driver_->finishTransitions();
    return page->wristSelectionView()->mode() != TRVKivraSetupModeUIHidden;
  })) << driver_->dumpTree();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(driver_->find("id:wristChoice.setUpAsNew"));
}

// A wrist whose code says it must be updated: the choice to update opens the update pane
// whether the registry held the watch for its update before the tap or only after it. The
// watch is the registry's active record then, not yet paired.
class UpdateChoiceTest : public PairingFlowTest {
 protected:
  void chooseTheUpdate(bool stateFirst) {
    namespace reg = platform::registry;
    auto page = start();
    ASSERT_TRUE(page);
    page->receivedData(code("0", "", "00a1b2c3"));
    settle();
    ASSERT_TRUE(app_->isUpdatingKivraInSetupFlow());
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(watch_));
    for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now())) properties[key] = value;
    if (stateFirst) {
      properties[reg::ZRDevicePropertyCompatibilityState] = reg::ZRDevicePropertyDiffType::set(platform::Value(std::uint64_t{2}));
    }
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    page->pairingRequestAttempted();
    ASSERT_TRUE(driver_->clock().runUntil([&] {
      driver_->finishTransitions();
      auto view = page->wristSelectionView();
      return view && view->mode() == TRVKivraSetupModeUpdate && driver_->find("id:wristChoice.update");
    })) << driver_->dumpTree();
    ASSERT_TRUE(driver_->tap("id:wristChoice.update"));
    settle();
    if (!stateFirst) {
      EXPECT_FALSE(app_->setupController()->updateController()) << "the pane came before the registry held the watch";
      setCompatibilityState(watch_, 2);
      settle();
    }
    EXPECT_TRUE(app_->setupController()->updateController()) << driver_->dumpTree();
  }
};

TEST_F(UpdateChoiceTest, TheUpdateStateCameBeforeTheTap) { chooseTheUpdate(true); }
TEST_F(UpdateChoiceTest, TheUpdateStateComesAfterTheTap) { chooseTheUpdate(false); }

TEST_F(PairingFlowTest, AWristThatMustBeUpdatedOpensTheFlowOnlyWhenItIsNotUp) {
  launch();
  auto enter = [&](std::int64_t state) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
        {{ZRPairedDeviceRegistryDeviceKey, platform::Value(watch_.string())},
         {ZRPairedDeviceRegistryCompatibilityStateKey, platform::Value(state)}});
    settle();
  };
  enter(3);
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_FALSE(app_->isUpdatingKivraInSetupFlow());
  enter(2);
  EXPECT_TRUE(app_->isUpdatingKivraInSetupFlow());
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModePairing);
  // Inside the flow only the flag is kept; the flow that is up stays.
  auto flow = app_->setupController();
  enter(2);
  EXPECT_EQ(app_->setupController(), flow);
}

TEST_F(PairingFlowTest, ASixFieldCodeCarriesNoSystemVersionFromAnEarlierCode) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "Heron", "0011", "4.2"));
  settle();
  EXPECT_EQ(TRVBackupManager::sharedBackupManager().minBrelixVersion(), "4.2");
  page->reset();
  page->receivedData(code("2", "Heron", "0011", std::nullopt));
  settle();
  EXPECT_EQ(page->osVersionString(), std::nullopt);
  EXPECT_EQ(TRVBackupManager::sharedBackupManager().minBrelixVersion(), std::nullopt);
}

TEST_F(PairingFlowTest, AWatchNewerThanThePhoneAsksForAnUpdateAndEndsTheFlow) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code(std::to_string(kTRVMaxPairingVersion + 1), "Heron", "0011"));
  settle();
  EXPECT_FALSE(page->pairingStarted());
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Update This Phone");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

TEST_F(PairingFlowTest, AResetThenADismissalCleanUpOnce) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "", "0011"));
  settle();
  ASSERT_TRUE(page->hasStartedPairing());
  const auto resets = TRVBackupManager::sharedBackupManager().resetCount();
  // Pairing has started: the reset dismisses, and the raiser dismisses again at once.
  app_->resetSetupFlowAnimated(true, 17);
  app_->dismissSetupFlowComplete(false, true);
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
  // The reset's own and one dismissal's, and the flow engine's when the dismissal's and
  // the reset's clean-up each forget the run.
  EXPECT_EQ(TRVBackupManager::sharedBackupManager().resetCount(), resets + 4);
}

TEST_F(PairingFlowTest, BackAsksFirstAndOnlyTheResetActionEndsTheFlow) {
  auto page = start();
  ASSERT_TRUE(page);
  page->receivedData(code("2", "", "0011"));
  settle();
  ASSERT_TRUE(page->hasStartedPairing());
  // The back item is the wrist choice's, once the wrist device has answered; before that
  // the page shows only its own bar with Cancel.
  EXPECT_FALSE(driver_->find("text:" + TRVLocalizedString("BACK")));
  page->pairingRequestAttempted();
  settle();
  for (const char* choice : {"CANCEL_RESET_GUIDREL_ACTION", "RESET_GUIDREL_ACTION"}) {
    ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("BACK")));
    settle();
    ASSERT_EQ(driver_->alerts().size(), 1u);
    EXPECT_EQ(driver_->alerts().front().title, TRVLocalizedString("RESET_GUIDREL_TITLE"));
    ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString(choice)));
    settle();
    if (std::string(choice) == "CANCEL_RESET_GUIDREL_ACTION") {
      EXPECT_TRUE(app_->isInSetupFlow());
      EXPECT_TRUE(page->hasStartedPairing());
    }
  }
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_TRUE(app_->registry()->getPairedDevices().empty());
}

TEST_F(PairingFlowTest, URLsAreRefusedWhileTheFlowIsUp) {
  auto page = start();
  ASSERT_TRUE(page);
  EXPECT_FALSE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  EXPECT_FALSE(app_->loadingExternalURL());
}

TEST_F(PairingFlowTest, AnIdleScanEndsTheFlowAndLetsTheScreenSleep) {
  auto page = start();
  ASSERT_TRUE(page);
  EXPECT_TRUE(app_->isIdleTimerDisabled());
  driver_->advance(kTRVScannerTimeout);
  settle();
  EXPECT_FALSE(app_->isIdleTimerDisabled());
  EXPECT_FALSE(app_->isInSetupFlow());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

class SecurePasskeyTest : public PairingFlowTest {};

TEST_F(SecurePasskeyTest, SixDigitsAnnounceTheAlternatePathAfterAQuarterSecondAndCancelResetsTheFlow) {
  ASSERT_TRUE(start());
  auto page = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr, app_->services());
  app_->setupController()->navigationController()->pushViewController(page, false);
  settle();
  EXPECT_TRUE(page->navigationItem().hidesBackButton());
  auto& center = NSNotificationCenter::defaultCenter();
  const auto before = center.postCount(kTRVDeviceAlternatePathBeganConnectingNotification);
  page->passkeyField()->insertText("012345");
  driver_->advance(0.2);
  EXPECT_EQ(center.postCount(kTRVDeviceAlternatePathBeganConnectingNotification), before);
  driver_->advance(0.1);
  EXPECT_EQ(center.postCount(kTRVDeviceAlternatePathBeganConnectingNotification), before + 1);

  page->pressedCancel();
  settle();
  EXPECT_FALSE(app_->isInSetupFlow());
}

}  // namespace
}  // namespace vazuda
