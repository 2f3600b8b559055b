/*
 * Tests what the user sees: the front side with its list, key figures, news, chart and status bar,
 * the back side with its search, and the layouts for different windows. Most tests write a list,
 * launch the app and work it through the driver; a few build a single view and draw or lay it out
 * alone. They read the result from the views, the group file, the request counts and the recorded
 * effects. Locale, time zone, text size and screen belong to the process, so a test that changes
 * one puts it back before it ends.
 */
#include "apps/stocks/back/BackSide.h"
#include "apps/stocks/front/FrontViews.h"
#include "apps/stocks/support/Effects.h"
#include "apps/stocks/tests/StocksTestSupport.h"
#include "platform/stocks/StocksListTableViewCell.h"
#include "platform/stocks/Formatting.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace stocks::testing::stocks_screens {
namespace {

namespace ps = platform::stocks;
using platform::Value;

// Gives null both when no view has the id and when the view found is not a list cell, so callers
// check the result before reading from it.
ps::StocksListTableViewCell* cellOf(platform::ui::testing::AppDriver& d, const std::string& symbol) {
  return dynamic_cast<ps::StocksListTableViewCell*>(d.find("id:row:" + symbol));
}

TEST_F(StocksAppTest, TheOldPercentChoiceBecomesTheStoredRowDataType) {
  writeList({"KVLT"}, platform::Dictionary{{ps::kShowsPercentKey, Value(true)}});
  launch();
  EXPECT_EQ(front().listView()->rowDataType(), ps::kRowDataPercentChange);
  // The old key is removed once its choice has moved to the new one, so the two cannot disagree
  // later.
  EXPECT_FALSE(groupFile().contains(ps::kShowsPercentKey));
  // Percent change is stored as 0, so the fallback is -1: a missing key would otherwise pass for
  // the right value.
  EXPECT_EQ(groupFile().get(ps::kRowDataTypeKey).int64Value(-1), 0);
  // The next activation reads the same choice back.
  front().listView()->loadRowDataType();
  EXPECT_EQ(front().listView()->rowDataType(), ps::kRowDataPercentChange);
}

TEST_F(StocksAppTest, TappingAValueBoxCyclesTheColumnForTheWholeListAndStoresIt) {
  writeList({"KVLT", "BRVN"});
  launch();
  EXPECT_EQ(front().listView()->rowDataType(), ps::kRowDataPriceChange);  // nothing stored: price change
  // Showing the default does not store it; the key appears with the first tap.
  EXPECT_FALSE(groupFile().contains(ps::kRowDataTypeKey));
  // The order of the cycle from the default: market value, percent change, then back to price
  // change. BRVN is tapped while KVLT is read, which shows that the column changes for the whole
  // list.
  const std::vector<std::pair<long, std::string>> expected = {{ps::kRowDataMarketCap, "48.2B"},
                                                              {ps::kRowDataPercentChange, "+1.25%"},
                                                              {ps::kRowDataPriceChange, "+1.25"}};
  for (const auto& [type, text] : expected) {
    ASSERT_TRUE(driver->tap("id:box:BRVN"));
    // The new text fades in, so time has to pass before the cell is read. The alpha of 1.0 checked
    // below shows that the fade ran to its end.
    driver->advance(1);
    driver->finishTransitions();
    EXPECT_EQ(front().listView()->rowDataType(), type);
    EXPECT_EQ(groupFile().get(ps::kRowDataTypeKey).int64Value(-1), type);
    ASSERT_NE(cellOf(*driver, "KVLT"), nullptr);
    EXPECT_EQ(cellOf(*driver, "KVLT")->boxText(), text);
    EXPECT_EQ(cellOf(*driver, "KVLT")->boxContentsAlpha(), 1.0);
  }
  // A tap beside the box selects the row and leaves the column alone.
  ASSERT_TRUE(driver->tap("row:BRVN"));
  settle();
  EXPECT_EQ(controller().selectedStock()->symbol(), "BRVN");
  EXPECT_EQ(front().listView()->rowDataType(), ps::kRowDataPriceChange);
}

TEST_F(StocksAppTest, TheSelectedStocksFiguresAreFormattedFromTheServersDecimals) {
  writeList({"KVLT"});
  launch();
  const auto& values = front().infoView()->grid().values();
  // The tests read the figures by position: 0 is the open, 5 the market value and 9 the yield. A
  // figure without a value keeps its place with the blank text, so the positions do not shift.
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(values[0], "100.10");
  EXPECT_EQ(values[9], "2.68%");  // 2.675 half to even, not a float's 2.67
  EXPECT_EQ(values[1], ps::BlankValueString());
  EXPECT_FALSE(front().infoView()->isStale());
  front().infoView()->layoutIfNeeded();
  EXPECT_EQ(front().infoView()->title(), "Kavalt Industries");
}

TEST_F(StocksAppTest, ANewsTapOpensOnlyWebLinksAndCountsThem) {
  writeList({"KVLT"});
  launch();
  auto* news = front().newsViewController();
  ASSERT_EQ(front().newsView()->newsItems().size(), 3u);
  // The news rows can be tapped once their page is the current one.
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->tap("id:news:Kavalt opens a plant"));
  driver->runUntilIdle();
  auto effects = recordedEffects();
  EXPECT_EQ(effects, (std::vector<std::string>{"opened https://news.orvek.invalid/KVLT/1"}));
  EXPECT_EQ(driver->application().openedURLs().size(), 1u);
  // The second and third stories have links that do not lead to the web. openItem() must return
  // false for them and leave both the effects and the opened URLs as they were.
  for (std::size_t row : {1u, 2u}) {
    EXPECT_FALSE(news->openItem(front().newsView()->newsItems()[row]));
  }
  EXPECT_EQ(recordedEffects().size(), 1u);
  EXPECT_EQ(driver->application().openedURLs().size(), 1u);
  EXPECT_FALSE(driver->alerts().empty());
  // A firm press on a row without a web link shows no preview.
  EXPECT_FALSE(news->previewItemAtRow(1));
  ASSERT_TRUE(news->previewItemAtRow(0));
  news->cancelPreview();
  EXPECT_FALSE(news->previewedItem());
  // One effect from opening the first story and one from its preview; the refused preview of row 1
  // added none.
  EXPECT_EQ(recordedEffects().size(), 2u);  // the browser preview
  EXPECT_FALSE(isOpenableLink("javascript:alert(1)"));
  EXPECT_FALSE(isOpenableLink("file:///etc/passwd"));
  EXPECT_FALSE(isOpenableLink("https://"));
  EXPECT_TRUE(isOpenableLink("HTTP://news.orvek.invalid/a"));
}

