#include "platform/settings/list/PSListFamily.h"

#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

using ui::NSIndexPath;
using ui::UITableViewCellEditingStyle;

// Favourites: a group of three rows that can be deleted (but "pinned" refuses) and moved.
class Favourites : public PSEditableListController {
 public:
  std::vector<std::string> deleted;

  bool performDeletionActionForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override {
    deleted.push_back(specifier->identifier());
    return specifier->identifier() != "pinned";
  }
  bool canMoveSpecifier(const PSSpecifier&) override { return true; }
  std::optional<std::string> deleteConfirmationTitleForSpecifier(const PSSpecifier&) override { return "Forget"; }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& row : specifiers()) out.push_back(row->identifier());
    return out;
  }

 protected:
  PSSpecifierArray loadSpecifiers() override {
    PSSpecifierArray rows{PSSpecifier::groupSpecifierWithName("Favourites")};
    rows.back()->setIdentifier("favourites");
    for (const char* id : {"north", "pinned", "south"}) {
      rows.push_back(std::make_shared<PSSpecifier>(id, PSLinkCell));
    }
    rows.push_back(PSSpecifier::groupSpecifierWithName("More"));
    rows.back()->setIdentifier("more");
    rows.push_back(std::make_shared<PSSpecifier>("east", PSLinkCell));
    return rows;
  }
};

class PSListFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = notify::useInProcess();
    window_ = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  }
  void TearDown() override { ui::UIViewAnimator::shared().reset(); }
  void show(std::shared_ptr<ui::UIViewController> root) {
    navigation_ = std::make_shared<ui::UINavigationController>(std::move(root));
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }

  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<notify::InProcessCenter> center_;
  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<ui::UINavigationController> navigation_;
};

TEST_F(PSListFamilyTest, EditableListDeletesOnlyWhatItAgreesTo) {
  auto list = std::make_shared<Favourites>();
  show(list);
  ui::UITableView& table = *list->table();
  // Nothing is editable until the list says so.
  list->setEditing(true, false);
  EXPECT_FALSE(table.isEditing());
  EXPECT_FALSE(list->tableViewCanEditRowAtIndexPath(table, NSIndexPath::indexPathForRow(0, 0)));

  list->setEditable(true);
  list->showEditButton(true);
  EXPECT_TRUE(list->navigationItem().rightBarButtonItem());
  list->setEditing(true, false);
  EXPECT_TRUE(table.isEditing());
  EXPECT_EQ(list->tableViewEditingStyleForRowAtIndexPath(table, NSIndexPath::indexPathForRow(1, 0)),
            UITableViewCellEditingStyle::Delete);
  EXPECT_EQ(table.deleteConfirmationTitle(NSIndexPath::indexPathForRow(0, 0)), "Forget");

  table.userCommitEditing(NSIndexPath::indexPathForRow(1, 0));  // pinned: refused
  table.userCommitEditing(NSIndexPath::indexPathForRow(0, 0));  // north
  EXPECT_EQ(list->deleted, (std::vector<std::string>{"pinned", "north"}));
  EXPECT_EQ(list->ids(), (std::vector<std::string>{"favourites", "pinned", "south", "more", "east"}));
  EXPECT_EQ(table.numberOfRowsInSection(0), 2);
  EXPECT_EQ(table.inconsistencyCount(), 0u);

  list->showEditButton(false);
  EXPECT_FALSE(list->navigationItem().rightBarButtonItem());
  list->setEditable(false);
  EXPECT_FALSE(table.isEditing());
}

TEST_F(PSListFamilyTest, EditableListMovesRowsInStepWithTheTable) {
  struct Case {
    NSIndexPath from, to;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {NSIndexPath::indexPathForRow(0, 0), NSIndexPath::indexPathForRow(2, 0),
       {"favourites", "pinned", "south", "north", "more", "east"}},
      {NSIndexPath::indexPathForRow(2, 0), NSIndexPath::indexPathForRow(0, 0),
       {"favourites", "south", "north", "pinned", "more", "east"}},
      // Into the next section, before and after its row.
      {NSIndexPath::indexPathForRow(1, 0), NSIndexPath::indexPathForRow(0, 1),
       {"favourites", "north", "south", "more", "pinned", "east"}},
      {NSIndexPath::indexPathForRow(0, 1), NSIndexPath::indexPathForRow(3, 0),
       {"favourites", "north", "pinned", "south", "east", "more"}},
  };
  for (const Case& c : cases) {
    auto list = std::make_shared<Favourites>();
    show(list);
    list->setEditable(true);
    list->setEditing(true, false);
    EXPECT_TRUE(list->table()->userMovedRow(c.from, c.to));
    EXPECT_EQ(list->ids(), c.ids) << c.from.section << "." << c.from.row << " -> " << c.to.section << "." << c.to.row;
    EXPECT_EQ(list->table()->inconsistencyCount(), 0u);
  }
}

