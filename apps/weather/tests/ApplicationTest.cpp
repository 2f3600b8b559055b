/*
 * Runs the weather app under a driver that types, taps and moves the clock, and checks what it
 * shows, saves and asks of a test server. A typical test saves cities or sets server answers and
 * defaults, launches, acts, lets the app settle and then compares names, saved identifiers and
 * request counts. Request counts add up from the start of a test, so later checks include what the
 * launch asked for. A container or picker pointer holds only until the interface is rebuilt and
 * must then be fetched again. The tests of the page dots and of the row titles need no launched
 * app.
 */
#include <unistd.h>

#include <functional>

#include "apps/weather/tests/WeatherTestSupport.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/PostedState.h"

namespace weather::testing {
namespace {

// No city is saved, so the picker is open right after the launch.
TEST_F(WeatherAppTest, WithNoCityThePickerFindsOfflinePlacesAtOnceAndOnlineOnesAfterThePause) {
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  // The phone's own places at once, nothing asked yet.
  ASSERT_FALSE(picker->results().empty());
  for (const auto& r : picker->results()) EXPECT_TRUE(r.offline) << r.displayName;
  EXPECT_EQ(asked("/v1/complete"), 0u);
  // 1.4 s and then 0.2 s more: the two checks lie on either side of the 1.5 s pause, kSearchPause.
  driver->advance(1.4);
  EXPECT_EQ(asked("/v1/complete"), 0u);
  driver->advance(0.2);
  // The rows are compared only once the completer has answered; before that the list would hold
  // the offline rows alone.
  ASSERT_TRUE(driver->runUntil([&] { return picker->autocompleteState() == CityPickerViewController::Done; }, 20));
  EXPECT_EQ(asked("/v1/complete"), 1u);
  // The completion lies where the offline Parvella does: it shows once, as the completer's row.
  std::size_t parvellas = 0;
  // Adds 1 for each row of that name, as a bool counts as 0 or 1. Two rows would mean that the
  // offline city and the completion were not merged.
  for (const auto& r : picker->results()) parvellas += r.displayName == "Parvella";
  EXPECT_EQ(parvellas, 1u);

  ASSERT_TRUE(driver->tap("id:result:Parvella"));
  settle();
  // A picked city closes the picker, which the container shows by having none.
  EXPECT_FALSE(container().cityPicker());
  ASSERT_EQ(names(), std::vector<std::string>{"Parvella"});
  // The updater's answer fills the page.
  ASSERT_TRUE(driver->find("text:Parvella"));
  EXPECT_TRUE(driver->find("text:4°"));
  // The city is written to the saved list as well, not only shown.
  EXPECT_EQ(savedIDs(), std::vector<std::string>{"orv.parvella"});
}

TEST_F(WeatherAppTest, ATextSizeReduceMotionOrSizeClassChangeRebuildsTheInterfaceWithTheSameCities) {
  // The second argument is the active index, so Lindqvar is the page that must still show after
  // every rebuild.
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"}, 1);
  launch();
  auto& application = driver->application();
  ui::UIWindow& window = *app().window();
  struct Case {
    const char* change;
    // Both are tested as changes: taking a setting back must rebuild the interface too. It also
    // leaves the defaults in place for the next case.
    std::function<void()> apply, undo;
  };
  for (const Case& c : std::vector<Case>{
           {"text size", [&] { application.setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraLarge); },
            [&] { application.setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large); }},
           {"reduce motion", [&] { application.setReduceMotionEnabled(true); }, [&] { application.setReduceMotionEnabled(false); }},
           {"regular width", [&] { window.setTraitOverride(ui::UIUserInterfaceSizeClass::Regular); },
            [&] { window.setTraitOverride(std::nullopt); }}}) {
    SCOPED_TRACE(c.change);
    for (const auto& step : {c.apply, c.undo}) {
      // Taken anew before each step. Only the address is compared, since the old container may be
      // gone by then.
      const auto* before = app().container();
      step();
      settle();
      // A fresh container, in the window, with the same cities and the same active one.
      ASSERT_NE(app().container(), before);
      EXPECT_EQ(window.rootViewController().get(), app().container());
      EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar", "Quellmoor"}));
      // The active city must outlive the container that showed it; a rebuild that started over
      // would land on index 0.
      EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
      EXPECT_TRUE(driver->find("text:Lindqvar"));
    }
  }
  // What changes nothing of the three rebuilds nothing.
  const auto* kept = app().container();
  // These are the values already in force after the last undo, so each call is a change to the
  // same value.
  application.setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  application.setReduceMotionEnabled(false);
  window.setTraitOverride(std::nullopt);
  settle();
  EXPECT_EQ(app().container(), kept);
}