TEST_F(StocksAppTest, ALongPressShowsOneSheetAndAddAllGoesInReverseOrder) {
  writeList({"KVLT"});
  // Set before the launch, which is when the news is first loaded. The J in the raw string's
  // delimiter keeps quotes and brackets in the JSON from ending it.
  newsBody = R"J({"items":[{"headline":"First","link":"https://news.orvek.invalid/1"},{"headline":"Second","link":"https://news.orvek.invalid/2"}]})J";
  launch();
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->longPress("id:news:First", 1.0));
  driver->finishTransitions();
  ASSERT_EQ(driver->alerts().size(), 1u);
  EXPECT_EQ(driver->alerts()[0].title, std::optional<std::string>("First"));
  ASSERT_TRUE(driver->pickAlertAction("Add All to Reading List"));
  driver->finishTransitions();
  // The stories are added from last to first, which leaves First as the latest addition, so a list
  // showing its newest entry on top keeps the order of the news.
  EXPECT_EQ(recordedEffects(), (std::vector<std::string>{"reading-list https://news.orvek.invalid/2 Second",
                                                         "reading-list https://news.orvek.invalid/1 First"}));
}

TEST_F(StocksAppTest, TheWindowDoesNotTurnWhileTheNewsSheetShows) {
  writeList({"KVLT"});
  newsBody = R"J({"items":[{"headline":"First","link":"https://news.orvek.invalid/1"}]})J";
  launch();
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->longPress("id:news:First", 1.0));
  driver->finishTransitions();
  ASSERT_EQ(driver->alerts().size(), 1u);
  const auto portrait = driver->window()->bounds().size;
  // The rotation goes through the script runner, so the step's own report can be checked together
  // with the window.
  platform::ui::testing::ScriptStep step{1, "rotate", {"landscape"}};
  auto turned = platform::ui::testing::runStep(*driver, step, "");
  // A window that stays put is not an error: the step still succeeds, and its text says that
  // nothing turned.
  EXPECT_TRUE(turned.ok) << turned.text;
  EXPECT_NE(turned.text.find("the window stays"), std::string::npos) << turned.text;
  EXPECT_EQ(driver->window()->bounds().size, portrait);
  EXPECT_FALSE(front().isShowingFullScreenChart());
  ASSERT_TRUE(driver->pickAlertAction("Cancel"));
  driver->finishTransitions();
  // The same step again, now that the sheet is closed. This time the window becomes wider than
  // high and the chart fills it.
  turned = platform::ui::testing::runStep(*driver, step, "");
  EXPECT_TRUE(turned.ok) << turned.text;
  EXPECT_GT(driver->window()->bounds().size.width, driver->window()->bounds().size.height);
  EXPECT_TRUE(front().isShowingFullScreenChart());
}

TEST_F(StocksAppTest, TheBackSideDeletesMovesAndAddsThroughTheSearch) {
  writeList({"KVLT", "BRVN", "TSLR"});
  launch();
  // Selecting the middle row gives the deletion below a neighbour on either side to choose from.
  controller().setSelectedStock(ps::StockManager::sharedManager().stockWithSymbol("BRVN"));
  ASSERT_TRUE(driver->tap("id:info"));
  driver->finishTransitions();
  ASSERT_TRUE(controller().showingBackside());
  // The selected middle row goes: the row below becomes the selection.
  ASSERT_TRUE(driver->tap("id:delete:BRVN"));
  EXPECT_EQ(controller().selectedStock()->symbol(), "TSLR");
  // After BRVN has gone, the list is KVLT, TSLR; moving TSLR up makes it TSLR, KVLT.
  ASSERT_TRUE(driver->tap("id:move-up:TSLR"));
  ASSERT_TRUE(driver->tap("label:Add"));
  driver->finishTransitions();
  ASSERT_GT(driver->typeText("id:search", "zep"), 0u);
  // Typing "h" after 0.4 s starts the pause again, so "zep" is never searched for and the finished
  // "zeph" makes the single request.
  driver->advance(0.4);
  EXPECT_EQ(asked("/v1/search"), 0u);  // the pause is not over
  ASSERT_GT(driver->typeText("id:search", "h"), 0u);
  driver->advance(0.6);
  driver->runUntil([&] { return driver->find("id:match:ZEPH") != nullptr; }, 20);
  EXPECT_EQ(asked("/v1/search"), 1u);
  ASSERT_TRUE(driver->tap("id:match:ZEPH"));
  driver->finishTransitions();
  ASSERT_TRUE(driver->tap("Done"));
  driver->finishTransitions();
  settle();
  EXPECT_FALSE(controller().showingBackside());
  std::vector<std::string> saved;
  // Kept in a local so that whatever asArray() refers to lives as long as the loop over it.
  const auto file = groupFile();
  for (const auto& e : *file.get(ps::kStocksListKey).asArray()) saved.push_back(e.asDictionary()->get("symbol").stringValue());
  // BRVN deleted, TSLR moved above KVLT, and ZEPH added at the end.
  EXPECT_EQ(saved, (std::vector<std::string>{"TSLR", "KVLT", "ZEPH"}));
  // The picked stock became the selection on the way back.
  EXPECT_EQ(controller().selectedStock()->symbol(), "ZEPH");
}

TEST_F(StocksAppTest, DeletingTheOnlyStockLeavesNoneAndTheLastRowHandsToTheOneAbove) {
  writeList({"KVLT", "BRVN"});
  launch();
  controller().setSelectedStock(ps::StockManager::sharedManager().stockWithSymbol("BRVN"));
  controller().setShowingBackside(true, false);
  driver->finishTransitions();
  // BRVN is the last row, so there is none below to take the selection and the row above gets it.
  ASSERT_TRUE(driver->tap("id:delete:BRVN"));
  EXPECT_EQ(controller().selectedStock()->symbol(), "KVLT");
  ASSERT_TRUE(driver->tap("id:delete:KVLT"));
  EXPECT_EQ(controller().selectedStock(), nullptr);
  // An empty list cannot be confirmed: Done stays disabled until there is a stock again.
  EXPECT_FALSE(controller().backSideViewController()->isDoneEnabled());
}

