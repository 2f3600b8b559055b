// The calculator's display against the bare work it rests on. 2,000 values the engine
// computed are shown one after another in the display strip at 3x: each is formatted by the
// shared formatter, fitted into the strip by the value label (shrunk where it is too wide),
// laid out and drawn. The bare work, in the same run: ICU formatting of the same values with
// the same settings, a pango layout of each text at its nominal size and one more at its
// final size where it shrank, and cairo drawing of the same strip.
//
// Each iteration is a pair of rounds, one of each, in alternating order; the iteration time
// is the display's. "ratio" is the median of the pairs' ratios, "ratio_min" .. "ratio_max"
// and "ratio_q1" .. "ratio_q3" their spread; "display_ms" and "bare_ms" are the medians of
// the rounds. "layouts" and "bare_layouts" count the text layouts a value cost each side.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/calculator/engine/CalculatorModel.h"
#include "apps/calculator/interface/DisplayView.h"
#include "apps/calculator/interface/Geometry.h"
#include "apps/calculator/interface/NumberFormatter.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kValues = 2000;
constexpr double kScale = 3;
constexpr double kWidth = 375, kHeight = 200;
constexpr std::int64_t kDigits = 9;

struct Collector : calculator::CalculatorModelDelegate {
  std::vector<std::string> values;
  void didUpdateDisplayValue(calculator::CalculatorModel&, const calculator::DisplayValue& v, bool) override {
    values.push_back(v.value);
  }
  void didUpdateActiveState(calculator::CalculatorModel&, bool, calculator::CalculatorButton) override {}
  void didUpdateAlternate(calculator::CalculatorModel&, bool, calculator::CalculatorButton) override {}
};

// Results of the engine: divisions, products and powers of typed numbers.
std::vector<std::string> engineValues() {
  using B = calculator::CalculatorButton;
  platform::UserDefaults store;
  calculator::CalculatorModel model(store, "com.orvek.calculator.bench");
  Collector collector;
  model.maximumDigitCount = 16;
  std::vector<std::string> results;
  const B operators[] = {B::Divide, B::Multiply, B::Subtract, B::Power};
  auto type = [&](unsigned long n) {
    for (char c : std::to_string(n)) model.buttonPressed(static_cast<B>(calculator::rawValue(B::Digit0) + (c - '0')));
  };
  for (unsigned long i = 1; results.size() < kValues; ++i) {
    model.buttonPressed(B::AllClear);
    type((i * 7919) % 1000003);
    model.buttonPressed(operators[i % 4]);
    type(i % 4 == 3 ? i % 5 + 2 : (i * 31) % 997 + 1);
    model.delegate = &collector;
    collector.values.clear();
    model.buttonPressed(B::Equals);
    model.delegate = nullptr;
    if (!collector.values.empty()) results.push_back(collector.values.back());
  }
  return results;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// The display: the view of the app, drawn as the window draws it.
struct DisplayRun {
  std::shared_ptr<calculator::DisplayView> view;
  cairo_surface_t* surface;
  DisplayRun() {
    view = std::make_shared<calculator::DisplayView>(platform::ui::CGRect{0, 0, kWidth, kHeight});
    view->setBackgroundColor(platform::ui::UIColor::blackColor());
    view->setStyle(calculator::CalculationViewStyle::Large);
    view->setMaximumResultDigits(kDigits);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale));
  }
  ~DisplayRun() { cairo_surface_destroy(surface); }
  void show(const std::string& value) {
    view->setOperand(calculator::DisplayedOperand{value, false});
    view->layoutIfNeeded();
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    platform::ui::CGContext ctx(cr, kScale);
    view->renderTree(ctx);
    cairo_destroy(cr);
  }
};

