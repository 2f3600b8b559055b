// The activity app's pieces without a store: the changed range of the summary cache, the
// calendar arithmetic of the fitness week, the sharing URL parser, the workout list's
// changes and the workout texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Fitness/app/FWDataCollectionConsent.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FWActivityOWDRecords.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FWShippedBundle.h"
#include "apps/Fitness/core/FWWorkoutDisplayContext.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/protobuf/DataReader.h"
#include "platform/ui/UIActivityViewController.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "apps/Fitness/core/FitnessActivitySummaryCache.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/HKHealthStore.h"
#include "platform/notify/Notify.h"

using namespace fitness;
using platform::Value;
using platform::health::SMActivitySummary;
using platform::health::SMSample;

namespace {

// Builds a summary whose goal is the same 400 for each index, so between two stores of the same
// day the energy is the only thing that can differ.
SMActivitySummary day(std::int64_t index, double energy) {
  SMActivitySummary s;
  s.cacheIndex = index;
  s.activeEnergy = energy;
  s.activeEnergyGoal = 400;
  return s;
}

TEST(FitnessSummaryCacheTest, TheChangedRangeIsTheLowestAndHighestChangedDayWhateverTheOrder) {
  FitnessActivitySummaryCache cache(nullptr, "UTC");
  // The days come in as 9, 5, 7. Taking the first and last would give 9 and 7, so the cache has to
  // track the lowest and highest changed index to answer 5 and 9.
  auto range = cache.store({day(9, 100), day(5, 50), day(7, 70)});
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::int64_t, std::int64_t>{5, 9}));
  // The same answer again changes nothing: no range, no notification.
  EXPECT_FALSE(cache.store({day(9, 100), day(5, 50), day(7, 70)}));
  // Only the day that changed is in the range.
  range = cache.store({day(9, 100), day(5, 50), day(7, 75)});
  // Days 9 and 5 repeat their stored energy and only day 7 moves from 70 to 75, so both ends of
  // the range collapse to 7.
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::int64_t, std::int64_t>{7, 7}));
  // The first index covers what the cache holds, not what the last store changed: it stays 5
  // although the latest range was 7 to 7.
  EXPECT_EQ(cache.firstIndex(), 5);
  EXPECT_DOUBLE_EQ(cache.summaryForIndex(7)->activeEnergy, 75);
  // Day 6 lies inside 5 to 9 but was not stored. A gap answers with no summary rather than one
  // full of zeros.
  EXPECT_FALSE(cache.summaryForIndex(6));
}

TEST(FitnessSummaryCacheTest, ARangeMeetsADayOnlyWhenTheyOverlap) {
  using platform::Array;
  struct Case {
    // The range arrives as a loosely typed value: two integers in either order. Anything that does
    // not have that shape is a case of its own.
    Value range;
    std::int64_t low, high;
    bool meets;
  };
  // Both ends are inclusive. Against 5 to 9, the window 9 to 9 touches the upper end and meets; 10
  // to 16 starts one day after it and -1 to 4 stops one day before it, so neither does. The pair
  // written as 9, 5 has to be put in order first, or day 5 would be missed.
  const Case cases[] = {
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), 9, 9, true},
      {Value(Array{Value(std::int64_t{9}), Value(std::int64_t{5})}), 5, 5, true},
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), 10, 16, false},
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), -1, 4, false},
      {Value(Array{Value(std::int64_t{5})}), 100, 100, true},  // unreadable: reload rather than miss
  };
  // The low bound is printed on a failure because it differs in each case (9, 5, 10, -1, 100) and
  // so names the row that broke.
  for (const Case& c : cases) EXPECT_EQ(FWActivitySummaryRangeIntersects(c.range, c.low, c.high), c.meets) << c.low;
}

