// Tickerel's rows, fitting and controller on the UI driver's virtual clock, with quotes
// from a loopback HTTPS server standing in for the quote server.
#include <gtest/gtest.h>

#include <filesystem>

#include "extensions/Tickerel/SWTodayTableViewController.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/Notify.h"
#include "platform/stocks/Formatting.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"
#include "platform/widgets/testing/RecordingExtensionContext.h"

namespace tickerel {
namespace {

namespace ui = platform::ui;
namespace ps = platform::stocks;
namespace widgets = platform::widgets;
using FakeContext = widgets::testing::RecordingExtensionContext;
using platform::testing::HttpsServer;

// The placeholder a row shows for a figure it lacks. The same string is the sign of a loss, so the
// tests below compare both with it.
const std::string kMinus = SWTodayTableViewCellDashString;

// Builds a stock straight from text, without the shared manager, so a test can leave out any
// figure by passing an empty string. The default market value of 2500000000 is the one expected as
// "2.5B" below.
StockPtr stockOf(const std::string& symbol, std::string price, std::string change, std::string cap = "2500000000",
                 std::string name = "") {
  auto stock = std::make_shared<ps::Stock>(symbol);
  stock->price = std::move(price);
  stock->change = std::move(change);
  stock->marketcap = std::move(cap);
  stock->listNameText = std::move(name);
  return stock;
}

TEST(TickerelRowTest, RowValuesSignsAndPlaceholders) {
  ui::testing::AppDriver driver;
  // Each case gives the text and the sign apart: a loss of 2.00 down to 48.00 started from 50.00,
  // so the text is 2 / 50 = "4.00%" with no minus, and the loss is told by the indicator alone. A
  // stock without a change shows the dash even for its market value, although that figure is
  // there.
  struct Case {
    const char* what;
    StockPtr stock;
    SWRowDataType type;
    std::string value;
    SWChangeIndicator indicator;
  } cases[] = {
      {"gain as price change", stockOf("KVLT", "101.25", "1.25"), SWRowDataTypePriceChange, "1.25", SWChangeIndicatorGain},
      {"loss as per cent", stockOf("BRVN", "48.00", "-2.00"), SWRowDataTypePercentChange, "4.00%", SWChangeIndicatorLoss},
      {"unchanged", stockOf("UMBR", "10.00", "0"), SWRowDataTypePriceChange, "0.00", SWChangeIndicatorUnchanged},
      {"market value", stockOf("ZEPH", "5.00", "0.10"), SWRowDataTypeMarketCap, "2.5B", SWChangeIndicatorNone},
      {"market value without a change", stockOf("TSLR", "5.00", ""), SWRowDataTypeMarketCap, kMinus, SWChangeIndicatorNone},
      {"no change", stockOf("TSLR", "5.00", ""), SWRowDataTypePriceChange, kMinus, SWChangeIndicatorUnchanged},
  };
  for (const auto& c : cases) {
    // Starts as a gain so that a call which left the indicator unwritten would fail every case but
    // the first, which expects a gain.
    SWChangeIndicator indicator = SWChangeIndicatorGain;
    EXPECT_EQ(SWRowDataStringForType(c.type, *c.stock, &indicator), c.value) << c.what;
    EXPECT_EQ(indicator, c.indicator) << c.what;
  }

  SWTodayTableViewCell cell(ui::UITableViewCellStyle::Default, kStocksTodayWidgetCellReuseIdentifier);
  cell.setFrame({0, 0, 375, SWTodayTableViewCell::cellHeightForStackStatus(false)});
  // Symbol and price are empty and become dashes, while the change of -0.5 still counts: the
  // indicator label shows the minus and the pill takes the loss colour.
  SWTodaySetupCellForStock(cell, *stockOf("", "", "-0.5"), SWRowDataTypePriceChange);
  EXPECT_EQ(cell.ticker(), kMinus);
  EXPECT_EQ(cell.price(), kMinus);
  EXPECT_EQ(cell.rowDataChangeIndicatorLabel()->text(), kMinus);
  EXPECT_FALSE(cell.rowDataChangeIndicatorLabel()->isHidden());
  EXPECT_EQ(cell.rowDataBackgroundColor(), SWLossColor());
  SWTodaySetupCellForStock(cell, *stockOf("KVLT", "101.25", "0"), SWRowDataTypePriceChange);
  EXPECT_TRUE(cell.rowDataChangeIndicatorLabel()->isHidden());
  EXPECT_EQ(cell.rowDataLabel()->textAlignment(), ui::NSTextAlignment::Right);
  // Market value carries no sign, so its text is centred in the pill. The colour still follows the
  // change, here a gain of 0.5, even though the value shown is not the change.
  SWTodaySetupCellForStock(cell, *stockOf("KVLT", "101.25", "0.5"), SWRowDataTypeMarketCap);
  EXPECT_EQ(cell.rowDataLabel()->textAlignment(), ui::NSTextAlignment::Center);
  EXPECT_EQ(cell.rowDataBackgroundColor(), SWGainColor());

  // The same values again ask for no layout and no redraw.
  const auto layouts = cell.layoutRequests();
  // Both counters are read after the first setup with these values and before the second, so the
  // comparison covers the repeated setup alone.
  const auto redraws = cell.rowDataContainer()->redraws();
  SWTodaySetupCellForStock(cell, *stockOf("KVLT", "101.25", "0.5"), SWRowDataTypeMarketCap);
  EXPECT_EQ(cell.layoutRequests(), layouts);
  EXPECT_EQ(cell.rowDataContainer()->redraws(), redraws);

  // A long ticker on one line is narrowed so that 16 points stay before the price.
  SWTodaySetupCellForStock(cell, *stockOf("KVLT", "123456.25", "1", "1", "Kavalta Holdings International Group"),
                           SWRowDataTypePriceChange);
  // The frames read below are settled by layout, so it has to run first; the setup call only hands
  // over the new texts.
  cell.layoutIfNeeded();
  // Half a point below the promised 16 is allowed for rounding of the frames. The outer margins
  // are exact: the ticker starts at 16 and the pill ends at 375 - 16 = 359.
  EXPECT_GE(cell.priceEffectView()->frame().minX() - cell.tickerEffectView()->frame().maxX(), 15.5);
  EXPECT_EQ(cell.tickerEffectView()->frame().minX(), 16);
  EXPECT_EQ(cell.rowDataContainer()->frame().maxX(), 375 - 16);
}

TEST(TickerelRowTest, RowsFitTheHeightAndTheLastHasNoSeparator) {
  std::vector<StockPtr> three{stockOf("A", "1", "0"), stockOf("B", "1", "0"), stockOf("C", "1", "0")};
  // The 99 and the 7 by 7 size are marks no real fit would give. While the count still reads 99
  // after a call, the function has left it as the caller set it.
  std::size_t count = 99;
  ui::CGSize size{7, 7};
  SWTodayCalculateTrackingSizeForContent(three, &count, &size, 375, 0, 47);
  EXPECT_EQ(count, 99u);
  SWTodayCalculateTrackingSizeForContent({}, &count, &size, 375, 300, 47);
  EXPECT_EQ(count, 99u);
  // With rows of 47, three end exactly on 141 and fit, while 140.9 leaves room for two. A height
  // of 500 still gives three, as the list ends there.
  for (auto [maxHeight, fitted] : std::vector<std::pair<double, std::size_t>>{{141, 3}, {140.9, 2}, {46, 0}, {500, 3}}) {
    count = 0;
    SWTodayCalculateTrackingSizeForContent(three, &count, &size, 375, maxHeight, 47);
    EXPECT_EQ(count, fitted) << maxHeight;
    // At a maximum of 46 the size still holds the 94 of the case before, so expecting 0 shows that
    // a height too small for one row does write the outputs, unlike a height of zero.
    EXPECT_EQ(size.height, 47.0 * fitted) << maxHeight;
  }
  // Equal lists: same symbols and prices, whatever else differs.
  std::vector<StockPtr> same{stockOf("A", "1", "5"), stockOf("B", "1", "0"), stockOf("C", "1", "0")};
  // Only the first price differs here, where the list above differs only in the first change. The
  // pair shows that a new change without a new price does not make lists unequal.
  std::vector<StockPtr> repriced{stockOf("A", "2", "0"), stockOf("B", "1", "0"), stockOf("C", "1", "0")};
  EXPECT_TRUE(StocksArraysAreEqual(&three, &same));
  EXPECT_FALSE(StocksArraysAreEqual(&three, &repriced));
  // Null pointers are accepted: a missing list differs from a real one, and two missing lists are
  // equal.
  EXPECT_FALSE(StocksArraysAreEqual(&three, nullptr));
  EXPECT_TRUE(StocksArraysAreEqual(nullptr, nullptr));
}

constexpr const char* kQuotes =
    R"({"exchanges":[{"name":"Orrin","streamInterval":0,"open":false}],)"
    R"("quotes":[{"symbol":"KVLT","price":"101.25","change":"1.25","marketcap":"1234000000","exchange":"Orrin"},)"
    R"({"symbol":"BRVN","price":"48.10","change":"-0.40","marketcap":"90000000","exchange":"Orrin"},)"
    R"({"symbol":"UMBR","price":"7.00","change":"0","marketcap":"5000000","exchange":"Orrin"}]})";

// Gives each test its own driver, server and recording context, while the stock manager, the
// preferences and the formatting locale are shared by the process and have to be set up and put
// back here.
class TickerelControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::notify::useInProcess();
    // A failure here ends SetUp, and the framework then skips the test's body, so no test runs
    // against a client that was not pointed at the loopback server.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/quote-server.pem",
                                                   ps::kStocksServiceDomain, ps::kQuoteServerURLKey, ps::kQuoteServerAnchorKey));
    server.answer("/v1/quotes", 200, kQuotes);
    ps::StockManager::resetShared();
  }
  void TearDown() override {
    ps::StockManager::resetShared();
    // The formatting locale belongs to the process. It is put back here as well as in the locale
    // test, because a failed assertion leaves a test's body early but TearDown still runs.
    ps::setFormattingLocale("");
  }
  // Tests call this before show(), so the controller finds the list in place when it loads. A
  // failed assertion in here returns from this helper, not from the test that called it.
  void list(std::vector<std::string> symbols) {
    auto& manager = ps::StockManager::sharedManager();
    for (const auto& symbol : symbols) manager.addStock(manager.stockForSymbol(symbol));
    ASSERT_TRUE(manager.saveListChanges());
  }
  std::shared_ptr<SWTodayTableViewController> show() {
    auto controller = std::make_shared<SWTodayTableViewController>();
    // The context goes in before the controller is shown, since the largest display mode is
    // reported to it in the course of showing and tests read it straight afterwards.
    controller->setExtensionContext(context);
    driver.showRootViewController(controller);
    driver.runUntilIdle();
    return controller;
  }
  void awaitAnswers(std::size_t n) {
    // Returns as soon as there are n answers or more, so it cannot notice one too many. Tests that
    // care compare the exact number themselves. The size is printed when the wait of 20 runs out.
    ASSERT_TRUE(driver.runUntil([&] { return answers.size() >= n; }, 20)) << answers.size();
  }
  // Until the first row shows the quote server's price.
  bool awaitFirstPrice(SWTodayTableViewController& controller) {
    // Layout is forced on each pass so that a row can exist before it is looked up. A row not yet
    // made gives a null pointer, which counts as not there yet and keeps the wait going.
    return driver.runUntil([&] {
      controller.view()->layoutIfNeeded();
      auto row = std::dynamic_pointer_cast<SWTodayTableViewCell>(controller.tableView()->cellForRowAtIndexPath({0, 0}));
      return row && row->price() == "101.25";
    }, 20);
  }
  // The completion handed to the controller as the host's. It appends and never replaces, so a
  // call answered twice shows up as an extra entry in the answers.
  widgets::NCWidgetProviding::UpdateCompletion record() {
    return [this](widgets::NCUpdateResult result) { answers.push_back(result); };
  }

  ui::testing::AppDriver driver;
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  // Built from the certificate, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  HttpsServer server{certificate};
  std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();
  std::vector<widgets::NCUpdateResult> answers;
};

