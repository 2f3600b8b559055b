// One update of the Today view's three widgets to a PNG at 3x, beside the bare work it
// stands for, in the same run.
//
// Each iteration makes both, one after the other, in a 375 x 812 point window (1125 x 2436
// pixels), on a private bus with health-service and a loopback HTTPS quote server:
// - the update: today-host's Today view asks Circelet, Tickerel and Starlist to update and
//   waits for their three answers (Circelet's summary query and the wheelchair answer from
//   health-service, Tickerel's quotes of six stocks, Starlist's favorites file), then draws
//   the window and encodes it as PNG;
// - the bare work: the same two health-service calls as plain bus round trips, the same GET
//   with libcurl, the favorites file read and decoded, then cairo and pango drawing the same
//   rings, texts, stock rows and favorite tiles on a surface of the same size, encoded as PNG.
// The iteration time is the update's; "bare_ms" and "update_ms" are the medians of the two
// and "ratio" the one over the other (the goal: at most 1.5); "round_ratio_q1", "_median" and
// "_q3" are the quartiles of each round's update over its own bare work. Both sides share
// the same PNG encode, so "own_ms" and "bare_own_ms" are the medians of the project's own part
// (the widgets' layout and the window's draw, from the three answers to the drawn image)
// and of its bare counterpart (cairo and pango drawing the surface), and "own_ratio" the
// one over the other (the goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <curl/curl.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/Circelet/FWActivityTodayWidgetViewController.h"
#include "extensions/Starlist/TPFavoritesTodayViewController.h"
#include "extensions/Tickerel/SWTodayTableViewController.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"
#include "tools/today-host/host/TodayViewController.h"

