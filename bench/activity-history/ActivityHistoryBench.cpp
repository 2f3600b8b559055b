// The month calendar's redraw at 3x as a scroll step makes it: the activity app's calendar
// view moved by a step of the scroll (its ring groups rebuilt from the summary cache) and
// drawn whole (11 week rows: 77 ring groups, their day numbers, the month titles between)
// into a 1125 x 2145 surface, beside bare cairo and pango drawing the same rings (tracks,
// gradient arcs with round caps) and the same texts on a surface of the same size. Each
// iteration runs 40 steps of each, in turns; the counters give the milliseconds of each
// round and `ratio` (app / bare), whose goal is at most 1.5.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kScale = 3;
constexpr double kWidth = 375;
constexpr double kHeight = 11 * fitness::kWeekDefaultHeight;  // 715 points: 11 rows
// A round moves 40 × 16.25 = 650 points, ten rows, so the rows in view change many times within
// it.
constexpr int kSteps = 40;
constexpr double kStep = 16.25;  // a quarter row a step

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The device root is declared first, so it exists before the services are built and goes away
// after the view and the services are released.
struct World {
  platform::testing::TemporaryDeviceRoot root{"activity-history-bench"};
  std::shared_ptr<fitness::FitnessServices> services = std::make_shared<fitness::FitnessServices>();
  std::shared_ptr<fitness::MonthCalendarView> view;
  World() {
    services->dateCache = std::make_shared<fitness::FitnessDateCache>();
    services->summaryCache = std::make_shared<fitness::FitnessActivitySummaryCache>(nullptr, "UTC");
    const std::int64_t today = services->dateCache->todayIndex();
    std::vector<platform::health::SMActivitySummary> days;
    // 401 consecutive days, today included, so weeks far back in the scroll have rings to draw
    // too.
    for (std::int64_t d = today - 400; d <= today; ++d) {
      platform::health::SMActivitySummary s;
      s.cacheIndex = d;
      s.activeEnergyGoal = 450;
      // For a non-negative d this runs from 120 to 619 against the goal of 450, so the days mix
      // unfinished rings with ones past their goal.
      s.activeEnergy = 120 + static_cast<double>((d * 37) % 500);
      s.exerciseMinutes = static_cast<double>((d * 11) % 45);
      s.standHours = static_cast<double>((d * 5) % 14);
      days.push_back(s);
    }
    // The cache is filled before the view is built and laid out, and bareRound dereferences
    // firstIndex(), which relies on there being days here.
    services->summaryCache->store(days);
    view = std::make_shared<fitness::MonthCalendarView>(services);
    view->setFrame({0, 0, kWidth, kHeight});
    view->reloadLayout();
  }
};

// The caller owns the surface and must destroy it. Both rounds create and destroy theirs outside
// their own clock readings.
cairo_surface_t* surface() {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale));
}

