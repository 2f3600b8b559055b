// A day's activity summaries in the health database: days keyed by their local date,
// goals in force at each day's end, stand hours counted only when stood, days across a
// daylight-saving change, and the records' dictionary form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/health/service/HDDatabase.h"

using namespace platform;
using namespace platform::health;

namespace {

// 2027-01-15 is day 20833 since 1970 (UTC); 2027-03-28, Berlin's 23-hour day, is 20905.
constexpr std::int64_t kJan15 = 20833;
constexpr std::int64_t kBerlinSpring = 20905;

class ActivitySummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HDDatabase::open(root_.path() / "Health" / "healthdb.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    db_ = std::move(*opened);
  }
  static double at(std::int64_t day, double hours) { return static_cast<double>(day) * 86400 + hours * 3600; }
  static SMSample stand(double start, std::int64_t value) {
    SMSample s = SMSample::quantity(kSMStandHourType, 0, "", start, start + 3600);
    s.kind = SMSampleKind::Category;
    s.categoryValue = value;
    return s;
  }
  void store(const std::vector<SMSample>& samples) { ASSERT_TRUE(db_->insert(samples, "com.orvek.tests").ok()); }
  std::vector<SMActivitySummary> summaries(std::int64_t first, std::int64_t last, double setUpGoal = 0,
                                           const std::string& zone = "UTC") {
    auto found = db_->activitySummaries(first, last, zone, setUpGoal);
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::vector<SMActivitySummary>{};
  }

  platform::testing::TemporaryDeviceRoot root_{"activity-summary"};
  std::unique_ptr<HDDatabase> db_;
};

TEST_F(ActivitySummaryTest, DaysSumTheirOwnSamplesAndStandCountsOnlyHoursStood) {
  store({SMSample::quantity(kSMActiveEnergyType, 120, "kcal", at(kJan15 - 1, 9), at(kJan15 - 1, 9)),
         SMSample::quantity(kSMActiveEnergyType, 80, "kcal", at(kJan15 - 1, 23.99), at(kJan15 - 1, 23.99)),
         // Midnight starts the next day.
         SMSample::quantity(kSMActiveEnergyType, 30, "kcal", at(kJan15, 0), at(kJan15, 0)),
         SMSample::quantity(kSMExerciseTimeType, 12, "min", at(kJan15, 7), at(kJan15, 7.2)),
         SMSample::quantity(kSMStepCountType, 4000, "count", at(kJan15, 8), at(kJan15, 8)),
         stand(at(kJan15, 9), 1), stand(at(kJan15, 10), 0), stand(at(kJan15, 11), 1)});
  // Three days asked: the one before them holds nothing and is left out; the last day is
  // always answered, so its goal can be read.
  auto days = summaries(kJan15 - 2, kJan15, 400);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].cacheIndex, kJan15 - 1);
  EXPECT_DOUBLE_EQ(days[0].activeEnergy, 200);
  EXPECT_EQ(days[1].cacheIndex, kJan15);
  EXPECT_DOUBLE_EQ(days[1].activeEnergy, 30);
  EXPECT_DOUBLE_EQ(days[1].exerciseMinutes, 12);
  EXPECT_DOUBLE_EQ(days[1].standHours, 2);
  EXPECT_DOUBLE_EQ(days[1].steps, 4000);
  EXPECT_DOUBLE_EQ(days[1].activeEnergyGoal, 400);
  EXPECT_DOUBLE_EQ(days[1].exerciseGoal, kSMDefaultExerciseGoal);
  EXPECT_DOUBLE_EQ(days[1].standGoal, kSMDefaultStandGoal);
  // An empty range of days with no activity still answers its last day, with no goal.
  auto quiet = summaries(kJan15 + 5, kJan15 + 6);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].cacheIndex, kJan15 + 6);
  EXPECT_DOUBLE_EQ(quiet[0].activeEnergyGoal, 0);
  EXPECT_DOUBLE_EQ(quiet[0].moveFraction(), 0);
}

