// Viduva's interactive chart data against health-service on a private bus, filled by the
// health tool, in a zone with a daylight-saving change: statistics per local interval,
// ranges of heart rate and blood pressure, nights of sleep, a sample added redrawing its
// blocks at every zoom level, a killed service fetched again once it is back, and the
// activity summary provider's scopes and hourly pages.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <tuple>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/Models/Categories/QMInteractiveChartDataSources.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace interactive_charts_store_test {

using namespace viduva;
namespace healthui = platform::healthui;

namespace {

const std::string kTool = HEALTH_TOOL_PATH;

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

healthui::SMDisplayType type(long id) { return *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(id); }

double local(int y, int m, int d, int h = 0) {
  std::tm t{};
  t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_hour = h, t.tm_isdst = -1;
  return static_cast<double>(std::mktime(&t));
}

class TestProfile : public QMProfileServices {
 public:
  TestProfile()
      : store_(platform::health::SMHealthStore::create()),
        updates_(std::make_shared<QMSampleTypeUpdateController>(store_)),
        cache_(std::make_shared<QMChartDataCacheController>(updates_)) {
    cache_->setInteractiveDataSourceFactory([this](const healthui::SMDisplayType& t, std::int64_t scope) {
      return std::static_pointer_cast<healthui::SMChartDataSource>(
          QMInteractiveChartDataSources::qm_interactiveChartsDataSourceForTimeScope(t, scope, store_, &units_));
    });
  }
  const std::shared_ptr<SMHealthStore>& healthStore() const override { return store_; }
  QMSampleTypeUpdateController& sampleTypeUpdateController() override { return *updates_; }
  healthui::SMDateCache& dateCache() override { return dates_; }
  healthui::SMUnitPreferenceController& unitController() override { return units_; }
  QMChartDataCacheController& dataCacheController() override { return *cache_; }
  QMSelectedTimeScopeController& selectedTimeScopeController() override { return scope_; }

 private:
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<QMSampleTypeUpdateController> updates_;
  std::shared_ptr<QMChartDataCacheController> cache_;
  healthui::SMDateCache dates_;
  healthui::SMUnitPreferenceController units_;
  QMSelectedTimeScopeController scope_;
};

class InteractiveChartsStoreTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedZone_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    PrivateBusTest::SetUp();
    clock_ = std::make_unique<platform::dispatch::testing::ManualClock>(local(2027, 3, 31, 9));
    profile_ = std::make_shared<TestProfile>();
  }
  void TearDown() override {
    profile_.reset();
    clock_.reset();
    PrivateBusTest::TearDown();
    if (savedZone_) ::setenv("TZ", savedZone_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  void load(const std::string& json) {
    const std::string path = bus_.deviceRoot() + "/fixture.json";
    std::ofstream(path) << json;
    ASSERT_NE(run(kTool + " load " + path).find("stored"), std::string::npos);
  }
  // Three days of hourly steps of 10 from the local midnight before the change, heart rate
  // every ten minutes rising 60 to 65 in each hour, two blood pressure readings, a night.
  void loadFixture() {
    const long start = static_cast<long>(local(2027, 3, 27));
    const long night = static_cast<long>(local(2027, 3, 27, 23));
    load("{\"series\": ["
         "{\"type\": \"StepCount\", \"unit\": \"count\", \"start\": " + std::to_string(start) +
         ", \"count\": 71, \"every\": 3600, \"low\": 10, \"high\": 10},"
         "{\"type\": \"HeartRate\", \"unit\": \"count/min\", \"start\": " + std::to_string(start + 20 * 3600) +
         ", \"count\": 1, \"every\": 60, \"low\": 70, \"high\": 70}],"
         "\"samples\": [" + reading("BloodPressureSystolic", 118, start + 8 * 3600) + "," +
         reading("BloodPressureSystolic", 131, start + 9 * 3600) + "," + reading("BloodPressureDiastolic", 84, start + 8 * 3600) +
         "," + reading("BloodPressureDiastolic", 77, start + 9 * 3600) + "," +
         heartRateHour(start + 9 * 3600) + "," +
         "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " +
         std::to_string(night) + ", \"end\": " + std::to_string(night + 7 * 3600) + "}]}");
  }
  static std::string reading(const char* type, int value, long at) {
    return std::string("{\"type\": \"") + type + "\", \"value\": " + std::to_string(value) +
           ", \"unit\": \"mmHg\", \"start\": " + std::to_string(at) + "}";
  }
  static std::string heartRateHour(long start) {
    std::string out;
    for (int i = 0; i < 6; ++i)
      out += std::string(i ? "," : "") + "{\"type\": \"HeartRate\", \"value\": " + std::to_string(60 + i) +
             ", \"unit\": \"count/min\", \"start\": " + std::to_string(start + i * 600) + "}";
    return out;
  }
  // The points of a span once every block of it has arrived.
  healthui::SMChartPoints points(long id, std::int64_t scope, double start, double end, std::int64_t zoom) {
    auto cache = profile_->dataCacheController().interactiveChartsCacheForDisplayType(type(id), scope);
    healthui::SMChartCache::Lookup lookup;
    EXPECT_TRUE(clock_->runUntil([&] { return (lookup = cache->pointsInRange(start, end, zoom)).complete; }, 60)) << id;
    return lookup.points;
  }
  // A fault of health-service's requests.
  void setServiceSetting(const char* key, platform::Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written =
        platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
    // health-service reads its faults as it starts: the next request starts it with this one.
    ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  }
  std::optional<std::string> savedZone_;
  std::unique_ptr<platform::dispatch::testing::ManualClock> clock_;
  std::shared_ptr<TestProfile> profile_;
};

}  // namespace

