// Panning Viduva's week chart of heart rate across a year of minute readings (525,600
// samples in health-service), one visible week after another: the range handling, the
// chart cache's look-up (and the block fetches through the store's client) and the drawing
// of the series on a 375 x 254 point surface at 2x. The baseline does the same essential
// work plainly in the same run: bare SQLite reading each week's rows from the same database
// file in index order and cutting them into daily minimum, maximum and average, and bare
// cairo drawing those ranges on a surface of the same size. The goal: the chart's road
// costs at most 2 times the baseline's (BM_PairedRounds runs both in each round; its
// ratio_to_bare is the chart's time over the baseline's).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "../common/DaysInIndexOrder.h"
#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/Graphics.h"

namespace {

namespace health = platform::health;
namespace healthui = platform::healthui;
using I = health::SMHealthServiceInterface;

constexpr double kYearStart = 1798761600;  // 2027-01-01T00:00Z
constexpr int kMinutes = 365 * 24 * 60;
constexpr int kWeeks = 52;
constexpr double kWidth = 375, kHeight = 254, kScale = 2;

struct World {
  std::shared_ptr<health::SMHealthStore> store = health::SMHealthStore::create();
  sqlite3* db = nullptr;
  bool fill() {
    for (int from = 0; from < kMinutes; from += 52560) {
      std::vector<health::SMSample> batch;
      for (int i = from; i < std::min(kMinutes, from + 52560); ++i) {
        const double at = kYearStart + 60.0 * i;
        batch.push_back(health::SMSample::quantity("HeartRate", 55 + (static_cast<long long>(i) * 7919) % 60, "count/min", at, at));
      }
      if (!store->client().call(I::kSaveSamples, batch).ok()) return false;
    }
    const auto path = platform::files::devicePath(health::kSMHealthDatabasePath);
    return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
};

World* gWorld = nullptr;

double weekAnchor(int week) { return kYearStart + (7.0 * week + 3.5) * 86400; }

// The chart's road: one pan across the year with a fresh cache (the year's blocks are
// fetched again, as on a first pan). The visible points drawn, or -1 if the store did not
// answer.
long chartRoad(platform::dispatch::testing::ManualClock& clock, const healthui::SMDisplayType& type,
               cairo_surface_t* surface) {
  auto cache = std::make_shared<healthui::SMChartCache>();
  cache->setDataSource(std::make_shared<healthui::SMHeartRateHistogramDataSource>(gWorld->store, "HeartRate", nullptr));
  auto series = std::make_shared<viduva::QMGraphSeries>(viduva::QMGraphSeriesKind::MinMax, type,
                                                        platform::ui::UIColor::systemRedColor());
  series->setChartCache(cache);
  viduva::QMInteractiveGraphView graph(2);
  graph.setFrame({{0, 0}, {kWidth, kHeight}});
  const healthui::SMDateSpan axis{kYearStart, kYearStart + 365 * 86400.0};
  graph.setEffectiveAxisRange(axis, healthui::SMGraphZoomLevels::visibleRange(2, weekAnchor(0), axis));
  graph.setStacks({{series}});
  long points = 0;
  for (int week = 0; week < kWeeks; ++week) {
    graph.setEffectiveVisibleRangeActive(healthui::SMGraphZoomLevels::visibleRange(2, weekAnchor(week), axis));
    if (!clock.runUntil([&] { return graph.reloadSeries(); }, 60)) return -1;
    points += static_cast<long>(series->visiblePoints().size());
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    platform::ui::CGContext ctx(cr, kScale);
    graph.drawRect(ctx, graph.bounds());
    cairo_destroy(cr);
  }
  return points;
}

using DayRange = std::array<double, 4>;  // day of the week, average, minimum, maximum

// The fair floor: the week's rows in index order, cut into UTC days as they come.
std::vector<DayRange> scanWeek(sqlite3_stmt* s, double start) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, start);
  sqlite3_bind_double(s, 2, start + 7 * 86400.0);
  std::vector<DayRange> days;
  bench::forEachDayInIndexOrder(s, start, [&](const bench::BareDay& d) {
    days.push_back({double(d.day), d.average(), d.low, d.high});
  });
  return days;
}

// For reference: an aggregate grouping by a computed day, which sorts the rows first.
std::vector<DayRange> groupWeek(sqlite3_stmt* s, double start) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, start);
  sqlite3_bind_double(s, 2, start + 7 * 86400.0);
  std::vector<DayRange> days;
  while (sqlite3_step(s) == SQLITE_ROW)
    days.push_back({double(sqlite3_column_int64(s, 0)), sqlite3_column_double(s, 1), sqlite3_column_double(s, 2),
                    sqlite3_column_double(s, 3)});
  return days;
}

