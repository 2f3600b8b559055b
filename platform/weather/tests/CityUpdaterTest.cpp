#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/HttpsServer.h"
#include "platform/weather/CitySearch.h"
#include "platform/weather/CityUpdater.h"
#include "platform/weather/WeatherClient.h"

namespace platform::weather {
namespace {

using platform::testing::HttpsServer;

const char* kAnswer = R"({"name":"Harbourton","timeZone":"Europe/Oslo","current":{"temperature":"4.5","condition":26}})";

struct Recorder : CityUpdaterDelegate {
  std::vector<std::string> told;
  void cityDidUpdateWeather(const CityPtr& city) override { told.push_back("ok " + city->locationID); }
  void cityFailedToUpdateWithError(const CityPtr& city, const Error&) override { told.push_back("failed " + city->locationID); }
};

class CityUpdaterTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock{1'800'000'000};
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server{certificate};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  void SetUp() override {
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/weather-server.pem",
                                                   kWeatherServiceDomain, kWeatherServerURLKey, kWeatherServerAnchorKey));
    TWCCityUpdater::sharedCityUpdater().setDelegate(recorder);
    TWCCityUpdater::sharedCityUpdater().setTrackingParameter(kTrackingParameter);
  }
  void TearDown() override {
    clock.runUntil([] { return WeatherClient::shared().inFlight() == 0; }, 30);
    TWCCityUpdater::sharedCityUpdater().setDelegate({});
    TWCCityUpdater::sharedCityUpdater().cancel();
  }
  void set(const std::string& key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kWeatherServiceDomain));
  }
  static CityPtr city(const std::string& id) {
    auto c = City::make();
    c->name = id;
    c->locationID = id;
    return c;
  }
};

TEST_F(CityUpdaterTest, EachCityIsAskedOnceAndTheCompletionHasTheUpdatedOnes) {
  server.route("/v1/weather", [](const HttpsServer::Request& r) {
    if (r.query.find("id=orv.broken") != std::string::npos) return HttpsServer::Response{500, {}, "down"};
    return HttpsServer::Response{200, {}, kAnswer};
  });
  auto a = city("orv.a"), b = city("orv.broken");
  std::optional<std::pair<std::size_t, bool>> result;
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCities(
      {a, b}, [&](const std::vector<CityPtr>& updated, const std::optional<Error>& error) {
        result = std::make_pair(updated.size(), error.has_value());
      });
  ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }, 20));
  EXPECT_EQ(result->first, 1u);
  EXPECT_TRUE(result->second);
  EXPECT_EQ(a->temperature->celsiusText(), "4.5");
  EXPECT_FALSE(b->temperature);
  EXPECT_EQ(recorder->told, (std::vector<std::string>{"ok orv.a", "failed orv.broken"}));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].query.find("tp=orvek_widget"), std::string::npos);
}

TEST_F(CityUpdaterTest, GarbageAndInjectedFaultsFailClearlyAndCancelTellsNobody) {
  server.answer("/v1/weather", 200, "<<<no json");
  auto a = city("orv.a");
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCity(a);
  ASSERT_TRUE(clock.runUntil([&] { return !recorder->told.empty(); }, 20));
  EXPECT_EQ(recorder->told.back(), "failed orv.a");
  EXPECT_FALSE(a->temperature);

  server.answer("/v1/weather", 200, kAnswer);
  set("CityError", Value("the server is off"));
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCity(a);
  ASSERT_TRUE(clock.runUntil([&] { return recorder->told.size() == 2; }, 20));
  EXPECT_EQ(recorder->told.back(), "failed orv.a");
  EXPECT_EQ(server.requests().size(), 1u);  // the injected fault asks nobody
  set("CityError", Value());

  // A cancelled batch ends its completion with an error, and its answers tell nobody.
  std::optional<bool> failed;
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCities({a}, [&](const std::vector<CityPtr>&, const std::optional<Error>& e) {
    failed = e.has_value();
  });
  TWCCityUpdater::sharedCityUpdater().cancel();
  EXPECT_EQ(failed, std::optional<bool>(true));
  clock.runUntil([] { return WeatherClient::shared().inFlight() == 0; }, 20);
  EXPECT_EQ(recorder->told.size(), 2u);
  EXPECT_FALSE(a->isUpdating);
}

TEST_F(CityUpdaterTest, SearchKeepsOnlyPlacesWithUsableIdentifiers) {
  server.answer("/v1/search", 200,
                R"({"places":[{"id":"orv.parvella","name":"Parvella","timeZone":"Europe/Paris"},)"
                R"({"id":"../up","name":"Up","timeZone":"UTC"},{"id":"orv.noname","timeZone":"UTC"},)"
                R"({"id":7,"name":"Seven","timeZone":"UTC"}]})");
  CitySearch search;
  std::optional<Result<std::vector<WFLocation>>> found;
  search.search("Par", [&](Result<std::vector<WFLocation>> r) { found = std::move(r); });
  ASSERT_TRUE(clock.runUntil([&] { return found.has_value(); }, 20));
  ASSERT_TRUE(found->ok());
  ASSERT_EQ((*found)->size(), 1u);
  EXPECT_EQ((**found)[0].displayName, "Parvella");
  EXPECT_EQ(server.requests()[0].query, "q=Par");
}

}  // namespace
}  // namespace platform::weather