TEST_F(WeatherAppTest, WithGlobalSearchACompletionIsGeocodedByItsTextThenByItsCoordinate) {
  // Set before the launch, so that the picker finds global search on offer from its first letter.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(pw::kSupportsGlobalSearchKey, Value(true),
                                                           platform::location::kCountryConfigurationDomain));
  // The geocoder knows no place by that text, only by the coordinate.
  server->route("/v1/geocode", [](const HttpsServer::Request& r) {
    // A query that starts with "q=" is the lookup by text and gets an empty list with status 200,
    // which is no error. Any other query is taken as the one by coordinate and finds the place.
    if (r.query.rfind("q=", 0) == 0) return HttpsServer::Response{200, {}, R"({"places":[]})"};
    return HttpsServer::Response{200, {}, R"({"places":[{"id":"orv.parvella","name":"Parvella","timeZone":"Europe/Paris"}]})"};
  });
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  // No offline rows where global search serves; the status line says it is searching.
  EXPECT_TRUE(picker->results().empty());
  // 0.6 s is past kLoadingTextDelay (0.5 s) and short of the 1.5 s pause: the line already says
  // "Searching…" although the completer has yet to be asked.
  driver->advance(0.6);
  EXPECT_EQ(picker->status(), "Searching…");
  // Makes 1.6 s since the typing, so the completer's pause is over.
  driver->advance(1.0);
  ASSERT_TRUE(driver->runUntil([&] { return !picker->results().empty(); }, 20));
  EXPECT_FALSE(picker->results()[0].offline);
  EXPECT_TRUE(picker->statusHidden());
  ASSERT_TRUE(driver->tap("id:result:Parvella"));
  settle();
  // One request by text, which found nothing, and one by coordinate. A count of 1 would mean the
  // picker gave up after the first.
  EXPECT_EQ(asked("/v1/geocode"), 2u);
  EXPECT_FALSE(container().cityPicker());
  EXPECT_EQ(savedIDs(), std::vector<std::string>{"orv.parvella"});
}

// One picker is taken through each kind of trouble in turn, so every part starts from the text and
// the server answers the part before it left.
TEST_F(WeatherAppTest, ThePickerSaysWhatWentWrongAndStaysOpen) {
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  // Nothing anywhere: "No results found." once both searches are done.
  server->answer("/v1/complete", 200, R"({"results":[]})");
  ASSERT_TRUE(driver->typeText("id:search", "Zzq"));
  driver->advance(1.6);
  // The message is due only when the online search is done too; until then an empty list may still
  // fill.
  ASSERT_TRUE(driver->runUntil([&] { return picker->autocompleteState() == CityPickerViewController::Done; }, 20));
  EXPECT_EQ(picker->status(), "No results found.");
  // A completion that cannot be resolved: the picker stays open, nothing is added.
  server->answer("/v1/complete", 200, R"({"results":[{"title":"Nowhere","latitude":1,"longitude":1}]})");
  server->answer("/v1/geocode", 500, "down");
  ASSERT_TRUE(driver->typeText("id:search", "Now"));
  driver->advance(1.6);
  ASSERT_TRUE(driver->runUntil([&] { return !picker->results().empty(); }, 20));
  ASSERT_TRUE(driver->tap("id:result:Nowhere"));
  settle();
  // The same picker object as before the tap: it was neither closed nor replaced.
  EXPECT_EQ(container().cityPicker(), picker);
  EXPECT_TRUE(container().cities().empty());
  // The Search key asks the completer at once.
  const auto beforeReturn = asked("/v1/complete");
  // No time is advanced by hand between the key and the count: the request must not wait for the
  // typing pause.
  ASSERT_TRUE(driver->pressReturn("id:search"));
  settle();
  EXPECT_EQ(asked("/v1/complete"), beforeReturn + 1);
  // The network goes: the line says so; it comes back: the completer is asked again.
  const auto before = asked("/v1/complete");
  // The first of the two requests counted below comes from this typing, the second from the
  // network's return.
  ASSERT_TRUE(driver->typeText("id:search", "Zzq"));
  driver->advance(1.6);
  settle();
  picker->setNetworkReachable(false);
  EXPECT_EQ(picker->status(), "Network unavailable.");
  picker->setNetworkReachable(true);
  settle();
  EXPECT_EQ(asked("/v1/complete"), before + 2);
  // A city database that cannot be read is said, not taken as no city.
  server->answer("/v1/complete", 200, R"({"results":[]})");
  // The online search succeeds with nothing, so the message can come only from the offline side.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(pw::kCityDatabasePathKey, Value("/nonexistent/cities.sqlite"),
                                                           pw::kWeatherServiceDomain));
  ASSERT_TRUE(driver->typeText("id:search", "Qqz"));
  driver->advance(1.6);
  settle();
  EXPECT_EQ(picker->status(), "The phone's city list cannot be read.");
  // An empty value takes the unreadable path out of the setting again.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(pw::kCityDatabasePathKey, Value(), pw::kWeatherServiceDomain));
}

