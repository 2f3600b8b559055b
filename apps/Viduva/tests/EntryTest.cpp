// A display type's detail, its data sources and manual entry: the entry cell's text rules,
// the validation ranges and the data sources' ordering rules alone; then Viduva driven by
// the runner's driver against health-service on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMCategoryEntryScreens.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMQuantityEntryScreens.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDataProviderTableViewCell.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMUnitPreferenceViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourceIcons.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Bars.h"
#include "platform/ui/testing/Driver.h"

namespace entry_test {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
using healthui::SMDisplayType;
using healthui::SMDisplayTypeController;

namespace {

constexpr double kNow = 1'800'000'000;  // the runner's clock: 2027-01-15 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;
std::string run(const std::string& command) { return platform::testing::commandOutput(command); }
SMDisplayType type(long id) { return *SMDisplayTypeController::shared().displayTypeWithIdentifier(id); }

}  // namespace

TEST(EntryTextTest, TypedTextKeepsOnlyWhatReadsAsANumberOfTheField) {
  struct Case {
    const char *text, *last;
    bool whole;
    const char* expected;
  } cases[] = {
      {"12.3.4", "12.3", false, "12.3"},  // a second separator and what follows go
      {".5", "", false, "0.5"},
      {"12a", "12", false, "12"},          // a letter undoes the keystroke
      {"", "12", false, ""},
      {"12.", "12", false, "12."},
      {"12.7", "12", true, "12"},           // a whole-number field keeps the whole part
      {"1e400", "1", false, "1"},
      {"-3", "", false, ""},
      {"1234567890123456789012345678901234567890", "", true, "1234567890123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(QMSanitizeEntryText(c.text, c.last, c.whole), c.expected) << c.text;
  // Another locale's separator.
  EXPECT_EQ(QMSanitizeEntryText("3,25", "", false, ","), "3,25");
  EXPECT_EQ(QMSanitizeEntryText("3.25", "3", false, ","), "3");
  EXPECT_EQ(QMNumberFromEntryText("3,25", ","), 3.25);
  EXPECT_EQ(QMNumberFromEntryText("0.5"), 0.5);
  EXPECT_EQ(QMNumberFromEntryText(""), std::nullopt);
  EXPECT_EQ(QMNumberFromEntryText(std::string(400, '9')), std::nullopt);  // not a finite number
}

TEST(EntryTextTest, ValidationRefusesImpossibleValuesAndAsksAboutUnusualOnes) {
  using V = QMManualEntryValidation;
  EXPECT_EQ(V::validateQuantity(3210, "StepCount"), V::kValid);
  EXPECT_EQ(V::validateQuantity(250000, "StepCount"), V::kOutOfRange);
  EXPECT_EQ(V::validateQuantity(1.2e39, "StepCount"), V::kRefused);
  EXPECT_EQ(V::validateQuantity(std::numeric_limits<double>::infinity(), "StepCount"), V::kRefused);
  EXPECT_EQ(V::validateQuantity(std::nan(""), "BodyMass"), V::kRefused);
  EXPECT_EQ(V::validateQuantity(230, "BloodPressureSystolic"), V::kOutOfRange);
  EXPECT_EQ(V::validateWorkoutDistance(5200), V::kValid);
  EXPECT_EQ(V::validateWorkoutEnergyBurned(-1), V::kRefused);
  EXPECT_TRUE(V::supportedQuantityTypes().count("BloodPressureDiastolic"));
}

TEST(EntryDateTest, ARepeatedHourNamesTwoInstantsAndTheUserPicksOne) {
  struct Case {
    int month, day, hour, minute;
    const char* zone;
    std::vector<double> instants;
  } cases[] = {
      {10, 25, 2, 30, "Europe/Berlin", {1792888200, 1792891800}},  // the clocks go back: CEST, then CET
      {3, 29, 2, 30, "Europe/Berlin", {1774747800}},               // skipped: the instant an hour on
      {7, 1, 10, 15, "Europe/Berlin", {1782893700}},
      {2, 30, 9, 0, "Europe/Berlin", {}},                          // no such day
      {7, 1, 10, 15, "Nowhere/Atlantis", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QMInstantsForWallClock(2026, c.month, c.day, c.hour, c.minute, c.zone), c.instants) << c.month << "-" << c.day;

  // Asked through its screen, the item keeps its date until the user picks the later one.
  std::vector<std::shared_ptr<ui::UIViewController>> shown;
  auto present = [&shown](std::shared_ptr<ui::UIViewController> choice) { shown.push_back(std::move(choice)); };
  auto item = std::make_shared<QMDateManualEntryItem>("Date", 1792800000, std::nullopt);
  item->setChoicePresenter(present);
  item->setWallClock(2026, 10, 25, 2, 30, "Europe/Berlin");
  ASSERT_EQ(shown.size(), 1u);
  auto sheet = std::dynamic_pointer_cast<ui::UIAlertController>(shown[0]);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->preferredStyle(), ui::UIAlertControllerStyle::ActionSheet);
  ASSERT_EQ(sheet->actions().size(), 2u);
  EXPECT_EQ(item->value(), 1792800000);
  sheet->actions()[1]->runHandler();
  EXPECT_EQ(item->value(), 1792891800);

  // A range's start and end ask too; a later start moves the end with it.
  QMDateRangeManualEntryItem range(1792800000, std::nullopt);
  range.setChoicePresenter(present);
  range.startItem().setWallClock(2026, 10, 25, 2, 30, "Europe/Berlin");
  ASSERT_EQ(shown.size(), 2u);
  std::dynamic_pointer_cast<ui::UIAlertController>(shown[1])->actions()[0]->runHandler();
  EXPECT_EQ(range.start(), 1792888200);
  EXPECT_EQ(range.end(), 1792888200);
}

TEST(DataSourcesModelTest, DisabledSourcesGoLastCannotBeDraggedAndTogglesPickTheirStatus) {
  QMDataSourcesModel m;
  // The health tool wrote without a record; one app may read and write, one only write,
  // one only read.
  m.apply({"com.example.c"}, {"com.orvek.health-tool"},
          {{"com.example.a", 101}, {"com.example.b", 102}, {"com.example.c", 103}});
  EXPECT_EQ(m.ordered, (std::vector<std::string>{"com.orvek.health-tool", "com.example.a", "com.example.b"}));
  EXPECT_EQ(m.sharing, (std::vector<std::string>{"com.example.a", "com.example.c"}));
  EXPECT_EQ(m.toggledStatus("com.example.a"), 103);
  EXPECT_EQ(m.toggledStatus("com.example.b"), 104);
  // Turned off, a source moves after the enabled ones and no row can be dropped on it.
  m.status["com.example.a"] = 103;
  m.sortDataProviderSources();
  EXPECT_EQ(m.ordered, (std::vector<std::string>{"com.orvek.health-tool", "com.example.b", "com.example.a"}));
  EXPECT_EQ(m.targetRowForMove(0, 2), 0);
  EXPECT_EQ(m.targetRowForMove(0, 1), 1);
  EXPECT_EQ(m.toggledStatus("com.example.a"), 101);
  // Pending marks win over the stored status.
  m.pendingOn.insert("com.example.a");
  EXPECT_TRUE(m.sourceIsEnabled("com.example.a"));
  m.pendingOn.clear();
  // A source that stopped writing and has no record leaves; one with a record stays, and
  // apps once listed as readers stay for the life of the screen.
  m.apply({}, {}, {{"com.example.a", 103}, {"com.example.b", 102}});
  EXPECT_EQ(m.ordered, (std::vector<std::string>{"com.example.b", "com.example.a"}));
  EXPECT_EQ(m.sharing, (std::vector<std::string>{"com.example.a", "com.example.c"}));
  EXPECT_EQ(QMDisplayableSourceName("Pace\x1b[2J\tBook\x7f"), "Pace[2JBook");
  EXPECT_EQ(QMDisplayableSourceName("\n\r"), "Unnamed Source");
}

TEST(DataSourcesModelTest, TheInactiveLabelStaysInsideTheRow) {
  QMDataProviderTableViewCell cell("provider");
  cell.setFrame({{0, 0}, {320, 44}});
  cell.setActive(false);
  cell.layoutIfNeeded();
  const auto f = cell.inactiveLabel().frame();
  EXPECT_FALSE(cell.inactiveLabel().isHidden());
  EXPECT_LE(f.origin.x + f.size.width, cell.contentView().bounds().size.width - 10 + 1e-9);
}

TEST(DataSourcesModelTest, AnInactiveRowIsTallerAndGreyAndEditingSlidesInATickForActiveSourcesOnly) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    QMDataProviderTableViewCell cell("provider");
    EXPECT_EQ(cell.iconSize().width, 0);  // no icon: a zero size
    cell.setIconImage(QMIconForBluetooth());
    EXPECT_GT(cell.iconSize().width, 0);
    cell.setDisplayName("Stride");
    cell.setActive(active);
    cell.setFrame({{0, 0}, {320, 60}});
    cell.layoutIfNeeded();
    const double height = cell.sizeThatFits({320, 1000}).height;
    QMDataProviderTableViewCell plain("provider");
    plain.setDisplayName("Stride");
    plain.setActive(true);
    EXPECT_EQ(height > plain.sizeThatFits({320, 1000}).height, !active);
    EXPECT_EQ(cell.inactiveLabel().isHidden(), active);
    const auto grey = QMDataProviderTableViewCell::inactiveColor();
    EXPECT_EQ(cell.textLabel()->textColor() == grey, !active);
    if (!active) {
      // The second line starts under the name, where the name starts.
      EXPECT_DOUBLE_EQ(cell.inactiveLabel().frame().origin.x, cell.textLabel()->frame().origin.x);
      EXPECT_GE(cell.inactiveLabel().frame().origin.y, cell.textLabel()->frame().origin.y + cell.textLabel()->frame().size.height - 1e-9);
    }
    const double nameX = cell.textLabel()->frame().origin.x, iconX = cell.imageView()->frame().origin.x;
    EXPECT_EQ(cell.checkmarkWidth(), 0);
    cell.setEditing(true, true);
    EXPECT_GT(cell.checkmarkWidth(), 0);
    EXPECT_DOUBLE_EQ(cell.textLabel()->frame().origin.x, nameX + cell.checkmarkWidth());
    EXPECT_DOUBLE_EQ(cell.imageView()->frame().origin.x, iconX + cell.checkmarkWidth());
    EXPECT_EQ(cell.checkmarkButton().isSelected(), active);
    cell.prepareForReuse();
    EXPECT_EQ(cell.checkmarkWidth(), 0);
  }
}

class EntryTest : public viduva::QMAppProcessTest {
 protected:
  // The detail of a type, opened from the Health Data search as a user does.
  std::shared_ptr<QMDisplayTypeDetailViewController> openDetail(ui::testing::AppDriver& driver, long id, const std::string& words) {
    EXPECT_TRUE(driver.selectTab("Health Data"));
    driver.finishTransitions();
    EXPECT_GT(driver.typeText("id:data-search", words), 0u);
    EXPECT_TRUE(driver.tap("id:search-result-" + std::to_string(id)));
    driver.finishTransitions();
    auto detail = QMDisplayTypeDetailViewController::current();
    EXPECT_TRUE(detail && detail->displayType().identifier == id);
    EXPECT_TRUE(driver.runUntil([&] { return detail && detail->chart()->dataSettled(); }, 30));
    return detail;
  }
  std::shared_ptr<QMAddDataViewController> openEntry(ui::testing::AppDriver& driver) {
    EXPECT_TRUE(driver.tap("id:add-data"));
    driver.finishTransitions();
    auto entry = QMAddDataViewController::current();
    EXPECT_TRUE(entry && entry->view()->window());
    return entry;
  }
  // A tap on the row of a choice, scrolled to first.
  static bool tapChoice(QMAddDataViewController& entry, const std::string& title) {
    auto& table = entry.tableView();
    for (long s = 0; s < table.numberOfSections(); ++s)
      for (long r = 0; r < table.numberOfRowsInSection(s); ++r) {
        auto cell = entry.tableViewCellForRowAtIndexPath(table, {s, r});
        if (cell->textLabel() && cell->textLabel()->text() == title) {
          table.scrollToRowAtIndexPath({s, r}, ui::UITableViewScrollPosition::Middle, false);
          return table.userTappedRow({s, r});
        }
      }
    return false;
  }
  // Back from a detail to the Health Data search's start.
  static void leaveDetail(ui::testing::AppDriver& driver) {
    ASSERT_TRUE(driver.tapBack());
    driver.finishTransitions();
    QMRaveruRataViewController::current()->endSearch();
    driver.finishTransitions();
  }
  static bool saved(ui::testing::AppDriver& driver, const std::shared_ptr<QMAddDataViewController>& entry) {
    if (!driver.runUntil([&] { return !entry->isSaving() && !entry->savedObjects().empty(); }, 30)) return false;
    driver.finishTransitions();
    return !entry->view()->window();
  }
};

TEST_F(EntryTest, TheStepsDetailShowsItsRowsAndATypedValueReachesTheStoreAndTheChart) {
  run(kTool + " add StepCount 1200 count --start " + std::to_string(static_cast<long>(kNow - 7200)) + " --end " +
      std::to_string(static_cast<long>(kNow - 3600)));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto detail = openDetail(driver, 8, "steps");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->sections(), (std::vector<std::vector<std::string>>{
                                    {"QMInteractiveChartTableViewCell"},
                                    {"SMFavoriteSwitchTableViewCell", "QMShowAllDataTableViewCell", "QMAccessTableViewCell", "QMUnitTableViewCell"},
                                    {"QMDisplayTypeDescriptionTableViewCell"}}));
  EXPECT_FALSE(detail->canSelectUnitsRow());  // one unit: the row opens nothing
  detail->showUnits();
  EXPECT_EQ(detail->navigationController()->topViewController(), detail.get());
  const std::string before = detail->chart()->currentValueView()->text();
  EXPECT_NE(before.find("1,200"), std::string::npos) << before;