TEST_F(InteractiveChartsStoreTest, PointsArePerLocalIntervalAndAnAddedSampleRedrawsItsBlocks) {
  loadFixture();
  // Steps by day: the day of the change has 23 hours, so 230 steps; each day starts at a local midnight.
  auto days = points(8, 2, local(2027, 3, 27), local(2027, 3, 30), 2);
  ASSERT_EQ(days.size(), 3u);
  const double sums[] = {240, 230, 240};  // 71 hours: 24, 23 and 24 of them
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(days[i].start, local(2027, 3, 27 + static_cast<int>(i)));
    EXPECT_DOUBLE_EQ(days[i].y, sums[i]) << i;
    const auto* info = std::any_cast<QMInteractiveChartSinglePointData>(&days[i].userInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->unit, "count");
    EXPECT_DOUBLE_EQ(info->value, sums[i]);
  }
  EXPECT_EQ(days[1].end - days[1].start, 23 * 3600.0);
  // Heart rate by hour: one range point, 60 to 65.
  auto hours = points(6, 3, local(2027, 3, 27), local(2027, 3, 27, 12), 3);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].start, local(2027, 3, 27, 9));
  EXPECT_EQ(*hours[0].minY, 60);
  EXPECT_EQ(*hours[0].maxY, 65);
  const auto* heart = std::any_cast<QMInteractiveChartSinglePointData>(&hours[0].userInfo);
  ASSERT_NE(heart, nullptr);
  EXPECT_TRUE(heart->representsRange);
  EXPECT_EQ(heart->unit, "count/min");
  // Blood pressure by day: from the lowest diastolic to the highest systolic.
  auto pressure = points(13, 1, local(2027, 3, 1), local(2027, 4, 1), 1);
  ASSERT_EQ(pressure.size(), 1u);
  EXPECT_EQ(*pressure[0].minY, 77);
  EXPECT_EQ(*pressure[0].maxY, 131);
  const auto* bp = std::any_cast<QMInteractiveChartBloodPressureData>(&pressure[0].userInfo);
  ASSERT_TRUE(bp && bp->systolicRange && bp->diastolicRange);
  EXPECT_EQ(*bp->systolicRange, (QMValueRange{118, 131}));
  // Sleep: the night that ends on the morning of the change, 7 hours asleep.
  auto nights = points(58, 1, local(2027, 3, 1), local(2027, 4, 1), 1);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_EQ(nights[0].start, local(2027, 3, 28));
  EXPECT_DOUBLE_EQ(nights[0].y, 7 * 3600);

  // A sample added on the day of the change reaches the day's point through the blocks the
  // cache controller invalidates, at every zoom level.
  ASSERT_TRUE(clock_->runUntil([&] { return profile_->sampleTypeUpdateController().isReady("StepCount"); }, 60));
  auto cache = profile_->dataCacheController().interactiveChartsCacheForDisplayType(type(8), 2);
  (void)points(8, 0, local(2027, 1, 1), local(2028, 1, 1), 0);
  const auto fetches = cache->fetchesStarted();
  run(kTool + " add StepCount 500 count --start " + std::to_string(long(local(2027, 3, 28, 12))) + " --end " +
      std::to_string(long(local(2027, 3, 28, 12) + 60)));
  ASSERT_TRUE(clock_->runUntil([&] { return !cache->invalidatedBlocks().empty(); }, 60));
  std::set<std::int64_t> zooms;
  for (const auto& block : cache->invalidatedBlocks()) zooms.insert(block.zoomLevel);
  EXPECT_EQ(zooms, (std::set<std::int64_t>{0, 1, 2, 3, 4}));
  days = points(8, 2, local(2027, 3, 27), local(2027, 3, 30), 2);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_DOUBLE_EQ(days[1].y, 730);
  auto months = points(8, 0, local(2027, 1, 1), local(2028, 1, 1), 0);
  ASSERT_EQ(months.size(), 1u);
  EXPECT_DOUBLE_EQ(months[0].y, 240 + 730 + 240);
  EXPECT_EQ(cache->fetchesStarted(), fetches + 2);  // only the two blocks shown again were read
}

