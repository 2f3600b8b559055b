/*
 * Runs the city updater, the search completer and the geocoder against a local HTTPS server, with
 * a manual clock driving the queues. The fixture points both the weather client and the maps
 * client at that one server, and the tests script its answers and then run the clock until a
 * callback has recorded something. Updater and clients are shared by the whole process, so the
 * fixture must drain requests and detach its delegate before the next test starts. The server's
 * request log shows what was asked, and that some calls ask nothing.
 */
#include <gtest/gtest.h>

#include "platform/location/CLGeocoder.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/HttpsServer.h"
#include "platform/weather/CitySearch.h"
#include "platform/weather/CityUpdater.h"
#include "platform/weather/WeatherClient.h"

namespace platform::weather::city_updater {
namespace {

using platform::testing::HttpsServer;

const char* kAnswer = R"({"name":"Harbourton","timeZone":"Europe/Oslo","current":{"temperature":"4.5","condition":26}})";

// Keeps the calls as text in their order of arrival, so one comparison checks outcome, city and
// order together.
struct Recorder : CityUpdaterDelegate {
  std::vector<std::string> told;
  void cityDidUpdateWeather(const CityPtr& city) override { told.push_back("ok " + city->locationID); }
  void cityFailedToUpdateWithError(const CityPtr& city, const Error&) override { told.push_back("failed " + city->locationID); }
};

class CityUpdaterTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the stored settings and anchor files outlive the clock
  // and the server that are used with them.
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock{1'800'000'000};
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  // Must come after certificate, since members are built in the order of their declaration.
  HttpsServer server{certificate};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  void SetUp() override {
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/weather-server.pem",
                                                   kWeatherServiceDomain, kWeatherServerURLKey, kWeatherServerAnchorKey));
    // The same server plays the maps service for the city search.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/maps-server.pem",
                                                   platform::location::kMapsSettingsDomain, platform::location::kMapsServerURLKey,
                                                   platform::location::kMapsTrustAnchorsKey));
    TWCCityUpdater::sharedCityUpdater().setDelegate(recorder);
    TWCCityUpdater::sharedCityUpdater().setTrackingParameter(kTrackingParameter);
  }
  // Order matters here. Requests in flight are run out first, so a late answer cannot reach the
  // next test; then the delegate goes, so the final cancel has nobody to tell.
  void TearDown() override {
    clock.runUntil([] { return WeatherClient::shared().inFlight() == 0 && mapsSearchClient().inFlight() == 0; }, 30);
    TWCCityUpdater::sharedCityUpdater().setDelegate({});
    TWCCityUpdater::sharedCityUpdater().cancel();
  }
  void set(const std::string& key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kWeatherServiceDomain));
  }
  // The id doubles as the name, which makes the recorded texts easy to match to a city.
  static CityPtr city(const std::string& id) {
    auto c = City::make();
    c->name = id;
    c->locationID = id;
    return c;
  }
};

TEST_F(CityUpdaterTest, EachCityIsAskedOnceAndTheCompletionHasTheUpdatedOnes) {
  // The handler picks its answer by the id in the query, so one batch holds a success and a server
  // error.
  server.route("/v1/weather", [](const HttpsServer::Request& r) {
    if (r.query.find("id=orv.broken") != std::string::npos) return HttpsServer::Response{500, {}, "down"};
    return HttpsServer::Response{200, {}, kAnswer};
  });
  auto a = city("orv.a"), b = city("orv.broken");
  std::optional<std::pair<std::size_t, bool>> result;
  // The completion gets the cities that were updated and an error if one of them failed. Here
  // orv.a succeeds and orv.broken gets a 500, so the count is 1 and an error is present as well:
  // one failure does not throw away the other city's weather.
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCities(
      {a, b}, [&](const std::vector<CityPtr>& updated, const std::optional<Error>& error) {
        result = std::make_pair(updated.size(), error.has_value());
      });
  ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }, 20));
  EXPECT_EQ(result->first, 1u);
  EXPECT_TRUE(result->second);
  // The updater writes into the City objects passed in, so the caller's own pointers show the new
  // weather.
  EXPECT_EQ(a->temperature->celsiusText(), "4.5");
  EXPECT_FALSE(b->temperature);
  EXPECT_EQ(recorder->told, (std::vector<std::string>{"ok orv.a", "failed orv.broken"}));
  // Two cities and two requests: the failed one is not asked again.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].query.find("tp=orvek_widget"), std::string::npos);
}