TEST_F(ActivitySummaryTest, EachDayTakesTheGoalInForceAtItsEnd) {
  for (std::int64_t d = kJan15 - 4; d <= kJan15; ++d)
    store({SMSample::quantity(kSMActiveEnergyType, 100, "kcal", at(d, 12), at(d, 12))});
  store({SMSample::quantity(kSMMoveGoalType, 500, "kcal", at(kJan15 - 2, 18), at(kJan15 - 2, 18)),
         // A goal that is not a positive number never replaces the one in force.
         SMSample::quantity(kSMMoveGoalType, -5, "kcal", at(kJan15 - 1, 8), at(kJan15 - 1, 8)),
         SMSample::quantity(kSMMoveGoalType, 0, "kcal", at(kJan15 - 1, 9), at(kJan15 - 1, 9)),
         SMSample::quantity(kSMMoveGoalType, 250, "kcal", at(kJan15, 6), at(kJan15, 6))});
  auto days = summaries(kJan15 - 4, kJan15, 300);
  ASSERT_EQ(days.size(), 5u);
  const double expected[] = {300, 300, 500, 500, 250};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(days[i].activeEnergyGoal, expected[i]) << i;
  EXPECT_DOUBLE_EQ(days[4].moveFraction(), 0.4);
  // A set-up goal that is not a number is no goal.
  auto none = summaries(kJan15 - 4, kJan15 - 3, std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(none.size(), 2u);
  EXPECT_DOUBLE_EQ(none[0].activeEnergyGoal, 0);
}

TEST_F(ActivitySummaryTest, DaysFollowTheZoneAcrossADaylightSavingChange) {
  const std::string berlin = "Europe/Berlin";
  const double start = SMStartOfCacheIndex(kBerlinSpring, berlin);
  const double next = SMStartOfCacheIndex(kBerlinSpring + 1, berlin);
  EXPECT_DOUBLE_EQ(start, 1806188400);  // 2027-03-27T23:00Z
  EXPECT_DOUBLE_EQ(next - start, 23 * 3600);
  EXPECT_EQ(SMCacheIndexForDate(start, berlin), kBerlinSpring);
  EXPECT_EQ(SMCacheIndexForDate(next - 1, berlin), kBerlinSpring);
  EXPECT_EQ(SMCacheIndexForDate(next, berlin), kBerlinSpring + 1);
  // In UTC the same instant is still the day before.
  EXPECT_EQ(SMCacheIndexForDate(start, "UTC"), kBerlinSpring - 1);
  // A sample at 23:30 local time of the short day belongs to it.
  store({SMSample::quantity(kSMActiveEnergyType, 42, "kcal", next - 1800, next - 1800)});
  auto days = summaries(kBerlinSpring, kBerlinSpring + 1, 0, berlin);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].cacheIndex, kBerlinSpring);
  EXPECT_DOUBLE_EQ(days[0].activeEnergy, 42);
  const SMPredicate p = SMPredicateForDaysBetween(kBerlinSpring, kBerlinSpring, berlin);
  EXPECT_DOUBLE_EQ(*p.startDate, start);
  EXPECT_DOUBLE_EQ(*p.endDate, next);
  EXPECT_TRUE(SMIsKnownTimeZone(berlin));
  EXPECT_FALSE(SMIsKnownTimeZone("Mars/Olympus_Mons"));
  EXPECT_FALSE(SMIsKnownTimeZone(""));
}

TEST(ActivitySummaryRecordTest, ARecordReadsBackAndAnUnsoundOneDoesNot) {
  SMActivitySummary s;
  s.cacheIndex = kJan15;
  s.activeEnergy = 321.5;
  s.activeEnergyGoal = 400;
  s.exerciseMinutes = 31;
  s.standHours = 9;
  s.steps = 8123;
  auto back = SMActivitySummary::fromDictionary(s.toDictionary());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  for (const char* key : {"activeEnergy", "activeEnergyGoal", "standHours"}) {
    for (Value bad : {Value(-1.0), Value(std::numeric_limits<double>::quiet_NaN()), Value("many")}) {
      Dictionary d = s.toDictionary();
      d.set(key, bad);
      EXPECT_FALSE(SMActivitySummary::fromDictionary(d)) << key;
    }
  }
  Dictionary noIndex = s.toDictionary();
  noIndex.set("cacheIndex", Value(1.5));
  EXPECT_FALSE(SMActivitySummary::fromDictionary(noIndex));
}

}  // namespace