TEST_F(StocksAppTest, TheDismissalRowIsSignedAndClamped) {
  // The row is the first visible one, held between 0 and stocks - required. With 20 stocks and 8
  // required the limit is 12, so 15 becomes 12 and -2 becomes 0. With 3 stocks the difference is
  // -5; in unsigned arithmetic it would wrap to a huge limit and let row 2 through.
  struct Case {
    long stocks, required, first, row;
  } cases[] = {{3, 8, 0, 0}, {3, 8, 2, 0}, {20, 8, 5, 5}, {20, 8, 15, 12}, {20, 8, -2, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(StocksBackSideViewController::dismissalTargetRow(c.stocks, c.required, c.first), c.row);
  }
}

TEST_F(StocksAppTest, ThePagerIgnoresRequestsWithTooFewPagesAndAnUnlaidPagerKeepsItsPage) {
  writeList({"KVLT"});
  launch();
  front().setCurrentPageIndex(kDetailChart);
  EXPECT_EQ(front().currentPageIndex(), kDetailChart);
  auto* status = front().statusView();
  // With no pages or a single one there is nowhere to go, so a request in either direction must
  // leave the chart as the current page.
  status->setNumberOfPages(0);
  front().statusViewUpdatePageControlForDirection(*status, 1);
  status->setNumberOfPages(1);
  front().statusViewUpdatePageControlForDirection(*status, -1);
  EXPECT_EQ(front().currentPageIndex(), kDetailChart);
  status->setNumberOfPages(3);
  // Each request scrolls a page on; the pager re-centres once the scroll has ended.
  front().statusViewUpdatePageControlForDirection(*status, 1);
  driver->finishTransitions();
  EXPECT_EQ(front().currentPageIndex(), kDetailNews);
  front().statusViewUpdatePageControlForDirection(*status, 1);
  driver->finishTransitions();
  EXPECT_EQ(front().currentPageIndex(), kDetailInfo);  // it wraps
  // A zero-width pager answers the page it keeps.
  front().scrollView()->setFrame({0, 0, 0, 0});
  EXPECT_EQ(front().currentPageIndex(), kDetailInfo);
}

TEST_F(StocksAppTest, RotatingShowsTheFullScreenChartAndATapReturns) {
  writeList({"KVLT"});
  launch();
  platform::ui::testing::ScriptStep step{1, "rotate", {"landscape"}};
  ASSERT_TRUE(platform::ui::testing::runStep(*driver, step, "").ok);
  EXPECT_TRUE(front().isShowingFullScreenChart());
  // The full-screen chart goes with a compact height, the size class of a phone held sideways.
  EXPECT_EQ(driver->window()->traitCollection().verticalSizeClass, platform::ui::UIUserInterfaceSizeClass::Compact);
  ASSERT_TRUE(driver->tap("id:chart-area"));
  // The tap leaves the chart although the window is still in landscape, so this state cannot be
  // worked out from the window's shape alone.
  EXPECT_FALSE(front().isShowingFullScreenChart());
  ASSERT_TRUE(driver->tap("id:info"));  // the regular layout's status bar is back
  driver->finishTransitions();
  controller().setShowingBackside(false, false);
  driver->finishTransitions();
  step.args = {"portrait"};
  // Turning back to portrait must not bring the chart up again, and the list has to be there with
  // its rows.
  ASSERT_TRUE(platform::ui::testing::runStep(*driver, step, "").ok);
  EXPECT_FALSE(front().isShowingFullScreenChart());
  EXPECT_NE(driver->find("id:row:KVLT"), nullptr);
}

TEST_F(StocksAppTest, AChartIntervalChangeIsStoredAndSyncedOnce) {
  writeList({"KVLT"});
  launch();
  front().setCurrentPageIndex(kDetailChart);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  settle();
  // The group file holds the interval's number, 5 for 1Y, and the chart request carries the same
  // number.
  EXPECT_EQ(groupFile().get(ps::kSelectedChartIntervalDefaultsKey).int64Value(-1), 5);
  EXPECT_EQ(server->requests().back().query, "interval=5&symbol=KVLT");
  // Taken after the first change has been synced. Tapping the interval that is already selected
  // must not add to it.
  const auto syncs = ps::StocksWatchPreferences::sharedPreferences().syncCount();
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  EXPECT_EQ(ps::StocksWatchPreferences::sharedPreferences().syncCount(), syncs);
}

// The run keeps each chart it loaded until the chart expires: an interval tapped back, or
// the chart of a stock selected again, is not loaded twice.
TEST_F(StocksAppTest, AChartLoadedInThisRunIsShownAgainWithoutALoadUntilItExpires) {
  writeList({"KVLT", "ORRN"});
  launch();
  front().setCurrentPageIndex(kDetailChart);
  driver->runUntilIdle();
  // Taken with the launch's chart loaded, which is the 6M one because no interval was stored.
  const std::size_t first = asked("/v1/chart");
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  settle();
  ASSERT_TRUE(driver->tap("id:interval:6M"));
  settle();
  // Two taps but one load: 1Y is new, while the 6M chart from the launch is still kept. The checks
  // below make sure that the chart shown is really the 6M one, interval 4, for KVLT.
  EXPECT_EQ(asked("/v1/chart"), first + 1);
  ASSERT_TRUE(front().chartView()->chartData().has_value());
  EXPECT_EQ(front().chartView()->chartData()->interval, 4);
  EXPECT_EQ(front().chartView()->chartData()->symbol, "KVLT");
  // Expired, the series is loaded again.
  driver->advance(301);
  ASSERT_TRUE(driver->tap("id:interval:1Y"));
  settle();
  EXPECT_EQ(asked("/v1/chart"), first + 2);
}

TEST_F(StocksAppTest, AFirstLaunchStoresTheDefaultChartIntervalForTheWatchAndAChosenOneStays) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t after;
  };
  std::vector<std::size_t> syncsAtLaunch;
  // With nothing stored the launch writes the default, 4. A stored 7 must come through unchanged,
  // in the file and in the chart view.
  for (const Case& c : {Case{std::nullopt, 4}, Case{7, 7}}) {
    SCOPED_TRACE(c.stored ? "one stored" : "none stored");
    if (c.stored) {  // a fresh launch
      TearDown();
      SetUp();
    }
    platform::Dictionary extra;
    if (c.stored) extra.set(ps::kSelectedChartIntervalDefaultsKey, platform::Value(*c.stored));
    writeList({"KVLT"}, extra);
    // Measured as a difference, because the sync count belongs to a shared object and goes on
    // across both launches.
    const auto before = ps::StocksWatchPreferences::sharedPreferences().syncCount();
    launch();
    syncsAtLaunch.push_back(ps::StocksWatchPreferences::sharedPreferences().syncCount() - before);
    EXPECT_EQ(groupFile().get(ps::kSelectedChartIntervalDefaultsKey).int64Value(-1), c.after);
    EXPECT_EQ(front().chartView()->selectedInterval(), c.after);
  }
  // The default stored is sent to the wrist app as well; a stored choice is not sent again.
  EXPECT_EQ(syncsAtLaunch[0], syncsAtLaunch[1] + 1);
}

