// The achievements tab without health-service: the data source's entries, sections, display
// states, unread count and viewed marks over a store stand-in that answers on its own queue,
// the definitions file, the grid's spinner and retry, and the detail's texts.
#include <gtest/gtest.h>

#include <deque>

#include "apps/Fitness/achievements/AchievementsDataSource.h"
#include "apps/Fitness/achievements/AchievementsScreens.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Notifications.h"

namespace fitness_achievements_test {

using namespace fitness;
using platform::health::SMAchievement;
using platform::health::SMAchievementDefinition;

namespace {

constexpr double kJan15 = 1800000000;  // 2027-01-15 08:00 UTC
constexpr double kDay = 86400;

// The extra 3600 seconds put the instant at 01:00 UTC, inside the day and off its boundary:
// dayOf(2016, 6, 20) is 2016-06-20 01:00 UTC.
double dayOf(int y, int m, int d) { return platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(y, m, d), "UTC") + 3600; }

// Requests answered from the fields below copy the field when they are called and deliver the copy
// later from `queue`. A test can therefore change `earned` or `unviewed` after a call without
// altering an answer already on its way.
class FakeStore : public platform::health::SMExtendedHealthStore {
 public:
  // Each request posts to the queue it finds here at that moment, so a test that wants slow
  // answers has to swap the queue before the request is made.
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.achievements.store");
  std::vector<SMAchievementPtr> earned;
  std::vector<std::string> unviewed;
  std::vector<std::string> hidden;
  // An empty list means success, so tests that never touch it get working fetches. Each fetch uses
  // up one entry.
  std::deque<bool> fetchFails;  // the next fetches' outcomes (true: fail)
  bool markFails = false;
  int fetches = 0, hiddenQueries = 0, definitionMarks = 0;
  std::function<void()> unviewedChanged, addedOrRemoved;

  void setUnviewedAchievementDefinitionsChangedHandler(std::function<void()> h) override { unviewedChanged = std::move(h); }
  void setAchievementsAddedOrRemovedHandler(std::function<void()> h) override { addedOrRemoved = std::move(h); }
  void fetchAchievements(std::function<void(std::optional<std::vector<SMAchievementPtr>>, std::optional<platform::Error>)> done) override {
    ++fetches;
    // The outcome is taken and popped at the call, not at delivery, so overlapping fetches use the
    // entries in the order they were asked.
    const bool fail = !fetchFails.empty() && fetchFails.front();
    if (!fetchFails.empty()) fetchFails.pop_front();
    auto list = earned;
    queue->async([done, fail, list] {
      if (fail) done(std::nullopt, platform::Error("test", 1));
      else done(list, std::nullopt);
    });
  }
  void fetchUnviewedAchievementDefinitionIdentifiers(std::function<void(std::vector<std::string>)> done) override {
    auto ids = unviewed;
    queue->async([done, ids] { done(ids); });
  }
  // The identifiers passed in are ignored; the answer is the whole of `hidden`, so a test must put
  // only loaded definitions there if that matters to it.
  void fetchHiddenUnearnedAchievementDefinitionIdentifiersAmongIdentifiers(
      std::vector<std::string>, std::function<void(std::optional<std::vector<std::string>>, std::optional<platform::Error>)> done) override {
    ++hiddenQueries;
    auto h = hidden;
    queue->async([done, h] { done(h, std::nullopt); });
  }
  // A failure here is `false` together with an error. The award mark below fails differently, with
  // a null award and no error, so the data source has to cope with both forms.
  void markAchievementDefinitionIdentifierAlertViewed(const std::string&, std::function<void(bool, std::optional<platform::Error>)> done) override {
    ++definitionMarks;
    const bool fail = markFails;
    queue->async([done, fail] { done(!fail, fail ? std::optional<platform::Error>(platform::Error("test", 2)) : std::nullopt); });
  }
  void markAchievementAsViewed(const SMAchievementPtr& a, std::function<void(SMAchievementPtr, std::optional<platform::Error>)> done) override {
    // The flag is set on a copy, so the award object a test put into `earned` is left as it was.
    // Whoever wants the viewed state must take the returned object.
    auto updated = a->copy();
    updated->viewed = true;
    const bool fail = markFails;
    queue->async([done, updated, fail] { done(fail ? nullptr : updated, std::nullopt); });
  }
  // Progress is the same for any identifier: 4 towards a goal of 7, on an achievement with no
  // earned date.
  void progressAchievementWithIdentifier(const std::string& id, std::function<void(SMAchievementPtr)> done) override {
    queue->async([done, id] {
      auto a = SMAchievement::make(id, std::nullopt, std::nullopt, 0);
      a->setProgressValue(4);
      a->setGoalValue(7);
      done(a);
    });
  }
};

// `type` is the workout type. It matters for per-workout records, where awards of types 13 and 3
// become separate entries; other awards leave it at 0.
SMAchievementPtr award(const std::string& id, double when, std::optional<double> value = std::nullopt, std::uint64_t type = 0) {
  return SMAchievement::make(id, when, value, type);
}

// `order` decides the place within a section. `hidden` is what makes a load ask the store which
// unearned definitions to leave out.
SMAchievementDefinition definition(const std::string& id, const std::string& title, std::int64_t order, bool hidden = false) {
  SMAchievementDefinition d;
  d.identifier = id;
  d.title = title;
  d.displayOrder = order;
  d.hiddenWhileUnearned = hidden;
  return d;
}

struct Fixture : ::testing::Test {
  // Declared first, so it is constructed before the store creates its queue and is destroyed after
  // the store.
  platform::dispatch::testing::ManualClock clock{kJan15};
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  // The data source reads this through a callback, so a test can change it between two loads
  // without making a new data source. The callback holds the fixture's `this`, so a data source
  // must not be asked to load after the fixture is gone.
  std::int64_t displayState = 0;
  std::shared_ptr<SMAchievementDefinitionLoader> loader;

