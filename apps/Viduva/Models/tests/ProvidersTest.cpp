// Viduva's providers and chart data cache against health-service on a private bus, filled
// by the health tool: lazy shared fetches, pushes that touch only their own type, retries
// that back off, a killed service, hostile store content, and the value objects' texts.
// The app's clock is the virtual one (1800000000); the store is another process.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "apps/Viduva/Charts/QMChartRenderer.h"
#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMCurrentValueDataProviders.h"
#include "apps/Viduva/Models/QMDashboardChartItem.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMPortraitChartDataProviders.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace providers_test {

using namespace viduva;
using platform::Value;
using platform::healthui::SMDisplayTypeController;

namespace {

constexpr double kNow = 1'800'000'000;  // 2027-01-15 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

// The lookup's result is dereferenced unchecked, so id must be one the shared controller knows.
SMDisplayType type(long id) { return *SMDisplayTypeController::shared().displayTypeWithIdentifier(id); }

// The services of one app container, built for a test. The members are initialised in declaration
// order, and the update controller needs the store just as the cache needs the update controller,
// so store_, updates_ and cache_ must stay in this sequence. It has to be owned by a shared
// pointer, which is also what the cache's methods are given.
class TestProfile : public QMProfileServices, public std::enable_shared_from_this<TestProfile> {
 public:
  TestProfile()
      : store_(platform::health::SMHealthStore::create()),
        updates_(std::make_shared<QMSampleTypeUpdateController>(store_)),
        cache_(std::make_shared<QMChartDataCacheController>(updates_)) {}
  const std::shared_ptr<SMHealthStore>& healthStore() const override { return store_; }
  QMSampleTypeUpdateController& sampleTypeUpdateController() override { return *updates_; }
  platform::healthui::SMDateCache& dateCache() override { return dates_; }
  platform::healthui::SMUnitPreferenceController& unitController() override { return units_; }
  QMChartDataCacheController& dataCacheController() override { return *cache_; }
  QMSelectedTimeScopeController& selectedTimeScopeController() override { return scope_; }

 private:
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<QMSampleTypeUpdateController> updates_;
  std::shared_ptr<QMChartDataCacheController> cache_;
  platform::healthui::SMDateCache dates_;
  platform::healthui::SMUnitPreferenceController units_;
  QMSelectedTimeScopeController scope_;
};

// Counts how often a provider reports new values, so that tests can tell one notification from
// several.
class Counter : public QMPortraitDataProviderObserver {
 public:
  int told = 0;
  void dataProviderDidUpdateValues(QMPortraitDataProvider&) override { ++told; }
};

class ProvidersTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  // The bus comes up first, then the clock, then the profile whose store talks over that bus.
  // TearDown goes the other way, so the profile is released while the clock and the bus still
  // exist.
  void SetUp() override {
    PrivateBusTest::SetUp();
    clock_ = std::make_unique<platform::dispatch::testing::ManualClock>(kNow);
    profile_ = std::make_shared<TestProfile>();
  }
  void TearDown() override {
    profile_.reset();
    clock_.reset();
    PrivateBusTest::TearDown();
  }
  // Writes the fixture below the bus's own device root and has the tool store it. A failed
  // assertion here returns from this helper only, not from the calling test.
  void load(const std::string& json) {
    const std::string path = bus_.deviceRoot() + "/fixture.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(path) << json;
    ASSERT_NE(run(kTool + " load " + path).find("stored"), std::string::npos);
  }
  // A week of hourly steps and ten-minute heart rate ending at the clock's now.
  void loadWeek() {
    // Rounds down to a UTC midnight: 1800000000 / 86400 - 7 is 20826.33, so the series start at
    // day 20826. Both cover exactly seven days (168 * 3600 = 1008 * 600 = 604800 seconds) and so
    // run up to the midnight that begins the clock's today.
    const long start = static_cast<long>(kNow / 86400 - 7) * 86400;
    load("{\"series\": [{\"type\": \"StepCount\", \"unit\": \"count\", \"start\": " + std::to_string(start) +
         ", \"count\": 168, \"every\": 3600, \"low\": 0, \"high\": 600},"
         "{\"type\": \"HeartRate\", \"unit\": \"count/min\", \"start\": " + std::to_string(start) +
         ", \"count\": 1008, \"every\": 600, \"low\": 50, \"high\": 120}]}");
  }
  // A fault of health-service's requests.
  void setServiceSetting(const char* key, Value value) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. A
    // variable that was not set comes back as an empty one.
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    // The result is only kept here and asserted after DEVICE_ROOT is restored, so a failed write
    // does not leave the variable changed. A null value is how the tests take a fault away again.
    const bool written = platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
    // health-service reads its faults as it starts: the next request starts it with this one.
    ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  }
  // Runs the virtual clock until the condition holds and gives false if it does not within the
  // bound, so callers must check the result.
  bool until(const std::function<bool()>& done) { return clock_->runUntil(done, 60); }
  // Both conditions are needed: during a refetch the data of the earlier fetch may still count as
  // loaded.
  bool loaded(const std::shared_ptr<QMPortraitDataProvider>& p) {
    return until([&] { return p->hasLoadedData() && !p->isFetching(); });
  }
  std::unique_ptr<platform::dispatch::testing::ManualClock> clock_;
  std::shared_ptr<TestProfile> profile_;
};

