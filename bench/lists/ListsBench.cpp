// Viduva's all-data list of a type with 100,000 step samples, paged 200 at a time to the
// end through the paged sample provider: each page a keyset query through health-service,
// answered on the main queue and merged into the loaded samples. Beside it, in the same
// run, the bare work: bare SQLite's keyset query of the same pages from the same database,
// each page read into samples and sent once through a bus round trip of the same bytes
// (the echo server). The goal: the provider's road costs at most 1.5 times the bare work
// (compare the medians; run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true for paired rounds). A third road, the bare
// work with each page's metadata read and each answer decoded into samples, shows the
// floor of what any reader of sample pages over this bus pays.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <map>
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

// A page's metadata, as the list keeps it for each sample's details: one statement of the
// page's rows.
bool readMetadata(std::vector<health::SMSample>& page) {
  std::string sql = "SELECT sample, key, value FROM metadata WHERE sample IN (";
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < page.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    index[page[i].anchor] = i;
  }
  sql += ")";
  sqlite3_stmt* meta = nullptr;
  if (sqlite3_prepare_v2(gWorld->db, sql.c_str(), -1, &meta, nullptr) != SQLITE_OK) return false;
  for (std::size_t i = 0; i < page.size(); ++i) sqlite3_bind_int64(meta, static_cast<int>(i + 1), page[i].anchor);
  int rc;
  while ((rc = sqlite3_step(meta)) == SQLITE_ROW) {
    auto found = index.find(sqlite3_column_int64(meta, 0));
    auto text = [&](int column) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(meta, column))); };
    if (found != index.end()) page[found->second].metadata[text(1)] = text(2);
  }
  sqlite3_finalize(meta);
  return rc == SQLITE_DONE;
}

void bareKeysetPages(benchmark::State& state, bool decodeAnswers) {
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
      if (decodeAnswers && !readMetadata(page)) {
        state.SkipWithError("the page's metadata did not read");
        return;
      }
      auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(health::encodeSamples(page)));
      if (!echoed.ok()) {
        state.SkipWithError(echoed.error().description().c_str());
        return;
      }
      if (decodeAnswers) {
        // The answer read back into samples, as any reader of a sample page over the bus must.
        const platform::Data* bytes = echoed.value().asData();
        auto decoded = bytes ? health::decodeSamples(*bytes) : std::nullopt;
        if (!decoded || decoded->size() != page.size()) {
          state.SkipWithError("an echoed page did not decode");
          return;
        }
        page = std::move(*decoded);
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
void BM_BareSQLiteKeysetPagesAndRoundTrips(benchmark::State& state) { bareKeysetPages(state, false); }
BENCHMARK(BM_BareSQLiteKeysetPagesAndRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of the same essential work on this bus: the bare pages and round trips, with
// each page's metadata read as the list needs it for a sample's details, and each answer
// decoded back into samples, which the bare road leaves as bytes.
void BM_BareKeysetPagesRoundTripsAndDecoding(benchmark::State& state) { bareKeysetPages(state, true); }
BENCHMARK(BM_BareKeysetPagesRoundTripsAndDecoding)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks run beside the main queue, which serves the provider.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::BesideBenchmarks); }
