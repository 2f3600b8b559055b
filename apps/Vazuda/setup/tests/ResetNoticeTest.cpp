// The reset notice, first page of the run after a restore from a backup: its opt-in
// answers, and how it goes on by itself once a nearby watch advertises for pairing, on an
// in-process radio under the driver's virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Value;
namespace bt = platform::bluetooth;
namespace px = platform::proximity;

class ResetNoticeTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    registry_ = testing::ZRFakeRegistry::create();
    client_ = registry_->client();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    TRVSetSetupBundleSources(TRVSetupBundleSources{{}, {}});
    radio_ = bt::InProcessRadio::create();
    discovery_ = px::PPDiscoveryManager::create(
        [radio = radio_] { return bt::Host::create(radio, "phone-proximity"); });
    px::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(discovery_);
  }
  void TearDown() override {
    engine_.reset();
    watchAdvert_.reset();
    watch_.reset();
    if (driver_) driver_->runUntilIdle();
    px::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(nullptr);
    discovery_.reset();
    radio_.reset();
    driver_.reset();
    TRVSetSetupBundleSources(std::nullopt);
    client_.reset();
    registry_.reset();
    PrivateBusTest::TearDown();
  }

  // A watch on the radio, heard at `rssi`, advertising `service`.
  void watchAdvertising(std::int64_t rssi, const char* service) {
    watch_ = bt::Host::create(radio_, "wrist", bt::SJIOCapability::DisplayOnly);
    driver_->runUntilIdle();
    watch_->setSignalStrength(rssi);
    watchAdvert_ = bt::SJPeripheralManager::create(watchRecorder_, platform::dispatch::Queue::main(), watch_);
    driver_->runUntilIdle();
    watchAdvert_->startAdvertising(
        {{bt::kSJAdvertisementDataLocalNameKey, Value("Merlin")},
         {bt::kSJAdvertisementDataServiceUUIDsKey, Value(platform::Array{Value(*platform::Uuid::parse(service))})}});
    driver_->runUntilIdle();
  }
  void startEngine() {
    TRVAppServices services;
    services.registryClient = [client = client_] { return client; };
    engine_ = TRVSetupController::initWithMode(TRVSetupModeResetNotice, services, nullptr, TRVAppSetupFlowParts());
    driver_->showRootViewController(engine_->navigationController());
    engine_->run();
    driver_->finishTransitions();
  }
  void advance(double seconds) {
    driver_->advance(seconds);
    driver_->finishTransitions();
  }
  std::string topName() {
    auto vc = std::dynamic_pointer_cast<UIViewController>(engine_->topGuidrelController());
    return vc ? vc->className() : "(none)";
  }

  std::shared_ptr<testing::ZRFakeRegistry> registry_;
  // The engine's registry, handed through its services as the app hands its own.
  std::shared_ptr<ZRAppRegistryInterface> client_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<bt::InProcessRadio> radio_;
  std::shared_ptr<px::PPDiscoveryManager> discovery_;
  std::shared_ptr<bt::Host> watch_;
  std::shared_ptr<bt::testing::PeripheralRecorder> watchRecorder_ = std::make_shared<bt::testing::PeripheralRecorder>();
  std::shared_ptr<bt::SJPeripheralManager> watchAdvert_;
  std::shared_ptr<TRVSetupController> engine_;
};

TEST_F(ResetNoticeTest, TheNoticeShowsItsTextsAndImageAndOffersOnlyContinue) {
  auto page = std::make_shared<TRVResetWatchNoticeViewController>();
  EXPECT_EQ(page->style(), 80);
  EXPECT_TRUE(page->legacyButtonStyles());
  struct Text {
    std::string given;
    const char* key;
  } texts[] = {{page->titleString(), "RESET_WATCHES"},
               {page->detailString(), "RESET_WATCHES_DETAIL"},
               {page->learnMoreButtonTitle(), "CONTINUE_SETUP"}};
  for (const Text& t : texts) {
    EXPECT_EQ(t.given, TRVLocalizedString(t.key)) << t.key;
    EXPECT_NE(t.given, t.key) << "the app has a text for " << t.key;
  }
  EXPECT_EQ(page->imageResource(), TRVDeviceAssetPath("Screen-MagicCode"));
  for (const std::string& none : {page->detailTitleString(), page->suggestedButtonTitle(), page->alternateButtonTitle(),
                                  page->moreOptionsButtonString()}) {
    EXPECT_EQ(none, "");
  }
  startEngine();
  ASSERT_EQ(topName(), "TRVResetWatchNoticeViewController");
  auto shown = std::dynamic_pointer_cast<TRVResetWatchNoticeViewController>(engine_->topGuidrelController());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->buttonNamed("learnMore"));
  EXPECT_FALSE(shown->buttonNamed("suggested"));
  EXPECT_FALSE(shown->buttonNamed("alternate"));
}

