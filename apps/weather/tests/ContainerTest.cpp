#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <tuple>

#include "platform/location/CLGeocoder.h"
#include "platform/weather/CitySearch.h"
#include "apps/weather/tests/WeatherTestSupport.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "apps/weather/diagnostics/PageDiagnostics.h"
#include "apps/weather/pages/LabelImageCache.h"
#include "apps/weather/pages/Layout.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/testing/Runner.h"
#include "platform/weather/TreatmentPackage.h"

namespace weather::testing {
namespace {

std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("orv.c" + std::to_string(i));
  return out;
}

TEST_F(WeatherAppTest, DeletesAndExchangesOutsideTheListDoNothingAndTheActiveCityFollows) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"}, 2);
  launch();
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{3}, pw::kNotFound}) {
    EXPECT_FALSE(container().deleteCityAtIndex(bad, true));
    EXPECT_FALSE(container().exchangeCityAtIndex(bad, 0, true));
  }
  EXPECT_EQ(names().size(), 3u);
  // Deleting the active last city makes the one before it active.
  ASSERT_TRUE(container().deleteCityAtIndex(2, true));
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar"}));
  EXPECT_EQ(container().pageController()->activeCity()->name, "Lindqvar");
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{"orv.harbourton", "orv.lindqvar"}));
  EXPECT_EQ(savedActive(), 1);
  ASSERT_TRUE(container().exchangeCityAtIndex(0, 1, true));
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{"orv.lindqvar", "orv.harbourton"}));
  EXPECT_EQ(container().pageController()->activeCity()->name, "Lindqvar");
  ASSERT_TRUE(container().deleteCityAtIndex(0, false));
  ASSERT_TRUE(container().deleteCityAtIndex(0, false));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(container().pageController()->activeCity());
  EXPECT_TRUE(savedIDs().empty());
}

TEST_F(WeatherAppTest, PurgingTransientCitiesKeepsTheActiveCityOrTheNearestOne) {
  struct Case {
    std::vector<bool> transient;
    std::int64_t active;
    std::string wantActive;
  } cases[] = {
      {{true, false, false}, 0, "C1"},         // a transient active city first: the next remaining
      {{true, true, false, false}, 3, "C3"},   // transient cities before the active one shift it
      {{false, true, false}, 1, "C0"},         // the nearest remaining one before it
      {{false, false, true}, 2, "C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active);
    driver.reset();
    platform::ui::UIApplication::setSharedApplication(nullptr);
    driver = std::make_unique<platform::ui::testing::AppDriver>();
    ASSERT_TRUE(platform::testing::configureClient(certificate, server->url(""), "/var/anchors/weather-server.pem",
                                                   pw::kWeatherServiceDomain, pw::kWeatherServerURLKey, pw::kWeatherServerAnchorKey));
    // The same server plays the maps service for the city search.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server->url(""), "/var/anchors/maps-server.pem",
                                                   platform::location::kMapsSettingsDomain, platform::location::kMapsServerURLKey,
                                                   platform::location::kMapsTrustAnchorsKey));
    authorise(platform::location::kCLAuthorizationStatusDenied);
    saveCities(ids(static_cast<int>(c.transient.size())));
    launch();
    for (std::size_t i = 0; i < c.transient.size(); ++i) container().cities()[i]->isTransient = c.transient[i];
    container().pageController()->setActiveCityIndex(c.active);
    container().purgeTransientCities();
    ASSERT_TRUE(container().pageController()->activeCity());
    EXPECT_EQ(container().pageController()->activeCity()->name, c.wantActive);
    const auto saved = savedIDs();
    ASSERT_LT(savedActive(), static_cast<std::int64_t>(saved.size()));
    EXPECT_EQ(saved[static_cast<std::size_t>(savedActive())], "orv." + std::string(1, 'c') + c.wantActive.substr(1));
  }
}

TEST_F(WeatherAppTest, LocalWeatherWithTwentyCitiesNeverDeletesASavedCity) {
  saveCities(ids(20), 5);
  launch();
  ASSERT_EQ(names().size(), 20u);
  const auto active = container().pageController()->activeCity();
  container().setLocalWeatherEnabled(true);
  ASSERT_EQ(names().size(), 20u);
  EXPECT_EQ(names()[0], "(local)");
  EXPECT_EQ(names()[19], "C18");
  EXPECT_EQ(container().pageController()->activeCity(), active);
  // The 20th city stays saved, behind the shown list.
  auto saved = savedIDs();
  ASSERT_EQ(saved.size(), 21u);
  EXPECT_EQ(saved.back(), "orv.c19");
  // Adding is refused while the list is full; turning local weather off shows it again.
  pw::WFLocation place{"Parvella", "Ostrenne", "orv.parvella", "Europe/Paris"};
  EXPECT_EQ(container().addPickedLocation(place), WAContainerViewController::AddOutcome::Full);
  container().setLocalWeatherEnabled(false);
  ASSERT_EQ(names().size(), 20u);
  EXPECT_EQ(names()[19], "C19");
  EXPECT_EQ(savedIDs(), ids(20));
}

TEST_F(WeatherAppTest, PickedPlacesGoThroughTheListsChecks) {
  saveCities({"orv.harbourton"});
  launch();
  pw::WFLocation duplicate{"Harbourton", "", "orv.harbourton", "Europe/Oslo"};
  EXPECT_EQ(container().addPickedLocation(duplicate), WAContainerViewController::AddOutcome::ShownExisting);
  for (const char* id : {"", "../x", "a/b"}) {
    pw::WFLocation bad{"Bad", "", id, "UTC"};
    EXPECT_EQ(container().addPickedLocation(bad), WAContainerViewController::AddOutcome::Invalid) << id;
  }
  pw::WFLocation huge{std::string(10 * 1024, 'n'), "", "orv.huge", "UTC"};
  EXPECT_EQ(container().addPickedLocation(huge), WAContainerViewController::AddOutcome::Invalid);
  EXPECT_EQ(savedIDs(), std::vector<std::string>{"orv.harbourton"});
}

TEST_F(WeatherAppTest, ThePinchGoesToTheCardsWithEachClockInItsZoneAndARebuildEndsItsIgnore) {
  saveCities({"orv.harbourton"});
  launch();
  ASSERT_TRUE(container().beginInteractiveTransition(true));
  EXPECT_EQ(container().interactionIgnores(), 1);
  container().updateInteractiveTransition(0.5);
  container().endInteractiveTransition(true);
  driver->advance(1);
  EXPECT_TRUE(container().isShowingCardList());
  EXPECT_EQ(container().interactionIgnores(), 0);
  // 1800000000 is 08:00 UTC, 09:00 in Oslo in January.
  ASSERT_TRUE(driver->find("text:9:00 AM"));
  driver->advance(60);
  EXPECT_TRUE(driver->find("text:9:01 AM"));
  ASSERT_TRUE(driver->tap("id:unit-switch"));
  EXPECT_TRUE(driver->find("text:40°"));  // 4.5 °C
  // A pinch back cancelled halfway stays on the cards; a rebuild mid-transition leaves a
  // container that takes touches.
  ASSERT_TRUE(container().beginInteractiveTransition(false));
  container().updateInteractiveTransition(0.4);
  container().endInteractiveTransition(false);
  driver->advance(1);
  EXPECT_TRUE(container().isShowingCardList());
  ASSERT_TRUE(container().beginInteractiveTransition(false));
  app().setupViewControllers();
  driver->runUntilIdle();
  EXPECT_EQ(container().interactionIgnores(), 0);
  EXPECT_TRUE(container().view()->isUserInteractionEnabled());
}

TEST_F(WeatherAppTest, ADragReordersAndASwipeRevealsTheDeleteButtonWhoseTapDeletes) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  ASSERT_TRUE(container().cardController()->dragCard(0, 2));
  EXPECT_EQ(names(), (std::vector<std::string>{"Lindqvar", "Quellmoor", "Harbourton"}));
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{"orv.lindqvar", "orv.quellmoor", "orv.harbourton"}));
  auto* cards = container().cardController();
  // The swipe only shows the red button beside the slid card; the city stays.
  ASSERT_TRUE(driver->swipe("id:card:Quellmoor", platform::ui::testing::SwipeDirection::Left));
  driver->advance(1);
  EXPECT_EQ(names().size(), 3u);
  ASSERT_TRUE(cards->isShowingDeleteButton());
  auto* button = driver->find("id:delete-city");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->backgroundColor().value_or(platform::ui::UIColor::clearColor()), platform::ui::UIColor::systemRedColor());
  auto* card = driver->find("id:card:Quellmoor");
  ASSERT_TRUE(card);
  EXPECT_LT(card->frame().minX(), 0);
  EXPECT_NEAR(button->frame().minX(), card->frame().maxX(), 0.5);
  EXPECT_GT(button->frame().width(), 40);
  EXPECT_FALSE(driver->find("id:unit-switch")->superview()->isUserInteractionEnabled());
  ASSERT_TRUE(driver->tap("id:delete-city"));
  driver->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Lindqvar", "Harbourton"}));
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{"orv.lindqvar", "orv.harbourton"}));
  EXPECT_FALSE(cards->isShowingDeleteButton());
  EXPECT_FALSE(driver->find("id:delete-city"));
  EXPECT_TRUE(driver->find("id:unit-switch")->superview()->isUserInteractionEnabled());
  // A tap on a card opens its city's page (the page's own tap is not the card's).
  ASSERT_TRUE(driver->tap("id:card:Harbourton"));
  driver->advance(1);
  EXPECT_FALSE(container().isShowingCardList());
  EXPECT_EQ(container().pageController()->activeCityIndex(), 1);
}

TEST_F(WeatherAppTest, ALongPressLiftsACardThatTakesThePlaceItIsDraggedToAndDropsIntoItsSlot) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto middle = [&](std::size_t i) {
    const auto f = cards->cells().at(i)->frame();
    return cards->cells().at(i)->superview()->convertPointToView({f.midX(), f.midY()}, nullptr);
  };
  driver->pressAndDrag(middle(0), middle(1), 0.6, 6);
  driver->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Lindqvar", "Harbourton", "Quellmoor"}));
  EXPECT_EQ(savedIDs(), (std::vector<std::string>{"orv.lindqvar", "orv.harbourton", "orv.quellmoor"}));
  // Dropped: in its slot, whole again.
  EXPECT_FALSE(cards->liftedCardIndex());
  EXPECT_EQ(cards->cells()[1]->alpha(), 1);
  EXPECT_TRUE(cards->cells()[1]->transform().isIdentity());
  EXPECT_EQ(cards->cells()[1]->frame(), cards->cardLayout().frameForItem(1));
  EXPECT_EQ(cards->cells()[1]->superview(), cards->listView());
  EXPECT_FALSE(cards->draggedView());
  // A card showing its delete button is not lifted: the press only closes the button.
  ASSERT_TRUE(driver->swipe("id:card:Quellmoor", platform::ui::testing::SwipeDirection::Left));
  driver->advance(1);
  ASSERT_TRUE(cards->isShowingDeleteButton());
  driver->pressAndDrag(middle(1), middle(0), 0.6, 6);
  driver->advance(1);
  EXPECT_FALSE(cards->isShowingDeleteButton());
  EXPECT_EQ(names(), (std::vector<std::string>{"Lindqvar", "Harbourton", "Quellmoor"}));
}