TEST_F(PSListFamilyTest, SetupControllerHandsOnItsRowAndDismissesAsOne) {
  auto presenter = std::make_shared<ui::UIViewController>();
  show(presenter);
  auto page = std::make_shared<PSListController>();
  auto setup = std::make_shared<PSSetupController>(page);
  auto row = std::make_shared<PSSpecifier>("Language", PSLinkCell);
  setup->setParentController(presenter);
  setup->setRootController(presenter);
  setup->setSpecifier(row);
  EXPECT_EQ(page->specifier(), row);
  EXPECT_EQ(page->parentController(), presenter);
  EXPECT_EQ(page->rootController(), presenter);
  EXPECT_TRUE(setup->prefersForcedModalShowViewController());

  navigation_->presentViewController(setup, false);
  ASSERT_EQ(navigation_->presentedViewController(), setup);
  bool dismissed = false;
  setup->dismissAnimated(false, [&] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(navigation_->presentedViewController());
}

TEST_F(PSListFamilyTest, AppListShowsTheAppsSettingsBundleAfterItsOwnRows) {
  class Pane : public PSAppListController {
   protected:
    PSSpecifierArray customSpecifiers() override {
      auto own = std::make_shared<PSSpecifier>("Mirror my phone", PSSwitchCell);
      own->setIdentifier("mirror");
      return {own};
    }
  };
  constexpr const char* kBundle = "/Applications/Tide.app/Settings-Watch.bundle";
  std::filesystem::path dir = files::devicePath(kBundle);
  bundle::testing::writePropertyList(dir / "Info.plist", Dictionary{{bundle::kIdentifierKey, "com.example.tide.watch"}});
  bundle::testing::writePropertyList(
      dir / "Root.plist",
      Dictionary{{"items", Array{Dictionary{{"cell", "PSSwitchCell"}, {"label", "UNITS"}, {"id", "units"},
                                            {"defaults", "com.example.tide"}, {"key", "Metric"}, {"default", true}},
                                 Dictionary{{"cell", "PSLinkCell"}, {"label", "More"}, {"id", "more"},
                                            {"plistName", "More"}}}}});
  bundle::testing::writePropertyList(
      dir / "More.plist", Dictionary{{"items", Array{Dictionary{{"cell", "PSTitleValueCell"}, {"id", "version"}}}}});
  bundle::testing::writePropertyList(dir / "en.lproj" / "Localizable.strings", Dictionary{{"UNITS", "Metric units"}});

  auto pane = std::make_shared<Pane>();
  auto row = std::make_shared<PSSpecifier>("Tide", PSLinkCell);
  row->setProperty(PSBundlePathKey, kBundle);
  pane->setSpecifier(row);
  show(pane);
  ASSERT_EQ(pane->specifiers().size(), 3u);
  EXPECT_EQ(pane->specifiers()[0]->identifier(), "mirror");
  auto units = pane->specifierForID("units");
  ASSERT_TRUE(units);
  EXPECT_EQ(units->name(), "Metric units");
  EXPECT_EQ(units->performGetter(), Value(true));
  units->performSetter(false);
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Metric", "com.example.tide"), Value(false));

  EXPECT_TRUE(pane->table()->userTappedRow(*pane->indexPathForSpecifier(*pane->specifierForID("more"))));
  navigation_->finishTransition();
  ASSERT_EQ(navigation_->viewControllers().size(), 2u);
  auto child = std::dynamic_pointer_cast<PSAppListController>(navigation_->viewControllers().back());
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->specifier()->property(PSDetailPageKey).boolValue(false));
  ASSERT_TRUE(child->specifierForID("version"));

  // A row naming no bundle, or one that is not there, shows only the pane's own rows.
  auto missing = std::make_shared<Pane>();
  auto gone = std::make_shared<PSSpecifier>("Gone", PSLinkCell);
  gone->setProperty(PSBundlePathKey, "/Applications/Gone.app/Settings-Watch.bundle");
  missing->setSpecifier(gone);
  EXPECT_EQ(missing->specifiers().size(), 1u);
}

}  // namespace
}  // namespace platform::settings