// Follows one steps provider and one heart rate provider through creation, first fetch, an added
// sample and a deleted one. Heart rate is the control: its fetch count and its interactive cache
// must stay as they are while only steps change.
TEST_F(ProvidersTest, RowsShareOneLazyFetchAndAPushRefetchesOnlyItsOwnType) {
  loadWeek();
  auto& cache = profile_->dataCacheController();
  auto steps = cache.chartDataProviderForDisplayType(type(8), 2, profile_);
  auto heart = cache.chartDataProviderForDisplayType(type(6), 2, profile_);
  ASSERT_TRUE(steps && heart);
  // Providers are shared by type and scope together: the same pair gives the same object, another
  // scope a different one.
  EXPECT_EQ(cache.chartDataProviderForDisplayType(type(8), 2, profile_), steps);
  EXPECT_NE(cache.chartDataProviderForDisplayType(type(8), 1, profile_), steps);
  // The average secondary value is the chart provider itself: one fetch serves both.
  EXPECT_EQ(cache.secondaryValueDataProviderForDisplayType(type(8), 2, profile_), steps);
  // Weight has one secondary value for every scope.
  EXPECT_EQ(cache.secondaryValueDataProviderForDisplayType(type(22), 0, profile_),
            cache.secondaryValueDataProviderForDisplayType(type(22), 2, profile_));
  EXPECT_EQ(cache.alternateCurrentValueDataProviderForDisplayType(type(8), profile_),
            cache.currentValueDataProviderForDisplayType(type(8), profile_));
  EXPECT_EQ(steps->fetchesStarted(), 0u);  // nothing is read before it is asked
  (void)steps->value();
  (void)steps->value();
  // The second request joins the fetch already under way instead of starting its own.
  EXPECT_EQ(steps->fetchesStarted(), 1u);
  ASSERT_TRUE(loaded(steps) && loaded(heart));
  ASSERT_TRUE(steps->chartPoints());
  EXPECT_EQ(steps->chartPoints()->front().size(), 6u);
  auto text = steps->secondaryValue()->stringWithDisplayType(type(8), profile_->unitController(), profile_->dateCache());
  // 7,200 is a day of 24 hourly samples at a mean of 300, the middle of the 0 to 600 range that
  // loadWeek() asks for.
  EXPECT_EQ(text, "Daily Average 7,200 steps") << text;
  auto heartText = heart->secondaryValue()->stringWithDisplayType(type(6), profile_->unitController(), profile_->dateCache());
  // Heart rate is summed up by its extremes, which are the low and high of the loaded series, not
  // by an average.
  EXPECT_EQ(heartText, "Min 50 BPM  Max 120 BPM");
  auto stepsCache = cache.interactiveChartsCacheForDisplayType(type(8), 2);
  auto heartCache = cache.interactiveChartsCacheForDisplayType(type(6), 2);
  EXPECT_EQ(cache.interactiveChartsCacheForDisplayType(type(6), 0), heartCache);  // one for every scope
  // Type 58 has a cache for each of these two scopes, unlike heart rate just above.
  EXPECT_NE(cache.interactiveChartsCacheForDisplayType(type(58), 0), cache.interactiveChartsCacheForDisplayType(type(58), 2));
  // Both types are waited for, heart rate too: if it were not yet watched, its unchanged counts
  // below would say nothing about the push.
  ASSERT_TRUE(until([&] { return profile_->sampleTypeUpdateController().isReady("StepCount") &&
                                 profile_->sampleTypeUpdateController().isReady("HeartRate"); }));

  Counter counter;
  // The counter lives on the stack, so the deleter does nothing. The pointer needs a name of its
  // own, since an observer passed as a temporary would be gone at once for a provider that holds
  // it weakly.
  auto observer = std::shared_ptr<Counter>(&counter, [](Counter*) {});
  steps->addObserver(observer);
  // The tool's output begins with the new sample's UUID, 36 characters in text form, which the
  // delete further down needs.
  const std::string uuid = run(kTool + " add StepCount 5000 count --start " + std::to_string(long(kNow - 600))).substr(0, 36);
  // Waits for the notification before loaded(), which the data from before the push could
  // otherwise satisfy at once.
  ASSERT_TRUE(until([&] { return counter.told >= 1; }));
  ASSERT_TRUE(loaded(steps));
  EXPECT_EQ(steps->fetchesStarted(), 2u);
  EXPECT_EQ(heart->fetchesStarted(), 1u);
  // An added sample marks single blocks of the steps cache as stale; the deletion below is
  // expected to invalidate the cache as a whole.
  EXPECT_FALSE(stepsCache->invalidatedBlocks().empty());
  EXPECT_TRUE(heartCache->invalidatedBlocks().empty());
  run(kTool + " delete " + uuid);
  ASSERT_TRUE(until([&] { return stepsCache->wholeInvalidations() == 1; }));
  EXPECT_EQ(heartCache->wholeInvalidations(), 0u);
  EXPECT_TRUE(stepsCache->shouldBufferFetchOperations());
  ASSERT_TRUE(loaded(steps));
  // One fetch for the first request, one for the added sample and one for the deletion.
  EXPECT_EQ(steps->fetchesStarted(), 3u);
  EXPECT_EQ(heart->fetchesStarted(), 1u);

  // A unit change regenerates the points in the new unit without a fetch.
  auto energy = cache.chartDataProviderForDisplayType(type(10), 2, profile_);
  // Stored before the energy provider is first asked for anything, so its first fetch already
  // finds the sample.
  load("{\"samples\": [{\"type\": \"ActiveEnergyBurned\", \"value\": 100, \"unit\": \"kcal\", \"start\": " +
       std::to_string(long(kNow - 7200)) + "}]}");
  ASSERT_TRUE(loaded(energy));
  ASSERT_TRUE(energy->chartPoints() && !energy->chartPoints()->front().empty());
  // Read before the unit changes, so that the next check can demand exactly one regeneration.
  const auto generation = energy->pointsGeneration();
  ASSERT_TRUE(profile_->unitController().setUnitForDisplayType("kJ", type(10)));
  EXPECT_EQ(energy->pointsGeneration(), generation + 1);
  // 100 kcal at 4.184 kJ each is 418.4 kJ.
  EXPECT_NEAR(*energy->chartPoints()->front().back()->yNumber(), 418.4, 1e-6);
  // Pounds do not measure energy, so the choice is refused.
  EXPECT_FALSE(profile_->unitController().setUnitForDisplayType("lb", type(10)));
  // The choice outlives the controller: the next launch's shows kJ.
  EXPECT_EQ(platform::healthui::SMUnitPreferenceController().unitForDisplayType(type(10)), "kJ");
}