TEST_F(TickerelControllerTest, EveryHostCallIsAnsweredOnceAndErrorsAnswerFailed) {
  list({"KVLT", "BRVN", "UMBR"});
  auto controller = show();
  // Three rows are more than the compact mode holds, so the expanded one is offered. The tests
  // with two rows or none expect compact as the largest.
  EXPECT_EQ(context->largest, widgets::NCWidgetDisplayModeExpanded);
  EXPECT_EQ(controller->preferredContentSize.height, 110);
  ASSERT_TRUE(awaitFirstPrice(*controller));
  // Two calls, the second before the first is answered: each answered once.
  ps::StockManager::sharedManager().stocksList()[0]->timeQuoteLastUpdated = 0;
  // Marking one stock's quote as never updated is enough to make the list stale. The second call
  // comes with no turn of the driver in between, so the first is still waiting.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  controller->widgetPerformUpdateWithCompletionHandler(record());
  awaitAnswers(2);
  // Runs whatever is left in the queue after the second answer, so that a stray third one would be
  // counted by the exact comparison below.
  driver.runUntilIdle();
  controller->view()->layoutIfNeeded();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_TRUE(controller->timerArmed());
  EXPECT_EQ(controller->tableView()->visibleCells().size(), 3u);
  // Nothing stale and nothing changed: no data.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  awaitAnswers(3);
  EXPECT_EQ(answers[2], widgets::NCUpdateResultNoData);
  // The quote server's garbage: failed, and the rows keep their prices.
  server.setBehaviour(HttpsServer::Behaviour::Garbage, "/v1/quotes");
  // Every quote is made stale again. Without this the controller would have nothing to ask for and
  // would answer no data, as in the step above, without meeting the garbage.
  for (const auto& stock : ps::StockManager::sharedManager().stocksList()) stock->timeQuoteLastUpdated = 0;
  controller->widgetPerformUpdateWithCompletionHandler(record());
  awaitAnswers(4);
  EXPECT_EQ(answers[3], widgets::NCUpdateResultFailed);
  EXPECT_EQ(ps::StockManager::sharedManager().stocksList()[0]->price, "101.25");
  EXPECT_EQ(answers.size(), 4u);
}