TEST_F(InteractiveChartsStoreTest, ADaysWorkoutsAreEachAPeriodOfTheirOwnWithTheirDuration) {
  const long morning = static_cast<long>(local(2027, 3, 29, 7)), evening = static_cast<long>(local(2027, 3, 29, 18));
  auto workout = [](long start, long seconds) {
    return "{\"type\": \"Workout\", \"kind\": \"workout\", \"value\": " + std::to_string(seconds) +
           ", \"unit\": \"s\", \"start\": " + std::to_string(start) + ", \"end\": " + std::to_string(start + seconds) + "}";
  };
  load("{\"samples\": [" + workout(morning, 1800) + "," + workout(evening, 2700) + "]}");
  // At the day: one point a workout, over its own time, whatever hour it fell in.
  auto day = points(72, 3, local(2027, 3, 29), local(2027, 3, 30), 3);
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].start, morning);
  EXPECT_EQ(day[0].end, morning + 1800);
  EXPECT_EQ(day[1].end - day[1].start, 2700);
  std::vector<std::any> records;
  for (const auto& p : day) {
    const auto* period = std::any_cast<QMInteractiveChartTimePeriodData>(&p.userInfo);
    ASSERT_NE(period, nullptr);
    records.push_back(*period);
  }
  EXPECT_DOUBLE_EQ(std::any_cast<QMInteractiveChartTimePeriodData>(records[1]).timePeriod, 2700);
  // What a press on one shows, and the day's strip: its time, and the day's total.
  QMSelectedRangeFormatter formatter(&profile_->unitController());
  auto one = formatter.selectedRangeDataWithCoordinateInfo({records[0]}, type(72), 3, false, QMFormatterContext::Selection);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text(), "30 min");
  auto strip = formatter.selectedRangeDataWithCoordinateInfo(records, type(72), 3, true, QMFormatterContext::VisibleRange);
  ASSERT_EQ(strip.size(), 1u);
  EXPECT_EQ(strip[0].text(), "1h 15m");
  // At the week they are summed per day, as before.
  auto week = points(72, 2, local(2027, 3, 29), local(2027, 3, 30), 2);
  ASSERT_EQ(week.size(), 1u);
  EXPECT_DOUBLE_EQ(week[0].y, 4500);
}