TEST_F(WeatherAppTest, TheHourlyTimerAsksOncePerCityAndFetchesReportWhatHappened) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"}, 1);
  launch();
  // One request for each of the three cities, made by the launch itself.
  EXPECT_EQ(asked("/v1/weather"), 3u);
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  EXPECT_TRUE(container().isUpdateTimerRunning());
  // 3599 s is one second short of the hour and the next 2 s go past it, so the count must rise
  // between the two checks: from 3 to 3 + 3 = 6.
  driver->advance(3599);
  EXPECT_EQ(asked("/v1/weather"), 3u);
  driver->advance(2);
  settle();
  EXPECT_EQ(asked("/v1/weather"), 6u);

  std::vector<platform::ui::UIBackgroundFetchResult> results;
  // Each call appends what the completion handler reports, so the list shows both the outcome and
  // how often the handler was called.
  auto fetch = [&] {
    app().applicationPerformFetchWithCompletionHandler(driver->application(),
                                                       [&](platform::ui::UIBackgroundFetchResult r) { results.push_back(r); });
    settle();
  };
  fetch();
  server->answer("/v1/weather", 500, "down");
  fetch();
  // Two fetches and two reports: a handler called twice or not at all stops the test here, before
  // the list is indexed.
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
  // One request from the launch and one from the hourly timer. The delay is measured only after
  // the second has gone out.
  ASSERT_TRUE(driver->runUntil([&] { return asked("/v1/weather") == 2; }));
  // 9 s is inside the 10 s delay and the page must still show the old value; with 1.5 s more it is
  // over.
  driver->advance(9);
  EXPECT_TRUE(driver->find("text:4°"));
  driver->advance(1.5);
  EXPECT_TRUE(driver->runUntil([&] { return driver->find("text:9°") != nullptr; }));
  // Now no answer comes at all, so only the fetch's own time limit can end it; the clock goes one
  // second past that limit.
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
  // A further minute in which a late end of the same update could call the handler again; the
  // count must stay at 1.
  driver->advance(60);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(WeatherAppTest, AFetchWithNoCityToUpdateReportsNoData) {
  launch();
  std::optional<platform::ui::UIBackgroundFetchResult> result;
  app().applicationPerformFetchWithCompletionHandler(driver->application(),
                                                     [&](platform::ui::UIBackgroundFetchResult r) { result = r; });
  settle();
  // The optional is empty until the handler runs, so this fails as well when the handler is never
  // called.
  EXPECT_EQ(result, std::optional(platform::ui::UIBackgroundFetchResult::NoData));
}