TEST(FitnessDateCacheTest, WeeksStartOnTheFitnessWeeksFirstDayAndAnUnknownDayIsSunday) {
  platform::testing::TemporaryDeviceRoot root("fitness-dates");
  // 2027-01-15 (20833) is a Friday.
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(20833), 6);
  // Weekdays run from 1 for Sunday to 7 for Saturday, and day 0 is a 5. Index 20833 is 2976 whole
  // weeks and one day later, hence the 6 above.
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(0), 5);  // 1970-01-01, a Thursday
  // Indexes before 1970 continue the cycle backwards, so the day before a Thursday is a Wednesday,
  // 4.
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(-1), 4);
  struct Case {
    Value stored;
    int firstWeekday;
    std::int64_t weekStart;
  };
  // The week start is the index less (weekday - first + 7) % 7 days. For the Friday 20833, weekday
  // 6: first day 1 goes back 5 to 20828, 2 goes back 4 to 20829, 6 stays put, and 7 goes back 6 to
  // 20827. A missing value, a number outside 1 to 7 such as 9, and text are all read as 1.
  const Case cases[] = {{Value(), 1, 20828},
                        {Value(std::int64_t{2}), 2, 20829},
                        {Value(std::int64_t{6}), 6, 20833},
                        {Value(std::int64_t{7}), 7, 20827},
                        {Value(std::int64_t{9}), 1, 20828},
                        {Value("Monday"), 1, 20828}};
  for (const Case& c : cases) {
    // The write is asserted because a failed one would leave the previous case's value in place,
    // and the checks below would then judge the wrong setting.
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kFirstDayOfFitnessWeekKey, c.stored, platform::health::kHKSettingsDomain)
                    .ok());
    // A new object per case reads the setting just written. The test does not rely on an existing
    // object noticing a changed setting.
    FitnessDateCache dates;
    EXPECT_EQ(dates.firstWeekday(), c.firstWeekday) << c.stored.description();
    EXPECT_EQ(dates.weekStartOfIndex(20833), c.weekStart) << c.stored.description();
  }
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(20833, y, m, d);
  // Packing the three parts into one number, 2027 * 10000 + 1 * 100 + 15, checks year, month and
  // day in a single comparison.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20270115);
  // The way back has to land on the same index, so the two conversions are inverses for this day.
  EXPECT_EQ(FitnessDateCache::indexOfCivil(2027, 1, 15), 20833);
  EXPECT_EQ(FitnessDateCache::longDateOfIndex(20833), "Friday, January 15, 2027");
}

TEST(FitnessSharingURLTest, OnlySoundSharingURLsRead) {
  struct Case {
    const char* url;
    bool reads;
    // Compared only when the URL reads; the empty text in the rejected rows is a filler.
    const char* host;
  };
  // One bad part rejects the whole URL. The host "me" needs nothing more, while "friend" needs an
  // id. A date needs its four, two and two digits and must exist, so February 30 fails although
  // its form is right. A key without a value and an unknown key fail too, and a good date does not
  // rescue an unknown host.
  const Case cases[] = {
      {"activitysharing://me", true, "me"},
      {"activitysharing://me?date=2027-01-10", true, "me"},
      {"activitysharing://friend?id=ab12-CD&date=2027-01-10", true, "friend"},
      {"activitysharing://friend", false, ""},                                   // whose?
      {"activitysharing://friend?id=../../etc", false, ""},                      // not an identifier
      {"activitysharing://me?date=2027-02-30", false, ""},                       // no such day
      {"activitysharing://me?date=27-1-10", false, ""},
      {"activitysharing://me?date", false, ""},
      {"activitysharing://me?when=now", false, ""},                              // unknown key
      {"activitysharing://admin?date=2027-01-10", false, ""},
      {"activitytoday://home", false, ""},
  };
  for (const Case& c : cases) {
    auto parsed = FWParseActivitySharingURL(c.url);
    EXPECT_EQ(parsed.has_value(), c.reads) << c.url;
    // The host is read only after a successful parse, since a rejected URL yields an empty
    // optional with nothing to look at.
    if (parsed) {
      EXPECT_EQ(parsed->host, c.host) << c.url;
    }
  }
  // January 10 is five days before 20833, so the date in the URL becomes the same kind of day
  // index the caches use.
  EXPECT_EQ(FWParseActivitySharingURL("activitysharing://me?date=2027-01-10")->dateIndex, 20828);
  // A date of 600 digits has to be refused as a whole, not overflow a number or be cut down to
  // some day.
  EXPECT_FALSE(FWParseActivitySharingURL("activitysharing://me?date=" + std::string(600, '1')));
}

// Makes a workout that starts at the given epoch second and ends the given seconds later; its
// quantity is that same duration in seconds.
SMSample workout(const char* type, double start, double seconds, std::map<std::string, std::string> metadata = {}) {
  SMSample w = SMSample::quantity(platform::health::kSMWorkoutType, seconds, "s", start, start + seconds);
  w.kind = platform::health::SMSampleKind::Workout;
  w.metadata = std::move(metadata);
  // Set after the metadata has been moved in, so the type argument wins over an "activityType" a
  // caller might have put in the map.
  w.metadata["activityType"] = type;
  return w;
}

