// The pairing-support library as the running app uses it: the paired watches' pictures
// pulled when the app comes to the front, the pictures of the watch a scanned code names,
// the scanner's start counted, and the harness's automation start on the start page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/base/PropertyList.h"
#include "platform/log/CaptureSink.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/ui/Automation.h"

namespace vazuda {
namespace {

using platform::Value;

// Drives the whole app through the fixture and judges it from outside, by captured log lines, a
// telemetry count and the process-wide UIAutomation object. The picture tests may put an asset
// folder on the phone first, then cause a pull by activating the app or by giving the pairing page
// a scanned code. The harness tests turn the shared testing flag on before launch, then run a
// registered button or request the documentation and read it back from the same object.
class PairingSupportTest : public testing::VazudaAppTest {
 protected:
  void TearDown() override {
    // The automation object outlives the test: without the reset, a testing flag set here would
    // still be on when the next test launches its app.
    platform::ui::UIAutomation::shared().reset();
    VazudaAppTest::TearDown();
  }
  // A picture asset already on the phone, with its catalogue attributes.
  void installPictures(const std::string& key, platform::Dictionary attributes) {
    // The key names both the folder and the archive: "plain" gives plain.asset/Attributes.plist
    // with plain.zip as relative path. No archive is written, so the attributes alone must be
    // enough for a pull to find the asset.
    const auto folder =
        platform::softwareupdate::SUAssetCatalogue::assetsDirectory(kMGBDeviceAssetType) / (key + ".asset");
    attributes.set("__AssetKey", Value(key));
    attributes.set("__RelativePath", Value(key + ".zip"));
    auto data = platform::plist::encode(Value(std::move(attributes)), platform::plist::Format::Xml);
    // A failed assertion returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(data.ok());
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the app can look for it.
    std::ofstream(folder / "Attributes.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  }
  void comeToTheFront() {
    // Resigning first makes the activation a fresh change of state for an app that is already
    // running.
    driver_->application().resignActive();
    driver_->application().becomeActive();
    driver_->runUntilIdle();
  }
};

TEST_F(PairingSupportTest, ThePairedWatchsPicturesArePulledWhenTheAppComesToTheFront) {
  launchWithActiveWatch(platform::Uuid::random(), "Kestrel");
  // Assertions inside the launch helper do not end the test, so it stops here rather than use an
  // app that may not have started.
  ASSERT_FALSE(HasFatalFailure());
  // Created after the launch, so that what is logged from here on belongs to the activation below.
  platform::log::CaptureSink capture;
  comeToTheFront();
  // This matches the format string before its arguments are filled in, so the watch's name plays
  // no part.
  ASSERT_TRUE(driver_->runUntil([&] { return capture.containsFormat("Unable to pull Assets For %@"); }))
      << "no server and nothing on the phone";
  EXPECT_FALSE(capture.containsFormat("Pulled Assets For %@!"));

  // A record without material, size or brand takes the plain pictures.
  installPictures("plain", {{"Material", Value("0")}, {"Size", Value("0")}, {"Branding", Value("0")}});
  // The failure logged by the first pull is still in the sink and would make the last expectation
  // fail.
  capture.clear();
  comeToTheFront();
  ASSERT_TRUE(driver_->runUntil([&] { return capture.containsFormat("Pulled Assets For %@!"); }));
  EXPECT_FALSE(capture.containsFormat("Unable to pull Assets For %@"));
}

TEST_F(PairingSupportTest, AScannedCodePullsThePicturesOfTheWatchItNamesAndTheScannerStartIsCounted) {
  installPictures("kestrel", {{"AdvertisingName", Value("Kestrel")}});
  // The count belongs to the process and may already be above zero, so the test compares against
  // this starting value.
  const auto started = MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeScannerStarted);
  launch();
  ASSERT_FALSE(HasFatalFailure());
  platform::log::CaptureSink capture;
  app_->tappedStart();
  driver_->finishTransitions();
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeScannerStarted), started + 1);
  // The third field, "Kestrel", equals the AdvertisingName of the installed asset, which is how
  // the code and the pictures are matched.
  page->receivedData(MGBVazudaMagicCodeJoin({"1", "2", "Kestrel", "00", "3", "44", "4.2"}));
  // Unlike the format check in the test above, this looks at the finished text: the 1 is the
  // single asset installed at the start.
  ASSERT_TRUE(driver_->runUntil([&] { return capture.containsMessage("Pulled (1) Assets for "); }))
      << "the named watch's pictures were not pulled";
}

TEST_F(PairingSupportTest, TheHarnessStartsTheInternalPairingFromTheStartPage) {
  platform::ui::UIAutomation::shared().testing = true;
  launch();
  ASSERT_FALSE(HasFatalFailure());
  // No watch was paired before this launch, so My Watch shows the start page.
  ASSERT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  const std::string path = MGBAutomationUtilManager::viewPath("TRVGetStartedViewController");
  // The page's keys may be registered some time after launch, and the button's block cannot run
  // before they exist.
  ASSERT_TRUE(driver_->runUntil([&] { return !platform::ui::UIAutomation::shared().keysForViewPath(path).empty(); }));
  bool askedForManual = false;
  // Observed before the button's block runs, so a notification posted during that call is not
  // missed.
  auto token = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDevicePresentInternalManualPairing, nullptr, [&](const platform::ui::NSNotification&) { askedForManual = true; });
  ASSERT_TRUE(driver_->runAutomationBlock(MGBAutomationStringAutomationButton, path));
  driver_->finishTransitions();
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(askedForManual);
}