  auto entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->savingEnabled());
  // Digits of a typed "1e400" only; 40 digits read but are refused by the validation.
  driver.typeText("id:entry-Steps", "1e400");
  EXPECT_EQ(driver.findAs<ui::UITextField>("id:entry-Steps")->text(), "1400");
  auto* field = driver.findAs<ui::UITextField>("id:entry-Steps");
  field->setText("");
  field->sendActionsForControlEvents(ui::UIControlEventEditingChanged);
  driver.typeText("id:entry-Steps", "1234567890123456789012345678901234567890");
  EXPECT_FALSE(entry->savingEnabled());
  // A locale change empties the field and Add waits for a new value.
  field->setText("");
  field->sendActionsForControlEvents(ui::UIControlEventEditingChanged);
  driver.typeText("id:entry-Steps", "250000");
  EXPECT_TRUE(entry->savingEnabled());
  entry->localeDidChange(".");
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(entry->savingEnabled());
  driver.typeText("id:entry-Steps", "250000");
  // Unusual: the alert asks; cancel keeps the screen and the value.
  ASSERT_TRUE(driver.tap("id:entry-add"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Cancel"));
  driver.finishTransitions();
  EXPECT_TRUE(entry->savingEnabled());
  EXPECT_EQ(field->text(), "250000");

  // A save the store refuses keeps the screen open with the value, and says so.
  field->setText("");
  field->sendActionsForControlEvents(ui::UIControlEventEditingChanged);
  driver.typeText("id:entry-Steps", "3210");
  setServiceSetting("SaveError", Value("the disk is full"));
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(driver.runUntil([&] { return !entry->isSaving() && driver.find("text:Not Saved"); }, 30));
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  EXPECT_TRUE(entry->view()->window());
  EXPECT_EQ(field->text(), "3210");
  EXPECT_EQ(run(kTool + " details StepCount").find("WasUserEntered"), std::string::npos);
  setServiceSetting("SaveError", Value(""));

  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string stored = run(kTool + " details StepCount");
  EXPECT_NE(stored.find("3210 count 2027-01-15T08:00:00Z 2027-01-15T08:00:00Z com.orvek.Viduva members=0 WasUserEntered=1"),
            std::string::npos)
      << stored;
  // The chart hears the store; the screen refetches nothing itself.
  const std::size_t reloads = detail->reloads();
  ASSERT_TRUE(driver.runUntil([&] { return detail->chart()->currentValueView()->text().find("4,410") != std::string::npos; }, 30))
      << detail->chart()->currentValueView()->text();
  EXPECT_EQ(detail->reloads(), reloads);
  // The time scope breadcrumb: one without it, or out of range, changes nothing.
  detail->applyChangeActivity(Dictionary{});
  detail->applyChangeActivity(Dictionary{{kQMDetailChangeTimescopeActivityKey, Value(std::int64_t{9})}});
  EXPECT_EQ(detail->reloads(), reloads);
  EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 2);
  detail->applyChangeActivity(Dictionary{{kQMDetailChangeTimescopeActivityKey, Value(std::int64_t{1})}});
  driver.finishTransitions();
  EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 1);
  EXPECT_EQ(detail->chart()->timeScope(), 1);
}

