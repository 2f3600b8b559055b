// 600 frames of a turning heading (ten seconds at 60 a second), each from the motion
// record to the frame drawn at 3x: the compass app in process (its display link, the
// magnetometer's azimuth, the smoothing, the dial and labels, the window drawn into its
// 1125 x 2001 picture) beside bare cairo drawing the same frames from the same
// precomputed headings: the dial's rings as a cached image, turned, and the letters and
// labels as pango layouts. Each iteration runs one round of each, in turns; the counters
// give the milliseconds of each round and `ratio` (app / bare), whose goal is at most 1.3.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "apps/compass/Misc/Extras.h"
#include "apps/compass/engine/CompassEngine.h"
#include "apps/compass/shell/CompassController.h"
#include "platform/base/UserDefaults.h"
#include "platform/motion/CMMotionManager.h"
#include "platform/ui/testing/Driver.h"

namespace {

namespace pm = platform::motion;
using Clock = std::chrono::steady_clock;
constexpr int kFrames = 600;
constexpr double kScale = 3;
constexpr double kWidth = 375, kHeight = 667;
constexpr double kPi = 3.14159265358979323846;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The app: launched once per round on a fresh device root, then 600 frames, each drawn.
double appRound(std::vector<double>* headings) {
  pm::CMMotionManager::resetMotionTime();
  platform::ui::testing::AppDriver::Options options;
  options.screen = {kWidth, kHeight};
  options.scale = kScale;
  platform::ui::testing::AppDriver driver(options);
  const auto timeline = driver.deviceRoot() / "turn.json";
  std::ofstream(timeline) << R"({"steps": [{"turn": [0, 360], "frames": 600}]})";
  (void)platform::UserDefaults::shared().setAppValue(pm::kCMTimelineKey, platform::Value(timeline.string()), pm::kCMSettingsDomain);
  compass::CompassAppDelegate::registerClasses();
  driver.launch("UIApplication", compass::kCompassAppDelegateClass);
  driver.finishTransitions();
  auto* controller = std::dynamic_pointer_cast<compass::CompassAppDelegate>(driver.application().delegate())->compassController();
  const auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    driver.advance(1.0 / 60);
    auto image = driver.window()->snapshot();
    benchmark::DoNotOptimize(image);
    if (headings) headings->push_back(controller->compassPage()->currentCompassAngle());
  }
  const double elapsed = ms(Clock::now() - start);
  pm::CMMotionManager::resetMotionTime();
  return elapsed;
}

struct Layout {
  PangoLayout* layout;
  int w = 0, h = 0;
};

Layout layout(cairo_t* cr, const std::string& text, double size, bool bold) {
  PangoLayout* l = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(bold ? "Noto Sans, DejaVu Sans Bold" : "Noto Sans, DejaVu Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(l, font);
  pango_font_description_free(font);
  pango_layout_set_text(l, text.c_str(), -1);
  Layout out{l};
  pango_layout_get_pixel_size(l, &out.w, &out.h);
  return out;
}

void show(cairo_t* cr, Layout& l, double cx, double cy) {
  cairo_move_to(cr, cx - l.w / 2.0, cy - l.h / 2.0);
  pango_cairo_show_layout(cr, l.layout);
}

// Bare cairo: the same frames from the precomputed headings.
double bareRound(const std::vector<double>& headings) {
  const int pw = static_cast<int>(kWidth * kScale), ph = static_cast<int>(kHeight * kScale);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  const double tic = std::round(kWidth * 100 / 320), outer = tic * 1.45;
  const int ringSize = static_cast<int>(std::ceil(outer * 2 * kScale));
  const auto start = Clock::now();
  // The dial's rings, cached once, as the app caches them.
  cairo_surface_t* rings = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ringSize, ringSize);
  {
    cairo_t* cr = cairo_create(rings);
    cairo_scale(cr, kScale, kScale);
    cairo_translate(cr, outer, outer);
    for (int d = 0; d < 360; d += 2) {
      const double a = d * kPi / 180 - kPi / 2, inner = tic - (d % 30 ? 10 : 16) * tic / 100;
      cairo_set_source_rgba(cr, 1, 1, 1, d % 30 ? 0.55 : 1);
      cairo_set_line_width(cr, d % 30 ? 1 : 2);
      cairo_move_to(cr, std::cos(a) * inner, std::sin(a) * inner);
      cairo_line_to(cr, std::cos(a) * tic, std::sin(a) * tic);
      cairo_stroke(cr);
    }
    for (int d = 0; d < 360; d += 30) {
      Layout n = layout(cr, std::to_string(d), tic * 0.13, false);
      const double a = d * kPi / 180 - kPi / 2;
      cairo_set_source_rgb(cr, 1, 1, 1);
      show(cr, n, std::cos(a) * tic * 1.2, std::sin(a) * tic * 1.2);
      g_object_unref(n.layout);
    }
    cairo_destroy(cr);
  }
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, kScale, kScale);
  const double cx = kWidth / 2, cy = 20 + kWidth / 2, letterRadius = std::round(kWidth * 0.95 * 77 / 320);
  const double letterSize = std::round(21 * kWidth / 320), degreeSize = std::round(kWidth * 76 / 320), labelSize = std::round(17 * kWidth / 320);
  for (double heading : headings) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -heading * kPi / 180);
    cairo_scale(cr, 1 / kScale, 1 / kScale);
    cairo_set_source_surface(cr, rings, -outer * kScale, -outer * kScale);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    const char* letters[] = {"N", "E", "S", "W"};
    for (int i = 0; i < 4; ++i) {
      Layout l = layout(cr, letters[i], letterSize, false);
      const double a = (std::fmod(-heading + 360, 360) + i * 90 + 270) * kPi / 180;
      show(cr, l, cx + letterRadius * std::cos(a), cy + letterRadius * std::sin(a));
      g_object_unref(l.layout);
    }
    Layout degrees = layout(cr, compass::FormatHeadingNumber(static_cast<std::int64_t>(std::floor(heading))) + "°", degreeSize, false);
    show(cr, degrees, kWidth / 2, 20 + kWidth + degrees.h / 2.0);
    Layout point = layout(cr, compass::StringWithLocationDirection(heading), labelSize, true);
    show(cr, point, kWidth / 2, 20 + kWidth + degrees.h + 10 + point.h / 2.0);
    g_object_unref(degrees.layout);
    g_object_unref(point.layout);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  const double elapsed = ms(Clock::now() - start);
  cairo_destroy(cr);
  cairo_surface_destroy(rings);
  cairo_surface_destroy(target);
  return elapsed;
}

void BM_CompassFrames(benchmark::State& state) {
  std::vector<double> headings;
  appRound(&headings);  // the headings the bare side draws, and a warm start for both
  double app = 0, bare = 0;
  for (auto _ : state) {
    app += appRound(nullptr);
    bare += bareRound(headings);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["app_ms"] = app / n;
  state.counters["bare_ms"] = bare / n;
  state.counters["ratio"] = bare > 0 ? app / bare : 0;
}
BENCHMARK(BM_CompassFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
