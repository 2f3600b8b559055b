// The wrist device's feature panes (clock, calendar, photos) in the running app, against real processes on
// a private bus: the registry daemon with the paired watch, the link service, wrist-sim as
// the watch and the synced-preferences service (started by the bus). Each pane is a bundle
// installed in the settings-bundle folder and opened from its row of My Watch; a change
// reaches wrist-sim's prefs as exactly the keys written.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarSyncHash.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;

class VazudaWristPanesIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path prefsStore = platform::files::deviceRoot() / "wrist-prefs";
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren", "-x",
                                    "prefs store " + prefsStore.string()},
                                   kWait))
        << wrist_.process.readyLine();
    const fs::path store = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store);
    auto synced = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", wrist_.pairingID.string(), store);
    ASSERT_TRUE(synced);
    ASSERT_TRUE(synced->setValue("hasCompletedInitialSync", Value(true)).ok());
    ASSERT_TRUE(synced->synchronize().ok());
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Wren", store));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    const Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(archive.asData());
    ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());


    platform::messaging::LinkConnection::setCurrent(platform::messaging::LinkConnection::current());
    ZRAppRegistry::resetSharedInstance();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    ps::PSSetBluetoothEnabled(true);
    TRVPreferencesAppController::registerClass();
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
    ASSERT_TRUE(driver_->runUntil([&] { return app_->activeWatch() != nullptr; }, kWait)) << "the app never saw the watch";
    // The app runs on a device root of its own: the panes are installed there.
    for (const char* pane : {"Horlane", "Datavern", "Framelow"}) {
      ps::testing::installPaneBundle(SETTINGS_PANES_DIR, pane);
    }
  }

  void TearDown() override {
    app_.reset();
    driver_.reset();
    ZRAppRegistry::resetSharedInstance();
    if (auto pid = platform::testing::findProcessOnThisBus(VESKPREFSYNCD_PATH); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // The pane of a bundle row of My Watch, opened as a tap on the row opens it.
  ps::PSListController* openRow(const std::string& identifier) {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    auto root = app_->settingsController()->rootListController();
    root->reloadSpecifiers();
    auto row = root->specifierForID(identifier);
    if (!row) return nullptr;
    root->showController(root->controllerForSpecifier(row), false);
    driver_->finishTransitions();
    return dynamic_cast<ps::PSListController*>(app_->settingsController()->viewControllers().back().get());
  }
  void tap(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    ASSERT_TRUE(row) << identifier;
    auto path = list.indexPathForSpecifier(*row);
    ASSERT_TRUE(path) << identifier;
    list.tableViewDidSelectRowAtIndexPath(*list.table(), *path);
    driver_->finishTransitions();
  }
  static std::string rowList(ps::PSListController& list) {
    std::string out;
    for (const auto& row : list.specifiers()) out += row->identifier() + " ";
    return out;
  }
  ps::PSListController* top() {
    return dynamic_cast<ps::PSListController*>(app_->settingsController()->viewControllers().back().get());
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, kWait); }
  std::string prefs(const std::string& domain) const { return wrist_.command("prefs " + domain); }
  // wrist-sim's answer names every key it holds of the domain: these and no others,
  // taken in one keyed sync.
  static bool holdsExactly(const std::string& answer, const std::vector<std::string>& keys) {
    if (answer.rfind("ok count=" + std::to_string(keys.size()) + " applied=1 ", 0) != 0) return false;
    for (const auto& key : keys) {
      if (answer.find(key) == std::string::npos) return false;
    }
    return true;
  }

  quellind::testing::Wrist wrist_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<TRVPreferencesAppController> app_;
};