TEST_F(CityUpdaterTest, GarbageAndInjectedFaultsFailClearlyAndCancelTellsNobody) {
  // The status is 200, so only parsing the body can turn this into a failure.
  server.answer("/v1/weather", 200, "<<<no json");
  auto a = city("orv.a");
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCity(a);
  ASSERT_TRUE(clock.runUntil([&] { return !recorder->told.empty(); }, 20));
  EXPECT_EQ(recorder->told.back(), "failed orv.a");
  EXPECT_FALSE(a->temperature);

  server.answer("/v1/weather", 200, kAnswer);
  set("CityError", Value("the server is off"));
  TWCCityUpdater::sharedCityUpdater().updateWeatherForCity(a);
  // The recorder still holds the first failure, so the injected one makes the count 2.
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
  // Checked without running the clock: cancel must call the completion before it returns.
  EXPECT_EQ(failed, std::optional<bool>(true));
  // Lets the abandoned request finish. Only then does the unchanged count of 2 prove that its
  // answer was ignored and not merely late.
  clock.runUntil([] { return WeatherClient::shared().inFlight() == 0 && mapsSearchClient().inFlight() == 0; }, 20);
  EXPECT_EQ(recorder->told.size(), 2u);
  EXPECT_FALSE(a->isUpdating);
}

// Keeps each result list separately, so a test can tell one delivery from two.
struct CompleterRecorder : MKLocalSearchCompleterDelegate {
  std::vector<std::vector<MKLocalSearchCompletion>> results;
  std::vector<std::string> failures;
  void completerDidUpdateResults(MKLocalSearchCompleter&, const std::vector<MKLocalSearchCompletion>& r, bool) override {
    results.push_back(r);
  }
  void completerDidFailWithError(MKLocalSearchCompleter&, const Error& e) override { failures.push_back(e.description()); }
};

TEST_F(CityUpdaterTest, TheCompleterAnswersItsLatestFragmentAndKeepsOnlyUsablePlaces) {
  // Five entries: one with coordinates, one with a full place, one whose place has a bad
  // identifier, one that is no object, and one with a latitude beyond 90.
  server.answer("/v1/complete", 200,
                R"({"results":[{"title":"Parvella","subtitle":"Ostrenne","latitude":48.9,"longitude":2.4},)"
                R"({"title":"Parimont","place":{"id":"orv.parimont","name":"Parimont","timeZone":"America/Toronto"}},)"
                R"({"title":"Up","place":{"id":"../up","name":"Up","timeZone":"UTC"}},"junk",)"
                R"({"title":"Far","latitude":91,"longitude":0}]})");
  // Declared before the completer, which gets a plain pointer to it, so the recorder is destroyed
  // after the completer.
  CompleterRecorder recorder;
  MKLocalSearchCompleter completer;
  completer.setDelegate(&recorder);
  completer.setQueryFragment("Pa");
  completer.setQueryFragment("Par");  // the first answer is no longer wanted
  ASSERT_TRUE(clock.runUntil([&] { return !recorder.results.empty(); }, 20));
  // Waits for the answer to "Pa" as well, so that a second delivery would show in the size check
  // below.
  clock.runUntil([] { return WeatherClient::shared().inFlight() == 0 && mapsSearchClient().inFlight() == 0; }, 20);
  ASSERT_EQ(recorder.results.size(), 1u);
  const auto& r = recorder.results[0];
  // Only "junk" is left out. Entries with a bad place or coordinate stay in the list as titles,
  // without the part that was unusable.
  ASSERT_EQ(r.size(), 4u);
  double lat = 0, lon = 0;
  EXPECT_EQ(r[0].calloutTitle(), "Parvella, Ostrenne");
  EXPECT_TRUE(r[0].getCoordinate(lat, lon));
  // Coordinates alone give no place; such a completion still has to be geocoded.
  EXPECT_FALSE(r[0].mapItem);
  ASSERT_TRUE(r[1].mapItem);
  EXPECT_EQ(r[1].mapItem->locationID, "orv.parimont");
  EXPECT_FALSE(r[2].mapItem);  // an identifier with ".." is no place
  EXPECT_FALSE(r[3].getCoordinate(lat, lon));
  EXPECT_EQ(server.requests().back().query, "q=Par");

  // An empty fragment asks nothing and answers nothing found; a failure is told.
  const auto asked = server.requests().size();
  completer.setQueryFragment("");
  // No request is made, so running the queue until it is idle is enough for the empty answer to
  // arrive.
  clock.runUntilIdle();
  ASSERT_EQ(recorder.results.size(), 2u);
  EXPECT_TRUE(recorder.results[1].empty());
  EXPECT_EQ(server.requests().size(), asked);
  // Valid JSON of the wrong shape must count as a failure and not as an empty result.
  server.answer("/v1/complete", 200, "{\"results\":7}");
  completer.setQueryFragment("Par");
  ASSERT_TRUE(clock.runUntil([&] { return !recorder.failures.empty(); }, 20));
}

