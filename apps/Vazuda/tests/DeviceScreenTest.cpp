// A watch's own screen in the running app: the rows it shows for what the watch and the
// phone's device finding can do, the buttons following the registry's status (also after
// the app comes back), and the unpair as missing, device finding, and forgetting a watch
// that waits to move here, each reaching its service.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/settings/BPSDevice.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Value;
namespace ps = platform::settings;
namespace reg = platform::registry;

constexpr const char* kSeekwell = "com.orvek.Seekwell";

class DeviceScreenTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    if (HasFatalFailure()) return;
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("PrimaryAccount", Value("holder@example.invalid"), kSeekwell).ok());
    ASSERT_TRUE(d.setAppValue("AccountProvisioned", Value(true), kSeekwell).ok());
    platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().clearRequestedURLs();
  }
  void deviceFinding(bool on, bool markAsMissingAllowed = false) {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("DeviceLocatorEnabled", Value(on), kSeekwell).ok());
    ASSERT_TRUE(d.setAppValue("MarkAsMissingAllowed", Value(markAsMissingAllowed), kSeekwell).ok());
  }
  // The active watch Kestrel with the capabilities given.
  // The watch tells its own identifier unless `withUDID` is false.
  void recordWatch(const std::vector<std::string>& capabilities, bool withUDID = true) {
    record(id_, "Kestrel", true);
    if (HasFatalFailure()) return;
    platform::Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    properties[reg::ZRDevicePropertyUDID] =
        withUDID ? reg::ZRDevicePropertyDiffType::set(Value(udid_)) : reg::ZRDevicePropertyDiffType::remove();
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  // The screen as the device list's info button opens it.
  std::shared_ptr<TRVPairingController> openFromTheList() {
    if (!app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {})) {
      ADD_FAILURE() << "the device list did not open";
      return nullptr;
    }
    driver_->finishTransitions();
    if (!driver_->tap("id:info.Kestrel")) return nullptr;
    driver_->finishTransitions();
    return std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
  }
  // The screen as a migration row of the list opens it (state 4: the watch waits to move).
  std::shared_ptr<TRVPairingController> openAsMigrationRow() {
    auto row = std::make_shared<ps::PSSpecifier>("Kestrel", ps::PSListItemCell);
    row->setObject(kTRVAssociatedDevice, app_->registry()->deviceForPairingID(id_));
    row->setProperty(kTRVDeviceState, Value(std::int64_t{TRVDeviceRowRequiresMigration}));
    auto screen = std::make_shared<TRVPairingController>(app_->services());
    screen->setSpecifier(row);
    app_->settingsController()->pushViewController(screen, false);
    driver_->finishTransitions();
    return screen;
  }
  // The group rows and the buttons under them, in order.
  static std::vector<std::string> layout(TRVPairingController& screen) {
    std::vector<std::string> out;
    for (const auto& row : screen.specifiers()) out.push_back(row->isGroup() ? row->identifier() : row->name());
    return out;
  }
  static bool enabled(TRVPairingController& screen, const char* id) {
    auto row = screen.specifierForID(id);
    return row && row->isEnabled();
  }
  // A confirmation sheet answered, then the account holder's question.
  void confirm(const char* sheetAction, const char* accountAction) {
    driver_->finishTransitions();
    ASSERT_TRUE(driver_->pickAlertAction(sheetAction)) << sheetAction;
    driver_->runUntilIdle();
    driver_->finishTransitions();
    if (!accountAction) return;
    ASSERT_EQ(driver_->alerts().size(), 1u);
    EXPECT_EQ(driver_->alerts().front().title, "holder@example.invalid");
    ASSERT_TRUE(driver_->pickAlertAction(accountAction)) << accountAction;
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }
  platform::Uuid id_ = platform::Uuid::random();
  // The watch's own identifier, which device finding knows it by: never its pairing ID.
  const std::string udid_ = "0000A1B2-" + platform::Uuid::random().string().substr(0, 8);
};

