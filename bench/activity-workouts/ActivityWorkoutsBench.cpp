// Fitness's workouts provider over a store of 2,000 workouts (and 200 awards): its first
// fetch of both anchored queries through health-service, the wrist test of every workout,
// the months, years and statistics, up to its update handler. Beside it, in the same run,
// the bare work: the same rows (with their metadata) read with plain SQLite, one bus round
// trip of the same bytes per query (the echo server), and the same grouping by month and
// year on ICU's calendar. The goal: the provider's road costs at most 1.5 times the bare
// work (compare the medians; run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/FIUIModel.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace health = platform::health;

constexpr double kStart = 1740000000;
constexpr int kWorkouts = 2000, kAwards = 200;
const char* const kTypes[] = {"Running", "Cycling", "Swimming", "Walking", "Yoga"};

struct World : bench::HealthBareRoad {
  std::shared_ptr<health::SMHealthStore> store;

  bool fill() {
    store = health::SMHealthStore::create();
    std::vector<health::SMSample> all;
    for (int i = 0; i < kWorkouts; ++i) {
      health::SMSample w;
      w.uuid = platform::Uuid::random();
      w.type = health::kSMWorkoutType;
      w.kind = health::SMSampleKind::Workout;
      w.startDate = kStart + 21600.0 * i;
      w.value = 900 + (i * 37) % 3600;
      w.endDate = w.startDate + w.value;
      w.metadata = {{"activityType", kTypes[i % 5]}, {"indoor", i % 3 ? "0" : "1"}, {"energy", std::to_string(100 + i % 400)},
                    {"distance", std::to_string(1.0 + (i % 20))}, {"recordedOn", i % 2 ? "wrist" : "phone"}};
      all.push_back(std::move(w));
    }
    for (int i = 0; i < kAwards; ++i) {
      health::SMSample a = health::SMSample::quantity(health::kFIAchievementType, 0, "", kStart + 86400.0 * i, kStart + 86400.0 * i);
      a.kind = health::SMSampleKind::Category;
      a.metadata = {{"title", "Award " + std::to_string(i)}, {"shape", "hexagon"}};
      all.push_back(std::move(a));
    }
    return bench::saveSamples(*store, all);
  }
};

World* gWorld = nullptr;

void BM_ProviderFirstFetchAndGrouping(benchmark::State& state) {
  auto main = platform::dispatch::Queue::main();
  fitness::FWWorkoutFormattingManager formatting;
  std::size_t months = 0, wrist = 0;
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable ended;
    int answered = 0;
    std::shared_ptr<fitness::FWWorkoutsListDataProvider> workouts, awards;
    main->async([&] {
      workouts = std::make_shared<fitness::FWWorkoutsListDataProvider>(gWorld->store, "UTC");
      awards = std::make_shared<fitness::FWWorkoutsListDataProvider>(gWorld->store, "UTC", health::kFIAchievementType, "BenchAwards");
      auto done = [&] {
        std::lock_guard guard(lock);
        ++answered;
        ended.notify_all();
      };
      workouts->addUpdateHandler([&, done] {
        // What the lists ask of every workout once it is there: its icon's source.
        wrist = 0;
        for (const auto& w : workouts->allWorkouts()) wrist += formatting.iconSourceForWorkout(w) == "ring";
        months = workouts->sortedDateComponentKeys().size();
        done();
      });
      awards->addUpdateHandler(done);
      workouts->startFetching();
      awards->startFetching();
    });
    {
      std::unique_lock wait(lock);
      ended.wait(wait, [&] { return answered == 2; });
    }
    state.PauseTiming();
    main->sync([&] {
      workouts.reset();
      awards.reset();
    });
    state.ResumeTiming();
  }
  state.counters["workouts"] = kWorkouts;
  state.counters["months"] = static_cast<double>(months);
  state.counters["wrist"] = static_cast<double>(wrist);
}
BENCHMARK(BM_ProviderFirstFetchAndGrouping)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteRoundTripAndICUGrouping(benchmark::State& state) {
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT s.anchor, s.uuid, s.type, s.kind, s.start_date, s.end_date, s.value, s.unit, s.source, s.device, "
                     "m.key, m.value FROM samples s LEFT JOIN metadata m ON m.sample = s.anchor WHERE s.type = ?1 ORDER BY s.anchor",
                     -1, &rows, nullptr);
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* cal = ucal_open(u"UTC", 3, "en_US_POSIX", UCAL_GREGORIAN, &status);
  std::size_t months = 0, wrist = 0;
  for (auto _ : state) {
    std::vector<health::SMSample> lists[2];
    const char* types[] = {health::kSMWorkoutType, health::kFIAchievementType};
    for (int t = 0; t < 2; ++t) {
      sqlite3_reset(rows);
      sqlite3_bind_text(rows, 1, types[t], -1, SQLITE_STATIC);
      std::int64_t last = -1;
      while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::int64_t anchor = sqlite3_column_int64(rows, 0);
        if (anchor != last) {
          health::SMSample s;
          s.anchor = anchor;
          bench::readSampleColumns(rows, s);
          lists[t].push_back(std::move(s));
          last = anchor;
        }
        if (sqlite3_column_type(rows, 10) != SQLITE_NULL)
          lists[t].back().metadata[reinterpret_cast<const char*>(sqlite3_column_text(rows, 10))] =
              reinterpret_cast<const char*>(sqlite3_column_text(rows, 11));
      }
      auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(health::encodeSamples(lists[t])));
      if (!echoed.ok()) {
        state.SkipWithError(echoed.error().description().c_str());
        return;
      }
    }
    // Newest first, then months and years with their statistics on ICU's calendar.
    auto& workouts = lists[0];
    std::sort(workouts.begin(), workouts.end(), [](const auto& a, const auto& b) { return a.startDate > b.startDate; });
    std::map<std::pair<int, int>, std::pair<std::int64_t, double>> byMonth;
    std::map<int, std::pair<std::int64_t, double>> byYear;
    wrist = 0;
    for (const auto& w : workouts) {
      UErrorCode e = U_ZERO_ERROR;
      ucal_setMillis(cal, w.startDate * 1000.0, &e);
      const int year = ucal_get(cal, UCAL_EXTENDED_YEAR, &e), month = ucal_get(cal, UCAL_MONTH, &e) + 1;
      auto& m = byMonth[{year, month}];
      ++m.first;
      auto distance = w.metadata.find("distance");
      m.second += w.value + (distance == w.metadata.end() ? 0 : std::strtod(distance->second.c_str(), nullptr));
      auto& y = byYear[year];
      ++y.first;
      y.second += w.value;
      auto on = w.metadata.find("recordedOn");
      wrist += on != w.metadata.end() && on->second == "wrist";
    }
    months = byMonth.size();
    benchmark::DoNotOptimize(byYear);
  }
  ucal_close(cal);
  sqlite3_finalize(rows);
  state.counters["workouts"] = kWorkouts;
  state.counters["months"] = static_cast<double>(months);
  state.counters["wrist"] = static_cast<double>(wrist);
}
BENCHMARK(BM_BareSQLiteRoundTripAndICUGrouping)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The provider lives on the main queue: the benchmarks run beside it.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::BesideBenchmarks); }
