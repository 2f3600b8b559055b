// Viduva's interactive chart data against health-service on a private bus, filled by the
// health tool, in a zone with a daylight-saving change: statistics per local interval,
// ranges of heart rate and blood pressure, nights of sleep, a sample added redrawing its
// blocks at every zoom level, and a killed service fetched again once it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "apps/Viduva/Models/Categories/QMInteractiveChartDataSources.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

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
  void setServiceSetting(const char* key, platform::Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written =
        platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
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

TEST_F(InteractiveChartsStoreTest, AKilledServiceIsFetchedAgainOnceItIsBack) {
  // Started by the test, so that it can kill it; the bus starts the next one on demand.
  platform::testing::ChildProcess service;
  ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH}));
  loadFixture();
  setServiceSetting("CollectionDelay", platform::Value(1.0));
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
