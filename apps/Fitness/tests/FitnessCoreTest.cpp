// The activity app's pieces without a store: the changed range of the summary cache, the
// calendar arithmetic of the fitness week, the sharing URL parser, the workout list's
// changes and the workout texts.
#include <gtest/gtest.h>

#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FWActivityOWDRecords.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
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

using namespace fitness;
using platform::Value;
using platform::health::SMActivitySummary;
using platform::health::SMSample;

namespace {

SMActivitySummary day(std::int64_t index, double energy) {
  SMActivitySummary s;
  s.cacheIndex = index;
  s.activeEnergy = energy;
  s.activeEnergyGoal = 400;
  return s;
}

TEST(FitnessSummaryCacheTest, TheChangedRangeIsTheLowestAndHighestChangedDayWhateverTheOrder) {
  FitnessActivitySummaryCache cache(nullptr, "UTC");
  auto range = cache.store({day(9, 100), day(5, 50), day(7, 70)});
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::int64_t, std::int64_t>{5, 9}));
  // The same answer again changes nothing: no range, no notification.
  EXPECT_FALSE(cache.store({day(9, 100), day(5, 50), day(7, 70)}));
  // Only the day that changed is in the range.
  range = cache.store({day(9, 100), day(5, 50), day(7, 75)});
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::int64_t, std::int64_t>{7, 7}));
  EXPECT_EQ(cache.firstIndex(), 5);
  EXPECT_DOUBLE_EQ(cache.summaryForIndex(7)->activeEnergy, 75);
  EXPECT_FALSE(cache.summaryForIndex(6));
}

TEST(FitnessSummaryCacheTest, ARangeMeetsADayOnlyWhenTheyOverlap) {
  using platform::Array;
  struct Case {
    Value range;
    std::int64_t low, high;
    bool meets;
  };
  const Case cases[] = {
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), 9, 9, true},
      {Value(Array{Value(std::int64_t{9}), Value(std::int64_t{5})}), 5, 5, true},
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), 10, 16, false},
      {Value(Array{Value(std::int64_t{5}), Value(std::int64_t{9})}), -1, 4, false},
      {Value(Array{Value(std::int64_t{5})}), 100, 100, true},  // unreadable: reload rather than miss
  };
  for (const Case& c : cases) EXPECT_EQ(FWActivitySummaryRangeIntersects(c.range, c.low, c.high), c.meets) << c.low;
}

TEST(FitnessDateCacheTest, WeeksStartOnTheFitnessWeeksFirstDayAndAnUnknownDayIsSunday) {
  platform::testing::TemporaryDeviceRoot root("fitness-dates");
  // 2027-01-15 (20833) is a Friday.
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(20833), 6);
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(0), 5);  // 1970-01-01, a Thursday
  EXPECT_EQ(FitnessDateCache::weekdayOfIndex(-1), 4);
  struct Case {
    Value stored;
    int firstWeekday;
    std::int64_t weekStart;
  };
  const Case cases[] = {{Value(), 1, 20828},
                        {Value(std::int64_t{2}), 2, 20829},
                        {Value(std::int64_t{6}), 6, 20833},
                        {Value(std::int64_t{7}), 7, 20827},
                        {Value(std::int64_t{9}), 1, 20828},
                        {Value("Monday"), 1, 20828}};
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kFirstDayOfFitnessWeekKey, c.stored, platform::health::kHKSettingsDomain)
                    .ok());
    FitnessDateCache dates;
    EXPECT_EQ(dates.firstWeekday(), c.firstWeekday) << c.stored.description();
    EXPECT_EQ(dates.weekStartOfIndex(20833), c.weekStart) << c.stored.description();
  }
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(20833, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20270115);
  EXPECT_EQ(FitnessDateCache::indexOfCivil(2027, 1, 15), 20833);
  EXPECT_EQ(FitnessDateCache::longDateOfIndex(20833), "Friday, January 15, 2027");
}

TEST(FitnessSharingURLTest, OnlySoundSharingURLsRead) {
  struct Case {
    const char* url;
    bool reads;
    const char* host;
  };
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
    if (parsed) {
      EXPECT_EQ(parsed->host, c.host) << c.url;
    }
  }
  EXPECT_EQ(FWParseActivitySharingURL("activitysharing://me?date=2027-01-10")->dateIndex, 20828);
  EXPECT_FALSE(FWParseActivitySharingURL("activitysharing://me?date=" + std::string(600, '1')));
}

SMSample workout(const char* type, double start, double seconds, std::map<std::string, std::string> metadata = {}) {
  SMSample w = SMSample::quantity(platform::health::kSMWorkoutType, seconds, "s", start, start + seconds);
  w.kind = platform::health::SMSampleKind::Workout;
  w.metadata = std::move(metadata);
  w.metadata["activityType"] = type;
  return w;
}