  // Definitions passed as `defs` fill section 1 and those from the `remote` JSON fill section 0. A
  // second call replaces `loader` but keeps the same store and its counters.
  std::shared_ptr<AchievementsViewControllerDataSource> make(std::vector<SMAchievementDefinition> defs,
                                                             std::optional<std::string> remote = std::nullopt) {
    loader = std::make_shared<SMAchievementDefinitionLoader>(std::move(defs), std::move(remote));
    auto ds = AchievementsViewControllerDataSource::create(store, {loader, "UTC", [this] { return displayState; }});
    // Lets the unviewed refresh begun by creation finish here, so a handler set by the test
    // afterwards does not hear of it.
    clock.runUntilIdle();
    return ds;
  }
  // True only when the success callback came and the failure callback did not; a reload that
  // answers neither also counts as failed.
  bool load(AchievementsViewControllerDataSource& ds) {
    bool done = false, failed = false;
    ds.reloadAchievements({}, [&](const std::vector<SMAchievementPtr>&) { done = true; }, [&] { failed = true; });
    // The callbacks write to locals of this method, so the pending work has to run before it
    // returns.
    clock.runUntilIdle();
    return done && !failed;
  }
  // Writes each entry as "identifier:count" in item order, so one comparison checks order,
  // grouping and counts together. A count of 0 marks a placeholder for something not earned.
  std::vector<std::string> titles(const AchievementsViewControllerDataSource& ds, long section) {
    std::vector<std::string> out;
    for (long i = 0; i < ds.numberOfAchievementsInSection(section); ++i) {
      const auto path = NSIndexPath::indexPathForItem(i, section);
      out.push_back(ds.achievementAtIndexPath(path)->definitionIdentifier + ":" +
                    std::to_string(ds.numberOfTimesAchievementAtIndexPathWasEarned(path)));
    }
    return out;
  }
};

using AchievementsDataSourceTest = Fixture;

TEST_F(AchievementsDataSourceTest, EarnedAwardsMergeWithPlaceholdersIntoCountedEntriesInDisplayOrder) {
  const std::string record = "SMAchievementTypeBestDailyCalories", perType = "SMAchievementTypeNewWorkoutRecord",
                    month = "SMAchievementTypeDailyGoalCompleteMonth", goal = "SMAchievementTypeDailyGoalComplete";
  auto ds = make({definition(goal, "Move Goal", 3), definition(record, "New Move Record", 1), definition(perType, "Workout Record", 2),
                  definition(month, "Perfect Month", 4), definition("Untouched", "Untouched", 5)},
                 R"({"definitions": [{"identifier": "ChallengeA", "title": "Challenge A", "displayOrder": 1}]})");
  // Kept in a variable because the test later checks for this very object. It stands between two
  // older awards in the list, so neither the first nor the last one listed would pass for the
  // newest.
  auto latest = award(goal, kJan15 - 1 * kDay);
  // Two records of 700, seven days apart. The older is listed last, so simply keeping the last
  // equal value would put the wrong one on top.
  auto later700 = award(record, kJan15 - 2 * kDay, 700), earlier700 = award(record, kJan15 - 9 * kDay, 700);
  store->earned = {award(goal, kJan15 - 5 * kDay), latest, award(goal, kJan15 - 3 * kDay),
                   award(record, kJan15 - 4 * kDay, 500), later700, earlier700,
                   award(perType, kJan15 - 6 * kDay, 1, 13), award(perType, kJan15 - 7 * kDay, 1, 3),
                   award(month, dayOf(2016, 6, 20)), award(month, dayOf(2019, 6, 20)),
                   award("ChallengeA", kJan15 - kDay)};
  ASSERT_TRUE(load(*ds));
  // The remotely defined challenge has display order 1, as the move record does, yet the two never
  // mix because they are in different sections.
  EXPECT_EQ(titles(*ds, 0), (std::vector<std::string>{"ChallengeA:1"}));
  // Two workout types give two entries and no placeholder; the June 2019 month is past the
  // range, and the month's placeholder (for no month, today being outside the range) stays.
  EXPECT_EQ(titles(*ds, 1), (std::vector<std::string>{record + ":3", perType + ":1", perType + ":1", goal + ":3", month + ":0",
                                                        month + ":1", "Untouched:0"}));
  EXPECT_EQ(ds->achievementAtIndexPath(NSIndexPath::indexPathForItem(3, 1)), latest);
  // Of equal records the later one is on top.
  EXPECT_EQ(ds->achievementAtIndexPath(NSIndexPath::indexPathForItem(0, 1)), later700);
  // The reverse lookup has to agree with the forward one: item 3 follows the record at 0 and the
  // two workout entries at 1 and 2.
  EXPECT_EQ(ds->indexPathOfAchievement(latest), NSIndexPath::indexPathForItem(3, 1));
  // A section that does not exist is empty and gives a null achievement rather than an error.
  EXPECT_EQ(ds->numberOfAchievementsInSection(2), 0);
  EXPECT_EQ(ds->achievementAtIndexPath(NSIndexPath::indexPathForItem(0, 2)), nullptr);
  // Month keys name the month and year; workout variants keep a separator.
  EXPECT_EQ(ds->typeKeyForAchievement(*award(month, dayOf(2016, 5, 20))), month + "-5-2016");
  EXPECT_EQ(ds->typeKeyForAchievement(*award(perType, kJan15, 1, 13)), perType + "#13");
}

TEST_F(AchievementsDataSourceTest, DisplayStatesShowNoneOrEveryAwardAsEarned) {
  std::vector<SMAchievementDefinition> defs;
  // With the month definition below, this makes 51 definitions, so state 1 must show 51
  // placeholders.
  for (int i = 0; i < 50; ++i) defs.push_back(definition("D" + std::to_string(i), "D", i));
  defs.push_back(definition("SMAchievementTypeDailyGoalCompleteMonth", "Perfect Month", 99));
  auto ds = make(defs);
  // One award is really earned, so the zero counts in state 1 show that the state overrides the
  // store.
  store->earned = {award("D1", kJan15)};
  displayState = 1;
  ASSERT_TRUE(load(*ds));
  ASSERT_EQ(ds->numberOfAchievementsInSection(1), 51);
  for (long i = 0; i < 51; ++i) EXPECT_EQ(ds->numberOfTimesAchievementAtIndexPathWasEarned(NSIndexPath::indexPathForItem(i, 1)), 0u);
  displayState = 2;
  ASSERT_TRUE(load(*ds));
  // Every definition earned, a perfect month for each month from May 2015 to December 2018,
  // and the month's placeholder.
  EXPECT_EQ(ds->numberOfAchievementsInSection(1), 50 + 44 + 1);
  // One fewer than the section, 94, because the month's placeholder is not an achievement that can
  // be earned.
  EXPECT_EQ(ds->allPossibleAchievements().size(), 50u + 44u);
}

TEST_F(AchievementsDataSourceTest, HiddenDefinitionsAreAskedOnlyWhenOneHasAPredicate) {
  auto ds = make({definition("A", "A", 1), definition("B", "B", 2)});
  ASSERT_TRUE(load(*ds));
  EXPECT_EQ(store->hiddenQueries, 0);
  EXPECT_EQ(ds->numberOfAchievementsInSection(1), 2);
  // The store is shared with the first data source, so the query count below covers both: none
  // from the first and exactly one from this one.
  auto hiding = make({definition("A", "A", 1), definition("B", "B", 2, true)});
  store->hidden = {"B"};
  ASSERT_TRUE(load(*hiding));
  EXPECT_EQ(store->hiddenQueries, 1);
  EXPECT_EQ(titles(*hiding, 1), (std::vector<std::string>{"A:0"}));
}

TEST_F(AchievementsDataSourceTest, AFailedFetchKeepsTheSectionsAndTellsTheOwner) {
  auto ds = make({definition("A", "A", 1)});
  store->earned = {award("A", kJan15)};
  ASSERT_TRUE(load(*ds));
  store->fetchFails = {true};
  // Emptied so that a failure wrongly handled as an empty answer would show up as "A:0" instead of
  // the kept "A:1".
  store->earned.clear();
  EXPECT_FALSE(load(*ds));
  EXPECT_EQ(titles(*ds, 1), (std::vector<std::string>{"A:1"}));
}

// The steps build on each other: the count goes from 3 to 2 by a successful mark, stays at 2 after
// a failed one, and is then set to 0 by hand. `told` counts the handler's calls across all of
// them.
TEST_F(AchievementsDataSourceTest, UnreadCountFollowsTheStoreAndFallsByOneForAnUnearnedMarkNeverBelowZero) {
  store->unviewed = {"A", "B", "C", "NotLoaded"};
  int told = 0;
  auto ds = make({definition("A", "A", 1), definition("B", "B", 2), definition("C", "C", 3)});
  ds->unreadCountChangedHandler = [&](AchievementsViewControllerDataSource&) { ++told; };
  ds->reloadUnviewedAchievementDefinitions();
  clock.runUntilIdle();
  EXPECT_EQ(ds->unreadCount(), 3);  // the definition the loader does not hold is not counted
  EXPECT_EQ(told, 0);               // the first refresh ran before the handler was set
  ds->reloadUnviewedAchievementDefinitions();
  clock.runUntilIdle();
  EXPECT_EQ(told, 0);  // the same count tells nobody
  ASSERT_TRUE(load(*ds));
  // Nothing is earned in the store, so the load gives placeholders A, B and C at items 0 to 2, and
  // marking one goes by its definition rather than by an award.
  auto a = ds->achievementAtIndexPath(NSIndexPath::indexPathForItem(0, 1));
  EXPECT_FALSE(a->viewed);
  std::optional<NSIndexPath> at;
  SMAchievementPtr marked;
  ds->markAchievementAsViewed(a, [&](SMAchievementPtr m, std::optional<NSIndexPath> p) { marked = m, at = p; });
  clock.runUntilIdle();
  // The store still lists "A" as unviewed, so the 2 comes from the data source's own subtraction
  // and not from a fresh answer.
  EXPECT_EQ(ds->unreadCount(), 2);
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->viewed);
  EXPECT_EQ(at, NSIndexPath::indexPathForItem(0, 1));
  EXPECT_FALSE(ds->unviewedDefinitionIdentifiers().count("A"));
  // A failed mark changes nothing and answers nothing.
  store->markFails = true;
  auto b = ds->achievementAtIndexPath(NSIndexPath::indexPathForItem(1, 1));
  ds->markAchievementAsViewed(b, [&](SMAchievementPtr m, std::optional<NSIndexPath> p) { marked = m, at = p; });
  clock.runUntilIdle();
  // Both variables still held the result for A, so they can be empty only if the callback ran
  // again with a null award and no path.
  EXPECT_EQ(marked, nullptr);
  EXPECT_EQ(at, std::nullopt);
  EXPECT_EQ(ds->unreadCount(), 2);
  // At zero the count stays zero and tells nobody.
  store->markFails = false;
  // Setting the count directly from 2 to 0 does not call the handler; `told` is still 1 at the
  // end.
  ds->setUnreadCount(0);
  // An empty callback is accepted. B is still unviewed because its earlier mark failed.
  ds->markAchievementAsViewed(b, {});
  clock.runUntilIdle();
  EXPECT_EQ(ds->unreadCount(), 0);
  EXPECT_EQ(told, 1);
}

