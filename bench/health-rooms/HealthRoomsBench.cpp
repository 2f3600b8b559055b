// The heart room's six context ranges (heart rate, breathing, workouts, walking average,
// resting, stationary discordance) over a visible week holding 100,000 heart-rate readings:
// from the chart's settled scroll (didUpdateVisibleValueRange with change context 2, on the
// main queue) to the room's context rows updated with the answer. Beside it, in the same run,
// the bare work on the same WAL file: six plain SQLite MIN/MAX queries over the same rows and
// intervals, each with one bus round trip (the echo server) carrying its result. Each round
// moves the visible week by a second, so every round asks afresh.
// The goal: the room's road costs at most 1.5 times the bare work (compare the medians; run
// with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/app/QMProfile.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace health = platform::health;
using platform::dispatch::Queue;

constexpr double kWeek = 1800000000 - 7 * 86400.0;
constexpr int kReadings = 100000;
constexpr double kEvery = 7 * 86400.0 / kReadings;  // about six seconds

struct World : bench::HealthBareRoad {
  std::shared_ptr<viduva::QMProfile> profile;
  bool fill() {
    profile = std::make_shared<viduva::QMProfile>();
    if (!bench::saveSamples(*profile->healthStore(), kReadings, 20000, [](int i) {
          const double at = kWeek + kEvery * i;
          return health::SMSample::quantity(health::kSMHeartRateType, 55 + (i * 7919) % 110, "count/min", at, at);
        }))
      return false;
    // A workout and a wrist breathing session a day, and a resting and walking reading.
    std::vector<health::SMSample> more;
    for (int d = 0; d < 7; ++d) {
      const double day = kWeek + 86400.0 * d;
      for (auto [type, start, length] : {std::tuple{health::kSMWorkoutType, day + 7 * 3600.0, 2700.0},
                                         std::tuple{health::kSMMindfulSessionType, day + 12 * 3600.0, 600.0}}) {
        health::SMSample s;
        s.uuid = platform::Uuid::random();
        s.type = type;
        s.kind = std::string(type) == health::kSMWorkoutType ? health::SMSampleKind::Workout : health::SMSampleKind::Category;
        s.startDate = start;
        s.endDate = start + length;
        s.device = "Wrist1,1";
        more.push_back(s);
      }
      more.push_back(health::SMSample::quantity(health::kSMRestingHeartRateType, 58 + d, "count/min", day + 6 * 3600, day + 6 * 3600));
      more.push_back(health::SMSample::quantity(health::kSMWalkingHeartRateAverageType, 100 + d, "count/min", day + 9 * 3600, day + 9 * 3600));
    }
    return bench::saveSamples(*profile->healthStore(), more);
  }
};
World* gWorld = nullptr;

template <typename F>
void waitOnMain(F&& ready) {
  for (;;) {
    bool done = false;
    Queue::main()->sync([&] { done = ready(); });
    if (done) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_HeartRoomContextsAfterASettledScroll(benchmark::State& state) {
  std::shared_ptr<viduva::QMHeartRoomViewController> room;
  Queue::main()->sync([&] {
    gWorld->profile->selectedTimeScopeController().setSelectedTimeScope(2);
    room = std::make_shared<viduva::QMHeartRoomViewController>(gWorld->profile, kWeek + 3.5 * 86400);
    room->loadViewIfNeeded();
  });
  waitOnMain([&] { return room->queriesAnswered() >= 1 && room->chart()->dataSettled(); });
  double shift = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    shift += 1;
    const platform::healthui::SMDateSpan week{kWeek + shift, kWeek + 7 * 86400.0 + shift};
    std::size_t answered = 0;
    Queue::main()->sync([&] {
      answered = room->queriesAnswered();
      room->didUpdateVisibleValueRange(week, 2);
    });
    waitOnMain([&] { return room->queriesAnswered() > answered && !room->queryRunning(); });
    Queue::main()->sync([&] { rows = room->heartRateContextItems().size(); });
  }
  Queue::main()->sync([&] {
    if (room->heartRateContextResults().empty() || !room->heartRateContextResults()[0].statistics ||
        !room->heartRateContextResults()[0].statistics->minimum)
      rows = 0;
    room.reset();
  });
  if (rows != 6) state.SkipWithError("the room did not show six ranges");
}
BENCHMARK(BM_HeartRoomContextsAfterASettledScroll)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same two statement forms the ranges take: readings of a type in the interval, and
// heart-rate readings inside the sessions of a type that meet it.
constexpr const char* kRange =
    "SELECT count(*), min(value), max(value) FROM samples WHERE type = ?1 AND start_date >= ?2 AND start_date < ?3";
constexpr const char* kDuring =
    "SELECT count(*), min(h.value), max(h.value) FROM samples w JOIN samples h ON h.type = ?1 "
    "AND h.start_date >= w.start_date AND h.start_date <= w.end_date AND h.start_date >= ?2 AND h.start_date < ?3 "
    "WHERE w.type = ?4 AND w.start_date < ?3 AND w.end_date > ?2 AND substr(w.device, 1, length(?5)) = ?5";

void BM_BareSQLiteSixMinMaxQueriesAndRoundTrips(benchmark::State& state) {
  sqlite3* db = gWorld->db;
  struct Kind {
    const char* sql;
    const char* type;
    const char* device;
  } kinds[] = {{kRange, health::kSMHeartRateType, ""},
               {kDuring, health::kSMMindfulSessionType, "Wrist"},
               {kDuring, health::kSMWorkoutType, ""},
               {kRange, health::kSMWalkingHeartRateAverageType, ""},
               {kRange, health::kSMRestingHeartRateType, ""},
               {kDuring, health::kSMStationaryDiscordanceType, ""}};
  double shift = 0;
  bool ok = true;
  for (auto _ : state) {
    shift += 1;
    const double start = kWeek + shift, end = kWeek + 7 * 86400.0 + shift;
    for (std::int64_t k = 0; k < 6; ++k) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, kinds[k].sql, -1, &s, nullptr);
      const bool during = kinds[k].sql == kDuring;
      sqlite3_bind_text(s, 1, during ? health::kSMHeartRateType : kinds[k].type, -1, SQLITE_STATIC);
      sqlite3_bind_double(s, 2, start);
      sqlite3_bind_double(s, 3, end);
      if (during) {
        sqlite3_bind_text(s, 4, kinds[k].type, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 5, kinds[k].device, -1, SQLITE_STATIC);
      }
      health::SMHeartRateContextResult r;
      r.context = k;
      r.statistics.startDate = start;
      r.statistics.endDate = end;
      ok = ok && sqlite3_step(s) == SQLITE_ROW;
      r.statistics.count = sqlite3_column_int64(s, 0);
      if (r.statistics.count > 0) {
        r.statistics.minimum = sqlite3_column_double(s, 1);
        r.statistics.maximum = sqlite3_column_double(s, 2);
      }
      sqlite3_finalize(s);
      ok = ok && gWorld->echo.call(bench::EchoService::kEcho, platform::Value(r.toDictionary())).ok();
    }
  }
  if (!ok) state.SkipWithError("a bare query failed");
}
BENCHMARK(BM_BareSQLiteSixMinMaxQueriesAndRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// The benchmarks run beside the main queue, which serves the room.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::BesideBenchmarks); }