TEST_F(StocksAppTest, TheAppsPictureShowsNoHeadlineHeldDown) {
  writeList({"KVLT"});
  launch();
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  auto& table = front().newsView()->table();
  // The row is selected in code, as if a finger were still on it when the app leaves the screen.
  table.selectRowAtIndexPath(platform::ui::NSIndexPath::indexPathForRow(0, 0), false, platform::ui::UITableViewScrollPosition::None);
  ASSERT_TRUE(table.indexPathForSelectedRow().has_value());
  driver->application().enterBackground();
  driver->runUntilIdle();
  // The system takes its picture of the app when it goes to the background, so the highlight must
  // be gone by then.
  EXPECT_FALSE(table.indexPathForSelectedRow().has_value());
  // The page shown is remembered at the same moment, in the app's own defaults and not in the
  // group file.
  EXPECT_EQ(platform::UserDefaults::shared().getAppIntegerValue(kSavedDetailViewTypeKey, kAppDefaultsDomain), kDetailNews);
}

TEST_F(StocksAppTest, TheEnglishLocaleAnswerIsKeptUntilTheRegionChanges) {
  auto center = platform::notify::useInProcess();
  auto& defaults = platform::UserDefaults::shared();
  // Returns nothing because ASSERT_TRUE leaves the enclosing function with a plain return. A
  // failure here therefore ends the lambda, not the test.
  auto setLocale = [&](const char* domain, platform::Value value) {
    ASSERT_TRUE(defaults.setAppValue(kLocaleDefaultsKey, std::move(value), domain));
    ASSERT_TRUE(defaults.synchronize(domain));
  };
  // An empty value removes the app's own setting, so that the device's locale decides.
  setLocale(kAppDefaultsDomain, platform::Value());
  setLocale(platform::bundle::kGlobalPreferencesDomain, platform::Value("en_US"));
  writeList({"KVLT"});
  launch();
  EXPECT_TRUE(app().isLocaleEnglish());
  setLocale(platform::bundle::kGlobalPreferencesDomain, platform::Value("fr_FR"));
  EXPECT_TRUE(app().isLocaleEnglish());  // unchanged until the change is announced
  ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
  // The notice reaches the app through its run loop, so the kept answer is dropped only once the
  // queued work has run.
  driver->runUntilIdle();
  EXPECT_FALSE(app().isLocaleEnglish());
  // The app's own setting goes before the device's.
  setLocale(kAppDefaultsDomain, platform::Value("en_US"));
  // Drops the kept answer directly, with no notice posted. The device still says fr_FR, so a true
  // answer can come only from the app's own setting.
  app().resetLocale();
  EXPECT_TRUE(app().isLocaleEnglish());
  setLocale(kAppDefaultsDomain, platform::Value());
  setLocale(platform::bundle::kGlobalPreferencesDomain, platform::Value());
  // The app and its registrations end before the test's centre does.
  TearDown();
  platform::notify::setCenter(nullptr);
  // Set up and launched again, so that the TearDown() the framework runs after the body finds the
  // fixture as other tests leave it.
  SetUp();
  writeList({"KVLT"});
  launch();
}

// The device's locale and zone as the locale settings leave them, and TZ as the system
// sets it; both put back when the test ends.
class DeviceLocale {
 public:
  // Must be made before the launch, because the first screen is formatted while the app starts.
  DeviceLocale(const char* locale, const char* zone) {
    // Copied into a string before setenv(), which may invalidate the pointer getenv() returned.
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", zone, 1);
    set(locale);
  }
  ~DeviceLocale() {
    set(nullptr);
    // If TZ was not set before, it is removed again; leaving it empty would be a different setting
    // for the C library.
    if (savedZone_) ::setenv("TZ", savedZone_->c_str(), 1);
    else ::unsetenv("TZ");
    // The formatting locale is kept apart from the defaults, so taking the setting back would not
    // reset it.
    platform::stocks::setFormattingLocale("");
  }
  // A null locale removes the setting. The function is static so that a test can change the region
  // halfway, and it stands apart because googletest's ASSERT macros cannot be used in a
  // constructor or destructor.
  static void set(const char* locale) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, locale ? platform::Value(locale) : platform::Value(),
                                     platform::bundle::kGlobalPreferencesDomain));
    ASSERT_TRUE(defaults.synchronize(platform::bundle::kGlobalPreferencesDomain));
  }

 private:
  // Empty when TZ was not set at all, which the destructor has to tell from an empty TZ.
  std::optional<std::string> savedZone_;
};