TEST_F(WeatherAppTest, ACardHeldAtTheListsLowerEdgeScrollsTheListAndTakesThePlacesItPasses) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor", "orv.ostrenby", "orv.parvella", "orv.tamsivar", "orv.corvino",
              "orv.brennoch", "orv.morwen"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto* list = cards->listView();
  auto* window = driver->window();
  const auto f = cards->cells()[1]->frame();
  const platform::ui::CGPoint start = list->convertPointToView({f.midX(), f.midY()}, nullptr);
  // 20 points into the 50-point zone at the bottom: 3 points a tick once it starts.
  const platform::ui::CGPoint edge{start.x, window->bounds().height() - 30};
  using P = platform::ui::UITouchPhase;
  std::vector<platform::ui::UITouch> touches{{P::Began, start, 1, 100, nullptr}, {P::Stationary, start, 1, 100.6, nullptr}};
  for (int i = 1; i <= 40; ++i)
    touches.push_back({P::Moved, {start.x, start.y + (edge.y - start.y) * i / 40}, 1, 100.6 + 0.02 * i, nullptr});
  window->sendTouchSequence(touches);
  ASSERT_TRUE(cards->liftedCardIndex());
  const std::size_t before = *cards->liftedCardIndex();
  EXPECT_EQ(list->contentOffset().y, 0);
  EXPECT_EQ(cards->cells()[before]->city()->name, "Lindqvar");
  driver->advance(0.45);  // the first tick after a quarter of a second, then ten more
  EXPECT_NEAR(list->contentOffset().y, 3 * 11, 3.5);
  driver->advance(3);
  const double most = list->contentSize().height - list->bounds().height();
  EXPECT_EQ(list->contentOffset().y, most);
  ASSERT_TRUE(cards->liftedCardIndex());
  EXPECT_GT(*cards->liftedCardIndex(), before);
  const std::size_t at = *cards->liftedCardIndex();
  EXPECT_EQ(cards->cells()[at]->city()->name, "Lindqvar");
  window->sendTouchSequence({{P::Moved, edge, 1, 200, nullptr}, {P::Ended, edge, 1, 200.02, nullptr}});
  driver->advance(1);
  EXPECT_FALSE(cards->liftedCardIndex());
  EXPECT_EQ(names().at(at), "Lindqvar");
  EXPECT_EQ(savedIDs().at(at), "orv.lindqvar");
  // Dropped, the list stays where it scrolled to.
  const double kept = list->contentOffset().y;
  driver->advance(1);
  EXPECT_EQ(list->contentOffset().y, kept);
}

TEST_F(WeatherAppTest, TheLocalCitysCardIsNeitherSwipedNorLiftedNorDisplaced) {
  ASSERT_NO_FATAL_FAILURE(allowLocationAt(R"({"at":0,"latitude":60.4,"longitude":-5.25,"horizontalAccuracy":12.4})"));
  saveCities({"orv.lindqvar", "orv.quellmoor"});
  launch();
  driver->advance(2);
  settle();
  ASSERT_EQ(container().cities().size(), 3u);
  ASSERT_TRUE(container().cities()[0]->isLocalWeatherCity);
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto middle = [&](std::size_t i) {
    const auto f = cards->cells().at(i)->frame();
    return cards->cells().at(i)->superview()->convertPointToView({f.midX(), f.midY()}, nullptr);
  };
  const auto before = names();
  // A swipe on it shows no button; a press on it lifts nothing.
  const auto local = middle(0);
  driver->drag({local.x + 60, local.y}, {local.x - 60, local.y});
  driver->advance(1);
  EXPECT_FALSE(cards->isShowingDeleteButton());
  driver->pressAndDrag(middle(0), middle(2), 0.6, 8);
  driver->advance(1);
  EXPECT_EQ(names(), before);
  // Another card dragged to the top stops below it.
  driver->pressAndDrag(middle(2), middle(0), 0.6, 8);
  driver->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{before[0], before[2], before[1]}));
}

// The local city's card shows a location arrow 5 points after its time, standing on the
// time's baseline; the other cards show none. On the tall phone whose screen is 2436 pixels
// high the local card hides its time and the arrow follows the name at its cap height.
class LocalCard : public WeatherAppTest {
 protected:
  std::vector<CityView*> showCards() {
    EXPECT_NO_FATAL_FAILURE(allowLocationAt(R"({"at":0,"latitude":60.4,"longitude":-5.25,"horizontalAccuracy":12.4})"));
    saveCities({"orv.lindqvar"});
    launch();
    driver->advance(2);
    settle();
    EXPECT_EQ(container().cities().size(), 2u);
    container().showCardListFromCityAtIndex(0, false);
    driver->runUntilIdle();
    driver->window()->layoutIfNeeded();
    std::vector<CityView*> out;
    for (const auto& cell : container().cardController()->cells()) out.push_back(cell.get());
    return out;
  }
};

TEST_F(LocalCard, ShowsTheArrowAfterItsTime) {
  const auto cards = showCards();
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_TRUE(cards[0]->city()->isLocalWeatherCity);
  EXPECT_FALSE(CityView::hidesLocalCardTime());
  const auto* arrow = cards[0]->cardLocationArrow();
  ASSERT_TRUE(arrow);
  EXPECT_FALSE(arrow->isHidden());
  const auto* clock = cards[0]->cardClockLabel();
  EXPECT_FALSE(clock->isHidden());
  EXPECT_FALSE(clock->text().empty());
  EXPECT_NEAR(arrow->frame().minX(), clock->frame().minX() + clock->sizeThatFits({0, 0}).width + 5, 0.5);
  EXPECT_NEAR(arrow->frame().maxY(), clock->frame().minY() + clock->firstBaselineFromTop(), 0.5);
  EXPECT_TRUE(!cards[1]->cardLocationArrow() || cards[1]->cardLocationArrow()->isHidden());
  EXPECT_FALSE(cards[1]->cardClockLabel()->isHidden());
}

TEST_F(LocalCard, OnTheTallPhoneHidesItsTimeAndShowsTheArrowAfterItsName) {
  ui::UIScreen::mainScreen().configure({375, 812}, 3);
  const auto cards = showCards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_TRUE(CityView::hidesLocalCardTime());
  const auto* arrow = cards[0]->cardLocationArrow();
  ASSERT_TRUE(arrow);
  EXPECT_FALSE(arrow->isHidden());
  EXPECT_TRUE(cards[0]->cardClockLabel()->isHidden());
  auto* name = driver->findAs<ui::UILabel>("text:" + cards[0]->city()->name);
  ASSERT_TRUE(name);
  const auto nameFrame = name->convertRectToView(name->bounds(), cards[0]);
  const auto arrowFrame = arrow->convertRectToView(arrow->bounds(), cards[0]);
  EXPECT_NEAR(arrowFrame.minX(), nameFrame.minX() + std::min(name->sizeThatFits({0, 0}).width, nameFrame.width()) + 5, 0.5);
  EXPECT_NEAR(arrowFrame.minY(), nameFrame.minY() + name->firstBaselineFromTop() - name->font().capHeight(), 0.5);
  // The other city's card keeps its time.
  EXPECT_FALSE(cards[1]->cardClockLabel()->isHidden());
}

// With the debugging switch that suppresses the foreground, the cards show their skies
// alone: no name, time or temperature, and the local city's card no arrow.
TEST_F(LocalCard, TheSuppressedForegroundLeavesOnlyTheSkies) {
  ASSERT_TRUE(pw::WeatherPreferences::sharedPreferences().writeDefaultValue(Value(true), "ModernUIDebugSuppressForeground"));
  const auto cards = showCards();
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_TRUE(cards[0]->city()->isLocalWeatherCity);
  for (auto* card : cards) {
    SCOPED_TRACE(card->city()->name);
    EXPECT_TRUE(card->cardNameLabel()->isHidden());
    EXPECT_TRUE(card->cardClockLabel()->isHidden());
    EXPECT_TRUE(card->cardTemperatureLabel()->isHidden());
    EXPECT_TRUE(!card->cardLocationArrow() || card->cardLocationArrow()->isHidden());
    EXPECT_TRUE(card->visibleTexts().empty());
    EXPECT_TRUE(card->background());
  }
  EXPECT_FALSE(driver->find("text:" + cards[0]->city()->name));
}

TEST_F(WeatherAppTest, AnOpenDeleteButtonClosesOnATapANewSwipeAVerticalPanOrASwitchAndDeletesNothing) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto open = [&] {
    driver->swipe("id:card:Lindqvar", platform::ui::testing::SwipeDirection::Left);
    driver->advance(1);
    return cards->isShowingDeleteButton();
  };
  auto lindqvarAt = [&] { return cards->cells().at(1)->frame().minX(); };
  struct Case {
    const char* how;
    std::function<void()> close;
  };
  const platform::ui::CGPoint middle{container().view()->bounds().midX(), container().view()->bounds().midY()};
  for (const Case& c : std::vector<Case>{
           {"a tap on the card", [&] { driver->tap("id:card:Lindqvar"); }},
           {"a tap on another card", [&] { driver->tap("id:card:Quellmoor"); }},
           {"a new swipe", [&] { driver->swipe("id:card:Quellmoor", platform::ui::testing::SwipeDirection::Left); }},
           {"a vertical pan on the list", [&] { driver->drag(middle, {middle.x, middle.y + 40}); }},
           {"a switch to the pages", [&] { container().showCityAtIndex(0, true); }}}) {
    SCOPED_TRACE(c.how);
    if (!container().isShowingCardList()) {
      container().showCardListFromCityAtIndex(0, false);
      driver->runUntilIdle();
    }
    ASSERT_TRUE(open());
    c.close();
    driver->advance(1);
    EXPECT_FALSE(cards->isShowingDeleteButton());
    EXPECT_FALSE(driver->find("id:delete-city"));
    EXPECT_EQ(lindqvarAt(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar", "Quellmoor"}));
  }
  // Only a tap closing the button: the page did not open.
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  ASSERT_TRUE(open());
  driver->tap("id:card:Lindqvar");
  driver->advance(1);
  EXPECT_TRUE(container().isShowingCardList());
  // A short swipe springs back closed.
  const auto* card = driver->find("id:card:Quellmoor");
  const platform::ui::CGPoint at{card->frame().midX(), card->frame().midY()};
  driver->drag(at, {at.x - 30, at.y});
  driver->advance(1);
  EXPECT_FALSE(cards->isShowingDeleteButton());
  EXPECT_FALSE(driver->find("id:delete-city"));
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(WeatherAppTest, RowsBeyondACitysForecastsAreHiddenWhenAViewTakesAnotherCity) {
  saveCities({"orv.harbourton"});
  launch();
  auto* view = container().pageController()->activeCityView();
  ASSERT_TRUE(view);
  EXPECT_TRUE(driver->find("id:day-1"));
  auto other = pw::City::make();
  other->name = "Bare";
  other->locationID = "orv.bare";
  other->temperature = pw::Temperature::fromCelsiusText("1");
  other->dayForecasts.resize(1);
  other->dayForecasts[0].high = *pw::Temperature::fromCelsiusText("3");
  other->dayForecasts[0].low = *pw::Temperature::fromCelsiusText("0");
  view->setCity(other);
  EXPECT_TRUE(driver->find("id:day-0"));
  EXPECT_FALSE(driver->find("id:day-1"));
}

TEST_F(WeatherAppTest, ATreatmentPackageWithoutItsEffectLayerLeavesTheHeaderTexts) {
  const auto folder = driver->deviceRoot() / "System/Library/Weather/Treatments";
  std::filesystem::create_directories(folder);
  const auto package = folder / (pw::TreatmentPackage::nameFor(36, 2, 667) + ".ca");
  EXPECT_EQ(package.filename().string(), "36_treatment@2x-667h.ca");
  server->route("/v1/weather", [](const HttpsServer::Request&) {
    return HttpsServer::Response{200, {}, R"({"name":"Harbourton","timeZone":"UTC","current":{"temperature":"30","condition":36}})"};
  });
  struct Case {
    const char* package;
    bool treated;
  } cases[] = {{R"({"publishedLayers":["Text_Effect_Layer"],"tint":[1,0.8,0.2]})", true},
               {R"({"publishedLayers":["Glow"]})", false},
               {"<<< no archive", false}};
  saveCities({"orv.harbourton"});
  launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    std::ofstream(package) << c.package;
    auto* view = container().pageController()->activeCityView();
    ASSERT_TRUE(view);
    view->updateWeatherDisplayForCity();
    EXPECT_EQ(view->textTreatmentView() != nullptr, c.treated);
    EXPECT_EQ(view->nameLabel()->superview(), c.treated ? view->textTreatmentView() : view->headerView());
    EXPECT_TRUE(driver->find("text:Harbourton"));
  }
}

TEST_F(WeatherAppTest, ConditionSteppingOfInternalInstallsGoesThroughEveryConditionByNightAndDay) {
  const auto list = WADebugSupportedZebrinConditions();
  ASSERT_EQ(list.size(), 80u);
  EXPECT_EQ(std::count(list.begin(), list.end(), "35_day"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "37_day"), 1);
  saveCities({"orv.harbourton"});
  launch();
  auto* view = container().pageController()->activeCityView();
  PageDiagnostics diagnostics;
  // Off unless an internal install turns it on.
  EXPECT_FALSE(diagnostics.iterateConditions(true, view));
  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  EXPECT_FALSE(diagnostics.iterateConditions(true, view));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "EasyConditionToggling"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    ASSERT_TRUE(diagnostics.iterateConditions(true, view));
    if (list[diagnostics.position()] == "37_day") {
      EXPECT_EQ(view->city()->conditionCode, 37);
      EXPECT_TRUE(view->background()->isDay());
    }
  }
  EXPECT_EQ(diagnostics.position(), list.size() - 1);
  ASSERT_TRUE(diagnostics.iterateConditions(true, view));
  EXPECT_EQ(diagnostics.position(), 0u);
  ASSERT_TRUE(diagnostics.iterateConditions(false, view));
  EXPECT_EQ(diagnostics.position(), list.size() - 1);
  EXPECT_EQ(PageDiagnostics::backgroundUpdateMessage(1, "", ""), "Background Update: No New Data");
  // In the running app a tap on a page's right half steps forward, on its left half back.
  ASSERT_TRUE(driver->tap("id:city-scroll"));
  EXPECT_EQ(container().pageController()->diagnostics().position(), 0u);
  auto* scroll = driver->find("id:city-scroll");
  ASSERT_TRUE(scroll);
  const auto b = scroll->bounds();
  ASSERT_TRUE(driver->tapAt(scroll->convertPointToView({b.width() * 0.25, b.height() * 0.75}, nullptr)));
  EXPECT_EQ(container().pageController()->diagnostics().position(), list.size() - 1);
}

