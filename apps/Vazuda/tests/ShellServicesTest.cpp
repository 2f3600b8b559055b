// The application object's services to the rest of the app: URLs from the nearby-sharing
// service and the store, hand-off, the gallery visit, the stored-value warning, the
// get-connected alert, the pairing link's reachability alert, the app-wide migration
// alert, text-size changes and the watch ping.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/shell/TRVJSPairedDeviceRegistry.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/settings/PSHost.h"
#include "platform/storeclient/SUStorePageViewController.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Uuid;
using platform::Value;

// The store is shared by the whole process, so what a test writes here is what the app under test
// reads, provided the domain matches.
platform::UserDefaults& defaults() { return platform::UserDefaults::shared(); }

class ShellServicesTest : public testing::VazudaAppTest {
 protected:
  // Kestrel takes company: another watch may be paired beside it.
  void launchPaired() {
    launchWithActiveWatch(watch_, "Kestrel");
    // A fatal assertion inside a helper only returns from that helper, so the failure is looked up
    // here before the record is changed on an app that may not have launched.
    if (HasFatalFailure()) return;
    platform::registry::ZRDevicePropertyDiffs properties;
    // Sets the whole capabilities property to an array holding this one value. Pelican, in the
    // own-registry test below, has no such capability, and there the app offers no pairing action.
    properties[platform::registry::ZRDevicePropertyCapabilities] = platform::registry::ZRDevicePropertyDiffType::set(
        Value(platform::Array{Value(kTRVFlitoverPairingCapability)}));
    // The change type is an update keyed by `watch_`: it alters the record the launch made and
    // adds no second watch.
    apply(platform::registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, platform::registry::ZRDeviceDiffType::set(std::move(properties), platform::registry::ZRChangeTypeUpdate)}}));
  }
  // Builds the options that come with an opened URL. Without an annotation the key is still set,
  // with an empty Value.
  platform::Dictionary from(const std::string& source, Value annotation = Value()) {
    platform::Dictionary options;
    options.set(UIApplicationOpenURLOptionsSourceApplicationKey, Value(source));
    options.set(UIApplicationOpenURLOptionsAnnotationKey, std::move(annotation));
    return options;
  }
  // The title of the front-most alert, or nothing without one.
  std::optional<std::string> alertTitle() {
    auto alerts = driver_->alerts();
    if (alerts.empty()) return std::nullopt;
    // An alert without a title gives an empty string, not nullopt, so `EXPECT_FALSE(alertTitle())`
    // passes only when no alert is up.
    return alerts.back().title.value_or("");
  }

  // Drawn anew for each test, as gtest builds a fresh fixture object per test. It is a member so
  // that a test can name the paired watch later, as the stored-value test does.
  Uuid watch_ = Uuid::random();
};

TEST_F(ShellServicesTest, NearbySharingOpensPairingOnlyForStartPairing) {
  launchPaired();
  const std::string sharing = platform::appcatalog::kLSNearbySharingServiceBundleIdentifier;
  // The handled URL has to stay last: it opens the set-up flow, and `isInSetupFlow()` is compared
  // after every case, so a refused URL following it would find the flow still open. The refused
  // ones cover another action, an extra `=x` after the right action, and no action at all; the
  // last shows that the action need not be the first parameter.
  struct Case {
    const char* url;
    bool handled;
  } cases[] = {
      {"vazuda:pair?action=Other", false},
      {"vazuda:pair?action=StartPairing=x", false},
      {"vazuda:pair", false},
      {"vazuda:pair?from=near&action=StartPairing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(app_->applicationOpenURL(*app_, c.url, from(sharing)), c.handled);
    driver_->finishTransitions();
    EXPECT_EQ(app_->isInSetupFlow(), c.handled);
    EXPECT_FALSE(app_->loadingExternalURL()) << "the sharing service's URLs are not routed";
  }
}

TEST_F(ShellServicesTest, OtherSchemesGoToTheStorePagesWhoseLoadsShowTheNetworkIndicator) {
  launchPaired();
  // Fixes the length of a store load at one second, so that the steps of the driver's clock below
  // can be set against it.
  ASSERT_TRUE(defaults().setAppValue(platform::storeclient::kSULoadSecondsKey, Value(1.0), platform::storeclient::kSUSettingsDomain).ok());
  EXPECT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id7", from("com.orvek.Notes", Value("note 3"))));
  auto store = std::dynamic_pointer_cast<TRVAppStoreViewController>(app_->appStoreController()->viewControllers().front());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->openedURLs().size(), 1u);
  EXPECT_EQ(store->openedURLs()[0].sourceApplication, "com.orvek.Notes");
  EXPECT_EQ(store->openedURLs()[0].annotation, Value("note 3"));
  driver_->runUntilIdle();
  EXPECT_TRUE(app_->networkActivityIndicatorVisible) << "the store client's loads started";
  // The two steps add up to 1.5 seconds, which takes the clock past the end of the one-second
  // load.
  driver_->advance(1);
  driver_->advance(0.5);
  EXPECT_FALSE(app_->networkActivityIndicatorVisible) << "and stopped again";
  // The count is checked beside the flag: back at zero, each start has been matched by a stop.
  EXPECT_EQ(app_->networkStartCount(), 0);
}