TEST_F(StocksAppTest, TheFirstScreenSpeaksTheDevicesLocaleAndZoneAndALocaleChangeFormatsEveryShownValueAgain) {
  auto center = platform::notify::useInProcess();
  {
    // Lives until the end of the inner block, after the TearDown() there and before the SetUp()
    // that follows. The app thus runs entirely under these settings, and the relaunch at the end
    // has the old ones back.
    DeviceLocale device("de_DE", "Asia/Kolkata");  // 5:30 ahead of UTC
    server->answer("/v1/quotes", 200,
                   R"({"exchanges":[{"name":"Orrin","streamInterval":45,"open":true}],)"
                   R"("quotes":[{"symbol":"KVLT","name":"Kavalt Industries","price":"101.25","change":"1.25",)"
                   R"("marketcap":"48210000000","exchange":"Orrin","marketStatus":"Market Open"}]})");
    // The date is 15 January 2027, 08:00 UTC, in seconds since 1970.
    newsBody = R"J({"items":[{"headline":"Kavalt opens a plant","source":"Orrin Ledger","link":"https://news.orvek.invalid/KVLT/1","date":1800000000}]})J";
    writeList({"KVLT"});
    launch();
    ASSERT_NE(cellOf(*driver, "KVLT"), nullptr);
    EXPECT_EQ(cellOf(*driver, "KVLT")->priceText(), "101,25");
    ASSERT_NE(front().infoView(), nullptr);
    const auto& figures = front().infoView()->grid().values();
    ASSERT_EQ(figures.size(), 10u);
    EXPECT_EQ(figures[0], "100,10");   // open
    EXPECT_EQ(figures[9], "2,68%");     // the yield, 2.675 to even
    EXPECT_EQ(figures[5], "48,2\u00a0Mrd.");  // the market value, in the locale's short form
    // News dates and the status line in the device's zone: 08:00 UTC is 13:30 there.
    driver->runUntil([&] { return front().newsView() && !front().newsView()->isEmpty(); }, 20);
    ASSERT_NE(front().newsView(), nullptr);
    ASSERT_FALSE(front().newsView()->isEmpty());
    front().setCurrentPageIndex(kDetailNews);
    driver->runUntilIdle();
    // The date line of the news table's first row, as it shows.
    auto newsDate = [&] {
      auto& table = front().newsView()->table();
      // Cells exist once the table has been laid out. If the row is missing, the text "(no row)"
      // makes the comparison fail legibly instead of reading through a null cell.
      table.layoutIfNeeded();
      auto cell = std::dynamic_pointer_cast<StockNewsTableViewCell>(table.cellForRowAtIndexPath({0, 0}));
      return cell ? cell->infoLabel().text() : std::string("(no row)");
    };
    EXPECT_EQ(newsDate(), "Orrin Ledger - 15.01.27, 13:30");
    // A fresh quote shows what its market does, a stale one when it was updated.
    auto* status = front().statusView();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->statusText(), "Market Open");
    const double updated = controller().selectedStock()->timeQuoteLastUpdated;
    // Ten minutes before the news date: 07:50 UTC, which is 13:20 in the device's zone.
    controller().selectedStock()->timeQuoteLastUpdated = 1'800'000'000 - 600;
    status->updateStatus();
    EXPECT_EQ(status->statusText(), "Updated at 15.01.27, 13:20");
    // Put back so that the quote counts as fresh again; a stale one could be fetched at the locale
    // change and upset the request count below.
    controller().selectedStock()->timeQuoteLastUpdated = updated;
    // The region changes to the United States while the app runs: every shown figure in the
    // new locale at once, without the quotes fetched again while they are fresh.
    // The chart is loaded again, once; the list's box shows the market value too.
    const std::size_t quotesBefore = asked("/v1/quotes"), chartsBefore = asked("/v1/chart");
    ASSERT_TRUE(front().chartView()->chartData().has_value());
    ASSERT_TRUE(driver->tap("id:box:KVLT"));  // from the price change
    driver->advance(1);
    driver->finishTransitions();
    EXPECT_EQ(cellOf(*driver, "KVLT")->boxText(), "48,2\u00a0Mrd.");
    // Changing the setting alone does not reformat anything. The notice posted next is what makes
    // the app read the locale again.
    DeviceLocale::set("en_US");
    ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
    settle();
    // The values change language without a request because the stocks keep the server's decimals,
    // and just their formatting is redone.
    EXPECT_EQ(asked("/v1/quotes"), quotesBefore);
    EXPECT_EQ(asked("/v1/chart"), chartsBefore + 1);
    EXPECT_EQ(cellOf(*driver, "KVLT")->priceText(), "101.25");
    EXPECT_EQ(cellOf(*driver, "KVLT")->boxText(), "48.2B");
    EXPECT_EQ(front().infoView()->grid().values()[0], "100.10");
    EXPECT_EQ(front().infoView()->grid().values()[5], "48.2B");
    // The same moment as before: 13:30 becomes 1:30 PM, with the narrow no-break space that the
    // locale data puts before PM.
    EXPECT_EQ(newsDate(), "Orrin Ledger - 1/15/27, 1:30\u202fPM");
    EXPECT_EQ(front().statusView()->statusText(), "Market Open");
    // The app ends while the German setup's objects and the in-process centre still exist, so
    // nothing in it outlives what it is registered with.
    TearDown();
  }
  platform::notify::setCenter(nullptr);
  SetUp();
  writeList({"KVLT"});
  launch();
}

// The key figures drawn on their own on a screen of the given size.
StockMetadataGridView::Fit drawGrid(StockMetadataGridView& grid, double screenWidth, double screenHeight, bool rightToLeft) {
  // The grid picks its type size by the screen as well as by its own width, so the main screen is
  // changed too. The calling test puts it back at its end.
  platform::ui::UIScreen::mainScreen().configure({screenWidth, screenHeight}, 2);
  grid.setFrame({0, 0, screenWidth, 170});
  grid.setSemanticContentAttribute(rightToLeft ? platform::ui::UISemanticContentAttribute::ForceRightToLeft
                                               : platform::ui::UISemanticContentAttribute::ForceLeftToRight);
  // As high as the grid's frame, 170, so the drawing is not cut off at the foot.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(screenWidth), 170);
  cairo_t* cr = cairo_create(surface);
  {
    // The inner block ends the context before the cairo object it draws on is destroyed.
    platform::ui::CGContext context(cr);
    grid.drawRect(context, grid.bounds());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // The fit is worked out while drawing, so it is valid only after drawRect().
  return grid.lastFit();
}

TEST_F(StocksAppTest, KeyFiguresTooWideForTheirColumnsGetFewerDigitsOrASmallerFaceNeverClipped) {
  struct Case {
    double width, height;
    const char* price;       // open, high, low, 52-week high and low
    int precision;
    bool rightToLeft;
    double size;             // the value face chosen
    bool reduced;            // fewer fraction digits tried
    const char* open;        // the open as drawn
  } cases[] = {
      {414, 736, "101.25", 2, false, 22, false, "101.25"},
      {414, 736, "101.25", 2, true, 22, false, "101.25"},
      {320, 568, "101.25", 2, false, 18, false, "101.25"},
      // Long prices: smaller faces, then fewer digits at the first size below the threshold.
      {414, 736, "123456789.1234", 4, false, 20, true, "123,456,789"},
      {320, 568, "1234567.1234", 4, false, 16, true, "1,234,567"},
      {320, 568, "1234567.1234", 4, true, 16, true, "1,234,567"},
  };
  // In the fourth case 123456789.1234 does not fit at 22. At 20 the fraction digits may be
  // dropped, which leaves 123,456,789 and fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.price + (c.rightToLeft ? " rtl" : ""));
    auto stock = std::make_shared<ps::Stock>("KVLT");
    stock->pricePrecision = c.precision;
    // The same long price in five places makes the first value column as demanding as it can be,
    // while the twelve-digit amounts shrink to forms like 123B.
    stock->open = stock->high = stock->low = stock->yearHigh = stock->yearLow = c.price;
    stock->marketcap = "123456789012";  // twelve digits
    stock->volume = stock->averageVolume = "987654321098";
    stock->peRatio = "18.25";
    stock->dividendYield = "2.675";
    StockMetadataGridView grid;
    grid.displayMetadataForStock(stock);
    const auto fit = drawGrid(grid, c.width, c.height, c.rightToLeft);
    EXPECT_EQ(fit.valueSize, c.size);
    EXPECT_EQ(fit.reducedDigits, c.reduced);
    EXPECT_TRUE(fit.fits);
    // Read after the drawing, since the fit may have shortened the texts.
    EXPECT_EQ(grid.values()[0], c.open);
    EXPECT_EQ(grid.values()[5], "123B");
    // Each column as wide as its widest text, the four side by side inside the margins, so
    // that nothing is cut: label, value, label, value (mirrored right to left).
    const double order[4][2] = {{fit.labelX[0], fit.labelWidth[0]}, {fit.valueX[0], fit.valueWidth[0]},
                                {fit.labelX[1], fit.labelWidth[1]}, {fit.valueX[1], fit.valueWidth[1]}};
    // Each span is a column's left and right edge. Mirrored columns come out from right to left,
    // so they are turned round and one set of checks serves both directions.
    std::vector<std::pair<double, double>> spans;
    for (const auto& o : order) spans.emplace_back(o[0], o[0] + o[1]);
    if (c.rightToLeft) std::reverse(spans.begin(), spans.end());
    // The margins are 16 points on either side; half a point is allowed for rounding.
    EXPECT_GE(spans.front().first, 16 - 0.5);
    // A column must end before the next begins, otherwise a long price would run into the label
    // beside it.
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first + 0.5) << i;
    EXPECT_LE(spans.back().second, c.width - 16 + 0.5);
    if (c.rightToLeft) {
      EXPECT_GT(fit.labelX[0], fit.valueX[1]);  // open to P/E at the right edge
    }
  }
  // Other tests count on a 375 by 667 screen, and this one is shared by the process.
  platform::ui::UIScreen::mainScreen().configure({375, 667}, 2);
}

