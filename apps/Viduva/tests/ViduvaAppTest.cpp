// Viduva driven by the runner's driver against health-service on a private bus: its tabs,
// routes, the Data tab following the store, the export through the share sheet, and the
// restoration of where the user was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "apps/Viduva/app/QMGuidrelFlow.h"
#include "apps/Viduva/app/QMTableViews.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UNUserNotificationCenter.h"
#include "platform/ui/testing/Driver.h"
#include "platform/testing/ChildProcess.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

const std::string kTool = HEALTH_TOOL_PATH;

class ViduvaAppTest : public QMAppProcessTest {
 protected:
  // ASSERT_TRUE returns from this helper alone: a setting that can't be stored marks the test as
  // failed, but the caller carries on with its next line.
  static void setSetting(const char* key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), healthui::kSMBehaviorDomain).ok());
  }
  // The titles come in the order of the view controllers, so a title's position here is also the
  // number that selectedIndex gives for that tab.
  static std::vector<std::string> tabTitles(QMAppDelegate& app) {
    std::vector<std::string> out;
    for (const auto& vc : app.tabBarController()->viewControllers()) out.push_back(vc->tabBarItem().title());
    return out;
  }
};

TEST_F(ViduvaAppTest, TabsComeInOrderAndMedicalIDRoutesOnlyWithTelephony) {
  {
    ui::testing::AppDriver driver;
    // Stored before launch, so the app already starts without telephony and builds three tabs
    // instead of four.
    setSetting("HasTelephony", Value(false));
    auto app = launch(driver);
    EXPECT_EQ(tabTitles(*app), (std::vector<std::string>{"Today", "Health Data", "Sources"}));
    // Moves off the first tab, so that the check for index 1 below can tell a refused route, which
    // leaves the selection alone, from one that falls back to tab 0.
    app->tabBarController()->setSelectedIndex(1);
    EXPECT_FALSE(ui::UIApplication::sharedApplication().deliverURL("x-viduva:MedicalID"));
    // Starts as true so that only the completion's own false can satisfy the check; a completion
    // that is never called would leave it true and fail.
    bool handled = true;
    ui::UIApplicationShortcutItem item;
    item.type = "com.orvek.Viduva.openmedicalid";
    item.localizedTitle = "Medical ID";
    ui::UIApplication::sharedApplication().deliverShortcutItem(item, [&](bool h) { handled = h; });
    EXPECT_FALSE(handled);
    EXPECT_EQ(app->tabBarController()->selectedIndex(), 1u);
  }
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    EXPECT_EQ(tabTitles(*app), (std::vector<std::string>{"Today", "Health Data", "Sources", "Medical ID"}));
    EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverURL("x-viduva:MedicalID"));
    EXPECT_EQ(app->tabBarController()->selectedIndex(), 3u);
    // A second tap on the selected Medical ID tab is not taken.
    EXPECT_FALSE(app->tabBarController()->tabBarControllerShouldSelectViewController(
        *app->tabBarController(), *app->tabBarController()->selectedViewController()));
    // A sample type's address leads to the Health Data tab. It also takes the selection from 3 to
    // 1, so both shortcuts below have to move it to pass.
    EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverURL("x-viduva:sampletype/HeartRate"));
    EXPECT_EQ(app->tabBarController()->selectedIndex(), 1u);
    // The order matters: from tab 1 the first shortcut must go to 3 and the second from there to
    // 0, so neither can pass by leaving the selection where it was.
    for (const auto& [type, index] : {std::pair<const char*, std::size_t>{"com.orvek.Viduva.openmedicalid", 3},
                                      {"com.orvek.Viduva.opentoday", 0}}) {
      ui::UIApplicationShortcutItem action;
      action.type = type;
      bool handled = false;
      ui::UIApplication::sharedApplication().deliverShortcutItem(action, [&](bool h) { handled = h; });
      EXPECT_TRUE(handled) << type;
      EXPECT_EQ(app->tabBarController()->selectedIndex(), index) << type;
    }
    // A notification in front of no domain's delegate shows with its badge and sound only,
    // answered on the main queue.
    std::optional<unsigned> options;
    ui::UNUserNotificationCenter::current().deliverNotification({"n1", "SOS", "", {}}, [&](unsigned o) { options = o; });
    ASSERT_TRUE(driver.runUntil([&] { return options.has_value(); }));
    // 3 has the bits 1 and 2 set and the bit 4 clear, so exactly two presentation options are on.
    EXPECT_EQ(*options, 3u);
    // The emergency SOS badge is kept in the store and shown on the Medical ID tab.
    app->profile()->notificationManager().setBadgeCount(2, QMNotificationManager::kEmergencySOSDomain);
    // Index 3 is the Medical ID tab, by the order checked above. The tab shows the count as text,
    // while the app icon holds it as a number.
    EXPECT_EQ(app->tabBarController()->viewControllers()[3]->tabBarItem().badgeValue(), std::optional<std::string>("2"));
    EXPECT_EQ(ui::UIApplication::sharedApplication().applicationIconBadgeNumber, 2);
    // Atomic, so the completion may write it from whatever thread it runs on while the wait reads
    // it. The start value of -1 can't be mistaken for a stored count.
    std::atomic<std::int64_t> stored{-1};
    app->profile()->healthStore()->badgeCount(0, [&](std::int64_t c, std::optional<Error>) { stored = c; });
    ASSERT_TRUE(driver.runUntil([&] { return stored == 2; }));
  }
}

