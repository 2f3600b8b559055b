// The wrist device's feature panes (clock, calendar, photos) in the running app, against real processes on
// a private bus: the registry daemon with the paired watch, the link service, wrist-sim as
// the watch and the synced-preferences service (started by the bus). Each pane is a bundle
// installed in the settings-bundle folder and opened from its row of My Watch; a change
// reaches wrist-sim's prefs as exactly the keys written.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/ScreenTexts.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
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
#include "platform/ui/testing/Runner.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace vazuda {
namespace vazuda_wrist_panes_integration_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;

// The app with this program's panes installed, the watch paired and the services it syncs
// through running.
class VazudaWristPanesIntegrationTest : public testing::PaneHostTest {
 protected:
  VazudaWristPanesIntegrationTest() : PaneHostTest({"Horlane", "Datavern", "Framelow"}) {}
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
  // the watch holds the one key, with the calendar hidden.
  ASSERT_TRUE(waitFor([&] { return heldKeys(prefs("com.orvek.datebrook")) == "ok count=1 " + hidden; }))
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


// The panes of My Watch the main job opens, walked as its scripts walk them (the runner's
// steps, headless): General's own panes, the clock pane and the activity and health panes.
// No screen on the way shows a text key in place of its text.
class VazudaRunPanesTextsTest : public testing::PaneHostTest {
 protected:
  VazudaRunPanesTextsTest() : PaneHostTest({"Horlane", "Moventa", "Brevalin", "Apotreva", "Pulsara", "Vitrello"}) {}

  void expectNoRawKeys(const std::string& screen) {
    for (const auto& line : testing::rawKeysShown(*driver_)) ADD_FAILURE() << screen << ": " << line;
  }
};

TEST_F(VazudaRunPanesTextsTest, EveryScreenOfTheRunsPanesShowsTexts) {
  std::ifstream in(ACTIVITY_PANES_SCRIPT);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto steps = platform::ui::testing::parseScript(
      // General's panes as pair-wrist.txt opens them, then the clock pane, then the activity
      // panes' own script.
      "url vazuda:root=GENERAL_LINK\nfinish\nrow Watch Orientation\nfinish\nback\nfinish\nrow Wake Screen\nfinish\n"
      "row Resume Last Activity\nidle\nback\nfinish\nurl vazuda:root=com.orvek.Horlane\nfinish\n"
      "await id:TWENTY_FOUR_HOUR_TIME.switch 30\n" +
      text);
  ASSERT_TRUE(steps.ok()) << steps.error().description();
  // The panes were installed after the launch: My Watch lists them once it looks again.
  app_->settingsController()->rootListController()->reloadSpecifiers();
  std::size_t looked = 0;
  for (const auto& step : *steps) {
    // The run's PNGs, its look for the watch on My Watch's first screen, its Bluetooth
    // question (the phone's radio is on here) and its wait for the health store's answer
    // (none runs here) are the run's own; the other steps are the user's.
    std::string words;
    for (const auto& word : step.args) words += (words.empty() ? "" : " ") + word;
    if (step.verb == "snapshot" || words.starts_with("text:Wren ") || words.starts_with("text:Turn On Bluetooth") ||
        (step.verb == "alert" && words == "Turn On") || words.starts_with("text:165 lb")) {
      continue;
    }
    const auto result = platform::ui::testing::runStep(*driver_, step, "");
    ASSERT_TRUE(result.ok) << "line " << step.line << ": " << result.text;
    expectNoRawKeys("after line " + std::to_string(step.line) + " (" + result.text + ")");
    ++looked;
  }
  EXPECT_GT(looked, 40u);
}

}  // namespace
}  // namespace vazuda_wrist_panes_integration_test
}  // namespace vazuda
