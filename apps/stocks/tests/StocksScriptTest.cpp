// The stocks application driven by the runner's script steps, its own verbs included: the
// performance scenarios and the extended launch, the network's reachability as the
// observer reports it, and the background fetch that times out.
#include <algorithm>
#include <filesystem>

#include "apps/stocks/run/ScriptVerbs.h"
#include "apps/stocks/back/BackSide.h"
#include "apps/stocks/support/Effects.h"
#include "apps/stocks/tests/StocksTestSupport.h"
#include "platform/base/Files.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Runner.h"

namespace stocks::testing::stocks_script {
namespace {

namespace ps = platform::stocks;
namespace reach = platform::reachability;
using platform::ui::testing::StepResult;

class StocksScriptTest : public StocksAppTest {
 protected:
  void SetUp() override {
    StocksAppTest::SetUp();
    addStocksScriptVerbs();
  }
  void TearDown() override {
    StocksAppTest::TearDown();
    reach::SCNetworkReachabilitySetFlags(std::nullopt);
  }
  StepResult step(const std::string& line) {
    auto steps = platform::ui::testing::parseScript(line);
    if (!steps || steps->size() != 1) return {false, "unreadable: " + line};
    return platform::ui::testing::runStep(*driver, steps->front(), "");
  }
  bool windowIsLandscape() {
    const auto size = driver->window()->bounds().size;
    return size.width > size.height;
  }
};

TEST_F(StocksScriptTest, EachPerformanceScenarioRunsToItsEndAndReportsOnce) {
  writeList({"KVLT", "BRVN", "TSLR", "ZEPH"});
  launch();
  // The sides the flips showed, in order.
  std::vector<bool> sides;
  auto token = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDidFlipNotification, nullptr, [&](const platform::ui::NSNotification&) { sides.push_back(controller().showingBackside()); });
  struct Case {
    const char* line;
    const char* name;
    bool landscapeAfter;
  };
  for (const Case& c : {Case{"runtest testRotation iterations=3", "testRotation", true},
                        Case{"runtest swipeStockDetailPortrait", "swipeStockDetailPortrait", false},
                        Case{"runtest swipeStockDetailLandscape", "swipeStockDetailLandscape", true},
                        Case{"runtest flipWidget iterations=3", "flipWidget", false},
                        Case{"runtest scrollStocks iterations=4 offset=40", "scrollStocks", false}}) {
    SCOPED_TRACE(c.line);
    const std::size_t from = app().testEvents().size();
    const StepResult r = step(c.line);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, std::string("runtest ") + c.name + " -> finished " + c.name);
    const std::vector<std::string> events(app().testEvents().begin() + static_cast<long>(from), app().testEvents().end());
    EXPECT_EQ(events, (std::vector<std::string>{std::string("started ") + c.name, std::string("finished ") + c.name}));
    // The flip ends on the back side; the next scenario begins from there.
    EXPECT_EQ(windowIsLandscape(), c.landscapeAfter);
    if (std::string(c.name) == "flipWidget") {
      EXPECT_EQ(sides, (std::vector<bool>{true, false, true}));
      EXPECT_TRUE(controller().showingBackside());
      controller().setShowingBackside(false, false);
      driver->finishTransitions();
    }
  }
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_FALSE(app().launchedToTest());
}