// The same work done directly: ICU, pango, cairo.
struct BareRun {
  std::unique_ptr<icu::DecimalFormat> plain, scientific;
  cairo_surface_t* surface;
  PangoFontDescription* font;
  PangoContext* context;
  std::size_t layouts = 0;
  BareRun() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("en_US@numbers=latn");
    auto symbols = [&] {
      auto s = new icu::DecimalFormatSymbols(locale, status);
      s->setSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol, icu::UnicodeString::fromUTF8("\u2212"));
      s->setSymbol(icu::DecimalFormatSymbols::kExponentialSymbol, "e");
      return s;
    };
    plain = std::make_unique<icu::DecimalFormat>("#,##0.###", symbols(), status);
    scientific = std::make_unique<icu::DecimalFormat>("0.#E0", symbols(), status);
    plain->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    scientific->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale));
    font = pango_font_description_from_string("DejaVu Sans Light 93");
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  }
  ~BareRun() {
    g_object_unref(context);
    pango_font_description_free(font);
    cairo_surface_destroy(surface);
  }
  void show(const std::string& value) {
    // The formatter's choice of notation and digits, done by hand.
    const double v = std::strtod(value.c_str(), nullptr);
    const long m = v == 0 ? 0 : static_cast<long>(std::floor(std::log10(std::fabs(v))));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    icu::Formattable number(icu::StringPiece(value), status);
    if (kDigits < m + 1 || m - 1 < -kDigits) {
      const long digits = m == 0 ? 1 : static_cast<long>(std::floor(std::log10(std::labs(m)))) + 1;
      scientific->setMaximumFractionDigits(static_cast<int32_t>(std::max(0L, kDigits - 2 - digits)));
      scientific->format(number, text, status);
    } else {
      plain->setMaximumFractionDigits(static_cast<int32_t>(std::max(0L, kDigits - std::max(m + 1, 1L))));
      plain->format(number, text, status);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    // The text at its nominal size, and again at its final size when it does not fit.
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    ++layouts;
    const double available = kWidth - 32;
    if (w > available) {
      PangoFontDescription* smaller = pango_font_description_copy(font);
      pango_font_description_set_size(smaller, static_cast<gint>(93 * PANGO_SCALE * available / w));
      pango_layout_set_font_description(layout, smaller);
      pango_font_description_free(smaller);
      pango_layout_get_pixel_size(layout, &w, &h);
      ++layouts;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, kWidth - 16 - w, kHeight - 32 - h);
    pango_cairo_update_context(cr, context);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    g_object_unref(layout);
  }
};

void BM_DisplayBesideBareWork(benchmark::State& state) {
  ::setenv("CALCULATOR_EVALUATOR_PATH", CALCULATOR_BENCH_EVALUATOR, 0);
  ::setenv("CALCULATOR_LOCALE", "en_US", 1);
  platform::ui::UIScreen::mainScreen().configure({kWidth, 667}, kScale);
  calculator::resetDeviceValuesForTesting();
  static const std::vector<std::string> values = engineValues();
  DisplayRun display;
  BareRun bare;
  std::vector<double> displayTimes, bareTimes, ratios;
  bool displayFirst = true;
  const std::int64_t layoutsBefore = platform::ui::detail::textLayoutsBuilt();
  std::int64_t rounds = 0;
  for (auto _ : state) {
    auto timeDisplay = [&] {
      const auto start = Clock::now();
      for (const auto& v : values) display.show(v);
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    auto timeBare = [&] {
      const auto start = Clock::now();
      for (const auto& v : values) bare.show(v);
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double d, b;
    if (displayFirst) {
      d = timeDisplay();
      b = timeBare();
    } else {
      b = timeBare();
      d = timeDisplay();
    }
    displayFirst = !displayFirst;
    displayTimes.push_back(d);
    bareTimes.push_back(b);
    ratios.push_back(b > 0 ? d / b : 0);
    ++rounds;
    state.SetIterationTime(d / 1000.0);
  }
  state.counters["display_ms"] = median(displayTimes);
  state.counters["bare_ms"] = median(bareTimes);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = quantile(ratios, 0);
  state.counters["ratio_q1"] = quantile(ratios, 0.25);
  state.counters["ratio_q3"] = quantile(ratios, 0.75);
  state.counters["ratio_max"] = quantile(ratios, 1);
  const double shown = static_cast<double>(rounds) * static_cast<double>(values.size());
  if (shown > 0) {
    state.counters["layouts"] = static_cast<double>(platform::ui::detail::textLayoutsBuilt() - layoutsBefore) / shown;
    state.counters["bare_layouts"] = static_cast<double>(bare.layouts) / shown;
  }
  state.counters["values"] = static_cast<double>(values.size());
}
BENCHMARK(BM_DisplayBesideBareWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