TEST_F(TickerelControllerTest, LosingTheNetworkFailsTheRunningLoadAndTheCallAnswersFailed) {
  list({"KVLT", "BRVN"});
  // A request time-out far beyond every wait below: nothing here may wait for it.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("RequestTimeout", platform::Value(120.0), ps::kStocksServiceDomain));
  // Stored before the controller is shown, so the time-out is in place for its first request. At
  // 120 it is far longer than the waits of 20 used here.
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(ps::kStocksServiceDomain));
  auto controller = show();
  ASSERT_TRUE(awaitFirstPrice(*controller));
  // The quote server stops answering; the network then goes away under the running load.
  server.setBehaviour(HttpsServer::Behaviour::Never, "/v1/quotes");
  for (const auto& stock : ps::StockManager::sharedManager().stocksList()) stock->timeQuoteLastUpdated = 0;
  controller->widgetPerformUpdateWithCompletionHandler(record());
  ASSERT_TRUE(driver.runUntil([] { return ps::StockUpdateManager::sharedManager().isLoading(); }, 20));
  // The first request filled the rows and the second is the one left hanging. Waiting for it makes
  // sure the network goes while a request is truly under way, not before it was sent.
  ASSERT_TRUE(server.waitForRequests(2, 20));
  controller->reachabilityChangedWithFlags(0);
  // The host hears "failed" as the network goes, not when the request would time out.
  driver.runUntilIdle();
  // Comparing the whole list checks the number of answers along with the result. Only queued work
  // is run before it, with no wait for an answer, so the failure must follow directly from the
  // reachability change.
  EXPECT_EQ(answers, std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultFailed});
  const auto& error = ps::StockUpdateManager::sharedManager().lastError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ps::kStocksErrorUnreachable);
  EXPECT_EQ(ps::StockManager::sharedManager().stocksList()[0]->price, "101.25");

  // The network and the server come back: the retry is not held up behind the dead request.
  server.setBehaviour(HttpsServer::Behaviour::Answer, "/v1/quotes");
  server.answer("/v1/quotes", 200, kQuotes);
  // This call arrives while the controller still holds the network to be gone. It must end with
  // the result of the load that succeeds, not with a failure left from the outage.
  controller->widgetPerformUpdateWithCompletionHandler(record());
  controller->reachabilityChangedWithFlags(2);
  awaitAnswers(2);
  // A request was made and answered, yet the result is no data: it tells whether a quote changed,
  // not whether the server was asked.
  EXPECT_EQ(answers[1], widgets::NCUpdateResultNoData);  // the same prices as before
  EXPECT_FALSE(ps::StockUpdateManager::sharedManager().hadError());
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(TickerelControllerTest, AnEmptyListAnswersNoDataAtOnceAndItsViewOpensStocks) {
  auto controller = show();
  EXPECT_EQ(context->largest, widgets::NCWidgetDisplayModeCompact);
  controller->widgetPerformUpdateWithCompletionHandler(record());
  // Running the queue until idle is enough here, as the answer waits for no request. The empty
  // request list below also covers the showing of the controller, not just the update call.
  driver.runUntilIdle();
  EXPECT_EQ(answers, std::vector<widgets::NCUpdateResult>{widgets::NCUpdateResultNoData});
  EXPECT_FALSE(controller->noContentView()->isHidden());
  EXPECT_TRUE(server.requests().empty());
  controller->_noContentNotificationViewWasTapped();
  EXPECT_EQ(context->opened, std::vector<std::string>{"stocks://"});
}