TEST_F(EntryTest, BloodPressureWorkoutAndCategoryEntriesStoreWholeObjects) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // The unit choice: a preference no row offers ticks none, and any row can be chosen.
  auto units = std::make_shared<QMUnitPreferenceViewController>(std::vector<std::string>{"lb", "st"}, type(22), app->profile());
  EXPECT_EQ(units->selectedRow(), std::nullopt);
  units->tableViewDidSelectRowAtIndexPath(units->tableView(), {0, 0});
  EXPECT_EQ(units->selectedRow(), 0);
  EXPECT_EQ(app->profile()->unitController().unitForDisplayType(type(22)), "lb");

  // Blood pressure: Add waits for both values; the store gets one correlation of two samples.
  ASSERT_TRUE(openDetail(driver, 13, "blood"));
  auto entry = openEntry(driver);
  ASSERT_TRUE(entry);
  driver.typeText("id:entry-Systolic", "230");
  EXPECT_FALSE(entry->savingEnabled());
  driver.typeText("id:entry-Diastolic", "135");
  ASSERT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  driver.finishTransitions();
  ASSERT_EQ(driver.alerts().size(), 1u);
  const std::string message = driver.alerts()[0].message.value_or("");
  EXPECT_NE(message.find("230 mmHg and 135 mmHg"), std::string::npos) << message;
  ASSERT_TRUE(driver.pickAlertAction("Save Anyway"));
  driver.finishTransitions();
  ASSERT_TRUE(saved(driver, entry));
  const std::string correlation = run(kTool + " details BloodPressure");
  EXPECT_NE(correlation.find("members=2 WasUserEntered=1"), std::string::npos) << correlation;
  EXPECT_NE(run(kTool + " details BloodPressureSystolic").find(" 230 mmHg 2027-01-15T08:00:00Z"), std::string::npos);
  EXPECT_NE(run(kTool + " details BloodPressureDiastolic").find(" 135 mmHg"), std::string::npos);
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  QMRaveruRataViewController::current()->endSearch();
  driver.finishTransitions();

  // A workout: yoga covers no distance, so its row goes; running brings it back. Killed
  // inside the write, the store keeps none of it; then all of it, with its real duration.
  auto workouts = openDetail(driver, 72, "workouts");
  ASSERT_TRUE(workouts);
  ASSERT_EQ(workouts->sections().size(), 4u);  // the routes before the description
  EXPECT_EQ(workouts->sections()[2], (std::vector<std::string>{QMDisplayTypeDetailViewController::kRouteShowAllDataRow,
                                                               QMDisplayTypeDetailViewController::kRouteAccessRow}));
  EXPECT_EQ(workouts->tableViewTitleForHeaderInSection(workouts->tableView(), 2), "WORKOUT ROUTES");
  EXPECT_EQ(workouts->tableViewTitleForHeaderInSection(workouts->tableView(), 0), " ");
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  auto* workout = dynamic_cast<QMWorkoutAddDataViewController*>(entry.get());
  ASSERT_TRUE(workout);
  EXPECT_EQ(workout->activityType(), 37);
  EXPECT_EQ(entry->tableView().numberOfRowsInSection(0), 4);
  driver.typeText("id:entry-Active-Energy", "320");
  driver.typeText("id:entry-Distance", "5.2");
  ASSERT_TRUE(tapChoice(*entry, "Yoga"));
  EXPECT_EQ(entry->tableView().numberOfRowsInSection(0), 3);
  EXPECT_EQ(entry->tableView().inconsistencyCount(), 0u);
  ASSERT_TRUE(tapChoice(*entry, "Running"));
  EXPECT_EQ(entry->tableView().numberOfRowsInSection(0), 4);
  EXPECT_EQ(driver.findAs<ui::UITextField>("id:entry-Distance")->text(), "5.2");
  auto rows = entry->tableView().numberOfRowsInSection(1);
  EXPECT_EQ(entry->tableViewCellForRowAtIndexPath(entry->tableView(), {1, rows - 1})->textLabel()->text(), "Other");
  killServiceAt("health-service:save:2");
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(driver.runUntil([&] { return !entry->isSaving() && driver.find("text:Not Saved"); }, 30));
  killServiceNowhere();
  EXPECT_EQ(run(kTool + " list Workout"), "");
  EXPECT_EQ(run(kTool + " list ActiveEnergyBurned"), "");
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string stored = run(kTool + " details Workout");
  EXPECT_NE(stored.find(" members=2 "), std::string::npos) << stored;
  EXPECT_NE(stored.find("WorkoutActivityType=37"), std::string::npos) << stored;
  EXPECT_NE(run(kTool + " list DistanceWalkingRunning").find(" 5200 m "), std::string::npos);
  EXPECT_NE(run(kTool + " list ActiveEnergyBurned").find(" 320 kcal "), std::string::npos);
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  QMRaveruRataViewController::current()->endSearch();
  driver.finishTransitions();

  // A mindful session: no value row, a range, value 0.
  ASSERT_TRUE(openDetail(driver, 90, "mindful"));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tableView().numberOfSections(), 1);
  EXPECT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  EXPECT_NE(run(kTool + " details MindfulSession").find("WasUserEntered=1"), std::string::npos);
}

