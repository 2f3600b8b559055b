#include <unistd.h>

#include <fstream>

#include "apps/weather/tests/WeatherTestSupport.h"
#include "platform/notify/PostedState.h"

namespace weather::testing {
namespace {

TEST_F(WeatherAppTest, WithNoCityThePickerFindsOfflinePlacesAtOnceAndOnlineOnesAfterThePause) {
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  // The phone's own places at once, nothing asked yet.
  ASSERT_FALSE(picker->results().empty());
  for (const auto& r : picker->results()) EXPECT_TRUE(r.offline) << r.displayName;
  EXPECT_EQ(asked("/v1/search"), 0u);
  driver->advance(1.4);
  EXPECT_EQ(asked("/v1/search"), 0u);
  driver->advance(0.2);
  ASSERT_TRUE(driver->runUntil([&] { return !picker->results().empty() && !picker->results()[0].offline; }, 20));
  EXPECT_EQ(picker->results()[0].displayName, "Parvella");
  EXPECT_EQ(asked("/v1/search"), 1u);

  ASSERT_TRUE(driver->tap("id:result:Parvella"));
  settle();
  EXPECT_FALSE(container().cityPicker());
  ASSERT_EQ(names(), std::vector<std::string>{"Parvella"});
  // The updater's answer fills the page.
  ASSERT_TRUE(driver->find("text:Parvella"));
  EXPECT_TRUE(driver->find("text:4°"));
  EXPECT_EQ(savedIDs(), std::vector<std::string>{"orv.parvella"});
}

TEST_F(WeatherAppTest, TheHourlyTimerAsksOncePerCityAndFetchesReportWhatHappened) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"}, 1);
  launch();
  EXPECT_EQ(asked("/v1/weather"), 3u);
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  EXPECT_TRUE(container().isUpdateTimerRunning());
  driver->advance(3599);
  EXPECT_EQ(asked("/v1/weather"), 3u);
  driver->advance(2);
  settle();
  EXPECT_EQ(asked("/v1/weather"), 6u);

  std::vector<platform::ui::UIBackgroundFetchResult> results;
  auto fetch = [&] {
    app().applicationPerformFetchWithCompletionHandler(driver->application(),
                                                       [&](platform::ui::UIBackgroundFetchResult r) { results.push_back(r); });
    settle();
  };
  fetch();
  server->answer("/v1/weather", 500, "down");
  fetch();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], platform::ui::UIBackgroundFetchResult::NewData);
  EXPECT_EQ(results[1], platform::ui::UIBackgroundFetchResult::Failed);
  // The failed update kept the weather.
  EXPECT_EQ(container().cities()[0]->temperature->celsiusText(), "4.5");
}

TEST_F(WeatherAppTest, ASilentOrSlowServerLeavesTheAppServingAndTheFetchReportsOnce) {
  saveCities({"orv.harbourton"});
  launch();
  // The hourly update's answer comes ten seconds late: the page keeps the old weather
  // until then.
  server->route("/v1/weather", [](const HttpsServer::Request&) { return HttpsServer::Response{200, {}, weatherBody("orv.harbourton", "9")}; });
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("CityDelay", Value(10.0), pw::kWeatherServiceDomain));
  driver->advance(3600);
  ASSERT_TRUE(driver->runUntil([&] { return asked("/v1/weather") == 2; }));
  driver->advance(9);
  EXPECT_TRUE(driver->find("text:4°"));
  driver->advance(1.5);
  EXPECT_TRUE(driver->runUntil([&] { return driver->find("text:9°") != nullptr; }));
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("CitySilent", Value(true), pw::kWeatherServiceDomain));
  std::vector<platform::ui::UIBackgroundFetchResult> results;
  app().applicationPerformFetchWithCompletionHandler(driver->application(),
                                                     [&](platform::ui::UIBackgroundFetchResult r) { results.push_back(r); });
  driver->advance(kBackgroundFetchTimeout + 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], platform::ui::UIBackgroundFetchResult::Failed);
  // The app serves on: the list changes and is saved.
  ASSERT_TRUE(container().deleteCityAtIndex(0, false));
  EXPECT_TRUE(savedIDs().empty());
  driver->advance(60);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(WeatherAppTest, AFetchWithNoCityToUpdateReportsNoData) {
  launch();
  std::optional<platform::ui::UIBackgroundFetchResult> result;
  app().applicationPerformFetchWithCompletionHandler(driver->application(),
                                                     [&](platform::ui::UIBackgroundFetchResult r) { result = r; });
  settle();
  EXPECT_EQ(result, std::optional(platform::ui::UIBackgroundFetchResult::NoData));
}