TEST_F(TickerelControllerTest, APillTapCyclesTheValueOfEveryRowAndStoresIt) {
  list({"KVLT", "BRVN"});
  auto controller = show();
  EXPECT_EQ(context->largest, widgets::NCWidgetDisplayModeCompact);
  ASSERT_TRUE(awaitFirstPrice(*controller));
  // The first check of the new token is thrown away, so that a notice counted before the taps
  // cannot be taken for one of theirs. Each check in the loop then stands for the tap just made.
  auto registration = platform::notify::registerCheck(ps::kStocksRowDataTypeChangedNotification);
  (void)platform::notify::check(registration.token);
  EXPECT_EQ(controller->rowDataType(), SWRowDataTypePriceChange);
  const auto syncs = ps::StocksWatchPreferences::sharedPreferences().syncCount();
  // The same control is tapped in all three passes, so the row has to keep its pill while the
  // value in it changes.
  auto* pill = driver.findAs<SWTodayRowOrnamentControl>("tickerel.pill.KVLT");
  ASSERT_NE(pill, nullptr);
  // The cycle from price change is market value, per cent and back. For KVLT that reads 1234000000
  // as "1.23B", 1.25 / 100 as "1.25%", then the change itself, "1.25".
  const SWRowDataType expected[] = {SWRowDataTypeMarketCap, SWRowDataTypePercentChange, SWRowDataTypePriceChange};
  const char* shown[] = {"1.23B", "1.25%", "1.25"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(driver.tapView(pill)) << i;
    EXPECT_EQ(controller->rowDataType(), expected[i]);
    // Loaded anew in each pass, so the value compared is the one the tap wrote to the stored
    // preferences and not the controller's own reading.
    ps::StocksPreferences written;
    ASSERT_TRUE(written.load());
    EXPECT_EQ(written.objectForKey(ps::kRowDataTypeKey).int64Value(-1), expected[i]);
    EXPECT_TRUE(platform::notify::check(registration.token));
    auto row = std::dynamic_pointer_cast<SWTodayTableViewCell>(controller->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rowData(), shown[i]);
  }
  // Exactly one sync to the wrist device per tap; a second for the same change would fail here.
  EXPECT_EQ(ps::StocksWatchPreferences::sharedPreferences().syncCount(), syncs + 3);
  // A row opens its stock.
  controller->tableViewDidSelectRowAtIndexPath(*controller->tableView(), {0, 1});
  EXPECT_EQ(context->opened, std::vector<std::string>{"stocks://?s=BRVN"});
}

