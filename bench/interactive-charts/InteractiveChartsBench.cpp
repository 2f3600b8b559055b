// Panning Viduva's week chart of heart rate across a year of minute readings (525,600
// samples in health-service), one visible week after another: the range handling, the
// chart cache's look-up (and the block fetches through the store's client) and the drawing
// of the series on a 375 x 254 point surface at 2x. The baseline does the same essential
// work plainly in the same run: bare SQLite reading each week's daily minimum, maximum and
// average from the same database file, and bare cairo drawing those ranges on a surface of
// the same size. The goal: the chart's road costs at most 2 times the baseline's (compare
// the medians; run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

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
      if (!store->client().call(I::kSaveSamples, health::encodeSamples(batch)).ok()) return false;
    }
    const auto path = platform::files::devicePath(health::kSMHealthDatabasePath);
    return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
};

World* gWorld = nullptr;

double weekAnchor(int week) { return kYearStart + (7.0 * week + 3.5) * 86400; }

void BM_ChartPansAWeekAtATimeAcrossAYear(benchmark::State& state) {
  platform::dispatch::testing::ManualClock clock(kYearStart + 366 * 86400.0);
  auto type = *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(6);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth * kScale), int(kHeight * kScale));
  std::size_t points = 0;
  for (auto _ : state) {
    // A fresh cache each round: the year's blocks are fetched again, as on a first pan.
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
    for (int week = 0; week < kWeeks; ++week) {
      graph.setEffectiveVisibleRangeActive(healthui::SMGraphZoomLevels::visibleRange(2, weekAnchor(week), axis));
      if (!clock.runUntil([&] { return graph.reloadSeries(); }, 60)) {
        state.SkipWithError("the store did not answer");
        break;
      }
      points += series->visiblePoints().size();
      cairo_t* cr = cairo_create(surface);
      cairo_scale(cr, kScale, kScale);
      platform::ui::CGContext ctx(cr, kScale);
      graph.drawRect(ctx, graph.bounds());
      cairo_destroy(cr);
    }
  }
  cairo_surface_destroy(surface);
  state.counters["points"] = static_cast<double>(points) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ChartPansAWeekAtATimeAcrossAYear)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteAndCairoPerWeek(benchmark::State& state) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT CAST((start_date - ?1) / 86400 AS INTEGER) AS day, avg(value), min(value), max(value) "
                     "FROM samples WHERE type = 'HeartRate' AND start_date >= ?1 AND start_date < ?2 GROUP BY day "
                     "ORDER BY day",
                     -1, &s, nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth * kScale), int(kHeight * kScale));
  std::size_t points = 0;
  for (auto _ : state) {
    for (int week = 0; week < kWeeks; ++week) {
      const double start = kYearStart + 7.0 * 86400 * week;
      sqlite3_reset(s);
      sqlite3_bind_double(s, 1, start);
      sqlite3_bind_double(s, 2, start + 7 * 86400.0);
      std::vector<std::array<double, 4>> days;
      while (sqlite3_step(s) == SQLITE_ROW)
        days.push_back({double(sqlite3_column_int64(s, 0)), sqlite3_column_double(s, 1), sqlite3_column_double(s, 2),
                        sqlite3_column_double(s, 3)});
      points += days.size();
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
  }
  sqlite3_finalize(s);
  cairo_surface_destroy(surface);
  state.counters["points"] = static_cast<double>(points) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_BareSQLiteAndCairoPerWeek)->UseRealTime()->Unit(benchmark::kMillisecond);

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