TEST_F(WeatherAppTest, ThePanesPostsReloadTheListAndTheAppIgnoresItsOwn) {
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  const auto harbourton = container().cities()[0];
  // Its own post (its process id as the state) changes nothing.
  saveCities({"orv.lindqvar"});
  platform::notify::postWithState(pw::kWeatherPrefAppToPrefsDidUpdate, 1);
  platform::notify::postWithState(pw::kWeatherPrefPrefsToAppDidUpdate, static_cast<std::uint64_t>(::getpid()));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar"}));
  // The pane's post: the same count, other identifiers are taken in by identifier; a
  // kept city stays the same object with its weather.
  saveCities({"orv.harbourton", "orv.quellmoor"}, 1);
  for (int i = 0; i < 50; ++i) platform::notify::postWithState(pw::kWeatherPrefPrefsToAppDidUpdate, 4242);
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Quellmoor"}));
  EXPECT_EQ(container().cities()[0], harbourton);
  EXPECT_TRUE(harbourton->hasWeather());
  EXPECT_TRUE(container().cities()[1]->hasWeather());
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  // The burst asked only for the new city, once.
  EXPECT_EQ(asked("/v1/weather"), 3u);
}

TEST_F(WeatherAppTest, JunkURLsActivitiesAndShortcutsChangeNothing) {
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  auto& application = driver->application();
  for (const std::string& url : std::vector<std::string>{"weather://city?id=../../etc", "weather://city?id=a/b&name=X&tz=UTC",
                                "https://elsewhere/?id=orv.x", "weather://add?id=orv.x", "weather://city?id=orv.unknown", std::string(10000, 'w'),
                                "weather://city?id=orv.longname&tz=UTC&name=" + std::string(10 * 1024, 'n')}) {
    SCOPED_TRACE(url.substr(0, 60));
    EXPECT_FALSE(application.deliverURL(url));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar"}));
  // Its own form adds through the list's checks, once.
  EXPECT_TRUE(application.deliverURL("weather://city?id=orv.parvella&name=Parvella&tz=Europe%2FParis"));
  EXPECT_TRUE(application.deliverURL("weather://city?id=orv.parvella&name=Parvella&tz=Europe%2FParis"));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar", "Parvella"}));

  EXPECT_FALSE(application.deliverUserActivity({"com.example.other", platform::Dictionary{{"x", Value(1)}}, std::nullopt}));
  EXPECT_TRUE(application.deliverUserActivity({kWristUserActivityType, platform::Dictionary{{kLocationIDKey, Value("orv.lindqvar")}}, std::nullopt}));
  settle();
  driver->advance(1);
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  EXPECT_TRUE(application.deliverUserActivity({kWristUserActivityType, platform::Dictionary{{kLocationIDKey, Value(std::string(20000, 'x'))}}, std::nullopt}));
  std::optional<bool> handled;
  application.deliverShortcutItem({"com.orvek.weather.shortcut.nothing", "x", std::nullopt, std::nullopt, {}},
                                  [&](bool h) { handled = h; });
  EXPECT_EQ(handled, std::optional<bool>(false));
  application.deliverShortcutItem({kShortcutCity, "x", std::nullopt, std::nullopt, platform::Dictionary{{"url", Value("javascript:1")}}},
                                  [&](bool h) { handled = h; });
  EXPECT_EQ(handled, std::optional<bool>(false));
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(WeatherAppTest, AllowedLocationPutsTheLocalCityFirst) {
  ASSERT_TRUE(platform::location::CLLocationManager::setLocationServicesEnabled(true));
  authorise(platform::location::kCLAuthorizationStatusAuthorizedWhenInUse);
  const auto timeline = driver->deviceRoot() / "timeline.json";
  std::ofstream(timeline) << R"({"steps":[{"at":0,"latitude":60.4,"longitude":5.3,"horizontalAccuracy":10}]})";
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(platform::location::kCLTimelineKey, Value(timeline.string()),
                                                           platform::location::kCLSettingsDomain));
  saveCities({"orv.lindqvar"});
  launch();
  driver->advance(2);
  settle();
  ASSERT_EQ(names(), (std::vector<std::string>{"(local)", "Lindqvar"}));
  EXPECT_EQ(container().cities()[0]->name, "Here");
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{pw::kLocalWeatherCityID, "orv.lindqvar"}));
  // The weather pane is told the location may be used.
  platform::UserDefaults other;
  EXPECT_GT(other.getAppIntegerValue(pw::kLocationAuthorizationKey, pw::kWeatherDomain), 2);
}

}  // namespace
}  // namespace weather::testing
