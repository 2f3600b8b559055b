// A week's portrait chart from the store to its image: health-service's statistics
// collection by day over a week of minute heart rate (10,080 samples) through its client,
// then the chart points, a copy of the line series prepared with them, and its fill,
// secondary fill and chart drawn at 3x, as a render job draws them. The baseline does the
// same essential work plainly: bare SQLite reading the same rows of the same database in
// index order and cutting them into days, one bus round trip of the result (the echo
// server's typed echo), and bare cairo drawing the same polyline, gradient fill and ring
// markers on a surface of the same size.
// The goal: the chart's road costs at most 1.5 times the baseline's (compare the medians;
// run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true for
// paired rounds; ratio_to_bare is each round's chart time over its baseline time).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "../common/DaysInIndexOrder.h"
#include "../ipc/EchoService.h"
#include "apps/Viduva/Charts/QMChartSeries.h"
#include "platform/base/Files.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMChartingRules.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace {

namespace health = platform::health;
using I = health::SMHealthServiceInterface;
using namespace viduva;

constexpr double kWeekStart = 1799366400;  // 2027-01-08T00:00Z
constexpr int kMinutes = 7 * 24 * 60;
constexpr std::int64_t kOptions = health::kSMStatisticsAverage;
constexpr CGSize kSize{187, 134};
constexpr double kScale = 3;

struct World {
  std::shared_ptr<health::SMHealthStore> store = health::SMHealthStore::create();
  std::shared_ptr<platform::ipc::Connection> echoConnection;
  platform::ipc::Client<bench::EchoService> echo;
  sqlite3* db = nullptr;
  std::shared_ptr<QMLineSeries> series = std::make_shared<QMLineSeries>();

  bool fill() {
    std::vector<health::SMSample> batch;
    for (int i = 0; i < kMinutes; ++i) {
      const double at = kWeekStart + 60.0 * i;
      batch.push_back(health::SMSample::quantity("HeartRate", 55 + (i * 7919) % 60, "count/min", at, at));
    }
    auto saved = store->client().call(I::kSaveSamples, batch);
    if (!saved.ok()) {
      std::fprintf(stderr, "cannot fill the store: %s\n", saved.error().description().c_str());
      return false;
    }
    echoConnection = platform::ipc::Connection::create(bench::kEchoServiceName);
    echo = platform::ipc::Client<bench::EchoService>(echoConnection);
    echoConnection->resume();
    // The provider's series of chart style 1: a line with its fill and rings.
    series->lineColor = UIColor::whiteColor();
    series->lineWidth = 1;
    series->fillGradient = QMGradientObject::gradientWithTopColor(UIColor::whiteColor().colorWithAlphaComponent(0.8),
                                                                  UIColor::whiteColor().colorWithAlphaComponent(0));
    series->pointRadius = 4;
    const auto path = platform::files::devicePath(health::kSMHealthDatabasePath);
    return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
};

World* gWorld = nullptr;

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The chart's road; answers its image's width to keep the work.
int chartRoad() {
  auto result = gWorld->store->client().call(I::kStatisticsCollection, std::string("HeartRate"), health::SMPredicate{},
                                             kOptions, kWeekStart, std::int64_t{1}, std::int64_t{1}, std::string("UTC"),
                                             kWeekStart, kWeekStart + 7 * 86400.0);
  if (!result.ok()) return -1;
  std::vector<QMChartPointRef> points;
  double lo = 1e300, hi = -1e300;
  for (const health::SMStatistics& s : *result) {
    if (!s.average) continue;
    points.push_back(QMChartPointNumeric::chartPointWithXValue((s.startDate + s.endDate) / 2, *s.average));
    lo = std::min(lo, *s.average);
    hi = std::max(hi, *s.average);
  }
  auto set = std::make_shared<QMChartDataSet>();
  set->setData(std::move(points));
  double minY = lo, maxY = hi;
  std::int64_t precision = 0;
  platform::healthui::SMDisplayType heart;
  platform::healthui::SMChartingRules::adjustedBoundsForPortraitChart(heart, lo, hi, minY, maxY, precision, 2);
  auto copy = gWorld->series->copy();
  copy->prepareForRendering(kSize, kWeekStart, kWeekStart + 7 * 86400.0, minY, maxY, {3, 0, 3, 0}, set);
  QMCairoChartContext ctx(kSize, kScale);
  copy->renderFill(ctx);
  copy->renderSecondaryFill(ctx);
  copy->renderChart(ctx);
  return ctx.image()->pixelWidth();
}

platform::Value dayRecord(double start, std::int64_t count, double average) {
  return platform::Value(platform::Dictionary{{"startDate", platform::Value(start)},
                                              {"endDate", platform::Value(start + 86400)},
                                              {"count", platform::Value(count)},
                                              {"average", platform::Value(average)}});
}

// The fair floor: the week's rows in index order, cut into UTC days as they come.
platform::Array scanByDay(sqlite3_stmt* s) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, kWeekStart);
  sqlite3_bind_double(s, 2, kWeekStart + 7 * 86400.0);
  platform::Array out;
  bench::forEachDayInIndexOrder(s, kWeekStart, [&](const bench::BareDay& d) {
    out.push_back(dayRecord(kWeekStart + 86400.0 * static_cast<double>(d.day), d.count, d.average()));
  });
  return out;
}