// Goes through the two ways a fetch can fail: a service that answers with an error until the fault
// is removed, and one that is killed while the request is open. The fetch counts carry over from
// the first part to the second.
TEST_F(ProvidersTest, FailedFetchesBackOffAndAKilledServiceIsRetriedOnceItIsBack) {
  loadWeek();
  // Set before the provider is first asked, so its very first fetch already meets the fault.
  setServiceSetting("CollectionError", Value("the store is unwell"));
  auto steps = profile_->dataCacheController().chartDataProviderForDisplayType(type(8), 2, profile_);
  Counter counter;
  auto observer = std::shared_ptr<Counter>(&counter, [](Counter*) {});  // held weakly by the provider
  steps->addObserver(observer);
  (void)steps->value();
  ASSERT_TRUE(until([&] { return steps->isWaitingToRetry(); }));
  // Three tries are made before the provider gives up for now and waits; the observers hear of it
  // once, not once per try.
  EXPECT_EQ(steps->fetchesStarted(), 3u);
  EXPECT_EQ(counter.told, 1);  // told after the last try, so the row knows
  (void)steps->value();        // asking again while waiting starts nothing
  // Lets everything already queued run, so that a fetch wrongly started by the request above would
  // show in the count.
  clock_->runUntilIdle();
  EXPECT_EQ(steps->fetchesStarted(), 3u);
  // Removing the fault also stops the service, so the next request reaches a process that starts
  // without it.
  setServiceSetting("CollectionError", Value());
  clock_->advance(1.0);  // the first wait is a second; then the observers are told and ask
  EXPECT_EQ(counter.told, 2);
  (void)steps->value();
  ASSERT_TRUE(loaded(steps));
  // The three failed tries and the one that succeeded.
  EXPECT_EQ(steps->fetchesStarted(), 4u);
  EXPECT_FALSE(steps->isWaitingToRetry());

  // health-service dies while the provider fetches; the bus starts it again and a retry
  // within the provider's bound gets the answer.
  // The one the fetch starts answers late, so that it dies with the fetch under way.
  setServiceSetting("CollectionDelay", Value(1.0));
  // Loaded data would satisfy the next request without a fetch, so it is dropped first.
  steps->invalidateValue();
  (void)steps->value();
  ASSERT_TRUE(steps->isFetching());
  pid_t service = 0;
  // The setting above stopped the service, so its bus name has an owner again only once the new
  // fetch has brought it up. The predicate stores the process id as a side effect, for the kill
  // that follows.
  ASSERT_TRUE(until([&] { return (service = platform::ipc::testing::busNameOwner(platform::health::kSMHealthServiceName)) > 0; }));
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  // Taken away before waiting, so that the process answering the retry does not delay its reply as
  // well.
  setServiceSetting("CollectionDelay", Value());
  ASSERT_TRUE(until([&] { return !steps->isFetching() && steps->hasLoadedData(); }));
  // Four fetches came before this part; the interrupted one and at most two retries, the same
  // three tries as above, make seven.
  EXPECT_LE(steps->fetchesStarted(), 7u);
  // The same six points as an undisturbed fetch gives, so nothing was lost with the killed
  // process.
  EXPECT_EQ(steps->chartPoints()->front().size(), 6u);
}