TEST(FitnessWorkoutsTest, ChangesReplaceAndRemoveWorkoutsAndDaysListThemInOrder) {
  platform::testing::TemporaryDeviceRoot root("fitness-workouts");
  FWWorkoutsListDataProvider provider(nullptr, "UTC");
  // Midnight UTC of day 20833, which is 1799971200. The provider is given UTC as well, so hours
  // added here stay on that day.
  const double jan15 = 20833.0 * 86400;
  SMSample run = workout("Running", jan15 + 7 * 3600, 1800);
  SMSample walk = workout("Walking", jan15 + 17 * 3600, 2400);
  // 09:00 on the day before, index 20832, which gives the day lookup a workout it has to leave
  // out.
  SMSample ride = workout("Cycling", jan15 - 86400 + 9 * 3600, 3600);
  // The first list holds workouts to add or replace, the second the uuids to remove.
  provider.apply({walk, run, ride}, {});
  ASSERT_EQ(provider.allWorkouts().size(), 3u);
  EXPECT_EQ(provider.allWorkouts()[0].uuid, walk.uuid);  // newest first
  // The two views run in opposite directions: the whole list puts the 17:00 walk before the 07:00
  // run, while the day's list puts the run first.
  auto today = provider.workoutsForIndex(20833);
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].uuid, run.uuid);  // the day's in the order they happened
  // A workout answered again replaces its old copy; a deleted one leaves.
  run.metadata["energy"] = "300";
  // The run is the same object with one more metadata entry, so its uuid is unchanged and it takes
  // the old copy's place instead of becoming a fourth workout. With the ride removed, 3 becomes 2.
  provider.apply({run}, {ride.uuid});
  ASSERT_EQ(provider.allWorkouts().size(), 2u);
  EXPECT_EQ(provider.workoutsForIndex(20833)[0].metadata.at("energy"), "300");
  // The ride was the only workout of that day, so the day now answers with an empty list rather
  // than a stale entry.
  EXPECT_TRUE(provider.workoutsForIndex(20832).empty());
  // Applying changes is enough to count as fetched, even with no store behind the provider.
  EXPECT_TRUE(provider.hasFetched());
}

TEST(FitnessWorkoutsTest, TextsHideMissingMetricsAndIconsFollowWhereTheWorkoutWasRecorded) {
  FWWorkoutFormattingManager f;
  // 1930 seconds are 32 minutes and 10 seconds. The metadata holds numbers as text, and "5.1" is
  // parsed and written again with two decimals.
  SMSample run = workout("Running", 0, 1930, {{"goal", "5 KM"}, {"energy", "312"}, {"distance", "5.1"}});
  EXPECT_EQ(f.dayViewDescription(run), "5 KM Outdoor Run");
  EXPECT_EQ(f.durationText(run), "32:10");
  EXPECT_EQ(f.energyText(run), "312 KCAL");
  EXPECT_EQ(f.distanceText(run), "5.10 KM");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; once an hour leads, the minutes are padded
  // to two digits. The energy "lots" is no number and there is no distance, so both texts are
  // absent instead of showing zero. No goal reads as an open goal.
  SMSample yoga = workout("Yoga", 0, 3725, {{"energy", "lots"}});
  EXPECT_EQ(f.dayViewDescription(yoga), "Open Goal Yoga");
  EXPECT_EQ(f.durationText(yoga), "1:02:05");
  EXPECT_FALSE(f.energyText(yoga));
  EXPECT_FALSE(f.distanceText(yoga));
  // For this source the "recordedOn" entry decides the icon: "wrist" gives the ring and "phone" an
  // app identifier that is not the source itself.
  run.source = "com.orvek.health";
  run.metadata["recordedOn"] = "wrist";
  EXPECT_EQ(f.iconSourceForWorkout(run), "ring");
  run.metadata["recordedOn"] = "phone";
  EXPECT_EQ(f.iconSourceForWorkout(run), "com.orvek.Viduva");
  // Any other source, such as this one, is its own icon, and the "phone" entry left over from the
  // check above no longer matters.
  run.source = "com.example.trails";
  EXPECT_EQ(f.iconSourceForWorkout(run), "com.example.trails");
}

