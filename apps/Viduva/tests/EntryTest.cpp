// A display type's detail, its data sources and manual entry: the entry cell's text rules,
// the validation ranges and the data sources' ordering rules alone; then Viduva driven by
// the runner's driver against health-service on a private bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDataProviderTableViewCell.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMUnitPreferenceViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Bars.h"
#include "platform/ui/testing/Driver.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
using healthui::SMDisplayType;
using healthui::SMDisplayTypeController;

namespace {

constexpr double kNow = 1'800'000'000;  // the runner's clock: 2027-01-15 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;
std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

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

class EntryTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    QMAppDelegate::registerClass();
  }
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    driver.runUntil([&] { return app->profile()->sampleTypeDateRangeController().hasLoaded(); });
    return app;
  }
  void setServiceSetting(const std::string& key, Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written = UserDefaults::shared().setAppValue(key, std::move(value), health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
  }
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
}