TEST_F(WeatherAppTest, ThePanesPostsReloadTheListAndTheAppIgnoresItsOwn) {
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  // Kept to show below that the reload leaves this very object in the list.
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
  // The state is another process id than the app's own, which makes these the pane's posts. Fifty
  // in a row must have the effect of one.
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
  // Identifiers with path parts, another scheme, an unknown action, a city without name and time
  // zone, and texts of ten thousand characters and more: each must be refused without touching the
  // list.
  for (const std::string& url : std::vector<std::string>{"weather://city?id=../../etc", "weather://city?id=a/b&name=X&tz=UTC",
                                "https://elsewhere/?id=orv.x", "weather://add?id=orv.x", "weather://city?id=orv.unknown", std::string(10000, 'w'),
                                "weather://city?id=orv.longname&tz=UTC&name=" + std::string(10 * 1024, 'n')}) {
    // Cut to 60 characters, so that a failure with one of the long URLs stays readable.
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
  // A known activity type with a listed identifier is handled and makes that city's page active;
  // the type before it is foreign and is refused.
  EXPECT_TRUE(application.deliverUserActivity({kWristUserActivityType, platform::Dictionary{{kLocationIDKey, Value("orv.lindqvar")}}, std::nullopt}));
  settle();
  driver->advance(1);
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  // The answer goes by the type, not by the identifier: an overlong one still counts as handled
  // but adds and selects nothing.
  EXPECT_TRUE(application.deliverUserActivity({kWristUserActivityType, platform::Dictionary{{kLocationIDKey, Value(std::string(20000, 'x'))}}, std::nullopt}));
  std::optional<bool> handled;
  application.deliverShortcutItem({"com.orvek.weather.shortcut.nothing", "x", std::nullopt, std::nullopt, {}},
                                  [&](bool h) { handled = h; });
  // A shortcut's outcome comes through its handler; the optional is empty before the first call,
  // so false here means that it did run.
  EXPECT_EQ(handled, std::optional<bool>(false));
  application.deliverShortcutItem({kShortcutCity, "x", std::nullopt, std::nullopt, platform::Dictionary{{"url", Value("javascript:1")}}},
                                  [&](bool h) { handled = h; });
  EXPECT_EQ(handled, std::optional<bool>(false));
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(WeatherAppTest, AllowedLocationPutsTheLocalCityFirst) {
  // A fatal check inside a helper only leaves the helper; this macro ends the test as well, so it
  // does not run on without a location.
  ASSERT_NO_FATAL_FAILURE(allowLocationAt(R"({"at":0,"latitude":60.4,"longitude":5.3,"horizontalAccuracy":10})"));
  saveCities({"orv.lindqvar"});
  launch();
  driver->advance(2);
  settle();
  // The names() helper gives the local city as "(local)", whatever its own name is; that name is
  // checked in the next line.
  ASSERT_EQ(names(), (std::vector<std::string>{"(local)", "Lindqvar"}));
  EXPECT_EQ(container().cities()[0]->name, "Here");
  // The local city is saved under its fixed identifier, at the same first place as in the list.
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{pw::kLocalWeatherCityID, "orv.lindqvar"}));
  // The first page's dot is the location glyph; the others stay dots.
  auto* dots = container().pageController()->pageDots();
  EXPECT_EQ(dots->indicatorImageNameForPage(0), "Location");
  EXPECT_EQ(dots->indicatorImageNameForPage(1), "DivisionDots");
  EXPECT_NE(dots->dumpState().find("first=location"), std::string::npos);
  // The weather pane is told the location may be used.
  platform::UserDefaults other;
  EXPECT_GT(other.getAppIntegerValue(pw::kLocationAuthorizationKey, pw::kWeatherDomain), 2);
}

