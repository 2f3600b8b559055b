// The weather app launched by the testing driver on the virtual clock, against an
// in-process weather server, with the notification centre in process. No bus is started:
// the session bus address leads nowhere, and TearDown checks that the app never looked
// for one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/location/CLGeocoder.h"
#include "platform/weather/CitySearch.h"
#include "apps/weather/app/WeatherApplication.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/BusUse.h"
#include "platform/location/CLLocationManager.h"
#include "platform/location/CountryConfiguration.h"
#include "platform/weather/CityDatabase.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"
#include "platform/weather/WeatherClient.h"
#include "platform/weather/WeatherLocationManager.h"

namespace weather::testing {

namespace pw = platform::weather;
using platform::Value;
using platform::testing::HttpsServer;

// The weather of a place named by its identifier: "orv.harbourton" is "Harbourton".
inline std::string weatherBody(const std::string& id, const std::string& temperature = "4.5") {
  std::string name = id.substr(id.find('.') + 1);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return R"({"name":")" + name + R"(","timeZone":"Europe/Oslo","current":{"temperature":")" + temperature +
         R"(","condition":26,"sunrise":"0730","sunset":"1610"},"hourly":[{"time":"0900","temperature":"4"},)"
         R"({"time":"1000","temperature":"5","precipitationChance":35}],"daily":[{"weekday":6,"high":"7","low":"1.5"},)"
         R"({"weekday":7,"high":"8","low":"2"}]})";
}

class WeatherAppTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ui::testing::AppDriver> driver;
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::unique_ptr<HttpsServer> server;
  std::shared_ptr<platform::notify::InProcessCenter> center;

  void SetUp() override {
    driver = std::make_unique<platform::ui::testing::AppDriver>();
    // No bus listens there: a stray look on the bus fails at once, and is recorded.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (driver->deviceRoot() / "no-bus").string()).c_str(), 1);
    unsetenv("DBUS_STARTER_ADDRESS");
    unsetenv("DBUS_STARTER_BUS_TYPE");
    (void)platform::ipc::takeSessionBusUse();
    center = platform::notify::useInProcess();
    server = std::make_unique<HttpsServer>(certificate);
    server->route("/v1/weather", [](const HttpsServer::Request& r) {
      const auto at = r.query.find("id=");
      if (at == std::string::npos) return HttpsServer::Response{200, {}, weatherBody("orv.here")};
      const std::string id = r.query.substr(at + 3, r.query.find('&', at) - at - 3);
      return HttpsServer::Response{200, {}, weatherBody(id)};
    });
    // The completer knows Parvella with its coordinate only: a pick geocodes it.
    server->answer("/v1/complete", 200,
                   R"({"results":[{"title":"Parvella","subtitle":"Ostrenne","latitude":48.9,"longitude":2.4}]})");
    server->answer("/v1/geocode", 200,
                   R"({"places":[{"id":"orv.parvella","name":"Parvella","country":"Ostrenne","timeZone":"Europe/Paris",)"
                   R"("latitude":48.9,"longitude":2.4}]})");
    // Where the maps service has no global search: the phone's own database serves too.
    (void)platform::UserDefaults::shared().setAppValue(pw::kSupportsGlobalSearchKey, Value(false),
                                                       platform::location::kCountryConfigurationDomain);
    ASSERT_TRUE(platform::testing::configureClient(certificate, server->url(""), "/var/anchors/weather-server.pem",
                                                   pw::kWeatherServiceDomain, pw::kWeatherServerURLKey, pw::kWeatherServerAnchorKey));
    // The same server plays the maps service for the city search.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server->url(""), "/var/anchors/maps-server.pem",
                                                   platform::location::kMapsSettingsDomain, platform::location::kMapsServerURLKey,
                                                   platform::location::kMapsTrustAnchorsKey));
    for (const char* kind : {"City", "Location", "Search", "Complete", "Geocode"}) {
      for (const char* what : {"Error", "Delay", "Silent"}) {
        (void)platform::UserDefaults::shared().setAppValue(std::string(kind) + what, Value(), pw::kWeatherServiceDomain);
        (void)platform::UserDefaults::shared().setAppValue(std::string(kind) + what, Value(), platform::location::kMapsSettingsDomain);
      }
    }
    platform::location::CLLocationManager::setApplicationBundleIdentifier(pw::kWeatherAppIdentifier);
    authorise(platform::location::kCLAuthorizationStatusDenied);
    pw::WeatherLocationManager::resetShared();
    WeatherApplication::registerClass();
  }

  void TearDown() override {
    driver->runUntil([] { return pw::WeatherClient::shared().inFlight() == 0 && pw::mapsSearchClient().inFlight() == 0; }, 30);
    driver->runUntilIdle();
    pw::TWCCityUpdater::sharedCityUpdater().cancel();
    pw::TWCCityUpdater::sharedCityUpdater().setDelegate({});
    driver.reset();
    platform::ui::UIApplication::setSharedApplication(nullptr);
    pw::WeatherLocationManager::resetShared();
    server.reset();
    platform::notify::setCenter(nullptr);
    for (const auto& name : platform::ipc::takeSessionBusUse()) ADD_FAILURE() << "the app looked for " << name << " on the bus";
  }

  void authorise(int status) {
    ASSERT_TRUE(platform::location::CLLocationManager::setApplicationAuthorizationStatus(status, pw::kWeatherAppIdentifier));
  }
  // Location allowed while in use, the device at the fixes of a timeline's steps (their JSON).
  void allowLocationAt(const std::string& steps) {
    ASSERT_TRUE(platform::location::CLLocationManager::setLocationServicesEnabled(true));
    authorise(platform::location::kCLAuthorizationStatusAuthorizedWhenInUse);
    const auto timeline = driver->deviceRoot() / "timeline.json";
    std::ofstream(timeline) << R"({"steps":[)" << steps << "]}";
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(platform::location::kCLTimelineKey, Value(timeline.string()),
                                                             platform::location::kCLSettingsDomain));
  }
  void saveCities(const std::vector<std::string>& ids, std::int64_t active = 0) {
    platform::Array list;
    for (const auto& id : ids) {
      std::string name = id.substr(id.find('.') + 1);
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      list.emplace_back(platform::Dictionary{{"Name", Value(name)}, {"LocationID", Value(id)}, {"TimeZone", Value("Europe/Oslo")}});
    }
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValues({{pw::kCitiesKey, Value(list)}, {pw::kActiveCityKey, Value(active)}},
                                                              pw::kWeatherDomain));
  }
  // What another process reads of the saved list.
  std::vector<std::string> savedIDs() {
    platform::UserDefaults other;
    std::vector<std::string> out;
    const Value list = other.copyAppValue(pw::kCitiesKey, pw::kWeatherDomain);
    if (const auto* a = list.asArray()) {
      for (const auto& e : *a) out.push_back(e["LocationID"].stringValue());
    }
    return out;
  }
  std::int64_t savedActive() {
    platform::UserDefaults other;
    return other.getAppIntegerValue(pw::kActiveCityKey, pw::kWeatherDomain);
  }

  void launch() {
    driver->launch(kWeatherApplicationClass, kWeatherApplicationClass);
    settle();
  }
  void settle() {
    driver->runUntilIdle();
    driver->runUntil([] { return pw::WeatherClient::shared().inFlight() == 0 && pw::mapsSearchClient().inFlight() == 0; }, 20);
    driver->runUntilIdle();
  }
  WeatherApplication& app() { return dynamic_cast<WeatherApplication&>(*driver->application().delegate()); }
  WAContainerViewController& container() { return *app().container(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : container().cities()) out.push_back(c->isLocalWeatherCity ? "(local)" : c->name);
    return out;
  }
  std::size_t asked(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == path;
    return n;
  }
};

}  // namespace weather::testing