TEST_F(WeatherAppTest, ARegularInstallHasNoDiagnostics) {
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  EXPECT_FALSE(container().pageController()->diagnostics().conditionLabel());
  EXPECT_TRUE(driver->tap("id:pages", 1, 2));
  EXPECT_FALSE(container().pageController()->diagnostics().overlayShown());
}

TEST_F(WeatherAppTest, TheDiagnosticsOverlayOfInternalInstallsShowsTheVisibleCityAndFollowsTheUpdateRoad) {
  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "kShowInternalWeatherDetails"));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "ScrollHourlySunHeight"));
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  auto& diagnostics = container().pageController()->diagnostics();
  ASSERT_TRUE(diagnostics.conditionLabel());
  ASSERT_TRUE(diagnostics.descriptionLabel());
  // One finger is no diagnostics tap; two show the overlay of the visible page's city.
  ASSERT_TRUE(driver->tap("id:pages"));
  EXPECT_FALSE(diagnostics.overlayShown());
  ASSERT_TRUE(driver->tap("id:pages", 1, 2));
  ASSERT_TRUE(diagnostics.overlayShown());
  const std::string text = diagnostics.overlayText();
  EXPECT_NE(text.find("orv.harbourton"), std::string::npos) << text;
  EXPECT_NE(text.find("Condition: 26"), std::string::npos) << text;
  EXPECT_NE(text.find("Sun Altitude: "), std::string::npos) << text;
  EXPECT_NE(text.find("Prediciting Rain"), std::string::npos) << text;
  EXPECT_EQ(text.find("State: "), std::string::npos) << "only the local city shows the location state";
  // The next page's city once the pages move there.
  container().showCityAtIndex(1, false);
  container().pageController()->scrollViewDidEndDecelerating(*static_cast<platform::ui::UIScrollView*>(driver->find("id:pages")));
  EXPECT_NE(diagnostics.overlayText().find("orv.lindqvar"), std::string::npos) << diagnostics.overlayText();
  // No location read yet: the three-finger tap opens nothing.
  EXPECT_FALSE(diagnostics.showLocation());
  // Two fingers again take it away.
  ASSERT_TRUE(driver->tap("id:pages", 1, 2));
  EXPECT_FALSE(diagnostics.overlayShown());
  EXPECT_TRUE(diagnostics.debugString().find("orv.lindqvar") != std::string::npos);

  // The background-update line shows only with "ExpandedPROGNELLogging".
  diagnostics.updatePROGNELDebugMessage(1, "", "");
  EXPECT_NE(diagnostics.conditionLabel()->text().find("No New Data"), 0u);
  ASSERT_TRUE(prefs.writeDefaultValue(Value(false), "ExpandedPROGNELLogging"));
  diagnostics.updatePROGNELDebugMessage(2, "down", "");
  EXPECT_EQ(diagnostics.conditionLabel()->text(), "Background Update: Failed\nuserCitiesUpdateError: down");

  // The sun height the belt's scrolling names, clamped: 2.5 gives 20 degrees, -1 gives -20.
  auto* view = container().pageController()->activeCityView();
  ASSERT_TRUE(view && view->background());
  platform::ui::UIScrollView* belt = &view->hourlyBelt();
  // A belt of hours twice as wide as the page, scrolled three quarters of the way.
  belt->setContentSize({belt->bounds().width() * 2, belt->bounds().height()});
  const double range = belt->contentSize().width - belt->bounds().width();
  ASSERT_GT(range, 0);
  belt->setContentOffset({range * 0.75, 0});
  EXPECT_EQ(view->background()->sunHeightOverride(), std::optional<double>(10));
  ASSERT_TRUE(view && view->background());
  diagnostics.updateBackgroundForSunHeightChange(2.5, view);
  EXPECT_EQ(view->background()->sunHeightOverride(), std::optional<double>(20));
  diagnostics.updateBackgroundForSunHeightChange(-1, view);
  EXPECT_EQ(view->background()->sunHeightOverride(), std::optional<double>(-20));
  for (const char* key : {pw::kInternalInstallKey, "kShowInternalWeatherDetails", "ExpandedPROGNELLogging", "ScrollHourlySunHeight"}) {
    ASSERT_TRUE(prefs.writeDefaultValue(Value(), key));
  }
}

TEST(ConditionAnimationTest, EachConditionMovesItsOwnWayAndAFrameIsTheSameForTheSameTime) {
  using M = WUIDynamicWeatherBackground::Motion;
  const std::vector<std::tuple<int, bool, M>> motions = {
      {11, true, M::Rain}, {47, false, M::Rain}, {16, true, M::Snow}, {46, true, M::Snow}, {26, true, M::Clouds},
      {20, false, M::Clouds}, {32, true, M::Sun}, {32, false, M::Stars}, {pw::kNoCondition, true, M::None}, {-3, true, M::None}};
  for (const auto& [code, day, want] : motions) EXPECT_EQ(WUIDynamicWeatherBackground::motionFor(code, day), want) << code;

  const platform::ui::CGSize size{120, 240};
  // Rain falls: a drop lower a little later, and where it was at the same time.
  const auto at0 = WUIDynamicWeatherBackground::piecesAt(M::Rain, 0.1, size);
  const auto at1 = WUIDynamicWeatherBackground::piecesAt(M::Rain, 0.15, size);
  ASSERT_EQ(at0.size(), at1.size());
  ASSERT_FALSE(at0.empty());
  for (const auto& p : at0) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, size.width);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, size.height);
  }
  EXPECT_EQ(WUIDynamicWeatherBackground::piecesAt(M::Rain, 0.1, size)[3].y, at0[3].y);

  // The picture of a fixed frame: a drop's pixels are lighter than the sky beside them,
  // and two renderings of one frame are the same picture.
  auto render = [&](double t) {
    WUIDynamicWeatherBackground background;
    background.setFrame({0, 0, size.width, size.height});
    background.setCondition(11, true);
    background.setAnimationTime(t);
    platform::ui::UIGraphicsBeginImageContextWithOptions(size, true, 1);
    background.drawRect(*platform::ui::UIGraphicsGetCurrentContext(), background.bounds());
    auto image = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
    platform::ui::UIGraphicsEndImageContext();
    return image;
  };
  const auto frame = render(0.1), again = render(0.1), later = render(0.6);
  EXPECT_EQ(frame->pngData(), again->pngData());
  EXPECT_NE(frame->pngData(), later->pngData());
  std::size_t lighter = 0, checked = 0;
  for (const auto& p : at0) {
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y) + 6;
    if (x + 5 >= static_cast<int>(size.width) || y >= static_cast<int>(size.height)) continue;
    bool beside = true;  // no other drop next to it
    for (const auto& q : at0) beside = beside && (&q == &p || std::fabs(q.x - (x + 4)) > 3 || std::fabs(q.y + 7 - y) > 8);
    if (!beside) continue;
    ++checked;
    // A drop 1.5 points wide covers one of its two pixels at least three quarters.
    const double drop = std::max(frame->pixelAt(x, y).red, frame->pixelAt(x + 1, y).red);
    lighter += drop > frame->pixelAt(x + 4, y).red + 0.05;
  }
  ASSERT_GT(checked, 5u);
  EXPECT_EQ(lighter, checked);
}

TEST_F(WeatherAppTest, TheActivePagesBackgroundAnimatesOnTheDisplayLinkAndHoldsStillUnderTheCards) {
  saveCities({"orv.harbourton"});
  launch();
  auto* pages = container().pageController();
  ASSERT_TRUE(pages->isAnimatingConditions());
  auto* background = pages->activeCityView()->background();
  ASSERT_TRUE(background);
  driver->advance(1);
  const double moved = background->animationTime();
  EXPECT_GT(moved, 0.8);
  container().showCardListFromCityAtIndex(0, false);
  driver->advance(1);
  EXPECT_EQ(background->animationTime(), moved);
  driver->application().resignActive();
  EXPECT_FALSE(pages->isAnimatingConditions());
}

TEST_F(WeatherAppTest, BackgroundsComeFromThePoolAndGoBackToIt) {
  WUIDynamicWeatherBackground::handleMemoryWarning();
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  // A page and a card per city, each with a background of its city's condition.
  const std::size_t made = WUIDynamicWeatherBackground::made();
  for (const auto& cell : container().pageController()->cells()) {
    ASSERT_TRUE(cell->background());
    EXPECT_EQ(cell->background()->condition(), 26);
  }
  EXPECT_EQ(WUIDynamicWeatherBackground::pooled(), 0u);
  // A deleted city's cells give theirs back, and the next city added takes them again.
  ASSERT_TRUE(container().deleteCityAtIndex(0, false));
  EXPECT_EQ(WUIDynamicWeatherBackground::pooled(), 2u);
  pw::WFLocation place{"Parvella", "Ostrenne", "orv.parvella", "Europe/Paris"};
  ASSERT_EQ(container().addPickedLocation(place), WAContainerViewController::AddOutcome::Added);
  EXPECT_EQ(WUIDynamicWeatherBackground::pooled(), 0u);
  EXPECT_EQ(WUIDynamicWeatherBackground::made(), made);
  ASSERT_TRUE(container().deleteCityAtIndex(0, false));
  ASSERT_EQ(WUIDynamicWeatherBackground::pooled(), 2u);
  // The system's memory warning reaches the app, which empties the pool.
  driver->application().receiveMemoryWarning();
  EXPECT_EQ(WUIDynamicWeatherBackground::pooled(), 0u);
}

TEST_F(WeatherAppTest, TheNetworksReturnRetriesTheCitiesWithoutWeather) {
  namespace reach = platform::reachability;
  server->answer("/v1/weather", 500, "down");
  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  const std::size_t asked0 = asked("/v1/weather");
  EXPECT_FALSE(container().cities()[0]->hasWeather());
  server->route("/v1/weather", [](const HttpsServer::Request& r) {
    const auto at = r.query.find("id=");
    return HttpsServer::Response{200, {}, weatherBody(r.query.substr(at + 3, r.query.find('&', at) - at - 3))};
  });
  // Losing the network asks nothing; its return asks again for each city without weather.
  reach::SCNetworkReachabilitySetFlags(0);
  settle();
  EXPECT_EQ(asked("/v1/weather"), asked0);
  reach::SCNetworkReachabilitySetFlags(reach::kSCNetworkReachabilityFlagsReachable);
  settle();
  EXPECT_EQ(asked("/v1/weather"), asked0 + 2);
  EXPECT_TRUE(container().cities()[0]->hasWeather());
  // The same state again asks nothing more.
  reach::SCNetworkReachabilitySetFlags(reach::kSCNetworkReachabilityFlagsReachable);
  settle();
  EXPECT_EQ(asked("/v1/weather"), asked0 + 2);
}

TEST_F(WeatherAppTest, APreviewedCardOpensItsPageUnlessTheCityLeftTheList) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto& previewing = container().cardController()->previewing();
  auto center = [&](std::size_t i) {
    const auto f = container().cardController()->cells()[i]->frame();
    return platform::ui::CGPoint{f.midX(), f.midY()};
  };
  // The second card's preview, committed: its page.
  ASSERT_TRUE(previewing.press(center(1)));
  previewing.commit();
  driver->advance(1);
  EXPECT_FALSE(container().isShowingCardList());
  EXPECT_EQ(container().pageController()->activeCity()->name, "Lindqvar");
  // The third city leaves the list (another process's change) while it is previewed: the
  // commit shows nothing.
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  ASSERT_TRUE(previewing.press(center(2)));
  saveCities({"orv.harbourton", "orv.lindqvar"});
  container().reloadCitiesFromPrefs();
  previewing.commit();
  driver->advance(1);
  EXPECT_TRUE(container().isShowingCardList());
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Lindqvar"}));
  EXPECT_FALSE(previewing.press({-50, -50}));
}

