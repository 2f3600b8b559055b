// The list page of pairing without the camera: its placeholder row, its refresh while on
// screen, its header's measure and, for the secure path, what the registry found listed
// once per advertised name and never reordered.
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVManualPairingFlowViewController.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;

// A list whose discovery is a script: each refresh takes the next answer.
class ScriptedList : public TRVManualPairingViewController {
 public:
  int begins = 0, ends = 0;
  std::vector<bool> answers;
  std::shared_ptr<UIViewController> pushed = std::make_shared<UIViewController>();

  bool updateDiscoveredDevices() override {
    if (answers.empty()) return false;
    const bool changed = answers.front();
    answers.erase(answers.begin());
    // A refresh that answers NO changes the list all the same, to show the table is not
    // reloaded for it.
    displayedDevices_.assign(changed ? 2 : 3, std::make_shared<platform::registry::ZRMutableDevice>());
    return changed;
  }
  void beginDiscovery() override { ++begins; }
  void endDiscovery() override { ++ends; }
  std::string cellNameForRow(long row) override { return "Row " + std::to_string(row); }
  std::shared_ptr<UIViewController> didSelectRowAtIndexPath(NSIndexPath) override { return pushed; }
};

class ManualPairingListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list = std::make_shared<ScriptedList>();
    list->initWithStyle();
    navigation = std::make_shared<UINavigationController>(list);
    driver.showRootViewController(navigation);
    driver.finishTransitions();
  }
  platform::ui::testing::AppDriver driver;
  std::shared_ptr<ScriptedList> list;
  std::shared_ptr<UINavigationController> navigation;
};

TEST_F(ManualPairingListTest, NothingFoundShowsOneInertRow) {
  auto& table = list->tableView();
  ASSERT_EQ(list->tableViewNumberOfRowsInSection(table, 0), 1);
  auto cell = list->tableViewCellForRowAtIndexPath(table, {0, 0});
  EXPECT_EQ(cell->textLabel()->text(), "");
  EXPECT_EQ(cell->accessoryType, UITableViewCellAccessoryType::None);
  list->tableViewDidSelectRowAtIndexPath(table, {0, 0});
  driver.finishTransitions();
  EXPECT_EQ(navigation->topViewController(), list.get());
  // The base page's own hooks answer nothing.
  TRVManualPairingViewController base;
  EXPECT_FALSE(base.updateDiscoveredDevices());
  EXPECT_EQ(base.cellNameForRow(0), "");
  EXPECT_FALSE(base.didSelectRowAtIndexPath({0, 0}));
  EXPECT_FALSE(base.makeHeader());
}

TEST_F(ManualPairingListTest, RefreshRunsWhileOnScreenWithOneTimerAndReloadsOnlyOnAChange) {
  EXPECT_EQ(list->begins, 1);
  list->viewWillAppear(false);
  EXPECT_EQ(list->begins, 2);
  list->answers = {false, true};
  auto& table = list->tableView();
  driver.advance(1.5);
  EXPECT_EQ(table.numberOfRowsInSection(0), 1);
  driver.advance(1.5);
  EXPECT_EQ(table.numberOfRowsInSection(0), 2);
  EXPECT_TRUE(list->answers.empty()) << "one timer, one refresh per period";
  auto cell = list->tableViewCellForRowAtIndexPath(list->tableView(), {0, 0});
  EXPECT_EQ(cell->textLabel()->text(), "Row 0");
  EXPECT_EQ(cell->accessoryType, UITableViewCellAccessoryType::DisclosureIndicator);

  // A page pushed over the list stops discovery; coming back starts it again.
  list->tableViewDidSelectRowAtIndexPath(list->tableView(), {0, 0});
  driver.finishTransitions();
  EXPECT_EQ(list->ends, 1);
  EXPECT_FALSE(list->hasRefreshTimer());
  navigation->popViewControllerAnimated(false);
  driver.finishTransitions();
  EXPECT_EQ(list->begins, 3);
  EXPECT_TRUE(list->hasRefreshTimer());
}

TEST_F(ManualPairingListTest, TheHeaderMeasuresBothTextsAndPutsTheTitleOnTheLeadingSide) {
  TRVSecurePairingHeader header;
  header.setUp();
  const double width = 320;
  const double instructions = header.headerLabel()->sizeThatFits({width - 36, 0}).height;
  const double title = header.devices()->sizeThatFits({width - 36, 0}).height;
  const double scale = UIScreen::mainScreen().scale();
  EXPECT_DOUBLE_EQ(header.sizeThatFits({width, 0}).height, std::ceil((instructions + title + 55) * scale) / scale);
  header.setFrame({0, 0, width, 200});
  header.layoutSubviews();
  EXPECT_DOUBLE_EQ(header.devices()->frame().minX(), 18);
  EXPECT_DOUBLE_EQ(header.devices()->frame().minY(), header.headerLabel()->frame().maxY() + 30);
  header.setSemanticContentAttribute(UISemanticContentAttribute::ForceRightToLeft);
  header.layoutSubviews();
  EXPECT_DOUBLE_EQ(header.devices()->frame().maxX(), width - 18);
}

// The secure list over a scripted discovery.
class FoundList : public TRVSecurePairingViewController {
 public:
  FoundList() : TRVSecurePairingViewController(TRVAppServices{}) {}
  std::vector<ZRDevice> found;
  std::vector<ZRDevice> discoveredDevices() const override { return found; }
};

ZRDevice wrist(const std::string& advertised) {
  namespace reg = platform::registry;
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(platform::Uuid::random()));
  if (!advertised.empty()) {
    properties[reg::ZRDevicePropertyAdvertisedName] = reg::ZRDevicePropertyDiffType::set(platform::Value(advertised));
  }
  auto device = std::make_shared<reg::ZRMutableDevice>();
  device->applyDiff(reg::ZRDeviceDiffType::set(std::move(properties))->diff());
  return device;
}

TEST(SecurePairingListTest, EachAdvertisedNameIsListedOnceInTheOrderFound) {
  FoundList list;
  const auto heron = wrist("Heron-v2"), twin = wrist("Heron-v2"), nameless = wrist(""), wren = wrist("Wren");
  list.found = {heron, nameless, twin};
  ASSERT_TRUE(list.updateDiscoveredDevices());
  EXPECT_EQ(list.displayedDevices(), std::vector<ZRDevice>{heron});
  EXPECT_FALSE(list.updateDiscoveredDevices());
  // What discovery no longer finds stays, and the newcomer goes last.
  list.found = {wren, twin};
  ASSERT_TRUE(list.updateDiscoveredDevices());
  EXPECT_EQ(list.displayedDevices(), (std::vector<ZRDevice>{heron, wren}));
  // A row names the advertisement's device name, without its pairing version; a name
  // that is no pairing advertisement is shown whole.
  const std::string heronRow = list.cellNameForRow(0), wrenRow = list.cellNameForRow(1);
  EXPECT_NE(heronRow.find("Heron"), std::string::npos) << heronRow;
  EXPECT_EQ(heronRow.find("-v2"), std::string::npos) << heronRow;
  EXPECT_NE(wrenRow.find("Wren"), std::string::npos) << wrenRow;
  EXPECT_EQ(list.cellNameForRow(2), "");
}

}  // namespace
}  // namespace vazuda