TEST_F(ShellServicesTest, HandOffOpensThePaymentPaneOrGoesBackToTheSettingsRoot) {
  // The `%23` in the result is a percent-encoded `#`, so the root's name ends in `#0` once
  // decoded; left bare, the `#` would begin the URL's fragment.
  EXPECT_EQ(TRVPreferencesAppController::urlForActivity({"com.orvek.vesk.ovari.provisioning", {}, {}}),
            "vazuda:root=com.orvek.VeskOvariVazudaSettings%230");
  EXPECT_EQ(TRVPreferencesAppController::urlForActivity({"com.orvek.other", {}, {}}), std::nullopt);

  launchPaired();
  // Opens a pane first, so that the stack is deeper than its root and the return to one controller
  // further down proves something.
  app_->processURL("vazuda:root=GENERAL_LINK", false);
  driver_->finishTransitions();
  ASSERT_GT(app_->settingsController()->viewControllers().size(), 1u);
  bool restored = false;
  // This activity has no URL of its own, as checked above, yet the call still answers true and
  // takes the settings back to their root.
  EXPECT_TRUE(app_->applicationContinueUserActivity(*app_, {"com.orvek.other", {}, {}},
                                                    [&](const std::vector<std::shared_ptr<UIResponder>>&) { restored = true; }));
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), 1u);
  EXPECT_TRUE(app_->applicationContinueUserActivity(*app_, {"com.orvek.vesk.ovari.provisioning", {}, {}}, {}));
  EXPECT_TRUE(app_->loadingExternalURL()) << "the hand-off URL went through the URL intake";
  EXPECT_FALSE(restored) << "the restoration handler is never called";
}

TEST_F(ShellServicesTest, ShowingTheGalleryTabMarksItVisited) {
  launchPaired();
  // The flag starts out true and is read after each tab: Featured must leave it alone and only
  // Face Gallery may clear it. Without the first reading, a flag cleared by any tab change would
  // pass too.
  ASSERT_TRUE(defaults().setAppValue("kShouldJumpToFaceGalleryKey", Value(true), kVazudaDomain).ok());
  ASSERT_TRUE(driver_->selectTab("Featured"));
  EXPECT_TRUE(defaults().getAppBooleanValue("kShouldJumpToFaceGalleryKey", kVazudaDomain));
  ASSERT_TRUE(driver_->selectTab("Face Gallery"));
  EXPECT_FALSE(defaults().getAppBooleanValue("kShouldJumpToFaceGalleryKey", kVazudaDomain));
}

TEST_F(ShellServicesTest, StoredValueWarningOnlyForAWatchThatHoldsSuchCards) {
  launchPaired();
  // Answers pile up across the calls, so the vector shows how often the completion ran as well as
  // what it was given.
  std::vector<bool> answers;
  auto ask = [&] {
    app_->presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion([&](bool goOn) { answers.push_back(goOn); });
    driver_->finishTransitions();
  };
  ask();
  EXPECT_EQ(answers, std::vector<bool>{true}) << "no such cards: go on at once";
  EXPECT_FALSE(alertTitle());

  // The passes settings list the watches with such cards by pairing ID in string form. Adding
  // `watch_` turns the same active watch from one that goes straight on into one that gets the
  // warning.
  ASSERT_TRUE(defaults()
                  .setAppValue(platform::passes::kZQBLocallyStoredValueDevicesKey, Value(platform::Array{Value(watch_.string())}),
                               platform::passes::kZQBSettingsDomain)
                  .ok());
  ask();
  ASSERT_TRUE(alertTitle());
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  driver_->finishTransitions();
  // Asks again after Cancel: the refusal is not remembered and the warning comes back. The answers
  // then read true with no cards, false for Cancel, true for Continue.
  ask();
  ASSERT_TRUE(driver_->pickAlertAction("Continue"));
  driver_->finishTransitions();
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
}