TEST_F(VazudaWristPanesIntegrationTest, TwentyFourHourTimeTimeTravelAndACityAbbreviationReachTheWatchAsTheKeysWritten) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("cities",
                                   Value(platform::Array{Value(platform::Dictionary{{"name", Value("Harbourton")},
                                                                                    {"abbreviation", Value("HBT")},
                                                                                    {"alCityId", Value(std::int64_t{41})}})}),
                                   "com.orvek.ticklane").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.ticklane").ok());

  auto* clock = openRow("com.orvek.Horlane");
  ASSERT_TRUE(clock) << "no clock pane";
  EXPECT_EQ(clock->className(), "ZCBSMainMenuViewController");
  // The phone's locale is the default one, a 12-hour clock: on forces 24 hours.
  auto hours = clock->specifierForID("TWENTY_FOUR_HOUR_TIME");
  ASSERT_TRUE(hours) << rowList(*clock);
  EXPECT_EQ(hours->performGetter(), Value(false));
  hours->performSetter(Value(true));
  // Both force keys went in one keyed sync: the one set and the one removed.
  ASSERT_TRUE(waitFor([&] { return prefs(".GlobalPreferences") == "ok count=1 applied=2 OrvekICUForce24HourTime=true"; }))
      << prefs(".GlobalPreferences");

  clock->specifierForID("TIME_TRAVEL")->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.dialmere.clock") == "ok count=1 applied=1 TimeTravelEnabled=false"; }))
      << prefs("com.orvek.dialmere.clock");

  tap(*clock, "CITY_ABBREVIATIONS");
  auto* cities = top();
  ASSERT_TRUE(cities && cities != clock);
  tap(*cities, "CITY_0");
  auto* entry = top();
  ASSERT_TRUE(entry && entry != cities);
  ASSERT_TRUE(entry->table());
  entry->table()->layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<ps::PSEditableTableCell>(entry->table()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(cell->textField().clear());
  cell->textField().insertText("hrb");
  ASSERT_TRUE(cell->textField().pressReturn());
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.dialmere.clock").find("CustomWorldCityAbbreviations") != std::string::npos; }))
      << prefs("com.orvek.dialmere.clock");
  EXPECT_EQ(prefs("com.orvek.dialmere.clock"),
            "ok count=2 applied=2 CustomWorldCityAbbreviations={\"41\":\"HRB\"} TimeTravelEnabled=false");
  EXPECT_EQ(cities->specifierForID("CITY_0")->performGetter(), Value("HRB"));

  // The clock's alert section was repaired at the first visit and sent as its one key.
  EXPECT_NE(prefs("com.orvek.bulletinboard.apps").find("com.orvek.ticklane="), std::string::npos)
      << prefs("com.orvek.bulletinboard.apps");
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaWristPanesIntegrationTest, AHiddenCalendarReachesTheWatchAsTheOneKeyWritten) {
  auto store = platform::calendar::CalendarDatabase::openDefault();
  ASSERT_TRUE(store);
  platform::calendar::Calendar shifts;
  shifts.storeRowID = (*store)->localStore()->rowID;
  shifts.uuid = "5D0C7E11-0000-4000-8000-00000000B001";
  shifts.title = "Shifts";
  ASSERT_TRUE((*store)->addCalendar(shifts));

  auto* calendar = openRow("com.orvek.Datavern");
  ASSERT_TRUE(calendar) << "no calendar pane";
  EXPECT_EQ(calendar->className(), "ZCALSettingsController");
  calendar->specifierForID("mirror")->performSetter(Value(false));
  driver_->finishTransitions();
  tap(*calendar, "CALENDARS_CUSTOM_ID");
  auto* page = top();
  ASSERT_TRUE(page && page != calendar) << rowList(*calendar);
  tap(*page, shifts.uuid);
  page->navigationItem().rightBarButtonItem()->press();
  driver_->finishTransitions();
  const std::string hidden = "CustomDeselectedCalendarHashes=[" + std::to_string(platform::calendar::calendarSyncHash(shifts)) + "]";
  // The custom choice began as the phone's (nothing hidden), then took the calendar out:
  // two keyed syncs of the one key.
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.datebrook") == "ok count=1 applied=2 " + hidden; }))
      << prefs("com.orvek.datebrook");
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaWristPanesIntegrationTest, ThePhotoAlbumReachesTheWatchAsTheOneKeyChosen) {
  auto library = platform::photos::PHPhotoLibrary::sharedPhotoLibrary();
  platform::photos::PHAssetCollection trips;
  trips.uuid = platform::Uuid::random();
  trips.title = "Trips";
  ASSERT_TRUE(library->performChanges([&](platform::photos::PHLibrarySnapshot& l) {
    l.favoritesUUID = platform::Uuid::random();
    l.collections.push_back(trips);
    return platform::ok();
  }).ok());
  (void)library->reload();

  auto* photos = openRow("com.orvek.Framelow");
  ASSERT_TRUE(photos) << "no photos pane";
  EXPECT_EQ(photos->className(), "ZPTOVazudaSettingsController");
  tap(*photos, "ALBUM");
  auto* albums = top();
  ASSERT_TRUE(albums && albums != photos) << rowList(*photos);
  tap(*albums, trips.localIdentifier());
  const std::string expected = "ok count=1 applied=1 SyncAlbum=\"" + trips.localIdentifier() + "\"";
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.imagora") == expected; })) << prefs("com.orvek.imagora");
  EXPECT_TRUE(driver_->alerts().empty());
}

}  // namespace
}  // namespace vazuda