// Stores plausible samples first, then changes three of them directly in the database, and draws
// five types at three scopes from the result. Steps and the mindful session have no duration,
// blood pressure lacks its diastolic side, and one sleep sample lasts 30 hours.
TEST_F(ProvidersTest, HostileStoreContentDrawsClampedOrEmptyChartsWithoutThrowing) {
  const std::string t = std::to_string(long(kNow - 3 * 86400));
  // Two days back and four hours before 08:00, so the night starts at 04:00 and its 30 hours end
  // at 10:00 the next day, past a 6 PM boundary.
  const std::string night = std::to_string(long(kNow - 2 * 86400 - 4 * 3600));
  // health-service now refuses such values at the door; a store kept from an earlier build
  // may still hold them, so they are written into its database behind its back.
  load("{\"samples\": ["
       "{\"type\": \"HeartRate\", \"value\": 71, \"unit\": \"count/min\", \"start\": " + t + "},"
       "{\"type\": \"HeartRate\", \"value\": 41, \"unit\": \"count/min\", \"start\": " + t + "},"
       "{\"type\": \"StepCount\", \"value\": 12, \"unit\": \"count\", \"start\": " + t + ", \"end\": " + t + "},"
       "{\"type\": \"BloodPressureSystolic\", \"value\": 125, \"unit\": \"mmHg\", \"start\": " + t + "},"
       "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " +
       night + ", \"end\": " + std::to_string(long(kNow - 2 * 86400 - 4 * 3600 + 30 * 3600)) + "},"
       "{\"type\": \"MindfulSession\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"unit\": \"\", \"start\": " +
       t + ", \"end\": " + t + "},"
       "{\"type\": \"RespiratoryRate\", \"value\": 3, \"unit\": \"count/min\", \"start\": " + t + "}]}");
  // The values 71 and 41 serve as marks by which the statements find their rows, so no other heart
  // rate sample here may use them. On success sqlite3 prints nothing, and its error output is
  // redirected too, so the empty string means that all the updates ran.
  ASSERT_EQ(run("sqlite3 '" + bus_.deviceRoot() + platform::health::kSMHealthDatabasePath +
                "' \"UPDATE samples SET value = 1e300 WHERE type = 'HeartRate' AND value = 71;"
                " UPDATE samples SET value = -40 WHERE type = 'HeartRate' AND value = 41;"
                " UPDATE samples SET type = 'Unheard', unit = 'count' WHERE type = 'RespiratoryRate';\" 2>&1"),
            "");
  // Heart rate, steps, blood pressure, sleep and mindful sessions, each at three scopes: fifteen
  // charts in all.
  for (long id : {6L, 8L, 13L, 58L, 90L}) {
    for (std::int64_t scope : {0, 1, 2}) {
      auto chart = profile_->dataCacheController().chartDataProviderForDisplayType(type(id), scope, profile_);
      ASSERT_TRUE(chart) << id;
      ASSERT_TRUE(loaded(chart)) << id;
      auto renderer = QMChartRenderer::create(platform::dispatch::Queue::main(), chart);
      const auto range = chart->chartDateRange();
      // A range may lack a bound, in which case 0 stands in for it.
      renderer->setMinXValue(range.minValue.value_or(0));
      renderer->setMaxXValue(range.maxValue.value_or(0));
      // Captured by reference in the completion, so the wait below must see it set before this
      // iteration's variables go out of scope.
      bool done = false;
      EXPECT_NO_THROW(renderer->renderChart({200, 100}, {3, 0, 3, 0}, 2, true, [&](auto, auto, auto, bool) { done = true; }));
      ASSERT_TRUE(until([&] { return done; })) << id;
      // A chart without points may have no maximum, and then there is no axis to check.
      if (renderer->maxYValue()) {
        EXPECT_LE(*renderer->maxYValue(), 1e12) << id;  // clamped, never 1e300
        // Strictly less: the axis must have a height even when the values are all equal.
        EXPECT_LT(*renderer->minYValue(), *renderer->maxYValue()) << id;
      }
      auto secondary = chart->secondaryValue();
      if (secondary) {
        EXPECT_FALSE(secondary->stringWithDisplayType(type(id), profile_->unitController(), profile_->dateCache()).empty());
      }
    }
  }
  // The 30-hour night counts no more than its own night's hours.
  auto sleep = profile_->dataCacheController().chartDataProviderForDisplayType(type(58), 2, profile_);
  ASSERT_TRUE(sleep->chartPoints());
  // A day's 86,400 seconds is the upper limit; the sample's full 30 hours would be 108,000.
  for (const auto& p : sleep->chartPoints()->front()) EXPECT_LE(*p->maxYValue(), 86400.0);
  // Blood pressure with one side: its value shows no data for the other.
  auto bp = profile_->dataCacheController().currentValueDataProviderForDisplayType(type(13), profile_);
  ASSERT_TRUE(loaded(bp));
  EXPECT_EQ(bp->currentValue()->stringWithDisplayType(type(13), profile_->unitController(), profile_->dateCache()),
            "125/No Data mmHg");
  // An unknown type has no display type and so no row providers.
  EXPECT_FALSE(SMDisplayTypeController::shared().displayTypeForSampleType("Unheard"));
}