// The entry screens with a picked row of their own, each opened from the search as a user
// does and saved to health-service: what the store holds is what the rows chose.
TEST_F(EntryTest, GlucoseHeightInsulinAndUVEntriesStoreTheirValueWithWhatTheirRowsChose) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto pick = [](QMAddDataViewController& entry, const std::string& title, long row, long column = 0) {
    auto item = entry.manualEntryItemTitled(title);
    ASSERT_TRUE(item && item->pickerView()) << title;
    item->pickerView()->pickRow(row, column);
  };

  // Blood glucose: an unspecified meal time writes no key; "Before Meal" writes its code.
  ASSERT_TRUE(openDetail(driver, 73, "glucose"));
  auto entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tableView().numberOfRowsInSection(0), 3);  // date, value, meal time
  driver.typeText("id:entry-Blood-Glucose", "95");
  ASSERT_TRUE(entry->savingEnabled());
  EXPECT_EQ(entry->generateObjects().at(0).metadata.count(kQMBloodGlucoseMealTimeKey), 0u);
  pick(*entry, "Meal Time", 1);
  EXPECT_EQ(entry->manualEntryItemTitled("Meal Time")->displayedValue(), "Before Meal");
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string glucose = run(kTool + " details BloodGlucose");
  EXPECT_NE(glucose.find(" 95 mg/dL "), std::string::npos) << glucose;
  EXPECT_NE(glucose.find("BloodGlucoseMealTime=1 WasUserEntered=1"), std::string::npos) << glucose;
  leaveDetail(driver);

  // Height with feet preferred: the picker starts at 5 ft 4 in, yet Add waits for a touch;
  // 6 ft 0 in is stored as 182.88 cm.
  ASSERT_TRUE(app->profile()->unitController().setUnitForDisplayType("ft", type(3)));
  ASSERT_TRUE(openDetail(driver, 3, "height"));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  auto* height = dynamic_cast<QMHeightAddDataViewController*>(entry.get());
  ASSERT_TRUE(height && height->heightPickerManualEntryItem());
  EXPECT_NEAR(*height->heightPickerManualEntryItem()->value(), 5 + 4 / 12.0, 1e-12);
  EXPECT_EQ(height->heightPickerManualEntryItem()->displayedValue(), "5\u2032 4\u2033");
  EXPECT_FALSE(entry->savingEnabled());
  pick(*entry, "ft", 6, 0);
  pick(*entry, "ft", 0, 1);
  ASSERT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  EXPECT_NE(run(kTool + " details Height").find(" 182.88 cm "), std::string::npos) << run(kTool + " details Height");
  leaveDetail(driver);
  ASSERT_TRUE(app->profile()->unitController().setUnitForDisplayType("cm", type(3)));

  // Insulin: over a range, the reason starting on bolus; basal chosen is saved as 1.
  ASSERT_TRUE(openDetail(driver, 96, "insulin"));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  auto* insulin = dynamic_cast<QMInsulinDeliveryAddDataViewController*>(entry.get());
  ASSERT_TRUE(insulin);
  EXPECT_EQ(insulin->deliveryReason(), kQMInsulinDeliveryReasonBolus);
  EXPECT_TRUE(entry->tableViewTitleForFooterInSection(entry->tableView(), 0).has_value());
  insulin->dateTimeEntryItem().setStart(kNow - 1800);
  driver.typeText("id:entry-Insulin-Delivery", "4.5");
  pick(*entry, "Reason", 0);
  EXPECT_EQ(insulin->deliveryReason(), kQMInsulinDeliveryReasonBasal);
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string delivered = run(kTool + " details InsulinDelivery");
  EXPECT_NE(delivered.find(" 4.5 IU 2027-01-15T07:30:00Z 2027-01-15T08:00:00Z "), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("InsulinDeliveryReason=1"), std::string::npos) << delivered;
  leaveDetail(driver);

  // UV index: Add waits for a number, then the range is the sample's.
  ASSERT_TRUE(openDetail(driver, 81, "ultraviolet"));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  auto* uv = dynamic_cast<QMUVExposureAddDataViewController*>(entry.get());
  ASSERT_TRUE(uv);
  EXPECT_FALSE(entry->savingEnabled());
  uv->dateRangeEntryItem().setStart(kNow - 3600);
  driver.typeText("id:entry-UV-Index", "7");
  ASSERT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  EXPECT_NE(run(kTool + " details UVExposure").find(" 7 count 2027-01-15T07:00:00Z 2027-01-15T08:00:00Z "), std::string::npos);
}