enum class Days { Scan, GroupBy };

// The same essential work, bare: each week's daily ranges and cairo drawing them. The
// days drawn.
long bareRoad(sqlite3_stmt* s, Days how, cairo_surface_t* surface) {
  long points = 0;
  for (int week = 0; week < kWeeks; ++week) {
    const double start = kYearStart + 7.0 * 86400 * week;
    const auto days = how == Days::Scan ? scanWeek(s, start) : groupWeek(s, start);
    points += static_cast<long>(days.size());
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0.23, 0.19);
    for (const auto& d : days) {
      const double x = (d[0] + 0.5) / 7 * (kWidth - 40);
      const double top = kHeight - 25 - (d[3] - 40) / 100 * (kHeight - 37), bottom = kHeight - 25 - (d[2] - 40) / 100 * (kHeight - 37);
      cairo_rectangle(cr, x - 4, top, 8, bottom - top);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
  }
  return points;
}

sqlite3_stmt* scanStatement() { return bench::prepareHeartRateRowsInIndexOrder(gWorld->db); }

sqlite3_stmt* groupByStatement() {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT CAST((start_date - ?1) / 86400 AS INTEGER) AS day, avg(value), min(value), max(value) "
                     "FROM samples WHERE type = 'HeartRate' AND start_date >= ?1 AND start_date < ?2 GROUP BY day "
                     "ORDER BY day",
                     -1, &s, nullptr);
  return s;
}

cairo_surface_t* chartSurface() {
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth * kScale), int(kHeight * kScale));
}

void BM_ChartPansAWeekAtATimeAcrossAYear(benchmark::State& state) {
  platform::dispatch::testing::ManualClock clock(kYearStart + 366 * 86400.0);
  auto type = *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(6);
  cairo_surface_t* surface = chartSurface();
  long points = 0;
  for (auto _ : state) {
    points = chartRoad(clock, type, surface);
    if (points < 0) {
      state.SkipWithError("the store did not answer");
      break;
    }
  }
  cairo_surface_destroy(surface);
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ChartPansAWeekAtATimeAcrossAYear)->UseRealTime()->Unit(benchmark::kMillisecond);

void bareBench(benchmark::State& state, Days how) {
  sqlite3_stmt* s = how == Days::Scan ? scanStatement() : groupByStatement();
  cairo_surface_t* surface = chartSurface();
  long points = 0;
  for (auto _ : state) points = bareRoad(s, how, surface);
  sqlite3_finalize(s);
  cairo_surface_destroy(surface);
  state.counters["points"] = static_cast<double>(points);
}

void BM_BareSQLiteAndCairoPerWeek(benchmark::State& state) { bareBench(state, Days::Scan); }
BENCHMARK(BM_BareSQLiteAndCairoPerWeek)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteGroupByAndCairoPerWeek(benchmark::State& state) { bareBench(state, Days::GroupBy); }
BENCHMARK(BM_BareSQLiteGroupByAndCairoPerWeek)->UseRealTime()->Unit(benchmark::kMillisecond);

// The chart and both baselines in each round, one after the other, so the machine's load
// weighs on all alike. `ratio_to_bare` is the chart's total time over the fair baseline's
// (the index-order scan); `ratio_to_group_by` over the one that groups by a computed day.
void BM_PairedRounds(benchmark::State& state) {
  platform::dispatch::testing::ManualClock clock(kYearStart + 366 * 86400.0);
  auto type = *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(6);
  sqlite3_stmt* scan = scanStatement();
  sqlite3_stmt* grouped = groupByStatement();
  cairo_surface_t* surface = chartSurface();
  double chart = 0, bare = 0, groupBy = 0;
  auto seconds = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const long drawn = chartRoad(clock, type, surface);
    chart += seconds(t0);
    auto t1 = std::chrono::steady_clock::now();
    bareRoad(scan, Days::Scan, surface);
    bare += seconds(t1);
    auto t2 = std::chrono::steady_clock::now();
    bareRoad(grouped, Days::GroupBy, surface);
    groupBy += seconds(t2);
    if (drawn < 0) {
      state.SkipWithError("the store did not answer");
      break;
    }
  }
  sqlite3_finalize(scan);
  sqlite3_finalize(grouped);
  cairo_surface_destroy(surface);
  state.counters["ratio_to_bare"] = bare > 0 ? chart / bare : 0;
  state.counters["ratio_to_group_by"] = groupBy > 0 ? chart / groupBy : 0;
}
BENCHMARK(BM_PairedRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    World world;
    if (!world.fill()) return 1;
    gWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sqlite3_close(world.db);
    gWorld = nullptr;
    return 0;
  });
}