TEST_F(AchievementsDataSourceTest, AnEarnedMarkSwapsTheEntrysTopForTheUpdatedAward) {
  auto ds = make({definition("A", "A", 1)});
  auto a = award("A", kJan15);
  store->earned = {a};
  ASSERT_TRUE(load(*ds));
  std::optional<NSIndexPath> at;
  ds->markAchievementAsViewed(a, [&](SMAchievementPtr, std::optional<NSIndexPath> p) { at = p; });
  clock.runUntilIdle();
  EXPECT_EQ(at, NSIndexPath::indexPathForItem(0, 1));
  auto top = ds->achievementAtIndexPath(*at);
  EXPECT_TRUE(top->viewed);
  // The updated award is a separate object with the same uuid, which ties it to the entry it
  // replaces.
  EXPECT_EQ(top->uuid, a->uuid);
  // Still 1: the updated award takes the old one's place and is not added beside it.
  EXPECT_EQ(ds->numberOfTimesAchievementAtIndexPathWasEarned(*at), 1u);
}

// A remote file is taken whole or not at all. The damaged inputs are cut-off JSON, a top level
// that is not an object, a definition without a title, a title with a control character, and a
// byte that is not JSON.
TEST(AchievementDefinitionsTest, ADamagedFileKeepsTheBuiltInDefinitions) {
  const auto builtIn = SMAchievementDefinitionLoader::builtInDefinitions();
  for (const char* damaged : {"{\"definitions\": [", "[1, 2]", "{\"definitions\": [{\"identifier\": \"X\"}]}",
                              "{\"definitions\": [{\"identifier\": \"X\", \"title\": \"bad\\u0007title\"}]}", "\x01"}) {
    SMAchievementDefinitionLoader loader(builtIn, std::string(damaged));
    EXPECT_EQ(loader.allAchievementDefinitions().size(), builtIn.size()) << damaged;
  }
  // Two valid definitions, one new and one whose identifier is already built in. Only the new one
  // is added, hence the size grows by 1.
  SMAchievementDefinitionLoader good(builtIn, std::string(R"({"definitions": [{"identifier": "X", "title": "Xmas Steps"},
                                                                           {"identifier": "SMAchievementTypeDailyGoalComplete", "title": "Shadow"}]})"));
  EXPECT_EQ(good.allAchievementDefinitions().size(), builtIn.size() + 1);  // a built-in is never replaced
  EXPECT_TRUE(good.isDefinitionWithIdentifierRemotelyDefined("X"));
  EXPECT_FALSE(good.isDefinitionWithIdentifierRemotelyDefined("SMAchievementTypeDailyGoalComplete"));
  EXPECT_EQ(good.identifierForTitle("Xmas Steps"), "X");
}

