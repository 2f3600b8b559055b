// Stovelle's page of the backups opened from a storage list, over an in-process backup
// service: its rows and cell, the remove-all button and its confirmation, and deletion of
// single rows in editing mode.
#include "bundles/plug-ins/Stovelle/ZBUsageDetailController.h"

#include <gtest/gtest.h>

#include <set>

#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/storageusage/testing/StorageList.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ui/Application.h"

namespace stovelle::zb_usage_detail_controller {
namespace {

namespace bk = platform::backup;
namespace ps = platform::settings;
namespace su = platform::storageusage;
namespace ui = platform::ui;
using I = bk::ZBServerInterface;

// Makes a record with a random identifier, so two backups of the same name stay distinct, and with
// a fixed modification date. Product type and material are parameters because the row's
// description is worked out from them.
bk::ZBBackup Backup(const std::string& name, std::uint64_t size, const std::string& productType, std::int64_t material) {
  bk::ZBBackup b;
  b.uuid = platform::Uuid::random();
  b.name = name;
  b.sizeInBytes = size;
  b.systemVersion = "4.0";
  b.productType = productType;
  b.topEnclosureMaterial = platform::Value(material);
  b.lastModificationDate = platform::Date::fromUnixTime(1'790'000'000);
  return b;
}

using platform::storageusage::testing::StorageList;

// Runs the page, its reporter and a fake backup service on a manual clock. A test fills backups_
// and failing_ first, calls Open(), acts on detail_, and then drives the clock until the effect
// shows. The clock is declared first, so it is destroyed after the members that may still have
// work queued on it.
class DetailTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock_;
  platform::ipc::testing::FakeService<I> service_;
  std::vector<bk::ZBBackup> backups_;
  std::set<std::string> failing_;  // backup identifiers whose deletion fails
  std::optional<platform::Error> listError_;
  // Identifiers in the order the service deleted them; a refused deletion is not recorded.
  std::vector<std::string> deleted_;
  std::shared_ptr<ZBUsageStorageReporter> reporter_;
  std::shared_ptr<StorageList> parent_;
  std::shared_ptr<ui::UINavigationController> navigation_;
  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<ZBUsageDetailController> detail_;

  void SetUp() override {
    // The storage entry names the page's class by a string, so the classes have to be registered
    // before Open() asks for a controller.
    ZBUsageRegisterClasses();
    service_.on(I::kListBackups, [this](platform::ipc::RequestFor<I::kListBackups> request) {
      // The records are taken from backups_ when the request is handled, so changes made to it
      // after Open() has listed do not reach the reporter.
      std::vector<platform::Dictionary> records;
      for (const auto& b : backups_) records.push_back(b.toDictionary());
      request.replyError(listError_, listError_ ? std::vector<platform::Dictionary>{} : records);
    });
    // A backup named in failing_ is answered with an error and stays in backups_, which lets one
    // test mix deletions that succeed with one that does not.
    service_.on(I::kDeleteBackup, [this](platform::ipc::RequestFor<I::kDeleteBackup> request, std::optional<platform::Uuid> id) {
      if (id && failing_.count(id->string()))
        return request.replyError(platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorDamagedBackup, "in use"));
      if (id) {
        deleted_.push_back(id->string());
        // The service's own list shrinks too, so a later listing would agree with what was
        // deleted.
        std::erase_if(backups_, [&](const bk::ZBBackup& b) { return b.uuid == *id; });
      }
      request.replyError(std::nullopt);
    });
  }
  // The window goes before the navigation controller it shows. The animator is shared by the whole
  // process, so it is reset here to keep animations from running on into the next test.
  void TearDown() override {
    window_.reset();
    navigation_.reset();
    ui::UIViewAnimator::shared().reset();
  }

  // Queued work can start animations and transitions, and finishing those can queue more work. The
  // clock therefore runs both before and after them; with a single run, the completions' own work
  // would still be pending.
  void Settle() {
    clock_.runUntilIdle();
    ui::UIViewAnimator::shared().finishAll();
    if (navigation_) navigation_->finishTransition();
    clock_.runUntilIdle();
  }