TEST(LabelImageCacheTest, KeysFromOutsideTextStayInsideTheStore) {
  platform::testing::TemporaryDeviceRoot root;
  LabelImageCache cache;
  const platform::Data png{0x89, 'P', 'N', 'G'};
  for (const std::string& name : std::vector<std::string>{"../../../etc/passwd", "a/b", "..", std::string(10 * 1024, 'n'), "Parvella"}) {
    SCOPED_TRACE(name.substr(0, 40));
    const auto key = LabelImageCache::keyForName(name, 34);
    EXPECT_EQ(cache.pathForKey(key).parent_path(), LabelImageCache::defaultFolder());
    ASSERT_TRUE(cache.put(key, png));
    EXPECT_EQ(cache.get(key), std::optional<platform::Data>(png));
  }
  EXPECT_NE(cache.pathForKey(LabelImageCache::keyForWeekday("Monday")), cache.pathForKey(LabelImageCache::keyForWeekday("Tuesday")));
  // A store of another version starts empty.
  std::ofstream(LabelImageCache::defaultFolder() / "version", std::ios::trunc) << 99;
  LabelImageCache reopened;
  EXPECT_FALSE(reopened.get(LabelImageCache::keyForName("Parvella", 34)));
}

TEST_F(WeatherAppTest, ACancelledLongPressReturnsThePage) {
  saveCities({"orv.harbourton"});
  launch();
  auto* view = container().pageController()->activeCityView();
  ASSERT_TRUE(view);
  const double start = view->scrollView().contentOffset().y;
  for (auto end : {platform::ui::UIGestureRecognizerState::Cancelled, platform::ui::UIGestureRecognizerState::Ended}) {
    view->handleLongPress(platform::ui::UIGestureRecognizerState::Began);
    EXPECT_TRUE(view->isBouncing());
    EXPECT_EQ(view->scrollView().contentOffset().y, start - 30);
    view->handleLongPress(end);
    EXPECT_FALSE(view->isBouncing());
    EXPECT_EQ(view->scrollView().contentOffset().y, start);
  }
  // The driver's press pulls and returns it too.
  ASSERT_TRUE(driver->longPress("id:city-scroll"));
  EXPECT_FALSE(view->isBouncing());
  EXPECT_EQ(view->scrollView().contentOffset().y, start);
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// A forced condition holds the active page's background through the city's own updates,
// with the sun below the horizon for the night and the night-only conditions.
TEST_F(WeatherAppTest, AForcedConditionHoldsTheBackgroundAndTellsTheVisiblePages) {
  const struct {
    int code;
    bool night;
    double sun;
  } heights[] = {{12, false, 59}, {12, true, -59}, {27, false, -59}, {47, false, -59}, {-3, false, -59}, {32, false, 59}};
  for (const auto& h : heights) EXPECT_EQ(PageDiagnostics::forcedSunHeight(h.code, h.night), h.sun) << h.code;

  saveCities({"orv.harbourton"});
  launch();
  settle();
  auto* pages = container().pageController();
  auto* view = pages->activeCityView();
  ASSERT_TRUE(view && view->background());
  std::vector<std::int64_t> posted;
  auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kForceCityConditionCodeNotification, nullptr,
      [&](const ui::NSNotification& n) { posted.push_back(n.userInfo.get("code").int64Value()); });
  pages->diagnostics().setDebugConditionCode(-16, true, view, {view});
  EXPECT_EQ(posted, (std::vector<std::int64_t>{-16}));
  EXPECT_EQ(view->background()->condition(), -16);
  EXPECT_FALSE(view->background()->isDay());
  EXPECT_EQ(view->background()->sunHeightOverride(), std::optional<double>(-59));
  // The visible page's city takes the code's size, its days the code itself.
  EXPECT_EQ(view->city()->conditionCode, 16);
  ASSERT_FALSE(view->city()->dayForecasts.empty());
  EXPECT_EQ(view->city()->dayForecasts.front().conditionCode, -16);
  // The hourly update brings the server's conditions: the background keeps the forced one.
  container().updateAllCities();
  settle();
  EXPECT_EQ(view->background()->condition(), -16);
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// On an internal install a forced condition names the page's condition, a night code as its
// day one, and keeps it through the city's updates; a regular install's page keeps its own.
TEST_F(WeatherAppTest, OnAnInternalInstallAForcedConditionNamesThePagesCondition) {
  saveCities({"orv.harbourton"});
  launch();
  settle();
  auto* view = container().pageController()->activeCityView();
  ASSERT_TRUE(view && view->city());
  auto force = [](std::int64_t code) {
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kForceCityConditionCodeNotification, nullptr,
                                                                   platform::Dictionary{{"code", Value(code)}});
  };
  const std::string own = view->conditionLabel()->text();
  force(11);
  EXPECT_EQ(view->conditionLabel()->text(), own);

  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  view->city()->isDay = true;
  const struct {
    std::int64_t code;
    const char* text;
  } cases[] = {{11, "Showers"}, {-11, "Showers"}, {-16, "Snow"}, {32, "Sunny"}, {-32, "Sunny"}};
  for (const auto& c : cases) {
    force(c.code);
    EXPECT_EQ(view->conditionLabel()->text(), c.text) << c.code;
  }
  container().updateAllCities();
  settle();
  EXPECT_EQ(view->conditionLabel()->text(), "Sunny");

  // In the running app a tap on the page's right half steps to the next condition, which the
  // page then names.
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "EasyConditionToggling"));
  ASSERT_TRUE(driver->tap("id:city-scroll"));
  const auto list = WADebugSupportedZebrinConditions();
  const int code = std::stoi(list[container().pageController()->diagnostics().position()]);
  EXPECT_EQ(view->conditionLabel()->text(), conditionName(code, view->city()->isDay));
}

// The harness's runs: each ends once, after as many iterations as it was given.
TEST_F(WeatherAppTest, PerformanceRunsEndOnceAndLeaveTheAppAsTheyFoundIt) {
  saveCities({"orv.harbourton", "orv.lindmere", "orv.caskwell"});
  launch();
  settle();
  auto run = [&](const std::string& name, std::int64_t iterations) {
    const std::size_t from = app().testEvents().size();
    platform::Dictionary options;
    options.set("iterations", Value(iterations));
    const bool answered = app().runTest(name, options);
    driver->advance(40);
    driver->runUntilIdle();
    return std::make_pair(answered, std::vector<std::string>(app().testEvents().begin() + static_cast<std::ptrdiff_t>(from),
                                                             app().testEvents().end()));
  };
  auto* pages = container().pageController();
  // Five slides over three pages: right, right, back, back, right.
  auto [answered, events] = run("switchCities", 5);
  EXPECT_TRUE(answered);
  EXPECT_EQ(events, (std::vector<std::string>{"started switchCities", "finished switchCities"}));
  EXPECT_EQ(pages->activeCityIndex(), 1);
  // An odd count of flips ends on the cards; none at all still reports.
  std::tie(answered, events) = run("flipWidget", 3);
  EXPECT_TRUE(container().isShowingCardList());
  EXPECT_EQ(events.size(), 2u);
  std::tie(answered, events) = run("flipWidget", 0);
  EXPECT_EQ(events, (std::vector<std::string>{"started flipWidget", "finished flipWidget"}));
  EXPECT_TRUE(container().isShowingCardList());
  container().showCityAtIndex(0, false);
  // The card list opens, the run ends, and page 0 shows again; the live mode goes back off.
  for (const char* name : {"multiCityView", "liveMultiCityView", "liveWeatherOverview"}) {
    std::tie(answered, events) = run(name, 2);
    EXPECT_TRUE(answered) << name;
    EXPECT_EQ(events, (std::vector<std::string>{std::string("started ") + name, std::string("finished ") + name}));
    EXPECT_FALSE(pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("LiveWeatherCardMode").boolValue(false)) << name;
    container().showCityAtIndex(0, false);
    EXPECT_FALSE(container().isShowingCardList()) << name;
  }
  // A forced condition is answered as the base application answers, and still runs.
  std::tie(answered, events) = run("Condition-N23", 1);
  EXPECT_FALSE(answered);
  EXPECT_EQ(events, (std::vector<std::string>{"started Condition-N23", "finished Condition-N23"}));
  EXPECT_EQ(pages->activeCityIndex(), 0);
  EXPECT_EQ(pages->activeCityView()->background()->condition(), 23);
  EXPECT_FALSE(pages->activeCityView()->background()->isDay());
  std::tie(answered, events) = run("Condition-7", 1);
  EXPECT_EQ(pages->activeCityView()->background()->condition(), 7);
  EXPECT_TRUE(pages->activeCityView()->background()->isDay());
  std::tie(answered, events) = run("noSuchRun", 1);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// The local city's overlay names the place the location simulation was given in place of
// the measured ones, while the simulation is on.
TEST_F(WeatherAppTest, TheLocalCitysOverlayShowsTheSimulatedPlaceWhileSimulating) {
  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "kShowInternalWeatherDetails"));
  saveCities({"orv.harbourton"});
  launch();
  container().setLocalWeatherEnabled(true);
  container().showCityAtIndex(0, false);
  ASSERT_TRUE(container().pageController()->activeCity()->isLocalWeatherCity);
  auto& diagnostics = container().pageController()->diagnostics();
  std::string text = diagnostics.debugString();
  EXPECT_NE(text.find("Used: "), std::string::npos) << text;
  EXPECT_EQ(text.find("Simulating: "), std::string::npos) << text;
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kWeatherSimulationEnabledKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(47.25), pw::kWeatherSimulationLatitudeKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(-5.125), pw::kWeatherSimulationLongitudeKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(std::int64_t{65}), pw::kWeatherSimulationHorizontalAccuracyKey));
  text = diagnostics.debugString();
  EXPECT_NE(text.find("Simulating: 47.25 -5.125 65m\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Used: "), std::string::npos) << text;
  EXPECT_NE(text.find("Last Update: "), std::string::npos) << text;
}

