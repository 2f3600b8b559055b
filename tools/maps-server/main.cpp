// maps-server: the maps service on loopback, for the demo run and the tests.
//
//   maps-server [--configure [--no-global-search]] [--places FILE]
//   maps-server ctl answer|fail|lag|silent|garbage
//
// It listens on https://127.0.0.1:<port>, prints "ready URL" and serves until it is ended
// (SIGTERM or SIGINT). Routes, one table so that more can join it:
//   GET /geocode/reverse?lat=..&lon=..   {"placemarks": [...]}: the place of the table
//        nearest the point within its radius, or none
//   GET /v1/complete?q=TEXT              the local-search completer's completions: the
//        weather server's 40 places whose names start with TEXT, with their coordinates
//        and no resolved place (platform/weather/CitySearch.h)
//   GET /v1/geocode?q=NAME | ?lat=..&lon=..
//        forward and reverse geocoding of the same 40 places, as weather locations
//   GET /ctl?behaviour=KIND              how the geocoding and completion routes answer from
//        now on: answer as routed, fail (status 500), lag (a few bytes at a time), silent
//        (never) or garbage (bytes that are no HTTP answer)
// Each answered lookup prints a line: "reverse geocode: LOCALITY, REGION" (or "no place"),
// "complete: N completions", "geocode: NAME" (or "no place"); the coordinates and the
// search texts asked are personal and are never printed. --places FILE is a JSON array of
// {"latitude", "longitude", "radius" (m), "locality", "administrativeArea", "country",
// "ISOcountryCode"} for the reverse route; without it the server knows two invented
// places. --configure points this device root's maps settings (platform/location/CLGeocoder.h)
// at itself, with its certificate as the trust anchor "/var/anchors/maps-server.pem"; with
// --no-global-search it also says, as the maps service's country configuration, that it
// offers no global search here, so that the weather picker searches the phone's own
// cities as well. `ctl` reads the settings to find the server.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/location/CLGeocoder.h"
#include "platform/reachability/NSURLSession.h"
#include "platform/testing/HttpsServer.h"
#include "platform/testing/LoopbackControl.h"
#include "platform/location/CountryConfiguration.h"
#include "platform/weather/CityDatabase.h"
#include "tools/weather-server/Places.h"

namespace {

using platform::testing::HttpsServer;
namespace pl = platform::location;

int fail(const std::string& why) {
  std::fprintf(stderr, "maps-server: %s\n", why.c_str());
  return 1;
}

struct Place {
  double latitude, longitude, radius;
  platform::Dictionary mark;
};

std::vector<Place> defaultPlaces() {
  return {
      {41.4087, -136.8752, 20000, {{"locality", "Lakeside"}, {"administrativeArea", "Westshire"}, {"country", "Norvania"}, {"ISOcountryCode", "NV"}}},
      {-48.2, 165.7, 20000, {{"administrativeArea", "Southmarch"}, {"country", "Austerra"}, {"ISOcountryCode", "AU"}}},
  };
}

platform::Result<std::vector<Place>> loadPlaces(const std::string& path) {
  auto data = platform::files::readFile(path);
  if (!data) return platform::Error::withDescription("maps-server", 1, "cannot read " + path);
  auto decoded = platform::json::decode(platform::stringFromData(*data));
  if (!decoded.ok() || !decoded->isArray()) return platform::Error::withDescription("maps-server", 1, path + " is no JSON array");
  std::vector<Place> out;
  for (const auto& p : *decoded->asArray()) {
    Place place{p["latitude"].doubleValue(NAN), p["longitude"].doubleValue(NAN), p["radius"].doubleValue(20000), {}};
    if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude))
      return platform::Error::withDescription("maps-server", 1, "a place needs a latitude and a longitude");
    for (const char* key : {"locality", "administrativeArea", "country", "ISOcountryCode"})
      if (p[key].isString()) place.mark.set(key, p[key]);
    out.push_back(std::move(place));
  }
  return out;
}

std::string queryValue(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

std::optional<double> coordinate(const std::string& text, double limit) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || std::abs(v) > limit) return std::nullopt;
  return v;
}