TEST_F(EntryTest, TheDetailsRowsFollowANewTextSizeAndItsDescriptionGrowsWithIt) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto detail = openDetail(driver, 8, "steps");
  ASSERT_TRUE(detail);
  auto& table = detail->tableView();
  auto fontOfRow = [&](const std::string& id) {
    auto* cell = dynamic_cast<ui::UITableViewCell*>(driver.find("id:" + id));
    return cell && cell->textLabel() ? cell->textLabel()->font().pointSize() : 0.0;
  };
  const double before = fontOfRow("show-all-data");
  ASSERT_GT(before, 0);
  const long described = table.numberOfSections() - 1;
  const double described0 = *detail->tableViewHeightForRowAtIndexPath(table, {described, 0});
  const std::size_t reloads = detail->reloads();
  // The unit choice's rows, made before and after the change.
  auto units = std::make_shared<QMUnitPreferenceViewController>(std::vector<std::string>{"kg", "lb"}, type(22), app->profile());
  units->loadViewIfNeeded();
  auto unitFont = [&] { return units->tableViewCellForRowAtIndexPath(units->tableView(), {0, 0})->textLabel()->font().pointSize(); };
  const double unitBefore = unitFont();
  const ui::UITraitCollection large = units->traitCollection();

  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraLarge);
  driver.finishTransitions();
  EXPECT_EQ(detail->reloads(), reloads + 1);
  EXPECT_GT(fontOfRow("show-all-data"), before);
  EXPECT_GT(*detail->tableViewHeightForRowAtIndexPath(table, {described, 0}), described0);
  EXPECT_EQ(unitFont(), unitBefore);  // kept until the screen hears of the change
  units->traitCollectionDidChange(large);
  EXPECT_GT(unitFont(), unitBefore);
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  driver.finishTransitions();
  EXPECT_EQ(fontOfRow("show-all-data"), before);
}

TEST_F(EntryTest, ABodyMassIndexStartsFromTheLatestHeightAndWeightOnlyWhenBothAreStored) {
  const std::string at = " --start " + std::to_string(static_cast<long>(kNow - 3600));
  run(kTool + " add BodyMass 81 kg" + at);
  ui::testing::AppDriver driver;
  auto app = launch(driver);

  // A weight without a height: the field stays empty and Add off.
  ASSERT_TRUE(openDetail(driver, 1, "bmi"));
  auto entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(dynamic_cast<QMDisplayTypeAddDataViewController*>(entry.get()));
  EXPECT_FALSE(driver.runUntil([&] { return !entry->manualEntryItemTitled("Body Mass Index")->displayedValue().empty(); }, 2));
  EXPECT_FALSE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-cancel"));
  driver.finishTransitions();

  // 1.80 m and 81 kg give 25, which Add saves as typed by the user; a newer height of
  // 6 ft (1.83 m) is the one counted next time, read to a tenth.
  run(kTool + " add Height 1.8 m" + at);
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  auto value = entry->manualEntryItemTitled("Body Mass Index");
  ASSERT_TRUE(value);
  ASSERT_TRUE(driver.runUntil([&] { return !value->displayedValue().empty(); }, 30));
  EXPECT_EQ(value->displayedValue(), "25");
  ASSERT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string stored = run(kTool + " details BodyMassIndex");
  EXPECT_NE(stored.find(" 25 count "), std::string::npos) << stored;
  EXPECT_NE(stored.find("WasUserEntered=1"), std::string::npos) << stored;

  run(kTool + " add Height 6 ft --start " + std::to_string(static_cast<long>(kNow - 60)));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  value = entry->manualEntryItemTitled("Body Mass Index");
  ASSERT_TRUE(driver.runUntil([&] { return !value->displayedValue().empty(); }, 30));
  EXPECT_EQ(value->displayedValue(), "24.2");  // 81 / 1.8288²
}

TEST_F(EntryTest, CategoryEntriesWriteTheChosenCodeAndOnlyTheKeysTheUserChose) {
  ui::testing::AppDriver driver;
  launch(driver);
  // Menstruation: flow first, then the start-of-cycle choice, then the date; left alone the
  // cycle start is written as "0" and the first flow row (unspecified) as code 1.
  ASSERT_TRUE(openDetail(driver, 80, "period"));
  auto entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tableView().numberOfSections(), 3);
  EXPECT_EQ(entry->tableViewTitleForHeaderInSection(entry->tableView(), 0), "Flow");
  EXPECT_TRUE(entry->savingEnabled());
  auto objects = entry->generateObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].categoryValue, 1);
  EXPECT_EQ(objects[0].metadata.at(kQMMenstrualCycleStartKey), "0");
  EXPECT_EQ(objects[0].startDate, objects[0].endDate);
  ASSERT_TRUE(tapChoice(*entry, "Heavy"));
  entry->manualEntryItemTitled("Start of Cycle")->pickerView()->pickRow(1, 0);
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  EXPECT_EQ(entry->savedObjects().at(0).categoryValue, 4);
  EXPECT_NE(run(kTool + " details MenstrualFlow").find("MenstrualCycleStart=1 WasUserEntered=1"), std::string::npos);
  leaveDetail(driver);

  // Sexual activity: the protection key only when the user said, true or false.
  ASSERT_TRUE(openDetail(driver, 79, "sexual"));
  entry = openEntry(driver);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->generateObjects().at(0).metadata.count(kQMSexualActivityProtectionUsedKey), 0u);
  ASSERT_TRUE(tapChoice(*entry, "Protection Not Used"));
  EXPECT_EQ(entry->generateObjects().at(0).metadata.at(kQMSexualActivityProtectionUsedKey), "0");
  ASSERT_TRUE(tapChoice(*entry, "Protection Used"));
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  EXPECT_NE(run(kTool + " details SexualActivity").find("SexualActivityProtectionUsed=1"), std::string::npos);
  leaveDetail(driver);

  // The plain category screen: a choice of levels at one date, or a date alone.
  struct Case {
    long id;
    const char* words;
    long sections;
    std::int64_t code;
  } cases[] = {{77, "cervical", 2, 1}, {78, "ovulation", 2, 1}, {82, "spotting", 1, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(openDetail(driver, c.id, c.words)) << c.words;
    entry = openEntry(driver);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->tableView().numberOfSections(), c.sections) << c.words;
    auto saved = entry->generateObjects();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].categoryValue, c.code) << c.words;
    EXPECT_EQ(saved[0].startDate, saved[0].endDate) << c.words;
    EXPECT_LE(saved[0].endDate, QMLastMinuteOfToday());
    entry->cancelButtonTapped();
    driver.finishTransitions();
    leaveDetail(driver);
  }
}