TEST_F(StocksScriptTest, ScenariosRefuseWhatTheyCannotRun) {
  writeList({"KVLT"});
  launch();
  // Outside a launch for a test the scenarios are the platform's, which knows none.
  EXPECT_FALSE(app().runTest("flipWidget", {{"iterations", platform::Value(std::int64_t{1})}}));
  EXPECT_TRUE(app().testEvents().empty());
  EXPECT_FALSE(controller().showingBackside());
  struct Case {
    const char* line;
    const char* text;
  };
  for (const Case& c : {Case{"runtest noSuchScenario", "runtest noSuchScenario -> no such test"},
                        Case{"runtest flipWidget iterations", "runtest -> iterations is no KEY=N"},
                        Case{"runtest flipWidget iterations=2x", "runtest -> iterations=2x is no KEY=N"},
                        // An even count asks first for the side that shows: it fails at once.
                        Case{"runtest flipWidget iterations=2", "runtest flipWidget -> failed flipWidget (that side shows already)"}}) {
    const StepResult r = step(c.line);
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_FALSE(controller().showingBackside());
}

TEST_F(StocksScriptTest, ALaunchForATestIsReportedOnceItsThreeTasksAreDone) {
  writeList({"KVLT", "BRVN"});
  StocksApplication::setLaunchedForTest("launchStocks");
  launch();
  ASSERT_TRUE(app().launchedToTest());
  EXPECT_EQ(app().extendLaunchTest(), std::optional<std::string>("parseAndRenderData"));
  // The key figures draw with the screen.
  ASSERT_NE(driver->snapshot(), nullptr);
  ASSERT_TRUE(step("tap page-band").ok);
  ASSERT_TRUE(step("tap page-band").ok);
  ASSERT_TRUE(step("await news-list 20").ok);
  EXPECT_EQ(std::count(app().testEvents().begin(), app().testEvents().end(), "finished launchStocks"), 1);
  // Later tasks, repeated or all at once, report nothing more.
  app().finishedExtendedLaunchTask(kLaunchTasksComplete);
  finishedExtendedLaunchTask(kLaunchTaskChart);
  EXPECT_EQ(app().testEvents(), std::vector<std::string>{"finished launchStocks"});
}

TEST_F(StocksScriptTest, OnlyALaunchForATestKeepsTheServersWholeAnswersAsOfflineData) {
  for (bool forTest : {false, true}) {
    SCOPED_TRACE(forTest ? "for a test" : "ordinary");
    if (forTest) {  // a fresh launch
      TearDown();
      SetUp();
      StocksApplication::setLaunchedForTest("launchStocks");
    }
    std::error_code ec;
    std::filesystem::remove_all(ps::QuoteClient::offlineDataDirectory(), ec);
    server->answer("/v1/news", 500, "no news today");
    writeList({"KVLT", "BRVN"});
    launch();
    EXPECT_EQ(ps::QuoteClient::shouldGenerateOfflineData(), forTest);
    const auto quotes = ps::QuoteClient::offlineDataFile("Quote", "/v1/quotes", {{"symbols", "KVLT,BRVN"}});
    const auto news = ps::QuoteClient::offlineDataFile("News", "/v1/news", {{"symbol", "KVLT"}});
    ASSERT_EQ(std::filesystem::exists(quotes), forTest);
    EXPECT_GT(asked("/v1/news"), 0u);
    EXPECT_FALSE(std::filesystem::exists(news));  // a failed request keeps nothing
    if (!forTest) {
      EXPECT_FALSE(std::filesystem::exists(ps::QuoteClient::offlineDataDirectory()));
      continue;
    }
    const auto bytes = platform::files::readFile(quotes);
    ASSERT_TRUE(bytes);
    const auto record = nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(record["query"]["symbols"], "KVLT,BRVN");
    EXPECT_EQ(record["answer"], nlohmann::json::parse(kQuotes));
    // A hostile symbol names no path: the file stays in the directory, with a short name.
    const auto hostile = ps::QuoteClient::offlineDataFile("Lookup", "/v1/quotes", {{"symbols", "../../" + std::string(10240, 'A')}});
    EXPECT_EQ(hostile.parent_path(), ps::QuoteClient::offlineDataDirectory());
    EXPECT_LT(hostile.filename().string().size(), 40u);
  }
}

TEST_F(StocksScriptTest, AnOrdinaryLaunchRecordsNoLaunchTime) {
  writeList({"KVLT"});
  launch();
  ASSERT_NE(driver->snapshot(), nullptr);
  app().finishedExtendedLaunchTask(kLaunchTasksComplete);
  EXPECT_FALSE(app().extendLaunchTest());
  EXPECT_TRUE(app().testEvents().empty());
}

// The pager's three pages in screen order, by name.
std::vector<std::string> pageOrder(StocksViewController& front) {
  std::vector<std::string> names;
  for (auto* page : front.scrollViewSubviews()) {
    names.push_back(page == front.infoView() ? "info" : page == front.chartView() ? "chart" : page == front.newsView() ? "news" : "?");
  }
  return names;
}

TEST_F(StocksScriptTest, ThePagerKeepsTheCurrentPageInTheMiddleInBothDirections) {
  using Order = std::vector<std::string>;
  struct Case {
    bool rtl;
    Order orders[3];  // for pages 0, 1, 2
    double towardsNext;  // the drag (content movement) that shows the next page
  };
  for (const Case& c : {Case{false, {{"news", "info", "chart"}, {"info", "chart", "news"}, {"chart", "news", "info"}}, 250},
                        Case{true, {{"chart", "info", "news"}, {"news", "chart", "info"}, {"info", "news", "chart"}}, -250}}) {
    SCOPED_TRACE(c.rtl ? "right to left" : "left to right");
    if (c.rtl) {  // a fresh launch
      TearDown();
      SetUp();
    }
    driver->application().setUserInterfaceLayoutDirection(c.rtl ? platform::ui::UIUserInterfaceLayoutDirection::RightToLeft
                                                                 : platform::ui::UIUserInterfaceLayoutDirection::LeftToRight);
    writeList({"KVLT", "BRVN"});
    launch();
    const double w = front().scrollView()->bounds().width();
    ASSERT_GT(w, 0);
    for (long page : {0L, 1L, 2L}) {
      front().setCurrentPageIndex(page);
      EXPECT_EQ(pageOrder(front()), c.orders[page]);
      EXPECT_EQ(front().currentPageIndex(), page);
      EXPECT_EQ(front().scrollView()->contentOffset().x, w);
    }
    // An index past the pages changes nothing, not even the page indicator.
    front().setCurrentPageIndex(3);
    EXPECT_EQ(front().currentPageIndex(), 2);
    EXPECT_EQ(front().statusView()->currentPage(), 2);
    // On from the news page: the info page, back in the middle, news before it.
    // (The finger's drag: the news page under it is a table of its own, which the runner's
    // touches would reach first.)
    front().scrollView()->dragBy(c.towardsNext, 0);
    driver->runUntilIdle();
    EXPECT_EQ(front().currentPageIndex(), 0);
    EXPECT_EQ(pageOrder(front()), c.orders[0]);
    EXPECT_EQ(front().scrollView()->contentOffset().x, w);
    EXPECT_EQ(front().statusView()->currentPage(), 0);
    // The status bar's band pages on by animation, and the pager settles on one page width.
    ASSERT_TRUE(step("tap page-band").ok);
    driver->finishTransitions();
    EXPECT_EQ(front().currentPageIndex(), 1);
    EXPECT_EQ(front().scrollView()->contentOffset().x, w);
  }
}

TEST_F(StocksScriptTest, ASizeChangeAppliesItsLayoutInTheAnimationAndThenReCentresThePager) {
  writeList({"KVLT", "BRVN"});
  launch();
  front().setCurrentPageIndex(kDetailNews);
  EXPECT_FALSE(front().backdropView()->isHidden());
  EXPECT_EQ(front().backdropView()->frame(), front().scrollView()->frame());
  EXPECT_EQ(front().backdropView()->style(), platform::ui::UIBackdropView::kStyleDarkTranslucent);
  ASSERT_TRUE(step("rotate landscape").ok);
  EXPECT_TRUE(front().isShowingFullScreenChart());
  EXPECT_FALSE(front().isAnimatingRotation());
  EXPECT_TRUE(front().backdropView()->isHidden());
  // A tap on the chart: the regular landscape layout is applied at once, inside the
  // animation, and the pager is re-centred only once it has ended.
  ASSERT_TRUE(driver->tap("id:chart-area"));
  EXPECT_FALSE(front().isShowingFullScreenChart());
  EXPECT_TRUE(front().isAnimatingRotation());
  driver->finishTransitions();
  EXPECT_FALSE(front().isAnimatingRotation());
  EXPECT_FALSE(front().backdropView()->isHidden());
  EXPECT_EQ(front().currentPageIndex(), kDetailNews);
  EXPECT_EQ(pageOrder(front()), (std::vector<std::string>{"chart", "news", "info"}));
  EXPECT_EQ(front().scrollView()->contentOffset().x, front().scrollView()->bounds().width());
  ASSERT_TRUE(step("rotate portrait").ok);
  EXPECT_EQ(front().currentPageIndex(), kDetailNews);
  EXPECT_EQ(front().scrollView()->contentOffset().x, front().scrollView()->bounds().width());
  // A change to the size and layout in use has no phase: nothing is held or moved.
  platform::ui::UIViewControllerTransitionCoordinator same(true, platform::ui::UIModalPresentationStyle::FullScreen, nullptr, nullptr);
  const auto frame = front().newsView()->frame();
  front().viewWillTransitionToSize(front().view()->bounds().size, same);
  EXPECT_FALSE(front().isAnimatingRotation());
  EXPECT_EQ(front().newsView()->frame(), frame);
}

// The chart in use goes through the display mode's steps with the transition, its two
// neighbours hidden meanwhile; at the end they take the mode in one go and show again.
TEST_F(StocksScriptTest, TheChartsTakeTheTransitionsDisplayModeInStepsAndTwoTapsReturn) {
  using Mode = platform::stocks::StockChartDisplayMode;
  writeList({"KVLT", "BRVN", "TSLR"});
  launch();
  ASSERT_TRUE(step("rotate landscape").ok);
  ASSERT_TRUE(front().isShowingFullScreenChart());
  for (const auto& chart : front().chartViews()) {
    EXPECT_EQ(chart->displayMode(), Mode::FullScreen);
    EXPECT_FALSE(chart->isHidden());
    EXPECT_FALSE(chart->transitionDisplayMode().has_value());
  }
  EXPECT_NE(front().chartViews().front()->stock(), nullptr);
  struct Tap {
    bool fullScreenAfter;
    Mode mode;
  };
  for (const Tap& t : {Tap{false, Mode::Regular}, Tap{true, Mode::FullScreen}}) {
    SCOPED_TRACE(t.fullScreenAfter ? "back to full screen" : "to the regular layout");
    if (!front().isShowingFullScreenChart()) front().setCurrentPageIndex(kDetailChart);
    ASSERT_TRUE(driver->tap("id:chart-area"));
    // Inside the animation: the chart in use has taken the mode, its transition not over;
    // the neighbours wait hidden.
    ASSERT_TRUE(front().isAnimatingRotation());
    EXPECT_EQ(front().chartView()->displayMode(), t.mode);
    EXPECT_EQ(front().chartView()->transitionDisplayMode(), std::optional<Mode>(t.mode));
    EXPECT_TRUE(front().chartViews().front()->isHidden());
    EXPECT_TRUE(front().chartViews().back()->isHidden());
    driver->finishTransitions();
    EXPECT_FALSE(front().isAnimatingRotation());
    EXPECT_EQ(front().isShowingFullScreenChart(), t.fullScreenAfter);
    for (const auto& chart : front().chartViews()) {
      EXPECT_EQ(chart->displayMode(), t.mode);
      EXPECT_FALSE(chart->isHidden());
      EXPECT_FALSE(chart->transitionDisplayMode().has_value());
    }
  }
}

// The full-screen charts' stocks, left to right.
std::vector<std::string> chartStocks(StocksViewController& front) {
  std::vector<std::string> symbols;
  for (const auto& chart : front.chartViews()) symbols.push_back(chart->stock() ? chart->stock()->symbol() : "-");
  return symbols;
}

// The chart in use grows into the whole window inside the animation, in the detail pager it
// already stands in; its neighbours join the pager either side of it only once the
// animation has ended, on the black backdrop.
TEST_F(StocksScriptTest, TheChartGrowsIntoTheWholeWindowInsideTheAnimationAndItsNeighboursJoinAfter) {
  writeList({"KVLT", "BRVN", "TSLR"});
  launch();
  ASSERT_TRUE(step("rotate landscape").ok);
  ASSERT_TRUE(driver->tap("id:chart-area"));  // to the regular layout
  driver->finishTransitions();
  ASSERT_FALSE(front().isShowingFullScreenChart());
  front().setCurrentPageIndex(kDetailChart);
  driver->runUntilIdle();
  auto* pager = front().scrollView();
  auto* chart = front().chartView();
  ASSERT_EQ(chart->superview(), pager);
  EXPECT_LT(pager->frame().height(), front().view()->bounds().height());
  for (const auto& neighbour : {front().chartViews().front(), front().chartViews().back()}) {
    EXPECT_EQ(neighbour->superview(), nullptr);
    EXPECT_EQ(neighbour->stock(), nullptr);
  }
  ASSERT_TRUE(driver->tap("id:chart-area"));
  // Inside the animation: the same chart, in the same pager, now over the whole window.
  ASSERT_TRUE(front().isAnimatingRotation());
  EXPECT_TRUE(front().isShowingFullScreenChart());
  EXPECT_EQ(front().chartView(), chart);
  EXPECT_EQ(chart->superview(), pager);
  EXPECT_EQ(pager->frame(), front().view()->bounds());
  const double w = pager->bounds().width();
  EXPECT_EQ(chart->frame(), (platform::ui::CGRect{w, 0, w, pager->bounds().height()}));
  EXPECT_EQ(pager->contentOffset().x, w);
  EXPECT_FALSE(front().backdropView()->isHidden());  // kept while the window changes
  for (const auto& neighbour : {front().chartViews().front(), front().chartViews().back()}) {
    EXPECT_TRUE(neighbour->isHidden());
    EXPECT_EQ(neighbour->superview(), nullptr);
  }
  driver->finishTransitions();
  ASSERT_FALSE(front().isAnimatingRotation());
  EXPECT_TRUE(front().backdropView()->isHidden());
  EXPECT_TRUE(front().infoView()->isHidden());
  EXPECT_TRUE(front().newsView()->isHidden());
  EXPECT_EQ(chartStocks(front()), (std::vector<std::string>{"TSLR", "KVLT", "BRVN"}));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = front().chartViews()[i];
    EXPECT_EQ(c->superview(), pager);
    EXPECT_FALSE(c->isHidden());
    EXPECT_EQ(c->frame().minX(), static_cast<double>(i) * w);
  }
  const auto& siblings = front().view()->subviews();
  const auto at = [&](const platform::ui::UIView* v) {
    return std::find_if(siblings.begin(), siblings.end(), [v](const auto& s) { return s.get() == v; }) - siblings.begin();
  };
  EXPECT_EQ(front().blackView()->alpha(), 1);
  EXPECT_EQ(front().blackView()->frame(), front().view()->bounds());
  EXPECT_EQ(at(front().blackView()) + 1, at(pager));
  // And back: the neighbours leave the pager, the detail pages show again on the chart.
  ASSERT_TRUE(driver->tap("id:chart-area"));
  driver->finishTransitions();
  EXPECT_FALSE(front().isShowingFullScreenChart());
  EXPECT_EQ(front().currentPageIndex(), kDetailChart);
  EXPECT_FALSE(front().infoView()->isHidden());
  EXPECT_FALSE(front().newsView()->isHidden());
  EXPECT_EQ(front().blackView()->alpha(), 0);
  for (const auto& neighbour : {front().chartViews().front(), front().chartViews().back()}) {
    EXPECT_EQ(neighbour->superview(), nullptr);
  }
}