TEST_F(ViduvaAppTest, TheDataTabFollowsSamplesAddedAndDeletedByAnotherProcess) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto today = QMTodayViewController::current();
  // The page is taken once after launch and may be null; the wait then never comes true and the
  // assertion ends the test before the pointer is used.
  ASSERT_TRUE(driver.runUntil([&] { return today && today->dayPage()->haveQueriesReturned(); }));
  EXPECT_TRUE(today->dayPage()->isShowingNoContent());
  // A UUID in text form is 36 characters long, hyphens included. The start of the tool's output is
  // kept so that the same sample can be named for deletion below.
  const std::string uuid = run(kTool + " add HeartRate 64 count/min --start 1799990000").substr(0, 36);
  // Today's page follows by push through its latest-values query.
  ASSERT_TRUE(driver.runUntil([&] {
    auto lines = today->dayPage()->sectionLines();
    return lines.size() == 1 && lines[0] == "HEART: Heart Rate 64 count/min;";
  }));
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(app->showStoredTypes());
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Heart Rate") != nullptr; }));
  // The start 1799990000 is 05:13:20 UTC on 15 January 2027. With one sample stored, the first and
  // last day of the range are the same.
  EXPECT_TRUE(driver.find("text:15 Jan 2027 to 15 Jan 2027"));
  run(kTool + " delete " + uuid);
  // Nothing in the app is touched after the delete, so the empty message can come only from the
  // open screen following the store.
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("No health data") != nullptr; }));
}

TEST_F(ViduvaAppTest, AnExportEndsSharedAndCleanedUpAndASecondOneIsRefused) {
  ui::testing::AppDriver driver;
  // What an export cut short by the app's end left behind goes at launch.
  const auto documents = files::devicePath(kQMDocumentsPath);
  std::filesystem::create_directories(documents / kQMExportFolderName);
  std::ofstream(documents / "export.zip") << "stale";
  run(kTool + " add HeartRate 64 count/min --start 1799990000");
  auto app = launch(driver);
  // Checked right after launch with no wait, so the clean-up has to be done by the time launch
  // returns. If it ran later it could also hit the files of a new export.
  EXPECT_FALSE(std::filesystem::exists(documents / "export.zip"));
  EXPECT_FALSE(std::filesystem::exists(documents / kQMExportFolderName));

  ASSERT_TRUE(driver.tap("id:profile"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickRow("Export All Health Data"));
  ASSERT_TRUE(driver.pickAlertAction("Export"));
  driver.finishTransitions();
  auto& tabs = *app->tabBarController();
  // The flag is up as soon as the export is confirmed, well before the share sheet appears, and it
  // is what the rest of the test waits on to see the export end.
  EXPECT_TRUE(tabs.exportInProgress());
  ui::UIActivityViewController* sheet = nullptr;
  // The export was started from the profile screen, so the sheet sits two levels up: the tabs
  // present the profile, which presents the sheet. Both are looked up afresh on each pass, because
  // either may still be missing while the archive is being written or a transition is running.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    auto profile = tabs.presentedViewController();
    sheet = profile ? dynamic_cast<ui::UIActivityViewController*>(profile->presentedViewController().get()) : nullptr;
    return sheet != nullptr;
  }));
  // The archive has to outlive the writing: the sheet hands it on, so it may go only after the
  // sheet is closed.
  EXPECT_TRUE(std::filesystem::exists(documents / "export.zip"));
  EXPECT_EQ(sheet->subjectForActivityType(ui::UIActivityTypeMail), "Health Data");
  const auto offered = sheet->activityTypes();
  EXPECT_EQ(std::count(offered.begin(), offered.end(), std::string(ui::UIActivityTypePrint)), 0);
  // A second confirmation while the first export is under way is not offered.
  tabs.verifyExportWithPresentingViewController(tabs.presentedViewController());
  EXPECT_TRUE(driver.alerts().empty());
  ASSERT_TRUE(driver.tap("Cancel"));
  // Closing the sheet doesn't end the export at once. The files and the background task are
  // checked after the flag has dropped, since before that they may still be there.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return !tabs.exportInProgress();
  }));
  EXPECT_FALSE(std::filesystem::exists(documents / "export.zip"));
  EXPECT_FALSE(std::filesystem::exists(documents / kQMExportFolderName));
  EXPECT_TRUE(ui::UIApplication::sharedApplication().runningBackgroundTaskNames().empty());
}