TEST_F(InteractiveChartsStoreTest, AKilledServiceIsFetchedAgainOnceItIsBack) {
  // Started by the test, so that it can kill it; the bus starts the next one on demand.
  // Its reads answer late, so that the one asked for is still under way when it dies.
  setServiceSetting("CollectionDelay", platform::Value(1.0));
  platform::testing::ChildProcess service;
  ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH}));
  loadFixture();
  auto cache = profile_->dataCacheController().interactiveChartsCacheForDisplayType(type(8), 2);
  auto lookup = cache->pointsInRange(local(2027, 3, 27), local(2027, 3, 30), 2);
  EXPECT_FALSE(lookup.complete);
  ::kill(service.pid(), SIGKILL);
  EXPECT_EQ(service.wait(), -1);
  setServiceSetting("CollectionDelay", platform::Value());
  // Whether the answer was lost or sent again to the next service, the block is never taken
  // for empty: a failed one waits its back-off and is read again.
  bool complete = false;
  for (int second = 0; second < 40 && !complete; ++second) {
    complete = clock_->runUntil([&] { return cache->pointsInRange(local(2027, 3, 27), local(2027, 3, 30), 2).complete; }, 3);
    if (!complete) {
      EXPECT_TRUE(cache->pointsInRange(local(2027, 3, 27), local(2027, 3, 30), 2).points.empty());
      clock_->advance(1.0);
    }
  }
  ASSERT_TRUE(complete);
  auto days = cache->pointsInRange(local(2027, 3, 27), local(2027, 3, 30), 2).points;
  ASSERT_EQ(days.size(), 3u);
  EXPECT_DOUBLE_EQ(days[1].y, 230);
  EXPECT_LE(cache->fetchesStarted(), 4u);
}

namespace {

class CountingObserver : public QMActivitySummaryDataProviderObserver {
 public:
  void activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider&) override { ++told; }
  int told = 0;
};

}  // namespace