  // The page as the storage list opens it from the app's entry.
  void Open() {
    // The factory ties the reporter's client to the fake service while keeping the queue the
    // reporter passes in, so answers arrive where the reporter expects them.
    reporter_ = ZBUsageStorageReporter::create([this](std::shared_ptr<platform::dispatch::Queue> queue) {
      return bk::ZBManager::initWithClient(service_.client(), std::move(queue));
    });
    // The app has no categories while the listing is under way, so the app is fetched only after
    // the clock has carried the answer in.
    ASSERT_TRUE(clock_.runUntil([&] { return !reporter_->isGathering(); }));
    auto app = reporter_->usageBundleApps()[0];
    parent_ = std::make_shared<StorageList>();
    navigation_ = std::make_shared<ui::UINavigationController>(parent_);
    window_ = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    auto entry = ps::PSSpecifier::preferenceSpecifierNamed("Vazuda Details", parent_, "", "",
                                                            reporter_->usageDetailControllerClassForUsageBundleApp(*app), ps::PSLinkCell);
    // The app travels to the page on the entry, as an object under this key, and is set before the
    // page is made from the entry.
    entry->setObject(su::PSUsageBundleAppKey, app);
    detail_ = std::dynamic_pointer_cast<ZBUsageDetailController>(parent_->controllerForSpecifier(entry));
    ASSERT_TRUE(detail_);
    parent_->showController(detail_, false);
    Settle();
    ASSERT_EQ(navigation_->viewControllers().back(), detail_);
    // Opening the page may itself reload the list. Counting from zero here means that a test's
    // reload count covers only what it did afterwards.
    parent_->reloads = 0;
  }

  // Names of all rows, groups and button included: two backups give five names, the unnamed group
  // before the button showing as an empty string.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& row : detail_->specifiers()) names.push_back(row->name());
    return names;
  }
  // Null when nothing is presented or when what is presented is not an alert. The controller is a
  // parameter because a failure is shown on the page while it stays open, but on the storage list
  // once the page has closed.
  std::shared_ptr<ui::UIAlertController> Alert(ui::UIViewController& on) {
    return std::dynamic_pointer_cast<ui::UIAlertController>(on.presentedViewController());
  }
};