TEST(EntryItemsTest, SpinnersAndTheHeightPickerHoldAValueOnlyWhileTheirRowShowsOne) {
  struct Rows : QMAddDataManualEntrySpinnerDataSource {
    std::vector<std::string> titles;
    long numberOfRowsInManualEntrySpinner(QMAddDataManualEntrySpinner&) override { return static_cast<long>(titles.size()); }
    std::string manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) override {
      return titles.at(static_cast<std::size_t>(row));
    }
  };
  auto rows = std::make_shared<Rows>();
  rows->titles = {"", "One", "Two"};
  QMAddDataManualEntrySpinner spinner("Choice");
  spinner.dataSource = rows;
  EXPECT_EQ(spinner.value(), std::nullopt);  // no row yet
  spinner.setValue(2);                       // before the rows: the row they start on
  spinner.tableViewCells();
  EXPECT_EQ(spinner.value(), 2);
  EXPECT_EQ(spinner.displayedValue(), "Two");
  spinner.pickerView()->pickRow(0, 0);
  EXPECT_EQ(spinner.value(), std::nullopt);  // a row titled empty shows nothing
  spinner.setValue(7);                       // beyond the rows: the last
  EXPECT_EQ(spinner.value(), 2);

  QMHeightPickerManualEntryItem height("ft", "in");
  EXPECT_EQ(height.value(), std::nullopt);
  height.tableViewCells();
  EXPECT_EQ(height.pickerView()->numberOfRowsInComponent(0), 10);
  EXPECT_EQ(height.pickerView()->numberOfRowsInComponent(1), 12);
  EXPECT_EQ(height.pickerView()->titleForRow(4, 1), "4 in");
  height.pickerView()->pickRow(11, 1);
  EXPECT_NEAR(*height.value(), 5 + 11 / 12.0, 1e-12);
}

class OrderRecorder : public QMSourceOrderObserver {
 public:
  std::vector<std::vector<std::string>> told;
  void sourceOrderUpdatedWithOrder(const std::vector<std::string>& order, const std::string&) override { told.push_back(order); }
};

TEST_F(EntryTest, DataSourcesSaveTheirOrderAndAccessWholeAndShowWhatTheStoreHolds) {
  const std::string start = std::to_string(static_cast<long>(kNow - 7200));
  run(kTool + " add StepCount 640 count --start " + start);
  run(kTool + " authorize com.example.trailmix StepCount both");
  run(kTool + " authorize com.example.strideline StepCount write");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto recorder = std::make_shared<OrderRecorder>();
  app->profile()->sourceOrderController().addObserver(recorder);
  auto detail = openDetail(driver, 8, "steps");
  ASSERT_TRUE(detail);
  // The access row, brought on screen as a user scrolls to it.
  detail->tableView().scrollToRowAtIndexPath({1, 2}, ui::UITableViewScrollPosition::Top, false);
  detail->tableView().layoutIfNeeded();
  ASSERT_TRUE(driver.tap("id:data-sources"));
  driver.finishTransitions();
  auto sources = QMDisplayTypeDataSourcesTableViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->isLoaded(); }, 30));
  EXPECT_EQ(sources->sectionLines(), (std::vector<std::string>{
                                         "ALLOW TO READ DATA: Trailmix on",
                                         "DATA SOURCES: Health Tool, Strideline, Trailmix"}));
  // Edit mode: a drag, and the writing of both apps switched off.
  ASSERT_TRUE(driver.tap("id:edit-sources"));
  driver.finishTransitions();
  ASSERT_TRUE(sources->isEditing());
  ASSERT_TRUE(sources->tableView().userMovedRow({1, 2}, {1, 0}));
  ASSERT_TRUE(driver.tap("id:provider-com.example.trailmix"));
  ASSERT_TRUE(driver.tap("id:provider-com.example.strideline"));
  ASSERT_TRUE(driver.runUntil([&] { return sources->pendingSaves() == 0; }, 30));
  // No source can be dropped among the ones that may not write.
  EXPECT_FALSE(sources->tableView().userMovedRow({1, 0}, {1, 1}));  // a source that may not write stays
  sources->tableView().userMovedRow({1, 1}, {1, 2});
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:edit-sources"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return recorder->told.size() == 1; }, 30));
  const std::vector<std::string> order{"com.example.trailmix", "com.orvek.health-tool", "com.example.strideline"};
  EXPECT_EQ(recorder->told[0], order);
  // A fresh connection reads back what the screen stored.
  EXPECT_EQ(run(kTool + " source-order StepCount"), "com.example.trailmix\ncom.orvek.health-tool\ncom.example.strideline\n");
  const std::string statuses = run(kTool + " authorizations StepCount");
  EXPECT_NE(statuses.find("com.example.trailmix 103"), std::string::npos) << statuses;
  EXPECT_NE(statuses.find("com.example.strideline 104"), std::string::npos) << statuses;

  // A read switch the store refuses goes back to what it holds.
  setServiceSetting("AuthorizationError", Value("the store is locked"));
  sources->switchChanged(0, false);
  ASSERT_TRUE(driver.runUntil([&] { return sources->pendingSaves() == 0; }, 30));
  EXPECT_EQ(sources->model().status.at("com.example.trailmix"), 103);
  setServiceSetting("AuthorizationError", Value(""));

  // An order the store refuses: observers hear the order it holds, not the one asked for.
  setServiceSetting("SourceOrderSaveError", Value("the disk is full"));
  app->profile()->sourceOrderController().setOrderedSources({"com.orvek.health-tool"}, "StepCount");
  ASSERT_TRUE(driver.runUntil([&] { return recorder->told.size() == 2; }, 30));
  EXPECT_EQ(recorder->told[1], order);
  setServiceSetting("SourceOrderSaveError", Value(""));
  // Killed in the middle of an order save, the store keeps the old order whole, and the
  // service serves on when the bus starts it again.
  killServiceAt("health-service:source-order:1");
  app->profile()->sourceOrderController().setOrderedSources({"com.orvek.health-tool", "com.example.trailmix"}, "StepCount");
  ASSERT_TRUE(driver.runUntil([&] { return recorder->told.size() == 3; }, 30));
  killServiceNowhere();
  EXPECT_EQ(recorder->told[2], order);
  EXPECT_EQ(run(kTool + " source-order StepCount"), "com.example.trailmix\ncom.orvek.health-tool\ncom.example.strideline\n");
  // The screen, shown again, reads what the store holds.
  sources->gatherDataAndRefreshUI();
  ASSERT_TRUE(driver.runUntil([&] { return sources->isLoaded() && sources->model().ordered.front() == "com.example.trailmix"; }, 30));
}