// The offset belongs to the caller and carries over, so each round goes on scrolling where the
// last one stopped.
double appRound(World& w, double& offset) {
  cairo_surface_t* s = surface();
  const auto start = Clock::now();
  for (int i = 0; i < kSteps; ++i) {
    // fmod wraps the scroll back towards the top before it passes the last full screen. The
    // content must be taller than kHeight, since fmod by zero gives NaN.
    offset = std::fmod(offset + kStep, w.view->contentHeight() - kHeight);
    w.view->setContentOffsetY(offset);
    // A fresh context each step starts from the identity matrix, so the scale of 3 doesn't build
    // up from step to step.
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    platform::ui::CGContext ctx(cr, kScale);
    w.view->drawRect(ctx, w.view->bounds());
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  const double elapsed = ms(Clock::now() - start);
  cairo_surface_destroy(s);
  return elapsed;
}

// Bare: the same rows from the same offsets, drawn with cairo and pango directly.
void bareText(cairo_t* cr, PangoLayout* layout, const std::string& text, double x, double y, double width, bool centre) {
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_width(layout, width > 0 ? static_cast<int>(width * PANGO_SCALE) : -1);
  pango_layout_set_alignment(layout, centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

void bareRings(cairo_t* cr, double cx, double cy, const double fractions[3], bool empty) {
  // Each row holds two colours, the gradient's start and then its end. The track uses the start
  // colour at low alpha.
  static const double colors[3][6] = {{0.89, 0.05, 0.29, 1.0, 0.30, 0.55}, {0.45, 0.88, 0.0, 0.72, 1.0, 0.22}, {0.0, 0.78, 0.92, 0.28, 1.0, 0.86}};
  const double thickness = 4, interspacing = 1.5, diameter = 40;
  cairo_set_line_width(cr, thickness);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int r = 0; r < 3; ++r) {
    // Half the thickness comes off because a stroke straddles its path. The radii are 18, 12.5 and
    // 7, and the outermost edge lies exactly 20 from the centre.
    const double radius = diameter / 2 - thickness / 2 - r * (thickness + interspacing);
    const double* c = colors[r];
    // cairo_arc draws a line from the current point if there is one, and bareText leaves one
    // behind with its move, so the path is cleared first.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], empty ? 0.12 : 0.25);
    cairo_stroke(cr);
    // Leaving here, before the gradient is created, means there is no pattern to release for a
    // ring without progress.
    if (empty || fractions[r] <= 0) continue;
    cairo_pattern_t* g = cairo_pattern_create_linear(cx - radius, cy - radius, cx + radius, cy + radius);
    cairo_pattern_add_color_stop_rgb(g, 0, c[0], c[1], c[2]);
    cairo_pattern_add_color_stop_rgb(g, 1, c[3], c[4], c[5]);
    cairo_set_source(cr, g);
    cairo_new_path(cr);
    // -π/2 is twelve o'clock and angles grow clockwise, as y points down. A fraction of 0.25 ends
    // at angle 0, three o'clock; the cap at 1 stops at one full turn.
    cairo_arc(cr, cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * std::min(fractions[r], 1.0));
    cairo_stroke(cr);
    if (fractions[r] > 1) {
      // Past the goal, only a 0.3 radian tip in the end colour is laid over the full ring. A
      // fraction of 1.25 gives over = 0.25, so the tip runs from -0.3 to 0; from 2 upwards it
      // stays at the top.
      const double over = std::min(fractions[r] - 1, 1.0);
      cairo_new_path(cr);
      cairo_arc(cr, cx, cy, radius, -M_PI / 2 + 2 * M_PI * over - 0.3, -M_PI / 2 + 2 * M_PI * over);
      cairo_set_source_rgb(cr, c[3], c[4], c[5]);
      cairo_stroke(cr);
    }
    // The context holds its own reference to the current source, so this drops only the one taken
    // at creation.
    cairo_pattern_destroy(g);
  }
}

double bareRound(World& w, double& offset) {
  cairo_surface_t* s = surface();
  const double margin = fitness::kFitWeekLeftMarginLarge;
  const double cell = (kWidth - 2 * margin) / 7;
  // The view supplies just the layout here. Its scroll position isn't read, as this round keeps
  // its own offset.
  const auto& items = w.view->items();
  const std::int64_t today = w.services->dateCache->todayIndex();
  const std::int64_t first = *w.services->summaryCache->firstIndex();
  PangoFontDescription* dayFont = pango_font_description_from_string("Sans Medium 13px");
  PangoFontDescription* titleFont = pango_font_description_from_string("Sans Bold 22px");
  const auto start = Clock::now();
  for (int i = 0; i < kSteps; ++i) {
    offset = std::fmod(offset + kStep, w.view->contentHeight() - kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    for (const auto& item : items) {
      const double top = item.top - offset;
      // Skips items wholly above or below the screen; one that only touches an edge is still
      // drawn.
      if (top + item.height < 0 || top > kHeight) continue;
      if (item.title) {
        pango_layout_set_font_description(layout, titleFont);
        cairo_set_source_rgb(cr, 1, 1, 1);
        bareText(cr, layout, fitness::FitnessDateCache::monthTitleOfIndex(item.weekStart), margin + 4, top + 14, -1, false);
        continue;
      }
      pango_layout_set_font_description(layout, dayFont);
      for (int c = 0; c < 7; ++c) {
        const std::int64_t d = item.weekStart + c;
        int yy = 0, mm = 0, dd = 0;
        fitness::FitnessDateCache::civilOfIndex(d, yy, mm, dd);
        // The disc is filled before the number is drawn, so today's number lies on top of it.
        if (d == today) {
          cairo_new_path(cr);
          cairo_arc(cr, margin + c * cell + cell / 2, top + 10, fitness::kDayLabelDiameter / 2 - 3, 0, 2 * M_PI);
          cairo_set_source_rgb(cr, 0.89, 0.05, 0.29);
          cairo_fill(cr);
        }
        // Days still to come and days before the first stored summary get grey numbers.
        if (d > today || d < first) cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        else cairo_set_source_rgb(cr, 1, 1, 1);
        bareText(cr, layout, std::to_string(dd), margin + c * cell, top + 2, cell, true);
      }
    }
    // The rings come in a second pass over the same items, after all the texts. The test below is
    // the one above with the offset moved to the other side.
    for (const auto& item : items) {
      const double top = item.top - offset;
      if (item.title || item.top + item.height < offset || item.top > offset + kHeight) continue;
      for (int c = 0; c < 7; ++c) {
        const std::int64_t d = item.weekStart + c;
        auto sm = w.services->summaryCache->summaryForIndex(d);
        // A day without a summary, or outside the stored range, gets only its three faint tracks.
        const bool empty = !sm || d > today || d < first;
        const double f[3] = {sm ? sm->moveFraction() : 0, sm ? sm->exerciseFraction() : 0, sm ? sm->standFraction() : 0};
        // With a radius of 20 around top + 40, the rings span top + 20 to top + 60, below the day
        // number.
        bareRings(cr, margin + (c + 0.5) * cell, top + 40, f, empty);
      }
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  const double elapsed = ms(Clock::now() - start);
  pango_font_description_free(dayFont);
  pango_font_description_free(titleFont);
  cairo_surface_destroy(s);
  return elapsed;
}

void BM_MonthCalendarScrollRedraw(benchmark::State& state) {
  World w;
  // Both offsets start at 0 and advance by the same steps, so the two rounds of an iteration draw
  // the same stretch of calendar.
  double appOffset = 0, bareOffset = 0;
  double app = 0, bare = 0;
  for (auto _ : state) {
    app += appRound(w, appOffset);
    bare += bareRound(w, bareOffset);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["groups_per_redraw"] = static_cast<double>(w.view->groups().size());
  // Both averages are per iteration, so each covers 40 redraws, not one.
  state.counters["app_ms"] = app / n;
  state.counters["bare_ms"] = bare / n;
  state.counters["ratio"] = bare > 0 ? app / bare : 0;
}
// The count is fixed at ten, 400 redraws a side. The benchmark's own time covers both rounds
// together, so compare app and bare through the counters.
BENCHMARK(BM_MonthCalendarScrollRedraw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