TEST_F(ShellServicesTest, GetConnectedAlertOnlyWithAWatchAndBluetoothOff) {
  launchPaired();
  std::vector<bool> answers;
  // No transitions are run before the check, so the completion has to be called within this very
  // call when there is nothing to show.
  app_->presentGetConnectedAlertIfNeededWithCompletion([&](bool goOn) { answers.push_back(goOn); });
  EXPECT_EQ(answers, std::vector<bool>{true}) << "Bluetooth on: no alert";

  // Bluetooth stays off from here until the alert's own button turns it on, so the next call goes
  // on only because of the app default.
  platform::settings::PSSetBluetoothEnabled(false);
  ASSERT_TRUE(defaults().setAppValue("DisableGetConnectedAlert", Value(true), kVazudaDomain).ok());
  app_->presentGetConnectedAlertIfNeededWithCompletion([&](bool goOn) { answers.push_back(goOn); });
  EXPECT_EQ(answers, (std::vector<bool>{true, true})) << "switched off by the app default";
  // An empty Value ends the override; the alert expected on the return to the app depends on it.
  ASSERT_TRUE(defaults().setAppValue("DisableGetConnectedAlert", Value(), kVazudaDomain).ok());

  // Every return to the app asks again.
  app_->resignActive();
  app_->becomeActive();
  driver_->finishTransitions();
  EXPECT_EQ(alertTitle(), TRVLocalizedString("GET_CONNECTED_ALERT_TITLE"));
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("GET_CONNECTED_ALERT_CANCEL")));
  driver_->finishTransitions();
  // Cancel must leave Bluetooth off, or the next call would go on without showing the alert whose
  // other button is tried below.
  EXPECT_FALSE(platform::settings::PSCurrentHostSettings().bluetoothEnabled);

  app_->presentGetConnectedAlertIfNeededWithCompletion([&](bool goOn) { answers.push_back(goOn); });
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("GET_CONNECTED_ALERT_TURN_ON")));
  driver_->finishTransitions();
  EXPECT_TRUE(platform::settings::PSCurrentHostSettings().bluetoothEnabled);
  EXPECT_TRUE(platform::settings::PSCurrentHostSettings().wifiEnabled);
  // Three direct calls give three answers: Bluetooth on, alert disabled, and Turn On. The alert
  // shown on the return to the app was not asked for with this completion, so cancelling it adds
  // nothing.
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
}

TEST_F(ShellServicesTest, TransportAlertShowsOnceAndGoesWhenReachable) {
  launch();
  app_->tappedStart();
  driver_->finishTransitions();
  app_->transportBecameUnreachable();
  // Keeps the alert from the first report, so that the second can be shown to leave that same
  // object in place and not put a new one there.
  auto first = app_->transportReachabilityAlert();
  app_->transportBecameUnreachable();
  driver_->finishTransitions();
  ASSERT_TRUE(first);
  EXPECT_EQ(app_->transportReachabilityAlert(), first) << "one alert at a time";
  EXPECT_EQ(alertTitle(), TRVLocalizedString("TROUBLE_CONNECTING"));
  app_->transportBecameReachable();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->transportReachabilityAlert());
  EXPECT_FALSE(alertTitle());

  app_->transportBecameUnreachable();
  driver_->finishTransitions();
  // The count is taken before Try Again and compared as a difference, so resets made earlier in
  // the pairing don't matter.
  const auto resets = app_->vazudaController().transportTimerResets();
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("TRY_AGAIN_BUTTON")));
  driver_->finishTransitions();
  EXPECT_EQ(app_->vazudaController().transportTimerResets(), resets + 1);
  app_->transportBecameUnreachable();
  driver_->finishTransitions();
  EXPECT_TRUE(app_->transportReachabilityAlert()) << "a new report after Try Again shows the alert again";
}