TEST_F(DetailTest, ListsTheBackupsLargestFirstAndDisablesRemoveAllWhileEditing) {
  // The smaller backup is given first, so the expected order can only come from sorting by size.
  backups_ = {Backup("Orlem", 5'000'000, "Kivra4,2", 2), Backup("Tavish", 9'000'000, "Kivra4,1", 1)};
  Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Backups", "Tavish", "Orlem", "", "Remove All Backups"}));
  const auto& rows = detail_->specifiers();
  EXPECT_EQ(rows[1]->property(ps::PSCellClassKey).stringValue(), kZBUsageTableViewCellClass);
  ASSERT_TRUE(rows[1]->object<bk::ZBBackup>(kZBUsageBackupPropertyKey));
  EXPECT_EQ(rows[1]->object<bk::ZBBackup>(kZBUsageBackupPropertyKey)->name, "Tavish");
  // Equal data pointers mean that the second call handed out the same array and did not build the
  // rows again.
  EXPECT_EQ(detail_->specifiers().data(), rows.data()) << "built once";

  auto button = detail_->specifierForID(kZBUsageDeleteButtonID);
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(detail_->editButtonShown());
  // The same button object is checked before, during and after editing, so its state has to change
  // in place and come back when editing ends.
  detail_->setEditing(true, false);
  EXPECT_FALSE(button->isEnabled());
  detail_->setEditing(false, false);
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(DetailTest, ARowShowsNameDescriptionAndSizeAndAReusedRowNothingLeftOver) {
  backups_ = {Backup("Tavish", 9'000'000, "Kivra4,2", 2)};
  Open();
  auto row = detail_->specifiers()[1];
  auto cell = std::dynamic_pointer_cast<ZBUsageTableViewCell>(ps::PSTableCell::cellForSpecifier(row, "backup"));
  ASSERT_TRUE(cell);
  cell->refreshCellContentsWithSpecifier(row);
  EXPECT_EQ(cell->nameLabel().text(), "Tavish");
  EXPECT_EQ(cell->descriptionLabel().text(), ZBUsageDescription(*row->object<bk::ZBBackup>(kZBUsageBackupPropertyKey)));
  EXPECT_NE(cell->descriptionLabel().text().find("Regular case Stainless Steel"), std::string::npos) << cell->descriptionLabel().text();
  // Sizes are shown in decimal units: 9,000,000 / 1,000,000 gives 9.0, where a division by
  // 1,048,576 would give about 8.6.
  EXPECT_EQ(cell->sizeLabel().text(), "9.0 MB");
  // An undescribed device: the date alone.
  EXPECT_EQ(ZBUsageDescription(Backup("Quill", 1, "", 0)).find("\u00b7"), std::string::npos);
  // With a description the name's baseline sits on the middle, the description below it.
  EXPECT_EQ(cell->textBottomConstraint()->firstAttribute(), ui::NSLayoutAttribute::LastBaseline);
  EXPECT_EQ(cell->textBottomConstraint()->secondAttribute(), ui::NSLayoutAttribute::CenterY);
  EXPECT_EQ(cell->textLeadingConstraint()->constant(), 16);
  EXPECT_TRUE(cell->textBottomConstraint()->isActive());

  cell->prepareForReuse();
  EXPECT_EQ(cell->nameLabel().text(), "");
  EXPECT_EQ(cell->descriptionLabel().text(), "");
  EXPECT_EQ(cell->sizeLabel().text(), "");
  // A row without a backup has no description: its name is centred.
  auto old = cell->textBottomConstraint();
  // The earlier constraint is held in old across the refresh. It has to be inactive afterwards,
  // since the name cannot sit by its baseline and by its centre at once.
  auto bare = std::make_shared<ps::PSSpecifier>("Unnamed", ps::PSTitleValueCell);
  cell->refreshCellContentsWithSpecifier(bare);
  EXPECT_EQ(cell->nameLabel().text(), "Unnamed");
  EXPECT_EQ(cell->textBottomConstraint()->firstAttribute(), ui::NSLayoutAttribute::CenterY);
  EXPECT_FALSE(old->isActive());
}

TEST_F(DetailTest, RemoveAllAsksFirstAndCancelLeavesEverything) {
  backups_ = {Backup("Orlem", 5'000'000, "Kivra4,2", 2), Backup("Tavish", 9'000'000, "Kivra4,1", 1)};
  Open();
  detail_->specifierForID(kZBUsageDeleteButtonID)->performButtonAction();
  Settle();
  auto alert = Alert(*detail_);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert, detail_->deleteAllAlertController());
  EXPECT_EQ(alert->preferredStyle(), ui::UIAlertControllerStyle::ActionSheet);
  // The order of the actions matters to these tests, which choose by index: 0 cancels and 1
  // deletes.
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0]->style(), ui::UIAlertActionStyle::Cancel);
  EXPECT_EQ(alert->actions()[1]->style(), ui::UIAlertActionStyle::Destructive);
  alert->chooseAction(*alert->actions()[0]);
  Settle();
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(parent_->reloads, 0);
  EXPECT_EQ(navigation_->viewControllers().back(), detail_);
  EXPECT_EQ(reporter_->usageBundleApps()[0]->categories.size(), 2u);
}