// A day page's workout row: the day page's styled description (white, the goal's value in
// the value font), its text column 77 points short of the row, the ring at the right (the
// left, right to left), and as tall as the wrapped description.
TEST(FitnessWorkoutsTest, ADaysWorkoutRowShowsTheStyledDescriptionBesideItsRing) {
  namespace ui = platform::ui;
  platform::dispatch::testing::ManualClock clock(1800000000);
  FWWorkoutFormattingManager f;
  const auto& context = FWWorkoutDisplayContext::displayContextWithName(kFWDayViewDisplayContext);
  SMSample run = workout("Running", 0, 1930, {{"goal", "5 KM"}, {"goalType", "1"}, {"goalCompletion", "1"}});
  run.source = "com.orvek.health";
  run.metadata["recordedOn"] = "wrist";
  auto page = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 375, 600});
  auto row = std::make_shared<WorkoutDetailRowCell>();
  page->addSubview(row);
  row->setWorkout(run, f);
  // A height of 0 is passed because only the width limits the measurement. The result becomes the
  // row's frame, so it has to be taken before the layout.
  const double height = row->sizeThatFits({375, 0}).height;
  row->setFrame({0, 0, 375, height});
  row->layoutIfNeeded();
  // Runs whatever the row queued on the manual clock, so that the ring's image is looked at only
  // once that work is done.
  clock.runUntilIdle();
  const auto& text = row->textLabel().attributedText();
  EXPECT_EQ(text.string(), "5 KM Outdoor Run");
  EXPECT_EQ(text.attributesAtIndex(0).font, context.valueFont);
  // Offset 0 is the "5" of the goal, and offset 6 falls inside "Outdoor", so the two checks sit on
  // either side of the font change.
  EXPECT_EQ(text.attributesAtIndex(6).font, context.goalDescriptionFont);
  EXPECT_EQ(text.attributesAtIndex(6).foregroundColor, ui::UIColor::whiteColor());
  // 375 less 77. Starting at 16, the column ends at 314, which leaves 61 points for the 22-point
  // ring.
  EXPECT_EQ(row->textLabelWidth(), 298);
  EXPECT_EQ(row->textLabel().frame().minX(), 16);
  EXPECT_EQ(row->ringImageView().frame().size, (ui::CGSize{22, 22}));
  EXPECT_GT(row->ringImageView().frame().minX(), row->textLabel().frame().maxX());
  EXPECT_TRUE(row->ringImageView().image());
  // The row is the label's wrapped height at the same 298 points plus 14 points of padding. The
  // limit of 1e6 leaves the label's height practically unbounded.
  EXPECT_EQ(height, row->textLabel().sizeThatFits({298, 1e6}).height + 14);

  // A long brand of goal wraps, and the row grows with it.
  SMSample wordy = run;
  // Only the goal's words change, so extra height can come from nothing but the wrapping. The
  // margin of 10 points below rules out a mere rounding difference.
  wordy.metadata["goal"] = "Twelve laps round the harbour wall and back past the boathouse";
  auto tall = std::make_shared<WorkoutDetailRowCell>();
  tall->setWorkout(wordy, f);
  EXPECT_GT(tall->sizeThatFits({375, 0}).height, height + 10);

  row->setSemanticContentAttribute(ui::UISemanticContentAttribute::ForceRightToLeft);
  row->layoutSubviews();
  // Mirrored, the 16-point margin moves to the right edge, so the label ends at 359 and the ring
  // lies to its left.
  EXPECT_EQ(row->textLabel().frame().maxX(), 375 - 16);
  EXPECT_LT(row->ringImageView().frame().maxX(), row->textLabel().frame().minX());
}