// Upright, the window's safe area decides the layout: the strip the system keeps at the
// top beyond the status bar, and the one at the foot, are left out.
TEST_F(StocksScriptTest, TurnedUprightTheLayoutIsForTheWindowsSafeArea) {
  TearDown();
  driverOptions.screen = {375, 812};
  SetUp();
  writeList({"KVLT"});
  launch();
  ASSERT_TRUE(step("rotate landscape").ok);
  driver->window()->setWindowSafeAreaInsets(platform::ui::UIEdgeInsets{44, 0, 34, 0});
  ASSERT_TRUE(step("rotate portrait").ok);
  ASSERT_NE(front().currentLayout(), nullptr);
  // 812 less 44 and 34, with the status bar's 20 kept, as the layouts keep it themselves.
  EXPECT_EQ(front().currentLayout()->size, (platform::ui::CGSize{375, 754}));
  EXPECT_EQ(front().currentLayout()->arrangement, ps::StocksLayout::Arrangement::ThreePages);
  EXPECT_EQ(front().chartView()->displayMode(), ps::StockChartDisplayMode::Regular);
  EXPECT_FALSE(front().chartView()->transitionDisplayMode().has_value());
  driver->window()->setWindowSafeAreaInsets(std::nullopt);
}


TEST_F(StocksScriptTest, TheFullScreenChartPagesThroughTheStocksAndWrapsRound) {
  using Symbols = std::vector<std::string>;
  struct Case {
    bool rtl;
    double towardsNext;  // the drag (content movement) that shows the next stock
    Symbols atStart, afterNext, afterTwoBack;
  };
  for (const Case& c : {Case{false, 400, {"ZEPH", "KVLT", "BRVN"}, {"KVLT", "BRVN", "TSLR"}, {"TSLR", "ZEPH", "KVLT"}},
                        Case{true, -400, {"BRVN", "KVLT", "ZEPH"}, {"TSLR", "BRVN", "KVLT"}, {"KVLT", "ZEPH", "TSLR"}}}) {
    SCOPED_TRACE(c.rtl ? "right to left" : "left to right");
    if (c.rtl) {  // a fresh launch
      TearDown();
      SetUp();
    }
    driver->application().setUserInterfaceLayoutDirection(c.rtl ? platform::ui::UIUserInterfaceLayoutDirection::RightToLeft
                                                                 : platform::ui::UIUserInterfaceLayoutDirection::LeftToRight);
    writeList({"KVLT", "BRVN", "TSLR", "ZEPH"});
    launch();
    ASSERT_EQ(controller().selectedStock()->symbol(), "KVLT");
    // In the regular layout the neighbour charts hold no stock and ask for nothing.
    EXPECT_EQ(chartStocks(front()), (Symbols{"-", "KVLT", "-"}));
    ASSERT_TRUE(step("rotate landscape").ok);
    ASSERT_TRUE(front().isShowingFullScreenChart());
    settle();
    // The detail pager has the window, its pages the three charts.
    auto* pager = front().scrollView();
    EXPECT_EQ(pager->frame(), front().view()->bounds());
    for (const auto& chart : front().chartViews()) EXPECT_EQ(chart->superview(), pager);
    const double w = pager->bounds().width();
    ASSERT_GT(w, 0);
    EXPECT_EQ(chartStocks(front()), c.atStart);
    EXPECT_EQ(pager->contentOffset().x, w);
    for (const auto& chart : front().chartViews()) {  // each has loaded its own series
      ASSERT_TRUE(chart->chartData().has_value());
      EXPECT_EQ(chart->chartData()->symbol, chart->stock()->symbol());
    }

    // A finger's drag across the chart, as the runner's script makes it.
    ASSERT_TRUE(step("drag detail-pager " + std::to_string(static_cast<int>(-c.towardsNext)) + " 0").ok);
    settle();
    EXPECT_EQ(chartStocks(front()), c.afterNext);
    EXPECT_EQ(front().chartView()->stock()->symbol(), "BRVN");
    EXPECT_EQ(controller().selectedStock()->symbol(), "BRVN");
    EXPECT_EQ(groupFile().get(ps::kSelectedSymbolKey).stringValue(), "BRVN");
    EXPECT_EQ(pager->contentOffset().x, w);  // back in the middle, the chart seen did not move
    EXPECT_EQ(front().chartView()->frame().minX(), w);

    pager->dragBy(-c.towardsNext, 0);
    pager->dragBy(-c.towardsNext, 0);
    settle();
    EXPECT_EQ(chartStocks(front()), c.afterTwoBack);  // past the list's start to its end
    EXPECT_EQ(controller().selectedStock()->symbol(), "ZEPH");
    EXPECT_EQ(pager->contentOffset().x, w);

    // Only the chart in use leaves the full-screen chart; the regular layout shows its stock.
    ASSERT_TRUE(driver->tap("id:chart-area"));
    driver->finishTransitions();
    EXPECT_FALSE(front().isShowingFullScreenChart());
    EXPECT_EQ(front().chartView()->stock()->symbol(), "ZEPH");
    EXPECT_EQ(front().chartView()->superview(), front().scrollView());
    EXPECT_EQ(front().listView()->selectedStock()->symbol(), "ZEPH");
  }
}