// Checks which samples a current value takes in and how it cuts them at the day's edges.
// Everything is placed relative to yesterday's midnight, so the expected texts can be worked out
// from the offsets.
TEST_F(ProvidersTest, CurrentValuesCountTheirOwnDay) {
  const double day = std::floor(kNow / 86400) * 86400 - 86400;  // yesterday
  // Whole seconds, because to_string of a double would add six decimals.
  auto at = [](double t) { return std::to_string(static_cast<long>(t)); };
  load("{\"samples\": ["
       // Stand hours: stood twice yesterday, idle last; the day's count is of hours stood.
       "{\"type\": \"StandHour\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " + at(day + 9 * 3600) + ", \"end\": " + at(day + 10 * 3600) + "},"
       "{\"type\": \"StandHour\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " + at(day + 10 * 3600) + ", \"end\": " + at(day + 11 * 3600) + "},"
       "{\"type\": \"StandHour\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"unit\": \"\", \"start\": " + at(day + 30 * 3600) + ", \"end\": " + at(day + 31 * 3600) + "},"
       // A mindful session across midnight counts only its part in its day.
       "{\"type\": \"MindfulSession\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"unit\": \"\", \"start\": " + at(day - 600) + ", \"end\": " + at(day + 600) + "},"
       "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"unit\": \"\", \"start\": " + at(day - 3600) + ", \"end\": " + at(day + 6 * 3600) + "},"
       "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 2, \"value\": 0, \"unit\": \"\", \"start\": " + at(day + 6 * 3600) + ", \"end\": " + at(day + 7 * 3600) + "}"
       "]}");
  auto& cache = profile_->dataCacheController();
  // Uses EXPECT because the lambda returns a string, and a failing ASSERT can only return from a
  // function without a result.
  auto text = [&](long id) {
    auto p = cache.currentValueDataProviderForDisplayType(type(id), profile_);
    EXPECT_TRUE(p && loaded(p)) << id;
    return p->currentValue()->stringWithDisplayType(type(id), profile_->unitController(), profile_->dateCache());
  };
  // The two hours stood yesterday. The idle hour is stored at 06:00 today (day + 30 hours) and
  // neither adds to the count nor moves it to today.
  EXPECT_EQ(text(75), "2 hr");
  // The session runs from ten minutes before midnight to ten minutes after, and only the second
  // half falls in its day.
  EXPECT_EQ(text(90), "10 min");
  // Category 1 covers 23:00 to 06:00, which is seven hours, all of them counted although one lies
  // before midnight. The hour of category 2 after it is left out; with it the text would say
  // eight.
  EXPECT_EQ(text(58), "7 hr");
  // No steps were stored in this test.
  EXPECT_EQ(text(8), "No Data");
  // The alternate value of weight is the day of its last update.
  load("{\"samples\": [{\"type\": \"BodyMass\", \"value\": 70.5, \"unit\": \"kg\", \"start\": " + at(kNow - 3 * 86400) + "}]}");
  auto weight = cache.alternateCurrentValueDataProviderForDisplayType(type(22), profile_);
  ASSERT_TRUE(loaded(weight));
  EXPECT_EQ(weight->currentValue()->stringWithDisplayType(type(22), profile_->unitController(), profile_->dateCache()),
            "3 days ago");
  // One container's activity-summary provider is never handed to another.
  int made = 0;
  // The hook is shared by the whole process and captures a local by reference, so it has to be
  // cleared again at the end of the test.
  QMDisplayTypeConstructors::shared().activitySummaryProvider = [&](std::weak_ptr<QMProfileServices> p) {
    ++made;
    return std::static_pointer_cast<QMPortraitDataProvider>(std::make_shared<QMMostRecentValueDataProvider>(p, type(6)));
  };
  auto other = std::make_shared<TestProfile>();
  // One cache is asked on behalf of two profiles. Asking twice for the same profile gives the same
  // provider, the other profile gets its own, and the hook therefore runs twice for three
  // requests.
  auto mine = cache.activitySummaryDataProviderWithProfile(profile_);
  EXPECT_EQ(cache.activitySummaryDataProviderWithProfile(profile_), mine);
  EXPECT_NE(cache.activitySummaryDataProviderWithProfile(other), mine);
  EXPECT_EQ(made, 2);
  QMDisplayTypeConstructors::shared().activitySummaryProvider = nullptr;
}