TEST_F(StocksAppTest, ANewsSummaryStandsInTheRegularFaceAfterTheBoldHeadline) {
  // Stands alone without a launched app, since fonts and row heights depend on the text size and
  // not on a stock.
  StockNewsView view;
  for (bool larger : {false, true}) {
    SCOPED_TRACE(larger);
    view.setUseLargerFonts(larger);
    EXPECT_EQ(view.headlineFont().weight(), platform::ui::UIFontWeight::Bold);
    EXPECT_EQ(view.table().rowHeight, view.rowHeight());
    // Two headline lines, one info line and 12 points of space, rounded up to a whole point. Any
    // change to the cell's layout has to keep to this sum, or text is cut off.
    EXPECT_EQ(view.rowHeight(), std::ceil(2 * view.headlineFont().lineHeight() + view.infoFont().lineHeight() + 12));
    StockNewsTableViewCell cell(platform::ui::UITableViewCellStyle::Default, "news");
    cell.setFrame({0, 0, 375, view.rowHeight()});
    cell.layoutIfNeeded();
    cell.headlineLabel().setFont(view.headlineFont());
    cell.infoLabel().setFont(view.infoFont());
    ps::StockNewsItem item;
    item.headline = "Kavalt opens a plant";
    item.summary = "The new works near the river employ four hundred.";
    item.source = "Orrin Ledger";
    cell.setNewsItem(item, false, larger);
    // Headline and summary share one label, parted by a line break, so the two faces are runs
    // within one text. The first and the last character are enough to read both.
    const auto& text = cell.headlineLabel().attributedText();
    EXPECT_EQ(text.string(), "Kavalt opens a plant\nThe new works near the river employ four hundred.");
    const auto headline = text.attributesAtIndex(0).font;
    const auto summary = text.attributesAtIndex(text.length() - 1).font;
    ASSERT_TRUE(headline && summary);
    EXPECT_EQ(headline->weight(), platform::ui::UIFontWeight::Bold);
    EXPECT_EQ(summary->weight(), platform::ui::UIFontWeight::Regular);
    EXPECT_EQ(summary->pointSize(), view.infoFont().pointSize());
    EXPECT_FALSE(cell.showSeparator());
  }
  // A larger text size, once announced, makes the rows taller.
  const double before = view.table().rowHeight;
  const auto category = platform::ui::currentContentSizeCategory();
  platform::ui::setCurrentContentSizeCategory(platform::ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  // Setting the category changes nothing by itself; the view recalculates when the notification
  // arrives.
  EXPECT_EQ(view.table().rowHeight, before);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIContentSizeCategoryDidChangeNotification);
  EXPECT_GT(view.table().rowHeight, before);
  EXPECT_EQ(view.table().rowHeight, view.rowHeight());
  // The text size is shared by the process, so it goes back to what it was.
  platform::ui::setCurrentContentSizeCategory(category);
}

// The news table fades out over its last 12 points; the rule below it stands in the view
// itself, unfaded, inset as the rows are.
TEST_F(StocksAppTest, TheNewsFadesOutAlongItsFootAboveItsBottomRule) {
  writeList({"KVLT"});
  launch();
  driver->runUntil([&] { return front().newsView() && !front().newsView()->isEmpty(); }, 20);
  front().setCurrentPageIndex(kDetailNews);
  driver->runUntilIdle();
  auto* news = front().newsView();
  ASSERT_NE(news, nullptr);
  ASSERT_FALSE(news->isEmpty());
  // The width of one device pixel in points, for example 0.5 at a scale of 2, where the top inset
  // comes to 9.5.
  const double px = 1.0 / platform::ui::UIScreen::mainScreen().scale();
  EXPECT_EQ(news->table().contentInset().top, px + 9);
  EXPECT_EQ(news->table().contentInset().bottom, 12);
  // The table's content made white, to see how much of it shows on black.
  news->table().setBackgroundColor(platform::ui::UIColor::whiteColor());
  news->setDrawsBottomLine(true);
  news->layoutIfNeeded();
  ASSERT_NE(news->fadeMask(), nullptr);
  // The mask must cover the container exactly: if it were smaller, the rows outside it would
  // vanish.
  EXPECT_EQ(news->fadeMask()->frame(), news->containerView().bounds());
  EXPECT_EQ(news->containerView().layer().mask, news->fadeMask()->sharedLayer());
  const auto size = news->bounds().size;
  // Opaque, so the ground is black, and at scale 1, so that one pixel is one point and pixelAt()
  // can be given the view's own coordinates.
  platform::ui::UIGraphicsBeginImageContextWithOptions(size, true, 1);
  news->layer().renderInContext(*platform::ui::UIGraphicsGetCurrentContext());
  auto drawn = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
  platform::ui::UIGraphicsEndImageContext();
  ASSERT_NE(drawn, nullptr);
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  // White on black makes any one colour channel the share of the table that shows through the
  // mask.
  auto shown = [&](int x, int y) { return drawn->pixelAt(x, y).green; };
  EXPECT_GT(shown(w / 2, h / 2), 0.95);
  // 14 points above the foot is still outside the 12-point fade, so the table shows in full.
  EXPECT_GT(shown(w / 2, h - 14), 0.95);
  // The middle of this pixel lies 6.5 points above the foot, and 6.5 / 12 is about 0.54, half
  // faded. Two points from the foot almost nothing is left, so the brighter last line must be the
  // rule.
  EXPECT_NEAR(shown(w / 2, h - 7), 0.5, 0.2);
  EXPECT_LT(shown(w / 2, h - 2), 0.2);
  EXPECT_GT(shown(w / 2, h - 1), 0.2);  // the rule
  EXPECT_LT(shown(8, h - 1), 0.05);     // outside its inset
}

// Symbols from A00 on, with `to` left out: symbols(0, 4) gives A00 to A03. The number in a symbol
// is its row in the unchanged list, which makes the expected offsets easy to check.
std::vector<std::string> symbols(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back((i < 10 ? "A0" : "A") + std::to_string(i));
  return out;
}