namespace {

namespace ui = platform::ui;
namespace ph = platform::health;
namespace ps = platform::stocks;
using Clock = std::chrono::steady_clock;

constexpr double kNow = 1'800'000'000;  // the driver's virtual clock
constexpr const char* kAnchor = "/var/anchors/quote-bench.pem";
const std::vector<std::string> kSymbols{"KVLT", "BRVN", "UMBR", "ZEPH", "TSLR", "NRRW"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// The value a fraction q of the way up the sorted values (0.5: the median).
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

std::string quotesBody() {
  nlohmann::json body;
  body["exchanges"] = {{{"name", "Orrin"}, {"streamInterval", 0}, {"open", false}}};
  body["quotes"] = nlohmann::json::array();
  for (std::size_t i = 0; i < kSymbols.size(); ++i)
    body["quotes"].push_back({{"symbol", kSymbols[i]}, {"price", std::to_string(40 + 7 * i) + ".25"},
                              {"change", i % 2 ? "-0.45" : "1.25"}, {"marketcap", "1250000000"}, {"exchange", "Orrin"}});
  return body.dump();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

cairo_status_t appendPNG(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// ---- the bare drawing: what the Today view shows, drawn with cairo and pango alone

void text(cairo_t* cr, PangoLayout* layout, const char* font, const std::string& s, double x, double y, double r, double g,
          double b) {
  PangoFontDescription* d = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, s.c_str(), -1);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

void ring(cairo_t* cr, double cx, double cy, double radius, double width, double fraction, double r, double g, double b) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, r, g, b, 0.25);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(cx - radius, cy, cx + radius, cy);
  cairo_pattern_add_color_stop_rgb(p, 0, r * 0.8, g * 0.8, b * 0.8);
  cairo_pattern_add_color_stop_rgb(p, 1, r, g, b);
  cairo_set_source(cr, p);
  cairo_arc(cr, cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * std::min(fraction, 1.0));
  cairo_stroke(cr);
  cairo_pattern_destroy(p);
}

// The PNG; `drawMs` is what the drawing took before the encode.
std::string drawBare(const ph::SMActivitySummary& day, const std::vector<ps::StockPtr>& stocks,
                     const std::vector<platform::contacts::TPFavoritesEntry>& favorites, double& drawMs) {
  const auto start = Clock::now();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1125, 2436);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 3, 3);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_set_source_rgb(cr, 14 / 255.0, 16 / 255.0, 22 / 255.0);
  cairo_paint(cr);
  double y = 28;
  auto panel = [&](const char* title, double height) {
    text(cr, layout, "Noto Sans Semi-Bold 13", title, 16, y, 0.7, 0.7, 0.7);
    y += 26;
    cairo_set_source_rgb(cr, 30 / 255.0, 30 / 255.0, 31 / 255.0);
    cairo_rectangle(cr, 0, y, 375, height);
    cairo_fill(cr);
  };
  panel("ACTIVITY", 110);
  const double cy = y + 55;
  ring(cr, 54, cy, 31.7, 8.6, day.moveFraction(), 1, 0.2, 0.45);
  ring(cr, 54, cy, 22.0, 8.6, day.exerciseFraction(), 0.6, 1, 0.2);
  ring(cr, 54, cy, 12.4, 8.6, day.standFraction(), 0.2, 0.95, 0.85);
  text(cr, layout, "Noto Sans 15", "Move", 108, y + 14, 1, 1, 1);
  text(cr, layout, "Noto Sans Bold 25", std::to_string(static_cast<int>(day.activeEnergy)) + "/450KCAL", 108, y + 30, 1, 0.3, 0.5);
  text(cr, layout, "Noto Sans 15", "Exercise", 108, y + 58, 1, 1, 1);
  text(cr, layout, "Noto Sans Bold 25", "0/30MIN", 108, y + 74, 0.7, 1, 0.2);
  text(cr, layout, "Noto Sans 15", "Stand", 220, y + 58, 1, 1, 1);
  text(cr, layout, "Noto Sans Bold 25", "0/12HRS", 220, y + 74, 0.3, 1, 0.9);
  y += 124;
  panel("STOCKS", 110);
  for (std::size_t i = 0; i < 2 && i < stocks.size(); ++i) {
    const double row = y + 47 * i;
    text(cr, layout, "Noto Sans 17", stocks[i]->symbol(), 16, row + 12, 1, 1, 1);
    text(cr, layout, "Noto Sans 17", stocks[i]->price, 200, row + 12, 1, 1, 1);
    ui::roundedRectPath(cr, {284, row + 7.7, 75, 31.7}, 5);
    cairo_set_source_rgb(cr, i % 2 ? 1 : 0.3, i % 2 ? 0.23 : 0.85, i % 2 ? 0.19 : 0.39);
    cairo_fill(cr);
    text(cr, layout, "Noto Sans 17", (i % 2 ? "\u2212 " : "+ ") + stocks[i]->change, 296, row + 12, 1, 1, 1);
  }
  y += 124;
  panel("FAVORITES", 110);
  for (std::size_t i = 0; i < 4 && i < favorites.size(); ++i) {
    const double x = 12 + 88 * i;
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_arc(cr, x + 40, y + 8 + 29, 25, 0, 2 * M_PI);
    cairo_fill(cr);
    text(cr, layout, "Noto Sans Semi-Bold 20", favorites[i].name.substr(0, 1), x + 30, y + 20, 1, 1, 1);
    text(cr, layout, "Noto Sans 12", favorites[i].name, x, y + 66, 1, 1, 1);
    text(cr, layout, "Noto Sans 10", favorites[i].label, x + 24, y + 82, 0.6, 0.6, 0.6);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  drawMs = ms(Clock::now() - start);
  std::string png;
  cairo_surface_write_to_png_stream(surface, appendPNG, &png);
  cairo_surface_destroy(surface);
  return png;
}

struct World {
  ui::testing::AppDriver driver{ui::testing::AppDriver::Options{{375, 812}, 3, {}, kNow, false}};
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server{certificate};
  std::shared_ptr<ph::SMHealthStore> bareStore;
  std::shared_ptr<todayhost::TodayViewController> today;
  std::string failure;