TEST_F(StocksScriptTest, AStockByOffsetWrapsAndIsNoneWithoutAListOrASelection) {
  writeList({"KVLT"});
  launch();
  for (long offset : {-2L, -1L, 0L, 1L, 2L, 7L}) {
    ASSERT_NE(front().stockWithOffset(offset), nullptr) << offset;
    EXPECT_EQ(front().stockWithOffset(offset)->symbol(), "KVLT") << offset;
  }
  front().listView()->setSelectedStock(nullptr);
  EXPECT_EQ(front().stockWithOffset(1), nullptr);
  EXPECT_EQ(front().stockWithOffset(-1), nullptr);
  controller().setShowingBackside(true, false);
  driver->finishTransitions();
  ASSERT_TRUE(driver->tap("id:delete:KVLT"));
  EXPECT_EQ(front().stockWithOffset(0), nullptr);
  EXPECT_EQ(front().stockWithOffset(-1), nullptr);
}

TEST_F(StocksScriptTest, AnIntervalChosenOnTheFullScreenChartReachesItsNeighboursAndTheWatchOnce) {
  writeList({"KVLT", "BRVN", "TSLR"});
  launch();
  ASSERT_TRUE(step("rotate landscape").ok);
  settle();
  const auto syncs = ps::StocksWatchPreferences::sharedPreferences().syncCount();
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  settle();
  for (const auto& chart : front().chartViews()) {
    EXPECT_EQ(chart->selectedInterval(), 5);
    ASSERT_TRUE(chart->chartData().has_value()) << chart->stock()->symbol();
    EXPECT_EQ(chart->chartData()->interval, 5) << chart->stock()->symbol();
  }
  EXPECT_EQ(groupFile().get(ps::kSelectedChartIntervalDefaultsKey).int64Value(-1), 5);
  EXPECT_EQ(ps::StocksWatchPreferences::sharedPreferences().syncCount(), syncs + 1);
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  settle();
  EXPECT_EQ(ps::StocksWatchPreferences::sharedPreferences().syncCount(), syncs + 1);
}