TEST_F(ViduvaAppTest, AnEmptyStoreStillExportsBothDocumentsAndAFailureIsToldAsOne) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& tabs = *app->tabBarController();
  // Started from the tab bar controller itself, so the sheet is presented directly by the tabs,
  // one level less than when the profile screen starts it.
  tabs.verifyExportWithPresentingViewController(app->tabBarController());
  ASSERT_TRUE(driver.pickAlertAction("Export"));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return dynamic_cast<ui::UIActivityViewController*>(tabs.presentedViewController().get()) != nullptr;
  }));
  ASSERT_TRUE(driver.tap("Cancel"));
  // The first export must be over before the next is asked for, because a confirmation during a
  // running export puts up no alert and there would be no Export action to pick.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return !tabs.exportInProgress();
  }));
  // A store that fails is told as a failure, with its reason, never as "no data".
  setServiceSetting("DateRangeError", Value("unwell"));
  tabs.verifyExportWithPresentingViewController(app->tabBarController());
  ASSERT_TRUE(driver.pickAlertAction("Export"));
  // Alerts are searched by a piece of their message, which is optional and therefore tested before
  // it is read. Other alerts on screen don't end the wait.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    for (const auto& alert : driver.alerts())
      if (alert.message && alert.message->find("could not all be read") != std::string::npos) return true;
    return false;
  }));
  // A failed export has to drop the flag too, already by the time its alert shows; left up, it
  // would block further exports.
  EXPECT_FALSE(tabs.exportInProgress());
}

TEST_F(ViduvaAppTest, ARelaunchRestoresTheTabAndCraftedStateIsIgnored) {
  Data saved;
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    ASSERT_TRUE(driver.selectTab("Sources"));
    // The file is read while the app is still running, so choosing a tab must save the state at
    // once and not wait for the app to end. The bytes are kept because the cases below overwrite
    // the file.
    auto bytes = files::readFile(files::devicePath(kQMSavedStatePath));
    ASSERT_TRUE(bytes.ok());
    saved = *bytes;
  }
  struct Case {
    const char* name;
    Data state;
    std::size_t expectedTab;
  };
  // Builds a state file that is well formed apart from the one thing a case changes. The chain's
  // first entry is an empty dictionary and the second holds the tab; the version is the current
  // one unless a case passes another.
  auto stateWith = [](Value chain, std::int64_t version = kUserActivityVersion) {
    return *plist::encode(Value(Dictionary{{kUserActivityVersionKey, Value(version)}, {kUserActivityBreadcrumbArrayKey, chain}}),
                          plist::Format::Binary);
  };
  // With four tabs the valid indices are 0 to 3, so 9 and -1 lie just outside the accepted range
  // on either side. The case with version 12 names tab 2, which is valid, so ending on tab 0 shows
  // that the version alone is enough to reject it.
  const Case cases[] = {
      {"saved by the last run", saved, 2},
      {"tab past the last", stateWith(Value(Array{Value(Dictionary{}), Value(Dictionary{{kTabBarSetTabActivityKey, Value(9)}})})), 0},
      {"negative tab", stateWith(Value(Array{Value(Dictionary{}), Value(Dictionary{{kTabBarSetTabActivityKey, Value(-1)}})})), 0},
      {"not a chain", stateWith(Value("Sources")), 0},
      {"another version", stateWith(Value(Array{Value(Dictionary{}), Value(Dictionary{{kTabBarSetTabActivityKey, Value(2)}})}), 12), 0},
      {"garbage", dataFromString("not a property list"), 0},
  };
  for (const Case& c : cases) {
    ui::testing::AppDriver driver;
    const auto path = files::devicePath(kQMSavedStatePath);
    std::filesystem::create_directories(path.parent_path());
    // The state has to be in place before launch, which restores from it.
    ASSERT_TRUE(files::writeAtomically(path, c.state, files::DataProtection::None).ok());
    auto app = launch(driver);
    driver.finishTransitions();
    EXPECT_EQ(app->tabBarController()->selectedIndex(), c.expectedTab) << c.name;
    // Bytes that can't be parsed at all are moved aside under a new suffix rather than lost. The
    // other rejected cases are readable property lists and are not checked for this.
    if (std::string(c.name) == "garbage") {
      EXPECT_TRUE(std::filesystem::exists(path.string() + ".damaged"));
    }
  }
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // An activity with an unknown tab name still counts as handled but leaves the selection at 0.
  // The same activity with a known name moves it to 2, which shows that it's the name that makes
  // the difference.
  ui::NSUserActivity unknown{"com.orvek.Viduva.search", Dictionary{{"MainTab", Value("BogusTab")}}, std::nullopt};
  EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverUserActivity(unknown));
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 0u);
  ui::NSUserActivity sources{"com.orvek.Viduva.search", Dictionary{{"MainTab", Value("SourcesTab")}}, std::nullopt};
  EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverUserActivity(sources));
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 2u);
}