namespace platform::settings {
namespace {

std::shared_ptr<PSSpecifier> link(const char* id) {
  auto row = std::make_shared<PSSpecifier>(id, PSLinkCell);
  row->setIdentifier(id);
  return row;
}

TEST_F(PSListFamilyTest, RunsOfRowsGoInAndOutAsOneBatch) {
  auto list = std::make_shared<Favourites>();
  show(list);
  ui::UITableView& table = *list->table();
  table.clearRecordedUpdates();

  list->insertContiguousSpecifiersAtEndOfGroup({link("west"), link("up")}, list->specifierForID("favourites"), true);
  EXPECT_EQ(list->ids(), (std::vector<std::string>{"favourites", "north", "pinned", "south", "west", "up", "more", "east"}));
  list->insertContiguousSpecifiersAfterSpecifier({link("down")}, list->specifierForID("north"));
  EXPECT_EQ(list->ids()[2], "down");
  list->replaceContiguousSpecifiers({list->specifierForID("west"), list->specifierForID("up")}, {link("left")});
  EXPECT_EQ(list->ids(),
            (std::vector<std::string>{"favourites", "north", "down", "pinned", "south", "left", "more", "east"}));
  list->removeContiguousSpecifiers({list->specifierForID("down"), list->specifierForID("left"), link("stranger")});
  EXPECT_EQ(list->ids(), (std::vector<std::string>{"favourites", "north", "pinned", "south", "more", "east"}));
  EXPECT_EQ(table.numberOfRowsInSection(0), 3);
  EXPECT_EQ(table.inconsistencyCount(), 0u);
  bool sawInsert = false, sawDelete = false;
  for (const auto& update : table.recordedUpdates()) {
    sawInsert |= update.kind == ui::UITableView::Update::InsertRows;
    sawDelete |= update.kind == ui::UITableView::Update::DeleteRows;
  }
  EXPECT_TRUE(sawInsert && sawDelete);

  // A run with a group row changes the sections: the table reloads.
  auto extra = PSSpecifier::groupSpecifierWithName("Extra");
  list->insertContiguousSpecifiers({extra, link("x")}, list->specifiers().size());
  EXPECT_EQ(table.numberOfSections(), 3);
  list->performSpecifierUpdates([&] {
    list->removeSpecifier(list->specifierForID("x"), true);
    list->addSpecifier(link("y"), true);
  });
  EXPECT_EQ(table.numberOfRowsInSection(2), 1);
  EXPECT_EQ(table.inconsistencyCount(), 0u);
}

}  // namespace
}  // namespace platform::settings

namespace platform::settings {
namespace {

TEST_F(PSListFamilyTest, ScrollsToADesiredRowOnceShown) {
  class Long : public PSListController {
   protected:
    PSSpecifierArray loadSpecifiers() override {
      PSSpecifierArray rows{PSSpecifier::groupSpecifierWithName("Many")};
      for (int i = 0; i < 60; ++i) {
        rows.push_back(std::make_shared<PSSpecifier>("Row " + std::to_string(i), PSLinkCell));
        rows.back()->setIdentifier("row" + std::to_string(i));
      }
      return rows;
    }
  };
  auto list = std::make_shared<Long>();
  list->setDesiredVerticalContentOffsetItemNamed("row40");  // before it is shown
  show(list);
  navigation_->finishTransition();
  EXPECT_GT(list->verticalContentOffset(), 1000.0);
  list->setDesiredVerticalContentOffset(0);
  EXPECT_EQ(list->verticalContentOffset(), 0.0);
  list->setDesiredVerticalContentOffsetItemNamed("no such row");
  EXPECT_EQ(list->verticalContentOffset(), 0.0);
}

}  // namespace
}  // namespace platform::settings