// Without a simulation the overlay describes the fix the page used and the manager's
// current one: signed degrees to eight places, the accuracy in whole metres, the fix's time.
TEST_F(WeatherAppTest, TheLocalCitysOverlayDescribesTheFixWithItsAccuracyAndTime) {
  ASSERT_NO_FATAL_FAILURE(allowLocationAt(R"({"at":0,"latitude":60.4,"longitude":-5.25,"horizontalAccuracy":12.4})"));
  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "kShowInternalWeatherDetails"));
  saveCities({"orv.lindqvar"});
  launch();
  driver->advance(2);
  settle();
  ASSERT_FALSE(container().cities().empty());
  ASSERT_TRUE(container().cities()[0]->isLocalWeatherCity);
  container().showCityAtIndex(0, false);
  auto& diagnostics = container().pageController()->diagnostics();
  diagnostics.updateDebugDisplay();
  const std::string text = diagnostics.debugString();
  const auto fix = pw::WeatherLocationManager::shared()->locationFix();
  ASSERT_TRUE(fix);
  const std::string described = weatherDescription(*fix);
  EXPECT_EQ(described.rfind("+60.40000000,-5.25000000 +/-12m @ ", 0), 0u) << described;
  EXPECT_NE(described.find(" UTC"), std::string::npos) << described;
  EXPECT_NE(text.find("Used: " + described + "\nNow: " + described + "\n\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// A landscape page puts the details beside the days, a divider between them; a portrait
// phone keeps them one above the other.
TEST_F(WeatherAppTest, ALandscapePageShowsTheDaysAndTheDetailsSideBySide) {
  const auto options = [](ui::CGSize size, bool compact) {
    ui::UITraitCollection traits;
    if (compact) traits.verticalSizeClass = ui::UIUserInterfaceSizeClass::Compact;
    return WAWeatherCityViewLayoutOptions(size, traits).columnConfiguration;
  };
  EXPECT_EQ(options({375, 812}, false), 0);
  EXPECT_EQ(options({667, 375}, true), 1);
  EXPECT_EQ(options({768, 1024}, false), 0);
  EXPECT_EQ(options({1024, 768}, false), 1);
  EXPECT_EQ(options({1023, 1366}, false), 0);
  EXPECT_EQ(options({1024, 1366}, false), 1);
  EXPECT_EQ(options({1366, 1024}, false), 1);

  saveCities({"orv.harbourton"});
  launch();
  settle();
  auto frames = [&] {
    auto* day = driver->find("id:day-0");
    auto* detail = driver->find("id:detail-0");
    EXPECT_TRUE(day && detail);
    return std::make_pair(day->convertRectToView(day->bounds(), nullptr), detail->convertRectToView(detail->bounds(), nullptr));
  };
  auto [day, detail] = frames();
  EXPECT_FALSE(driver->find("id:vertical-divider"));  // hidden
  EXPECT_GT(detail.minY(), day.maxY());
  platform::ui::testing::ScriptStep rotate{1, "rotate", {"landscape"}};
  ASSERT_TRUE(platform::ui::testing::runStep(*driver, rotate, "").ok);
  settle();
  const double w = driver->window()->bounds().width();
  std::tie(day, detail) = frames();
  EXPECT_TRUE(driver->find("id:vertical-divider"));
  EXPECT_GE(detail.minX(), w / 2);
  EXPECT_LT(day.maxX(), w / 2);
  EXPECT_NEAR(detail.minY(), day.minY(), 40);
  rotate.args = {"portrait"};
  ASSERT_TRUE(platform::ui::testing::runStep(*driver, rotate, "").ok);
  settle();
  std::tie(day, detail) = frames();
  EXPECT_FALSE(driver->find("id:vertical-divider"));  // hidden
  EXPECT_GT(detail.minY(), day.maxY());

  // Right to left, the columns trade sides and a day's row reads from the right.
  driver->application().setUserInterfaceLayoutDirection(platform::ui::UIUserInterfaceLayoutDirection::RightToLeft);
  rotate.args = {"landscape"};
  ASSERT_TRUE(platform::ui::testing::runStep(*driver, rotate, "").ok);
  settle();
  std::tie(day, detail) = frames();
  EXPECT_LE(detail.maxX(), w / 2);
  EXPECT_GT(day.minX(), w / 2);
  auto* high = driver->find("id:day-high-0");
  ASSERT_TRUE(high);
  EXPECT_LT(high->convertRectToView(high->bounds(), nullptr).maxX(), day.minX());
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// The provider's logo opens its attribution page; with condition toggling on an internal
// install it keeps the active page's sky instead, its sun back to the city's own.
TEST_F(WeatherAppTest, TheLogoOpensTheAttributionOrKeepsTheKeyConditionImage) {
  saveCities({"orv.harbourton"});
  launch();
  settle();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->tap("id:LogoButton"));
  ASSERT_FALSE(driver->application().openedURLs().empty());
  EXPECT_EQ(driver->application().openedURLs().back(), kProviderAttributionURL);
  const std::size_t opened = driver->application().openedURLs().size();

  auto& prefs = pw::WeatherPreferences::sharedPreferences();
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), pw::kInternalInstallKey));
  ASSERT_TRUE(prefs.writeDefaultValue(Value(true), "EasyConditionToggling"));
  auto* page = container().pageController()->activeCityView();
  ASSERT_TRUE(page && page->background());
  container().pageController()->diagnostics().setDebugConditionCode(12, true, page, {page});
  ASSERT_TRUE(page->background()->sunHeightOverride());
  ASSERT_TRUE(driver->tap("id:LogoButton"));
  EXPECT_EQ(driver->application().openedURLs().size(), opened);
  EXPECT_FALSE(page->background()->sunHeightOverride());
  const auto kept = WUIDynamicWeatherBackground::keyConditionImagePath(12, false);
  auto bytes = platform::files::readFile(kept);
  ASSERT_TRUE(bytes) << kept;
  EXPECT_TRUE(ui::UIImage::imageWithPNGData(std::string(bytes->begin(), bytes->end()), 1));
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

TEST(WeatherPageOffsetTest, PagesCountFromTheRightInARightToLeftLayoutOfTwoOrMore) {
  const struct {
    double x, width;
    std::size_t count;
    bool rtl;
    std::int32_t page;
  } cases[] = {
      {0, 320, 3, false, 0},     {480, 320, 3, false, 2},   {159, 320, 3, false, 0},  {-160, 320, 3, false, -1},
      {0, 320, 3, true, 2},      {640, 320, 3, true, 0},    {480, 320, 3, true, 0},   {0, 320, 1, true, 0},
      {320, 320, 1, true, 1},    {960, 320, 3, true, -1},   {100, 0, 3, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WAPageForOffset(c.x, c.width, c.count, c.rtl), c.page) << c.x << " of " << c.width << " x" << c.count << " rtl " << c.rtl;
  }
  for (std::int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(WAOffsetForPage(i, 320, 3, false), i * 320.0);
    EXPECT_EQ(WAOffsetForPage(i, 320, 3, true), (2 - i) * 320.0);
    EXPECT_EQ(WAPageForOffset(WAOffsetForPage(i, 320, 3, true), 320, 3, true), i);
  }
  EXPECT_EQ(WAOffsetForPage(0, 320, 1, true), 0);
}

// A right-to-left layout mirrors the pages (the first city is the rightmost page), the
// hourly belt (now at the right, shown from there) and the picker (Cancel on the left, the
// rows' text ending where the search text starts).
TEST_F(WeatherAppTest, ARightToLeftLayoutMirrorsThePagesTheBeltAndThePicker) {
  driver->application().setUserInterfaceLayoutDirection(platform::ui::UIUserInterfaceLayoutDirection::RightToLeft);
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.ostrenby"});
  launch();
  auto* pages = container().pageController();
  ASSERT_EQ(pages->cells().size(), 3u);
  const double w = pages->cells()[0]->frame().width();
  ASSERT_GT(w, 0);
  EXPECT_EQ(pages->cells()[0]->frame().minX(), 2 * w);
  EXPECT_EQ(pages->cells()[2]->frame().minX(), 0);
  auto* pager = dynamic_cast<platform::ui::UIScrollView*>(pages->cells()[0]->superview());
  ASSERT_TRUE(pager);
  EXPECT_EQ(pager->contentOffset().x, 2 * w);
  // Scrolled to the left end: the last city.
  pager->setContentOffset({0, 0});
  pages->scrollViewDidEndDecelerating(*pager);
  EXPECT_EQ(pages->activeCityIndex(), 2);
  EXPECT_EQ(pages->activeCity()->name, "Ostrenby");

  auto& belt = pages->cells()[0]->hourlyBelt();
  ASSERT_GE(belt.subviews().size(), 2u);
  const auto& now = belt.subviews().front();
  ASSERT_EQ(now->accessibilityIdentifier(), "hour-0");
  EXPECT_EQ(now->frame().maxX(), belt.contentSize().width);
  EXPECT_EQ(belt.contentOffset().x, std::max(0.0, belt.contentSize().width - belt.frame().width()));

  container().showCityPicker(false);
  settle();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  const auto* field = driver->find("id:search");
  const auto* cancel = driver->find("id:picker-cancel");
  ASSERT_TRUE(field && cancel);
  EXPECT_LT(cancel->frame().minX(), field->frame().minX());
  const double viewWidth = field->superview()->bounds().width();
  EXPECT_EQ(CityPickerViewController::cellLeadingPadding(), viewWidth - field->frame().maxX());
  ASSERT_FALSE(picker->displayedLocations().empty());
  const auto* row = driver->find("id:result:" + picker->displayedLocations()[0].shortName());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->frame().minX(), 0);
  EXPECT_EQ(row->frame().maxX(), viewWidth - CityPickerViewController::cellLeadingPadding());

  // A card's delete button shows on its left, with a swipe to the right, not to the left.
  container().cityPickerViewControllerDidCancel(*picker);
  settle();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  driver->swipe("id:card:Lindqvar", platform::ui::testing::SwipeDirection::Left);
  driver->advance(1);
  EXPECT_FALSE(container().cardController()->isShowingDeleteButton());
  ASSERT_TRUE(driver->swipe("id:card:Lindqvar", platform::ui::testing::SwipeDirection::Right));
  driver->advance(1);
  EXPECT_EQ(names().size(), 3u);
  auto* button = driver->find("id:delete-city");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->frame().minX(), 0);
  EXPECT_NEAR(driver->find("id:card:Lindqvar")->frame().minX(), button->frame().maxX(), 0.5);
  ASSERT_TRUE(driver->tap("id:delete-city"));
  driver->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Harbourton", "Ostrenby"}));
}

TEST_F(WeatherAppTest, ThePickersRowsStartWhereTheSearchTextDoesLeftToRight) {
  launch();
  auto* picker = container().cityPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(driver->typeText("id:search", "Par"));
  ASSERT_FALSE(picker->displayedLocations().empty());
  const auto* row = driver->find("id:result:" + picker->displayedLocations()[0].shortName());
  const auto* field = driver->find("id:search");
  const auto* cancel = driver->find("id:picker-cancel");
  ASSERT_TRUE(row && field && cancel);
  EXPECT_EQ(CityPickerViewController::cellLeadingPadding(), field->frame().minX());
  EXPECT_EQ(row->frame().minX(), CityPickerViewController::cellLeadingPadding());
  EXPECT_GT(cancel->frame().minX(), field->frame().minX());
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

namespace ui = platform::ui;

class CardListSizeTest : public WeatherAppTest {
 protected:
  WACardCollectionViewController& cards() { return *container().cardController(); }
  void showCards() {
    container().showCardListFromCityAtIndex(0, false);
    settle();
  }
  void resize(ui::CGSize size) {
    driver->window()->transitionToSize(size);
    settle();
  }
  ui::CGSize windowSize() { return driver->window()->bounds().size; }
  static ui::CGSize turned(ui::CGSize s) { return {s.height, s.width}; }
  ui::CGRect onScreen(const char* id) {
    auto* v = driver->find(std::string("id:") + id);
    EXPECT_TRUE(v) << id;
    return v ? v->convertRectToView(v->bounds(), nullptr) : ui::CGRect{};
  }
};

// Turning the window re-lays the card list: every visible card takes the new size's metrics
// (two columns sideways, one upright), its sky the card's new width, and the footer the
// new width; a size change that keeps the window's size leaves the cards as they were.
TEST_F(CardListSizeTest, VisibleCardsTakeTheNewSizeAndTheSameSizeChangesNothing) {
  saveCities({"orv.harbourton", "orv.tessaly"});
  launch();
  showCards();
  const ui::CGSize upright = windowSize();
  ASSERT_LT(upright.width, upright.height);
  resize(turned(upright));
  const double wide = windowSize().width;
  ASSERT_EQ(cards().cells().size(), 2u);
  for (const auto& cell : cards().cells()) {
    EXPECT_DOUBLE_EQ(cell->frame().width(), wide);
    EXPECT_EQ(cell->layoutOptions().columnConfiguration, 1) << cell->city()->name;
    ASSERT_TRUE(cell->background());
    EXPECT_DOUBLE_EQ(cell->background()->frame().width(), wide);
  }
  EXPECT_NEAR(onScreen("add-city").maxX(), wide - 16, 0.5);
  const auto turnedOptions = cards().cells()[0]->layoutOptions();

  // The same size again: nothing is taken from it, not even the upright metrics a card
  // was given meanwhile.
  cards().cells()[0]->setLayoutOptions(WAWeatherCityViewLayoutOptions(upright, driver->window()->traitCollection()));
  const auto given = cards().cells()[0]->layoutOptions();
  ASSERT_FALSE(given.isEqual(turnedOptions));
  resize(windowSize());
  EXPECT_TRUE(cards().cells()[0]->layoutOptions().isEqual(given));

  resize(upright);
  for (const auto& cell : cards().cells()) {
    EXPECT_DOUBLE_EQ(cell->frame().width(), upright.width);
    EXPECT_EQ(cell->layoutOptions().columnConfiguration, 0);
    EXPECT_DOUBLE_EQ(cell->background()->frame().width(), upright.width);
  }
  EXPECT_NEAR(onScreen("add-city").maxX(), upright.width - 16, 0.5);
}

// An empty list keeps its footer below the status bar by its inset; a list with cards has
// none, and the footer follows the last card.
TEST_F(CardListSizeTest, AnEmptyListKeepsTheFooterBelowTheStatusBar) {
  saveCities({"orv.harbourton"});
  launch();
  showCards();
  EXPECT_DOUBLE_EQ(cards().listView()->contentInset().top, 0);
  const double withCard = onScreen("add-city").minY();
  ASSERT_TRUE(container().deleteCity(container().cities()[0], false));
  settle();
  ASSERT_TRUE(container().cities().empty());
  EXPECT_DOUBLE_EQ(cards().listView()->contentInset().top, 20);
  const double empty = onScreen("add-city").minY();
  EXPECT_DOUBLE_EQ(empty, 20 + 14);
  EXPECT_LT(empty, withCard);
  // A size change keeps it so.
  resize(turned(windowSize()));
  EXPECT_DOUBLE_EQ(cards().listView()->contentInset().top, 20);
  EXPECT_DOUBLE_EQ(onScreen("add-city").minY(), 20 + 14);
}

// At an accessibility text size a name too wide for the room beside a wide temperature
// puts the temperature under the name; turning the window decides that again for the new
// width, and the cards grow for the second line.
TEST_F(CardListSizeTest, TheNewWidthDecidesWhetherCardsStack) {
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraExtraExtraLarge);
  saveCities({"orv.harbourton", "orv.westermoorbridge"});
  launch();
  showCards();
  const ui::CGSize upright = windowSize();
  EXPECT_TRUE(cards().shouldStackCityInCell());
  for (const auto& cell : cards().cells()) {
    EXPECT_TRUE(cell->stacksCardView());
    EXPECT_GT(cell->frame().height(), 90);
  }
  resize(turned(upright));
  EXPECT_FALSE(cards().shouldStackCityInCell());
  for (std::size_t i = 0; i < cards().cells().size(); ++i) {
    const auto& cell = cards().cells()[i];
    EXPECT_FALSE(cell->stacksCardView());
    // At this text size the card grows with its subheadline and title lines; the first
    // reaches under the status bar.
    EXPECT_GT(CityView::cardHeight(false), 84);
    EXPECT_DOUBLE_EQ(cell->frame().height(), CityView::cardHeight(false) + (i == 0 ? 20 : 0));
  }
  resize(upright);
  EXPECT_TRUE(cards().shouldStackCityInCell());
  // At the default text size nothing stacks, however long the name.
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
  container().setCities(container().cities(), true);
  settle();
  EXPECT_FALSE(cards().shouldStackCityInCell());
}