TEST_F(ViduvaAppTest, NothingSkipsTheOnboardingFlowAndDefaultsRefuseWhatIsNotAPropertyList) {
  ui::testing::AppDriver driver;
  // Must be stored before launch, which decides there whether the first-run flow comes up.
  setSetting("ShowGuidrel", Value(true));
  auto app = launch(driver);
  driver.finishTransitions();
  EXPECT_TRUE(app->firstRunPending());
  // A URL or an activity would dismiss the flow and skip the rest of the first-run chain.
  EXPECT_FALSE(ui::UIApplication::sharedApplication().deliverURL("x-viduva:MedicalID"));
  ui::NSUserActivity sources{"com.orvek.Viduva.search", Dictionary{{"MainTab", Value("SourcesTab")}}, std::nullopt};
  ui::UIApplication::sharedApplication().deliverUserActivity(sources);
  EXPECT_TRUE(app->firstRunPending());
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 0u);
  // The pages in order; the details are saved on Continue, the Medical ID created.
  ASSERT_TRUE(driver.tap("Next"));
  driver.finishTransitions();
  // The flow is a navigation controller presented over the tabs, and its current page is the last
  // on the stack. The page is held by a shared pointer, so it stays valid during the wait even if
  // the stack changes.
  auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->presentedViewController().get());
  ASSERT_TRUE(nav);
  auto details = std::dynamic_pointer_cast<QMGuidrelFlowUserInfoViewController>(nav->viewControllers().back());
  ASSERT_TRUE(details);
  // The details page fills itself asynchronously, so typing waits until it reports that it has
  // loaded.
  ASSERT_TRUE(driver.runUntil([&] { return details->loaded(); }));
  // The spaces around the name are deliberate input: the stored Medical ID below must hold "Ann"
  // without them.
  ASSERT_GT(driver.typeText("id:guidrel-first-name", "  Ann "), 0);
  ASSERT_GT(driver.typeText("id:guidrel-weight", "61"), 0);
  ASSERT_TRUE(driver.tap("Male"));
  ASSERT_TRUE(driver.tap("Continue"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Create Medical ID"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Done"));  // the Medical ID editor
  // Closing the editor leads to the organ donation page only after more work, so the transitions
  // are finished on each pass until one of its buttons can be found.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("Already a Donor") != nullptr;
  }, 30));
  ASSERT_TRUE(driver.tap("Not Now"));  // the organ donation page
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Get Started"));
  driver.finishTransitions();
  EXPECT_FALSE(app->firstRunPending());
  EXPECT_TRUE(driver.runUntil([] { return !QMGuidrelIsDue(); }));  // once the store holds its key
  Value completed;
  // The answer arrives later, and a null value stands for no answer yet. What comes back is a
  // dictionary that holds the value under the same key again, hence the second lookup below.
  app->profile()->userDefaults().valueForKey("CompletedGuidrel", [&](Value v, std::optional<Error>) { completed = v; });
  ASSERT_TRUE(driver.runUntil([&] { return !completed.isNull(); }));
  ASSERT_TRUE(completed.asDictionary());
  EXPECT_TRUE((*completed.asDictionary())["CompletedGuidrel"].boolValue());
  std::optional<health::SMMedicalIDData> medicalID;
  app->profile()->healthStore()->fetchMedicalIDData([&](std::optional<health::SMMedicalIDData> m, std::optional<Error>) { medicalID = m; });
  ASSERT_TRUE(driver.runUntil([&] { return medicalID.has_value(); }));
  EXPECT_EQ(medicalID->name, "Ann");
  EXPECT_EQ(medicalID->weightKilograms, 61.0);
  // The choice of Male is read back by a separate process as the number 2, which shows that the
  // page saved it to the store and not just within the app.
  EXPECT_NE(run(kTool + " characteristics").find("\"biologicalSex\":2"), std::string::npos);
  // The same address that was refused during the flow is taken once the first-run chain is
  // finished.
  EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverURL("x-viduva:MedicalID"));
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 3u);

  std::optional<Error> refused;
  bool answered = false;
  // A UUID is not a property list type, so it must come back with an error. The separate answered
  // flag is needed because an empty error would look the same as no answer so far; it is set last,
  // after the error is in place.
  app->profile()->userDefaults().setValue(Value(Uuid::random()), "NotAPropertyList", [&](std::optional<Error> e) {
    refused = e;
    answered = true;
  });
  ASSERT_TRUE(driver.runUntil([&] { return answered; }));
  EXPECT_TRUE(refused.has_value());
}

