// The complications pane as the host loads it: both groups sorted by name, and each move
// between them as the manager's new order, stored and sent as the one key of the list.
#include <gtest/gtest.h>

#include "platform/settings/list/PSListFamily.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/watchface/ZCSSettingsManager.h"

namespace complication_pane_test {
namespace {

namespace ps = platform::settings;
namespace wf = platform::watchface;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// A null name leaves the "name" key out of the dictionary altogether, which is how c.bare gets to
// be the unnamed entry.
Value complication(const char* id, bool active, const char* name = nullptr) {
  Dictionary d{{"identifier", Value(id)}, {"active", Value(active)}};
  if (name) d.set("name", name);
  return Value(std::move(d));
}

// Writes the list and synchronizes it as the stored setting, then clears the journal so that this
// setup write does not turn up in host_.writes() when a test checks it. The ASSERT macros return
// from this helper alone; the caller goes on.
void storeList(Array list) {
  ps::ZPSDomainAccessor accessor("com.orvek.complications");
  ASSERT_TRUE(accessor.setObject("ComplicationSettings", Value(std::move(list))).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  ps::ZPSSyncJournal::shared().clear();
}

// Group rows are included, so one flat list shows both the grouping and the order within each
// group.
std::vector<std::string> rowIDs(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) out.push_back(row->identifier());
  return out;
}

// Gives the manager's own order, not the sorted one of the pane, with "+" for active and "-" for
// inactive: c.moon stored as active reads "c.moon+".
std::vector<std::string> managerOrder() {
  std::vector<std::string> out;
  wf::ZCSSettingsManager::sharedInstance().enumerateComplications(
      [&](wf::ZCSComplication& c, std::size_t, bool&) { out.push_back(c.complicationIdentifier + (c.active ? "+" : "-")); });
  return out;
}

class ComplicationPaneTest : public ::testing::Test {
 protected:
  // The list has to be stored before the pane opens, as the pane is built from it. The stored
  // order is moon, tide, bare, alarm, wind, deliberately unsorted, with both groups mixed.
  void SetUp() override {
    storeList({complication("c.moon", true, "moon"), complication("c.tide", false, "Tide"), complication("c.bare", true),
               complication("c.alarm", true, "Alarm"), complication("c.wind", false, "wind")});
    pane_ = host_.open<ps::PSEditableListController>("Brindlow");
    ASSERT_TRUE(pane_);
    host_.show(pane_);
  }
  // Declared before pane_, so it is destroyed after it: the host outlives the test's hold on the
  // pane.
  ps::testing::PaneTestHost host_;
  std::shared_ptr<ps::PSEditableListController> pane_;
};

TEST_F(ComplicationPaneTest, BothGroupsAreSortedByNameWithTheUnnamedLast) {
  EXPECT_EQ(rowIDs(*pane_), (std::vector<std::string>{"ActiveGroup", "c.alarm", "c.moon", "c.bare", "InactiveGroup", "c.tide",
                                                      "c.wind"}));
  EXPECT_EQ(pane_->specifierForID("InactiveGroup")->name(), "Do Not Include");
  EXPECT_TRUE(pane_->editButtonShown());
  EXPECT_EQ(pane_->editingStyleForSpecifier(*pane_->specifierForID("c.moon")), platform::ui::UITableViewCellEditingStyle::Delete);
  EXPECT_EQ(pane_->editingStyleForSpecifier(*pane_->specifierForID("c.tide")), platform::ui::UITableViewCellEditingStyle::Insert);
  EXPECT_EQ(pane_->editingStyleForSpecifier(*pane_->specifierForID("ActiveGroup")), platform::ui::UITableViewCellEditingStyle::None);
  EXPECT_TRUE(host_.writes().empty());
}

TEST_F(ComplicationPaneTest, ExcludingGoesToTheFirstExcludedPlaceAndIncludingToTheEnd) {
  struct Step {
    const char* id;
    bool include;
    std::vector<std::string> order;
  };
  // The steps build on each other. c.alarm starts at index 3 and moves to index 1, where c.tide
  // was; c.wind is last already, so its flag alone changes; c.moon stands right before the first
  // excluded entry and so keeps index 0.
  const std::vector<Step> steps = {
      // Excluded: to where the first excluded one was (index 1).
      {"c.alarm", false, {"c.moon+", "c.alarm-", "c.tide-", "c.bare+", "c.wind-"}},
      // Included: to the last place.
      {"c.wind", true, {"c.moon+", "c.alarm-", "c.tide-", "c.bare+", "c.wind+"}},
      // Already the first excluded one: from its index to the same.
      {"c.moon", false, {"c.moon-", "c.alarm-", "c.tide-", "c.bare+", "c.wind+"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    // Cleared for each step, so that the checks below prove one write and one sync per move.
    host_.clearJournal();
    pane_->specifierForID(step.id)->performSetter(Value(step.include));
    host_.settle();
    EXPECT_EQ(managerOrder(), step.order);
    EXPECT_EQ(host_.writes(), (std::vector<std::string>{"com.orvek.complications:ComplicationSettings"}));
    EXPECT_EQ(host_.syncs(), (std::vector<std::string>{"com.orvek.complications:ComplicationSettings"}));
  }
  // The stored list is the manager's, read back by the next pane.
  wf::ZCSSettingsManager::sharedInstance().reloadComplications();
  EXPECT_EQ(managerOrder(), steps.back().order);
  // "moon" comes before "Tide" here, which a plain byte comparison would reverse, so this also
  // pins down that sorting ignores case.
  EXPECT_EQ(rowIDs(*pane_), (std::vector<std::string>{"ActiveGroup", "c.wind", "c.bare", "InactiveGroup", "c.alarm", "c.moon",
                                                      "c.tide"}));
}

TEST_F(ComplicationPaneTest, AMoveFromOutsideTheListIsRefusedAndAnEmptyListShowsTheFooter) {
  auto& manager = wf::ZCSSettingsManager::sharedInstance();
  const auto before = managerOrder();
  EXPECT_FALSE(manager.moveComplication(wf::kZCSNotFound, 0));
  // Five entries have the indexes 0 to 4, so 5 is the first one out of range.
  EXPECT_FALSE(manager.moveComplication(0, 5));
  EXPECT_EQ(managerOrder(), before);
  EXPECT_TRUE(host_.writes().empty());

  storeList({});
  manager.reloadComplications();
  // With nothing to list, the inactive group goes too, and the active group remains to carry the
  // footer.
  EXPECT_EQ(rowIDs(*pane_), (std::vector<std::string>{"ActiveGroup"}));
  EXPECT_EQ(pane_->specifierForID("ActiveGroup")->property(ps::PSFooterTextGroupKey), Value("No complications are available."));
  EXPECT_FALSE(pane_->editButtonShown());
}

}  // namespace

}  // namespace complication_pane_test