// A sync replaces the list under the front list: as many of the rows the user saw stand
// where they stood, the selection kept in view.
TEST_F(StocksAppTest, AListSyncKeepsTheRowsTheUserSawWhereTheyWere) {
  writeList(symbols(0, 20));
  launch();
  auto* list = front().listView();
  ASSERT_NE(list, nullptr);
  auto& table = list->tableView();
  const double row = list->rowHeight();
  const std::size_t n = list->requiredRowCount();
  // The cases look at rows up to A11 from an offset of 5, which takes a list that shows several
  // rows at once.
  ASSERT_GE(n, 5u);
  struct Case {
    const char* name;
    double offset;               // before the sync, in rows
    const char* selected;        // before the sync
    std::vector<std::string> after;
    const char* firstRecorded;   // the first row the snapshot kept
    double expectedOffset;       // after, in rows
    const char* selectedAfter;
  };
  // Takes the list by value, so a case changes its own copy.
  auto with = [](std::vector<std::string> list, const std::function<void(std::vector<std::string>&)>& change) {
    change(list);
    return list;
  };
  // The first row still listed is held in place: with one row inserted above, A05 moves from row 5
  // to row 6, so the offset grows from 5 to 6. Four stocks fit without scrolling and go to 0. At
  // 5.9 just a tenth of A05 shows, so A06 is recorded first, and since it has not moved the offset
  // stays 5.9.
  const std::vector<Case> cases = {
      {"unchanged", 5, "A02", symbols(0, 20), "A05", 5, "A02"},
      {"one inserted above", 5, "A02", with(symbols(0, 20), [](auto& l) { l.insert(l.begin(), "NEWB"); }), "A05", 6, "A02"},
      // The list's marking falls back to the first stock, out of view: the placement that
      // keeps A08 to A11 where they stood wins over the one that keeps A05 and A06.
      {"the selected one removed", 5, "A07", with(symbols(0, 20), [](auto& l) { l.erase(l.begin() + 7); }), "A05", 4, "A00"},
      {"a list that fits", 5, "A06", symbols(0, 4), "A05", 0, "A00"},
      // Less than a quarter of the first row shows: the rows below it are recorded.
      {"first row mostly hidden", 5.9, "A02", symbols(0, 20), "A06", 5.9, "A02"},
      // The anchor now stands above its recorded place: the list's top.
      {"the first two swapped", 1, "A01", with(symbols(0, 20), [](auto& l) { std::swap(l[0], l[1]); }), "A01", 0, "A01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same twenty stocks, whatever the one before left behind.
    writeList(symbols(0, 20));
    ps::StockManager::sharedManager().syncFromDisk();
    driver->finishTransitions();
    auto selected = ps::StockManager::sharedManager().stockWithSymbol(c.selected);
    ASSERT_NE(selected, nullptr);
    // The controller and the list each keep a selection, so both are set.
    controller().setSelectedStock(selected, false);
    list->setSelectedStock(selected);
    // Set after the selection, so that a scroll caused by selecting cannot move the starting
    // point.
    table.setContentOffset({0, c.offset * row});
    // The visible rows have to match the new offset before the sync takes its record of them.
    table.layoutIfNeeded();
    driver->runUntilIdle();
    writeList(c.after);
    ps::StockManager::sharedManager().syncFromDisk();
    driver->finishTransitions();
    ASSERT_FALSE(list->recordedVisibleStocks().empty()) << table.indexPathsForVisibleRows().size() << " rows of " << n;
    EXPECT_EQ(list->recordedVisibleStocks().front()->symbol(), c.firstRecorded);
    EXPECT_LE(list->recordedVisibleStocks().size(), n);
    EXPECT_NEAR(table.contentOffset().y, c.expectedOffset * row, 0.01);
    ASSERT_NE(list->selectedStock(), nullptr) << (controller().selectedStock() ? controller().selectedStock()->symbol() : "none");
    EXPECT_EQ(list->selectedStock()->symbol(), c.selectedAfter);
  }
}

// The front side's arrangements for a window, left to right and mirrored.
TEST_F(StocksAppTest, EachWindowGetsItsArrangementAndRightToLeftMirrorsIt) {
  using Arrangement = ps::StocksLayout::Arrangement;
  struct Case {
    double width, height;
    bool rtl;
    Arrangement arrangement;
    double listX, chartX;      // in the root view
    bool chartPaged;           // the chart a page of the pager
    long pages;                // the status bar's dots
    std::vector<int> dividers; // shown: 0 status bar, 1 and 2 horizontal, 3 and 4 vertical
    bool largerNewsFonts;
  };
  // Mirrored positions follow from the widths: at 900 points the list is 342 wide, so right to
  // left it starts at 900 - 342 = 558 and the chart at 0. At 1200 it is 420 wide and starts at
  // 780.
  const Case cases[] = {
      {375, 667, false, Arrangement::ThreePages, 0, 0, true, 3, {}, false},
      {375, 667, true, Arrangement::ThreePages, 0, 0, true, 3, {}, false},
      {900, 700, false, Arrangement::TwoPages, 0, 342, false, 2, {0, 1, 3}, true},
      {900, 700, true, Arrangement::TwoPages, 558, 0, false, 2, {0, 1, 3}, true},
      {1200, 800, false, Arrangement::NoScrollView, 0, 420, false, 0, {0, 1, 3, 4}, true},
      {1200, 800, true, Arrangement::NoScrollView, 780, 0, false, 0, {0, 1, 3, 4}, true},
      {667, 375, false, Arrangement::FullScreenChart, 0, 0, false, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.width)) + "x" + std::to_string(static_cast<int>(c.height)) + (c.rtl ? " rtl" : ""));
    // The screen size is read when the driver is made, so each case ends the app and sets the
    // fixture up anew with its own size.
    TearDown();
    driverOptions.screen = {c.width, c.height};
    SetUp();
    // Set before the launch, so that the first layout is already mirrored.
    driver->application().setUserInterfaceLayoutDirection(c.rtl ? platform::ui::UIUserInterfaceLayoutDirection::RightToLeft
                                                                 : platform::ui::UIUserInterfaceLayoutDirection::LeftToRight);
    writeList({"KVLT", "BRVN"});
    launch();
    auto& f = front();
    ASSERT_NE(f.currentLayout(), nullptr);
    const auto& layout = *f.currentLayout();
    EXPECT_EQ(layout.arrangement, c.arrangement);
    EXPECT_EQ(layout.fullScreenChart, c.arrangement == Arrangement::FullScreenChart);
    if (c.arrangement == Arrangement::FullScreenChart) {
      EXPECT_TRUE(f.listView()->isHidden());
      EXPECT_EQ(f.chartView()->superview(), f.scrollView());
      EXPECT_EQ(f.scrollView()->frame(), f.view()->bounds());
      // The chart keeps its place one page width into the scroll view, even though it is the one
      // page shown.
      EXPECT_EQ(f.chartView()->frame().minX(), f.scrollView()->bounds().width());
      EXPECT_TRUE(f.infoView()->isHidden());
      EXPECT_TRUE(f.newsView()->isHidden());
      EXPECT_EQ(f.blackView()->alpha(), 1);
      // The remaining checks are about the list and the panes beside it, which are hidden here.
      continue;
    }
    EXPECT_FALSE(f.listView()->isHidden());
    EXPECT_EQ(f.listView()->frame().minX(), c.listX);
    // The chart is either a page inside the scroll view or a pane placed directly in the root
    // view, so its parent tells which.
    EXPECT_EQ(f.chartView()->superview() == f.scrollView(), c.chartPaged);
    if (!c.chartPaged) {
      EXPECT_EQ(f.chartView()->superview(), f.view().get());
      EXPECT_EQ(f.chartView()->frame().minX(), c.chartX);
    }
    EXPECT_EQ(f.statusView()->numberOfPages(), c.pages);
    EXPECT_EQ(f.scrollView()->isHidden(), !layout.hasScrollView);
    // Without a scroll view the panes stand side by side, and no page may be left in it.
    EXPECT_EQ(f.scrollViewSubviews().size(), static_cast<std::size_t>(layout.hasScrollView ? c.pages : 0));
    for (int d = 0; d < 5; ++d) {
      const bool shown = std::find(c.dividers.begin(), c.dividers.end(), d) != c.dividers.end();
      // Dividers that are not wanted are made transparent and not hidden, so it is the alpha that
      // counts.
      EXPECT_EQ(f.dividers()[static_cast<std::size_t>(d)]->alpha(), shown ? 1 : 0) << d;
    }
    // The primary vertical rule stands at the list's inner edge.
    if (layout.hasPrimaryVerticalDivider) {
      const auto rule = f.dividers()[3]->frame();
      // Left to right, the rule begins where the list ends. Mirrored, it ends where the list
      // begins, at 558 for the 900-point window.
      EXPECT_NEAR(c.rtl ? rule.maxX() : rule.minX(), c.rtl ? c.listX : f.listView()->frame().maxX(), 0.01);
    }
    EXPECT_EQ(f.secondaryGrayView()->isHidden(), !layout.hasSecondaryGrayView);
    EXPECT_EQ(f.newsView()->useLargerFonts(), c.largerNewsFonts);
    // Mirroring turns a ratio r into 1 - r; the tolerance takes up the rounding of that
    // subtraction.
    EXPECT_NEAR(f.statusView()->centeringRatio(), c.rtl ? 1 - layout.statusViewCenteringRatio : layout.statusViewCenteringRatio, 1e-9);
    if (c.arrangement == Arrangement::TwoPages) {
      // The key figures first, on the leading side of the pager's content.
      EXPECT_EQ(f.infoView()->frame().minX(), c.rtl ? layout.pageWidth : 0);
      EXPECT_EQ(f.newsView()->frame().minX(), c.rtl ? 0 : layout.pageWidth);
    }
    if (c.arrangement == Arrangement::NoScrollView) {
      EXPECT_EQ(f.infoView()->superview(), f.view().get());
      EXPECT_EQ(f.newsView()->superview(), f.view().get());
      EXPECT_EQ(f.infoView()->frame().minX() < f.newsView()->frame().minX(), !c.rtl);
    }
  }
  TearDown();
  // Back to the default screen, with a fixture made for it.
  driverOptions = {};
  SetUp();
}