TEST_F(InteractiveChartsStoreTest, ActivitySummariesAreReadOnceForEveryScopeAndHoursAPageAtATime) {
  // Hourly energy of 10 kcal from 25 March for six days, two rated stand hours on the day of
  // the change, and a move goal of 400 from the start of the month.
  const long first = static_cast<long>(local(2027, 3, 25));
  load("{\"series\": [{\"type\": \"ActiveEnergyBurned\", \"unit\": \"kcal\", \"start\": " + std::to_string(first) +
       ", \"count\": 144, \"every\": 3600, \"low\": 10, \"high\": 10}], \"samples\": [" +
       "{\"type\": \"StandHour\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " +
       std::to_string(static_cast<long>(local(2027, 3, 28, 10))) + ", \"end\": " +
       std::to_string(static_cast<long>(local(2027, 3, 28, 11))) + "}," +
       "{\"type\": \"StandHour\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"unit\": \"\", \"start\": " +
       std::to_string(static_cast<long>(local(2027, 3, 28, 11))) + ", \"end\": " +
       std::to_string(static_cast<long>(local(2027, 3, 28, 12))) + "}]}");
  ASSERT_FALSE(run(kTool + " goal 400 --start " + std::to_string(static_cast<long>(local(2027, 3, 1)))).empty());
  auto provider = QMPortraitActivitySummaryChartDataProvider::create(profile_);
  auto observer = std::make_shared<CountingObserver>();
  provider->addObserver(observer);
  provider->addObserver(observer);  // once is enough

  // One read for every scope; the hour scope has no entry of its own and reads nothing.
  EXPECT_FALSE(provider->activitySummariesForTimeScope(2));
  EXPECT_FALSE(provider->activitySummaryChartPointsForTimeScope(0));
  EXPECT_FALSE(provider->activitySummariesForTimeScope(4));
  EXPECT_EQ(provider->fetchesStarted(), 1u);
  ASSERT_TRUE(clock_->runUntil([&] { return observer->told > 0; }, 30));
  EXPECT_EQ(observer->told, 1);
  EXPECT_FALSE(provider->activitySummariesForTimeScope(4));
  EXPECT_EQ(provider->fetchesStarted(), 1u);

  // Days: the day of the change has 23 hours of energy.
  auto days = provider->activitySummariesForDateRange(local(2027, 3, 27), local(2027, 3, 29) - 1, 2);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 2u);
  EXPECT_DOUBLE_EQ(*(*days)[1].activeEnergy, 230);
  EXPECT_DOUBLE_EQ(*(*days)[1].activeEnergyGoal, 400);
  EXPECT_DOUBLE_EQ((*days)[1].start, local(2027, 3, 28));
  EXPECT_DOUBLE_EQ((*days)[1].end, local(2027, 3, 29));
  // The year's point for March sits on its 15th.
  auto year = provider->activitySummaryChartPointsForTimeScope(0);
  ASSERT_TRUE(year && !year->empty());
  EXPECT_DOUBLE_EQ(year->back().x, local(2027, 3, 15));
  EXPECT_DOUBLE_EQ(year->back().activeEnergyGoalChartPoint->xValue(), local(2027, 3, 15));
  EXPECT_EQ(year->back().activeEnergyGoalChartPoint->yNumber(), 400.0);
  EXPECT_EQ(provider->latestActivitySummary()->cacheIndex,
            platform::health::SMCacheIndexForDate(local(2027, 3, 31), "Europe/Berlin"));

  // Hours across the boundary of two pages (26 March, 00:00 UTC): the first missing page is
  // read, then the second once asked again; asking while a page loads reads nothing more.
  const double boundary = local(2027, 3, 26, 1);
  ASSERT_EQ(QMHourlyActivityPageNumber(boundary), QMHourlyActivityPageNumber(boundary - 1) + 1);
  EXPECT_FALSE(provider->activitySummariesForDateRange(boundary - 7200, boundary + 7200, 3));
  EXPECT_FALSE(provider->activitySummariesForDateRange(boundary - 7200, boundary + 7200, 3));
  EXPECT_EQ(provider->hourlyPagesSubmitted(), 1u);
  std::optional<std::vector<QMActivityPeriodSummary>> hours;
  ASSERT_TRUE(clock_->runUntil([&] { return (hours = provider->activitySummariesForDateRange(boundary - 7200, boundary + 7200, 3)).has_value(); }, 30));
  EXPECT_EQ(provider->hourlyPagesSubmitted(), 2u);
  ASSERT_EQ(hours->size(), 4u);
  for (const auto& h : *hours) {
    EXPECT_DOUBLE_EQ(*h.activeEnergy, 10);
    EXPECT_DOUBLE_EQ(*h.activeEnergyGoal, 400);
    EXPECT_FALSE(h.exerciseTime);
    EXPECT_DOUBLE_EQ(h.end - h.start, 3600);
  }
  // Rated hours: stood is 1 and idle 0, each with the day's stand goal.
  hours = provider->activitySummariesForDateRange(local(2027, 3, 28, 10), local(2027, 3, 28, 12), 3);
  ASSERT_TRUE(hours);
  ASSERT_EQ(hours->size(), 2u);
  EXPECT_DOUBLE_EQ(*(*hours)[0].standHours, 1);
  EXPECT_DOUBLE_EQ(*(*hours)[1].standHours, 0);
  EXPECT_DOUBLE_EQ(*(*hours)[0].standHoursGoal, platform::health::kSMDefaultStandGoal);
  EXPECT_EQ(provider->hourlyPagesSubmitted(), 2u);

  // Another unit of weight changes nothing; kilojoules clear the scopes and read them again.
  const auto energy = *healthui::SMDisplayTypeController::shared().displayTypeForSampleType(platform::health::kSMActiveEnergyType);
  const auto weight = *healthui::SMDisplayTypeController::shared().displayTypeForSampleType("BodyMass");
  const int told = observer->told;
  ASSERT_TRUE(profile_->unitController().setUnitForDisplayType("lb", weight));
  clock_->runUntilIdle();
  EXPECT_EQ(observer->told, told);
  EXPECT_TRUE(provider->activitySummariesForTimeScope(2));
  ASSERT_TRUE(profile_->unitController().setUnitForDisplayType("kJ", energy));
  ASSERT_TRUE(clock_->runUntil([&] { return observer->told > told; }, 10));
  EXPECT_FALSE(provider->activitySummariesForTimeScope(2));
  EXPECT_EQ(provider->fetchesStarted(), 2u);
  ASSERT_TRUE(clock_->runUntil([&] { return provider->activitySummaryChartPointsForTimeScope(0).has_value(); }, 30));
  EXPECT_NEAR(*provider->activitySummaryChartPointsForTimeScope(0)->back().activeEnergyGoalChartPoint->yNumber(),
              400 * 4.184, 0.01);
  days = provider->activitySummariesForDateRange(local(2027, 3, 27), local(2027, 3, 29) - 1, 2);
  ASSERT_TRUE(days && days->size() == 2u);
  EXPECT_NEAR(*(*days)[1].activeEnergy, 230 * 4.184, 0.01);
  // The choices are kept in the device settings: put them back for the tests after this one.
  ASSERT_TRUE(profile_->unitController().setUnitForDisplayType("kcal", energy));
  ASSERT_TRUE(profile_->unitController().setUnitForDisplayType("kg", weight));
}