TEST(FitnessWorkoutsTest, ChangesReplaceAndRemoveWorkoutsAndDaysListThemInOrder) {
  platform::testing::TemporaryDeviceRoot root("fitness-workouts");
  FWWorkoutsListDataProvider provider(nullptr, "UTC");
  const double jan15 = 20833.0 * 86400;
  SMSample run = workout("Running", jan15 + 7 * 3600, 1800);
  SMSample walk = workout("Walking", jan15 + 17 * 3600, 2400);
  SMSample ride = workout("Cycling", jan15 - 86400 + 9 * 3600, 3600);
  provider.apply({walk, run, ride}, {});
  ASSERT_EQ(provider.allWorkouts().size(), 3u);
  EXPECT_EQ(provider.allWorkouts()[0].uuid, walk.uuid);  // newest first
  auto today = provider.workoutsForIndex(20833);
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].uuid, run.uuid);  // the day's in the order they happened
  // A workout answered again replaces its old copy; a deleted one leaves.
  run.metadata["energy"] = "300";
  provider.apply({run}, {ride.uuid});
  ASSERT_EQ(provider.allWorkouts().size(), 2u);
  EXPECT_EQ(provider.workoutsForIndex(20833)[0].metadata.at("energy"), "300");
  EXPECT_TRUE(provider.workoutsForIndex(20832).empty());
  EXPECT_TRUE(provider.hasFetched());
}

TEST(FitnessWorkoutsTest, TextsHideMissingMetricsAndIconsFollowWhereTheWorkoutWasRecorded) {
  FWWorkoutFormattingManager f;
  SMSample run = workout("Running", 0, 1930, {{"goal", "5 KM"}, {"energy", "312"}, {"distance", "5.1"}});
  EXPECT_EQ(f.dayViewDescription(run), "5 KM Outdoor Run");
  EXPECT_EQ(f.durationText(run), "32:10");
  EXPECT_EQ(f.energyText(run), "312 KCAL");
  EXPECT_EQ(f.distanceText(run), "5.10 KM");
  SMSample yoga = workout("Yoga", 0, 3725, {{"energy", "lots"}});
  EXPECT_EQ(f.dayViewDescription(yoga), "Open Goal Yoga");
  EXPECT_EQ(f.durationText(yoga), "1:02:05");
  EXPECT_FALSE(f.energyText(yoga));
  EXPECT_FALSE(f.distanceText(yoga));
  run.source = "com.orvek.health";
  run.metadata["recordedOn"] = "wrist";
  EXPECT_EQ(f.iconSourceForWorkout(run), "ring");
  run.metadata["recordedOn"] = "phone";
  EXPECT_EQ(f.iconSourceForWorkout(run), "com.orvek.Viduva");
  run.source = "com.example.trails";
  EXPECT_EQ(f.iconSourceForWorkout(run), "com.example.trails");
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
  FWNavigationTracker tracker(tabs.get(), std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent));
  struct Case {
    double active, inactive;
    const char* bucket;
  };
  const Case cases[] = {{4.999, 30, "LessThan_5"}, {5, 0, "Range_5_60"}, {59.9, 100, "Range_5_60"}, {60, 0, "MoreThan_60"}};
  tracker.start();
  for (const Case& c : cases) {
    // Time while the app is inactive does not count.
    clock.advance(c.active / 2);
    tracker.pause();
    clock.advance(c.inactive);
    tracker.resume();
    clock.advance(c.active / 2);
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
    EXPECT_EQ(fields["childViewVisits"].int64Value(), 1) << i;
    EXPECT_EQ(fields["tab"].stringValue(), i % 2 == 0 ? "ActivityTab_History" : "ActivityTab_Workouts") << i;
  }
  // The wire bytes read back as the record.
  const platform::Data* bytes = records[0].payload[platform::metrics::kMetricDataKey].asData();
  ASSERT_TRUE(bytes);
  platform::protobuf::DataReader reader(bytes->data(), bytes->size());
  FWActivityOWDActivityCompanionTabVisitEvent back;
  ASSERT_TRUE(back.readFrom(reader));
  EXPECT_EQ(back.visitDuration(), LessThan_5);
  EXPECT_EQ(back.childViewVisits(), 1);
}

TEST(FitnessDiagnosticsTest, ASharesDestinationFollowsItsActivityAndNoneLeavesTheFieldOut) {
  platform::testing::TemporaryDeviceRoot root("fitness-shares");
  platform::metrics::CaptureSink capture;
  FitnessOWDReporter reporter(std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeMessage)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeMail)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::string(platform::ui::UIActivityTypeSaveToFiles)));
  EXPECT_TRUE(reporter.reportSharingItem(ShareItemRings, std::nullopt));
  const auto records = capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionShareEvent");
  ASSERT_EQ(records.size(), 4u);
  const char* destinations[] = {"Messages", "Email", "Other"};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(records[i].payload[platform::metrics::kMetricFieldsKey]["shareDestination"].stringValue(), destinations[i]);
  EXPECT_TRUE(records[3].payload[platform::metrics::kMetricFieldsKey]["shareDestination"].isNull());
  // Without a connection nothing is submitted.
  FitnessOWDReporter none(nullptr);
  EXPECT_FALSE(none.reportSharingItem(ShareItemRings, std::nullopt));
  EXPECT_EQ(capture.recordsFor(platform::metrics::RecordKind::Metric, "FWActivityOWDActivityCompanionShareEvent").size(), 4u);
}

}  // namespace