// A card's text: the time 16 points in on a baseline 34 down, the name a title line under
// it; beside the name the temperature ends 16 points from the edge near the card's foot
// and a long name is cut 16 points before it; stacked, the temperature stands under the
// name and a long name shrinks to the card's width. Above the large text size the
// distances and the card grow with the text.
TEST_F(CardListSizeTest, ACardsTimeNameAndTemperatureStandOnTheirBaselines) {
  saveCities({"orv.harbourton"});
  launch();
  showCards();
  CityView& card = *cards().cells()[0];
  const double w = card.bounds().width();
  ASSERT_GT(w, 0);
  // Where the labels stand on the card, whatever view inside it holds them.
  auto onCard = [&](const ui::UILabel* l) { return l->superview()->convertRectToView(l->frame(), &card); };
  auto baseline = [&](const ui::UILabel* l) { return onCard(l).minY() + l->firstBaselineFromTop(); };
  auto lastBaseline = [&](const ui::UILabel* l) { return onCard(l).minY() + l->lastBaselineFromTop(); };
  auto title = [](double v) { return ui::UIFontMetrics(ui::UIFontTextStyle::Title1).scaledValueForValue(v); };
  auto subheadline = [](double v) { return ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(v); };
  const auto* time = card.cardClockLabel();
  const auto* name = card.cardNameLabel();
  const auto* temperature = card.cardTemperatureLabel();
  EXPECT_DOUBLE_EQ(temperature->font().pointSize(), 60);
  EXPECT_EQ(temperature->font().featureSettings(), (std::vector<ui::UIFont::FeatureSetting>{{6, 0}}));
  EXPECT_DOUBLE_EQ(cards().cardHeight(), 84);

  struct Case {
    ui::UIContentSizeCategory category;
    bool stacked;
  } cases[] = {{ui::UIContentSizeCategory::Large, false},
               {ui::UIContentSizeCategory::Large, true},
               {ui::UIContentSizeCategory::ExtraExtraLarge, false},
               {ui::UIContentSizeCategory::ExtraExtraLarge, true}};
  card.city()->name = std::string(40, 'W');
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ui::contentSizeCategoryName(c.category) << (c.stacked ? " stacked" : ""));
    ui::setCurrentContentSizeCategory(c.category);
    card.updateWeatherDisplayForCity();
    card.setStacksCardView(c.stacked);
    card.setNeedsLayout();
    card.layoutIfNeeded();
    const bool grows = c.category > ui::UIContentSizeCategory::Large;
    EXPECT_EQ(CityView::cardTextScales(), grows);
    // Under the status bar's room at the first card's top.
    const double timeBaseline = card.textTopMargin() + (grows ? subheadline(34) : 34);
    EXPECT_NEAR(time->frame().minX(), 16, 1e-9);
    EXPECT_NEAR(baseline(time), timeBaseline, 1e-6);
    EXPECT_NEAR(name->frame().minX(), 16, 1e-9);
    EXPECT_NEAR(baseline(name), timeBaseline + title(33), 1e-6);
    EXPECT_DOUBLE_EQ(CityView::cardHeight(c.stacked), (grows ? subheadline(51) + title(33) : 84) + (c.stacked ? title(45) : 0));
    if (c.stacked) {
      EXPECT_NEAR(temperature->frame().minX(), 16, 1e-9);
      EXPECT_NEAR(lastBaseline(temperature), lastBaseline(name) + title(45), 1e-6);
      EXPECT_LE(name->frame().maxX(), w - 16 + 1e-9);
      EXPECT_LT(name->actualScaleFactor(), 1);
    } else {
      EXPECT_NEAR(temperature->frame().maxX(), w - 16, 1e-9);
      EXPECT_NEAR(lastBaseline(temperature), card.bounds().height() - subheadline(17), 1e-6);
      EXPECT_NEAR(name->frame().maxX(), temperature->frame().minX() - 16, 1e-9);
      EXPECT_TRUE(name->isTruncated());
      EXPECT_DOUBLE_EQ(name->actualScaleFactor(), 1);
    }
  }
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
}

// Both the pages and the card list carry a shadow under the status bar across their
// width; a size change with the status bar hidden takes it away, one with the bar shown
// brings it back, and it keeps to the new width.
TEST_F(CardListSizeTest, TheStatusBarShadowFollowsTheStatusBarAcrossSizeChanges) {
  saveCities({"orv.harbourton", "orv.tessaly"});
  launch();
  showCards();
  WAAbstractCollectionViewController* controllers[] = {container().pageController(), &cards()};
  const ui::CGSize upright = windowSize();
  for (auto* c : controllers) {
    ASSERT_TRUE(c->statusBarShadow());
    EXPECT_DOUBLE_EQ(c->statusBarShadow()->alpha(), 1);
    EXPECT_EQ(c->statusBarShadow()->frame().origin, (ui::CGPoint{0, 0}));
    EXPECT_GT(c->statusBarShadow()->frame().height(), 0);
    EXPECT_FALSE(c->statusBarShadow()->isUserInteractionEnabled());
  }
  auto& app = ui::UIApplication::sharedApplication();
  struct Step {
    bool hidden;
    ui::CGSize size;
  } steps[] = {{true, turned(upright)}, {false, upright}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.hidden ? "hidden" : "shown");
    app.statusBarHidden = step.hidden;
    resize(step.size);
    for (auto* c : controllers) {
      SCOPED_TRACE(c->className());
      EXPECT_DOUBLE_EQ(c->statusBarShadow()->alpha(), step.hidden ? 0 : 1);
      EXPECT_DOUBLE_EQ(c->statusBarShadow()->frame().width(), c->view()->bounds().width());
    }
  }
}

// Under the test harness each new card's sky takes the next condition of a fixed cycle,
// counted across the whole process, instead of its city's; the pages keep their cities'.
TEST_F(CardListSizeTest, UnderTheTestHarnessCardSkiesCycleThroughTheSetConditions) {
  saveCities({"orv.harbourton", "orv.tessaly", "orv.corvane"});
  launch();
  driver->application().setLaunchedToTest(true);
  const std::vector<int> cycle = {3, 4, 19, 20, 25, 26, 28, 30, 34, 36, 39, 43};
  std::vector<std::shared_ptr<CityView>> cards;
  // Twice round the cities: more cards than cities, and the cycle goes on from card to card.
  for (int round = 0; round < 2; ++round) {
    for (const auto& city : container().cities()) {
      auto card = std::make_shared<CityView>(WAWeatherCityViewMode::Card);
      card->attach();
      card->setCity(city);
      cards.push_back(card);
    }
  }
  ASSERT_EQ(cards.size(), 6u);
  const auto first = std::find(cycle.begin(), cycle.end(), cards[0]->background()->condition());
  ASSERT_NE(first, cycle.end());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i]->background()->condition(), cycle[(std::size_t(first - cycle.begin()) + i) % cycle.size()]);
  }
  // A weather refresh keeps the card's sky; as a page it shows its city's condition.
  cards[0]->updateWeatherDisplayForCity();
  EXPECT_EQ(cards[0]->background()->condition(), *first);
  cards[0]->setMode(WAWeatherCityViewMode::Page);
  cards[0]->updateWeatherDisplayForCity();
  EXPECT_EQ(cards[0]->background()->condition(), cards[0]->city()->conditionCode);
  driver->application().setLaunchedToTest(false);
  // Without the harness a new card shows its city's sky.
  auto plain = std::make_shared<CityView>(WAWeatherCityViewMode::Card);
  plain->attach();
  plain->setCity(container().cities()[1]);
  EXPECT_EQ(plain->background()->condition(), container().cities()[1]->conditionCode);
  for (const auto& card : cards) card->setCity(nullptr);
  plain->setCity(nullptr);
}

// The key line fades in once the list has scrolled 20 points and out above that; with the
// status bar hidden, or while the list and the pages trade places, it stays away. A size
// change settles it for the new layout and gives it the new width.
TEST_F(CardListSizeTest, TheKeyLineFollowsTheListsScrolling) {
  saveCities({"orv.harbourton", "orv.tessaly", "orv.corvane"});
  launch();
  showCards();
  auto& list = *cards().listView();
  auto* line = cards().keyLine();
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->alpha(), 0);
  EXPECT_DOUBLE_EQ(line->frame().minY(), 20);
  EXPECT_DOUBLE_EQ(line->frame().height(), 0.5);
  for (const auto& [offset, shown] : std::vector<std::pair<double, bool>>{{19.5, false}, {20, true}, {60, true}, {5, false}}) {
    list.setContentOffset({0, offset});
    settle();
    EXPECT_DOUBLE_EQ(line->alpha(), shown ? 1 : 0) << offset;
  }
  driver->application().statusBarHidden = true;
  list.setContentOffset({0, 40});
  settle();
  EXPECT_DOUBLE_EQ(line->alpha(), 0);
  driver->application().statusBarHidden = false;

  list.setContentOffset({0, 45});
  settle();
  ASSERT_DOUBLE_EQ(line->alpha(), 1);
  ASSERT_TRUE(container().beginInteractiveTransition(false));
  EXPECT_DOUBLE_EQ(line->alpha(), 0);
  list.setContentOffset({0, 50});
  EXPECT_DOUBLE_EQ(line->alpha(), 0);
  container().endInteractiveTransition(false);
  driver->advance(1);
  ASSERT_EQ(container().transitionMode(), TransitionMode::None);

  // Turned with the list scrolled, the line is settled for the new layout.
  ASSERT_DOUBLE_EQ(line->alpha(), 0);
  resize(turned(windowSize()));
  ASSERT_GE(list.contentOffset().y, 20);
  EXPECT_DOUBLE_EQ(line->alpha(), 1);
  EXPECT_DOUBLE_EQ(line->frame().width(), windowSize().width);
}