TEST_F(InteractiveChartsStoreTest, ASampleAddedToAShownDayReadsItsHoursAgain) {
  const long first = static_cast<long>(local(2027, 3, 27));
  load("{\"series\": [{\"type\": \"ActiveEnergyBurned\", \"unit\": \"kcal\", \"start\": " + std::to_string(first) +
       ", \"count\": 72, \"every\": 3600, \"low\": 10, \"high\": 10}]}");
  auto provider = QMPortraitActivitySummaryChartDataProvider::create(profile_);
  auto observer = std::make_shared<CountingObserver>();
  provider->addObserver(observer);
  EXPECT_FALSE(provider->activitySummariesForTimeScope(0));
  ASSERT_TRUE(clock_->runUntil([&] { return observer->told > 0; }, 30));
  const double from = local(2027, 3, 28, 10), to = local(2027, 3, 28, 13);
  auto energies = [&]() -> std::optional<std::vector<double>> {
    auto hours = provider->activitySummariesForDateRange(from, to, 3);
    if (!hours) return std::nullopt;
    std::vector<double> out;
    for (const auto& h : *hours) out.push_back(h.activeEnergy.value_or(-1));
    return out;
  };
  std::optional<std::vector<double>> shown;
  ASSERT_TRUE(clock_->runUntil([&] { return (shown = energies()).has_value(); }, 30));
  EXPECT_EQ(*shown, (std::vector<double>{10, 10, 10}));
  const auto submitted = provider->hourlyPagesSubmitted();

  // 50 kcal more at noon: the store's change drops the page, and the hours shown next are
  // read again rather than the ones from before the sample.
  const int told = observer->told;
  run(kTool + " add ActiveEnergyBurned 50 kcal --start " + std::to_string(static_cast<long>(local(2027, 3, 28, 12))) +
      " --end " + std::to_string(static_cast<long>(local(2027, 3, 28, 12) + 60)));
  ASSERT_TRUE(clock_->runUntil([&] { return observer->told > told; }, 30));
  ASSERT_TRUE(clock_->runUntil([&] { return (shown = energies()) && *shown == std::vector<double>{10, 10, 60}; }, 30))
      << (shown ? ::testing::PrintToString(*shown) : "loading");
  EXPECT_GT(provider->hourlyPagesSubmitted(), submitted);
  // The day's summary follows too.
  auto days = provider->activitySummariesForDateRange(local(2027, 3, 28), local(2027, 3, 29) - 1, 2);
  ASSERT_TRUE(clock_->runUntil([&] {
    return (days = provider->activitySummariesForDateRange(local(2027, 3, 28), local(2027, 3, 29) - 1, 2)).has_value();
  }, 30));
  ASSERT_EQ(days->size(), 1u);
  EXPECT_DOUBLE_EQ(*(*days)[0].activeEnergy, 230 + 50);
}