TEST_F(DeviceScreenTest, TheRowsFollowWhatTheWatchAndDeviceFindingCanDo) {
  const std::string lock = ps::BPSActivationLockCapabilityKey;
  const std::string findable = ps::BPSSeekwellWatchCapabilityKey;
  struct Case {
    const char* name;
    bool finding, missingAllowed;
    std::vector<std::string> capabilities;
    std::vector<std::string> rows;
    bool withUDID = true;
  };
  const std::vector<std::string> plain = {"PairingGroup", "Kestrel", "UnpairGroup", "Unpair Watch"};
  const Case cases[] = {
      {"device finding off", false, true, {lock, findable}, plain},
      {"no lock", true, true, {}, plain},
      {"lock, marking as missing refused", true, false, {lock}, plain},
      {"lock, marking as missing allowed", true, true, {lock},
       {"PairingGroup", "Kestrel", "UNPAIR_MISSING_GROUP_ID", "Unpair and Mark as Missing", "UnpairGroup", "Unpair Watch"}},
      // The service cannot be asked about a watch it cannot name.
      {"lock, no identifier from the watch", true, true, {lock}, plain, false},
      // A watch the service shows gets its button, not the unpair as missing.
      {"findable by the service", true, true, {lock, findable},
       {"PairingGroup", "Kestrel", "SEEKWELL_WATCH_GROUP_ID", "Find My Watch", "UnpairGroup", "Unpair Watch"}},
  };
  launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deviceFinding(c.finding, c.missingAllowed);
    recordWatch(c.capabilities, c.withUDID);
    auto screen = openFromTheList();
    ASSERT_TRUE(screen);
    EXPECT_EQ(layout(*screen), c.rows);
    EXPECT_EQ(screen->title(), "All Watches");
    EXPECT_TRUE(enabled(*screen, "unpair"));
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
  }
}

TEST_F(DeviceScreenTest, TheTwoCellsShowTheWatchAndTheDestructiveButton) {
  deviceFinding(false);
  launch();
  recordWatch({});
  auto screen = openFromTheList();
  ASSERT_TRUE(screen);
  auto* name = dynamic_cast<UILabel*>(driver_->find("text:Kestrel"));
  ASSERT_TRUE(name);
  auto* cell = name->superview() ? dynamic_cast<TRVPairingTableCell*>(name->superview()->superview()) : nullptr;
  ASSERT_TRUE(cell) << driver_->dumpTree();
  EXPECT_EQ(cell->style(), UITableViewCellStyle::Subtitle);
  ASSERT_TRUE(cell->detailTextLabel());
  EXPECT_NE(cell->detailTextLabel()->text().find("\u00B7"), std::string::npos);
  auto* unpair = dynamic_cast<UILabel*>(driver_->find("text:Unpair Watch"));
  ASSERT_TRUE(unpair);
  auto* button = unpair->superview() ? dynamic_cast<TRVLeftAlignedDeleteButtonCell*>(unpair->superview()->superview()) : nullptr;
  ASSERT_TRUE(button) << driver_->dumpTree();
  EXPECT_EQ(unpair->textAlignment(), NSTextAlignment::Natural);
  EXPECT_EQ(unpair->textColor(), UIColor::systemRedColor());
}

TEST_F(DeviceScreenTest, TheUnpairButtonsFollowTheRegistryAndAreReadAgainWhenTheAppComesBack) {
  deviceFinding(true, true);
  launch();
  recordWatch({ps::BPSActivationLockCapabilityKey});
  auto screen = openFromTheList();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(enabled(*screen, "unpair") && enabled(*screen, "unpair-missing"));
  registry().setStatus(ZRRegistryStatusSwitching);
  driver_->runUntilIdle();
  EXPECT_FALSE(enabled(*screen, "unpair"));
  EXPECT_FALSE(enabled(*screen, "unpair-missing"));
  registry().setStatus(ZRRegistryStatusReady);
  driver_->runUntilIdle();
  EXPECT_TRUE(enabled(*screen, "unpair") && enabled(*screen, "unpair-missing"));

  // The watch stops being paired while the app sleeps for events; no status change says
  // so, and the screen learns it when the app resumes.
  app_->suspendForEventsOnly(false);
  registry().unpair(id_);
  driver_->runUntilIdle();
  EXPECT_TRUE(enabled(*screen, "unpair"));
  app_->resumeForEventsOnly();
  driver_->runUntilIdle();
  EXPECT_FALSE(enabled(*screen, "unpair"));
  EXPECT_FALSE(enabled(*screen, "unpair-missing"));
}

