// A refresh of the stocks list beside the bare work it stands for, in the same run.
//
// Each iteration makes both, one after the other, against one loopback HTTPS server that
// answers the quotes of 50 stocks:
// - the refresh: the stock timer fires, the update manager asks the server for the 50
//   quotes, takes the answer in, and the front list's 50 rows show their formatted price
//   and change;
// - the bare work: the same GET with libcurl on a kept handle, the JSON parse of the same
//   body with nlohmann-json and ICU formatting of the same 100 numbers.
// The iteration time is the refresh's; "bare_us" and "refresh_us" are the medians of the
// two and "ratio" the one over the other (the goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/stocks/front/FrontViews.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/stocks/Formatting.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/Timer.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Application.h"

namespace {

namespace ps = platform::stocks;
using platform::Value;

// Sizes the whole run: the served quotes, the symbols asked for, the list's height and the success
// checks, which expect 2 * 50 = 100 formatted numbers and 50 filled rows.
constexpr int kStocks = 50;
constexpr const char* kAnchor = "/var/anchors/quote-bench.pem";

std::string symbol(int i) { return "S" + std::to_string(1000 + i); }

// Prices and changes are JSON strings, which is how the bare work reads them. 10 + i % 90 keeps
// the fraction at two digits: stock 0 costs "100.10" and stock 49 "149.59".
std::string quotesBody() {
  nlohmann::json body;
  body["exchanges"] = {{{"name", "Orrin"}, {"streamInterval", 45}, {"open", true}}};
  body["quotes"] = nlohmann::json::array();
  for (int i = 0; i < kStocks; ++i) {
    const std::string price = std::to_string(100 + i) + "." + std::to_string(10 + i % 90);
    body["quotes"].push_back({{"symbol", symbol(i)}, {"price", price}, {"change", i % 2 ? "-0.45" : "1.25"},
                              {"marketcap", std::to_string(1000000000LL + i * 7000000LL)}, {"exchange", "Orrin"}});
  }
  return body.dump();
}

// libcurl may hand over one body in several pieces, so each is appended. Returning less than size
// * count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The bare work: GET, parse, format 100 numbers; the count formatted, 0 on failure.
std::size_t bare(CURL* handle, const std::string& url, const std::string& anchor) {
  // The handle outlives this string, so the write target has to be set again at each call; the
  // pointer from the call before is dead by then. The kept handle lets libcurl reuse its open
  // connection.
  std::string body;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, anchor.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(handle) != CURLE_OK) return 0;
  // With exceptions off, a malformed body parses to a discarded value, which is not an object and
  // so ends in 0.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                       .precision(icu::number::Precision::fixedFraction(2));
  std::size_t formatted = 0;
  for (const auto& q : json["quotes"]) {
    for (const char* key : {"price", "change"}) {
      // The decimal text goes to ICU as it is, without a detour through double. The status is
      // shared by all calls: once it holds an error, no later number counts, and the total stays
      // below the 100 the caller expects.
      auto text = formatter.formatDecimal(icu::StringPiece(q[key].get<std::string>().c_str()), status).toString(status);
      formatted += U_SUCCESS(status) && text.length() > 0;
    }
  }
  return formatted;
}