// Ticker and price through the host's primary vibrancy, the separators through its tertiary
// one, none under the last row that fits; a row lit while it is touched, and not after.
TEST_F(TickerelControllerTest, RowsShowTheHostsVibrancyAndARowIsLitOnlyWhileTouched) {
  list({"KVLT", "BRVN", "UMBR"});
  auto controller = show();
  ASSERT_TRUE(awaitFirstPrice(*controller));
  auto* table = controller->tableView();
  EXPECT_EQ(table->separatorEffect, widgets::widgetTertiaryVibrancyEffect());
  auto row = [&](long index) { return std::dynamic_pointer_cast<SWTodayTableViewCell>(table->cellForRowAtIndexPath({0, index})); };
  // A row that is missing is given the etched style, which neither expected list contains, so it
  // fails the comparison without a null pointer being followed. A cell with no style of its own
  // counts as a single line.
  auto separators = [&] {
    std::vector<ui::UITableViewCellSeparatorStyle> styles;
    for (long i = 0; i < 3; ++i) styles.push_back(row(i) ? row(i)->separatorStyle.value_or(ui::UITableViewCellSeparatorStyle::SingleLine)
                                                         : ui::UITableViewCellSeparatorStyle::SingleLineEtched);
    return styles;
  };
  using Style = ui::UITableViewCellSeparatorStyle;
  // Compact: two rows fit, the second is the last shown.
  EXPECT_EQ(separators(), (std::vector<Style>{Style::SingleLine, Style::None, Style::None}));
  // The larger maximum has room for the third row, so the line-free place moves down: the second
  // row gains its separator and the third stays without.
  controller->widgetActiveDisplayModeDidChange(widgets::NCWidgetDisplayModeExpanded, {375, 330});
  EXPECT_EQ(separators(), (std::vector<Style>{Style::SingleLine, Style::SingleLine, Style::None}));

  auto first = row(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tickerEffectView()->vibrancyEffect(), widgets::widgetPrimaryVibrancyEffect());
  EXPECT_EQ(first->priceEffectView()->vibrancyEffect(), widgets::widgetPrimaryVibrancyEffect());
  // Left of the ticker, where only the highlight can show.
  auto margin = [&] {
    // Draws the row into an image over opaque black and returns the red part of one pixel. At
    // scale 1 a pixel is a point, and x = 6 lies within the 16 points of margin before the ticker,
    // so text cannot disturb the reading.
    const ui::CGSize size = first->bounds().size;
    ui::UIGraphicsBeginImageContextWithOptions(size, true, 1);
    ui::UIGraphicsGetCurrentContext()->setFillColor(ui::UIColor::blackColor());
    ui::UIGraphicsGetCurrentContext()->fillRect({0, 0, size.width, size.height});
    first->renderTree(*ui::UIGraphicsGetCurrentContext());
    auto img = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    return img->pixelAt(6, static_cast<int>(size.height / 2)).red;
  };
  // Measured before any highlight, as the base for both later readings: clearly brighter while
  // lit, and back to within 0.01 afterwards.
  const double unlit = margin();
  controller->tableViewDidHighlightRowAtIndexPath(*table, {0, 0});
  EXPECT_EQ(first->highlightEffectView()->vibrancyEffect(), widgets::widgetTertiaryVibrancyEffect());
  EXPECT_GT(margin(), unlit + 0.1);
  controller->tableViewDidUnhighlightRowAtIndexPath(*table, {0, 0});
  EXPECT_FALSE(first->highlightEffectView()->vibrancyEffect());
  EXPECT_NEAR(margin(), unlit, 0.01);
  // A user's tap lights the row and lets it go before the stock opens.
  ASSERT_TRUE(driver.tapView(row(1).get()));
  // A single entry also shows that highlighting and releasing the first row by hand opened
  // nothing; the stock comes from the tap on the second.
  EXPECT_EQ(context->opened, std::vector<std::string>{"stocks://?s=BRVN"});
  EXPECT_FALSE(row(1)->highlightEffectView()->vibrancyEffect());
}