// The harness asks the running app for its documentation: the root says what it is, that
// its pair-new-watch button leads to the pairing page, and which pages sit below it.
TEST_F(PairingSupportTest, TheHarnessGetsTheAppsDocumentationWhenItAsks) {
  auto& automation = platform::ui::UIAutomation::shared();
  automation.testing = true;
  launch();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(automation.documentation(kTRVPreferencesAppControllerClass), nullptr) << "documented before it was asked";
  // Nothing waits after this call: the documentation has to be complete when it returns.
  MGBAutomationUtilManager::sharedAutomationUtilManager().requestDocumentation();
  const platform::Dictionary* documentation = automation.documentation(kTRVPreferencesAppControllerClass);
  ASSERT_NE(documentation, nullptr);
  EXPECT_EQ((*documentation)["documentationDescription"].stringValue(), "Preferences App Controller");
  const Value& leadsTo = (*documentation)["viewsAndActions"][MGBAutomationStringDefaultView][MGBAutomationStringButtons]
                                                             [MGBAutomationStringPairNewWatch][MGBAutomationStringLeadsTo];
  EXPECT_EQ(leadsTo["class"].stringValue(), "TRVKivraCaptureViewController");
  EXPECT_EQ(leadsTo["connectionWeight"].int64Value(), 1);
  // Just the type is checked, so an empty list passes but a missing entry does not.
  EXPECT_TRUE((*documentation)["viewsAndActions"][MGBAutomationStringDefaultView][MGBAutomationStringTextFields].isArray());
  const platform::Array* subViews = (*documentation)["subViews"].asArray();
  ASSERT_TRUE(subViews);
  ASSERT_EQ(subViews->size(), 3u);
  std::vector<std::string> classes;
  // Each entry is a pair whose first element is the class name. Order counts in the comparison
  // below, and the root lists itself first.
  for (const Value& pair : *subViews) {
    const platform::Array* entry = pair.asArray();
    ASSERT_TRUE(entry && entry->size() == 2);
    classes.push_back((*entry)[0].stringValue());
  }
  EXPECT_EQ(classes, (std::vector<std::string>{kTRVPreferencesAppControllerClass, "TRVSettingsListController",
                                               "TRVGetStartedViewController"}));
}

// The set-up's pages are documented as well, from the flow's order: each page leads to the
// page that follows it, and a page that only follows another is documented too.
TEST_F(PairingSupportTest, TheHarnessGetsEachSetUpPageLeadingToTheNextInTheFlowsOrder) {
  auto& automation = platform::ui::UIAutomation::shared();
  automation.testing = true;
  launch();
  ASSERT_FALSE(HasFatalFailure());
  const auto flow = TRVSetupController::guidrelFlowMapping();
  // An empty mapping would let the loop pass without checking a single page.
  ASSERT_FALSE(flow.empty());
  MGBAutomationUtilManager::sharedAutomationUtilManager().requestDocumentation();
  for (const auto& [page, next] : flow) {
    SCOPED_TRACE(page);
    const platform::Dictionary* documentation = automation.documentation(page);
    ASSERT_NE(documentation, nullptr);
    EXPECT_EQ((*documentation)["documentationDescription"].stringValue(), page);
    // A set-up page's link sits directly under its default view, whereas the root's hangs below a
    // button.
    const Value& leadsTo = (*documentation)["viewsAndActions"][MGBAutomationStringDefaultView][MGBAutomationStringLeadsTo];
    EXPECT_EQ(leadsTo["class"].stringValue(), next);
    // With A to B and B to C, C is never a key of the mapping, so this line alone checks that it
    // is documented.
    EXPECT_NE(automation.documentation(next), nullptr) << next;
  }
}

}  // namespace
}  // namespace vazuda