TEST_F(ShellServicesTest, MigratingAlertSlidesTheUnpairingPageAwayThenOpensTheMigrationFlow) {
  launch();
  auto& coordinator = *TRVGlobalAlertPresentationCoordinator::sharedInstance();
  // The unpairing page has to be up first, as the migrating alert only has something to slide away
  // when it is there.
  app_->presentUnpairingViewControllerAnimated(false);
  driver_->finishTransitions();
  ASSERT_TRUE(app_->unpairingVC());
  int completions = 0;
  app_->globalAlertPresentationCoordinatorPresentAlert(coordinator, TRVGlobalAlertMigrating, [&] { ++completions; });
  // Checked before the clock moves: the completion has already run while the set-up flow is still
  // closed.
  EXPECT_EQ(completions, 1) << "the completion does not wait for the slide";
  EXPECT_FALSE(app_->isInSetupFlow());
  driver_->advance(0.3);
  driver_->finishTransitions();
  EXPECT_FALSE(app_->unpairingVC());
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeMigrationSync);

  // A dismissal of the migrating alert leaves the flow on screen; other types only log.
  app_->globalAlertPresentationCoordinatorDismissAlert(coordinator, TRVGlobalAlertMigrating, [&] { ++completions; });
  app_->globalAlertPresentationCoordinatorPresentAlert(coordinator, 9, [&] { ++completions; });
  driver_->finishTransitions();
  EXPECT_TRUE(app_->isInSetupFlow());
  // One completion from presenting, one from the dismissal and one from type 9: a type the app
  // does nothing for still has its completion called, so its caller is not left waiting.
  EXPECT_EQ(completions, 3);
}

TEST_F(ShellServicesTest, MigratingAlertDuringAPairingChangesNothing) {
  launchAndStartPairing();
  if (HasFatalFailure()) return;
  // Holds on to the running flow so that both can be checked afterwards: it was not replaced by
  // another controller, and its mode did not change.
  const auto flow = app_->setupController();
  app_->globalAlertPresentationCoordinatorPresentAlert(*TRVGlobalAlertPresentationCoordinator::sharedInstance(),
                                                       TRVGlobalAlertMigrating, {});
  driver_->finishTransitions();
  EXPECT_EQ(app_->setupController(), flow);
  EXPECT_EQ(flow->mode(), TRVSetupModePairing);
}

TEST_F(ShellServicesTest, TextSizeChangeKeepsTheDeviceListButLeavesOtherPanes) {
  launchPaired();
  app_->processURL("vazuda:root=GENERAL_LINK", false);
  driver_->finishTransitions();
  // Two controllers are the root list and the General pane; the text-size change below drops the
  // pane and leaves one.
  ASSERT_EQ(app_->settingsController()->viewControllers().size(), 2u);
  app_->setPreferredContentSizeCategory(UIContentSizeCategory::AccessibilityLarge);
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), 1u);

  app_->processURL("vazuda:root=ActiveWatch", false);
  driver_->finishTransitions();
  // Goes back to Large, a different category from the one set above, so that this is a real second
  // change while the device list is on top.
  app_->setPreferredContentSizeCategory(UIContentSizeCategory::Large);
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->topViewController()->className(), "TRVPairedDeviceListViewController");
}