// A turned screen refits the rows to the new size alongside the transition: the clip view
// and the table take the new width, and the rows that fit its height their separators.
TEST_F(TickerelControllerTest, ASizeTransitionRefitsTheClipTheTableAndTheSeparators) {
  list({"KVLT", "BRVN", "UMBR"});
  auto controller = show();
  ASSERT_TRUE(awaitFirstPrice(*controller));
  // Taken from the controller so that the sizes below are built from the row height in use and not
  // from a fixed figure.
  const double rowHeight = controller->currentCellHeight();
  driver.window()->transitionToSize({667, 2 * rowHeight + 1});
  // The window has one point more than two rows, and the clip view must not take it: its height is
  // a whole number of rows.
  EXPECT_EQ(controller->clipView()->frame(), (ui::CGRect{0, 0, 667, 2 * rowHeight}));
  EXPECT_EQ(controller->tableView()->frame().width(), 667);
  auto second = controller->tableView()->cellForRowAtIndexPath({0, 1});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->separatorStyle, ui::UITableViewCellSeparatorStyle::None);
  // Exactly three rows high, the edge case that still fits. The second row is then no longer the
  // last and gets its separator back.
  driver.window()->transitionToSize({667, 3 * rowHeight});
  EXPECT_EQ(controller->clipView()->frame().height(), 3 * rowHeight);
  EXPECT_EQ(controller->tableView()->cellForRowAtIndexPath({0, 1})->separatorStyle, ui::UITableViewCellSeparatorStyle::SingleLine);
}