TEST_F(InteractiveChartsStoreTest, AFailingActivityReadWaitsItsBackOffBeforeItIsAskedAgain) {
  // A zone the store does not know: every read of summaries and statistics fails.
  ::setenv("TZ", "Nowhere/Land", 1);
  ::tzset();
  auto provider = QMPortraitActivitySummaryChartDataProvider::create(profile_);
  auto observer = std::make_shared<CountingObserver>();
  provider->addObserver(observer);
  // The virtual seconds until `done` holds, stepping the clock while the store answers.
  auto secondsUntil = [&](const std::function<bool()>& done) {
    double elapsed = 0;
    while (!clock_->runUntil(done, 0.02)) {
      if (elapsed > 120) return -1.0;
      clock_->advance(0.05);
      elapsed += 0.05;
    }
    return elapsed;
  };
  EXPECT_FALSE(provider->activitySummariesForTimeScope(0));
  EXPECT_EQ(provider->fetchesStarted(), 1u);
  // Three tries, each after a pause rather than at once.
  for (std::size_t tries = 2; tries <= 3; ++tries) {
    EXPECT_GE(secondsUntil([&] { return provider->fetchesStarted() == tries; }), 1.0);
  }
  // Given up: asking again starts nothing until the back-off has passed and the observers
  // were told.
  EXPECT_GE(secondsUntil([&] { return !provider->activitySummariesAreLoading(); }), 0.0);
  EXPECT_FALSE(provider->activitySummariesForTimeScope(1));
  EXPECT_EQ(provider->fetchesStarted(), 3u);
  const int told = observer->told;
  EXPECT_GT(secondsUntil([&] { return observer->told > told; }), 0.0);
  EXPECT_FALSE(provider->activitySummariesForTimeScope(1));
  EXPECT_EQ(provider->fetchesStarted(), 4u);

  // A failed page is missing again only after its back-off.
  const double noon = local(2027, 3, 28, 12);
  EXPECT_FALSE(provider->activitySummariesForDateRange(noon, noon + 3600, 3));
  EXPECT_EQ(provider->hourlyPagesSubmitted(), 1u);
  const int beforeFailure = observer->told;
  ASSERT_TRUE(clock_->runUntil([&] { return observer->told > beforeFailure; }, 30));
  EXPECT_FALSE(provider->activitySummariesForDateRange(noon, noon + 3600, 3));
  EXPECT_EQ(provider->hourlyPagesSubmitted(), 1u);
  EXPECT_GE(secondsUntil([&] {
              (void)provider->activitySummariesForDateRange(noon, noon + 3600, 3);
              return provider->hourlyPagesSubmitted() == 2u;
            }),
            1.0);
}

TEST_F(InteractiveChartsStoreTest, InsulinPointsCarryTheirBasalPartFromTheDeliveryReason) {
  auto dose = [](double value, long at, int reason) {
    return "{\"type\": \"InsulinDelivery\", \"value\": " + std::to_string(value) + ", \"unit\": \"IU\", \"start\": " +
           std::to_string(at) + ", \"metadata\": {\"InsulinDeliveryReason\": \"" + std::to_string(reason) + "\"}}";
  };
  const long day = static_cast<long>(local(2027, 3, 28));
  load("{\"samples\": [" + dose(8, day + 7 * 3600, 1) + "," + dose(4, day + 8 * 3600, 2) + "," + dose(2, day + 20 * 3600, 1) +
       "," + dose(6, day + 86400 + 9 * 3600, 2) + "]}");
  // By day at the month: the day of the change holds 14 units, 10 of them basal; the next only bolus.
  const auto days = points(96, 1, local(2027, 3, 28), local(2027, 3, 30), 1);
  ASSERT_EQ(days.size(), 2u);
  const auto* first = std::any_cast<QMInteractiveChartInsulinData>(&days[0].userInfo);
  const auto* second = std::any_cast<QMInteractiveChartInsulinData>(&days[1].userInfo);
  ASSERT_TRUE(first && second);
  EXPECT_DOUBLE_EQ(days[0].y, 14);
  EXPECT_DOUBLE_EQ(first->basalValue, 10);
  EXPECT_DOUBLE_EQ(first->bolusValue(), 4);
  EXPECT_DOUBLE_EQ(second->basalValue, 0);
  EXPECT_DOUBLE_EQ(second->totalValue, 6);
}