// An app handed a registry of its own runs on it, and so does what it makes: its launch,
// its quick actions, the store pages' bridge, the settings host's migration answers and the
// app-wide alerts. The fixture's own registry (with no watch) stays empty, so whatever
// still asked it would see no watch at all.
TEST_F(ShellServicesTest, TheAppAndWhatItMakesRunOnTheRegistryItWasHanded) {
  namespace reg = platform::registry;
  auto own = testing::ZRFakeRegistry::create();
  const Uuid pelican = Uuid::random();
  own->addDevice(pelican, "Pelican");
  own->pair(pelican);
  own->makeActive(pelican);
  // An archived watch of this account that may move here.
  const Uuid heron = Uuid::random();
  own->addDevice(heron, "Heron");
  reg::ZRDevicePropertyDiffs archived;
  archived[reg::ZRDevicePropertyIsArchived] = reg::ZRDevicePropertyDiffType::set(Value(true));
  // The migration capability is a UUID, parsed from its string key, and it comes with the archived
  // flag and a key revision. Together they make Heron a watch that `BPSMigrationDevices` offers
  // below.
  archived[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
      Value(platform::Array{Value(*Uuid::parse(reg::ZRDeviceCapabilityMigrationKey))}));
  archived[reg::ZRDevicePropertyMigrationKeyRevision] = reg::ZRDevicePropertyDiffType::set(Value(std::int64_t{1}));
  own->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{heron, reg::ZRDeviceDiffType::set(std::move(archived), reg::ZRChangeTypeUpdate)}}));
  auto client = std::make_shared<testing::ZRFakeAppRegistry>(own);
  own->connect(client);
  client->start();
  // Has to be set before `launch()`, since the app takes its registry as it launches. The lambda
  // holds its own reference to the client and hands out the same one on each call, which the
  // pointer comparisons below rely on.
  clients_.registry = [client] { return client; };
  launch();
  ASSERT_FALSE(HasFatalFailure());
  // Confirms the contrast the test rests on: the fixture's registry knows no watch, so each one
  // seen below can only come from `own`.
  ASSERT_TRUE(fakeClient()->getAllDevices().empty());

  EXPECT_EQ(app_->registry().get(), client.get());
  EXPECT_EQ(app_->services().registry().get(), client.get());
  ASSERT_TRUE(app_->activeWatch());
  EXPECT_EQ(app_->activeWatch()->pairingID(), pelican);
  // Pelican takes no company, so no other watch may join it: no pairing action.
  EXPECT_TRUE(app_->shortcutItems.empty());

  auto store = std::dynamic_pointer_cast<TRVAppStoreViewController>(app_->appStoreController()->viewControllers().front());
  ASSERT_TRUE(store);
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id7", {}));
  driver_->runUntilIdle();
  ASSERT_TRUE(store->scriptContext());
  auto bridge = store->scriptContext()->objectNamed(kTRVJSPairedDeviceRegistryName);
  ASSERT_TRUE(bridge);
  // The registry holds two records but the bridge counts one: Pelican is paired, while Heron is
  // only archived.
  EXPECT_EQ(bridge->valueForScriptProperty("numberOfPairedDevices"), Value(std::int64_t{1}));

  const auto movable = platform::settings::BPSMigrationDevices();
  ASSERT_EQ(movable.size(), 1u);
  EXPECT_EQ(movable.front()->pairingID(), heron);
  platform::settings::BPSMigrateDevices(movable);
  // The consent must arrive as a request at `own`, which shows that the settings host's free
  // functions use the handed registry as well. Asserted first because the next line dereferences
  // it.
  ASSERT_TRUE(own->last(testing::ZRFakeRequest::SetMigrationConsented));
  EXPECT_EQ(own->last(testing::ZRFakeRequest::SetMigrationConsented)->device, heron);

  // A running sync shows the Syncing alert only for a watch the alerts see as active.
  auto alerts = TRVGlobalAlertPresentationCoordinator::sharedInstance();
  alerts->syncSessionUpdated(0, 1, 0.25);
  // Active alerts form a bit mask in which an alert's type is the number of its bit. The one is
  // widened first so that the shift is done in 64 bits.
  EXPECT_TRUE(alerts->activeGlobalAlerts() & (std::int64_t{1} << TRVGlobalAlertSyncing));
}

// Stands in for the find-locally service. The app makes its instances by way of the class registry
// and the test never holds one, so plays are counted in a static member.
class RecordingFindLocally : public ZSKWhereIsMyCompanionConnection {
 public:
  static inline int plays = 0;
  void playSoundOnCompanionWithCompletion(std::function<void(bool)> completion) override {
    ++plays;
    completion(true);
  }
};

TEST_F(ShellServicesTest, PingWatchPlaysThroughTheFindLocallyService) {
  // The static count outlives a test, so it is cleared before use.
  RecordingFindLocally::plays = 0;
  launch();
  auto& classes = platform::bundle::ClassRegistry::shared();
  // A ping before the support services registered the class finds no service and plays
  // nothing; it must not keep the app from finding the class once it is there.
  if (!classes.hasClass(TRVPreferencesAppController::kFindLocallyConnectionClass)) {
    app_->pingWatch();
    EXPECT_EQ(RecordingFindLocally::plays, 0);
  }
  classes.registerClass<RecordingFindLocally, ZSKWhereIsMyCompanionConnection>(
      TRVPreferencesAppController::kFindLocallyConnectionClass);
  app_->pingWatch();
  app_->pingWatch();
  // Two pings give two plays, one each, even when the earlier ping found no class: that miss was
  // not kept.
  EXPECT_EQ(RecordingFindLocally::plays, 2);
}

}  // namespace
}  // namespace vazuda