TEST(FitnessDiagnosticsTest, VisitsAreBucketedByActiveTimeAndPagesCountOnce) {
  platform::testing::TemporaryDeviceRoot root("fitness-visits");
  platform::dispatch::testing::ManualClock clock(1800000000);
  platform::metrics::CaptureSink capture;
  auto tabs = std::make_shared<platform::ui::UITabBarController>();
  auto history = std::make_shared<platform::ui::UIViewController>();
  auto workouts = std::make_shared<platform::ui::UIViewController>();
  tabs->setViewControllers({history, workouts});
  tabs->setSelectedIndex(0);
  // The tracker gets a bare pointer to the tab controller, so the controller has to outlive it. As
  // the later local, the tracker is destroyed first.
  FWNavigationTracker tracker(tabs.get(), std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent));
  struct Case {
    double active, inactive;
    const char* bucket;
  };
  // The lower bound belongs to the bucket: 5 is already in the middle one and 60 already in the
  // last. The inactive times would show if they were counted: 4.999 + 30 would land in the middle
  // bucket and 59.9 + 100 in the last.
  const Case cases[] = {{4.999, 30, "LessThan_5"}, {5, 0, "Range_5_60"}, {59.9, 100, "Range_5_60"}, {60, 0, "MoreThan_60"}};
  // Opens only the first visit. Each later one begins when the tab pick at the end of the loop
  // closes the one before.
  tracker.start();
  for (const Case& c : cases) {
    // Time while the app is inactive does not count.
    clock.advance(c.active / 2);
    // The pause splits the active time in two halves, so the tracker has to add up the stretches
    // before and after it rather than keep only the latest.
    tracker.pause();
    clock.advance(c.inactive);
    tracker.resume();
    clock.advance(c.active / 2);
    // The same key is reported twice in one visit and counts as one page.
    tracker.reportPageViewForKey("2027-01-15");
    tracker.reportPageViewForKey("2027-01-15");
    // Each pick of the other tab closes the visit.
    tracker.tabBarControllerDidSelectViewController(*tabs, tracker.submitted() % 2 == 0 ? *workouts : *history);
  }
  const auto records = capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionTabVisitEvent");
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].value, kFWTabVisitMetricID);
    const platform::Value fields = records[i].payload[platform::metrics::kMetricFieldsKey];
    EXPECT_EQ(fields["visitDuration"].stringValue(), cases[i].bucket) << i;
    // A 1 in all four records also shows that the seen pages are forgotten between visits, because
    // each visit reports the same key.
    EXPECT_EQ(fields["childViewVisits"].int64Value(), 1) << i;
    EXPECT_EQ(fields["tab"].stringValue(), i % 2 == 0 ? "ActivityTab_History" : "ActivityTab_Workouts") << i;
  }
  // The wire bytes read back as the record.
  const platform::Data* bytes = records[0].payload[platform::metrics::kMetricDataKey].asData();
  ASSERT_TRUE(bytes);
  platform::protobuf::DataReader reader(bytes->data(), bytes->size());
  FWActivityOWDActivityCompanionTabVisitEvent back;
  ASSERT_TRUE(back.readFrom(reader));
  // The first record is the 4.999-second visit, so the bytes have to decode to the lowest bucket
  // and a single page.
  EXPECT_EQ(back.visitDuration(), LessThan_5);
  EXPECT_EQ(back.childViewVisits(), 1);
}

TEST(FitnessDiagnosticsTest, ASharesDestinationFollowsItsActivityAndNoneLeavesTheFieldOut) {
  platform::testing::TemporaryDeviceRoot root("fitness-shares");
  platform::metrics::CaptureSink capture;
  FitnessOWDReporter reporter(std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent));
  // Messages and mail have destinations of their own; saving to files has none and is reported as
  // "Other".
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeMessage)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeMail)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeSaveToFiles)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::nullopt));
  const auto records = capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionShareEvent");
  ASSERT_EQ(records.size(), 4u);
  const char* destinations[] = {"Messages", "Email", "Other"};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(records[i].payload[platform::metrics::kMetricFieldsKey]["shareDestination"].stringValue(), destinations[i]);
  // A share without an activity is still submitted, but its destination is absent rather than
  // "Other", so the two stay distinguishable.
  EXPECT_TRUE(records[3].payload[platform::metrics::kMetricFieldsKey]["shareDestination"].isNull());
  // Without a connection nothing is submitted.
  FitnessOWDReporter none(nullptr);
  EXPECT_FALSE(none.reportSharingItem(ShareItemRings, std::nullopt));
  // Still 4: the reporter without a connection returned false and left no record behind.
  EXPECT_EQ(capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionShareEvent").size(), 4u);
}