TEST_F(InteractiveChartsStoreTest, AContextsRangesHoldOnlyTheReadingsOfItsSessions) {
  // Heart rate every ten minutes from 08:00 to 18:00, its value the reading's hour plus its
  // ten-minute slot (80 at 08:00, 85 at 08:50, 90 at 09:00...), so each range says which
  // readings it holds.
  const long day = static_cast<long>(local(2027, 3, 29));
  std::string samples;
  for (int h = 8; h < 18; ++h)
    for (int m = 0; m < 6; ++m)
      samples += std::string(samples.empty() ? "" : ",") + "{\"type\": \"HeartRate\", \"value\": " +
                 std::to_string(h * 10 + m) + ", \"unit\": \"count/min\", \"start\": " +
                 std::to_string(day + h * 3600 + m * 600) + "}";
  auto session = [&](const char* type, const char* kind, int fromMinute, int toMinute, const char* device) {
    return std::string(",{\"type\": \"") + type + "\", \"kind\": \"" + kind + "\", \"value\": 0, \"unit\": \"\", " +
           "\"categoryValue\": 0, \"start\": " + std::to_string(day + fromMinute * 60) + ", \"end\": " +
           std::to_string(day + toMinute * 60) + ", \"device\": \"" + device + "\"}";
  };
  // A workout 10:00 to 10:30; breathing 14:00 to 14:20 on the wrist and 16:00 to 17:00 on a
  // phone (not counted); a discordance event 12:10 to 12:40.
  samples += session("Workout", "workout", 600, 630, "Wrist1,1");
  samples += session("MindfulSession", "category", 840, 860, "Wrist1,1");
  samples += session("MindfulSession", "category", 960, 1020, "Phone9,1");
  samples += session("StationaryHeartRateDiscordance", "category", 730, 760, "Wrist1,1");
  load("{\"samples\": [" + samples + "]}");

  auto store = profile_->healthStore();
  auto ranges = [&](std::int64_t style, std::optional<double> from, std::optional<double> to) {
    auto cache = std::make_shared<healthui::SMChartCache>();
    cache->setDataSource(std::make_shared<healthui::SMHeartRateHistogramDataSource>(
        store, style, from, to, [](double lo, double hi) { return std::any(std::make_pair(lo, hi)); }));
    healthui::SMChartCache::Lookup lookup;
    EXPECT_TRUE(clock_->runUntil([&] { return (lookup = cache->pointsInRange(day, day + 86400, 3)).complete; }, 60));
    std::vector<std::tuple<double, double, double>> out;  // hour start, lowest, highest
    for (const auto& p : lookup.points) {
      out.emplace_back(p.start, *p.minY, *p.maxY);
      const auto made = std::any_cast<std::pair<double, double>>(p.userInfo);
      EXPECT_EQ(made.first, *p.minY);
      EXPECT_EQ(made.second, *p.maxY);
    }
    return out;
  };
  using R = std::vector<std::tuple<double, double, double>>;
  const double h = 3600;
  EXPECT_EQ(ranges(healthui::kSMHeartRateContextStyleWorkouts, {}, {}), (R{{day + 10 * h, 100, 102}}));
  EXPECT_EQ(ranges(healthui::kSMHeartRateContextStyleBreathe, {}, {}), (R{{day + 14 * h, 140, 141}}));
  EXPECT_EQ(ranges(healthui::kSMHeartRateContextStyleSession, {}, {}), (R{{day + 12 * h, 121, 123}}));
  // One session's chart: only its own dates, even where another session of the kind lies.
  EXPECT_EQ(ranges(healthui::kSMHeartRateContextStyleWorkouts, day + 10 * h + 600, day + 10 * h + 1800),
            (R{{day + 10 * h, 101, 102}}));
  EXPECT_TRUE(ranges(healthui::kSMHeartRateContextStyleBreathe, day + 15 * h, day + 18 * h).empty());
}

}  // namespace interactive_charts_store_test
