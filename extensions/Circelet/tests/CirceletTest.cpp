// Circelet's components with a scripted health store, a key bag set by the test and a
// host context that records what the widget asks of it; the view runs in a window of the
// UI driver on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "extensions/Circelet/FWActivityTodayWidgetViewController.h"
#include "platform/base/Files.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace circelet {
namespace {

namespace ui = platform::ui;
namespace widgets = platform::widgets;
using ui::testing::AppDriver;

class FakeStore : public FWActivityWidgetHealthStore {
 public:
  struct Query : FWActivitySummaryQuery {
    SummaryUpdate update;
    bool stopped = false;
    std::string description() const override { return "<fake query>"; }
  };
  // Records the options and reports success inside the call, so a test never has to wait for the
  // sync; the number of entries in syncOptions is the number of syncs asked for.
  void syncHealthDataWithPairedDevice(std::int64_t options, SyncCompletion completion) override {
    syncOptions.push_back(options);
    completion(true, std::nullopt);
  }
  // Making a query does not start it. It enters the executed list in executeQuery, so the tests
  // can read the size of that list as the number of queries started.
  std::shared_ptr<FWActivitySummaryQuery> currentActivitySummaryQuery(SummaryUpdate update) override {
    auto query = std::make_shared<Query>();
    query->update = std::move(update);
    return query;
  }
  void executeQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) override {
    // The downcast relies on each query having been made by this fake's own
    // currentActivitySummaryQuery; a query of another type would be undefined behaviour here and
    // in stopQuery.
    executed.push_back(std::static_pointer_cast<Query>(query));
  }
  void stopQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) override {
    // Sets a flag and keeps the closure, and deliver() does not look at the flag. A test checks
    // the flag to see that the widget really stopped its query.
    std::static_pointer_cast<Query>(query)->stopped = true;
  }
  std::string currentUserWheelchairLocalizationKeySuffix() const override { return wheelchairLocalizationKeySuffix(wheelchair); }
  std::string description() const override { return "<fake store>"; }
  // As the store does: on a queue of its own, here the caller's.
  void deliver(std::optional<FWActivitySummary> summary, std::optional<platform::Error> error = std::nullopt) {
    // A fatal assertion returns from deliver(), which keeps back() from being called on an empty
    // list. The delivery always goes to the query started last.
    ASSERT_FALSE(executed.empty());
    executed.back()->update(summary, error);
  }
  std::size_t running() const {
    std::size_t n = 0;
    for (const auto& q : executed) n += !q->stopped;
    return n;
  }

  std::vector<std::int64_t> syncOptions;
  std::vector<std::shared_ptr<Query>> executed;
  bool wheelchair = false;
};

// The test sets the state and posts the notification as two separate steps: changing state alone
// tells nobody, and a listener reads whatever state holds at the moment it asks.
class FakeKeyBag : public FWKeyBag {
 public:
  bool isFormattedForContentProtection() const override { return formatted; }
  int lockState() const override { return state; }
  std::string lockStateNotificationName() const override { return "com.example.circelet-test.lock"; }
  bool formatted = true;
  int state = 0;
};

class FakeContext : public widgets::NCExtensionContext {
 public:
  ui::CGSize widgetMaximumSizeForDisplayMode(widgets::NCWidgetDisplayMode mode) const override {
    return {375, mode == widgets::NCWidgetDisplayModeExpanded ? 330.0 : 110.0};
  }
  widgets::NCWidgetDisplayMode widgetActiveDisplayMode() const override { return widgets::NCWidgetDisplayModeCompact; }
  void setWidgetLargestAvailableDisplayMode(widgets::NCWidgetDisplayMode mode) override { largestSets.push_back(mode); }
  widgets::NCWidgetDisplayMode widgetLargestAvailableDisplayMode() const override { return widgets::NCWidgetDisplayModeCompact; }
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    opened.push_back(url);
    if (completion) completion(true);
  }
  std::vector<std::string> opened;
  std::vector<widgets::NCWidgetDisplayMode> largestSets;
};

// The exercise goal is fixed at 30 and the stand goal at 12, which is why the expected lines end
// in "/30MIN" and "/12HRS". The wheelchair default of 1 means no, so the ordinary Stand title
// applies unless a test passes 2.
FWActivitySummary summaryOf(double kcal, double kcalGoal, double minutes, double hours, std::int64_t wheelchair = 1) {
  FWActivitySummary s;
  s.day.cacheIndex = 20833;
  s.day.activeEnergy = kcal;
  s.day.activeEnergyGoal = kcalGoal;
  s.day.exerciseMinutes = minutes;
  s.day.exerciseGoal = 30;
  s.day.standHours = hours;
  s.day.standGoal = 12;
  s.wheelchairUse = wheelchair;
  return s;
}

class CirceletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::notify::useInProcess();
    namespace fs = std::filesystem;
    // The widget's own bundle, for its texts.
    const fs::path installed = platform::files::devicePath("/System/Library/TodayWidgets/Circelet.appex");
    // The recursive copy creates the bundle's own folder but not the folders above it, so these
    // have to exist first. The copy throws if a file is already present at the target.
    fs::create_directories(installed.parent_path());
    fs::copy(fs::path(TODAY_WIDGETS_DIR) / "Circelet.appex", installed, fs::copy_options::recursive);
    ASSERT_TRUE(platform::bundle::Bundle::bundleWithPath("/System/Library/TodayWidgets/Circelet.appex"));
  }

  // The context is set before the controller is shown, so that it is in place when the view loads.
  // A test that wants another lock state at load must set it on keyBag before calling this.
  std::shared_ptr<FWActivityTodayWidgetViewController> show() {
    auto controller = std::make_shared<FWActivityTodayWidgetViewController>(store, keyBag);
    controller->setExtensionContext(context);
    driver.showRootViewController(controller);
    driver.runUntilIdle();
    return controller;
  }

  // Declared first and therefore destroyed last: the driver outlives the store, the key bag and
  // the context.
  AppDriver driver;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeKeyBag> keyBag = std::make_shared<FakeKeyBag>();
  std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();
  std::vector<widgets::NCUpdateResult> answers;
  // Each closure appends to the same list, so the size of answers counts the answers to all update
  // calls of a test, in the order they came. The closure holds the fixture by pointer and must not
  // outlive it.
  widgets::NCWidgetProviding::UpdateCompletion record() {
    return [this](widgets::NCUpdateResult result) { answers.push_back(result); };
  }
};

TEST_F(CirceletTest, TheProviderKeepsOneQueryAndTheLastDelivery) {
  auto provider = FWActivityWidgetDataProvider::initWithHealthStore(store);
  std::vector<std::optional<FWActivitySummary>> first, second;
  std::vector<std::optional<platform::Error>> errors;
  provider->startRefreshingTodayActivitySummaryWithCompletion([&](auto summary, auto error) {
    first.push_back(summary);
    errors.push_back(error);
  });
  // The second start comes while the first query is running. It adds neither a query nor a sync,
  // and its closure is dropped rather than queued, which is why second is still empty after two
  // deliveries.
  provider->startRefreshingTodayActivitySummaryWithCompletion([&](auto summary, auto) { second.push_back(summary); });
  EXPECT_EQ(store->executed.size(), 1u);
  EXPECT_EQ(store->syncOptions, std::vector<std::int64_t>{1});

  store->deliver(summaryOf(310, 450, 22, 7));
  driver.runUntilIdle();
  ASSERT_TRUE(provider->lastActivitySummary());
  EXPECT_EQ(provider->lastActivitySummary()->day.activeEnergy, 310);
  // An empty delivery with an error clears the last summary and passes both on.
  store->deliver(std::nullopt, platform::Error::withDescription("com.example", 9, "store went away"));
  driver.runUntilIdle();
  EXPECT_FALSE(provider->lastActivitySummary());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[1]);
  EXPECT_TRUE(errors[1]);
  EXPECT_TRUE(second.empty());

  // Stop keeps the last summary; a delivery on its way when the query stopped is dropped;
  // a new start asks for a new sync and a new query.
  provider->setLastActivitySummary(summaryOf(1, 2, 3, 4));
  // The order of these steps is the point: the delivery is made first, and the stop follows before
  // the driver has run the main queue. The energy of 5 must then not replace the 1 set by hand,
  // and first stays at two entries.
  store->deliver(summaryOf(5, 6, 7, 8));
  provider->stopRefreshingTodayActivitySummary();
  driver.runUntilIdle();
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(provider->lastActivitySummary()->day.activeEnergy, 1);
  EXPECT_TRUE(store->executed[0]->stopped);
  provider->startRefreshingTodayActivitySummaryWithCompletion([](auto, auto) {});
  EXPECT_EQ(store->executed.size(), 2u);
  EXPECT_EQ(store->syncOptions.size(), 2u);

  // A delivery after the provider is gone does nothing.
  std::weak_ptr<FWActivityWidgetDataProvider> weak = provider;
  // The store still holds the second query and its closure, and that query was not stopped. The
  // weak pointer expires only if the closure does not own the provider, and the late delivery must
  // then find nobody to update.
  provider.reset();
  store->deliver(summaryOf(9, 9, 9, 9));
  driver.runUntilIdle();
  EXPECT_TRUE(weak.expired());
}

