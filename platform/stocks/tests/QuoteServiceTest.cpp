/*
 * Drives the quote, figures, news and chart loads against a local HTTPS server and checks what
 * reaches the stock, the completions and the server. The fixture points the client at that server
 * through the service's preferences and lists one stock, KVLT; each test then sets an answer or a
 * misbehaviour, starts a load and turns the manual clock until the completion has run. The
 * managers and the client are shared objects, so a load that is cut short must neither answer
 * twice nor block the one that follows.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/testing/HttpsServer.h"

namespace platform::stocks {
namespace {

using platform::testing::HttpsServer;

constexpr const char* kQuotes =
    R"({"exchanges":[{"name":"Orrin","streamInterval":45,"open":true}],)"
    R"("quotes":[{"symbol":"KVLT","price":"101.25","change":"1.25","marketcap":"1234000000","exchange":"Orrin"}]})";

// Members are built in the order declared, so the temporary device root exists before the server
// starts and before SetUp writes any preference, and it is the last but for the base class to be
// destroyed.
class QuoteServiceTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock{1'800'000'000};
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server{certificate};
  StockPtr stock;

  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on with a client
    // that was not configured.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/quote-server.pem",
                                                   kStocksServiceDomain, kQuoteServerURLKey, kQuoteServerAnchorKey));
    // Starting from a fresh manager keeps an earlier test's list out of the query. The stock
    // pointer is kept because the tests read the loaded values from this same object.
    StockManager::resetShared();
    stock = StockManager::sharedManager().stockForSymbol("KVLT");
    StockManager::sharedManager().addStock(stock);
  }
  void TearDown() override { StockManager::resetShared(); }
  void set(const char* key, Value value) {
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
    // carries on.
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kStocksServiceDomain));
    ASSERT_TRUE(UserDefaults::shared().synchronize(kStocksServiceDomain));
  }
  // The completion's answer, or nothing when none came.
  std::optional<bool> update(double seconds = 20) {
    std::optional<bool> result;
    StockUpdateManager::sharedManager().updateAllStocksBasicWithCompletion([&](bool ok) { result = ok; });
    // The wait ends as soon as the completion has run. A load that never answers gives nullopt
    // after the limit, which the tests keep apart from an answer of false.
    clock.runUntil([&] { return result.has_value(); }, seconds);
    return result;
  }
};

TEST_F(QuoteServiceTest, QuotesReachTheStockAndTheServerIsAskedForTheList) {
  server.answer("/v1/quotes", 200, kQuotes);
  ASSERT_EQ(update(), std::optional<bool>(true));
  EXPECT_EQ(stock->price, "101.25");
  EXPECT_EQ(stock->exchange.streamInterval, 45);
  EXPECT_EQ(stock->changePercent().value_or(""), "1.25");
  ASSERT_EQ(server.requests().size(), 1u);
  // The query names just the one listed stock, and the single request shows that one update does
  // not ask twice.
  EXPECT_EQ(server.requests()[0].query, "symbols=KVLT");
}

TEST_F(QuoteServiceTest, BadAnswersFailClearlyAndKeepTheOldValues) {
  // A good load comes first, so that the old price to be kept is a known 101.25 and not an empty
  // text.
  server.answer("/v1/quotes", 200, kQuotes);
  ASSERT_EQ(update(), std::optional<bool>(true));
  // Besides a failing status and a body that is not JSON, the cases hold well-formed JSON of the
  // wrong shape: a price text in exponent form, a price given as a number instead of a string, and
  // an array at the top level. Each must fail the whole load.
  struct Case {
    int status;
    const char* body;
  } cases[] = {{500, "unavailable"},
               {200, "<<<garbage"},
               {200, R"({"quotes":[{"symbol":"KVLT","price":"1e400"}]})"},
               {200, R"({"quotes":[{"symbol":"KVLT","price":12}]})"},
               {200, R"([1,2,3])"}};
  for (const auto& c : cases) {
    server.answer("/v1/quotes", c.status, c.body);
    EXPECT_EQ(update(), std::optional<bool>(false)) << c.body;
    EXPECT_EQ(stock->price, "101.25") << c.body;
    EXPECT_TRUE(StockUpdateManager::sharedManager().hadError());
  }
}

// A server that sends its flags as numbers or words: each such flag reads as false and the
// rest of the answer is taken.
TEST_F(QuoteServiceTest, AFlagOfAnotherTypeReadsAsFalseAndTheRestOfTheAnswerApplies) {
  // The first two fields are raw JSON fragments spliced into the body unquoted, so 1 is a number
  // and the raw string literal with inner quotes is a JSON string. Only a literal true may read as
  // true.
  struct Case {
    const char* open;
    const char* isIndex;
    bool exchangeOpen, index;
  } cases[] = {{"true", "true", true, true},   {"1", "1", false, false},       {R"("yes")", R"("true")", false, false},
               {"null", "[true]", false, false}, {R"({"v":true})", "0", false, false}, {"false", "true", false, true}};
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"exchanges":[{"name":"Orrin","streamInterval":45,"open":)") + c.open +
                             R"(}],"quotes":[{"symbol":"KVLT","price":"101.25","change":"1.25","exchange":"Orrin","isIndex":)" +
                             c.isIndex + "}]}";
    // Clearing the price makes the check below prove that this answer was applied, since the value
    // would otherwise remain from the round before.
    stock->price.clear();
    server.answer("/v1/quotes", 200, body);
    ASSERT_EQ(update(), std::optional<bool>(true)) << body;
    EXPECT_EQ(stock->price, "101.25") << body;
    EXPECT_EQ(stock->exchange.streamInterval, 45) << body;
    EXPECT_EQ(stock->exchange.open, c.exchangeOpen) << body;
    EXPECT_EQ(stock->isIndex, c.index) << body;
  }
}

TEST_F(QuoteServiceTest, ASilentServerEndsInAFailureAfterTheTimeOut) {
  set("RequestTimeout", Value(1.0));
  // The server takes the request and never replies, so only the one-second time-out can end the
  // load. The garbage reply after it must end in the same false.
  server.setBehaviour(HttpsServer::Behaviour::Never, "/v1/quotes");
  EXPECT_EQ(update(), std::optional<bool>(false));
  server.setBehaviour(HttpsServer::Behaviour::Garbage, "/v1/quotes");
  EXPECT_EQ(update(), std::optional<bool>(false));
}

TEST_F(QuoteServiceTest, AFailedLoadEndsAtOnceAndHoldsUpNoLaterLoad) {
  // A time-out far beyond the wait below: only a cut transfer lets the next load through.
  set("RequestTimeout", Value(120.0));
  server.setBehaviour(HttpsServer::Behaviour::Never, "/v1/quotes");
  auto& manager = StockUpdateManager::sharedManager();
  std::vector<bool> quotes, figures;
  manager.updateAllStocksBasicWithCompletion([&](bool ok) { quotes.push_back(ok); });
  manager.updateStockComprehensive(stock, false, [&](bool ok) { figures.push_back(ok); });
  // Waiting for the request to arrive makes sure that failWithError cuts a transfer already under
  // way and not one still waiting to be sent.
  ASSERT_TRUE(server.waitForRequests(1, 20));
  ASSERT_TRUE(manager.isLoading());
  manager.failWithError(Error::withDescription(kStocksErrorDomain, kStocksErrorUnreachable, ""));
  // The loading flag must drop within the call itself. The completions are looked at only after
  // the queued work has run, and each must hold exactly one false.
  EXPECT_FALSE(manager.isLoading());
  clock.runUntilIdle();
  EXPECT_EQ(quotes, std::vector<bool>{false});
  EXPECT_EQ(figures, std::vector<bool>{false});
  ASSERT_TRUE(manager.lastError());
  EXPECT_EQ(manager.lastError()->code(), kStocksErrorUnreachable);

  // The server answers again: the next load gets through, and the failed ones stay answered once.
  server.setBehaviour(HttpsServer::Behaviour::Answer, "/v1/quotes");
  server.answer("/v1/quotes", 200, kQuotes);
  EXPECT_EQ(update(), std::optional<bool>(true));
  EXPECT_EQ(stock->price, "101.25");
  EXPECT_FALSE(manager.hadError());
  // The completion may run before the client has counted its transfers down, so the test waits for
  // zero before it checks for late second answers.
  clock.runUntil([] { return QuoteClient::shared().inFlight() == 0; }, 20);
  EXPECT_EQ(QuoteClient::shared().inFlight(), 0u);
  EXPECT_EQ(quotes.size(), 1u);
  EXPECT_EQ(figures.size(), 1u);
  // The figures load was still queued behind the silent one: the server never heard of it.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/v1/figures");
}

TEST_F(QuoteServiceTest, AnEndedNewsOrChartLoadIsAnsweredAtOnceAndHoldsUpNoLaterLoad) {
  set("RequestTimeout", Value(120.0));
  server.setBehaviour(HttpsServer::Behaviour::Never, "/v1/news");
  auto& news = NewsUpdater::sharedNewsUpdater();
  std::vector<bool> newsAnswers, chartAnswers;
  // These vectors stand outside the block because the last chart completion runs after the
  // updater, which lives only inside it, has been destroyed.
  std::vector<bool> superseded;
  {
    ChartUpdater chart;
    // The news request goes first and stays unanswered, so it occupies the client while both chart
    // updates wait behind it.
    news.fetchNewsForStock(stock, [&](bool ok, std::size_t) { newsAnswers.push_back(ok); });
    ASSERT_TRUE(server.waitForRequests(1, 20));
    // Queued behind the silent news request; a second update takes its place.
    chart.updateChartForStock(stock, 2, [&](bool ok) { superseded.push_back(ok); });
    chart.updateChartForStock(stock, 3, [&](bool ok) { chartAnswers.push_back(ok); });
    news.failWithError(Error::withDescription(kStocksErrorDomain, kStocksErrorUnreachable, ""));
    chart.failWithError(Error::withDescription(kStocksErrorDomain, kStocksErrorUnreachable, ""));
    EXPECT_FALSE(news.isLoading());
    EXPECT_FALSE(chart.isLoading());
    EXPECT_TRUE(chart.hadError());
    clock.runUntilIdle();
    EXPECT_EQ(newsAnswers, std::vector<bool>{false});
    EXPECT_EQ(chartAnswers, std::vector<bool>{false});
    // The replaced update is not dropped silently: its own completion gets one false, separate
    // from the false of the update that took its place.
    EXPECT_EQ(superseded, std::vector<bool>{false});

    // A chart update still under way when its updater goes is answered too.
    server.setBehaviour(HttpsServer::Behaviour::Never, "/v1/chart");
    chart.updateChartForStock(stock, 4, [&](bool ok) { chartAnswers.push_back(ok); });
    // The server's count is cumulative: the silent news request is the first, and this chart
    // request the second. Its arrival also shows that the cut news transfer no longer blocks the
    // queue.
    ASSERT_TRUE(server.waitForRequests(2, 20));
  }
  clock.runUntilIdle();
  // The first false comes from failWithError, the second from the updater's destruction with
  // interval 4 still loading.
  EXPECT_EQ(chartAnswers, (std::vector<bool>{false, false}));

  // Neither dead transfer holds up the next load.
  server.setBehaviour(HttpsServer::Behaviour::Answer, "/v1/news");
  server.answer("/v1/news", 200, R"({"items":[{"headline":"Kavalt opens a plant","date":1800000000}]})");
  std::optional<std::size_t> count;
  news.fetchNewsForStock(stock, [&](bool ok, std::size_t n) {
    newsAnswers.push_back(ok);
    count = n;
  });
  clock.runUntil([&] { return count.has_value(); }, 20);
  EXPECT_EQ(count, std::optional<std::size_t>(1));
  clock.runUntil([] { return QuoteClient::shared().inFlight() == 0; }, 20);
  EXPECT_EQ(newsAnswers, (std::vector<bool>{false, true}));
  EXPECT_EQ(chartAnswers.size(), 2u);
  EXPECT_EQ(superseded.size(), 1u);
  // The superseded and failed chart updates were still queued: the server never heard of them.
  for (const auto& request : server.requests()) {
    if (request.path == "/v1/chart") {
      EXPECT_NE(request.query.find("interval=4"), std::string::npos) << request.query;
    }
  }
}

TEST_F(QuoteServiceTest, FaultSettingsFailDelayOrSilenceAnOperation) {
  server.answer("/v1/quotes", 200, kQuotes);
  set("QuoteError", Value("no network"));
  EXPECT_EQ(update(), std::optional<bool>(false));
  // The set error ends the load before anything is sent.
  EXPECT_TRUE(server.requests().empty());
  set("QuoteError", Value(""));
  set("QuoteDelay", Value(30.0));
  std::optional<bool> result;
  StockUpdateManager::sharedManager().updateAllStocksBasicWithCompletion([&](bool ok) { result = ok; });
  // The request goes out at once: the delay holds back the answer, not the sending.
  ASSERT_TRUE(server.waitForRequests(1, 20));
  // A predicate that is never true makes this run for its full half second, which gives an early
  // answer the chance to show itself.
  clock.runUntil([] { return false; }, 0.5);
  EXPECT_FALSE(result);
  clock.advance(30);
  clock.runUntil([&] { return result.has_value(); }, 10);
  EXPECT_EQ(result, std::optional<bool>(true));
  set("QuoteDelay", Value(0.0));
  set("QuoteSilent", Value(true));
  EXPECT_EQ(update(1), std::nullopt);
  clock.advance(3600);
  clock.runUntilIdle();
  // The one request is that of the delayed load. Neither the failing nor the silent load reached
  // the server, even after an hour on the clock.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(QuoteServiceTest, NewsItemsAreTakenOnlyWithHeadlines) {
  server.answer("/v1/news", 200,
                R"({"items":[{"headline":"Kavalt opens a plant","summary":"In the north.","source":"Wire","link":"https://news.invalid/1","date":1800000000},)"
                R"J({"summary":"no headline"},{"headline":7},{"headline":"Second","link":"javascript:alert(1)"}]})J");
  std::optional<std::size_t> count;
  NewsUpdater::sharedNewsUpdater().fetchNewsForStock(stock, [&](bool, std::size_t n) { count = n; });
  clock.runUntil([&] { return count.has_value(); }, 20);
  // Two of the four items count. One has no headline and one has a number for it, while an item
  // with nothing but a headline and a link still counts.
  ASSERT_EQ(count, std::optional<std::size_t>(2));
  EXPECT_EQ(NewsUpdater::sharedNewsUpdater().lastItems()[0].source, "Wire");
}

TEST_F(QuoteServiceTest, ChartSeriesKeepOnlyDecimalPoints) {
  server.answer("/v1/chart", 200, R"({"points":[[1,"10.5"],[2,"11"],[3,"x"],[4,12],[5,"12.25"]]})");
  ChartUpdater updater;
  std::optional<bool> ok;
  updater.updateChartForStock(stock, 4, [&](bool r) { ok = r; });
  clock.runUntil([&] { return ok.has_value(); }, 20);
  ASSERT_EQ(ok, std::optional<bool>(true));
  // The point with the text x and the one with the bare number 12 are left out, and the points
  // after them are still taken.
  EXPECT_EQ(updater.chartData()->values, (std::vector<std::string>{"10.5", "11", "12.25"}));
  EXPECT_EQ(server.requests().back().query, "interval=4&symbol=KVLT");
  // With nothing stored the interval is 4, and a stored 12 comes out as 5 instead of being passed
  // on.
  EXPECT_EQ(chartIntervalFromStored(Value()), 4);
  EXPECT_EQ(chartIntervalFromStored(Value(std::int64_t{12})), 5);
}

}  // namespace
}  // namespace platform::stocks