// Needs no bus or service, since date ranges depend only on the anchor, the date cache and the
// clock.
TEST(DateRanges, PeriodsFollowTheirAnchorAndScopesHaveTheirRanges) {
  using platform::healthui::SMCalendar;
  const double anchor = 1778427000;  // 2026-05-10 15:30 UTC
  auto three = QMDateRange::dateRangeWithTimePeriod(3, anchor);
  // Period 3 starts at midnight two months before the anchor's day: 10 March for an anchor on 10
  // May.
  EXPECT_EQ(*three.startDate(), SMCalendar::addMonths(SMCalendar::startOfDay(anchor), -2));
  for (std::int64_t period = 4; period <= 8; ++period) {
    auto range = QMDateRange::dateRangeWithTimePeriod(period, anchor);
    ASSERT_TRUE(range.startDate()) << period;
    EXPECT_TRUE(range.dateInRange(anchor)) << period;
    // A loose upper limit for all five periods, which only catches an end date that has run far
    // beyond the anchor.
    EXPECT_LT(*range.endDate(), anchor + 400 * 86400.0) << period;
  }
  auto week = QMDateRange::dateRangeWithTimePeriod(1, anchor);
  EXPECT_EQ(SMCalendar::weekday(*week.startDate()), 1);
  EXPECT_EQ(*week.endDate() - *week.startDate(), 7 * 86400.0);
  EXPECT_TRUE(week.dateInRange(*week.startDate()));
  // The end date itself still counts as in range, just like the start.
  EXPECT_TRUE(week.dateInRange(*week.endDate()));
  // A number that stands for no period gives a range without dates instead of a fallback.
  EXPECT_FALSE(QMDateRange::dateRangeWithTimePeriod(9, anchor).startDate());
  // Sleep's day runs from 6 PM.
  platform::dispatch::testing::ManualClock clock(kNow);
  platform::healthui::SMDateCache cache;
  auto day = QMGenerateDateRangeForCharts(cache, 3, platform::healthui::SMCalendarDateTransform::Preceding6PM);
  // Today's midnight less six hours, which is 18:00 yesterday.
  EXPECT_EQ(*day.minValue, std::floor(kNow / 86400) * 86400 - 6 * 3600);
  // Scope 4 has no fixed range, so even its lower bound is absent.
  EXPECT_FALSE(QMGenerateDateRangeForCharts(cache, 4, platform::healthui::SMCalendarDateTransform::None).minValue);
  // A period's bounds cannot change under a map that holds it.
  std::map<QMTimePeriod, int> byPeriod{{QMTimePeriod(1, 2), 1}};
  // A second period object with equal bounds finds the entry, so the map goes by the bounds and
  // not by the object.
  EXPECT_EQ(byPeriod.count(QMTimePeriod(1, 2)), 1u);
}

}  // namespace