// Goes through the states 0 to 7, of which 0 and 3 count as unlocked. The second half separates
// the two ways to learn of a lock: being told through the handler needs a formatted key bag,
// asking deviceIsLocked does not.
TEST_F(CirceletTest, TheListenerCountsOnlyUnlockedAndNoPasscodeAsUnlocked) {
  for (int state = 0; state < 8; ++state)
    EXPECT_EQ(_FWActivityWidgetDeviceUnlockStateListener::isLockedState(state), state != 0 && state != 3) << state;

  // Formatted: each notification reaches the handler with the state read then; unformatted:
  // never, while deviceIsLocked still answers.
  for (bool formatted : {true, false}) {
    auto bag = std::make_shared<FakeKeyBag>();
    bag->formatted = formatted;
    auto listener = _FWActivityWidgetDeviceUnlockStateListener::init(bag);
    std::vector<bool> heard;
    driver.runUntilIdle();
    platform::notify::post(bag->lockStateNotificationName());  // no handler yet: dropped
    driver.runUntilIdle();
    listener->setLockedStateChangedHandler([&](bool locked) { heard.push_back(locked); });
    // The state changes after the handler is set and before the notification is posted, so the
    // handler can hear true only by reading the bag when the notification arrives. The earlier
    // post, made in state 0, must leave no entry in the list.
    bag->state = 1;
    platform::notify::post(bag->lockStateNotificationName());
    driver.runUntilIdle();
    EXPECT_TRUE(listener->deviceIsLocked());
    EXPECT_EQ(heard, formatted ? std::vector<bool>{true} : std::vector<bool>{}) << formatted;
  }
}

TEST_F(CirceletTest, TheRowFollowsTheScreenWidthAndTheLayoutDirection) {
  // Checks both sides of the limit: 374 is still narrow, 375 already has the normal sizes.
  const auto narrow = FWActivityWidgetMetricsForScreenWidth(374), other = FWActivityWidgetMetricsForScreenWidth(375);
  EXPECT_EQ(narrow.ringSide, 66);
  EXPECT_EQ(narrow.preferredContentHeight, 98);
  EXPECT_EQ(other.ringSide, 72);
  EXPECT_EQ(other.preferredContentHeight, 110);
  // Two ties and two plain cases: 12.5 goes down to 12 and 13.5 up to 14, both to the even
  // neighbour, while 0.4 and 29.6 go to the nearest whole number.
  for (auto [value, text] : std::vector<std::pair<double, const char*>>{{12.5, "12"}, {13.5, "14"}, {0.4, "0"}, {29.6, "30"}})
    EXPECT_EQ(FWIntegerString(value), text) << value;

  auto controller = show();
  const auto root = controller->view()->bounds();
  EXPECT_EQ(controller->preferredContentSize.height, 110);
  // The ring is 72 high, so its top lies 36 above the middle. The text starts at 108: the margin
  // of 18, the ring's 72 and the margin again.
  EXPECT_EQ(controller->ringView()->frame(), (ui::CGRect{18, root.height() / 2 - 36, 72, 72}));
  EXPECT_EQ(controller->textContainerView()->frame().minX(), 18 + 72 + 18);
  EXPECT_EQ(controller->textContainerView()->frame().maxX(), root.width());
  controller->view()->setSemanticContentAttribute(ui::UISemanticContentAttribute::ForceRightToLeft);
  // A layout pass is asked for and run at once, so the frames read below are those of the mirrored
  // row. The ring then ends 18 from the right edge, and the text container, which ended at the
  // right edge before, now starts at 0.
  controller->view()->setNeedsLayout();
  controller->view()->layoutIfNeeded();
  EXPECT_EQ(controller->ringView()->frame().maxX(), root.width() - 18);
  EXPECT_EQ(controller->textContainerView()->frame().minX(), 0);
  EXPECT_EQ(controller->ringViewSnapshot()->frame(), controller->ringView()->frame());
}