TEST_F(StocksScriptTest, AFirmPressPreviewsOnlyWebLinksAndOpensOnlyWhenPressedFurther) {
  writeList({"KVLT"});
  launch();
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  struct Case {
    const char* line;
    bool ok;
    const char* text;
    std::vector<std::string> effects;  // what the effects record holds after the step
  };
  const std::string page = "https://news.orvek.invalid/KVLT/1";
  for (const Case& c : {Case{"firmpress \"news:A hostile link\"", true, "firmpress news:A hostile link -> no preview", {}},
                        Case{"firmpress \"news:A local file\"", true, "firmpress news:A local file -> no preview", {}},
                        Case{"firmpress commit", false, "firmpress commit -> FAILED (nothing previewed)", {}},
                        Case{"firmpress \"news:Kavalt opens a plant\"", true,
                             "firmpress news:Kavalt opens a plant -> previewed Kavalt opens a plant", {"browser " + page}},
                        Case{"firmpress -", true, "firmpress - -> ok", {"browser " + page}},
                        Case{"firmpress \"news:Kavalt opens a plant\"", true,
                             "firmpress news:Kavalt opens a plant -> previewed Kavalt opens a plant",
                             {"browser " + page, "browser " + page}},
                        Case{"firmpress commit", true, "firmpress commit -> ok",
                             {"browser " + page, "browser " + page, "opened " + page}},
                        Case{"firmpress news:nothing", false, "firmpress news:nothing -> FAILED (no such row)",
                             {"browser " + page, "browser " + page, "opened " + page}}}) {
    const StepResult r = step(c.line);
    EXPECT_EQ(r.ok, c.ok) << c.line;
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(recordedEffects(), c.effects) << c.line;
  }
  EXPECT_EQ(driver->application().openedURLs(), std::vector<std::string>{page});
}