TEST_F(AchievementsDataSourceTest, TheGridStopsItsSpinnerOnAFailedLoadAndAsksAgain) {
  // The loader is built directly because `make` would also create a data source of its own on the
  // same store, and the fetches here are counted.
  loader = std::make_shared<SMAchievementDefinitionLoader>(std::vector{definition("A", "A", 1)}, std::nullopt);
  // The load of the view and the one the first unviewed refresh asks for both fail.
  store->fetchFails = {true, true, false};
  store->earned = {award("A", kJan15)};
  // The first answer comes late enough for the spinner.
  auto slow = platform::dispatch::Queue::serial("test.achievements.slow");
  store->queue = slow;
  // Suspended before the grid exists, so even its first request stays unanswered until the test
  // resumes the queue.
  slow->suspend();
  auto grid = AchievementsViewController::create(store, {loader, "UTC", [] { return std::int64_t{0}; }});
  // Asking for the view loads it, and that starts the first fetch.
  grid->view()->setFrame({0, 0, 375, 667});
  clock.advance(0.6);
  EXPECT_TRUE(grid->showsSpinner());
  slow->resume();
  clock.runUntilIdle();
  EXPECT_FALSE(grid->showsSpinner());
  EXPECT_FALSE(grid->didPreloadAchievements());
  // Time has to pass before the retry: without this step the grid would still be showing the
  // result of the failed loads.
  clock.advance(5.1);
  EXPECT_TRUE(grid->didPreloadAchievements());
  // The two failures lead to a single retry, not one each: 2 failed fetches + 1 successful = 3.
  EXPECT_EQ(store->fetches, 3);
  EXPECT_EQ(grid->dataSource()->numberOfAchievementsInSection(1), 1);
}