TEST_F(CirceletTest, TheFitnessHelpersMirrorViewsAndKeepOneLargeFontPerStyle) {
  auto parent = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 300, 100});
  auto a = std::make_shared<ui::UIView>(ui::CGRect{10, 5, 50, 20});
  auto b = std::make_shared<ui::UIView>(ui::CGRect{100, 30, 200, 40});
  parent->addSubview(a);
  parent->addSubview(b);
  // The mirror is taken within the parent's width of 300: the first view moves to 300 - 10 - 50 =
  // 240 and the second to 300 - 100 - 200 = 0. Heights, widths and y positions stay as they were.
  platform::fitnessui::ch_transformViewsForRightToLeftLanguages({a.get(), b.get()});
  EXPECT_EQ(a->frame(), (ui::CGRect{240, 5, 50, 20}));
  EXPECT_EQ(b->frame(), (ui::CGRect{0, 30, 200, 40}));

  const auto large = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline, ui::UIContentSizeCategory::Large);
  // The variable elsewhere starts out holding a font, so that finding it empty at the end proves
  // that the call from the other thread returned none, and not merely that nothing was assigned.
  std::optional<ui::UIFont> onMain, again, elsewhere = large;
  platform::dispatch::Queue::main()->async([&] {
    onMain = platform::fitnessui::ch_largeFontForTextStyle(ui::UIFontTextStyle::Subheadline);
    again = platform::fitnessui::ch_largeFontForTextStyle(ui::UIFontTextStyle::Subheadline);
  });
  driver.runUntilIdle();
  // The join comes before the checks, since the thread writes to a local variable of this test.
  // The two calls on the main queue have finished by then, so a font already kept for the style
  // must still not be handed to another thread.
  std::thread([&] { elsewhere = platform::fitnessui::ch_largeFontForTextStyle(ui::UIFontTextStyle::Subheadline); }).join();
  ASSERT_TRUE(onMain);
  EXPECT_EQ(onMain->pointSize(), large.pointSize());
  EXPECT_EQ(again, onMain);
  EXPECT_FALSE(elsewhere);
}

TEST_F(CirceletTest, TheValueLinesAndTheirConstraints) {
  auto controller = show();
  // No summary yet: the empty value twice and the unit, the unit in small capitals.
  EXPECT_EQ(controller->moveValueLabel()->text(), "--/--KCAL");
  EXPECT_EQ(controller->exerciseValueLabel()->text(), "--/--MIN");
  const auto& runs = controller->standValueLabel()->attributedText().runs();
  ASSERT_GE(runs.size(), 2u);
  // The five characters of "--/--" come before the unit, so the last run starts at 5 and covers
  // the three letters of the unit.
  EXPECT_EQ(runs.back().range, (ui::NSRange{5, 3}));
  EXPECT_EQ(runs.back().attributes.font->featureSettings(), (std::vector<ui::UIFont::FeatureSetting>{{38, 1}}));

  controller->widgetPerformUpdateWithCompletionHandler(record());
  // The energy of 312.4 shows as 312, and 12.5 minutes as 12 because a tie goes to the even
  // number. The store's own wheelchair flag stays false, so the changed Stand title has to come
  // from the 2 in the delivered summary.
  store->deliver(summaryOf(312.4, 450, 12.5, 7, 2));
  driver.runUntilIdle();
  EXPECT_EQ(controller->moveValueLabel()->text(), "312/450KCAL");
  EXPECT_EQ(controller->exerciseValueLabel()->text(), "12/30MIN");
  EXPECT_EQ(controller->standValueLabel()->text(), "7/12HRS");
  EXPECT_EQ(controller->standTitleKey(), "ACTIVITY_RING_TITLE_STAND_WHEELCHAIR");
  EXPECT_EQ(controller->standTitleLabel()->text(), "Roll");

  // Two guide spans of two constraints each and the twenty of the label block; a text-size
  // change replaces the set rather than adding a second.
  EXPECT_EQ(controller->labelConstraints().size(), 24u);
  // Counts what is installed on the views as well as what the controller lists. Were the old set
  // left active after the text-size change, the list would still show 24 while this sum grew.
  const auto installed = controller->textContainerView()->constraints().size() + controller->view()->constraints().size();
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification);
  driver.runUntilIdle();
  EXPECT_EQ(controller->labelConstraints().size(), 24u);
  EXPECT_EQ(controller->textContainerView()->constraints().size() + controller->view()->constraints().size(), installed);
}