TEST_F(EntryTest, DataSourcesReorderByAPressHeldOnARowAndOnlyInEditMode) {
  const std::string start = std::to_string(static_cast<long>(kNow - 7200));
  run(kTool + " add StepCount 640 count --start " + start);
  run(kTool + " authorize com.example.trailmix StepCount both");
  run(kTool + " authorize com.example.strideline StepCount write");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto detail = openDetail(driver, 8, "steps");
  ASSERT_TRUE(detail);
  detail->tableView().scrollToRowAtIndexPath({1, 2}, ui::UITableViewScrollPosition::Top, false);
  detail->tableView().layoutIfNeeded();
  ASSERT_TRUE(driver.tap("id:data-sources"));
  driver.finishTransitions();
  auto sources = QMDisplayTypeDataSourcesTableViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->isLoaded(); }, 30));
  const std::vector<std::string> stored{"com.orvek.health-tool", "com.example.strideline", "com.example.trailmix"};
  ASSERT_EQ(sources->model().ordered, stored);
  auto& table = sources->tableView();
  auto middle = [&](long row) {
    table.layoutIfNeeded();
    const ui::CGRect r = table.rectForRowAtIndexPath({1, row});
    return table.convertPointToView({r.midX(), r.origin.y + r.height() / 2}, nullptr);
  };
  auto pressAndDrag = [&](long from, long to) {
    driver.pressAndDrag(middle(from), middle(to), 0.8, 4);
    driver.advance(1);
    driver.finishTransitions();
  };
  // Outside edit mode a held row stays where it is.
  pressAndDrag(2, 0);
  EXPECT_EQ(sources->model().ordered, stored);
  EXPECT_FALSE(sources->isReordering());

  ASSERT_TRUE(driver.tap("id:edit-sources"));
  driver.finishTransitions();
  pressAndDrag(2, 0);
  EXPECT_EQ(sources->model().ordered,
            (std::vector<std::string>{"com.example.trailmix", "com.orvek.health-tool", "com.example.strideline"}));
  // With strideline's writing off (it is last already), nothing is dropped on it.
  ASSERT_TRUE(driver.tap("id:provider-com.example.strideline"));
  ASSERT_TRUE(driver.runUntil([&] { return sources->pendingSaves() == 0; }, 30));
  const std::vector<std::string> before = sources->model().ordered;
  ASSERT_EQ(before.back(), "com.example.strideline");
  pressAndDrag(1, 2);
  EXPECT_EQ(sources->model().ordered, before) << "dropped among the sources that may not write";
  pressAndDrag(2, 0);  // a source that may not write is not lifted
  EXPECT_EQ(sources->model().ordered, before);
  // The rows show the model's order after every drop, and leaving edit mode stores it.
  for (long r = 0; r < 3; ++r) {
    auto cell = table.cellForRowAtIndexPath({1, r});
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->accessibilityIdentifier().find(before[static_cast<std::size_t>(r)]), std::string::npos) << r;
  }
  ASSERT_TRUE(driver.tap("id:edit-sources"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return run(kTool + " source-order StepCount").rfind("com.example.trailmix", 0) == 0; }, 30));
  EXPECT_EQ(run(kTool + " source-order StepCount"), "com.example.trailmix\ncom.orvek.health-tool\ncom.example.strideline\n");
}

namespace {

TEST_F(EntryTest, AStoredStepsSampleWithoutAQuantityShowsNoValueAndTheOthersStillCount) {
  const long at = static_cast<long>(kNow - 3600);
  const std::string file = ::testing::TempDir() + "/no-quantity-" + std::to_string(::getpid()) + ".json";
  std::ofstream(file) << R"({"samples": [{"type": "StepCount", "value": 1200, "unit": "count", "start": )" << at - 3600
                      << R"(, "end": )" << at << R"(}, {"type": "StepCount", "start": )" << at << "}]}";
  run(kTool + " load " + file);
  std::remove(file.c_str());
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto detail = openDetail(driver, 8, "steps");
  ASSERT_TRUE(detail);
  const std::string value = detail->chart()->currentValueView()->text();
  EXPECT_NE(value.find("1,200"), std::string::npos) << value;
  ASSERT_TRUE(driver.scroll("id:show-all-data", 600));
  ASSERT_TRUE(driver.tap("id:show-all-data"));
  driver.finishTransitions();
  auto list = QMDataListViewController::current();
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->dataProvider()->numberOfObjects(0) == 2; }, 60));
  std::vector<std::string> rows;
  for (long r = 0; r < 2; ++r) rows.push_back(list->dataProvider()->textForObject(0, r));
  EXPECT_EQ(rows, (std::vector<std::string>{"No Data", "1200 count"}));
}

}  // namespace

}  // namespace entry_test

namespace entry_test {

namespace {

TEST_F(EntryTest, AGlucoseUnitChangeWaitsForDoneAndTheConfirmationWhileAnotherTypesUnitChangesAtATap) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto detail = openDetail(driver, 73, "glucose");
  ASSERT_TRUE(detail);
  ASSERT_TRUE(detail->canSelectUnitsRow());
  auto& units = app->profile()->unitController();
  const std::string stored = units.unitForDisplayType(detail->displayType());
  ASSERT_EQ(stored, "mg/dL");
  const auto open = [&]() -> QMUnitPreferenceViewController* {
    detail->showUnits();
    driver.finishTransitions();
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(detail->presentedViewController());
    return nav ? dynamic_cast<QMUnitPreferenceViewController*>(nav->topViewController()) : nullptr;
  };
  auto screen = open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->requiresChangeConfirmation());
  EXPECT_EQ(screen->title(), "Blood Glucose");
  auto& table = screen->tableView();
  EXPECT_NE(screen->tableViewTitleForFooterInSection(table, 0).value_or("").find("already stored"), std::string::npos);
  ASSERT_TRUE(screen->doneButton());
  EXPECT_FALSE(screen->doneButton()->isEnabled());
  // Another unit and back: Done is off again, and nothing was stored on the way.
  ASSERT_TRUE(driver.tap("id:unit-mmol/L"));
  EXPECT_TRUE(screen->doneButton()->isEnabled());
  EXPECT_EQ(screen->checkedRow(), 1);
  ASSERT_TRUE(driver.tap("id:unit-mg/dL"));
  EXPECT_FALSE(screen->doneButton()->isEnabled());
  ASSERT_TRUE(driver.tap("id:unit-mmol/L"));
  EXPECT_EQ(units.unitForDisplayType(detail->displayType()), "mg/dL");
  // Done asks first; its Cancel keeps the old unit and the screen.
  ASSERT_TRUE(driver.tap("id:unit-done"));
  driver.finishTransitions();
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_NE(driver.alerts()[0].message.value_or("").find("Millimoles per Litre (mmol/L)"), std::string::npos);
  ASSERT_TRUE(driver.pickAlertAction("Cancel"));
  driver.finishTransitions();
  EXPECT_EQ(units.unitForDisplayType(detail->displayType()), "mg/dL");
  EXPECT_TRUE(detail->presentedViewController());
  // The bar's Cancel closes with nothing stored.
  ASSERT_TRUE(driver.tap("id:unit-cancel"));
  driver.finishTransitions();
  EXPECT_FALSE(detail->presentedViewController());
  EXPECT_EQ(units.unitForDisplayType(detail->displayType()), "mg/dL");