TEST_F(DeviceScreenTest, UnpairAsMissingMarksTheWatchWithTheServiceThenUnpairs) {
  deviceFinding(true, true);
  launch();
  recordWatch({ps::BPSActivationLockCapabilityKey});
  auto screen = openFromTheList();
  ASSERT_TRUE(screen);
  // Declined by the account holder: nothing marked, nothing sent.
  ASSERT_TRUE(driver_->pickRow("Unpair and Mark as Missing"));
  EXPECT_EQ(driver_->alerts().front().title, "Unpair Kestrel and Mark It as Missing?");
  confirm("Unpair and Mark as Missing", "Cancel");
  EXPECT_TRUE(TRVSeekwellController::missingDevices().empty());
  EXPECT_EQ(registry().count(testing::ZRFakeRequest::Unpair), 0u);
  EXPECT_TRUE(enabled(*screen, "unpair-missing"));

  ASSERT_TRUE(driver_->pickRow("Unpair and Mark as Missing"));
  confirm("Unpair and Mark as Missing", "Mark as Missing");
  ASSERT_TRUE(driver_->runUntil([&] { return registry().count(testing::ZRFakeRequest::Unpair) == 1; }, 5));
  EXPECT_EQ(TRVSeekwellController::missingDevices(), std::vector<std::string>{udid_});
  // Marked as missing, not released: the lock stays with the account.
  EXPECT_TRUE(TRVSeekwellController::lockReleasedDevices().empty());
  auto unpair = registry().last(testing::ZRFakeRequest::Unpair);
  EXPECT_EQ(unpair->device, id_);
  EXPECT_TRUE(unpair->options.get(reg::ZRUnpairOptionObliterate).boolValue());
}

TEST_F(DeviceScreenTest, TheDeviceFindingButtonOpensTheServicesPageOfTheWatch) {
  deviceFinding(true);
  launch();
  recordWatch({ps::BPSActivationLockCapabilityKey, ps::BPSSeekwellWatchCapabilityKey});
  ASSERT_TRUE(openFromTheList());
  ASSERT_TRUE(driver_->pickRow("Find My Watch"));
  EXPECT_EQ(platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().requestedURLs(),
            std::vector<std::string>{std::string(kTRVSeekwellDeviceURLPrefix) + udid_});
  EXPECT_EQ(registry().count(testing::ZRFakeRequest::Unpair), 0u);
}

// A watch that waits to move here: the move comes first, and forgetting it asks nothing
// of plans, cards or the lock.
TEST_F(DeviceScreenTest, AWatchWaitingToMoveIsOfferedTheMoveAndIsForgottenWithoutQuestions) {
  deviceFinding(true, true);
  launch();
  recordWatch({ps::BPSActivationLockCapabilityKey, ps::BPSCellularDataCapabilityKey});
  auto screen = openAsMigrationRow();
  EXPECT_TRUE(screen->migrationDevice());
  EXPECT_EQ(layout(*screen), (std::vector<std::string>{"PairingGroup", "Kestrel", "UNPAIR_MISSING_GROUP_ID",
                                                       "Unpair and Mark as Missing", "MigrationGroup",
                                                       "Move Watch to This Phone", "UnpairGroup", "Forget Watch"}));
  ASSERT_TRUE(driver_->pickRow("Forget Watch"));
  confirm("Unpair", nullptr);
  ASSERT_TRUE(driver_->runUntil([&] { return registry().count(testing::ZRFakeRequest::Unpair) == 1; }, 5));
  EXPECT_TRUE(driver_->alerts().empty());
  EXPECT_TRUE(TRVSeekwellController::lockReleasedDevices().empty());
  EXPECT_FALSE(registry().last(testing::ZRFakeRequest::Unpair)->options.get(ZRUnpairOptionKeepCellularPlans).boolValue());
}

}  // namespace
}  // namespace vazuda
