// quote-server: the stock quote service's server on loopback, for the demo run, the tests
// and the benchmark. Its market is invented: symbols on the exchanges "Orrin" (streams
// every 45 s, trades all day) and "Valmer" (no streaming, trades 14:30 to 21:00 UTC).
//
//   quote-server [--configure] [--state DIR]   serves; prints "ready URL", then serves until
//                                              SIGTERM or SIGINT
//   quote-server ctl [--state DIR] VERB...     changes what the running server answers
//   quote-server status [--state DIR]          prints what it was asked, one request a line:
//                                              "asked PATH QUERY"
//   quote-server seed-list [SYMBOL...]         writes the stocks group's list of this device
//                                              root (the starter list without symbols)
//
// Paths: /v1/quotes?symbols=A,B  /v1/figures?symbol=A  /v1/chart?symbol=A&interval=0..8
//        /v1/news?symbol=A  /v1/search?q=TEXT&max=N (at most 40)
// ctl verbs (KIND is quotes, figures, chart, news, search or all):
//   move SYMBOL PRICE          the symbol trades at PRICE from now on
//   fail KIND                  answers 500
//   lag KIND SECONDS           answers SECONDS late
//   silent KIND                answers nothing (the connection stays open)
//   garbage KIND               answers 200 with a body that is no JSON
//   normal [KIND]              answers as usual again (all kinds without KIND)
//   market EXCHANGE open|closed|hours   forces the exchange open or closed, or back to its hours
//   news-link SYMBOL URL       the first headline of the symbol links to URL
//   loose-flags on|off         quotes carry "isIndex" as 1 or 0 and "open" as "yes" or "no"
//                              in place of booleans, as a careless server would
// With --configure it points this device root's stock quote service at itself, trusting
// its certificate (the anchor "/var/anchors/quote-server.pem"). The state folder (by
// default <device root>/var/quote-server) holds control.json and requests.log.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/RunClock.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"
#include "platform/testing/HttpsServer.h"
#include "platform/testing/LoopbackControl.h"
#include "tools/quote-server/QuoteData.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::HttpsServer;
namespace loopback = platform::testing::loopback;

std::atomic<bool> ending{false};

int fail(const std::string& why) {
  std::fprintf(stderr, "quote-server: %s\n", why.c_str());
  return 1;
}

quoteserver::Market marketFor(const json& control) {
  quoteserver::Market market;
  if (auto it = control.find("prices"); it != control.end() && it->is_object()) {
    for (const auto& [symbol, price] : it->items()) {
      if (price.is_string()) market.setPrice(symbol, price.get<std::string>());
    }
  }
  if (auto it = control.find("markets"); it != control.end() && it->is_object()) {
    for (const auto& [exchange, open] : it->items()) {
      if (open.is_boolean()) market.setMarketOpen(exchange, open.get<bool>());
    }
  }
  if (auto it = control.find("looseFlags"); it != control.end() && it->is_boolean()) market.setLooseFlags(it->get<bool>());
  if (auto it = control.find("newsLinks"); it != control.end() && it->is_object()) {
    for (const auto& [symbol, link] : it->items()) {
      if (link.is_string()) market.setNewsLink(symbol, link.get<std::string>());
    }
  }
  return market;
}

// Where the charts end: at the run's clock when the run gives one (RUN_CLOCK, the moment
// its apps start their clocks at), else at the apps' runner's fixed moment, so that a
// chart's last point is the app's today.
double chartEnd() {
  if (const char* clock = std::getenv("RUN_CLOCK"); clock && clock[0] != '\0') {
    char* rest = nullptr;
    const double end = std::strtod(clock, &rest);
    if (rest != clock && *rest == '\0' && std::isfinite(end) && end > 0) return end;
  }
  return 1'800'000'000;
}

// Quotes and news are stamped on the run's clock, so that an item is never hours ahead of
// the app's own time.
double now() { return platform::runClockNow(); }