// Takes a copy, so sorting leaves the caller's samples alone. For an even count it returns the
// upper of the two middle values: of 100 samples, the one at index 50.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_RefreshOfFiftyStocksBesideBareWork(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("stocks-bench");
  platform::dispatch::testing::ManualClock clock(1'800'000'000);
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  server.answer("/v1/quotes", 200, quotesBody(), {{"Content-Type", "application/json"}});
  if (!platform::testing::configureClient(certificate, server.url(""), kAnchor, ps::kStocksServiceDomain,
                                          ps::kQuoteServerURLKey, ps::kQuoteServerAnchorKey)
           .ok()) {
    state.SkipWithError("the quote service's settings were not written");
    return;
  }
  std::vector<std::string> symbols;
  ps::StockManager::resetShared();
  auto& manager = ps::StockManager::sharedManager();
  for (int i = 0; i < kStocks; ++i) manager.addStock(manager.stockForSymbol(symbol(i)));
  auto list = std::make_shared<stocks::StocksListView>();
  list->attach();
  // The window and the list are tall enough for all 50 rows, because the check below looks at
  // visible cells only.
  const double height = kStocks * list->rowHeight();
  auto window = std::make_shared<platform::ui::UIWindow>(platform::ui::CGRect{0, 0, 375, height});
  list->setFrame({0, 0, 375, height});
  window->addSubview(list);
  list->setRequiredRowCount(kStocks);
  window->layoutIfNeeded();
  auto rowsShowValues = [&] {
    std::size_t shown = 0;
    for (const auto& cell : list->tableView().visibleCells()) {
      auto* c = dynamic_cast<ps::StocksListTableViewCell*>(cell.get());
      if (c && c->stock() && !c->stock()->price.empty() && c->priceText() != ps::BlankValueString() &&
          c->boxText() != ps::BlankValueString()) {
        ++shown;
      }
    }
    return shown;
  };
  auto refresh = [&] {
    // Emptied prices keep the last round's values from passing as new ones: a row whose stock has
    // no price is not counted.
    for (const auto& s : manager.stocksList()) s->price.clear();
    bool done = false;
    auto timer = ps::OneShotTimer::schedule(0, [&] {
      ps::StockUpdateManager::sharedManager().updateAllStocksBasicWithCompletion([&](bool ok) { done = ok; });
    });
    // The step of 0.001 takes the manual clock past the timer's zero delay; the wait then lasts
    // until the completion reports success or the limit of 20 runs out. The layout comes before
    // the count and belongs to the measured time.
    clock.advance(0.001);
    clock.runUntil([&] { return done; }, 20);
    window->layoutIfNeeded();
    return done ? rowsShowValues() : 0;
  };
  CURL* handle = curl_easy_init();
  const std::string url = server.url("/v1/quotes") + "?symbols=";
  std::string all;
  // Joins the symbols with percent-encoded commas: S1000%2CS1001 and so on to S1049.
  for (int i = 0; i < kStocks; ++i) all += (i ? "%2C" : "") + symbol(i);
  const std::string anchor = platform::files::devicePath(kAnchor).string();
  // One untimed round of each side keeps first-time costs, such as the bare handle's connection
  // and TLS handshake, out of the samples, and proves that both get full answers.
  const std::size_t warmBare = bare(handle, url + all, anchor);
  const std::size_t warmRows = refresh();
  if (warmBare != 2 * kStocks || warmRows != kStocks) {
    state.SkipWithError(("the quote server did not answer (" + std::to_string(warmBare) + " numbers, " +
                         std::to_string(warmRows) + " rows)").c_str());
    curl_easy_cleanup(handle);
    return;
  }
  std::vector<double> bareTimes, refreshTimes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t formatted = bare(handle, url + all, anchor);
    const auto middle = std::chrono::steady_clock::now();
    const std::size_t rows = refresh();
    const auto end = std::chrono::steady_clock::now();
    // Checked after the last time stamp, so the check costs neither side anything and a failed
    // round leaves no sample. The break still reaches the handle's cleanup below.
    if (formatted != 2 * kStocks || rows != kStocks) {
      state.SkipWithError("a refresh failed");
      break;
    }
    bareTimes.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    refreshTimes.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    // The benchmark library takes seconds here, while the sample vectors hold microseconds.
    state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
  }
  curl_easy_cleanup(handle);
  state.counters["bare_us"] = median(bareTimes);
  state.counters["refresh_us"] = median(refreshTimes);
  // With no samples the median is 0, and the ratio is then reported as 0 instead of dividing by
  // it.
  state.counters["ratio"] = median(bareTimes) > 0 ? median(refreshTimes) / median(bareTimes) : 0;
  list.reset();
  ps::StockManager::resetShared();
}
// Manual time is needed because each iteration also runs the bare work, which must not count
// towards the reported time.
BENCHMARK(BM_RefreshOfFiftyStocksBesideBareWork)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global state is set up before the first handle exists and released after the
  // benchmark has cleaned up its own.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
