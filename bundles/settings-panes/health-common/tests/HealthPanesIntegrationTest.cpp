// The activity and health panes in the running app, against real processes on a private
// bus: the registry daemon with the paired watch, the link service, wrist-sim as the watch
// and the synced-preferences service. Each pane is a bundle installed in the
// settings-bundle folder and opened from its row of My Watch; each change reaches
// wrist-sim's prefs as exactly the keys written, and what the watch wrote that is no fit
// value is shown as the default and never written back.
#include <gtest/gtest.h>


#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include <filesystem>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/settings/PSInternational.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/Notifications.h"
#include "platform/health/SMHealthStore.h"
#include "platform/notify/Notify.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;

// Shared setup for the pane tests: it installs five pane bundles, adds the health service to the
// services of the private bus, and offers helpers that poll the health store and the simulated
// watch. Changes cross several processes, so tests wait for a result instead of reading it once.
class HealthPanesIntegrationTest : public testing::PaneHostTest {
 protected:
  // The service is added in the constructor, which the test framework runs before SetUp, so the
  // list is complete when setup begins.
  HealthPanesIntegrationTest() : PaneHostTest({"Moventa", "Brevalin", "Apotreva", "Pulsara", "Vitrello"}) {
    busStartedServices_.push_back(HEALTH_SERVICE_PATH);
  }

  // What health-service holds, asked from a connection of its own.
  platform::Dictionary storedCharacteristics() {
    auto store = platform::health::SMHealthStore::create();
    // The callback shares ownership of the answer, so a reply that comes after the wait has given
    // up still writes to live memory.
    auto answer = std::make_shared<std::optional<platform::Dictionary>>();
    store->characteristics([answer](platform::Dictionary d, std::optional<platform::Error>) { *answer = std::move(d); });
    EXPECT_TRUE(waitFor([&] { return answer->has_value(); }));
    // Without an answer the expectation above has already failed; the empty dictionary lets the
    // caller carry on to its own checks.
    return answer->value_or(platform::Dictionary{});
  }
  // The watch's answer once it holds what `done` looks for.
  std::string awaitPrefs(const std::string& domain, const std::function<bool(const std::string&)>& done) {
    // Each poll overwrites `answer`, so the last one is returned even when the wait runs out, and
    // the caller's failure message can show what the watch really held.
    std::string answer;
    waitFor([&] { return done(answer = prefs(domain)); });
    return answer;
  }
  // A plain substring search that ignores whatever else the answer holds. It suits waiting for one
  // entry; holdsExactly is used where extra keys would be an error.
  static bool has(const std::string& answer, const std::string& entry) { return answer.find(entry) != std::string::npos; }
};