// Counts what the update controller tells one type's observer.
class CountingObserver : public QMSampleTypeObserver {
 public:
  // Calls and samples are counted apart, since one call can carry many samples and a large batch
  // may come in several calls.
  int updates = 0, failures = 0;
  std::size_t added = 0, deleted = 0;
  void updateControllerDidReceiveUpdateForType(const std::string&, const std::vector<health::SMSample>& a,
                                               const std::vector<Uuid>& d) override {
    ++updates;
    added += a.size();
    deleted += d.size();
  }
  void sampleTypeUpdateControllerDidFail(const std::string&, const Error&) override { ++failures; }
};

TEST_F(ViduvaAppTest, TheUpdateControllerTellsEachChangeOnceAfterARestartAndTellsFailures) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& controller = app->profile()->sampleTypeUpdateController();
  auto observer = std::make_shared<CountingObserver>();
  controller.addObserver(observer, "HeartRate");
  // The query must be running before the sample is added, so that the sample arrives as one
  // change.
  ASSERT_TRUE(driver.runUntil([&] { return controller.isReady("HeartRate"); }));
  const std::string uuid = run(kTool + " add HeartRate 64 count/min --start 1799990000").substr(0, 36);
  ASSERT_TRUE(driver.runUntil([&] { return observer->updates == 1; }));
  EXPECT_EQ(observer->added, 1u);
  // The replaced query is stopped: the next change is told once, not twice.
  controller.restartQuery("HeartRate");
  // The new query has to be ready before the delete, or the change could fall into the gap between
  // the old query and the new one.
  ASSERT_TRUE(driver.runUntil([&] { return controller.isReady("HeartRate"); }));
  run(kTool + " delete " + uuid);
  ASSERT_TRUE(driver.runUntil([&] { return observer->deleted == 1; }));
  // A third change shows no leftover query told anyone twice meanwhile.
  run(kTool + " add HeartRate 66 count/min --start 1799990200");
  ASSERT_TRUE(driver.runUntil([&] { return observer->added == 2; }));
  // One call each for the add, the delete and the second add. A stopped query that still reported
  // would push the count past 3.
  EXPECT_EQ(observer->updates, 3);
  EXPECT_EQ(controller.runningQueries(), 1u);
  // A failing store is told to the observers, not swallowed.
  setServiceSetting("AnchoredError", Value("The store is busy"));
  run(kTool + " add HeartRate 65 count/min --start 1799990100");
  // At least one failure is enough, as how often a failing query reports is not fixed.
  ASSERT_TRUE(driver.runUntil([&] { return observer->failures >= 1; }));
  setServiceSetting("AnchoredError", Value());
  // The observer is removed by its plain pointer, and with the last observer of a type its query
  // must stop as well.
  controller.removeObserver(observer.get(), "HeartRate");
  EXPECT_EQ(controller.runningQueries(), 0u);  // nobody else observes the type
}

// The table bases in process: sections answer their rows, selection and deselection.
class RefusingSection : public QMTableViewSection {
 public:
  using QMTableViewSection::QMTableViewSection;
  int selected = 0;
  bool deselect = false;
  long numberOfRows() override { return 2; }
  std::shared_ptr<ui::UITableViewCell> cellForRow(long row, ui::UITableView&) override {
    auto cell = std::make_shared<ui::UITableViewCell>();
    cell->textLabel()->setText(row == 0 ? "Refused row" : "Taken row");
    return cell;
  }
  // Answers row 1 when row 0 is asked about, and row 1 for itself. The test below relies on the
  // first answer not leading to didSelectRow.
  std::optional<long> willSelectRow(long row) override { return row == 0 ? std::optional<long>(1) : row; }
  void didSelectRow(long, ui::UITableViewCell*, std::function<void(bool, bool)> completion) override {
    ++selected;
    // With deselect off the completion is never called, and the table keeps the row selected until
    // a section asks otherwise.
    if (deselect) completion(true, false);
  }
};