  bool start() {
    namespace fs = std::filesystem;
    server.answer("/v1/quotes", 200, quotesBody(), {{"Content-Type", "application/json"}});
    if (!platform::testing::configureClient(certificate, server.url(""), kAnchor, ps::kStocksServiceDomain, ps::kQuoteServerURLKey,
                                            ps::kQuoteServerAnchorKey))
      return fail("the quote service's settings were not written");
    ps::StockManager::resetShared();
    auto& manager = ps::StockManager::sharedManager();
    for (const auto& symbol : kSymbols) manager.addStock(manager.stockForSymbol(symbol));
    if (!manager.saveListChanges()) return fail("the stocks list was not written");
    {
      platform::contacts::TPFavoritesController favorites;
      for (int i = 0; i < 12; ++i) {
        platform::contacts::TPFavoritesEntry entry;
        entry.contactLegacyIdentifier = 500 + i;
        entry.name = "Wren Calloway " + std::to_string(i);
        entry.label = "mobile";
        entry.value = "+1 555 03" + std::to_string(10 + i);
        if (!favorites.addEntry(entry)) return fail("the favorites were not written");
      }
    }
    bareStore = ph::SMHealthStore::create();
    ph::SMSample walk;
    walk.uuid = platform::Uuid::random();
    walk.type = ph::kSMActiveEnergyType;
    walk.value = 310;
    walk.unit = "kcal";
    walk.startDate = walk.endDate = kNow - 7200;
    bool saved = false, answered = false;
    bareStore->saveSamples({walk}, [&](std::optional<platform::Error> error) {
      saved = !error;
      answered = true;
    });
    if (!driver.runUntil([&] { return answered; }, 60) || !saved) return fail("health-service did not take the sample");
    const fs::path folder = platform::files::devicePath(todayhost::kTodayWidgetsPhoneFolder);
    fs::create_directories(folder);
    for (const char* name : {"Circelet", "Tickerel", "Starlist"})
      fs::copy(fs::path(TODAY_WIDGETS_DIR) / (std::string(name) + ".appex"), folder / (std::string(name) + ".appex"),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    circelet::CirceletRegisterClasses();
    tickerel::TickerelRegisterClasses();
    starlist::StarlistRegisterClasses();
    auto record = std::make_shared<todayhost::TodayHostRecord>(platform::files::devicePath(todayhost::kTodayHostRecordPath));
    today = std::make_shared<todayhost::TodayViewController>(std::vector<std::string>{"Circelet", "Tickerel", "Starlist"}, record);
    driver.showRootViewController(today);
    driver.runUntilIdle();
    if (today->widgets().size() != 3) return fail("the widgets did not load");
    return true;
  }
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }

  // The widget road: the three answers, then the window as PNG; its size, 0 on failure.
  // `drawMs` is the part from the answers to the drawn window, before the encode.
  std::size_t update(double& drawMs) {
    auto* activity = dynamic_cast<circelet::FWActivityTodayWidgetViewController*>(today->widgetNamed("Circelet")->controller.get());
    // Every round asks the store again: the running query stops, and the quotes are stale.
    activity->dataProvider()->stopRefreshingTodayActivitySummary();
    for (const auto& stock : ps::StockManager::sharedManager().stocksList()) stock->timeQuoteLastUpdated = 0;
    const auto calls = today->performUpdates();
    if (calls.size() != 3 || !driver.runUntil([&] { return today->allAnswered(); }, 30)) return 0;
    const auto answered = Clock::now();
    driver.runUntilIdle();
    auto image = driver.snapshot();
    drawMs = ms(Clock::now() - answered);
    return image ? image->pngData().size() : 0;
  }