TEST(FitnessDiagnosticsTest, AFriendChangeCarriesItsActionAndTheFriendshipsAgeExceptForAnInvitation) {
  platform::testing::TemporaryDeviceRoot root("fitness-friend-changes");
  platform::metrics::CaptureSink capture;
  FitnessOWDReporter reporter(std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent));
  // The time is handed to the reporter with each call, so the ages below do not depend on the real
  // clock.
  const double now = 1800000000;
  struct Case {
    std::int32_t action;
    std::optional<double> since;
    const char* name;
    // Empty means the field has to be absent, which is not the same as an age of 0.
    std::optional<std::int64_t> days;
  };
  // Ages are whole days, rounded down: 40 days and one hour give 40, 36 hours give 1 and one hour
  // gives 0. An unknown start leaves the field out.
  const Case cases[] = {{Action_Add, now - 40 * 86400.0, "Action_Add", std::nullopt},  // an invitation has no age
                        {Action_Remove, now - 40 * 86400.0 - 3600, "Action_Remove", 40},
                        {Action_Hide, now - 3600, "Action_Hide", 0},
                        {Action_Remove, now - 36 * 3600.0, "Action_Remove", 1},
                        {Action_Unhide, std::nullopt, "Action_Unhide", std::nullopt},
                        {Action_Hide, now + 86400, "Action_Hide", 0}};  // a start ahead of the clock is no negative age
  for (const Case& c : cases) EXPECT_TRUE(reporter.reportFriendChangeAction(c.action, c.since, now));
  const auto records = capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionFriendChangeEvent");
  // Asserted before the loop because the records are matched to the cases by position.
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& fields = records[i].payload[platform::metrics::kMetricFieldsKey];
    EXPECT_EQ(fields["action"].stringValue(), cases[i].name) << i;
    EXPECT_EQ(fields["daysSinceFriendAdded"].isNull(), !cases[i].days) << i;
    if (cases[i].days) {
      EXPECT_EQ(fields["daysSinceFriendAdded"].int64Value(), *cases[i].days) << i;
    }
  }
  // The wire bytes read back as the record.
  const platform::Data* bytes = records[1].payload[platform::metrics::kMetricDataKey].asData();
  ASSERT_TRUE(bytes);
  platform::protobuf::DataReader reader(bytes->data(), bytes->size());
  FWActivityOWDActivityCompanionFriendChangeEvent back;
  ASSERT_TRUE(back.readFrom(reader));
  EXPECT_EQ(back.action(), Action_Remove);
  // The second case is the one read back, since the first, an invitation, carries no age to
  // compare.
  EXPECT_EQ(back.daysSinceFriendAdded(), 40);
}

// A sender that records what reached the watch and answers as the test says.
struct ConsentSender {
  // Each attempt is recorded, including those answered with an error, so its size counts tries and
  // not deliveries.
  std::vector<bool> sent;
  bool answersOk = true;
  FWDataCollectionConsent::Sender sender() {
    // The function keeps a pointer to this object, which therefore has to outlive the consent
    // object using it; the tests declare it first. The answer comes before the call returns, so
    // the outcome can be checked at once.
    return [this](bool value, std::function<void(platform::Status)> done) {
      sent.push_back(value);
      done(answersOk ? platform::Status(platform::Success{})
                     : platform::Status(platform::Error::withDescription("test", 1, "no watch")));
    };
  }
};

Value storedConsent() {
  (void)platform::UserDefaults::shared().synchronize(kFWVeskLifestyleDomain);
  return platform::UserDefaults::shared().copyAppValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain);
}

Value fitnessDefault(const char* key) { return platform::UserDefaults::shared().copyAppValue(key, kFitnessDefaultsDomain); }