TEST_F(DetailTest, RemoveAllDeletesEveryBackupAndShowsTheOnesThatStayed) {
  backups_ = {Backup("Orlem", 5'000'000, "Kivra4,2", 2), Backup("Tavish", 9'000'000, "Kivra4,1", 1),
              Backup("Quill", 2'000'000, "Kivra4,1", 4)};
  // Identifiers are random, so the failing one is read from the record just made; Quill is the
  // third.
  failing_ = {backups_[2].identifier()};
  Open();
  detail_->showDeleteAllAlert();
  Settle();
  auto alert = Alert(*detail_);
  ASSERT_TRUE(alert);
  alert->chooseAction(*alert->actions()[1]);
  Settle();
  // The parent's reload marks the end of the whole run, after the deletions that succeeded and the
  // one that failed.
  ASSERT_TRUE(clock_.runUntil([&] { return parent_->reloads > 0; }));
  Settle();
  // Three backups less the one refused: a failure does not stop the others from being deleted.
  EXPECT_EQ(deleted_.size(), 2u);
  EXPECT_EQ(navigation_->viewControllers().back(), parent_) << "the page closes";
  // The backups that went leave the storage list; the one that failed stays and is told.
  auto app = reporter_->usageBundleApps()[0];
  ASSERT_EQ(app->categories.size(), 1u);
  EXPECT_EQ(app->categories[0]->name(), "Quill");
  // The page has been closed by now, so the failure is looked for on the storage list.
  auto failure = Alert(*parent_);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message().value_or("").find("1 backup was not removed"), std::string::npos) << failure->message().value_or("");
}

TEST_F(DetailTest, RemoveAllWithNoBackupsDeletesNothingReloadsAndCloses) {
  Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Backups", "", "Remove All Backups"}));
  // Called directly, past the confirmation. With nothing to delete there is no answer to wait for,
  // yet the parent must still reload and the page close.
  detail_->deleteAllBackups();
  ASSERT_TRUE(clock_.runUntil([&] { return parent_->reloads > 0; }));
  Settle();
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(navigation_->viewControllers().back(), parent_);
  EXPECT_FALSE(Alert(*parent_));
}

TEST_F(DetailTest, ARowDeletedInEditingModeGoesOnlyOnceTheServiceDeletedIt) {
  backups_ = {Backup("Orlem", 5'000'000, "Kivra4,2", 2), Backup("Tavish", 9'000'000, "Kivra4,1", 1)};
  // Orlem is first in backups_ but second on the page, as the page sorts by size.
  failing_ = {backups_[0].identifier()};
  Open();
  detail_->setEditing(true, false);
  ui::UITableView& table = *detail_->table();
  // Tavish (row 0 of the first section) goes; Orlem's deletion fails and it stays.
  detail_->tableViewCommitEditingStyle(table, ui::UITableViewCellEditingStyle::Delete, {0, 0});
  // The deletion is only under way here; the clock has not run, so all five rows must still be
  // there.
  EXPECT_EQ(Names().size(), 5u) << "still listed until the service answered";
  ASSERT_TRUE(clock_.runUntil([&] { return parent_->reloads == 1; }));
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Backups", "Orlem", "", "Remove All Backups"}));
  // The same index path now means Orlem, which moved up to row 0 when Tavish left.
  detail_->tableViewCommitEditingStyle(table, ui::UITableViewCellEditingStyle::Delete, {0, 0});
  // The parent reloads after the failed deletion as well, which makes the count 2.
  ASSERT_TRUE(clock_.runUntil([&] { return parent_->reloads == 2; }));
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Backups", "Orlem", "", "Remove All Backups"}));
  auto failure = Alert(*detail_);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title(), "Not Deleted");
  // Only Tavish was recorded as deleted; the refused request added nothing.
  EXPECT_EQ(deleted_.size(), 1u);
  // The header and the button are not rows the user can delete.
  EXPECT_EQ(detail_->editingStyleForSpecifier(*detail_->specifiers()[0]), ui::UITableViewCellEditingStyle::None);
  EXPECT_EQ(detail_->editingStyleForSpecifier(*detail_->specifierForID(kZBUsageDeleteButtonID)), ui::UITableViewCellEditingStyle::None);
}

}  // namespace
}  // namespace stovelle::zb_usage_detail_controller