class SectionsScreen : public QMTableViewController {
 public:
  RefusingSection* section = nullptr;
  std::vector<Factory> tableViewSectionFactories() override {
    return {[this](QMTableViewSectionDelegate* d, std::size_t i) -> std::unique_ptr<QMTableViewSection> {
              auto s = std::make_unique<RefusingSection>(d, i);
              // A borrowed pointer, taken before ownership passes to the caller; it may be used
              // only as long as the screen keeps its sections.
              section = s.get();
              return s;
            },
            [](QMTableViewSectionDelegate* d, std::size_t i) -> std::unique_ptr<QMTableViewSection> {
              return std::make_unique<QMTableViewSection>(d, i);  // no rows, and never asked for a cell
            }};
  }
};

TEST(ViduvaTableBasesTest, SectionsDecideSelectionAndDeselectOnTheNextTurn) {
  ui::testing::AppDriver driver;
  auto screen = std::make_shared<SectionsScreen>();
  driver.showRootViewController(screen);
  ASSERT_NE(screen->section, nullptr);
  EXPECT_EQ(screen->numberOfSectionsInTableView(screen->tableView()), 2);
  // Whether pickRow reports success for a refused row is left open; what must hold is that the
  // section's count stays at 0.
  EXPECT_FALSE(driver.pickRow("Refused row") && screen->section->selected > 0);
  EXPECT_EQ(screen->section->selected, 0);
  ASSERT_TRUE(driver.pickRow("Taken row"));
  EXPECT_EQ(screen->section->selected, 1);
  EXPECT_TRUE(screen->tableView().indexPathForSelectedRow().has_value());  // never deselected by the section
  screen->section->deselect = true;
  ASSERT_TRUE(driver.pickRow("Taken row"));
  // Deselection happens on a later turn of the run loop, so the loop is run until idle before the
  // selection is checked.
  driver.runUntilIdle();
  EXPECT_FALSE(screen->tableView().indexPathForSelectedRow().has_value());
  QMTableViewSection base(nullptr, 0);
  // The base class throws rather than return an empty cell, so a section that reports rows must
  // override cellForRow. The screen's second section gets by without it because it has no rows.
  EXPECT_THROW(base.cellForRow(0, screen->tableView()), std::logic_error);

  auto spinner = std::make_shared<QMSpinnerTableViewCell>();
  EXPECT_TRUE(spinner->spinner().isAnimating());
  spinner->spinner().stopAnimating();
  // A cell may be reused after its spinner was stopped, so preparing it for reuse has to start the
  // animation again.
  spinner->prepareForReuse();
  EXPECT_TRUE(spinner->spinner().isAnimating());
}

}  // namespace

namespace {

TEST_F(ViduvaAppTest, TheDataTabShowsASummaryRowWithItsChartPerStoredTypeAtEachScope) {
  run(kTool + " add StepCount 800 count --start 1799990000");
  run(kTool + " add HeartRate 64 count/min --start 1799990000");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(app->showStoredTypes());
  driver.finishTransitions();
  // The screen is looked up on each call, since it can be missing while the tab is still building
  // it.
  auto settled = [&] {
    auto screen = QMStoredTypesViewController::current();
    return screen && screen->chartsSettled();
  };
  for (std::int64_t scope : {2, 1, 0}) {
    app->profile()->selectedTimeScopeController().setSelectedTimeScope(scope);
    // Changing the scope starts the charts anew, so each scope waits until they have settled
    // before the cells are read.
    ASSERT_TRUE(driver.runUntil(settled)) << scope;
    auto cells = QMStoredTypesViewController::current()->summaryCells();
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) {
      ASSERT_TRUE(cell->chart());
      EXPECT_TRUE(cell->chart()->renderer()->chartImage()) << cell->summaryLine();
      EXPECT_TRUE(cell->chartPicture());
    }
    // The rows are not in the order the samples were added: Heart Rate comes first although the
    // steps went in before it. With one sample per type, the minimum, the maximum and the daily
    // average all equal the sample's value.
    EXPECT_NE(cells[0]->summaryLine().find("Heart Rate | 64 BPM | Min 64 BPM  Max 64 BPM"), std::string::npos)
        << cells[0]->summaryLine();
    EXPECT_NE(cells[1]->summaryLine().find("Steps | 800 steps | Daily Average 800 steps"), std::string::npos)
        << cells[1]->summaryLine();
  }
  // Both scopes' rows share the week's current-value provider through the cache.
  auto& cache = app->profile()->dataCacheController();
  auto steps = *platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(8);
  // Three scopes have been shown by now and the count is still 1, so changing the scope didn't
  // start another fetch of the current value. A provider made per scope or per row would not show
  // this.
  EXPECT_EQ(cache.currentValueDataProviderForDisplayType(steps, app->profile())->fetchesStarted(), 1u);
}

}  // namespace