  // Again, confirmed: the unit is stored and the screen closes.
  screen = open();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver.tap("id:unit-mmol/L"));
  ASSERT_TRUE(driver.tap("id:unit-done"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Change Units"));
  driver.finishTransitions();
  EXPECT_EQ(units.unitForDisplayType(detail->displayType()), "mmol/L");
  EXPECT_FALSE(detail->presentedViewController());
  leaveDetail(driver);

  // Body mass asks for nothing: its screen is pushed and a tap stores at once.
  detail = openDetail(driver, 22, "weight");
  ASSERT_TRUE(detail && detail->canSelectUnitsRow());
  detail->showUnits();
  driver.finishTransitions();
  auto plain = dynamic_cast<QMUnitPreferenceViewController*>(detail->navigationController()->topViewController());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->requiresChangeConfirmation());
  EXPECT_FALSE(plain->tableViewTitleForFooterInSection(plain->tableView(), 0));
  ASSERT_TRUE(driver.tap("id:unit-lb"));
  EXPECT_EQ(units.unitForDisplayType(detail->displayType()), "lb");
}


TEST_F(EntryTest, AWorkoutsEnergyAndDistanceAreTypedInTheUsersUnitsFollowAChangeAtOnceAndAreStoredInTheStoresOwn) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& units = app->profile()->unitController();
  EXPECT_EQ(units.unitForDistanceType("DistanceWalkingRunning"), "km");
  EXPECT_EQ(units.unitForDistanceType("DistanceSwimming"), "m");
  EXPECT_FALSE(units.setUnitForDistanceType("yd", "DistanceWalkingRunning")) << "a unit the type does not offer";
  ASSERT_TRUE(units.setUnitForDistanceType("mi", "DistanceWalkingRunning"));
  auto detail = openDetail(driver, 72, "workouts");
  ASSERT_TRUE(detail);
  auto entry = openEntry(driver);
  auto* workout = dynamic_cast<QMWorkoutAddDataViewController*>(entry.get());
  ASSERT_TRUE(workout);
  EXPECT_EQ(workout->energyItem().cell()->unitName(), "kcal");
  EXPECT_EQ(workout->distanceItem().cell()->unitName(), "mi");
  // A change made elsewhere while the screen is open renames the row at once.
  auto energy = healthui::SMDisplayTypeController::shared().displayTypeForSampleType("ActiveEnergyBurned");
  ASSERT_TRUE(energy);
  ASSERT_TRUE(units.setUnitForDisplayType("kJ", *energy));
  EXPECT_EQ(workout->energyItem().cell()->unitName(), "kJ");
  // Swimming measures in metres or yards.
  ASSERT_TRUE(tapChoice(*entry, "Swimming"));
  EXPECT_EQ(workout->distanceItem().cell()->unitName(), "m");
  ASSERT_TRUE(tapChoice(*entry, "Running"));
  EXPECT_EQ(workout->distanceItem().cell()->unitName(), "mi");
  driver.typeText("id:entry-Active-Energy", "418.4");
  driver.typeText("id:entry-Distance", "5");
  ASSERT_TRUE(entry->savingEnabled());
  ASSERT_TRUE(driver.tap("id:entry-add"));
  ASSERT_TRUE(saved(driver, entry));
  const std::string distance = run(kTool + " list DistanceWalkingRunning");
  EXPECT_NE(distance.find(" 8046.72 m "), std::string::npos) << distance;
  const std::string burned = run(kTool + " list ActiveEnergyBurned");
  EXPECT_NE(burned.find(" 100 kcal "), std::string::npos) << burned;
  // The choice is kept for the next launch.
  healthui::SMUnitPreferenceController again;
  EXPECT_EQ(again.unitForDistanceType("DistanceWalkingRunning"), "mi");
}

// The workouts' page offers a unit per distance type; a choice there is kept where the
// workouts' screens read it, and the row names it at once.
TEST_F(EntryTest, TheWorkoutsPagePicksEachDistanceTypesUnitAndKeepsIt) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& units = app->profile()->unitController();
  auto detail = openDetail(driver, 72, "workouts");
  ASSERT_TRUE(detail);
  const auto lines = detail->rowLines();
  for (const char* line : {"Walking + Running Distance: Kilometres", "Cycling Distance: Kilometres", "Swimming Distance: Metres"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  // The row of a distance type, as a user's tap selects it (it may lie below the screen).
  auto pick = [&](const std::string& distanceType) {
    const auto& sections = detail->sections();
    for (std::size_t section = 0; section < sections.size(); ++section)
      for (std::size_t row = 0; row < sections[section].size(); ++row)
        if (sections[section][row] == QMDisplayTypeDetailViewController::kDistanceUnitRowPrefix + distanceType) {
          detail->tableViewDidSelectRowAtIndexPath(detail->tableView(), {static_cast<long>(section), static_cast<long>(row)});
          driver.finishTransitions();
          return true;
        }
    return false;
  };
  ASSERT_TRUE(pick("DistanceSwimming"));
  auto swimming = dynamic_cast<QMUnitPreferenceViewController*>(detail->navigationController()->topViewController());
  ASSERT_TRUE(swimming);
  EXPECT_EQ(swimming->title(), "Swimming Distance");
  EXPECT_EQ(swimming->tableViewNumberOfRowsInSection(swimming->tableView(), 0), 2);
  EXPECT_EQ(swimming->selectedRow(), 0);
  ASSERT_TRUE(driver.tap("id:unit-yd"));
  EXPECT_EQ(units.unitForDistanceType("DistanceSwimming"), "yd");
  EXPECT_EQ(swimming->selectedRow(), 1);
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  ASSERT_TRUE(pick("DistanceWalkingRunning"));
  ASSERT_TRUE(driver.tap("id:unit-mi"));
  ASSERT_TRUE(driver.tapBack());
  ASSERT_TRUE(driver.runUntil(
      [&] {
        const auto now = detail->rowLines();
        return std::find(now.begin(), now.end(), "Walking + Running Distance: Miles") != now.end() &&
               std::find(now.begin(), now.end(), "Swimming Distance: Yards") != now.end();
      },
      10));
  // Kept in the device settings for the next launch (and for the workouts' screens).
  healthui::SMUnitPreferenceController again;
  EXPECT_EQ(again.unitForDistanceType("DistanceWalkingRunning"), "mi");
  EXPECT_EQ(again.unitForDistanceType("DistanceCycling"), "km");
  EXPECT_EQ(again.unitForDistanceType("DistanceSwimming"), "yd");
}

}  // namespace

}  // namespace entry_test