TEST(FitnessConsentTest, TheOldKeyIsCarriedOnceIntoAnEmptySharedDomainAndRemovedEitherWay) {
  struct Case {
    Value old, shared;
    // What the shared domain holds afterwards; a null value means that no preference is known.
    Value expected;
    std::vector<bool> sent;
  };
  const Case cases[] = {
      {Value(true), Value(), Value(true), {true}},
      {Value(false), Value(), Value(false), {false}},
      {Value(true), Value(false), Value(false), {}},  // the shared domain's answer stands
      {Value("yes please"), Value(), Value(), {}},    // no boolean: nothing carried
      {Value(), Value(), Value(), {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own root, so keys written by one case do not reach the next.
    platform::testing::TemporaryDeviceRoot root("fitness-consent");
    platform::notify::useInProcess();
    auto& d = platform::UserDefaults::shared();
    // A null value here stands for the key being absent.
    ASSERT_TRUE(d.setAppValue(kFWOldDataCollectionKey, c.old, kFitnessDefaultsDomain).ok());
    ASSERT_TRUE(d.setAppValue(kFWDataCollectionEnabledKey, c.shared, kFWVeskLifestyleDomain).ok());
    ConsentSender watch;
    FWDataCollectionConsent consent(watch.sender());
    // The old key has to be dealt with by the time this returns; the checks below look at what it
    // left in both domains and at what was sent.
    const auto read = consent.preference();
    EXPECT_EQ(read.has_value(), !c.expected.isNull()) << c.old.description();
    EXPECT_EQ(storedConsent(), c.expected) << c.old.description();
    // Holds in all five cases, including the one whose value could not be used and the one where
    // the shared domain already had an answer.
    EXPECT_TRUE(fitnessDefault(kFWOldDataCollectionKey).isNull()) << c.old.description();
    EXPECT_EQ(watch.sent, c.sent) << c.old.description();
    EXPECT_TRUE(fitnessDefault(kFWDataCollectionSyncPendingKey).isNull()) << c.old.description();
    // Once per object: an old key that comes back later is left alone.
    ASSERT_TRUE(d.setAppValue(kFWOldDataCollectionKey, Value(true), kFitnessDefaultsDomain).ok());
    (void)consent.preference();
    // The key written again just above is neither carried nor removed by the second read, and
    // nothing more is sent.
    EXPECT_FALSE(fitnessDefault(kFWOldDataCollectionKey).isNull());
    EXPECT_EQ(watch.sent, c.sent) << c.old.description();
    platform::notify::setCenter(nullptr);
  }
}

TEST(FitnessConsentTest, AConsentTheServiceDidNotTakeGoesAgainOnceAtTheNextStart) {
  platform::testing::TemporaryDeviceRoot root("fitness-consent");
  platform::notify::useInProcess();
  ConsentSender watch;
  watch.answersOk = false;
  {
    // The inner scope ends this object before the next is made, which stands in for a restart;
    // only the stored defaults carry over.
    FWDataCollectionConsent first(watch.sender());
    // Setting succeeds although the sender reports an error: storing the choice and delivering it
    // are separate, and the pending mark remembers that delivery is still owed.
    ASSERT_TRUE(first.set(true).ok());
  }
  EXPECT_EQ(storedConsent(), Value(true));
  EXPECT_EQ(fitnessDefault(kFWDataCollectionSyncPendingKey), Value(true));
  // The next start: the service takes it, once.
  watch.answersOk = true;
  FWDataCollectionConsent second(watch.sender());
  second.resendIfPending();
  second.resendIfPending();
  // One entry is the failed first try and one the resend. The second resend finds the mark cleared
  // and adds nothing.
  EXPECT_EQ(watch.sent, (std::vector<bool>{true, true}));
  EXPECT_TRUE(fitnessDefault(kFWDataCollectionSyncPendingKey).isNull());
  EXPECT_EQ(second.preference(), std::optional<bool>(true));
  // A process that ended after the mark but before the domain was written stored nothing.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kFWDataCollectionSyncPendingKey, Value(true), kFitnessDefaultsDomain).ok());
  // Leaves the mark set with no consent stored, so there is no value to send.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kFWDataCollectionEnabledKey, Value(), kFWVeskLifestyleDomain).ok());
  FWDataCollectionConsent third(watch.sender());
  third.resendIfPending();
  // Still the two earlier sends. The mark is dropped without sending, so later starts do not meet
  // it again.
  EXPECT_EQ(watch.sent.size(), 2u);
  EXPECT_TRUE(fitnessDefault(kFWDataCollectionSyncPendingKey).isNull());
  EXPECT_FALSE(third.preference());
  platform::notify::setCenter(nullptr);
}

}  // namespace

namespace {

// The shipped bundle lands whole on a fresh device and reads as the main bundle with its
// clip; a folder already there is kept; a temporary left by a killed start is replaced; no
// shipped bundle, or a path outside the device, writes nothing.
TEST(FitnessShippedBundleTest, TheShippedBundleLandsWholeOnceAndWhatTheDeviceHoldsIsKept) {
  namespace fs = std::filesystem;
  platform::testing::TemporaryDeviceRoot root("fitness-bundle");
  const fs::path device = root.path();
  // The source folder lies beside the device root, outside it, and takes its name from the root's
  // folder so that it belongs to this run.
  const fs::path shipped = device.parent_path() / (device.filename().string() + "-shipped");
  fs::create_directories(shipped / "Nested");
  std::ofstream(shipped / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                           "<key>CFBundleIdentifier</key><string>com.example.fit</string></dict></plist>\n";
  std::ofstream(shipped / "CTS.m4v") << "still";
  std::ofstream(shipped / "CTS.m4v.duration") << "4";
  // A file in an ordinary subfolder, which is not expected on the device, unlike the strings table
  // in "en.lproj".
  std::ofstream(shipped / "Nested" / "skipped") << "x";
  fs::create_directories(shipped / "en.lproj");
  std::ofstream(shipped / "en.lproj" / "Localizable.strings") << "\"FITNESS_UNIT_FORMAT_NO_SPACE\" = \"%@ %@\";\n";
  struct Cleanup {
    fs::path path;
    // The destructor also runs when an assertion leaves the test early, so the folder outside the
    // root is removed then too.
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{shipped};

  EXPECT_FALSE(FWInstallShippedBundle(device / "nothing-shipped", "/Applications/a.app").ok());
  EXPECT_FALSE(fs::exists(device / "Applications/a.app"));
  EXPECT_FALSE(FWInstallShippedBundle(shipped, "../../outside.app").ok());
  // Two steps up from the root is where that path would end if it were joined without a check.
  EXPECT_FALSE(fs::exists(device.parent_path().parent_path() / "outside.app"));

  // A start killed half way left its temporary folder behind.
  fs::create_directories(device / "Applications/.b.app.tmp-1");
  // Holds only "st", the start of "still". If the leftover folder were reused instead of replaced,
  // the clip read back below could be this cut one.
  std::ofstream(device / "Applications/.b.app.tmp-1/CTS.m4v") << "st";
  ASSERT_TRUE(FWInstallShippedBundle(shipped, "/Applications/b.app").ok());
  auto bundle = platform::bundle::Bundle::bundleWithPath("/Applications/b.app");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.fit");
  auto clip = bundle->pathForResource("CTS", "m4v");
  ASSERT_TRUE(clip);
  std::string text;
  std::getline(std::ifstream(*clip), text);
  EXPECT_EQ(text, "still");
  // No leading slash here: joining a path that begins with one would drop the device root and look
  // at the real file system. Calls that take a device path do have the slash.
  EXPECT_FALSE(fs::exists(device / "Applications/b.app/Nested"));
  EXPECT_FALSE(fs::exists(device / "Applications/.b.app.tmp-1"));

  // The strings table comes along, and the workout screens join values and units as it says;
  // a template that would lose the value or the unit, or no bundle, joins them with nothing.
  const auto previous = platform::bundle::Bundle::mainBundle();
  // The main bundle is shared by the whole process, so the earlier one is kept and put back once
  // these checks are done.
  platform::bundle::Bundle::setMainBundle(bundle);
  // The context is made anew each time, after the main bundle is set, so that the template of that
  // bundle is the one in effect.
  EXPECT_EQ(FWWorkoutDisplayContext::make(kFWWorkoutListDisplayContext).joinValueAndUnit("5.00", "KM"), "5.00 KM");
  std::ofstream(shipped / "en.lproj" / "Localizable.strings", std::ios::trunc) << "\"FITNESS_UNIT_FORMAT_NO_SPACE\" = \"%@\";\n";
  // A new name is needed because b.app is already there and would be kept with its old table. The
  // single placeholder has no room for the unit, so the plain join is used.
  ASSERT_TRUE(FWInstallShippedBundle(shipped, "/Applications/c.app").ok());
  platform::bundle::Bundle::setMainBundle(platform::bundle::Bundle::bundleWithPath("/Applications/c.app"));
  EXPECT_EQ(FWWorkoutDisplayContext::make(kFWWorkoutListDisplayContext).joinValueAndUnit("5.00", "KM"), "5.00KM");
  platform::bundle::Bundle::setMainBundle(nullptr);
  EXPECT_EQ(FWWorkoutDisplayContext::make(kFWWorkoutListDisplayContext).joinValueAndUnit("5.00", "KM"), "5.00KM");
  platform::bundle::Bundle::setMainBundle(previous);

  // What the device holds stays, whatever ships now.
  std::ofstream(shipped / "CTS.m4v") << "changed";
  // Succeeds without copying anything: a folder already in place counts as installed, and the clip
  // keeps its old content.
  ASSERT_TRUE(FWInstallShippedBundle(shipped, "/Applications/b.app").ok());
  std::getline(std::ifstream(device / "Applications/b.app/CTS.m4v"), text);
  EXPECT_EQ(text, "still");
}

}  // namespace