HttpsServer::Response serve(const fs::path& state, const std::string& kind, const HttpsServer::Request& request) {
  loopback::logRequest(state, request);
  const json control = loopback::readControl(state);
  if (auto fault = loopback::faultAnswer(control, kind, ending)) return *fault;
  const auto market = marketFor(control);
  const auto query = loopback::queryValues(request.query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  json body;
  if (kind == "quotes") {
    std::vector<std::string> symbols;
    std::stringstream in(get("symbols"));
    std::string s;
    while (std::getline(in, s, ',') && symbols.size() < 200) symbols.push_back(s);
    body = market.quotes(symbols, now());
  } else if (kind == "figures") {
    body = market.figures(get("symbol"));
  } else if (kind == "chart") {
    body = market.chart(get("symbol"), std::atoi(get("interval").c_str()), chartEnd());
  } else if (kind == "news") {
    body = market.news(get("symbol"), now());
  } else {
    const long max = std::atol(get("max").c_str());
    body = market.search(get("q"), static_cast<std::size_t>(std::clamp(max, 1L, 40L)));
  }
  if (body.empty()) return {404, {}, "no such symbol"};
  return {200, {{"Content-Type", "application/json"}}, body.dump()};
}

fs::path defaultState() { return platform::files::devicePath("/var/quote-server"); }

int control(const fs::path& state, const std::vector<std::string>& words) {
  json c = loopback::readControl(state);
  auto kindOk = [](const std::string& k) {
    return k == "quotes" || k == "figures" || k == "chart" || k == "news" || k == "search" || k == "all";
  };
  if (words.empty()) return fail("ctl needs a verb");
  const std::string& verb = words[0];
  if (auto fault = loopback::applyFaultVerb(c, words, kindOk)) {
    if (!*fault) return fail("unknown ctl command");
  } else if (verb == "move" && words.size() == 3) {
    c["prices"][words[1]] = words[2];
  } else if (verb == "market" && words.size() == 3) {
    if (words[2] == "hours") {
      if (c.contains("markets")) c["markets"].erase(words[1]);
    } else {
      c["markets"][words[1]] = words[2] == "open";
    }
  } else if (verb == "loose-flags" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    c["looseFlags"] = words[1] == "on";
  } else if (verb == "news-link" && words.size() == 3) {
    c["newsLinks"][words[1]] = words[2];
  } else {
    return fail("unknown ctl command");
  }
  if (!loopback::writeControl(state, c)) return fail("cannot write " + (state / "control.json").string());
  std::printf("ok\n");
  return 0;
}

int seedList(std::vector<std::string> symbols) {
  if (symbols.empty()) symbols = quoteserver::Market::starterList();
  quoteserver::Market market;
  platform::Array list;
  for (const auto& symbol : symbols) {
    const auto* listing = market.find(symbol);
    platform::Dictionary entry{{platform::stocks::kStockSymbolKey, platform::Value(symbol)},
                               {platform::stocks::kStockListNameKey,
                                platform::Value(listing && listing->isIndex ? listing->name : symbol)}};
    list.emplace_back(std::move(entry));
  }
  platform::stocks::StocksPreferences preferences;
  (void)preferences.load();
  preferences.setObject(platform::stocks::kStocksListKey, platform::Value(std::move(list)));
  auto saved = preferences.synchronize();
  if (!saved) return fail("cannot write the stocks list: " + saved.error().description());
  std::printf("listed %zu stocks\n", symbols.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path state = defaultState();
  bool configure = false;
  std::string command = "serve";
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--state" && i + 1 < args.size()) {
      state = args[++i];
    } else if (args[i] == "--configure" && command == "serve") {
      configure = true;
    } else if (command == "serve" && rest.empty() && (args[i] == "ctl" || args[i] == "status" || args[i] == "seed-list")) {
      command = args[i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (command == "ctl") return control(state, rest);
  if (command == "seed-list") return seedList(rest);
  if (command == "status") return loopback::printRequests(state);
  if (!rest.empty()) {
    return fail("usage: quote-server [--configure] [--state DIR] | ctl VERB... | status | seed-list [SYMBOL...]");
  }
  std::error_code ec;
  fs::create_directories(state, ec);
  const sigset_t endingSignals = platform::testing::blockEndingSignals();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  {
    HttpsServer server(certificate);
    for (const char* kind : {"quotes", "figures", "chart", "news", "search"}) {
      server.route(std::string("/v1/") + kind,
                   [state, kind = std::string(kind)](const HttpsServer::Request& r) { return serve(state, kind, r); });
    }
    if (configure) {
      auto configured = platform::testing::configureClient(certificate, server.url(""), "/var/anchors/quote-server.pem",
                                                           platform::stocks::kStocksServiceDomain,
                                                           platform::stocks::kQuoteServerURLKey,
                                                           platform::stocks::kQuoteServerAnchorKey);
      if (!configured.ok()) return fail("cannot write the quote service's settings: " + configured.error().description());
    }
    platform::testing::serveUntilEnded(server.url(""), endingSignals);
    ending = true;
  }
  return 0;
}