// A flick on the card list carries it on past where the finger let go, to rest where the
// list's layout says; wherever it rests, a card that has run under the status bar loses
// its top at the bar's foot while its text keeps its place on the card, and a card below
// the bar shows whole.
TEST_F(CardListSizeTest, AFlickedListRestsWhereItsLayoutSaysAndCardsAreCutAtTheStatusBarsFoot) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor", "orv.ostrenby", "orv.parvella", "orv.tamsivar", "orv.corvino",
              "orv.brennoch", "orv.morwen"});
  launch();
  showCards();
  auto& list = *cards().listView();
  const double bar = ui::UIApplication::sharedApplication().statusBarFrame().height();
  ASSERT_GT(bar, 0);
  const double most = list.contentSize().height - list.bounds().height();
  ASSERT_GT(most, 200);
  auto screenRect = [](const ui::UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
  auto expectCardsCutAtTheBar = [&] {
    for (const auto& cell : cards().cells()) {
      SCOPED_TRACE(cell->city()->name);
      const ui::CGRect card = screenRect(*cell);
      if (card.maxY() <= bar) continue;
      ASSERT_TRUE(cell->cardMaskView() && cell->cardView());
      EXPECT_NEAR(screenRect(*cell->cardView()).minY(), card.minY() + cell->textTopMargin(), 1e-9);
      EXPECT_NEAR(screenRect(*cell->cardMaskView()).minY(), std::max(card.minY() + cell->textTopMargin(), bar), 1e-9);
    }
  };
  expectCardsCutAtTheBar();
  using P = ui::UITouchPhase;
  const double x = list.bounds().width() / 2;
  // 60 points up, the last 20 of them in a tenth of a second: 200 points a second.
  driver->window()->sendTouchSequence({{P::Began, {x, 500}, 1, 100, nullptr},
                                       {P::Moved, {x, 480}, 1, 100.05, nullptr},
                                       {P::Moved, {x, 460}, 1, 100.1, nullptr},
                                       {P::Ended, {x, 440}, 1, 100.2, nullptr}});
  settle();
  const ui::CGPoint carried = list.projectedContentOffset({0, 60}, {0, 200});
  ASSERT_GT(carried.y, 60);
  EXPECT_NEAR(list.contentOffset().y, cards().cardLayout().targetContentOffsetForProposedContentOffsetWithScrollingVelocity(carried, {0, 200}).y,
              1e-6);
  expectCardsCutAtTheBar();
  // A layout with a say of its own is obeyed: with a pivot card the same flick rests with
  // that card centred.
  list.setContentOffset({0, 0});
  settle();
  cards().cardLayout().pivotIndexPath = ui::NSIndexPath{0, 4};
  const double centred = cards().cardLayout().targetContentOffsetForProposedContentOffset({0, 0}).y;
  ASSERT_GT(centred, 0);
  ASSERT_NE(centred, carried.y);
  driver->window()->sendTouchSequence({{P::Began, {x, 500}, 1, 200, nullptr},
                                       {P::Moved, {x, 480}, 1, 200.05, nullptr},
                                       {P::Moved, {x, 460}, 1, 200.1, nullptr},
                                       {P::Ended, {x, 440}, 1, 200.2, nullptr}});
  settle();
  EXPECT_NEAR(list.contentOffset().y, centred, 1e-6);
  cards().cardLayout().pivotIndexPath.reset();
  for (const double offset : {10.0, 100.0, most}) {
    SCOPED_TRACE(offset);
    list.setContentOffset({0, offset});
    settle();
    expectCardsCutAtTheBar();
  }
  // Back at the top nothing is cut.
  list.setContentOffset({0, 0});
  settle();
  for (const auto& cell : cards().cells()) EXPECT_NEAR(cell->cardMaskView()->frame().minY(), cell->textTopMargin(), 1e-9);
}

// A card's sky rises with the card through the screen: (the card's top + 80 - the list's
// offset) over the screen's height, clamped to [0, 1], of 80 points, and drawn that much
// taller than the card. Reduce motion lowers the graphic quality: the rebuilt list's skies
// travel 150 points, which they do only if the quality is read again after the change.
TEST_F(CardListSizeTest, ACardsSkyRisesWithTheCardAndTravelsFurtherAtTheLowerGraphicQuality) {
  ClearGraphicQuality();
  saveCities({"orv.harbourton", "orv.tessaly", "orv.corvane", "orv.lindqvar", "orv.quellmoor"});
  launch();
  ASSERT_EQ(GraphicQuality(), 1);
  const double screenHeight = ui::UIScreen::mainScreen().bounds().height();
  auto expectSkies = [&](double travel, double wanted) {
    auto& list = *cards().listView();
    list.setContentOffset({0, wanted});
    settle();
    const double offset = list.contentOffset().y;
    for (const auto& cell : cards().cells()) {
      SCOPED_TRACE(cell->city()->name);
      ASSERT_TRUE(cell->background());
      const double share = std::clamp((cell->frame().minY() + 80 - offset) / screenHeight, 0.0, 1.0);
      EXPECT_NEAR(cell->background()->frame().minY(), -share * travel, 1e-9) << offset;
      EXPECT_DOUBLE_EQ(cell->background()->frame().height(), cell->frame().height() + travel);
    }
  };
  showCards();
  ASSERT_GE(cards().cells().size(), 5u);
  // The first card is well inside the screen, a card far below it is clamped at 1.
  expectSkies(80, 0);
  expectSkies(80, 150);
  EXPECT_LT(cards().cells().front()->parallaxOffset(), cards().cells().back()->parallaxOffset());

  driver->application().setReduceMotionEnabled(true);
  settle();
  EXPECT_EQ(GraphicQuality(), 0);
  showCards();
  expectSkies(150, 0);
  driver->application().setReduceMotionEnabled(false);
  settle();
  showCards();
  expectSkies(80, 40);
}