// Sends both kinds of geocoding request for every case, so lookup by name and by coordinate must
// agree on what a usable answer is.
TEST_F(CityUpdaterTest, GeocodingAnswersTheFirstUsablePlaceOrSaysWhyNot) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> id;  // none: an error
  };
  // In the first case the place with "a/b" is passed over and the second one taken. The others are
  // an empty list, a wrong type, a server error and a body that is no JSON, and each must end in
  // an error.
  const std::vector<Case> cases = {
      {200, R"({"places":[{"id":"a/b","name":"Slash","timeZone":"UTC"},{"id":"orv.parvella","name":"Parvella","timeZone":"Europe/Paris"}]})", "orv.parvella"},
      {200, R"({"places":[]})", std::nullopt},
      {200, R"({"places":"none"})", std::nullopt},
      {500, "down", std::nullopt},
      {200, "not json", std::nullopt},
  };
  for (const auto& c : cases) {
    server.answer("/v1/geocode", c.status, c.body);
    std::optional<Result<WFLocation>> byName, byCoordinate;
    // The completion carries no place of its own, so its text has to be sent to the server.
    MKLocalSearchCompletion completion{"Parvella", "Ostrenne", 48.9, 2.4, std::nullopt};
    WFGeocodeRequest::geocodeCompletion(completion, [&](Result<WFLocation> r) { byName = std::move(r); });
    WFGeocodeRequest::geocodeCoordinate(48.9, 2.4, [&](Result<WFLocation> r) { byCoordinate = std::move(r); });
    // Waits for both callbacks before the next case changes the server's answer.
    ASSERT_TRUE(clock.runUntil([&] { return byName && byCoordinate; }, 20)) << c.body;
    for (const auto* r : {&*byName, &*byCoordinate}) {
      EXPECT_EQ(r->ok(), c.id.has_value()) << c.body;
      if (r->ok() && c.id) {
        EXPECT_EQ((*r)->locationID, *c.id);
      }
    }
  }
  // The log spans all cases; its first two entries belong to the first case, in the order the
  // calls were made. Title and subtitle are joined by a comma and a space, escaped as %2C%20, and
  // coordinates are sent with six decimals.
  const auto& requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "q=Parvella%2C%20Ostrenne");
  EXPECT_EQ(requests[1].query, "lat=48.900000&lon=2.400000");
}

}  // namespace
}  // namespace platform::weather::city_updater
