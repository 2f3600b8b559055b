/*
 * Exercises the application delegate from launch through foreground, background, URLs, fetches and
 * the test hooks, on a simulated phone whose events and clock the tests move by hand. Each test
 * prepares the phone first, since device answers, defaults and archives have to be in place before
 * launch, and then launches and checks what the delegate holds or shows. The card source reads
 * cards_ whenever it is called, so a test can change the agent's answer while the application is
 * running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "apps/Ovari/shell/OVRAppDelegate.h"
#include "apps/Ovari/shell/OVRApplication.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/biometrics/BKSystemService.h"
#include "platform/homescreen/HSHardwareButtons.h"
#include "platform/device/DeviceProperties.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/ui/testing/Driver.h"

namespace ovari {
namespace {

namespace pp = platform::passes;
namespace ui = platform::ui;

// Shared setup for the tests. A test that needs a second phone calls freshPhone again and must
// then fetch the delegate and card controller anew, because the earlier ones belonged to the
// driver that was replaced.
class OVRAppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { freshPhone(); }
  // A new driver over a fresh device root whose library holds one boarding pass.
  void freshPhone() {
    // The old driver is destroyed before the new one is built; the assignment alone would
    // construct the new one while the old still existed.
    driver_.reset();
    driver_ = std::make_unique<ui::testing::AppDriver>();
    // Launching names both classes by their registered names, so they are registered before any
    // launch.
    OVRAppDelegate::registerClasses();
    OVRApplication::registerClasses();
    // The source captures this fixture and looks at cards_ on each call, not at a copy taken here.
    pp::ZQBCardStackViewController::setDefaultCardSourceForTesting([this] { return cards_; });
    pp::ZQBPassLibrary library;
    ASSERT_TRUE(library.addPass(*pp::ZQBPass::make("board-1", "pass.example.board", "B1", pp::ZQBPassStyle::BoardingPass,
                                                   "Gate 4"))
                    .ok());
  }
  // Launches with the agent's cards as `cards` says (none: the agent does not answer).
  void launch(platform::Dictionary options = {}) {
    driver_->launch(kOVRApplicationClass, kOVRAppDelegateClass, options);
    settle();
  }
  // Clears the source, which would otherwise keep pointing at a destroyed fixture.
  void TearDown() override { pp::ZQBCardStackViewController::setDefaultCardSourceForTesting({}); }
  void settle() {
    // Goes just past the reload delay so that the delayed reload is due; the wait below then lasts
    // until the passes have been read.
    driver_->advance(kOVRReloadDelay + 0.1);
    ASSERT_TRUE(driver_->runUntil([this] { return !app()->cardsViewController()->passesAreOutdated(); }));
    driver_->runUntilIdle();
  }
  // Looked up on each call, so it follows the driver when freshPhone replaces it.
  OVRAppDelegate* app() const { return dynamic_cast<OVRAppDelegate*>(driver_->application().delegate().get()); }
  std::filesystem::path archive() const { return platform::files::devicePath(kOVRSavedStatePath); }
  // Writes an archive with a chosen version, so a test can offer one that the delegate would not
  // have saved itself. It has to run before launch to play a part in restoration.
  void writeArchive(long long version, const std::string& front) {
    ui::UIStateRestorationCoder coder;
    coder.encodeObject(kOVRArchiveVersionKey, platform::Value(version));
    coder.encodeObject(kOVRFrontPassKey, platform::Value(front));
    ASSERT_TRUE(coder.write(archive()).ok());
  }

  std::unique_ptr<ui::testing::AppDriver> driver_;
  // With the library's boarding pass this makes two entries in the stack. An empty optional stands
  // for an agent that does not answer, which differs from an empty list of cards.
  std::optional<std::vector<pp::ZQBCardStackEntry>> cards_ =
      std::vector<pp::ZQBCardStackEntry>{{"card-1", "Everyday Card", true}};
};

// A URL handed over at launch is routed once the application is active and its passes are
// read; one it does not understand changes nothing.
TEST_F(OVRAppDelegateTest, URLsWaitForTheForegroundAndTheUnknownChangeNothing) {
  platform::Dictionary options;
  options.set(ui::UIApplicationLaunchOptionsURLKey, platform::Value("cartulo://view-pass/card-1"));
  launch(options);
  auto cards = app()->cardsViewController();
  // One entry is the boarding pass from the library and the other the agent's card.
  ASSERT_EQ(cards->entries().size(), 2u);
  EXPECT_EQ(cards->frontPassUniqueID(), "card-1");

  // The first has too many path components, the second has none, and the third names no known
  // route.
  for (const char* url : {"cartulo://view-pass/card-1/a/b", "cartulo://pass-update", "cartulo://juggle/card-1"}) {
    SCOPED_TRACE(url);
    // Takes away the pass that the launch URL put in front, so the checks below cannot be confused
    // by it.
    cards->presentInitialState();
    driver_->application().deliverURL(url);
    driver_->runUntilIdle();
    EXPECT_EQ(cards->frontPassUniqueID(), std::nullopt);
    EXPECT_EQ(cards->presentation(), std::nullopt);
  }
  // A pass the stack does not hold is not put in front.
  driver_->application().deliverURL("cartulo://view-pass/card-404");
  driver_->runUntilIdle();
  // This URL parses as a valid route, so here it is the lookup in the stack that finds nothing.
  EXPECT_EQ(cards->frontPassUniqueID(), std::nullopt);
}

// Only an archive of version 2 brings the front pass back; the archive is written with a
// pass in front and removed without one.
TEST_F(OVRAppDelegateTest, RestorationTakesVersionTwoOnlyAndSavesWhatIsInFront) {
  // Each case prepares the archive on its own phone and gives the front pass expected after
  // launch, or none.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::optional<std::string> front;
  } cases[] = {
      {"version 2", [this] { writeArchive(2, "board-1"); }, "board-1"},
      {"version 1", [this] { writeArchive(1, "board-1"); }, std::nullopt},
      {"a damaged archive",
       [this] {
         // The directory may not exist on a fresh phone, so it is made before the cut-off property
         // list is written in the archive's place.
         std::filesystem::create_directories(archive().parent_path());
         ASSERT_TRUE(platform::files::writeAtomically(archive(), platform::dataFromString("<plist"),
                                                      platform::files::DataProtection::None)
                         .ok());
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone is replaced before prepare runs and launched after it; in any other order the
    // archive would be missing or come too late.
    freshPhone();
    c.prepare();
    launch();
    // A refused or damaged archive must still let the launch complete, with the bare stack
    // showing.
    EXPECT_EQ(app()->cardsViewController()->frontPassUniqueID(), c.front);
  }
}

// Both halves use one phone: the first leaves an archive behind, and the second must remove that
// same file.
TEST_F(OVRAppDelegateTest, LeavingForTheBackgroundSavesTheFrontPassOrRemovesTheArchive) {
  launch();
  auto cards = app()->cardsViewController();
  ASSERT_TRUE(cards->presentPassWithUniqueID("card-1", false));
  driver_->application().resignActive();
  driver_->application().enterBackground();
  auto saved = ui::UIStateRestorationCoder::read(archive());
  ASSERT_TRUE(saved.ok());
  // The saved archive must also pass the delegate's own restoration check, which ties the version
  // written to the version accepted.
  EXPECT_TRUE(OVRAppDelegate::shouldRestoreApplicationState(*saved));
  EXPECT_EQ(saved->decodeObject(kOVRFrontPassKey).stringValue(), "card-1");
  EXPECT_FALSE(app()->foregroundActiveResourcesCreated());

  driver_->application().enterForeground();
  driver_->application().becomeActive();
  driver_->runUntilIdle();
  // Leaves no pass in front, so the next move to the background has nothing to save.
  cards->presentInitialState();
  driver_->application().resignActive();
  driver_->application().enterBackground();
  // The file was read successfully above, so its absence now means that it was removed, not that
  // it was never written.
  EXPECT_FALSE(std::filesystem::exists(archive()));
}

// The foreground resources exist exactly while the application is active in the
// foreground or entering it; each destroy moves the sequence on.
TEST_F(OVRAppDelegateTest, TheInUseAssertionIsHeldOnlyInTheForeground) {
  launch();
  // Counts the entries for the pass framework instead of only looking for one, so an assertion
  // taken twice would show as 2.
  auto held = [] {
    auto apps = platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse();
    return std::count(apps.begin(), apps.end(), kOVRPassCoreBundleIdentifier);
  };
  EXPECT_TRUE(app()->foregroundActiveResourcesCreated());
  EXPECT_EQ(held(), 1);
  const auto sequence = app()->foregroundActiveResourcesSequenceIdentifier();
  driver_->application().resignActive();
  EXPECT_EQ(held(), 0);
  // Exactly one more than before: resigning destroys the resources once.
  EXPECT_EQ(app()->foregroundActiveResourcesSequenceIdentifier(), sequence + 1);
  driver_->application().enterBackground();
  driver_->application().enterForeground();
  EXPECT_EQ(held(), 1) << "entering the foreground takes it already";
  driver_->application().becomeActive();
  // Becoming active after entering the foreground must not take a second assertion.
  EXPECT_EQ(held(), 1);
}

// The pass framework's location permission is asked for once, in its own name, when nobody
// has decided it; a decided one is left as it is.
TEST_F(OVRAppDelegateTest, TheFirstLaunchAsksForThePassFrameworksLocationPermissionOnly) {
  namespace loc = platform::location;
  launch();
  ASSERT_TRUE(app()->requestManager());
  EXPECT_EQ(app()->requestManager()->bundleIdentifier(), kOVRPassCoreBundleIdentifier);
  // The status is already settled here, so the request was both made and answered during launch.
  EXPECT_EQ(loc::CLLocationManager::authorizationStatusForBundleIdentifier(kOVRPassCoreBundleIdentifier),
            loc::kCLAuthorizationStatusAuthorizedWhenInUse);
  EXPECT_EQ(loc::CLLocationManager::authorizationStatusForBundleIdentifier(kOVRBundleIdentifier),
            loc::kCLAuthorizationStatusNotDetermined)
      << "the application's own permission is not the package's";

  freshPhone();
  // The decision is recorded between the new phone and its launch, because the delegate looks at
  // it while launching.
  ASSERT_TRUE(loc::CLLocationManager::setApplicationAuthorizationStatus(loc::kCLAuthorizationStatusDenied,
                                                                       kOVRPassCoreBundleIdentifier)
                  .ok());
  launch();
  // With the permission already decided, no request manager is created at all.
  EXPECT_FALSE(app()->requestManager());
  EXPECT_EQ(loc::CLLocationManager::authorizationStatusForBundleIdentifier(kOVRPassCoreBundleIdentifier),
            loc::kCLAuthorizationStatusDenied);
}

// On a phone with the face-recognition camera the side button's double press is Ovari's and
// the wallet pre-arm stays suppressed while it is in front; a suppression that arrives after
// it left is given back at once. Without that camera it asks for neither.
TEST_F(OVRAppDelegateTest, TheSideButtonAndThePreArmSuppressionAreHeldInFrontOnlyWithTheFaceCamera) {
  namespace hs = platform::homescreen;
  namespace bk = platform::biometrics;
  // The first phone keeps the default answer, without the camera, so the double press finds no
  // taker and delivery returns false.
  launch();
  EXPECT_FALSE(app()->holdsLockButtonObserver());
  EXPECT_FALSE(hs::HSDeliverDoublePressUp(hs::HSHardwareButtonKindSide));

  freshPhone();
  std::vector<std::string> told;
  // The transcript writes into a local vector, so it is taken down at the end of the test, before
  // the vector goes away.
  OVRSetTranscript([&told](const std::string& line) { told.push_back(line); });
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyFaceRecognitionCamera, true).ok());
  launch();
  // The suppression is granted asynchronously, so the test waits for it; the button observer is
  // simply checked afterwards.
  ASSERT_TRUE(driver_->runUntil([this] { return app()->holdsLockButtonAssertion(); }, 20));
  EXPECT_TRUE(app()->holdsLockButtonObserver());
  EXPECT_EQ(bk::BKPreArmSuppressionAssertion::heldPreArmSuppressions(), std::vector<std::string>{kOVRPassServiceBundleIdentifier});
  // A double press over the bare stack shows the default payment card; over a pass, nothing.
  ASSERT_TRUE(hs::HSDeliverDoublePressUp(hs::HSHardwareButtonKindSide));
  EXPECT_EQ(app()->cardsViewController()->frontPassUniqueID(), std::optional<std::string>("card-1"));
  ASSERT_TRUE(app()->cardsViewController()->presentPassWithUniqueID("board-1", false));
  // Delivery still succeeds over a pass: the press is taken by the application, which then leaves
  // the front pass alone.
  ASSERT_TRUE(hs::HSDeliverDoublePressUp(hs::HSHardwareButtonKindSide));
  EXPECT_EQ(app()->cardsViewController()->frontPassUniqueID(), std::optional<std::string>("board-1"));

  driver_->application().resignActive();
  EXPECT_FALSE(app()->holdsLockButtonObserver());
  EXPECT_TRUE(bk::BKPreArmSuppressionAssertion::heldPreArmSuppressions().empty());
  EXPECT_FALSE(hs::HSDeliverDoublePressUp(hs::HSHardwareButtonKindSide));

  // The biometrics service lags; Ovari comes forward and leaves before its answer.
  auto& defaults = platform::UserDefaults::shared();
  // The service now answers after 0.5, which leaves room to enter and leave the foreground first.
  ASSERT_TRUE(defaults.setAppValue("PreArmSuppressionDelay", platform::Value(0.5), bk::kBKSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(bk::kBKSettingsDomain).ok());
  driver_->application().enterBackground();
  driver_->application().enterForeground();
  // The observer is back on entering the foreground, before the application becomes active.
  EXPECT_TRUE(app()->holdsLockButtonObserver());
  // Leaves while the request made on the way in is still unanswered.
  driver_->application().enterBackground();
  const auto late = [&told] {
    return std::count(told.begin(), told.end(), "gave back a pre-arm suppression that came too late") > 0;
  };
  // 0.6 is past the delay of 0.5, so the late answer falls due with the application in the
  // background.
  driver_->advance(0.6);
  ASSERT_TRUE(driver_->runUntil(late, 20));
  EXPECT_FALSE(app()->holdsLockButtonAssertion());
  // The service's own list is checked as well as the delegate's, which shows that the suppression
  // was given back and not merely forgotten.
  EXPECT_TRUE(bk::BKPreArmSuppressionAssertion::heldPreArmSuppressions().empty());
  OVRSetTranscript({});
}

// A biometrics service that fails or never answers leaves the wallet unsuppressed, and the
// side button is still Ovari's.
TEST_F(OVRAppDelegateTest, AFailedOrSilentPreArmRequestLeavesTheButtonWorking) {
  namespace bk = platform::biometrics;
  // Each row is a setting in the biometrics service's domain: the first makes the request fail,
  // the second leaves it without an answer.
  const std::pair<const char*, platform::Value> faults[] = {
      {"PreArmSuppressionError", platform::Value(std::string("The sensor is busy"))},
      {"PreArmSuppressionSilent", platform::Value(true)},
  };
  for (const auto& [key, value] : faults) {
    SCOPED_TRACE(key);
    // Every fault gets its own phone, with the camera and the fault set before the launch that
    // makes the request.
    freshPhone();
    ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyFaceRecognitionCamera, true).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(key, value, bk::kBKSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(bk::kBKSettingsDomain).ok());
    launch();
    // Gives an answer time to arrive, so that the missing assertion below is not just one still on
    // its way.
    driver_->advance(1);
    driver_->runUntilIdle();
    EXPECT_TRUE(app()->holdsLockButtonObserver());
    EXPECT_FALSE(app()->holdsLockButtonAssertion());
    EXPECT_TRUE(bk::BKPreArmSuppressionAssertion::heldPreArmSuppressions().empty());
    ASSERT_TRUE(platform::homescreen::HSDeliverDoublePressUp(platform::homescreen::HSHardwareButtonKindSide));
    // The press still brings up the default payment card, so the button does not depend on the
    // suppression.
    EXPECT_EQ(app()->cardsViewController()->frontPassUniqueID(), std::optional<std::string>("card-1"));
  }
}

// The fetch tells the system what it found.
TEST_F(OVRAppDelegateTest, ABackgroundFetchReportsWhetherItFoundAnythingNew) {
  launch();
  driver_->application().resignActive();
  driver_->application().enterBackground();
  // Runs one fetch and returns its result, or nothing if no answer came. The check inside is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  auto fetch = [this] {
    std::optional<ui::UIBackgroundFetchResult> result;
    app()->applicationPerformFetchWithCompletionHandler(driver_->application(),
                                                        [&](ui::UIBackgroundFetchResult r) { result = r; });
    EXPECT_TRUE(driver_->runUntil([&] { return result.has_value(); }));
    return result;
  };
  // Nothing has changed since the launch read the cards.
  EXPECT_EQ(fetch(), ui::UIBackgroundFetchResult::NoData);
  // The source reads cards_ at the next call, so the following fetch sees two cards.
  cards_->push_back({"card-2", "Travel Card", true});
  EXPECT_EQ(fetch(), ui::UIBackgroundFetchResult::NewData);
  EXPECT_TRUE(app()->cardsViewController()->passesAreOutdated());
  // From here the agent does not answer, which the fetch must report as a failure and not as an
  // empty wallet.
  cards_.reset();
  EXPECT_EQ(fetch(), ui::UIBackgroundFetchResult::Failed);
  // The three are the boarding pass, card-1 and card-2.
  EXPECT_EQ(app()->cardsViewController()->entries().size(), 3u) << "the cards it could not read again stay";
}

// A single run covers both outcomes: the payment set-up is still there after the first stay in the
// background, while the pass details are gone after the second.
TEST_F(OVRAppDelegateTest, BackgroundKeepsAPaymentSetUpAndDismissesEverythingElse) {
  launch();
  auto cards = app()->cardsViewController();
  cards->presentPaymentSetupInMode(0, std::nullopt);
  driver_->application().resignActive();
  driver_->application().enterBackground();
  ASSERT_TRUE(cards->presentation());
  EXPECT_EQ(cards->presentation()->kind, "payment-setup");
  // Returns to the foreground so that the details can be presented over an active application.
  driver_->application().enterForeground();
  driver_->application().becomeActive();
  driver_->runUntilIdle();
  ASSERT_TRUE(cards->presentPassDetailsForUniqueID("card-1"));
  driver_->application().resignActive();
  driver_->application().enterBackground();
  EXPECT_EQ(cards->presentation(), std::nullopt);
}

// The performance hooks run on internal builds only, and only the tests of their table.
TEST_F(OVRAppDelegateTest, TestHooksAnswerInternalBuildsOnly) {
  launch();
  // The driver hands out the base type; the reports are on the application's own class.
  auto* application = dynamic_cast<OVRApplication*>(&driver_->application());
  ASSERT_NE(application, nullptr);
  pp::ZQBPassLibrary library;
  // The name is in the table once its first letter is lowered, so only the build check can stop
  // it.
  application->runTest("DeletePassFromLibrary", {});
  EXPECT_TRUE(application->testReports().empty());
  EXPECT_EQ(library.passes().size(), 1u) << "a shipping build deletes nothing";

  // The same running application obeys the new answer, since runTest asks for the property on
  // every call.
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, true).ok());
  // The name matches no table entry and goes to the base; the resources checked next show that the
  // delegate was not told to terminate.
  application->runTest("ApplicationWillTerminate", {});
  EXPECT_TRUE(app()->foregroundActiveResourcesCreated()) << "a name outside the table runs nothing of the delegate";
  application->runTest("DeletePassFromLibrary", {});
  EXPECT_EQ(library.passes().size(), 0u);
  application->runTest("PresentEditPassesList", {});
  ASSERT_TRUE(driver_->runUntil([&] {
    // Transitions are finished on each pass of the wait, so that the repeated presentations and
    // dismissals can move on.
    driver_->finishTransitions();
    // The wait also ends on a failure, so a timed-out test shows up in the comparison below. The
    // deletion test has already filled the list, which back() requires.
    return application->testReports().back().rfind("finished PresentEditPassesList", 0) == 0 ||
           application->testReports().back().rfind("failed", 0) == 0;
  }));
  // Ten cycles leave one start and one finish, and neither the refused run nor the name outside
  // the table appears.
  EXPECT_EQ(application->testReports(),
            (std::vector<std::string>{"started DeletePassFromLibrary", "finished DeletePassFromLibrary",
                                      "started PresentEditPassesList", "finished PresentEditPassesList"}));
}

}  // namespace
}  // namespace ovari