TEST(AchievementsLayoutTest, TheScreenHeightChoosesTheRowAndThreeBadgesFitARow) {
  struct Row { double height, width, inset, spacing, item; };
  // Two insets, three items and two gaps must fit the width: 24 + 288 + 8 = 320 and 53 + 288 + 34
  // = 375. The largest row takes 413 of its 414 points, with insets and gaps in thirds of a point.
  for (const Row r : {Row{568, 320, 12, 4, 96}, Row{667, 375, 26.5, 17, 96}, Row{736, 414, 73.0 / 3, 56.0 / 3, 109}}) {
    const auto l = AchievementsViewController::layoutFor(r.height, r.width);
    EXPECT_DOUBLE_EQ(l.inset.left, r.inset) << r.height;
    EXPECT_DOUBLE_EQ(l.interItem, r.spacing) << r.height;
    EXPECT_DOUBLE_EQ(l.item, r.item) << r.height;
  }
}

TEST(AchievementsDetailTest, TextsFollowTheDescriptionTypeAndAFriendsDetailHasNoShare) {
  platform::dispatch::testing::ManualClock clock{kJan15};
  auto a = SMAchievement::make("SMAchievementTypeDailyGoalComplete", kJan15, 1, 0);
  // The line break checks that the title is flattened: the text below reads "Stand Tall" on one
  // line.
  a->title = "Stand\nTall";
  auto mine = std::make_shared<AchievementsDetailViewController>(a, 2, false);
  mine->setNumberOfTimesEarned(3);
  mine->view();
  // Called by hand because no navigation controller presents the page here.
  mine->viewWillAppear(false);
  EXPECT_EQ(mine->text(), "Stand Tall | You closed your Move ring. Earned 3 times.");
  const auto rebuilds = mine->textRebuilds();
  mine->setNumberOfTimesEarned(3);
  // Setting the same number again must not rebuild the text, so the counter is compared with its
  // value from before the call.
  EXPECT_EQ(mine->textRebuilds(), rebuilds);
  EXPECT_TRUE(mine->badgeView().isHidden());  // an earned badge is the transition's live one

  // Only the value 2 brings in the "Roll" wording; 1 and 3 must leave it out.
  for (const auto& [use, wheelchair] : std::vector<std::pair<std::int64_t, bool>>{{1, false}, {2, true}, {3, false}}) {
    auto friends = std::make_shared<AchievementsDetailViewController>(a, 3, false);
    friends->shouldDisallowSharing = true;
    friends->setFriendName("Nell", use);
    friends->view();
    friends->viewWillAppear(false);
    EXPECT_EQ(friends->text().find("Roll") != std::string::npos, wheelchair) << use;
    EXPECT_EQ(friends->navigationItem().rightBarButtonItem(), nullptr);
  }
  // With no earned date there is no live badge to stand in, so the page has to show its own image,
  // checked below.
  auto unearned = std::make_shared<AchievementsDetailViewController>(SMAchievement::make("SMAchievementTypeEarlyMorning", std::nullopt, std::nullopt, 0), 0, false);
  unearned->view();
  unearned->viewWillAppear(false);
  EXPECT_FALSE(unearned->badgeView().isHidden());
  EXPECT_NE(unearned->badgeView().image(), nullptr);
}

}  // namespace