// Walks through four panes in turn, changing a value in each and checking what the simulated watch
// then holds. The answers build up within a domain, so the order of the steps matters: a later
// check of the same domain also counts the keys set earlier.
TEST_F(HealthPanesIntegrationTest, MyWatchListsThePanesAndEachChangeReachesTheWatchAsItsKeys) {
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  for (const char* pane : {"com.orvek.Moventa", "com.orvek.Brevalin", "com.orvek.Apotreva", "com.orvek.Pulsara"}) {
    EXPECT_TRUE(root->specifierForID(pane)) << pane << ": " << rowList(*root);
  }

  auto* workout = openRow("com.orvek.Moventa");
  ASSERT_TRUE(workout) << "no workout pane";
  // The switch is first worked as a user would, through the view driver; the setter is called
  // directly further down.
  EXPECT_TRUE(driver_->toggleSwitch("id:AUTO_PAUSE_ENABLED_LABEL.switch"));
  driver_->runUntilIdle();
  EXPECT_TRUE(driver_->pickRow("Workout View"));
  driver_->finishTransitions();
  // The title row must have opened another page on top of the pane.
  ASSERT_NE(top(), workout) << driver_->dumpTree();
  EXPECT_EQ(workout->className(), "HPRFMoventaController");
  // Sets the value outright instead of toggling, so the expected result is true whatever the tap
  // above left behind.
  workout->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performSetter(Value(true));
  std::string held = awaitPrefs("com.orvek.vesklifestyle.kestrowapp", [](const std::string& a) { return has(a, "EnableAutoPause=true"); });
  // At this point the workout domain has had one key written, and it must be the only one on the
  // watch.
  EXPECT_TRUE(holdsExactly(held, {"EnableAutoPause=true"})) << held;
  tap(*workout, "METRIC_VIEW_TITLE_ID");
  auto* view = top();
  ASSERT_TRUE(view && view != workout) << rowList(*workout);
  tap(*view, "SINGLE_METRIC_ID");
  held = awaitPrefs("com.orvek.vesklifestyle.kestrowapp", [](const std::string& a) { return has(a, "ShowSimpleView=true"); });
  // rfind with position 0 tests for a prefix. The count is 2 because EnableAutoPause from the step
  // above is still held beside the new ShowSimpleView.
  EXPECT_EQ(held.rfind("ok count=2 ", 0), 0u) << held;
  // The link row in the parent pane must already give the new choice, without the pane being
  // opened again.
  EXPECT_EQ(workout->specifierForID("METRIC_VIEW_TITLE_ID")->performGetter(), Value("Single Metric"));

  auto* breathe = openRow("com.orvek.Brevalin");
  ASSERT_TRUE(breathe) << "no breathing pane";
  tap(*breathe, "CALMIRA_BREATH_RATE_ID");
  auto* rate = top();
  ASSERT_TRUE(rate && rate != breathe);
  // The same option is tapped twice: picking the value already stored must leave it in place, not
  // clear it.
  tap(*rate, "ID_BPM_5");
  tap(*rate, "ID_BPM_5");
  held = awaitPrefs("com.orvek.Calmira", [](const std::string& a) { return has(a, "BreathRate=5"); });
  EXPECT_TRUE(has(held, "BreathRate=5")) << held;

  auto* activity = openRow("com.orvek.Apotreva");
  ASSERT_TRUE(activity) << "no activity pane";
  tap(*activity, "PROGRESS_UPDATES_ID");
  auto* frequency = top();
  ASSERT_TRUE(frequency && frequency != activity);
  tap(*frequency, "TWO_HOURS_ID");
  // The two-hour option is stored in seconds: 2 * 60 * 60 = 7200.
  held = awaitPrefs("com.orvek.vesklifestyle", [](const std::string& a) { return has(a, "ProgressUpdateFrequency=7200"); });
  EXPECT_TRUE(holdsExactly(held, {"ProgressUpdateFrequency=7200"})) << held;
  // A switch of the pane, on until set, goes as its own key beside the frequency.
  ASSERT_TRUE(activity->specifierForID("STAND_REMINDERS_ENABLED_LABEL"));
  // No key has been stored for this switch yet, so the getter shows its default, on.
  EXPECT_EQ(activity->specifierForID("STAND_REMINDERS_ENABLED_LABEL")->performGetter(), Value(true));
  activity->specifierForID("STAND_REMINDERS_ENABLED_LABEL")->performSetter(Value(false));
  held = awaitPrefs("com.orvek.vesklifestyle", [](const std::string& a) { return has(a, "EnableStandReminders=false"); });
  // The frequency set before must still be there, and no key for any of the pane's other settings
  // may have come along.
  EXPECT_TRUE(holdsExactly(held, {"EnableStandReminders=false", "ProgressUpdateFrequency=7200"})) << held;

  auto* heart = openRow("com.orvek.Pulsara");
  ASSERT_TRUE(heart) << "no heart rate pane";
  tap(*heart, "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID");
  auto* threshold = top();
  ASSERT_TRUE(threshold && threshold != heart);
  tap(*threshold, "ID_BPM_130");
  held = awaitPrefs("com.orvek.heartrate.notifications", [](const std::string& a) { return has(a, "StationaryDiscordanceMinimumBPM=130"); });
  // The threshold turns the detection on with it: the watch holds both keys, and no other.
  EXPECT_TRUE(holdsExactly(held, {"EnableStationaryDiscordanceDetection=true", "StationaryDiscordanceMinimumBPM=130"})) << held;
  // None of these changes may have raised an alert, such as one for a failed write.
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(HealthPanesIntegrationTest, WhatTheWatchWroteThatFitsNothingShowsTheDefaultAndIsNeverWrittenBack) {
  // As the watch's own writes arrive: the phone's copy of the breathing domain holds them.
  auto& defaults = platform::UserDefaults::shared();
  // Two different misfits: a text where a number belongs, and a number that matches no option. A
  // check of the type alone would let the 99 through.
  ASSERT_TRUE(defaults.setAppValues({{"BreathRate", Value("abc")}, {"HapticLevel", Value(std::int64_t{99})}}, "com.orvek.Calmira").ok());
  // Flushes the values before the pane is opened, so they don't stay in this process alone.
  ASSERT_TRUE(defaults.synchronize("com.orvek.Calmira").ok());
  auto* breathe = openRow("com.orvek.Brevalin");
  ASSERT_TRUE(breathe);
  // Both rows fall back to their defaults, 7 breaths and Prominent, instead of showing the stored
  // "abc" and 99.
  EXPECT_EQ(breathe->specifierForID("CALMIRA_BREATH_RATE_ID")->performGetter(), Value("7 breaths per minute"));
  EXPECT_EQ(breathe->specifierForID("CALMIRA_HAPTIC_LEVEL_ID")->performGetter(), Value("Prominent"));
  tap(*breathe, "CALMIRA_HAPTIC_LEVEL_ID");
  auto* haptics = top();
  ASSERT_TRUE(haptics && haptics != breathe);
  // A pick replaces the unfit haptic value with a proper one, 3 for Minimal, while the breath rate
  // is left untouched.
  tap(*haptics, "MINIMAL_ID");
  const std::string held = awaitPrefs("com.orvek.Calmira", [](const std::string& a) { return has(a, "HapticLevel=3"); });
  // Only the key changed went: the watch never got the unreadable breath rate back.
  EXPECT_TRUE(holdsExactly(held, {"HapticLevel=3"})) << held;
  // The phone's copy keeps the text too: showing a default must not repair the stored value behind
  // the user's back.
  EXPECT_EQ(defaults.copyAppValue("BreathRate", "com.orvek.Calmira"), Value("abc"));
}


// Covers the opposite direction, from watch to phone: the change has to arrive, be announced by a
// notification, and show in a pane that is already open.
TEST_F(HealthPanesIntegrationTest, TheWatchsOwnWorkoutChangeIsAnnouncedAndTheSwitchShowsIt) {
  auto* workout = openRow("com.orvek.Moventa");
  ASSERT_TRUE(workout) << "no workout pane";
  // The check that follows registration is read once and its result dropped, so that the wait
  // further down is met by an announcement made after this point.
  auto announced = platform::notify::registerCheck("VeskLifestyleKestrowAppPreferencesChangedNotification");
  ASSERT_TRUE(announced.ok());
  (void)platform::notify::check(announced.token);
  // Establishes the starting value; without it the true expected at the end could have been there
  // all along.
  EXPECT_EQ(workout->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performGetter(), Value(false));
  // Makes the simulated watch write the key itself and send it to the phone it is paired with.
  const std::string sent = wrist_.command("prefs write com.orvek.vesklifestyle.kestrowapp EnableAutoPause true " +
                                          wrist_.pairingID.string());
  ASSERT_EQ(sent.rfind("ok sent=", 0), 0u) << sent;
  // The getter is read only after the announcement, since the value arrives from another process
  // at no fixed moment.
  EXPECT_TRUE(waitFor([&] { return platform::notify::check(announced.token); }));
  EXPECT_EQ(workout->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performGetter(), Value(true));
  // Shown, not written back: the phone sent the watch nothing of it.
  EXPECT_NE(prefs("com.orvek.vesklifestyle.kestrowapp").find(" applied=0"), std::string::npos)
      << prefs("com.orvek.vesklifestyle.kestrowapp");
}

// The store is filled before the pane opens, and the pane must then adapt its footer and its list
// of workouts to it.
TEST_F(HealthPanesIntegrationTest, AWheelchairUserGetsTheWheelchairWorkoutsAndFooter) {
  {
    auto store = platform::health::SMHealthStore::create();
    auto set = std::make_shared<std::optional<bool>>();
    // 2 is the value the health details pane stores when "Yes" is picked for wheelchair use.
    store->setCharacteristics({{"wheelchairUse", Value(std::int64_t{2})}}, [set](std::optional<platform::Error> error) { *set = !error; });
    ASSERT_TRUE(waitFor([&] { return set->has_value(); }));
  }
  auto* workout = openRow("com.orvek.Moventa");
  ASSERT_TRUE(workout) << "no workout pane";
  // The footer is polled because the pane's view of the characteristics may come after its rows
  // are first built.
  EXPECT_TRUE(waitFor([&] {
    return workout->specifierForID("POWER_SAVING_MODE_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue().find("wheelchair") !=
           std::string::npos;
  }));
  tap(*workout, "METRIC_VIEW_TITLE_ID");
  auto* view = top();
  ASSERT_TRUE(view && view != workout);
  // Waits for the wheelchair row first. Only once it is listed does the absence of the other row,
  // checked next, say anything about the adapted list.
  EXPECT_TRUE(waitFor([&] { return view->specifierForID("ACTIVITY_TYPE_70_OUTDOOR") != nullptr; })) << rowList(*view);
  EXPECT_FALSE(view->specifierForID("ACTIVITY_TYPE_37_OUTDOOR"));
}

// Runs the whole edit twice, once per region: open the pane, start editing, pick values, press
// Done, then compare the store and the profile of a second app. Height and weight units are
// covered in different pairings, so a pane that tied one to the other would fail in the second
// round.
TEST_F(HealthPanesIntegrationTest, HealthDetailsPicksInTheLocalesUnitsAndDoneWritesOnlyThatOverWhatTheStoreHolds) {
  // Each case gives the texts the pane shows and, apart from them, the metric amounts the store
  // must hold, so display and conversion are checked separately.
  struct Case {
    const char* region;
    // For the US, 180 / 2.54 is about 70.9 inches, rounded to 71, which is 5 ft 11 in.
    const char* storedHeight;  // 180 cm, as the pane shows it
    std::size_t weightRows;
    // In stones, 159 / 14 is about 11.4, so the picker opens at 11 st.
    const char* defaultWeight;  // where the weight picker opens without a weight: 159 lb
    std::vector<const char*> height;  // picked
    const char* shownHeight;
    // 6 ft 1 in is 6 * 12 + 1 = 73 inches, or 185.42 cm.
    double heightCentimetres;
    const char* weight;  // picked
    // 150 lb is about 68.04 kg; 11 st is 11 * 14 = 154 lb, or about 69.85 kg.
    double weightKilograms;
  };
  // Pounds with feet and inches; stones with centimetres: each unit follows the locale apart.
  for (const Case& c : {Case{"US", "5 ft 11 in", 1000, "159 lb", {"6 ft", "1 in"}, "6 ft 1 in", 73 * 2.54, "150 lb", 150 * 0.45359237},
                        Case{"GB", "180 cm", 72, "11 st", {"185 cm"}, "185 cm", 185, "11 st", 11 * 14 * 0.45359237}}) {
    // Adds the region to each failure message, as both rounds run through the same lines.
    SCOPED_TRACE(c.region);
    {
      auto store = platform::health::SMHealthStore::create();
      auto set = std::make_shared<std::optional<bool>>();
      // The second round counts on this call replacing the whole set: the weight saved in the
      // first round has to be gone for the row to read "Not Set" again. The blood type is there
      // only to prove later that an unedited value survives.
      store->setCharacteristics({{"bloodType", Value(std::int64_t{3})}, {"heightCentimetres", Value(180.0)}},
                                [set](std::optional<platform::Error> error) { *set = !error; });
      ASSERT_TRUE(waitFor([&] { return set->has_value(); }));
      ASSERT_TRUE(**set);
    }
    // The region is changed before the pane is opened, so that its rows and pickers are built with
    // the right units.
    ASSERT_TRUE(platform::settings::PSLocaleSelector::shared().setLocaleFromRegionCode(c.region).ok());
    auto* details = openRow("com.orvek.Vitrello");
    ASSERT_TRUE(details) << "no health details pane";
    EXPECT_TRUE(waitFor([&] { return details->specifierForID("HEIGHT_ID")->performGetter() == Value(c.storedHeight); }))
        << details->specifierForID("HEIGHT_ID")->performGetter().description();
    // The store was given no weight, and the pane must say so instead of showing the picker's
    // starting value as if it were stored.
    EXPECT_EQ(details->specifierForID("WEIGHT_ID")->performGetter(), Value("Not Set"));
    // The first press of the bar button starts editing; the same button, pressed again below, is
    // Done.
    details->navigationItem().rightBarButtonItem()->press();
    driver_->finishTransitions();

    tap(*details, "WEIGHT_ID");
    auto* weights = dynamic_cast<platform::ui::UIPickerView*>(driver_->find("id:vitrello.picker.weight"));
    ASSERT_TRUE(weights) << driver_->dumpTree();
    EXPECT_EQ(weights->numberOfRowsInComponent(0), static_cast<long>(c.weightRows));
    // With no weight stored the picker needs a starting row, which is only a suggestion until
    // something is picked.
    EXPECT_EQ(weights->visibleText(), c.defaultWeight);
    ASSERT_TRUE(driver_->pickInPicker("id:vitrello.picker.weight", c.weight));
    // The row follows the pick at once, although nothing has been saved yet.
    EXPECT_EQ(details->specifierForID("WEIGHT_ID")->performGetter(), Value(c.weight));
    tap(*details, "HEIGHT_ID");  // closes the weight's picker, opens the height's
    EXPECT_FALSE(driver_->find("id:vitrello.picker.weight"));
    // Feet and inches are picked one after the other, "6 ft" and then "1 in"; centimetres take a
    // single pick.
    for (const char* title : c.height) ASSERT_TRUE(driver_->pickInPicker("id:vitrello.picker.height", title)) << title;
    EXPECT_EQ(details->specifierForID("HEIGHT_ID")->performGetter(), Value(c.shownHeight));
    tap(*details, "BIRTHDATE_ID");
    // The day is picked in year-month-day form, which is also how the store keeps it, while the
    // row shows it written out.
    ASSERT_TRUE(driver_->pickInPicker("id:vitrello.picker.birthdate", "1988-04-12")) << driver_->dumpTree();
    EXPECT_EQ(details->specifierForID("BIRTHDATE_ID")->performGetter(), Value("Apr 12, 1988"));
    tap(*details, "BIOLOGICAL_SEX_ID");
    ASSERT_TRUE(driver_->pickInPicker("id:vitrello.picker.sex", "Female"));
    // Nothing is written before Done.
    EXPECT_FALSE(storedCharacteristics().contains("weightKilograms"));
    // Returning to the foreground keeps what is being edited.
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationWillEnterForegroundNotification);
    driver_->runUntilIdle();
    // A reload from the store at this moment would bring back "Not Set", because the weight is
    // still unsaved.
    EXPECT_EQ(details->specifierForID("WEIGHT_ID")->performGetter(), Value(c.weight));
    details->navigationItem().rightBarButtonItem()->press();
    driver_->finishTransitions();
    // Done must also close the picker that was left open.
    EXPECT_FALSE(driver_->find("id:vitrello.picker.sex"));
    platform::Dictionary held;
    // The weight was absent until now, so its appearance marks that the save has arrived; the
    // other values are read from that same answer.
    EXPECT_TRUE(waitFor([&] { return (held = storedCharacteristics()).contains("weightKilograms"); }));
    // The narrow tolerance catches a weight rounded to whole or tenth kilograms on its way to the
    // store.
    EXPECT_NEAR(held.get("weightKilograms").asDouble().value_or(0), c.weightKilograms, 1e-9);
    EXPECT_NEAR(held.get("heightCentimetres").asDouble().value_or(0), c.heightCentimetres, 1e-9);
    EXPECT_EQ(held.get("dateOfBirth"), Value("1988-04-12"));
    // "Female" is stored as 1.
    EXPECT_EQ(held.get("biologicalSex"), Value(std::int64_t{1}));
    // The blood type was not touched in the pane, so the value 3 from the start of the round must
    // have survived the save.
    EXPECT_EQ(held.get("bloodType"), Value(std::int64_t{3}));
    EXPECT_TRUE(waitFor([&] { return details->specifierForID("WEIGHT_ID")->performGetter() == Value(c.weight); }));

    // Viduva, launched by its runner on the same bus, shows on its profile what the pane wrote.
    const std::filesystem::path script = platform::files::devicePath(std::string("/tmp/viduva-profile-") + c.region + ".txt");
    std::filesystem::create_directories(script.parent_path());
    // The date with the age after it, as of today.
    const auto today = platform::ui::UIDatePickerDay::today();
    // One year is taken off while this year's birthday is still ahead: on 11 April 2030 the age is
    // 2030 - 1988 - 1 = 41, a day later it is 42.
    const int age = today.year - 1988 - (today.month < 4 || (today.month == 4 && today.day < 12) ? 1 : 0);
    // The first profile line is awaited, since the launched app has to fetch the data; the sex and
    // the "B+" that belongs to blood type 3 are then expected beside it.
    std::ofstream(script) << "tab Today\ntap id:profile\nawait \"Apr 12, 1988 (" << age << ")\" 60\nexpect Female\nexpect \"B+\"\n";
    // The shell appends the exit status to the text, because only the output comes back from this
    // call. Error output is merged in, so a failure message can show it.
    const std::string out = platform::testing::commandOutput(
        "'" + std::string(VIDUVA_PATH) + "' '" + platform::files::devicePath("/").string() + "' --script '" + script.string() +
        "' --snapshots '" + script.parent_path().string() + "' 2>&1; echo status=$?");
    // Prints at most the last 4000 characters, the end of the output being where a failed step
    // would show.
    EXPECT_NE(out.find("status=0"), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }
}

// Follows the question through its detour: Done raises it, More Info replaces it with a page, that
// page's Done brings it back, and the refusal is stored. The characteristic itself must be saved
// whatever the answer is.
TEST_F(HealthPanesIntegrationTest, WheelchairUseTurnedOnAsksOnceWhetherItsDataMayGoWithDiagnosticsAndExplainsWhy) {
  // Diagnostics submission is set to allowed before the pane opens, as the question is about data
  // that would go along with it.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("DiagnosticsSubmissionAllowed", Value(std::int64_t{1}), "com.orvek.managedconfiguration")
                  .ok());
  // Gives the paired watch the capability in question by sending the registry a change to its
  // capabilities property, encoded as an archive.
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyCapabilities] =
      reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value("E5E86144-6C47-4545-8F52-A5D468C1DA85")}));
  const Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());
  // The change reaches the app by way of the registry, so the pane is opened only when the app's
  // own record of the watch has the capability; the next steps need the wheelchair row to be
  // listed.
  ASSERT_TRUE(waitFor([&] {
    auto watch = app_->activeWatch();
    return watch && watch->supportsCapability(*platform::Uuid::parse("E5E86144-6C47-4545-8F52-A5D468C1DA85"));
  }));
  auto* details = openRow("com.orvek.Vitrello");
  ASSERT_TRUE(details);
  ASSERT_TRUE(details->specifierForID("WHEELCHAIR_USE_ID")) << rowList(*details);
  details->navigationItem().rightBarButtonItem()->press();
  driver_->finishTransitions();
  tap(*details, "WHEELCHAIR_USE_ID");
  ASSERT_TRUE(driver_->pickInPicker("id:vitrello.picker.wheelchair", "Yes")) << driver_->dumpTree();
  // This press is Done, which saves the pick and leads to the question.
  details->navigationItem().rightBarButtonItem()->press();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }));
  // More Info shows the page that explains it; its Done brings the question back.
  EXPECT_TRUE(driver_->pickAlertAction("More Info"));
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION") != nullptr; }))
      << driver_->dumpTree();
  // The question must be gone while the page is up, or two things would be waiting for the user at
  // once.
  EXPECT_TRUE(driver_->alerts().empty());
  ASSERT_TRUE(driver_->tap("text:Done")) << driver_->dumpTree();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); })) << driver_->dumpTree();
  // The page must have closed before the question returns.
  EXPECT_EQ(driver_->find("id:FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION"), nullptr);
  EXPECT_TRUE(driver_->pickAlertAction("Don't Allow"));
  driver_->finishTransitions();
  // Refusing is stored as 2, an explicit answer that can be told apart from a key that was never
  // set.
  EXPECT_TRUE(waitFor([&] {
    return platform::UserDefaults::shared().copyAppValue("WheelchairDataSubmissionAllowed", "com.orvek.managedconfiguration") ==
           Value(std::int64_t{2});
  }));
  platform::Dictionary held;
  // Here 2 means "Yes": refusing to share the data must not undo the wheelchair setting the user
  // just made.
  EXPECT_TRUE(waitFor([&] { return (held = storedCharacteristics()).get("wheelchairUse") == Value(std::int64_t{2}); }));
}

}  // namespace
}  // namespace vazuda