TEST_F(StocksScriptTest, TheActivityIndicatorGoesOnceASlowChartHasLoaded) {
  writeList({"KVLT"});
  launch();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ChartDelay", platform::Value(2.0), ps::kStocksServiceDomain));
  ASSERT_TRUE(defaults.synchronize(ps::kStocksServiceDomain));
  // Loaded from the server again, not from the run's chart cache.
  ps::StockManager::sharedManager().clearCachedChartData();
  front().chartView()->reloadData();
  controller().updateLoadingStatus();
  EXPECT_TRUE(driver->application().networkActivityIndicatorVisible);
  driver->advance(2.5);
  settle();
  EXPECT_FALSE(front().chartView()->isLoading());
  EXPECT_FALSE(driver->application().networkActivityIndicatorVisible);
  ASSERT_TRUE(defaults.setAppValue("ChartDelay", platform::Value(), ps::kStocksServiceDomain));
  ASSERT_TRUE(defaults.synchronize(ps::kStocksServiceDomain));
}

TEST_F(StocksScriptTest, ReachabilityNoticesApplyOnlyTheLastWithinTheDebounce) {
  writeList({"KVLT"});
  launch();
  server->setBehaviour(platform::testing::HttpsServer::Behaviour::Never, "/v1/quotes");
  controller().updateStockDataForAllStocks(true, {});
  ASSERT_TRUE(ps::StockUpdateManager::sharedManager().isLoading());
  // Lost and found again at once: the loads go on.
  ASSERT_EQ(step("reachability off on").text, "reachability off on -> ok");
  driver->advance(0.3);
  EXPECT_TRUE(ps::StockUpdateManager::sharedManager().isLoading());
  // Found and lost: the loads fail.
  ASSERT_TRUE(step("reachability on off").ok);
  driver->advance(0.1);
  EXPECT_TRUE(ps::StockUpdateManager::sharedManager().isLoading());
  driver->advance(0.2);
  EXPECT_FALSE(ps::StockUpdateManager::sharedManager().isLoading());
  // Back again: what the loss cancelled loads anew.
  ASSERT_TRUE(step("reachability on").ok);
  driver->advance(0.3);
  EXPECT_TRUE(ps::StockUpdateManager::sharedManager().isLoading());
  EXPECT_FALSE(step("reachability sideways").ok);
}

