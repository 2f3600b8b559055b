// health-service's statistics collection by day over a year of minute heart rate (525,600
// samples), asked through its client, beside the baseline doing the same essential work
// plainly: bare SQLite reading the same rows of the same database file in index order and
// cutting them into days as they come, and one bus round trip of the result (the echo
// server's typed echo of the day records). An aggregate grouping by a computed day is
// timed beside it for reference; it sorts the rows first, so it is no fair floor. The goal: the service's road costs at most 1.5 times the baseline's (compare the
// medians of BM_PairedRounds, which runs both in each round, and its ratio_to_bare).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../common/DaysInIndexOrder.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace health = platform::health;
using I = health::SMHealthServiceInterface;

constexpr double kYearStart = 1798761600;  // 2027-01-01T00:00Z
constexpr int kMinutes = 365 * 24 * 60;
constexpr std::int64_t kOptions = health::kSMStatisticsAverage | health::kSMStatisticsMin | health::kSMStatisticsMax;

struct World : bench::HealthBareRoad {
  std::shared_ptr<health::SMHealthStore> store = health::SMHealthStore::create();

  bool fill() {
    return bench::saveSamples(*store, kMinutes, 52560, [](int i) {
      const double at = kYearStart + 60.0 * i;
      // A year of minutes times 7919 passes int's range, so the product wraps in unsigned.
      const auto spread = static_cast<int>((static_cast<unsigned>(i) * 7919u) % 60u);
      return health::SMSample::quantity("HeartRate", 55 + spread, "count/min", at, at);
    });
  }
};

World* gWorld = nullptr;

// The service's road: the statistics collection asked through the client. The number of
// days answered, or -1 with the reason in `error`.
long serviceRoad(std::string& error) {
  auto result = gWorld->store->client().call(I::kStatisticsCollection, std::string("HeartRate"), health::SMPredicate{},
                                             kOptions, kYearStart, std::int64_t{1}, std::int64_t{1}, std::string("UTC"),
                                             kYearStart, kYearStart + 365 * 86400.0);
  if (!result.ok()) {
    error = result.error().description();
    return -1;
  }
  return static_cast<long>(result->size());
}

sqlite3_stmt* bareAggregateStatement() {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT CAST((start_date - ?1) / 86400 AS INTEGER) AS day, count(*), avg(value), min(value), "
                     "max(value) FROM samples WHERE type = 'HeartRate' AND start_date >= ?1 AND start_date < ?2 "
                     "GROUP BY day ORDER BY day",
                     -1, &s, nullptr);
  return s;
}

// For reference: bare SQLite grouping the rows by a computed day and one echo round trip of the
// day records. The number of days echoed, or -1 with the reason in `error`.
long bareAggregateRoad(sqlite3_stmt* s, std::string& error) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, kYearStart);
  sqlite3_bind_double(s, 2, kYearStart + 365 * 86400.0);
  platform::Array out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const double start = kYearStart + 86400.0 * static_cast<double>(sqlite3_column_int64(s, 0));
    out.push_back(platform::Value(platform::Dictionary{
        {"startDate", platform::Value(start)}, {"endDate", platform::Value(start + 86400)},
        {"count", platform::Value(sqlite3_column_int64(s, 1))}, {"average", platform::Value(sqlite3_column_double(s, 2))},
        {"minimum", platform::Value(sqlite3_column_double(s, 3))}, {"maximum", platform::Value(sqlite3_column_double(s, 4))}}));
  }
  auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(std::move(out)));
  if (!echoed.ok()) {
    error = echoed.error().description();
    return -1;
  }
  return echoed->asArray() ? static_cast<long>(echoed->asArray()->size()) : 0;
}

void BM_ServiceDailyStatistics(benchmark::State& state) {
  long days = 0;
  std::string error;
  for (auto _ : state) {
    days = serviceRoad(error);
    if (days < 0) return state.SkipWithError(error.c_str());
  }
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_ServiceDailyStatistics)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteDailyAggregateAndRoundTrip(benchmark::State& state) {
  sqlite3_stmt* s = bareAggregateStatement();
  long days = 0;
  std::string error;
  for (auto _ : state) {
    days = bareAggregateRoad(s, error);
    if (days < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  sqlite3_finalize(s);
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_BareSQLiteDailyAggregateAndRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

sqlite3_stmt* bareScanStatement() { return bench::prepareHeartRateRowsInIndexOrder(gWorld->db); }

// The fair baseline: the same rows read in index order, cut into UTC days as they come
// (no temporary B-tree for a computed key), and one echo round trip of the day records.
// The number of days echoed, or -1 with the reason in `error`.
long bareScanRoad(sqlite3_stmt* s, std::string& error) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, kYearStart);
  sqlite3_bind_double(s, 2, kYearStart + 365 * 86400.0);
  platform::Array out;
  bench::forEachDayInIndexOrder(s, kYearStart, [&](const bench::BareDay& d) {
    const double start = kYearStart + 86400.0 * static_cast<double>(d.day);
    out.push_back(platform::Value(platform::Dictionary{
        {"startDate", platform::Value(start)}, {"endDate", platform::Value(start + 86400)},
        {"count", platform::Value(d.count)}, {"average", platform::Value(d.average())},
        {"minimum", platform::Value(d.low)}, {"maximum", platform::Value(d.high)}}));
  });
  auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(std::move(out)));
  if (!echoed.ok()) {
    error = echoed.error().description();
    return -1;
  }
  return echoed->asArray() ? static_cast<long>(echoed->asArray()->size()) : 0;
}

void BM_BareSQLiteScanByDayAndRoundTrip(benchmark::State& state) {
  sqlite3_stmt* s = bareScanStatement();
  long days = 0;
  std::string error;
  for (auto _ : state) {
    days = bareScanRoad(s, error);
    if (days < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  sqlite3_finalize(s);
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_BareSQLiteScanByDayAndRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

// The service and both baselines in each round, under the same load, so a busy machine
// weighs on all alike. `ratio_to_bare` is the service's total time over the fair
// baseline's (the index-order scan); `ratio_to_group_by` is over the aggregate that
// groups by a computed day, which sorts the rows in a temporary B-tree first.
void BM_PairedRounds(benchmark::State& state) {
  sqlite3_stmt* scan = bareScanStatement();
  sqlite3_stmt* grouped = bareAggregateStatement();
  double service = 0, bare = 0, groupBy = 0;
  std::string error;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const long served = serviceRoad(error);
    service += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto t1 = std::chrono::steady_clock::now();
    const long scanned = bareScanRoad(scan, error);
    bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    auto t2 = std::chrono::steady_clock::now();
    const long aggregated = bareAggregateRoad(grouped, error);
    groupBy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    if (served < 0 || scanned < 0 || aggregated < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (served != scanned || served != aggregated) {
      state.SkipWithError("the service and the baselines answered different days");
      break;
    }
  }
  sqlite3_finalize(scan);
  sqlite3_finalize(grouped);
  state.counters["ratio_to_bare"] = bare > 0 ? service / bare : 0;
  state.counters["ratio_to_group_by"] = groupBy > 0 ? service / groupBy : 0;
}
BENCHMARK(BM_PairedRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::NotServed); }