// A second after the page shows it listens; a watch near enough that advertises for
// pairing takes the flow on to the pairing page, any other waits for Continue. Leaving the
// page ends the listening either way.
TEST_F(ResetNoticeTest, ANearbyWatchAdvertisingForPairingContinuesByItselfAnythingElseWaitsForContinue) {
  struct Case {
    const char* name;
    std::int64_t rssi;
    const char* service;
    bool continuesByItself;
  } cases[] = {
      {"a watch next to the phone", -50, px::kPPPairingServiceUUID, true},
      {"a watch at the limit", px::PPDiscoveryLimitVazuda, px::kPPPairingServiceUUID, true},
      {"a watch too far away", px::PPDiscoveryLimitVazuda - 15, px::kPPPairingServiceUUID, false},
      {"a device advertising something else", -40, "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0", false},
      {"no watch at all", 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.reset();
    watchAdvert_.reset();
    watch_.reset();
    driver_->runUntilIdle();
    if (c.service) watchAdvertising(c.rssi, c.service);
    const std::size_t begunBefore = discovery_->discoveriesBegun();
    startEngine();
    ASSERT_EQ(topName(), "TRVResetWatchNoticeViewController");
    advance(0.9);
    EXPECT_FALSE(discovery_->isDiscovering()) << "not before a second has passed";
    advance(0.25);
    EXPECT_TRUE(discovery_->isDiscovering() || c.continuesByItself);
    EXPECT_EQ(discovery_->discoveriesBegun(), begunBefore + 1);
    EXPECT_EQ(discovery_->signalLimit(), px::PPDiscoveryLimitVazuda);
    for (int i = 0; i < 4; ++i) advance(1.0);
    if (c.continuesByItself) {
      EXPECT_EQ(topName(), "TRVKivraCaptureViewController");
    } else {
      EXPECT_EQ(topName(), "TRVResetWatchNoticeViewController");
      EXPECT_TRUE(discovery_->isDiscovering());
      ASSERT_TRUE(driver_->tap("id:learnMore")) << driver_->dumpTree();
      driver_->finishTransitions();
      EXPECT_EQ(topName(), "TRVKivraCaptureViewController");
    }
    EXPECT_FALSE(discovery_->isDiscovering()) << "the page is gone";
  }
}

TEST_F(ResetNoticeTest, EachAppearanceRestartsTheDelayAndOnlyTheFirstDeviceEndsThePage) {
  startEngine();
  auto page = std::dynamic_pointer_cast<TRVResetWatchNoticeViewController>(engine_->topGuidrelController());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->hasDiscoveryTimer());
  advance(0.6);
  page->viewDidDisappear(false);
  EXPECT_FALSE(page->hasDiscoveryTimer());
  page->viewDidAppear(false);
  advance(0.6);
  EXPECT_EQ(discovery_->discoveriesBegun(), 0u) << "the delay started over";
  advance(0.5);
  EXPECT_EQ(discovery_->discoveriesBegun(), 1u);
  EXPECT_TRUE(page->isObservingDiscoveries());

  // Two devices posted in a row: the first ends the page, the second finds nobody.
  auto& centre = NSNotificationCenter::defaultCenter();
  centre.postNotificationName(px::PPDeviceWasDiscoveredNotification, this);
  EXPECT_FALSE(page->isObservingDiscoveries());
  driver_->finishTransitions();
  ASSERT_EQ(topName(), "TRVKivraCaptureViewController");
  const auto mirroredOnce = engine_->vazudaController().mirrored().size();
  centre.postNotificationName(px::PPDeviceWasDiscoveredNotification);
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVKivraCaptureViewController");
  EXPECT_EQ(engine_->vazudaController().mirrored().size(), mirroredOnce);
  EXPECT_FALSE(discovery_->isDiscovering());
}

TEST_F(ResetNoticeTest, ANoticeReleasedWhileListeningEndsTheDiscovery) {
  auto page = std::make_shared<TRVResetWatchNoticeViewController>();
  page->viewDidAppear(false);
  advance(1.2);
  ASSERT_TRUE(discovery_->isDiscovering());
  page.reset();
  EXPECT_FALSE(discovery_->isDiscovering());
}

}  // namespace
}  // namespace vazuda