// For reference: an aggregate grouping by a computed day, which sorts the rows first.
platform::Array groupByDay(sqlite3_stmt* s) {
  sqlite3_reset(s);
  sqlite3_bind_double(s, 1, kWeekStart);
  sqlite3_bind_double(s, 2, kWeekStart + 7 * 86400.0);
  platform::Array out;
  while (sqlite3_step(s) == SQLITE_ROW)
    out.push_back(dayRecord(kWeekStart + 86400.0 * static_cast<double>(sqlite3_column_int64(s, 0)),
                            sqlite3_column_int64(s, 1), sqlite3_column_double(s, 2)));
  return out;
}

enum class Days { Scan, GroupBy };

// The same essential work, bare: the day records, one echo round trip, and cairo.
int bareRoad(sqlite3_stmt* s, Days days) {
  platform::Array out = days == Days::Scan ? scanByDay(s) : groupByDay(s);
  auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(std::move(out)));
  if (!echoed.ok() || !echoed->asArray()) return -1;
  std::vector<std::pair<double, double>> pts;
  double lo = 1e300, hi = -1e300;
  for (const auto& v : *echoed->asArray()) {
    const auto* d = v.asDictionary();
    const double y = (*d)["average"].doubleValue();
    pts.push_back({((*d)["startDate"].doubleValue() + 43200 - kWeekStart) / (7 * 86400.0), y});
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  const double top = std::floor(hi / 10) * 10 + 10, bottom = std::floor(lo / 10) * 10;
  const int w = static_cast<int>(kSize.width * kScale), h = static_cast<int>(kSize.height * kScale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  std::vector<std::pair<double, double>> px;
  for (auto [f, y] : pts) px.push_back({std::floor(f * kSize.width), 3 + std::floor((top - y) / (top - bottom) * (kSize.height - 6))});
  // Fill under the line, a gradient, outside the rings.
  cairo_save(cr);
  for (auto [x, y] : px) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 4, 0, 2 * M_PI);
  }
  cairo_rectangle(cr, -1e6, -1e6, 2e6, 2e6);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  cairo_move_to(cr, px.front().first, px.front().second);
  for (auto [x, y] : px) cairo_line_to(cr, x, y);
  cairo_line_to(cr, px.back().first, kSize.height);
  cairo_line_to(cr, px.front().first, kSize.height);
  cairo_close_path(cr);
  cairo_clip(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, kSize.height);
  cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.8);
  cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  cairo_restore(cr);
  // The polyline, then the rings.
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 1);
  for (std::size_t i = 1; i < px.size(); ++i) {
    cairo_move_to(cr, px[i - 1].first, px[i - 1].second);
    cairo_line_to(cr, px[i].first, px[i].second);
  }
  cairo_stroke(cr);
  for (auto [x, y] : px) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 3.5, 0, 2 * M_PI);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  cairo_surface_destroy(surface);
  return width;
}

sqlite3_stmt* scanStatement() { return bench::prepareHeartRateRowsInIndexOrder(gWorld->db); }

sqlite3_stmt* groupByStatement() {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT CAST((start_date - ?1) / 86400 AS INTEGER) AS day, count(*), avg(value) FROM samples "
                     "WHERE type = 'HeartRate' AND start_date >= ?1 AND start_date < ?2 GROUP BY day ORDER BY day",
                     -1, &s, nullptr);
  return s;
}

void BM_WeekChartFromStoreToImage(benchmark::State& state) {
  for (auto _ : state)
    if (chartRoad() <= 0) return state.SkipWithError("the chart's road failed");
}
BENCHMARK(BM_WeekChartFromStoreToImage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteRoundTripAndCairo(benchmark::State& state) {
  sqlite3_stmt* s = scanStatement();
  for (auto _ : state)
    if (bareRoad(s, Days::Scan) <= 0) {
      state.SkipWithError("the bare road failed");
      break;
    }
  sqlite3_finalize(s);
}
BENCHMARK(BM_BareSQLiteRoundTripAndCairo)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteGroupByRoundTripAndCairo(benchmark::State& state) {
  sqlite3_stmt* s = groupByStatement();
  for (auto _ : state)
    if (bareRoad(s, Days::GroupBy) <= 0) {
      state.SkipWithError("the bare road failed");
      break;
    }
  sqlite3_finalize(s);
}
BENCHMARK(BM_BareSQLiteGroupByRoundTripAndCairo)->UseRealTime()->Unit(benchmark::kMillisecond);

// The chart and both baselines in each round, one after the other, so the machine's load
// weighs on all alike. `ratio_to_bare` is over the fair baseline (the index-order scan);
// `ratio_to_group_by` over the one that groups by a computed day.
void BM_PairedRounds(benchmark::State& state) {
  sqlite3_stmt* scan = scanStatement();
  sqlite3_stmt* grouped = groupByStatement();
  double chart = 0, bare = 0, groupBy = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const int drawn = chartRoad();
    chart += seconds(t0);
    auto t1 = std::chrono::steady_clock::now();
    const int scanned = bareRoad(scan, Days::Scan);
    bare += seconds(t1);
    auto t2 = std::chrono::steady_clock::now();
    const int aggregated = bareRoad(grouped, Days::GroupBy);
    groupBy += seconds(t2);
    if (drawn <= 0 || scanned <= 0 || aggregated <= 0) {
      state.SkipWithError("a road failed");
      break;
    }
  }
  sqlite3_finalize(scan);
  sqlite3_finalize(grouped);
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