// Swiped halfway from one page to the next, the page leaving slides its header 75 points a
// page ahead and its body 32, the page coming in the same the other way; at rest both stand
// at 0 again.
TEST_F(WeatherAppTest, SwipedPagesSlideTheirHeadersAheadOfTheirBodies) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.ostrenby"});
  launch();
  auto* pages = container().pageController();
  ASSERT_EQ(pages->cells().size(), 3u);
  auto* pager = dynamic_cast<platform::ui::UIScrollView*>(pages->cells()[0]->superview());
  ASSERT_TRUE(pager);
  const double w = ui::UIScreen::mainScreen().bounds().width();
  auto headerX = [](CityView& page) { return page.headerView()->convertRectToView(page.headerView()->bounds(), &page).minX(); };
  struct Case {
    double at;                                  // the pager's offset, in pages
    double leavingHeader, leavingBody, comingHeader, comingBody;
  } cases[] = {{0.5, -38, -16, 37, 16}, {0.25, -19, -8, 56, 24}, {0, 0, 0, 75, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    pager->setContentOffset({c.at * w, 0});
    auto& leaving = *pages->cells()[0];
    auto& coming = *pages->cells()[1];
    EXPECT_DOUBLE_EQ(headerX(leaving), c.leavingHeader);
    EXPECT_DOUBLE_EQ(leaving.scrollView().frame().minX(), c.leavingBody);
    EXPECT_DOUBLE_EQ(headerX(coming), c.comingHeader);
    EXPECT_DOUBLE_EQ(coming.scrollView().frame().minX(), c.comingBody);
    // A new layout keeps the stagger.
    leaving.setNeedsLayout();
    leaving.layoutIfNeeded();
    EXPECT_DOUBLE_EQ(headerX(leaving), c.leavingHeader);
  }
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// The switch's spring: far over-damped, it rises from 0 without overshoot and only comes near
// 1, so the frame at the duration is what hands 1 and stops it.
TEST_F(WeatherAppTest, TheSpringRisesWithoutOvershootAndStopsOnTheOneItIsHanded) {
  WAAnimation curve;
  const std::tuple<float, float> points[] = {{0.0f, 0.0f}, {0.05f, 0.232f}, {0.1f, 0.5448f}, {0.25f, 0.942f}, {0.5f, 0.99890f}};
  for (const auto& [t, expected] : points) EXPECT_NEAR(curve.eval(t), expected, 5e-4) << t;
  curve.setAnimationDuration(0.5);
  EXPECT_NEAR(curve.progressForFraction(1), 0.99890f, 1e-5);
  EXPECT_LT(curve.progressForFraction(1), 1.0f);

  struct Recorder : WAAnimationDelegate {
    std::vector<std::string>* log;
    std::vector<double> seen;
    void animationDidUpdateProgress(WAAnimation& a, double p) override {
      seen.push_back(p);
      if (p >= 1) log->push_back(a.isRunning() ? "one while running" : "one after stopping");
    }
  };
  std::vector<std::string> log;
  auto recorder = std::make_shared<Recorder>();
  recorder->log = &log;
  auto spring = std::make_shared<WAAnimation>();
  spring->setDelegate(recorder);
  spring->setAnimationDuration(0.5);
  spring->start(0.5, [&log] { log.push_back("completed"); });
  driver->advance(1);
  ASSERT_FALSE(spring->isRunning());
  EXPECT_EQ(log, (std::vector<std::string>{"one while running", "completed"}));
  ASSERT_GE(recorder->seen.size(), 10u);
  EXPECT_DOUBLE_EQ(recorder->seen.front(), 0);
  EXPECT_DOUBLE_EQ(recorder->seen.back(), 1);
  EXPECT_TRUE(std::is_sorted(recorder->seen.begin(), recorder->seen.end()));
  EXPECT_LT(recorder->seen[recorder->seen.size() - 2], 1);

  // A delegate that goes away silences the reports; the spring still runs to its end.
  log.clear();
  recorder->seen.clear();
  spring->start(0.5, [&log] { log.push_back("completed"); });
  driver->advance(0.1);
  ASSERT_FALSE(recorder->seen.empty());
  recorder.reset();
  driver->advance(1);
  EXPECT_FALSE(spring->isRunning());
  EXPECT_EQ(log, std::vector<std::string>{"completed"});
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// The page bar's list button takes a finger that lands under its glyph anywhere up to the
// bar's bottom edge, not only on the 32 points it draws.
TEST_F(WeatherAppTest, TheListButtonTakesTouchesInItsGrownAreaAndOnlyThere) {
  WATouchButton small(ui::UIButtonType::Custom, {0, 0, 20, 20});
  small.setTouchSize({50, 100});
  const std::tuple<ui::CGPoint, bool> touches[] = {
      {{10, 50}, true}, {{10, -39}, true}, {{-14, 10}, true}, {{10, 61}, false}, {{-20, 10}, false}, {{40, 10}, false}};
  for (const auto& [p, inside] : touches) EXPECT_EQ(small.pointInside(p), inside) << p.x << "," << p.y;
  small.setTouchSize({0, 0});
  EXPECT_FALSE(small.pointInside({10, 25}));
  EXPECT_TRUE(small.pointInside({19, 19}));

  saveCities({"orv.harbourton", "orv.lindqvar"});
  launch();
  auto* button = driver->find("id:list-button");
  ASSERT_NE(button, nullptr);
  const ui::CGRect drawn = button->convertRectToView(button->bounds(), nullptr);
  const ui::CGRect bar = button->superview()->convertRectToView(button->superview()->bounds(), nullptr);
  ASSERT_GT(bar.maxY() - drawn.maxY(), 4);
  // Beside the button, past its 50-point-wide area, the bar keeps the touch; below its
  // glyph the button takes it.
  ASSERT_TRUE(driver->tapAt({drawn.midX() - 30, bar.maxY() - 2}));
  driver->advance(1);
  EXPECT_FALSE(container().isShowingCardList());
  ASSERT_TRUE(driver->tapAt({drawn.midX(), bar.maxY() - 2}));
  driver->advance(1);
  EXPECT_TRUE(container().isShowingCardList());
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

// While the cards hand over to a page, a drag of the pages still lands on that page, in
// either direction and whatever its speed; once the switch is over, drags page freely.
TEST_F(WeatherAppTest, ScrollsDuringTheSwitchToAPageEndOnThatPage) {
  saveCities(ids(4));
  launch();
  auto* pager = dynamic_cast<ui::UIScrollView*>(driver->find("id:pages"));
  ASSERT_NE(pager, nullptr);
  const double w = pager->bounds().width();
  ASSERT_GT(w, 0);
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  container().pageController()->setActiveCityIndex(2);
  ASSERT_TRUE(container().beginInteractiveTransition(false));
  EXPECT_EQ(container().pageController()->targetPage(), 2);
  // The pages shrink with the switch: a page is as wide as the pager is now.
  const double now = pager->bounds().width();
  const std::tuple<double, double> drags[] = {{now, 0}, {-now, 0}, {0.6 * now, 2000}, {-1.4 * now, -2000}};
  for (const auto& [dx, speed] : drags) {
    pager->dragBy(dx, 0, {speed, 0});
    EXPECT_DOUBLE_EQ(pager->contentOffset().x, 2 * now) << dx << " at " << speed;
  }
  container().endInteractiveTransition(true);
  driver->advance(1);
  ASSERT_FALSE(container().isShowingCardList());
  EXPECT_FALSE(container().pageController()->targetPage());
  pager->dragBy(w, 0, {0, 0});
  pager->dragBy(-w, 0, {0, 0});
  EXPECT_NE(pager->contentOffset().x, 2 * w);
}

}  // namespace
}  // namespace weather::testing

namespace weather::testing {
namespace {

TEST_F(WeatherAppTest, ThePageBarPlacesItsHairlineButtonsAndDotsByTheInsetAndTheSafeArea) {
  struct Case {
    bool rtl;
    ui::CGRect divider, list, provider;
  } cases[] = {
      {false, {20, 623, 335, 0.5}, {318, 638, 22, 15}, {35, 633.5, 24, 24}},
      // Mirrored: the list button near the leading edge, the provider's mark near the other.
      {true, {20, 623, 335, 0.5}, {35, 638, 22, 15}, {316, 633.5, 24, 24}},
  };
  for (const auto& c : cases) {
    const auto f = WAPageBarLayout(375, 667, 20, {22, 15}, c.rtl, 0.5);
    EXPECT_EQ(f.divider, c.divider) << c.rtl;
    EXPECT_EQ(f.listButton, c.list) << c.rtl;
    EXPECT_EQ(f.providerButton, c.provider) << c.rtl;
  }
  // Dots that fit are centred in the view; wider ones start past the provider's mark and
  // are centred in what is left before the list button.
  const ui::CGRect provider{35, 633.5, 24, 24}, list{318, 638, 22, 15};
  const std::tuple<double, ui::CGRect> dots[] = {{41, {167, 626, 41, 36}}, {200, {87.5, 626, 200, 36}},
                                                 {300, {38.5, 626, 300, 36}}};
  for (const auto& [width, frame] : dots) EXPECT_EQ(WAPageDotsFrame(375, 667, width, provider, list), frame) << width;

  // The running app places its own bar by the same rule.
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  auto* pages = container().pageController();
  ASSERT_NE(pages->providerButton(), nullptr);
  const auto bounds = pages->view()->bounds();
  const double bottom = pages->view()->safeAreaLayoutFrame().maxY();
  const WAWeatherCityViewLayoutOptions options(bounds.size, pages->view()->traitCollection());
  const auto want = WAPageBarLayout(bounds.width(), bottom, options.pageScrollViewInset, pages->listButton()->frame().size,
                                    false, 1 / std::max(1.0, ui::UIScreen::mainScreen().scale()));
  EXPECT_EQ(pages->bottomDivider()->frame(), want.divider);
  EXPECT_EQ(pages->listButton()->frame(), want.listButton);
  EXPECT_EQ(pages->providerButton()->frame(), want.providerButton);
  EXPECT_EQ(pages->pageDots()->frame(),
            WAPageDotsFrame(bounds.width(), bottom, pages->pageDots()->minimumWidth(), want.providerButton, want.listButton));
  EXPECT_EQ(pages->providerButton()->touchSize(), (ui::CGSize{50, 100}));
  // A finger just below the small mark opens the provider's page.
  const auto mark = pages->providerButton()->convertRectToView(pages->providerButton()->bounds(), nullptr);
  ASSERT_TRUE(driver->tapAt({mark.midX(), mark.maxY() + 6}));
  driver->advance(1);
  ASSERT_FALSE(driver->application().openedURLs().empty());
  EXPECT_EQ(driver->application().openedURLs().back(), kProviderAttributionURL);
  EXPECT_FALSE(container().isShowingCardList());
}

// The bar's glyphs are drawn as white shapes: white at the state's opacity where the glyph
// covers, clear where it does not, whatever colour it was drawn in.
TEST_F(WeatherAppTest, TheBarGlyphsAreWhiteSilhouettesAtTheirStatesOpacity) {
  const double scale = 2;
  auto glyph = ui::drawnImage(20, 10, scale, [](cairo_t* cr) {
    cairo_set_source_rgba(cr, 0.8, 0.1, 0.3, 1);
    cairo_rectangle(cr, 0, 0, 10, 10);  // the left half, opaque red
    cairo_fill(cr);
  });
  ASSERT_TRUE(glyph);
  // Opacity, mirrored, and the point (in the 10 x 5 point glyph) expected covered, then clear.
  const std::tuple<double, bool, double, double> cases[] = {{0.45, false, 2.5, 7.5}, {0.2, false, 2.5, 7.5}, {0.45, true, 7.5, 2.5}};
  for (const auto& [opacity, mirrored, coveredX, clearX] : cases) {
    auto s = WASilhouetteImage(*glyph, opacity, mirrored);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), glyph->size());
    const auto px = [&](double x) { return s->pixelAt(static_cast<int>(x * s->scale()), static_cast<int>(2.5 * s->scale())); };
    const auto covered = px(coveredX), clear = px(clearX);
    EXPECT_NEAR(covered.alpha, opacity, 0.01) << opacity << mirrored;
    EXPECT_NEAR(covered.red, 1, 0.02) << opacity << mirrored;
    EXPECT_NEAR(covered.green, 1, 0.02) << opacity << mirrored;
    EXPECT_NEAR(clear.alpha, 0, 0.01) << opacity << mirrored;
  }
  // The live buttons carry them for both states.
  saveCities({"orv.harbourton"});
  launch();
  for (auto* button : {container().pageController()->listButton(), container().pageController()->providerButton()}) {
    auto normal = button->backgroundImageForState(ui::UIControlStateNormal);
    auto lit = button->backgroundImageForState(ui::UIControlStateHighlighted);
    ASSERT_TRUE(normal && lit) << button->accessibilityIdentifier();
    double most = 0, mostLit = 0;
    for (int y = 0; y < normal->pixelHeight(); ++y)
      for (int x = 0; x < normal->pixelWidth(); ++x) {
        most = std::max(most, normal->pixelAt(x, y).alpha);
        mostLit = std::max(mostLit, lit->pixelAt(x, y).alpha);
      }
    EXPECT_NEAR(most, 0.45, 0.01) << button->accessibilityIdentifier();
    EXPECT_NEAR(mostLit, 0.2, 0.01) << button->accessibilityIdentifier();
  }
}

}  // namespace
// The cards stand where the list's layout puts them: touching, the first reaching under the
// status bar with its text below it, the footer after the last.
TEST_F(WeatherAppTest, TheCardListPlacesItsCardsAndFooterByItsLayout) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto& layout = cards->cardLayout();
  ASSERT_EQ(cards->installedLayout(), &layout);
  const double w = cards->listView()->bounds().width(), h = cards->cardHeight();
  EXPECT_EQ(cards->cells()[0]->frame(), (platform::ui::CGRect{0, 0, w, h + 20}));
  EXPECT_EQ(cards->cells()[2]->frame(), (platform::ui::CGRect{0, 2 * h + 20, w, h}));
  EXPECT_EQ(cards->cells()[0]->textTopMargin(), 20);
  EXPECT_EQ(cards->cells()[1]->textTopMargin(), 0);
  EXPECT_EQ(cards->listView()->contentSize().height, 3 * h + 20 + 114);
  // The first card's time keeps below the status bar; the second's stands as high in its card.
  auto* unitSwitch = driver->find("id:unit-switch");
  ASSERT_TRUE(unitSwitch);
  EXPECT_EQ(unitSwitch->superview()->frame().minY(), 3 * h + 20);
}

// Between a page and the cards the city's card grows into its page: half-way it is half as
// tall again, and the cards come to rest with it centred.
TEST_F(WeatherAppTest, ThePivotCardGrowsIntoItsPageAndComesToRestCentred) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor", "orv.ostrenby", "orv.parvella", "orv.tamsivar", "orv.corvino",
              "orv.brennoch", "orv.morwen"});
  launch();
  container().showCityAtIndex(5, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  ASSERT_TRUE(container().beginInteractiveTransition(true));
  ASSERT_TRUE(cards->isPivotTransitioning());
  auto* list = cards->listView();
  const double h = cards->cardHeight(), full = list->bounds().height();
  // At the start the pivot card is its page: the list's whole height, at the list's top.
  EXPECT_EQ(cards->cells()[5]->frame().height(), full);
  EXPECT_EQ(list->contentOffset().y, cards->cardLayout().frameForItem(5).minY());
  container().updateInteractiveTransition(0.5);
  EXPECT_NEAR(cards->cells()[5]->frame().height(), (full + h) / 2, 0.01);
  container().endInteractiveTransition(true);
  driver->advance(1);
  ASSERT_TRUE(container().isShowingCardList());
  EXPECT_FALSE(cards->isPivotTransitioning());
  EXPECT_EQ(cards->installedLayout(), &cards->cardLayout());
  EXPECT_FALSE(cards->cardLayout().pivotIndexPath);
  EXPECT_FALSE(cards->transitionCardLayout().pivotIndexPath);
  EXPECT_EQ(cards->cells()[5]->frame().height(), h);
  const double centred = cards->cells()[5]->frame().midY() - list->contentOffset().y;
  EXPECT_NEAR(centred, full / 2, 0.5);
}

// A lifted card rides in the placeholder over the others and goes back into the list when
// it drops.
TEST_F(WeatherAppTest, ALiftedCardRidesInThePlaceholder) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  container().showCardListFromCityAtIndex(0, false);
  driver->runUntilIdle();
  auto* cards = container().cardController();
  auto* window = driver->window();
  const auto f = cards->cells()[1]->frame();
  const platform::ui::CGPoint start = cards->listView()->convertPointToView({f.midX(), f.midY()}, nullptr);
  using P = platform::ui::UITouchPhase;
  window->sendTouchSequence({{P::Began, start, 1, 100, nullptr}, {P::Stationary, start, 1, 100.6, nullptr},
                             {P::Moved, {start.x, start.y + 20}, 1, 100.7, nullptr}});
  ASSERT_TRUE(cards->liftedCardIndex());
  auto* carrier = cards->draggedView();
  ASSERT_TRUE(carrier);
  EXPECT_EQ(carrier->superview(), cards->listView());
  ASSERT_EQ(carrier->cityView(), cards->cells()[*cards->liftedCardIndex()].get());
  EXPECT_EQ(carrier->cityView()->superview(), carrier);
  EXPECT_EQ(carrier->cityView()->frame(), carrier->bounds());
  EXPECT_EQ(cards->listView()->subviews().back().get(), carrier);
  EXPECT_TRUE(cards->isReordering());
  window->sendTouchSequence({{P::Moved, {start.x, start.y + 20}, 1, 100.8, nullptr}, {P::Ended, {start.x, start.y + 20}, 1, 100.82, nullptr}});
  driver->advance(1);
  EXPECT_FALSE(cards->draggedView());
  EXPECT_FALSE(cards->isReordering());
  for (const auto& cell : cards->cells()) EXPECT_EQ(cell->superview(), cards->listView());
}

// The page dots are drawn from two white glyphs, each drawn once for the process in its
// two strengths.
TEST_F(WeatherAppTest, ThePageDotsDrawTheirGlyphsOnceInTwoStrengths) {
  saveCities({"orv.harbourton", "orv.lindqvar", "orv.quellmoor"});
  launch();
  auto* dots = container().pageController()->pageDots();
  auto current = dots->pageIndicatorCurrentImageForPage(1);
  auto other = dots->pageIndicatorImageForPage(2);
  ASSERT_TRUE(current && other);
  EXPECT_EQ(dots->pageIndicatorCurrentImageForPage(2), current);
  EXPECT_NE(current, other);
  const int cx = current->pixelWidth() / 2, cy = current->pixelHeight() / 2;
  const auto strong = current->pixelAt(cx, cy), faint = other->pixelAt(cx, cy);
  EXPECT_NEAR(strong.alpha, 1.0, 0.02);
  EXPECT_NEAR(faint.alpha, 0.4, 0.02);
  EXPECT_NEAR(strong.red, 1.0, 0.02);
  // Drawing every page again makes nothing new; at most the four are ever kept.
  const auto kept = TabScrollIndicatorView::cachedIndicatorImageCount();
  dots->setNeedsDisplay();
  (void)driver->snapshot();
  EXPECT_EQ(TabScrollIndicatorView::cachedIndicatorImageCount(), kept);
  EXPECT_LE(kept, 4u);
  // Three 9-point glyphs and their two gaps of 7.
  EXPECT_EQ(dots->minimumWidth(), 3 * 9 + 2 * 7);
}

}  // namespace weather::testing