// Follows the answers through the life of a query: waiting for the first delivery, running with
// something to show, stopped off screen, and delivering no summary. The count of answers matters
// as much as their values, since a later delivery must not answer a call twice.
TEST_F(CirceletTest, EveryUpdateCallIsAnsweredOnce) {
  auto controller = show();
  // Two calls before the first delivery: both answered by it, and only by it.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  controller->widgetPerformUpdateWithCompletionHandler(record());
  EXPECT_EQ(store->executed.size(), 1u);
  EXPECT_TRUE(answers.empty());
  store->deliver(summaryOf(200, 400, 10, 5));
  driver.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultNewData, widgets::NCUpdateResultNewData}));
  // This delivery changes the labels and nothing else. Both waiting calls were used up by the one
  // before, so the count stays at two while the Move line goes from 200 to 210.
  store->deliver(summaryOf(210, 400, 10, 5));
  driver.runUntilIdle();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(controller->moveValueLabel()->text(), "210/400KCAL");
  // A call while the query runs and has delivered: answered at once from what it shows.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(store->executed.size(), 1u);
  // Going off screen stops the query; a call still waiting then is answered failed.
  controller->beginAppearanceTransition(false, false);
  controller->endAppearanceTransition();
  EXPECT_TRUE(store->executed[0]->stopped);
  controller->widgetPerformUpdateWithCompletionHandler(record());
  EXPECT_EQ(store->executed.size(), 2u);
  controller->beginAppearanceTransition(false, false);
  controller->endAppearanceTransition();
  controller->beginAppearanceTransition(true, false);
  controller->endAppearanceTransition();
  controller->widgetPerformUpdateWithCompletionHandler(record());
  controller->beginAppearanceTransition(false, false);
  controller->endAppearanceTransition();
  EXPECT_EQ(answers.back(), widgets::NCUpdateResultFailed);
  // A day without a summary answers failed and shows the empty texts.
  controller->beginAppearanceTransition(true, false);
  controller->endAppearanceTransition();
  // The number of answers so far is taken here and compared afterwards, so that the check below
  // proves exactly one new answer for this call, whatever the steps above have added.
  const std::size_t before = answers.size();
  controller->widgetPerformUpdateWithCompletionHandler(record());
  store->deliver(std::nullopt);
  driver.runUntilIdle();
  ASSERT_EQ(answers.size(), before + 1);
  EXPECT_EQ(answers.back(), widgets::NCUpdateResultFailed);
  EXPECT_EQ(controller->moveValueLabel()->text(), "--/--KCAL");
}

TEST_F(CirceletTest, LockedItShowsTheLockedTextAndAsksNothing) {
  // Set before show(), so the controller finds the device locked when its view loads and no lock
  // change is involved.
  keyBag->state = 1;
  auto controller = show();
  // Locked at load: the text at once, without a fade.
  EXPECT_TRUE(controller->isDeviceLocked());
  EXPECT_EQ(controller->deviceLockedLabel()->alpha(), 1);
  EXPECT_EQ(controller->textContainerView()->alpha(), 0);
  EXPECT_EQ(controller->deviceLockedLabel()->text(), "Unlock your phone to see today's activity.");
  controller->widgetPerformUpdateWithCompletionHandler(record());
  // While locked, a call is answered at once as new data and no query starts, so the host is not
  // left waiting for a delivery that cannot come.
  EXPECT_EQ(answers, std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultNewData});
  EXPECT_TRUE(store->executed.empty());

  // Unlocking while shown runs the update: a query starts and the metrics come back.
  keyBag->state = 0;
  platform::notify::post(keyBag->lockStateNotificationName());
  driver.runUntilIdle();
  EXPECT_FALSE(controller->isDeviceLocked());
  EXPECT_EQ(store->executed.size(), 1u);
  // The metrics fade in after an unlock, unlike the locked text at load. The virtual clock has to
  // move on by 0.2 seconds before the alpha values reach their ends.
  driver.advance(0.2);
  EXPECT_EQ(controller->textContainerView()->alpha(), 1);
  EXPECT_EQ(controller->deviceLockedLabel()->alpha(), 0);
  // The same state again does nothing.
  platform::notify::post(keyBag->lockStateNotificationName());
  driver.runUntilIdle();
  // Posting again with the state still 0 must not count as an unlock; one that did would run the
  // update a second time.
  EXPECT_EQ(store->executed.size(), 1u);
}

TEST_F(CirceletTest, ATapAnywhereOpensTheActivityApp) {
  auto controller = show();
  EXPECT_EQ(controller->compactSize().height, 110);
  EXPECT_EQ(controller->fullSize().height, 330);
  EXPECT_TRUE(context->largestSets.empty());
  // The point lies well to the right of the ring and near the top, so the tap has to work on the
  // row as a whole and not just on the ring.
  ASSERT_TRUE(driver.tapAt({300, 20}));
  EXPECT_EQ(context->opened, std::vector<std::string>{"activitytoday://home"});
}

}  // namespace
}  // namespace circelet