namespace {

TEST_F(ViduvaAppTest, HostileStoreContentGivesEveryRowAClampedChartOrNoDataAndTheAppServesOn) {
  // Most samples share this start. The sleep sample runs for 108000 s, which is 30 hours and so
  // longer than a day, and the mindful session ends the moment it starts, so odd lengths are
  // covered along with odd values.
  const std::string t = "1799800000";
  const std::string fixture = bus_.deviceRoot() + "/hostile.json";
  // health-service now refuses such values at the door; a store kept from an earlier build
  // may still hold them, so they are written into its database behind its back.
  std::ofstream(fixture) << "{\"samples\": ["
                            "{\"type\": \"HeartRate\", \"value\": 71, \"unit\": \"count/min\", \"start\": " + t + "},"
                            "{\"type\": \"StepCount\", \"value\": 500, \"unit\": \"count\", \"start\": " + t + "},"
                            "{\"type\": \"BloodPressureDiastolic\", \"value\": 80, \"unit\": \"mmHg\", \"start\": " + t + "},"
                            "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", "
                            "\"start\": 1799700000, \"end\": 1799808000},"
                            "{\"type\": \"MindfulSession\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"unit\": \"\", "
                            "\"start\": " + t + ", \"end\": " + t + "},"
                            "{\"type\": \"RespiratoryRate\", \"value\": 3, \"unit\": \"count/min\", \"start\": " + t + "}]}";
  ASSERT_NE(run(kTool + " load " + fixture).find("stored"), std::string::npos);
  // The samples must be stored first, as these statements alter rows that exist. Error output is
  // folded in, so an empty result means that sqlite3 had no complaint.
  ASSERT_EQ(run("sqlite3 '" + bus_.deviceRoot() + health::kSMHealthDatabasePath +
                "' \"UPDATE samples SET value = 1e300 WHERE type = 'HeartRate';"
                " UPDATE samples SET value = -500 WHERE type = 'StepCount';"
                " UPDATE samples SET type = 'Unheard', unit = 'count' WHERE type = 'RespiratoryRate';\" 2>&1"),
            "");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(app->showStoredTypes());
  driver.finishTransitions();
  for (std::int64_t scope : {2, 0}) {
    app->profile()->selectedTimeScopeController().setSelectedTimeScope(scope);
    ASSERT_TRUE(driver.runUntil([&] {
      auto screen = QMStoredTypesViewController::current();
      return screen && screen->chartsSettled();
    })) << scope;
    auto cells = QMStoredTypesViewController::current()->summaryCells();
    // Six samples of six different types give six rows, including the one whose type the app
    // doesn't know.
    EXPECT_EQ(cells.size(), 6u);  // the unknown type's row has no chart
    for (const auto& cell : cells) {
      if (!cell->chart()) continue;
      auto r = cell->chart()->renderer();
      // The heart rate of 1e300 must not reach the chart's axis as it is; a chart without values
      // has no maximum and is passed over here.
      if (r->maxYValue()) {
        EXPECT_LE(*r->maxYValue(), 1e12) << cell->summaryLine();
      }
      if (!r->chartImage()) {
        EXPECT_NE(cell->summaryLine().find("CHART_NO_DATA"), std::string::npos);
      }
    }
  }
  // It serves on: another sample reaches its row.
  const std::string added = run(kTool + " add StepCount 900 count --start 1799990000");
  ASSERT_TRUE(driver.runUntil([&] {
    for (const auto& cell : QMStoredTypesViewController::current()->summaryCells())
      if (cell->summaryLine().find("Steps | 900 steps") != std::string::npos) return true;
    return false;
  })) << added << [&] {
    // Runs only if the assertion fails, and then adds the text of the rows on screen to the
    // message.
    std::string lines;
    for (const auto& cell : QMStoredTypesViewController::current()->summaryCells()) lines += cell->summaryLine() + "\n";
    return lines;
  }();
}

}  // namespace