namespace {

// A finger held on a badge shrinks it before anything opens; lifted, the tap opens the detail
// once the shrink is done. A finger that slides off grows the badge back and opens nothing.
TEST_F(AchievementsDataSourceTest, ABadgeShrinksWhileHeldAndOpensOnlyOnTheTap) {
  loader = std::make_shared<SMAchievementDefinitionLoader>(std::vector{definition("A", "A", 1), definition("B", "B", 2)}, std::nullopt);
  store->earned = {award("A", kJan15), award("B", kJan15)};
  auto grid = AchievementsViewController::create(store, {loader, "UTC", [] { return std::int64_t{0}; }});
  auto nav = std::make_shared<platform::ui::UINavigationController>(grid);
  // The cells exist only after the data has arrived and both views have been laid out at this
  // size; the touches below need real cells to aim at.
  nav->view()->setFrame({0, 0, 375, 667});
  clock.runUntilIdle();
  nav->view()->layoutIfNeeded();
  grid->collectionView()->layoutIfNeeded();
  auto& cv = *grid->collectionView();
  // Aims at the middle of the cell, moved down by `dy`, and converts the point to window
  // coordinates, which is what a null target view means.
  auto touchOn = [&](NSIndexPath path, platform::ui::UITouchPhase phase, double dy = 0) {
    auto cell = cv.cellForItemAtIndexPath(path);
    EXPECT_TRUE(cell);
    const auto b = cell->bounds();
    const auto at = cell->convertPointToView({b.midX(), b.midY() + dy}, nullptr);
    return platform::ui::UITouch{phase, at, 1, 0, nullptr};
  };
  auto scaleOf = [&](NSIndexPath path) {
    auto cell = std::dynamic_pointer_cast<AchievementsViewCell>(cv.cellForItemAtIndexPath(path));
    // `a` is the horizontal scale of the transform. A missing cell gives 0, which fails both the
    // 0.9 and the 1.0 checks.
    return cell ? cell->badgeView().transform().a : 0.0;
  };
  const NSIndexPath first = NSIndexPath::indexPathForItem(0, 1), second = NSIndexPath::indexPathForItem(1, 1);
  ASSERT_EQ(grid->dataSource()->numberOfAchievementsInSection(1), 2);

  // Held and slid away.
  cv.touchesBegan(touchOn(second, platform::ui::UITouchPhase::Began));
  clock.advance(0.2);
  EXPECT_NEAR(scaleOf(second), 0.9, 1e-9);
  EXPECT_FALSE(grid->transitioningAchievement());
  // 60 points below the middle counts as off the badge. The move alone grows it back; the finger
  // is not lifted.
  cv.touchesMoved(touchOn(second, platform::ui::UITouchPhase::Moved, 60));
  clock.advance(0.2);
  EXPECT_NEAR(scaleOf(second), 1.0, 1e-9);
  EXPECT_FALSE(grid->transitioningAchievement());
  EXPECT_EQ(nav->topViewController(), grid.get());

  // Held, then lifted at once: the detail opens after the shrink.
  cv.touchesBegan(touchOn(first, platform::ui::UITouchPhase::Began));
  cv.touchesEnded(touchOn(first, platform::ui::UITouchPhase::Ended));
  // No time has passed since the touch began, so the shrink is still running and the grid must
  // still be on top.
  EXPECT_EQ(nav->topViewController(), grid.get());
  clock.advance(0.2);
  // Fatal on failure, because the next line reads through the achievement.
  ASSERT_TRUE(grid->transitioningAchievement());
  EXPECT_EQ(grid->transitioningAchievement()->definitionIdentifier, "A");
  EXPECT_NE(nav->topViewController(), grid.get());
}

}  // namespace

}  // namespace fitness_achievements_test