TEST_F(TickerelControllerTest, ALocaleChangeShowsTheRowsInTheNewLocale) {
  list({"KVLT", "BRVN"});
  auto controller = show();
  ASSERT_TRUE(awaitFirstPrice(*controller));
  auto row = [&](long index) {
    controller->view()->layoutIfNeeded();
    return std::dynamic_pointer_cast<SWTodayTableViewCell>(controller->tableView()->cellForRowAtIndexPath({0, index}));
  };
  // Only stores the locale and announces nothing, which lets the test tell apart what the stored
  // value does from what the notification does.
  auto setLocale = [](const char* locale) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, platform::Value(std::string(locale)),
                                     platform::bundle::kGlobalPreferencesDomain)
                    .ok());
    ASSERT_TRUE(defaults.synchronize(platform::bundle::kGlobalPreferencesDomain).ok());
  };
  // Stored but not yet announced: the rows stay as they were.
  setLocale("de_DE");
  // Even rows made again keep the old format, so the locale in use is not read from the settings
  // for each figure; it changes when the notification is handled.
  controller->tableView()->reloadData();
  ASSERT_TRUE(row(0));
  EXPECT_EQ(row(0)->price(), "101.25");
  auto& center = ui::NSNotificationCenter::defaultCenter();
  center.postNotificationName(kCurrentLocaleDidChangeNotification);
  // The driver is not run between the post and these checks, so the rows must be brought up to
  // date while the notification is being delivered. Price and pill both take the German decimal
  // comma.
  ASSERT_TRUE(row(0) && row(1));
  EXPECT_EQ(row(0)->price(), "101,25");
  EXPECT_EQ(row(0)->rowData(), "1,25");
  EXPECT_EQ(row(1)->price(), "48,10");
  // Back to a locale the settings no longer name: the default one.
  setLocale("");
  // Posted again for the way back, since storing the setting alone would leave the commas in
  // place.
  center.postNotificationName(kCurrentLocaleDidChangeNotification);
  ASSERT_TRUE(row(0));
  EXPECT_EQ(row(0)->price(), "101.25");
}

}  // namespace
}  // namespace tickerel
