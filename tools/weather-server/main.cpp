// weather-server: the weather data service's server on loopback, for the demo run, the
// tests and the benchmark. Its 40 places and their weather are invented.
//
//   weather-server [--configure] [--state DIR]
//                                                serves; prints "ready URL", then serves
//                                                until SIGTERM or SIGINT
//   weather-server ctl [--state DIR] VERB...     changes what the running server answers
//   weather-server status [--state DIR]          prints what it was asked, one request a
//                                                line: "asked PATH QUERY"
//
// Paths: /v1/weather?id=ID  /v1/weather?lat=..&lon=.. (the nearest place). The city search
// asks the maps server (tools/maps-server), which completes and geocodes the same places.
// ctl verbs (KIND is weather or all):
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
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/testing/HttpsServer.h"
#include "platform/testing/LoopbackControl.h"
#include "platform/weather/City.h"
#include "platform/weather/WeatherNames.h"
#include "tools/weather-server/Places.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::HttpsServer;
namespace loopback = platform::testing::loopback;

std::atomic<bool> ending{false};

int fail(const std::string& why) {
  std::fprintf(stderr, "weather-server: %s\n", why.c_str());
  return 1;
}

// The hour the weather is computed for: the run's clock when the run gives one, so that the
// page's "Now", its hours and its day are those of the app's morning, not of the machine's.
double now() { return platform::runClockNow(); }

HttpsServer::Response serve(const fs::path& state, const std::string& kind, const HttpsServer::Request& request) {
  loopback::logRequest(state, request);
  const json control = loopback::readControl(state);
  if (auto fault = loopback::faultAnswer(control, kind, ending)) return *fault;
  const auto query = loopback::queryValues(request.query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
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
  json c = loopback::readControl(state);
  auto kindOk = [](const std::string& k) { return k == "weather" || k == "all"; };
  if (words.empty()) return fail("ctl needs a verb");
  const std::string& verb = words[0];
  if (auto fault = loopback::applyFaultVerb(c, words, kindOk)) {
    if (!*fault) return fail("unknown ctl command");
  } else if (verb == "set" && (words.size() == 3 || words.size() == 4)) {
    if (!weatherserver::findPlace(words[1])) return fail("no such place: " + words[1]);
    if (!platform::weather::Temperature::fromCelsiusText(words[2])) return fail("not a temperature: " + words[2]);
    c["places"][words[1]]["temperature"] = words[2];
    if (words.size() == 4) c["places"][words[1]]["condition"] = std::atoi(words[3].c_str());
  } else {
    return fail("unknown ctl command");
  }
  if (!loopback::writeControl(state, c)) return fail("cannot write " + (state / "control.json").string());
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
  if (command == "status") return loopback::printRequests(state);
  if (!rest.empty()) return fail("usage: weather-server [--configure] [--state DIR] | ctl VERB... | status");
  std::error_code ec;
  fs::create_directories(state, ec);
  const sigset_t endingSignals = platform::testing::blockEndingSignals();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  {
    HttpsServer server(certificate);
    server.route("/v1/weather", [state](const HttpsServer::Request& r) { return serve(state, "weather", r); });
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