// A window widened beside the list and narrowed again keeps the page the user looks at.
TEST_F(StocksAppTest, WideningToTwoPagesAndBackKeepsThePage) {
  // In the wide window the chart stands beside the pager and is no page of it, so a user coming
  // from the chart sees the key figures there, page 0. If the pager is not touched, narrowing must
  // still lead back to the chart, so the earlier page has to be remembered.
  struct Case {
    long threePage;      // current before widening
    long twoPage;        // shown in the wide window (0 key figures, 1 news)
    long pagedTo;        // the user's page there (-1: none)
    long back;           // current once narrowed again
  } cases[] = {{kDetailNews, 1, -1, kDetailNews}, {kDetailInfo, 0, -1, kDetailInfo}, {kDetailChart, 0, -1, kDetailChart},
               {kDetailNews, 1, 0, kDetailChart}, {kDetailInfo, 0, 1, kDetailNews}};
  writeList({"KVLT", "BRVN"});
  launch();
  auto resize = [&](double w, double h) {
    // The view is resized directly and laid out at once, since turning the device would not give
    // these sizes.
    front().view()->setFrame({0, 0, w, h});
    front().view()->setNeedsLayout();
    front().view()->layoutIfNeeded();
    driver->runUntilIdle();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threePage) + " " + std::to_string(c.pagedTo));
    front().setCurrentPageIndex(c.threePage);
    resize(900, 700);
    ASSERT_EQ(front().currentLayout()->arrangement, ps::StocksLayout::Arrangement::TwoPages);
    const double w = front().currentLayout()->pageWidth;
    // The offset and the status bar's dot must name the same page, or the next request to turn a
    // page would start from the wrong one.
    EXPECT_EQ(front().scrollView()->contentOffset().x, c.twoPage * w);
    EXPECT_EQ(front().statusView()->currentPage(), c.twoPage);
    // Stands for the user's own scroll, which replaces the page remembered from before the
    // widening.
    if (c.pagedTo >= 0) front().scrollView()->setContentOffset({c.pagedTo * w, 0});
    resize(375, 667);
    ASSERT_EQ(front().currentLayout()->arrangement, ps::StocksLayout::Arrangement::ThreePages);
    EXPECT_EQ(front().currentPageIndex(), c.back);
  }
}

TEST_F(StocksAppTest, PaneChangesWhileSuspendedResendTheComplicationOnceOnResumption) {
  writeList({"KVLT"});
  watch->paired = true;
  launch();
  watch->becomeActive();
  driver->application().enterBackground();
  driver->runUntilIdle();
  // Taken once the app is in the background, so the context sent when the session came up is not
  // counted.
  const auto before = watch->contexts.size();
  app().stocksComplicationDefaultDidChange();
  // The second change must not queue a second send: the context is made on resumption and one is
  // enough for both changes.
  app().stocksComplicationDefaultDidChange();
  EXPECT_EQ(watch->contexts.size(), before);
  driver->application().enterForeground();
  driver->runUntilIdle();
  EXPECT_EQ(watch->contexts.size(), before + 1);
}

}  // namespace
}  // namespace stocks::testing::stocks_screens