TEST(TabScrollIndicatorViewTest, SpacingWidthAndGlyphsFollowThePagesAndLocalWeather) {
  platform::testing::TemporaryDeviceRoot root;
  TabScrollIndicatorView dots;
  struct Case {
    // The widths follow from dots 9 points wide with a gap between neighbours: 3 pages give 3 * 9
    // + 2 * 7 = 41. Up to 16 pages the gap is 7 (16 * 9 + 15 * 7 = 249); from 17 on it is 5 (17 *
    // 9 + 16 * 5 = 233), so 17 dots are narrower than 16. No page gives 0.
    long pages;
    double spacing, width;
  };
  for (const Case& c : {Case{0, 7, 0}, Case{1, 7, 9}, Case{3, 7, 41}, Case{16, 7, 249}, Case{17, 5, 233}}) {
    dots.setNumberOfPages(c.pages);
    EXPECT_EQ(dots.indicatorSpacing(), c.spacing) << c.pages;
    EXPECT_EQ(dots.minimumWidth(), c.width) << c.pages;
  }
  // Local weather off: every page is a plain dot, the first too.
  EXPECT_EQ(dots.indicatorImageNameForPage(0), "DivisionDots");
  // The same view is asked again without setting its pages anew: the glyph follows the preference
  // at the time of asking.
  ASSERT_TRUE(pw::WeatherPreferences::sharedPreferences().setLocalWeatherEnabled(true));
  EXPECT_EQ(dots.indicatorImageNameForPage(0), "Location");
  EXPECT_EQ(dots.indicatorImageNameForPage(1), "DivisionDots");
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// The row's first match of the search text is white, whatever its case and accents; the
// rest stays grey.
TEST(PickerCellTextTest, TheFirstMatchIsHighlightedWhateverTheCaseAndAccents) {
  // Ranges count characters, not bytes: "Ména" has length 4 although its é takes two bytes in
  // UTF-8, and "Ostr" starts at 10, after "Lindqvar, ". No range means that the whole title stays
  // grey, for a text not found and for an empty one alike.
  const struct {
    const char* text;
    const char* search;
    std::optional<platform::ui::NSRange> white;
  } cases[] = {
      {"Parvella, Ostrenne", "Par", platform::ui::NSRange{0, 3}},
      {"Parvella, Ostrenne", "pàR", platform::ui::NSRange{0, 3}},
      {"Ménaport, Caldrie", "mena", platform::ui::NSRange{0, 4}},
      {"Lindqvar, Ostrenne", "ostr", platform::ui::NSRange{10, 4}},
      {"Tamsivar, Vendria", "zzz", std::nullopt},
      {"Tamsivar, Vendria", "", std::nullopt},
  };
  const auto white = platform::ui::UIColor::whiteColor();
  for (const auto& c : cases) {
    const auto title = WALocationPickerCellText(c.text, c.search);
    EXPECT_EQ(title.string(), c.text);
    const std::size_t length = title.length();
    for (std::size_t i = 0; i < length; ++i) {
      // The end is exclusive: with {0, 3} the characters 0, 1 and 2 are white and 3 is grey.
      const bool inMatch = c.white && i >= c.white->location && i < c.white->end();
      EXPECT_EQ(title.attributesAtIndex(i).foregroundColor == white, inMatch) << c.text << " / " << c.search << " at " << i;
      EXPECT_TRUE(title.attributesAtIndex(i).font) << c.text;
    }
  }
  // An empty name has no character to carry attributes, so it is checked apart from the loop.
  EXPECT_EQ(WALocationPickerCellText("", "Par").length(), 0u);
}

// The rows follow the text size, and dragging them puts the keyboard away.
TEST_F(WeatherAppTest, ThePickersRowsFollowTheTextSizeAndADragPutsTheKeyboardAway) {
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  ASSERT_FALSE(picker->displayedLocations().empty());
  EXPECT_TRUE(picker->keyboardShowing());
  auto* row = dynamic_cast<platform::ui::UIButton*>(driver->find("id:result:Parvella"));
  ASSERT_TRUE(row);
  // The size at the first character is enough, as the whole title uses one font.
  const double before = row->titleLabel().attributedText().attributesAtIndex(0).font->pointSize();
  // Below the last row, so that no row takes the touch.
  auto* list = row->superview();
  // 40 points above the list's lower edge, turned into window coordinates for the driver.
  const auto from = list->convertPointToView({list->bounds().midX(), list->bounds().height() - 40}, nullptr);
  driver->drag(from, {from.x, from.y - 60});
  driver->runUntilIdle();
  EXPECT_FALSE(picker->keyboardShowing());
  // Checked on the field itself too: the picker's flag alone could change while the field still
  // took the typing.
  EXPECT_FALSE(driver->find("id:search")->isFirstResponder());
  driver->application().setPreferredContentSizeCategory(platform::ui::UIContentSizeCategory::ExtraExtraLarge);
  driver->runUntilIdle();
  // A new text size rebuilds the interface, so the picker and the row may be other objects now.
  // Both are looked up again before they are used.
  if (auto* again = container().cityPicker()) picker = again;
  row = dynamic_cast<platform::ui::UIButton*>(driver->find("id:result:Parvella"));
  ASSERT_TRUE(row);
  EXPECT_GT(row->titleLabel().attributedText().attributesAtIndex(0).font->pointSize(), before);
  driver->application().setPreferredContentSizeCategory(platform::ui::UIContentSizeCategory::Large);
  driver->runUntilIdle();
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

TEST_F(WeatherAppTest, AtRegularWidthTheCardListAndThePageShowSideBySideAndAPhoneUpTo736PointsKeepsOneColumn) {
  // Set before the launch, so that the first interface is already laid out at 1024 by 768.
  ui::UIScreen::mainScreen().configure({1024, 768}, 2);
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"}, 0);
  launch();
  ASSERT_FALSE(container().isSplitViewCollapsed());
  auto* cards = container().cardController()->view().get();
  auto* pages = container().pageController()->view().get();
  EXPECT_FALSE(cards->isHidden() || pages->isHidden());
  // 0.38 * 1024 is 389.12, which gives 389. The pages start at 390, leaving one point between the
  // columns, and 390 + 634 fills the width of 1024.
  EXPECT_EQ(cards->frame(), (ui::CGRect{0, 0, 389, 768}));  // the list's column, 0.38 of the width
  EXPECT_EQ(pages->frame(), (ui::CGRect{390, 0, 634, 768}));
  EXPECT_TRUE(driver->find("id:card:Lindqvar"));
  // A card shows its city's page beside the list, with nothing to switch between.
  ASSERT_TRUE(driver->tap("id:card:Lindqvar"));
  settle();
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
  // With both columns in view no transition runs, so no block on touches may be left behind.
  EXPECT_EQ(container().interactionIgnores(), 0);
  EXPECT_FALSE(cards->isHidden() || pages->isHidden());
  // The pinch between list and page has nothing to do here and must be refused.
  EXPECT_FALSE(container().beginInteractiveTransition(true));
  bool shown = false;
  container().showCardListFromCityAtIndex(2, true, [&] { shown = true; });
  // Checked without advancing the clock: there is nothing to animate, so the completion is called
  // before the method returns.
  EXPECT_TRUE(shown);
  EXPECT_EQ(container().pageController()->activeCityIndex(), 2);

  // The phone's one column holds up to 736 points wide, whatever its window's class.
  ui::UIWindow& window = *app().window();
  window.setTraitOverride(ui::UIUserInterfaceSizeClass::Regular);
  settle();
  // 736 and 737 lie on either side of the phone's limit; the third case shows that the limit does
  // not hold for a pad of the same width.
  struct Case {
    double width;
    ui::UIUserInterfaceIdiom idiom;
    bool collapsed;
  } cases[] = {{736, ui::UIUserInterfaceIdiom::Phone, true},
               {737, ui::UIUserInterfaceIdiom::Phone, false},
               {736, ui::UIUserInterfaceIdiom::Pad, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // Set before the size is handed over, since the decision depends on both.
    ui::UIDevice::currentDevice().userInterfaceIdiom = c.idiom;
    container().updateOverrideTraitCollectionWithSize({c.width, 414});
    EXPECT_EQ(container().isSplitViewCollapsed(), c.collapsed);
  }
  // The device object is shared, so the idiom is put back before the rest of the test and for the
  // tests after it.
  ui::UIDevice::currentDevice().userInterfaceIdiom = ui::UIUserInterfaceIdiom::Phone;
  // A compact window: a fresh interface of one column, the pages over the list.
  window.setTraitOverride(ui::UIUserInterfaceSizeClass::Compact);
  settle();
  EXPECT_TRUE(container().isSplitViewCollapsed());
  EXPECT_TRUE(container().cardController()->view()->isHidden() || container().pageController()->view()->isHidden());
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar", "Quellmoor"}));
}

}  // namespace
}  // namespace weather::testing
