// Viduva's all-data list of a type with 100,000 step samples, paged 200 at a time to the
// end through the paged sample provider: each page a keyset query through health-service,
// answered on the main queue and merged into the loaded samples. Beside it, in the same
// run, the bare work: bare SQLite's keyset query of the same pages from the same database,
// each page read into samples and sent once through a bus round trip of the same bytes
// (the echo server). The goal: the provider's road costs at most 1.5 times the bare work
// (compare the medians; run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/app/QMProfile.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace health = platform::health;
using platform::dispatch::Queue;

constexpr double kStart = 1790000000;
constexpr int kSamples = 100000;

struct World : bench::HealthBareRoad {
  std::shared_ptr<viduva::QMProfile> profile;
  bool fill() {
    profile = std::make_shared<viduva::QMProfile>();
    return bench::saveSamples(*profile->healthStore(), kSamples, 20000, [](int i) {
      const double end = kStart + 600.0 * i;
      return health::SMSample::quantity("StepCount", (i * 7919) % 900, "count", end - 300, end);
    });
  }
};
World* gWorld = nullptr;

void BM_PagedProviderThroughHealthService(benchmark::State& state) {
  const auto type = *platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(8);
  std::size_t listed = 0;
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::shared_ptr<viduva::QMSampleListDataProvider> provider;
    // The provider lives on the main queue, as in the app: each page's answer comes there,
    // and the next page is asked for as the list's end comes near.
    Queue::main()->async([&] {
      provider = std::make_shared<viduva::QMSampleListDataProvider>(type, gWorld->profile);
      provider->startCollecting([&] {
        if (provider->mayHaveMore()) return provider->nearEndOfScreen();
        provider->stopCollecting();
        std::lock_guard guard(lock);
        done = true;
        ended.notify_all();
      });
    });
    std::unique_lock wait(lock);
    ended.wait(wait, [&] { return done; });
    Queue::main()->sync([&] {
      listed = provider->samples().size();
      provider.reset();
    });
  }
  if (listed != static_cast<std::size_t>(kSamples)) state.SkipWithError("the list did not page to its end");
  state.counters["samples"] = static_cast<double>(listed);
}
BENCHMARK(BM_PagedProviderThroughHealthService)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteKeysetPagesAndRoundTrips(benchmark::State& state) {
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* next = nullptr;
  const char* columns = "SELECT anchor, uuid, type, kind, start_date, end_date, value, unit, source, device FROM samples ";
  sqlite3_prepare_v2(gWorld->db,
                     (std::string(columns) + "WHERE type = 'StepCount' ORDER BY end_date DESC, anchor DESC LIMIT 200").c_str(),
                     -1, &first, nullptr);
  sqlite3_prepare_v2(gWorld->db,
                     (std::string(columns) +
                      "WHERE type = 'StepCount' AND (end_date, anchor) < (?1, ?2) ORDER BY end_date DESC, anchor DESC LIMIT 200")
                         .c_str(),
                     -1, &next, nullptr);
  std::size_t listed = 0;
  for (auto _ : state) {
    std::vector<health::SMSample> all;
    for (;;) {
      sqlite3_stmt* rows = all.empty() ? first : next;
      sqlite3_reset(rows);
      if (!all.empty()) {
        sqlite3_bind_double(rows, 1, all.back().endDate);
        sqlite3_bind_int64(rows, 2, all.back().anchor);
      }
      std::vector<health::SMSample> page;
      while (sqlite3_step(rows) == SQLITE_ROW) {
        health::SMSample s;
        s.anchor = sqlite3_column_int64(rows, 0);
        bench::readSampleColumns(rows, s);
        page.push_back(std::move(s));
      }
      if (page.empty()) break;
      auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(health::encodeSamples(page)));
      if (!echoed.ok()) {
        state.SkipWithError(echoed.error().description().c_str());
        return;
      }
      const bool last = page.size() < 200;
      all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      if (last) break;
    }
    listed = all.size();
  }
  sqlite3_finalize(first);
  sqlite3_finalize(next);
  if (listed != static_cast<std::size_t>(kSamples)) state.SkipWithError("the pages did not reach the end");
  state.counters["samples"] = static_cast<double>(listed);
}
BENCHMARK(BM_BareSQLiteKeysetPagesAndRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks run beside the main queue, which serves the provider.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::BesideBenchmarks); }