// A value of the query, percent-decoded.
std::string decodedQuery(const std::string& query, const std::string& name) {
  const auto values = platform::testing::loopback::queryValues(query);
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

std::mutex printing;
void say(const std::string& line) {
  std::lock_guard lock(printing);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int control(const std::string& kind) {
  auto& d = platform::UserDefaults::shared();
  const std::string server = d.getAppStringValue(pl::kMapsServerURLKey, pl::kMapsSettingsDomain);
  if (server.empty()) return fail("no maps server is configured on this device root");
  namespace rs = platform::reachability;
  rs::NSURLRequest request;
  request.url = server + "/ctl?behaviour=" + kind;
  request.extraAnchorsFile = platform::files::devicePath(d.getAppStringValue(pl::kMapsTrustAnchorsKey, pl::kMapsSettingsDomain)).string();
  request.timeoutInterval = 10;
  auto session = rs::NSURLSession::sessionWithConfiguration();
  platform::dispatch::Semaphore done(0);
  long status = 0;
  auto task = session->dataTaskWithRequest(request, [&](const std::optional<rs::NSURLResponse>& r, const std::optional<platform::Error>&) {
    status = r ? r->statusCode : 0;
    done.signal();
  });
  task->resume();
  done.wait();
  if (status != 200) return fail("the server did not take \"" + kind + "\"");
  std::printf("maps-server now answers: %s\n", kind.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "ctl") return control(argv[2]);
  bool configure = false, noGlobalSearch = false;
  std::vector<Place> places = defaultPlaces();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--configure") {
      configure = true;
    } else if (arg == "--no-global-search") {
      noGlobalSearch = true;
    } else if (arg == "--places" && i + 1 < argc) {
      auto loaded = loadPlaces(argv[++i]);
      if (!loaded.ok()) return fail(loaded.error().description());
      places = std::move(*loaded);
    } else {
      return fail(
          "usage: maps-server [--configure [--no-global-search]] [--places FILE] | maps-server ctl answer|fail|lag|silent|garbage");
    }
  }
  const sigset_t ending = platform::testing::blockEndingSignals();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  server.setSlowPause(std::chrono::milliseconds(400));
  std::mutex mutex;
  bool failing = false;
  const std::vector<std::string> geocodingRoutes = {"/geocode/reverse", "/v1/complete", "/v1/geocode"};

  server.route("/geocode/reverse", [&](const HttpsServer::Request& request) {
    {
      std::lock_guard lock(mutex);
      if (failing) {
        say("reverse geocode: failed on purpose");
        return HttpsServer::Response{500, {}, "unavailable"};
      }
    }
    auto lat = coordinate(queryValue(request.query, "lat"), 90), lon = coordinate(queryValue(request.query, "lon"), 180);
    if (!lat || !lon) return HttpsServer::Response{400, {}, "lat and lon, please"};
    pl::CLLocation asked({*lat, *lon}, 0, 5, 5, 0);
    const Place* best = nullptr;
    double bestDistance = 0;
    for (const auto& p : places) {
      const double d = asked.distanceFromLocation(pl::CLLocation({p.latitude, p.longitude}, 0, 5, 5, 0));
      if (d <= p.radius && (!best || d < bestDistance)) best = &p, bestDistance = d;
    }
    platform::Array marks;
    if (best) {
      marks.push_back(platform::Value(best->mark));
      say("reverse geocode: " + best->mark["locality"].stringValue("(no locality)") + ", " +
          best->mark["administrativeArea"].stringValue(best->mark["country"].stringValue()));
    } else {
      say("reverse geocode: no place");
    }
    auto body = platform::json::encode(platform::Value(platform::Dictionary{{"placemarks", platform::Value(marks)}}));
    return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, body.ok() ? *body : "{}"};
  });
  // The weather picker's completer and geocoder, over the weather server's places.
  const auto failed = [&](const char* what) -> std::optional<HttpsServer::Response> {
    std::lock_guard lock(mutex);
    if (!failing) return std::nullopt;
    say(std::string(what) + ": failed on purpose");
    return HttpsServer::Response{500, {}, "unavailable"};
  };
  const auto json = [](const nlohmann::json& body) {
    return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, body.dump()};
  };
  server.route("/v1/complete", [&](const HttpsServer::Request& request) {
    if (auto refused = failed("complete")) return *refused;
    const auto answer = weatherserver::complete(decodedQuery(request.query, "q").substr(0, 100), 20);
    say("complete: " + std::to_string(answer["results"].size()) + " completions");
    return json(answer);
  });
  server.route("/v1/geocode", [&](const HttpsServer::Request& request) {
    if (auto refused = failed("geocode")) return *refused;
    const std::string name = decodedQuery(request.query, "q");
    nlohmann::json answer;
    if (!name.empty()) {
      answer = weatherserver::geocode(name.substr(0, 300));
    } else {
      auto lat = coordinate(queryValue(request.query, "lat"), 90), lon = coordinate(queryValue(request.query, "lon"), 180);
      if (!lat || !lon) return HttpsServer::Response{400, {}, "q, or lat and lon, please"};
      answer = weatherserver::geocode(*lat, *lon);
    }
    const auto& found = answer["places"];
    say("geocode: " + (found.empty() ? std::string("no place") : found[0].value("name", std::string("(no name)"))));
    return json(answer);
  });
  server.route("/ctl", [&](const HttpsServer::Request& request) {
    const std::string kind = queryValue(request.query, "behaviour");
    static const std::map<std::string, HttpsServer::Behaviour> kinds = {
        {"answer", HttpsServer::Behaviour::Answer}, {"fail", HttpsServer::Behaviour::Answer},
        {"lag", HttpsServer::Behaviour::Slowly},    {"silent", HttpsServer::Behaviour::Never},
        {"garbage", HttpsServer::Behaviour::Garbage}};
    auto it = kinds.find(kind);
    if (it == kinds.end()) return HttpsServer::Response{400, {}, "no such behaviour"};
    {
      std::lock_guard lock(mutex);
      failing = kind == "fail";
    }
    for (const auto& route : geocodingRoutes) server.setBehaviour(it->second, route);
    say("maps-server answers: " + kind);
    return HttpsServer::Response{200, {}, "ok"};
  });
  if (configure) {
    auto configured = platform::testing::configureClient(certificate, server.url(""), "/var/anchors/maps-server.pem",
                                                         pl::kMapsSettingsDomain, pl::kMapsServerURLKey, pl::kMapsTrustAnchorsKey);
    if (!configured.ok()) return fail("cannot write the maps settings: " + configured.error().description());
    auto region = platform::UserDefaults::shared().setAppValue(
        platform::weather::kSupportsGlobalSearchKey, noGlobalSearch ? platform::Value(false) : platform::Value(),
        platform::location::kCountryConfigurationDomain);
    if (!region.ok()) return fail("cannot write the country configuration: " + region.error().description());
  }
  platform::testing::serveUntilEnded(server.url(""), ending);
  return 0;
}
