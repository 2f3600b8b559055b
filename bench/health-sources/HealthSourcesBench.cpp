// "Delete All" of one source that holds 100,000 samples of ten types: from the confirmation
// on Viduva's stored-data screen (deleteAllStoredData, on the main queue) to health-service's
// commit and the screen's list of what the source still holds. Beside it, in the same run,
// the bare work on the same database file: bare SQLite finding the source's samples type by
// type, deleting each and writing its tombstone for anchored queries in one durable commit,
// then counting what the source holds per type, with one bus round trip (the echo server)
// for each of the screen's two requests. Every round refills the source first, untimed.
// The goal: the screen's road costs at most 1.5 times the bare work (compare the medians;
// run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for paired
// rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "apps/Viduva/app/QMProfile.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace health = platform::health;
using platform::dispatch::Queue;

constexpr double kStart = 1790000000;
constexpr int kSamples = 100000;
const char* const kTypes[] = {"StepCount", "HeartRate", "ActiveEnergyBurned", "BodyMass", "RestingHeartRate",
                              "WalkingHeartRateAverage", "FlightsClimbed", "BloodPressureSystolic",
                              "BloodPressureDiastolic", "StandHour"};

struct World : bench::HealthBareRoad {
  std::shared_ptr<viduva::QMProfile> profile;
  std::string source;
  sqlite3* writer = nullptr;
  ~World() {
    if (writer) sqlite3_close(writer);
  }
  bool refill() {
    return bench::saveSamples(*profile->healthStore(), kSamples, 20000, [](int i) {
      const double end = kStart + 60.0 * i;
      return health::SMSample::quantity(kTypes[i % 10], 50 + (i * 7919) % 90, "count", end - 30, end);
    });
  }
  bool fill() {
    profile = std::make_shared<viduva::QMProfile>();
    if (!refill()) return false;
    std::optional<bool> done;
    profile->healthStore()->sampleSources([&](std::vector<health::SMHealthStore::SMSourceRecord> records, std::optional<platform::Error> e) {
      if (!e && records.size() == 1) source = records[0].source;
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto path = platform::files::devicePath(health::kSMHealthDatabasePath);
    return !source.empty() && sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
           sqlite3_busy_timeout(writer, 10000) == SQLITE_OK;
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

void BM_DeleteAllFromTheStoredDataScreen(benchmark::State& state) {
  std::size_t left = 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (!gWorld->refill()) return state.SkipWithError("the source could not be refilled");
    std::shared_ptr<viduva::QMSourceStoredDataViewController> screen;
    Queue::main()->sync([&] {
      screen = std::make_shared<viduva::QMSourceStoredDataViewController>(gWorld->profile, gWorld->source);
      screen->reload();
    });
    waitOnMain([&] { return screen->queryReturned(); });
    state.ResumeTiming();
    Queue::main()->sync([&] { screen->deleteAllStoredData(); });
    waitOnMain([&] { return !screen->deleting(); });
    state.PauseTiming();
    Queue::main()->sync([&] {
      left = screen->categories().size();
      if (screen->lastDeleteError()) left = 1000;
      screen.reset();
    });
    state.ResumeTiming();
  }
  if (left != 0) state.SkipWithError("the source still held data");
}
BENCHMARK(BM_DeleteAllFromTheStoredDataScreen)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::int64_t out = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) out = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return out;
}

void BM_BareSQLiteDeleteWithTombstonesAndRoundTrips(benchmark::State& state) {
  sqlite3* db = gWorld->writer;
  std::int64_t left = 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (!gWorld->refill()) return state.SkipWithError("the source could not be refilled");
    // The bare anchors run past the service's own; they are taken back after the round so
    // the service's next tombstones do not meet them.
    const std::int64_t before = scalar(db, "SELECT anchor FROM sequence WHERE id = 0");
    state.ResumeTiming();
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* drop = nullptr;
    sqlite3_stmt* tomb = nullptr;
    sqlite3_prepare_v2(db, "SELECT s.anchor, s.uuid FROM samples s WHERE s.type = ?1 AND s.source = ?2", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM samples WHERE anchor = ?", -1, &drop, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO tombstones (anchor, uuid, type) VALUES (?,?,?)", -1, &tomb, nullptr);
    bool ok = exec(db, "BEGIN IMMEDIATE");
    std::int64_t anchor = before;
    for (const char* type : kTypes) {
      sqlite3_reset(find);
      sqlite3_bind_text(find, 1, type, -1, SQLITE_STATIC);
      sqlite3_bind_text(find, 2, gWorld->source.c_str(), -1, SQLITE_STATIC);
      std::vector<std::pair<std::int64_t, std::string>> rows;
      while (sqlite3_step(find) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(find, 0), reinterpret_cast<const char*>(sqlite3_column_text(find, 1)));
      for (const auto& [row, uuid] : rows) {
        sqlite3_reset(drop);
        sqlite3_bind_int64(drop, 1, row);
        ok = ok && sqlite3_step(drop) == SQLITE_DONE;
        sqlite3_reset(tomb);
        sqlite3_bind_int64(tomb, 1, ++anchor);
        sqlite3_bind_text(tomb, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(tomb, 3, type, -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(tomb) == SQLITE_DONE;
      }
    }
    sqlite3_stmt* seq = nullptr;
    sqlite3_prepare_v2(db, "UPDATE sequence SET anchor = ? WHERE id = 0", -1, &seq, nullptr);
    sqlite3_bind_int64(seq, 1, anchor);
    ok = ok && sqlite3_step(seq) == SQLITE_DONE && exec(db, "COMMIT");
    sqlite3_finalize(seq);
    sqlite3_finalize(find);
    sqlite3_finalize(drop);
    sqlite3_finalize(tomb);
    auto deleted = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(anchor - before));
    // What the screen's list asks next: every source's samples per type.
    left = 0;
    {
      sqlite3_stmt* group = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT coalesce(source, ''), coalesce(device, ''), type, count(*) FROM samples "
                         "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                         -1, &group, nullptr);
      while (sqlite3_step(group) == SQLITE_ROW)
        if (gWorld->source == reinterpret_cast<const char*>(sqlite3_column_text(group, 0))) left += sqlite3_column_int64(group, 3);
      sqlite3_finalize(group);
    }
    auto listed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(left));
    if (!ok || !deleted.ok() || !listed.ok()) return state.SkipWithError("the bare deletion failed");
    state.PauseTiming();
    const std::string undo = "DELETE FROM tombstones WHERE anchor > " + std::to_string(before) +
                             "; UPDATE sequence SET anchor = " + std::to_string(before) + " WHERE id = 0";
    if (!exec(db, undo.c_str())) return state.SkipWithError("the bare anchors were not taken back");
    state.ResumeTiming();
  }
  if (left != 0) state.SkipWithError("the source still held data");
}
BENCHMARK(BM_BareSQLiteDeleteWithTombstonesAndRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The benchmarks run beside the main queue, which serves the screen.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::BesideBenchmarks); }
