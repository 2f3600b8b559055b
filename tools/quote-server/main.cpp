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
// With --configure it points this device root's stock quote service at itself, trusting
// its certificate (the anchor "/var/anchors/quote-server.pem"). The state folder (by
// default <device root>/var/quote-server) holds control.json and requests.log.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"
#include "platform/testing/HttpsServer.h"
#include "tools/quote-server/QuoteData.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::HttpsServer;

std::atomic<bool> ending{false};
std::mutex logging;

int fail(const std::string& why) {
  std::fprintf(stderr, "quote-server: %s\n", why.c_str());
  return 1;
}

std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  std::stringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
  }
  return out;
}

json readControl(const fs::path& state) {
  std::ifstream in(state / "control.json");
  if (!in) return json::object();
  auto control = json::parse(in, nullptr, false);
  return control.is_object() ? control : json::object();
}

bool writeControl(const fs::path& state, const json& control) {
  std::error_code ec;
  fs::create_directories(state, ec);
  const std::string text = control.dump(2);
  return platform::files::writeAtomically(state / "control.json", platform::Data(text.begin(), text.end()),
                                          platform::files::DataProtection::None)
      .ok();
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
  if (auto it = control.find("newsLinks"); it != control.end() && it->is_object()) {
    for (const auto& [symbol, link] : it->items()) {
      if (link.is_string()) market.setNewsLink(symbol, link.get<std::string>());
    }
  }
  return market;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HttpsServer::Response serve(const fs::path& state, const std::string& kind, const HttpsServer::Request& request) {
  {
    std::lock_guard lock(logging);
    std::ofstream(state / "requests.log", std::ios::app) << "asked " << request.path << " " << request.query << "\n";
  }
  const json control = readControl(state);
  json fault;
  if (auto faults = control.find("faults"); faults != control.end() && faults->is_object()) {
    if (faults->contains(kind)) fault = (*faults)[kind];
    else if (faults->contains("all")) fault = (*faults)["all"];
  }
  const std::string mode = fault.is_object() ? fault.value("mode", "") : "";
  if (mode == "fail") return {500, {}, "unavailable"};
  if (mode == "garbage") return {200, {{"Content-Type", "application/json"}}, "<<<not json at all"};
  if (mode == "silent" || mode == "lag") {
    const double seconds = mode == "silent" ? 600 : fault.value("seconds", 0.0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ending && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (mode == "silent" || ending) return {503, {}, ""};
  }
  const auto market = marketFor(control);
  const auto query = parseQuery(request.query);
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
    body = market.chart(get("symbol"), std::atoi(get("interval").c_str()));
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
  json c = readControl(state);
  auto kindOk = [](const std::string& k) {
    return k == "quotes" || k == "figures" || k == "chart" || k == "news" || k == "search" || k == "all";
  };
  if (words.empty()) return fail("ctl needs a verb");
  const std::string& verb = words[0];
  if (verb == "move" && words.size() == 3) {
    c["prices"][words[1]] = words[2];
  } else if ((verb == "fail" || verb == "silent" || verb == "garbage") && words.size() == 2 && kindOk(words[1])) {
    c["faults"][words[1]] = {{"mode", verb}};
  } else if (verb == "lag" && words.size() == 3 && kindOk(words[1])) {
    c["faults"][words[1]] = {{"mode", "lag"}, {"seconds", std::atof(words[2].c_str())}};
  } else if (verb == "normal" && words.size() <= 2) {
    if (words.size() == 2 && c.contains("faults")) c["faults"].erase(words[1]);
    else c.erase("faults");
  } else if (verb == "market" && words.size() == 3) {
    if (words[2] == "hours") {
      if (c.contains("markets")) c["markets"].erase(words[1]);
    } else {
      c["markets"][words[1]] = words[2] == "open";
    }
  } else if (verb == "news-link" && words.size() == 3) {
    c["newsLinks"][words[1]] = words[2];
  } else {
    return fail("unknown ctl command");
  }
  if (!writeControl(state, c)) return fail("cannot write " + (state / "control.json").string());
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
  if (command == "status") {
    std::ifstream in(state / "requests.log");
    std::string line;
    while (std::getline(in, line)) std::printf("%s\n", line.c_str());
    return 0;
  }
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
