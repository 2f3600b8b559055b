// weather-server: the weather data service's server on loopback, for the demo run, the
// tests and the benchmark. Its 40 places and their weather are invented.
//
//   weather-server [--configure] [--state DIR]   serves; prints "ready URL", then serves
//                                                until SIGTERM or SIGINT
//   weather-server ctl [--state DIR] VERB...     changes what the running server answers
//   weather-server status [--state DIR]          prints what it was asked, one request a
//                                                line: "asked PATH QUERY"
//
// Paths: /v1/weather?id=ID  /v1/weather?lat=..&lon=.. (the nearest place)
//        /v1/search?q=TEXT (places whose name starts with TEXT, at most 20)
// ctl verbs (KIND is weather, search or all):
//   set ID TEMPERATURE [CONDITION]   the place's current temperature (°C, a decimal text)
//                                    and condition from now on
//   fail KIND                        answers 500
//   lag KIND SECONDS                 answers SECONDS late
//   silent KIND                      answers nothing (the connection stays open)
//   garbage KIND                     answers 200 with a body that is no JSON
//   normal [KIND]                    answers as usual again
// With --configure it points this device root's weather data service at itself, trusting
// its certificate (the anchor "/var/anchors/weather-server.pem"). The state folder (by
// default <device root>/var/weather-server) holds control.json and requests.log.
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
#include "platform/testing/HttpsServer.h"
#include "platform/weather/City.h"
#include "platform/weather/WeatherNames.h"
#include "tools/weather-server/Places.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::HttpsServer;

std::atomic<bool> ending{false};
std::mutex logging;

int fail(const std::string& why) {
  std::fprintf(stderr, "weather-server: %s\n", why.c_str());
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

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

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
  const auto query = parseQuery(request.query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  if (kind == "search") {
    return {200, {{"Content-Type", "application/json"}}, weatherserver::search(get("q").substr(0, 100), 20).dump()};
  }
  const weatherserver::Place* place = nullptr;
  if (!get("id").empty()) place = weatherserver::findPlace(get("id"));
  else if (!get("lat").empty() && !get("lon").empty())
    place = weatherserver::nearestPlace(std::atof(get("lat").c_str()), std::atof(get("lon").c_str()));
  if (!place) return {404, {}, "no such place"};
  weatherserver::Override change;
  if (auto places = control.find("places"); places != control.end() && places->is_object()) {
    if (auto it = places->find(place->id); it != places->end() && it->is_object()) {
      if (it->contains("temperature") && (*it)["temperature"].is_string()) change.temperature = (*it)["temperature"].get<std::string>();
      if (it->contains("condition") && (*it)["condition"].is_number_integer()) change.condition = (*it)["condition"].get<int>();
    }
  }
  return {200, {{"Content-Type", "application/json"}}, weatherserver::weatherFor(*place, now(), change).dump()};
}

fs::path defaultState() { return platform::files::devicePath("/var/weather-server"); }

int control(const fs::path& state, const std::vector<std::string>& words) {
  json c = readControl(state);
  auto kindOk = [](const std::string& k) { return k == "weather" || k == "search" || k == "all"; };
  if (words.empty()) return fail("ctl needs a verb");
  const std::string& verb = words[0];
  if (verb == "set" && (words.size() == 3 || words.size() == 4)) {
    if (!weatherserver::findPlace(words[1])) return fail("no such place: " + words[1]);
    if (!platform::weather::Temperature::fromCelsiusText(words[2])) return fail("not a temperature: " + words[2]);
    c["places"][words[1]]["temperature"] = words[2];
    if (words.size() == 4) c["places"][words[1]]["condition"] = std::atoi(words[3].c_str());
  } else if ((verb == "fail" || verb == "silent" || verb == "garbage") && words.size() == 2 && kindOk(words[1])) {
    c["faults"][words[1]] = {{"mode", verb}};
  } else if (verb == "lag" && words.size() == 3 && kindOk(words[1])) {
    c["faults"][words[1]] = {{"mode", "lag"}, {"seconds", std::atof(words[2].c_str())}};
  } else if (verb == "normal" && words.size() <= 2) {
    if (words.size() == 2 && c.contains("faults")) c["faults"].erase(words[1]);
    else c.erase("faults");
  } else {
    return fail("unknown ctl command");
  }
  if (!writeControl(state, c)) return fail("cannot write " + (state / "control.json").string());
  std::printf("ok\n");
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
    } else if (command == "serve" && rest.empty() && (args[i] == "ctl" || args[i] == "status")) {
      command = args[i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (command == "ctl") return control(state, rest);
  if (command == "status") {
    std::ifstream in(state / "requests.log");
    std::string line;
    while (std::getline(in, line)) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (!rest.empty()) return fail("usage: weather-server [--configure] [--state DIR] | ctl VERB... | status");
  std::error_code ec;
  fs::create_directories(state, ec);
  const sigset_t endingSignals = platform::testing::blockEndingSignals();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  {
    HttpsServer server(certificate);
    for (const char* kind : {"weather", "search"}) {
      server.route(std::string("/v1/") + kind,
                   [state, kind = std::string(kind)](const HttpsServer::Request& r) { return serve(state, kind, r); });
    }
    if (configure) {
      auto configured = platform::testing::configureClient(certificate, server.url(""), "/var/anchors/weather-server.pem",
                                                           platform::weather::kWeatherServiceDomain,
                                                           platform::weather::kWeatherServerURLKey,
                                                           platform::weather::kWeatherServerAnchorKey);
      if (!configured.ok()) return fail("cannot write the weather service's settings: " + configured.error().description());
    }
    platform::testing::serveUntilEnded(server.url(""), endingSignals);
    ending = true;
  }
  return 0;
}
