// Moving a wrist device of this account from another phone, from the app: My Watch lists
// the devices that can move here and those whose move waits; the device screen's move
// row gives the registry the user's consent, on which the registry moves the watch, and
// the app follows the move through its migration pages by the registry's status; a
// consent the registry refuses leaves the watch waiting for one.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ipc/Errors.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;
using testing::ZRFakeRequest;

class MigrationFromTheAppTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    // The move is followed through the app-wide alerts: a coordinator of this run's own.
    TRVGlobalAlertPresentationCoordinator::resetSharedInstance();
  }
  // A record of a device paired with another phone, as a restore of this phone brings it.
  void recordArchived(const Uuid& id, const std::string& name, bool takesTheKey, bool consented) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(id));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value(name));
    properties[reg::ZRDevicePropertyIsArchived] = reg::ZRDevicePropertyDiffType::set(Value(true));
    if (takesTheKey) {
      properties[reg::ZRDevicePropertyCapabilities] =
          reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(reg::ZRDeviceCapabilityMigrationKey)}));
      properties[reg::ZRDevicePropertyMigrationKeyRevision] = reg::ZRDevicePropertyDiffType::set(Value(1));
    }
    if (consented) properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  }
  TRVPairedDeviceListViewController* openDeviceList() {
    if (!app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {})) return nullptr;
    driver_->finishTransitions();
    return dynamic_cast<TRVPairedDeviceListViewController*>(app_->settingsController()->topViewController());
  }
  // The device rows of the list: name and row state, in order.
  static std::vector<std::pair<std::string, std::int64_t>> deviceRows(TRVPairedDeviceListViewController& list) {
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (auto& row : list.specifiers()) {
      if (row->hasProperty(kTRVDeviceState)) rows.emplace_back(row->name(), row->property(kTRVDeviceState).int64Value());
    }
    return rows;
  }
  // Kestrel paired and active; Osprey can move here, Heron's move waits, and Stint, which
  // cannot take the migration key, is not offered.
  void launchWithWatchesOnAnotherPhone() {
    launchWithActiveWatch(kestrel_, "Kestrel");
    if (HasFatalFailure()) return;
    recordArchived(osprey_, "Osprey", true, false);
    recordArchived(heron_, "Heron", true, true);
    recordArchived(stint_, "Stint", false, false);
  }
  // Osprey's screen, opened from its row of the list, with its move row tapped.
  void tapMoveOnOspreysScreen() {
    auto* list = openDeviceList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(driver_->pickRow("Osprey")) << driver_->dumpTree();
    driver_->finishTransitions();
    auto screen = std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->migrationDevice());
    ASSERT_TRUE(driver_->pickRow("Move Watch to This Phone"));
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }

  Uuid kestrel_ = Uuid::random(), osprey_ = Uuid::random(), heron_ = Uuid::random(), stint_ = Uuid::random();
};

TEST_F(MigrationFromTheAppTest, MyWatchListsTheWatchesThatCanMoveHereAfterThePairedOnes) {
  launchWithWatchesOnAnotherPhone();
  auto* list = openDeviceList();
  ASSERT_TRUE(list);
  EXPECT_EQ(deviceRows(*list), (std::vector<std::pair<std::string, std::int64_t>>{
                                   {"Kestrel", TRVDeviceRowOnlyDevice},
                                   {"Osprey", TRVDeviceRowRequiresMigration},
                                   {"Heron", TRVDeviceRowMigrationPending}}));
  // A migration row is never a device to switch to.
  EXPECT_FALSE(list->specifierForID("MIGRATION_WATCH_ITEM")->hasProperty(kTRVPairedDeviceListTableCellEnabled));
  // The settings host asks the same of the registry.
  ASSERT_EQ(platform::settings::BPSMigrationDevices().size(), 1u);
  EXPECT_EQ(platform::settings::BPSMigrationDevices()[0]->pairingID(), osprey_);
  ASSERT_EQ(platform::settings::BPSPairingPendingMigrationDevices().size(), 1u);
  EXPECT_EQ(platform::settings::BPSPairingPendingMigrationDevices()[0]->pairingID(), heron_);
}

