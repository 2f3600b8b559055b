// Storlane over a scripted health store: the size it reports for each kind of answer (and
// for none), and the erase from its page.
#include <gtest/gtest.h>

#include "bundles/plug-ins/Storlane/QMWellnessUsageDetailController.h"
#include "bundles/plug-ins/Storlane/QMWellnessUsageStorageReporter.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/storageusage/testing/StorageList.h"
#include "platform/ui/Application.h"

namespace storlane {
namespace {

namespace ps = platform::settings;
namespace su = platform::storageusage;
namespace ui = platform::ui;

// A health store that answers as the test says, or holds the answer.
struct ScriptedStore {
  // Holds each unanswered size callback in the order asked, so a test decides when the answer
  // comes, if at all, and reaches a query by index or with back().
  std::vector<QMWellnessStore::SizeAnswer> sizeQueries;
  std::vector<std::int64_t> eraseOptions;
  std::vector<QMWellnessStore::EraseAnswer> erases;
  // Both lambdas keep a pointer to this object, so the script has to outlive the store it hands
  // out and must not be moved or copied meanwhile.
  QMWellnessStore store() {
    QMWellnessStore s;
    s.directorySize = [this](QMWellnessStore::SizeAnswer answer) { sizeQueries.push_back(std::move(answer)); };
    s.obliterate = [this](std::int64_t options, QMWellnessStore::EraseAnswer answer) {
      eraseOptions.push_back(options);
      erases.push_back(std::move(answer));
    };
    return s;
  }
};

// Member order matters here: scripted_ is built before reporter_, which takes its store, and is
// destroyed after reporter_ lets go of it.
class StorlaneTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock_;
  ScriptedStore scripted_;
  std::shared_ptr<QMWellnessUsageStorageReporter> reporter_ = QMWellnessUsageStorageReporter::create(scripted_.store());
  int changes_ = 0;
  // Counts the reporter's change notices, so a test can tell one that was sent from one that was
  // held back.
  void SetUp() override { reporter_->setChangeHandler([this] { ++changes_; }); }
};

// Runs a table of answers, with a new script and reporter for each row, so that no size or error
// carries over from the row before.
TEST_F(StorlaneTest, ReportsWhatTheStoreAnswersAndNeverAnUnreadStoreAsEmpty) {
  const platform::Error broken = platform::Error::withDescription("com.orvek.healthd", 5, "disk I/O error");
  struct Case {
    const char* what;
    std::optional<std::int64_t> bytes;
    std::optional<platform::Error> error;
    double size;
    bool unreadable;
  } cases[] = {
      {"a size", 4'200'000, std::nullopt, 4'200'000, false},
      {"an error with a size: the size counts", 3'100'000, broken, 3'100'000, false},
      {"neither size nor error: 0 bytes", std::nullopt, std::nullopt, 0, false},
      {"an error without a size", std::nullopt, broken, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStore store;
    auto reporter = QMWellnessUsageStorageReporter::create(store.store());
    // Asking for the apps is what puts the query in the script; the record that comes back at once
    // has no category, because nothing has answered yet.
    auto app = reporter->usageBundleApps()[0];
    EXPECT_EQ(app->bundleIdentifier(), "com.orvek.Viduva");
    EXPECT_TRUE(reporter->isGathering());
    EXPECT_TRUE(app->categories.empty());
    ASSERT_EQ(store.sizeQueries.size(), 1u);
    store.sizeQueries[0](c.bytes, c.error);
    // The answer takes effect through queued work, so the queue is drained before the results are
    // read.
    clock_.runUntilIdle();
    EXPECT_FALSE(reporter->isGathering());
    app = reporter->usageBundleApps()[0];
    EXPECT_EQ(app->totalSize, c.size);
    EXPECT_EQ(reporter->usageError().has_value(), c.unreadable);
    // Size 0 alone does not tell the last two rows apart. An empty answer gives a DATA category of
    // 0 bytes and no error; an error without a size gives an error and no category at all.
    if (c.unreadable) {
      EXPECT_TRUE(app->categories.empty());
      continue;
    }
    ASSERT_EQ(app->categories.size(), 1u);
    EXPECT_EQ(app->categories[0]->identifier(), "DATA");
    EXPECT_EQ(app->categories[0]->name(), QMLocalizedString("DATA"));
    EXPECT_EQ(reporter->sizeForCategory(*app->categories[0]), c.size);
    // The host may not delete the category itself; erasing goes through the button on the detail
    // page, tested at the end.
    EXPECT_FALSE(reporter->allowDeletionForCategory(*app->categories[0]));
  }
}

TEST_F(StorlaneTest, AStoreThatDoesNotAnswerTimesOutAndALateAnswerStillCounts) {
  // The category is made by hand with no app behind it, which shows that the size is found for a
  // category the reporter did not create.
  auto category = su::PSUsageBundleCategory::categoryNamed("Health Data", "DATA", nullptr);
  EXPECT_EQ(reporter_->sizeForCategory(*category), 0) << "before the first query";
  reporter_->usageBundleApps();
  // Stops one unit short of the limit, where the reporter must still be waiting; the next advance
  // of 1 lands exactly on kQMWellnessSizeWait and ends the wait.
  clock_.advance(kQMWellnessSizeWait - 1);
  EXPECT_TRUE(reporter_->isGathering());
  clock_.advance(1);
  EXPECT_FALSE(reporter_->isGathering());
  ASSERT_TRUE(reporter_->usageError());
  EXPECT_EQ(reporter_->usageError()->description().find("timed out") != std::string::npos, true);
  // The timeout counts as a change. The late answer then makes it 2, and the repeated answer must
  // leave it at 2.
  EXPECT_EQ(changes_, 1);
  // The store answers after all: the slot it writes is still there, and the size counts.
  scripted_.sizeQueries[0](2'000'000, std::nullopt);
  clock_.runUntilIdle();
  EXPECT_FALSE(reporter_->usageError());
  EXPECT_EQ(reporter_->sizeForCategory(*category), 2'000'000);
  EXPECT_EQ(changes_, 2);
  // The same answer again tells nobody: the host's reload does not go round for ever.
  reporter_->usageBundleApps();
  // Uses back() to answer the newest query, whatever its index is by now.
  scripted_.sizeQueries.back()(2'000'000, std::nullopt);
  // Moves one unit past the limit, so a timer left over from the answered query would have fired
  // by the checks below.
  clock_.advance(kQMWellnessSizeWait + 1);
  EXPECT_EQ(changes_, 2);
  // An answer that came never times out afterwards.
  EXPECT_FALSE(reporter_->usageError());
}

using platform::storageusage::testing::StorageList;

// Drives the page in a real window and navigation stack: cancel first, then an erase that fails,
// then one that works, with the store answering by hand at each step.
TEST_F(StorlaneTest, TheErasePageAsksFirstAndRefreshesTheSizeWhetherOrNotTheEraseWorked) {
  // Registration comes first because the entry row below names the page by its class, and the
  // controller is made from that row.
  QMWellnessRegisterClasses();
  auto apps = reporter_->usageBundleApps();
  scripted_.sizeQueries[0](9'000'000, std::nullopt);
  clock_.runUntilIdle();
  auto app = reporter_->usageBundleApps()[0];
  auto parent = std::make_shared<StorageList>();
  auto navigation = std::make_shared<ui::UINavigationController>(parent);
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  auto entry = ps::PSSpecifier::preferenceSpecifierNamed("Viduva Details", parent, "", "",
                                                          reporter_->usageDetailControllerClassForUsageBundleApp(*app), ps::PSLinkCell);
  // The row carries this very app record, so the size checked through app at the end is the one
  // the page and the reporter updated.
  entry->setObject(su::PSUsageBundleAppKey, app);
  auto detail = std::dynamic_pointer_cast<QMWellnessUsageDetailController>(parent->controllerForSpecifier(entry));
  ASSERT_TRUE(detail);
  parent->showController(detail, false);
  navigation->finishTransition();
  // Drains the queue, completes running animations, then drains again for work that their
  // completions have posted.
  auto settle = [&] {
    clock_.runUntilIdle();
    ui::UIViewAnimator::shared().finishAll();
    clock_.runUntilIdle();
  };
  settle();
  std::vector<std::string> names;
  // Positions matter later: row 2 is the unnamed group whose footer tells how the erase went, and
  // row 3 is the button.
  for (const auto& row : detail->specifiers()) names.push_back(row->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Viduva Details", "Health Data", "", "Delete Health Data"}));

  // Presses the button and picks an action from the sheet: 0 cancels, 1 erases. It returns nothing
  // because the ASSERT macros need a void function.
  auto confirm = [&](std::size_t action) {
    detail->specifierForID(kQMWellnessDeleteButtonID)->performButtonAction();
    settle();
    auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(detail->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->preferredStyle(), ui::UIAlertControllerStyle::ActionSheet);
    EXPECT_EQ(alert->message(), QMLocalizedString("DELETE_HEALTH_DATA_MESSAGE_PHONE"));
    ASSERT_EQ(alert->actions().size(), 2u);
    alert->chooseAction(*alert->actions()[action]);
    settle();
  };
  confirm(0);
  EXPECT_TRUE(scripted_.erases.empty()) << "cancel erases nothing";

  // A failed erase is shown, and the size is asked again all the same.
  confirm(1);
  ASSERT_EQ(scripted_.eraseOptions, std::vector<std::int64_t>{1});
  // Counted before the erase is answered, so asked + 1 proves that the failure itself caused one
  // more size query.
  const std::size_t asked = scripted_.sizeQueries.size();
  scripted_.erases[0](false, platform::Error::withDescription("com.orvek.healthd", 5, "disk full"));
  settle();
  auto failure = std::dynamic_pointer_cast<ui::UIAlertController>(detail->presentedViewController());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title(), "Health Data Not Deleted");
  ASSERT_EQ(scripted_.sizeQueries.size(), asked + 1);
  // The failure alert is closed and the same 9'000'000 bytes come back, so the footer alone tells
  // that nothing was erased.
  failure->chooseAction(*failure->actions()[0]);
  scripted_.sizeQueries.back()(9'000'000, std::nullopt);
  settle();
  EXPECT_EQ(detail->specifiers()[2]->property(ps::PSFooterTextGroupKey).stringValue(), "Health data not erased.");

  // A successful erase: the new size reaches the app record, the row and the parent.
  confirm(1);
  ASSERT_EQ(scripted_.erases.size(), 2u);
  scripted_.erases[1](true, std::nullopt);
  settle();
  // Zeroed just before the new size arrives, so the earlier steps' reloads cannot satisfy the
  // check below.
  parent->reloads = 0;
  scripted_.sizeQueries.back()(40'960, std::nullopt);
  settle();
  EXPECT_EQ(app->totalSize, 40'960);
  EXPECT_EQ(entry->property(kQMWellnessTotalSizeKey).doubleValue(), 40'960);
  EXPECT_GE(parent->reloads, 1);
  EXPECT_FALSE(detail->presentedViewController());
  EXPECT_EQ(detail->specifiers()[2]->property(ps::PSFooterTextGroupKey).stringValue(), "Health data erased.");
  // The window goes before the navigation it shows, and the shared animator is reset so that
  // nothing pending reaches another test.
  window.reset();
  navigation.reset();
  ui::UIViewAnimator::shared().reset();
}

}  // namespace
}  // namespace storlane