namespace {

// Gives each display type one presentation option and compares the points its provider makes. All
// the times are offsets from t, so the expected pairs read as seconds after 08:00 and a y value.
TEST_F(ProvidersTest, SampleQueryProvidersTurnPeriodsCategoriesAndRunsIntoPoints) {
  namespace O = QMPresentationOption;
  const double t = std::floor(kNow / 86400) * 86400 - 86400 + 8 * 3600;  // yesterday 08:00
  auto at = [](double v) { return std::to_string(static_cast<long>(v)); };
  // Inside this lambda type is the sample type's name and hides the helper function type() used
  // elsewhere in the test.
  auto category = [&](const char* type, int value, double start, double end) {
    return std::string("{\"type\": \"") + type + "\", \"kind\": \"category\", \"categoryValue\": " + std::to_string(value) +
           ", \"value\": 0, \"unit\": \"\", \"start\": " + at(start) + ", \"end\": " + at(end) + "}";
  };
  load("{\"samples\": [" + category("MindfulSession", 0, t, t + 600) + "," + category("MindfulSession", 0, t + 300, t + 900) +
       "," + category("SleepAnalysis", 0, t, t + 3600) + "," + category("SleepAnalysis", 1, t + 600, t + 3000) + "," +
       // Runs: 60 s apart stay one run, 61 s apart start another; a positive result (2) is accented.
       category("OvulationTestResult", 1, t, t + 60) + "," + category("OvulationTestResult", 2, t + 120, t + 180) + "," +
       category("OvulationTestResult", 1, t + 241, t + 300) + "]}");
  // Takes the display type by value, so the shared controller's entry stays as it is. Filling both
  // arrays gives the same option and style to every scope.
  auto with = [](SMDisplayType d, std::uint64_t options, std::int64_t style) {
    d.presentationOptions.fill(options);
    d.chartStyles.fill(style);
    return d;
  };
  auto pointsOf = [&](const SMDisplayType& d) {
    // Created directly and not through the cache, which could hand back a provider made for the
    // unmodified type.
    auto p = QMDisplayTypeExtensions::createChartDataProvider(d, 2, profile_);
    EXPECT_TRUE(p && loaded(p)) << d.displayName;
    std::vector<std::pair<double, double>> out;
    // Only the first series is read, with x made relative to t and y taken as it is.
    for (const auto& point : p->chartPoints()->front()) out.push_back({point->xValue() - t, *point->yNumber()});
    return out;
  };
  using Points = std::vector<std::pair<double, double>>;
  // Overlapping sessions coalesce into one period: two points, not four.
  EXPECT_EQ(pointsOf(with(type(90), O::kTimePeriodLines, 5)), (Points{{0, 0}, {900, 0}}));
  // Each sample gives its start and its end at the height of its category value, the longer one of
  // category 0 first: 0 to 3600 at 0, then 600 to 3000 at 1.
  EXPECT_EQ(pointsOf(with(type(58), O::kStackedCategories, 6)), (Points{{0, 0}, {3600, 0}, {600, 1}, {3000, 1}}));
  SMDisplayType ovulation;
  ovulation.identifier = 78;
  ovulation.sampleType = "OvulationTestResult";
  ovulation.displayName = "Ovulation Test Result";
  ovulation.objectKind = platform::healthui::SMObjectKind::Category;
  // The first two results are 60 seconds apart and form the run 0 to 180; the third starts 61
  // seconds after that and forms 241 to 300. The positive result starting at 120 adds one point at
  // height 1, after the ends of the runs.
  EXPECT_EQ(pointsOf(with(ovulation, O::kSamplesExist, 5)), (Points{{0, 0}, {180, 0}, {241, 0}, {300, 0}, {120, 1}}));
}

// The store's one-shot queries: the most recent sample, the average and the body mass index.
class QueryExtensionsTest : public ProvidersTest {
 protected:
  // Returns only once the store has confirmed, so two calls in a row store their samples in that
  // order.
  void save(std::vector<platform::health::SMSample> samples) {
    bool done = false;
    std::optional<platform::Error> error;
    profile_->healthStore()->saveSamples(samples, [&](std::optional<platform::Error> e) {
      error = e;
      done = true;
    });
    ASSERT_TRUE(until([&] { return done; }));
    // The streamed text is evaluated only when the assertion fails, and then the error is present.
    ASSERT_FALSE(error) << error->description();
  }
  // The given moment is the end of the sample, which starts a minute earlier; the tests on recency
  // rely on the end.
  static platform::health::SMSample at(const char* type, double value, const char* unit, double when) {
    return platform::health::SMSample::quantity(type, value, unit, when - 60, when);
  }
  // The answered flag tells a query that found nothing from one that has not replied yet, since
  // both leave sample and error empty.
  struct Latest {
    bool answered = false;
    std::optional<platform::health::SMSample> sample;
    std::optional<platform::Error> error;
  };
  Latest mostRecent(const std::string& sampleType, std::optional<platform::health::SMPredicate> predicate) {
    // Shared with the callback, so an answer that arrives after a failed wait still writes to live
    // memory.
    auto latest = std::make_shared<Latest>();
    QMMostRecentSampleOfType(*profile_->healthStore(), sampleType, predicate,
                             [latest](std::optional<platform::health::SMSample> s, std::optional<platform::Error> e) {
                               latest->sample = std::move(s);
                               latest->error = std::move(e);
                               latest->answered = true;
                             });
    EXPECT_TRUE(until([&] { return latest->answered; }));
    return *latest;
  }
  // Each call runs the queries afresh. The callback must come on the main queue and exactly once.
  std::optional<double> bmi() {
    int calls = 0;
    std::optional<double> value;
    QMCalculateBMI(*profile_->healthStore(), [&](std::optional<double> v) {
      EXPECT_TRUE(platform::dispatch::Queue::main()->isCurrent());
      value = v;
      ++calls;
    });
    EXPECT_TRUE(until([&] { return calls > 0; }));
    // Goes on after the first answer, so that a second call of the callback would be counted.
    clock_->runUntilIdle();
    EXPECT_EQ(calls, 1);
    return value;
  }
};

TEST_F(QueryExtensionsTest, TheMostRecentSampleEndsBeforeTheEndOfTodayAndOfTwoEndingTogetherTheLaterStoredWins) {
  save({at("HeartRate", 70, "count/min", kNow - 3600)});
  // Stored one after the other, ending at the same moment: the second has the higher anchor.
  save({at("HeartRate", 61, "count/min", kNow - 600)});
  save({at("HeartRate", 62, "count/min", kNow - 600)});
  // Dated two days ahead: not the latest reading of today.
  save({at("HeartRate", 99, "count/min", kNow + 2 * 86400), at("RestingHeartRate", 55, "count/min", kNow + 2 * 86400)});
  // Ends half an hour before now, which shuts out the two readings of ten minutes ago and leaves
  // the 70 from an hour ago.
  platform::health::SMPredicate earlier = platform::health::SMPredicate::between(0, kNow - 1800);
  // A caller's own keyset bound past the end of today does not lift the cut-off.
  platform::health::SMPredicate lateBound;
  lateBound.afterEndDate = kNow + 10 * 86400;
  struct Case {
    const char* name;
    const char* type;
    std::optional<platform::health::SMPredicate> predicate;
    std::optional<double> value;
  } const cases[] = {
      {"the later stored of two ending together", "HeartRate", std::nullopt, 62},
      {"the predicate and the cut-off both hold", "HeartRate", earlier, 70},
      {"a keyset bound past today keeps the cut-off", "HeartRate", lateBound, 62},
      {"only future samples: none", "RestingHeartRate", std::nullopt, std::nullopt},
      {"no sample at all: none", "BodyMass", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Latest latest = mostRecent(c.type, c.predicate);
    EXPECT_FALSE(latest.error) << c.name;
    // Stops the test on a mismatch, because the value is read from the sample right below.
    ASSERT_EQ(latest.sample.has_value(), c.value.has_value()) << c.name;
    if (c.value) {
      EXPECT_DOUBLE_EQ(latest.sample->value, *c.value) << c.name;
    }
  }
  // The query object is made unstarted: nothing answers until the caller runs it.
  bool answered = false;
  auto query = QMQueryForMostRecentSampleOfType("HeartRate", std::nullopt,
                                                [&](std::optional<platform::health::SMSample>, std::optional<platform::Error>) {
                                                  answered = true;
                                                });
  // Gives the query every chance to answer by itself before the check that it has not.
  clock_->runUntilIdle();
  EXPECT_FALSE(answered);
  profile_->healthStore()->executeQuery(query);
  EXPECT_TRUE(until([&] { return answered; }));
  // A failed query is an error, never "no sample".
  setServiceSetting("QueryError", Value("the store is unwell"));
  Latest failed = mostRecent("HeartRate", std::nullopt);
  EXPECT_TRUE(failed.error);
  EXPECT_FALSE(failed.sample);
}

// The average of 80, 80.0 and 83 kg is 81. Taking the pounds for kilograms would give about 113,
// so the result shows whether each sample is converted before it is summed.
TEST_F(QueryExtensionsTest, TheAverageReadsEverySampleInTheUnitAskedFor) {
  // 80 kg, 176.37 lb (80.0 kg) and 83 kg from three scales.
  save({at("BodyMass", 80, "kg", kNow - 3 * 86400), at("BodyMass", 176.3698, "lb", kNow - 2 * 86400),
        at("BodyMass", 83, "kg", kNow - 86400)});
  struct Answer {
    bool answered = false;
    std::optional<double> value;
    std::optional<platform::Error> error;
  };
  auto average = [&](const char* unit, std::optional<platform::health::SMPredicate> predicate) {
    auto answer = std::make_shared<Answer>();
    QMAverageQuantityForType(*profile_->healthStore(), "BodyMass", unit, predicate,
                             [answer](std::optional<double> v, std::optional<platform::Error> e) {
                               answer->value = v;
                               answer->error = e;
                               answer->answered = true;
                             });
    EXPECT_TRUE(until([&] { return answer->answered; }));
    return *answer;
  };
  struct Case {
    const char* name;
    const char* unit;
    std::optional<platform::health::SMPredicate> predicate;
    std::optional<double> value;
    bool error;
  } const cases[] = {
      {"kilograms", "kg", std::nullopt, 81.0, false},
      {"pounds", "lb", std::nullopt, 81.0 / 0.45359237, false},
      {"the predicate narrows", "kg", platform::health::SMPredicate::between(kNow - 2.5 * 86400, kNow), 81.5, false},
      {"nothing in range: none, no error", "kg", platform::health::SMPredicate::between(0, 1000), std::nullopt, false},
      {"a unit weight does not convert to", "cm", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Answer a = average(c.unit, c.predicate);
    EXPECT_EQ(a.error.has_value(), c.error) << c.name;
    ASSERT_EQ(a.value.has_value(), c.value.has_value()) << c.name;
    if (c.value) {
      // The weight in pounds is rounded to four decimals, so the result is close to the exact
      // average but not equal to it.
      EXPECT_NEAR(*a.value, *c.value, 1e-3) << c.name;
    }
  }
  // Averages are computed by another kind of request than the sample queries, and so have a fault
  // of their own.
  setServiceSetting("StatisticsError", Value("the store is unwell"));
  Answer failed = average("kg", std::nullopt);
  EXPECT_TRUE(failed.error);
  EXPECT_FALSE(failed.value);
}

// Adds samples step by step, each set ending later than the one before, so that every stage
// changes which height and weight are the latest.
TEST_F(QueryExtensionsTest, TheBodyMassIndexIsTheLatestWeightOverTheSquaredLatestHeight) {
  EXPECT_FALSE(bmi()) << "nothing stored";
  save({at("Height", 150, "cm", kNow - 5 * 86400)});
  EXPECT_FALSE(bmi()) << "a height without a weight";
  // The latest height wins over the older one; 1.80 m and 81 kg give 25.
  save({at("Height", 180, "cm", kNow - 86400), at("BodyMass", 81, "kg", kNow - 3600)});
  ASSERT_TRUE(bmi());
  EXPECT_NEAR(*bmi(), 25.0, 1e-9);
  // The same person in feet and pounds.
  save({at("Height", 1.80 / 0.3048, "ft", kNow - 600), at("BodyMass", 81 / 0.45359237, "lb", kNow - 600)});
  // A missing result turns into 0 and fails the comparison, where a dereference would be
  // undefined.
  EXPECT_NEAR(bmi().value_or(0), 25.0, 1e-9);
  // A latest weight in a unit that is no mass reads as none rather than as kilograms.
  save({at("BodyMass", 81, "count", kNow - 60)});
  EXPECT_FALSE(bmi());
  // A failed query counts as no sample.
  setServiceSetting("QueryError", Value("the store is unwell"));
  EXPECT_FALSE(bmi());
}

}  // namespace

}  // namespace providers_test