  // The bare road; the PNG's size, 0 on failure. `drawMs` is its drawing before the encode.
  std::size_t bare(CURL* handle, const std::string& url, const std::string& anchor, double& drawMs) {
    using I = ph::SMHealthServiceInterface;
    const std::string zone = platform::healthui::SMCalendar::timeZoneName();
    const std::int64_t day = ph::SMCacheIndexForDate(kNow, zone);
    std::optional<ph::SMActivitySummary> summary;
    bool summaries = false, characteristics = false;
    bareStore->client().call(I::kActivitySummaries, day, day, zone, [&](auto answer) {
      if (answer && !answer->empty()) summary = answer->front();
      summaries = true;
    });
    bareStore->client().call(I::kCharacteristics, [&](auto) { characteristics = true; });
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, anchor.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(handle) != CURLE_OK) return 0;
    auto quotes = nlohmann::json::parse(body, nullptr, false);
    std::ifstream file(platform::files::devicePath(platform::contacts::kTPSpeedDialPhonePath), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto favorites = platform::plist::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!quotes.is_object() || !favorites || !driver.runUntil([&] { return summaries && characteristics; }, 30) || !summary) return 0;
    std::vector<ps::StockPtr> stocks;
    for (const auto& q : quotes["quotes"]) {
      auto stock = std::make_shared<ps::Stock>(q["symbol"].get<std::string>());
      stock->price = q["price"].get<std::string>();
      stock->change = q["change"].get<std::string>();
      stocks.push_back(stock);
    }
    std::vector<platform::contacts::TPFavoritesEntry> entries;
    if (const auto* list = favorites->asArray())
      for (const auto& v : *list)
        if (const auto* d = v.asDictionary())
          if (auto entry = platform::contacts::TPFavoritesEntry::fromDictionary(*d)) entries.push_back(*entry);
    return drawBare(*summary, stocks, entries, drawMs).size();
  }
};

World* world = nullptr;

void BM_TodayUpdateOfThreeWidgetsToPNGBesideBareWork(benchmark::State& state) {
  if (!world) {
    state.SkipWithError("no world");
    return;
  }
  CURL* handle = curl_easy_init();
  std::string symbols;
  for (const auto& s : kSymbols) symbols += (symbols.empty() ? "" : "%2C") + s;
  const std::string url = world->server.url("/v1/quotes") + "?symbols=" + symbols;
  const std::string anchor = platform::files::devicePath(kAnchor).string();
  double ownMs = 0, bareOwnMs = 0;
  if (!world->update(ownMs) || !world->bare(handle, url, anchor, bareOwnMs)) {
    state.SkipWithError("the first round failed");
    curl_easy_cleanup(handle);
    return;
  }
  std::vector<double> bareTimes, updateTimes, roundRatios, ownTimes, bareOwnTimes;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::size_t drawn = world->bare(handle, url, anchor, bareOwnMs);
    const auto middle = Clock::now();
    const std::size_t png = world->update(ownMs);
    const auto end = Clock::now();
    if (!drawn || !png) {
      state.SkipWithError("a round failed");
      break;
    }
    bareTimes.push_back(ms(middle - start));
    ownTimes.push_back(ownMs);
    bareOwnTimes.push_back(bareOwnMs);
    updateTimes.push_back(ms(end - middle));
    roundRatios.push_back(ms(end - middle) / std::max(ms(middle - start), 1e-6));
    state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
  }
  curl_easy_cleanup(handle);
  state.counters["bare_ms"] = median(bareTimes);
  state.counters["update_ms"] = median(updateTimes);
  state.counters["ratio"] = median(bareTimes) > 0 ? median(updateTimes) / median(bareTimes) : 0;
  // Each round's update over its own bare work, both under the same load: the spread of these
  // says how much of the ratio is the machine's noise.
  state.counters["round_ratio_q1"] = quantile(roundRatios, 0.25);
  state.counters["round_ratio_median"] = median(roundRatios);
  state.counters["round_ratio_q3"] = quantile(roundRatios, 0.75);
  state.counters["own_ms"] = median(ownTimes);
  state.counters["bare_own_ms"] = median(bareOwnTimes);
  state.counters["own_ratio"] = median(bareOwnTimes) > 0 ? median(ownTimes) / median(bareOwnTimes) : 0;
}
BENCHMARK(BM_TodayUpdateOfThreeWidgetsToPNGBesideBareWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  const int status = platform::ipc::testing::runOnPrivateBus([] {
    World w;
    if (!w.start()) {
      std::fprintf(stderr, "widgets bench: %s\n", w.failure.c_str());
      return 1;
    }
    world = &w;
    benchmark::RunSpecifiedBenchmarks();
    world = nullptr;
    return 0;
  });
  benchmark::Shutdown();
  curl_global_cleanup();
  return status;
}