TEST_F(MigrationFromTheAppTest, TheMoveRowConsentsThenMovesAndTheAppFollowsTheMoveToItsEnd) {
  launchWithWatchesOnAnotherPhone();
  tapMoveOnOspreysScreen();
  auto consent = registry().last(ZRFakeRequest::SetMigrationConsented);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->device, osprey_);
  EXPECT_EQ(consent->number, 1);
  EXPECT_EQ(registry().count(ZRFakeRequest::SetMigrationConsented), 1u) << "only the device the user chose";
  // Consented, Osprey waits for the registry's move.
  ASSERT_EQ(app_->registry()->getPendingMigrationDevices().size(), 2u);

  // The migration pages wait for the registry to move the watch.
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();
  registry().setStatus(ZRRegistryStatusMigrating);
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.syncing") != nullptr; }, 10)) << driver_->dumpTree();

  // The move ends with Osprey paired and active here.
  record(osprey_, "Osprey", true, 1'700'200'000);
  registry().makeActive(osprey_);
  registry().setStatus(ZRRegistryStatusReady);
  driver_->runUntilIdle();
  EXPECT_TRUE(app_->registry()->getMigrationDevices().empty());
  auto active = app_->registry()->getActivePairedDevice();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->pairingID(), osprey_);
}

// Two watches can move here; the user moves one from its own screen. The flow that follows
// the move consents to no other: the other stays offered, waiting for the user's word.
TEST_F(MigrationFromTheAppTest, TheMoveRowOfOneOfTwoMovableWatchesConsentsOnlyToThatOne) {
  launchWithWatchesOnAnotherPhone();
  const Uuid wren = Uuid::random();
  recordArchived(wren, "Wren", true, false);
  ASSERT_EQ(app_->registry()->getMigrationDevices().size(), 2u);
  tapMoveOnOspreysScreen();
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();
  EXPECT_EQ(registry().count(ZRFakeRequest::SetMigrationConsented), 1u) << "a watch the user did not choose";
  auto consent = registry().last(ZRFakeRequest::SetMigrationConsented);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->device, osprey_);
  const auto offered = app_->registry()->getMigrationDevices();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->pairingID(), wren);
}

// Nothing paired, one watch consented and on its way, another that could move: the app
// opens on the waiting page of the first and consents, unasked, to no other.
TEST_F(MigrationFromTheAppTest, TheWaitingPageAtLaunchConsentsToNoOtherWatch) {
  recordArchived(heron_, "Heron", true, true);
  recordArchived(osprey_, "Osprey", true, false);
  launch();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();
  EXPECT_EQ(registry().count(ZRFakeRequest::SetMigrationConsented), 0u) << "a watch the user did not choose";
  const auto offered = app_->registry()->getMigrationDevices();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->pairingID(), osprey_);
}

TEST_F(MigrationFromTheAppTest, WithNothingPairedTheStartPageOffersTheMove) {
  // Made before the app starts: the start page reads the offer once, when it is made.
  recordArchived(osprey_, "Osprey", true, false);
  launch();
  ASSERT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  EXPECT_TRUE(driver_->find("text:Pair a New Watch")) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:getStarted.migrate")) << driver_->dumpTree();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  auto consent = registry().last(ZRFakeRequest::SetMigrationConsented);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->device, osprey_);
  EXPECT_TRUE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();
}

TEST_F(MigrationFromTheAppTest, AStartPageWithNothingToMoveHasNoMoveButton) {
  recordArchived(stint_, "Stint", false, false);
  launch();
  EXPECT_TRUE(driver_->find("id:getStarted.start"));
  EXPECT_FALSE(driver_->find("id:getStarted.migrate"));
}

TEST_F(MigrationFromTheAppTest, AConsentTheRegistryRefusesLeavesTheWatchWaitingForConsent) {
  launchWithWatchesOnAnotherPhone();
  registry().failRequests(ZRFakeRequest::SetMigrationConsented,
                          platform::Error::withDescription("com.example.registry", 7, "refused"));
  tapMoveOnOspreysScreen();
  driver_->runUntilIdle();
  // The migration flow asks again for every watch that can still move.
  EXPECT_GE(registry().count(ZRFakeRequest::SetMigrationConsented), 1u);
  // Osprey still waits for a consent the registry takes, and is not listed as moving.
  ASSERT_EQ(app_->registry()->getMigrationDevices().size(), 1u);
  EXPECT_EQ(app_->registry()->getPendingMigrationDevices().size(), 1u);
}

}  // namespace
}  // namespace vazuda