namespace {

// health-service killed (SIGKILL) inside the write of a 10,000-sample batch: the store keeps
// none of it, and the app's queries come back from their anchors on their own, so the next
// batch reaches the update controller's observer once and the Data tab lists it.
TEST_F(ViduvaAppTest, AServiceKilledMidBatchKeepsNoneAndTheAppHearsTheNextBatchOnce) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& controller = app->profile()->sampleTypeUpdateController();
  auto observer = std::make_shared<CountingObserver>();
  controller.addObserver(observer, "HeartRate");
  ASSERT_TRUE(driver.runUntil([&] { return controller.isReady("HeartRate"); }));
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(app->showStoredTypes());
  driver.finishTransitions();
  // The list has to be seen empty first, so that the Heart Rate row awaited later can come only
  // from the new batch.
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("No health data") != nullptr; }));

  const std::string fixture = bus_.deviceRoot() + "/batch.json";
  std::ofstream(fixture) << "{\"series\": [{\"type\": \"HeartRate\", \"unit\": \"count/min\", \"start\": 1799000000, "
                            "\"count\": 10000, \"every\": 60, \"low\": 55, \"high\": 90}]}";
  // The kill point is set before the load and taken away before the second one, which would
  // otherwise be cut off in the same way.
  killServiceAt("health-service:save:5000");
  const std::string cut = run(kTool + " load " + fixture + " 2>&1");
  EXPECT_EQ(cut.find("stored"), std::string::npos) << cut;
  killServiceNowhere();
  // The save is all or nothing: samples written before the kill must be gone too, not just the
  // rest of the batch.
  EXPECT_EQ(run(kTool + " list HeartRate"), "");

  ASSERT_NE(run(kTool + " load " + fixture).find("stored 10000"), std::string::npos);
  // Waits for at least 10000 instead of exactly that many, so an overshoot ends the wait at once
  // and is then caught by the exact check below.
  ASSERT_TRUE(driver.runUntil([&] { return observer->added >= 10000; }, 60)) << observer->added;
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Heart Rate") != nullptr; }, 60));
  // A query left over from before the kill, or one answering from the start, would tell
  // the batch again.
  driver.runUntil([] { return false; }, 2);
  EXPECT_EQ(observer->added, 10000u);
  EXPECT_EQ(observer->deleted, 0u);
  EXPECT_EQ(controller.runningQueries(), 1u);
  controller.removeObserver(observer.get(), "HeartRate");
}

}  // namespace

namespace {

// A store whose file is not a database is set aside by health-service; the Data tab tells
// that the earlier data was set aside, never that it holds no data, and the app serves on.
TEST_F(ViduvaAppTest, ADamagedStoreSetAsideIsToldOnceAndTheFreshOneServes) {
  const std::filesystem::path database = bus_.deviceRoot() + health::kSMHealthDatabasePath;
  std::filesystem::create_directories(database.parent_path());
  // A SQLite database starts with a fixed header text, which 8192 times the letter x can't match.
  // The file is written before launch, so the service meets it when it first opens the store.
  std::ofstream(database, std::ios::trunc) << std::string(8192, 'x');
  ui::testing::AppDriver driver;
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  auto app = QMAppDelegate::shared();
  ASSERT_TRUE(app);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(app->showStoredTypes());
  driver.finishTransitions();
  // Gives no text while the screen doesn't exist, so the wait below just tries again.
  auto footer = [&] {
    auto screen = QMStoredTypesViewController::current();
    return screen ? screen->tableViewTitleForFooterInSection(screen->tableView(), 0) : std::nullopt;
  };
  ASSERT_TRUE(driver.runUntil([&] {
    auto text = footer();
    return text && text->find("could not be read and was set aside") != std::string::npos;
  }));
  EXPECT_EQ(driver.find("No health data"), nullptr);
  // The unreadable file is kept beside the new one under a longer name, so its bytes are not lost.
  EXPECT_TRUE(std::filesystem::exists(database.string() + ".damaged"));
  // The fresh store keeps what comes now, and the notice was taken: it is told once.
  run(kTool + " add StepCount 900 count --start 1799990000");
  ASSERT_TRUE(driver.runUntil([&] {
    for (const auto& cell : QMStoredTypesViewController::current()->summaryCells())
      if (cell->summaryLine().find("Steps | 900 steps") != std::string::npos) return true;
    return false;
  }));
  // Taking the notice also clears it. The app took it for its footer, so a second call succeeds
  // but brings nothing back.
  auto again = app->profile()->healthStore()->client().call(health::SMHealthServiceInterface::kTakeDatabaseNotice);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  ASSERT_TRUE(driver.selectTab("Sources"));
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 2u);
}

}  // namespace