TEST_F(StocksScriptTest, ThePickerSaysTheNetworkIsGoneAndSearchesAgainWhenItIsBack) {
  writeList({"KVLT"});
  launch();
  controller().showStockPickerAnimated(false);
  driver->finishTransitions();
  auto& picker = *controller().backSideViewController()->pickerViewController();
  ASSERT_TRUE(step("type search zeph").ok);
  ASSERT_TRUE(step("reachability off").ok);
  EXPECT_EQ(picker.prompt(), "Network unavailable.");
  const auto before = asked("/v1/search");
  ASSERT_TRUE(step("reachability on").ok);
  ASSERT_TRUE(step("await match:ZEPH 20").ok);
  EXPECT_GT(asked("/v1/search"), before);
}

TEST_F(StocksScriptTest, ABackgroundFetchTheServerNeverAnswersFailsOnceAtItsTimeOut) {
  writeList({"KVLT"});
  launch();
  server->setBehaviour(platform::testing::HttpsServer::Behaviour::Never, "/v1/news");
  const StepResult r = step("fetch 20");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "fetch -> failed");
  EXPECT_FALSE(app().isFetchPending());
}

TEST_F(StocksScriptTest, GoingToTheBackgroundKeepsTheScreenAsTheDefaultImage) {
  writeList({"KVLT"});
  launch();
  const auto path = ui::UIApplication::defaultImagePath(ps::kStocksAppIdentifier, kDefaultImageName);
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  const StepResult r = step("background");
  EXPECT_TRUE(r.ok) << r.text;
  auto bytes = platform::files::readFile(path);
  ASSERT_TRUE(bytes) << path;
  auto image = ui::UIImage::imageWithPNGData(std::string(bytes->begin(), bytes->end()), 1);
  ASSERT_TRUE(image);
  const double scale = ui::UIScreen::mainScreen().scale();
  EXPECT_EQ(image->size().width, driver->window()->bounds().size.width * scale);
  EXPECT_EQ(image->size().height, driver->window()->bounds().size.height * scale);
}

}  // namespace
}  // namespace stocks::testing::stocks_script
