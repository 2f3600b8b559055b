#include "apps/stocks/controller/StocksMainController.h"

#include "apps/stocks/back/BackSide.h"
#include "apps/stocks/support/Effects.h"
#include "apps/stocks/tests/StocksTestSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/stocks/StocksWatchPreferences.h"

namespace stocks::testing {
namespace {

namespace ps = platform::stocks;
using platform::Value;
using ui::UIBackgroundFetchResult;

// No test here looks at the title, so it just repeats the type, by which the app tells its
// shortcuts apart.
ui::UIApplicationShortcutItem shortcut(const std::string& type) {
  ui::UIApplicationShortcutItem item;
  item.type = type;
  item.localizedTitle = type;
  return item;
}

TEST_F(StocksAppTest, LaunchListsTheGroupFileWithPricesAndSelectsTheFirstWithoutWriting) {
  writeList({"KVLT", "BRVN", "TSLR"});
  launch();
  const auto& list = ps::StockManager::sharedManager().stocksList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->price, "101.25");
  EXPECT_EQ(controller().selectedStock(), list[0]);
  // Falling back to the first stock with nothing stored leaves the file without the key. A stored
  // symbol that is no longer listed is treated differently: the next test expects it to be
  // overwritten.
  EXPECT_FALSE(groupFile().contains(ps::kSelectedSymbolKey));
  ASSERT_NE(driver->find("row:BRVN"), nullptr);
  EXPECT_EQ(asked("/v1/quotes"), 1u);
  for (const auto& r : server->requests()) {
    if (r.path == "/v1/quotes") {
      // %2C is an encoded comma: the three symbols go as one parameter of a single request, in
      // list order.
      EXPECT_EQ(r.query, "symbols=KVLT%2CBRVN%2CTSLR");
    }
  }
}

TEST_F(StocksAppTest, ASelectionIsStoredAndAStoredSymbolNoLongerListedFallsBackToTheFirst) {
  // GONE is stored but not listed, so the launch has to choose KVLT and also write it over the
  // stale symbol.
  writeList({"KVLT", "BRVN"}, platform::Dictionary{{ps::kSelectedSymbolKey, Value("GONE")}});
  launch();
  EXPECT_EQ(controller().selectedStock()->symbol(), "KVLT");
  EXPECT_EQ(groupFile().get(ps::kSelectedSymbolKey).stringValue(), "KVLT");
  ASSERT_TRUE(driver->tap("row:BRVN"));
  settle();
  EXPECT_EQ(controller().selectedStock()->symbol(), "BRVN");
  EXPECT_EQ(groupFile().get(ps::kSelectedSymbolKey).stringValue(), "BRVN");
  // The same stock again changes nothing.
  const auto syncs = ps::StocksWatchPreferences::sharedPreferences().syncCount();
  // Passing the current selection must return before the sync. Without that check, each repeated
  // selection would send the preferences to the wrist app again.
  controller().setSelectedStock(controller().selectedStock());
  EXPECT_EQ(ps::StocksWatchPreferences::sharedPreferences().syncCount(), syncs);
}

TEST_F(StocksAppTest, TheRefreshTimersFollowTheExchangeIntervalAndRestartAfterEachRefresh) {
  writeList({"KVLT", "TSLR"});
  launch();
  ASSERT_NE(controller().stockUpdateTimer(), nullptr);
  EXPECT_EQ(controller().stockUpdateTimer()->interval(), 45);  // Orrin streams every 45 s
  ASSERT_NE(controller().newsUpdateTimer(), nullptr);
  const auto before = asked("/v1/quotes");
  // 44 s is one second short of the 45 s interval, so the count must stand still. The further 1.5
  // s makes 45.5 s and lets the timer fire once.
  driver->advance(44);
  EXPECT_EQ(asked("/v1/quotes"), before);
  driver->advance(1.5);
  settle();
  EXPECT_EQ(asked("/v1/quotes"), before + 1);
  ASSERT_NE(controller().stockUpdateTimer(), nullptr);
  // The second interval counts from the restart after the first refresh, not from launch, so
  // another 46 s gives exactly one more request.
  driver->advance(46);
  settle();
  EXPECT_EQ(asked("/v1/quotes"), before + 2);
  const auto news = asked("/v1/news");
  // 91.5 s have passed since launch when the news count is taken. A further 300 s covers a whole
  // news interval wherever the timer stood in it, so a lower bound is enough.
  driver->advance(300);
  settle();
  EXPECT_GE(asked("/v1/news"), news + 1);
  driver->application().resignActive();
  // A null timer is how the controller shows that refreshing has stopped, which must hold for both
  // as soon as the app is no longer active.
  EXPECT_EQ(controller().stockUpdateTimer(), nullptr);
  EXPECT_EQ(controller().newsUpdateTimer(), nullptr);
}

TEST_F(StocksAppTest, TheNewsTimerRestartsEvenWithoutASelectedStock) {
  writeList({});
  launch();
  controller().didBecomeActive();
  settle();
  // Nothing to fetch news for, but the completion came, so the timer waits again.
  EXPECT_NE(controller().newsUpdateTimer(), nullptr);
}

// One background fetch and what it must come to. A null failing path leaves the server's normal
// answers in place; contexts counts just what the fetch itself sends to the wrist, not what the
// launch sent.
struct FetchCase {
  const char* name;
  std::vector<std::string> stocks;
  bool paired;
  const char* failing;  // a path answering 500
  UIBackgroundFetchResult result;
  std::size_t contexts;
};

class BackgroundFetchTest : public StocksAppTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(BackgroundFetchTest, ReportsOnceWithTheResultOfAllParts) {
  const FetchCase& c = GetParam();
  writeList(c.stocks);
  watch->paired = c.paired;
  launch();
  // The session comes up before the contexts are counted, so a send left waiting by the launch is
  // not taken for the fetch's own.
  watch->becomeActive();
  // Set after the launch, so that the launch's loads still get good answers and the fetch is what
  // meets the 500.
  if (c.failing) server->answer(c.failing, 500, "down");
  std::vector<UIBackgroundFetchResult> reports;
  const auto contexts = watch->contexts.size();
  app().applicationPerformFetchWithCompletionHandler(app(), [&](UIBackgroundFetchResult r) { reports.push_back(r); });
  driver->runUntil([&] { return !reports.empty(); }, 20);
  driver->advance(11);  // past the time-out: no second report
  settle();
  ASSERT_EQ(reports.size(), 1u) << c.name;
  EXPECT_EQ(reports[0], c.result) << c.name;
  EXPECT_EQ(watch->contexts.size() - contexts, c.contexts) << c.name;
  if (c.contexts) {
    // The fallback of true makes a missing key fail as well: the context has to say outright that
    // no setting changed.
    EXPECT_FALSE(watch->contexts.back().get("didSettingsChange").boolValue(true));
    EXPECT_TRUE(watch->contexts.back().contains("chartDict"));
  }
}

// One failed part makes the whole fetch Failed, even when the others answered. It does not hold
// back the chart, though: with the quotes failing, a paired wrist still gets its one context. An
// empty list has nothing to load and reports NoData.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundFetchTest,
    ::testing::Values(FetchCase{"empty list", {}, false, nullptr, UIBackgroundFetchResult::NoData, 0},
                      FetchCase{"all parts answer", {"KVLT"}, false, nullptr, UIBackgroundFetchResult::NewData, 0},
                      FetchCase{"paired: the chart goes to the wrist", {"KVLT"}, true, nullptr, UIBackgroundFetchResult::NewData, 1},
                      FetchCase{"news fails", {"KVLT"}, false, "/v1/news", UIBackgroundFetchResult::Failed, 0},
                      FetchCase{"quotes fail", {"KVLT", "BRVN"}, true, "/v1/quotes", UIBackgroundFetchResult::Failed, 1}),
    [](const auto& info) {
      std::string n = info.param.name;
      // A parameter name in googletest may hold letters, digits and underscores, so "news fails"
      // becomes "news_fails". The cast is needed because isalnum() is undefined for a negative
      // char.
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(StocksAppTest, ASilentServerFailsTheBackgroundFetchOnceAtItsTimeOut) {
  writeList({"KVLT"});
  launch();
  // With this setting the news part does not finish on its own, which leaves the time-out as the
  // one thing that can end the fetch.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("NewsSilent", Value(true), ps::kStocksServiceDomain));
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(ps::kStocksServiceDomain));
  std::vector<UIBackgroundFetchResult> reports;
  app().applicationPerformFetchWithCompletionHandler(app(), [&](UIBackgroundFetchResult r) { reports.push_back(r); });
  driver->runUntil([] { return !ps::StockUpdateManager::sharedManager().isLoading(); }, 20);
  driver->runUntilIdle();
  // The quotes are in by now, but the news is still open, so nothing may be reported yet.
  EXPECT_TRUE(reports.empty());
  driver->advance(10.5);
  driver->runUntilIdle();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], UIBackgroundFetchResult::Failed);
  // A minute later the handler must still have been called once: a second call for the same fetch
  // would break its contract with the system.
  driver->advance(60);
  EXPECT_EQ(reports.size(), 1u);
  // The defaults are a shared object, so the setting is taken back and synchronized lest it reach
  // later tests.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("NewsSilent", Value(false), ps::kStocksServiceDomain));
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(ps::kStocksServiceDomain));
}

TEST_F(StocksAppTest, AURLForAListedStockSelectsItAndANewOneIsShownButNotStoredUntilAdded) {
  writeList({"KVLT", "BRVN"});
  watch->paired = true;
  // A version high enough for the wrist to take contexts; the tests with 0x10500 and 0x10400 show
  // the older path.
  watch->version = 0x20000;
  launch();
  watch->becomeActive();
  EXPECT_TRUE(driver->application().deliverURL("stocks://?s=BRVN"));
  // Accepting the URL and selecting the stock are separate steps, so the test waits for the
  // selection instead of reading it straight after the call.
  driver->runUntil([&] { return controller().selectedStock()->symbol() == "BRVN"; }, 20);
  EXPECT_EQ(controller().selectedStock()->symbol(), "BRVN");
  EXPECT_TRUE(driver->alerts().empty());
  const auto contexts = watch->contexts.size();
  EXPECT_TRUE(driver->application().deliverURL("stocks://?s=ZEPH"));
  driver->runUntil([&] { return !driver->alerts().empty(); }, 20);
  ASSERT_EQ(controller().selectedStock()->symbol(), "ZEPH");
  // The transient mark tells a stock that is merely shown from a listed one. It keeps ZEPH out of
  // the group file and away from the wrist until Add clears it.
  EXPECT_TRUE(controller().selectedStock()->transient);
  ASSERT_EQ(driver->alerts().size(), 1u);
  // Shown, but neither the stored selection nor the wrist app hear of it yet.
  EXPECT_EQ(groupFile().get(ps::kSelectedSymbolKey).stringValue(), "BRVN");
  EXPECT_EQ(watch->contexts.size(), contexts);
  ASSERT_TRUE(driver->pickAlertAction("Add"));
  driver->finishTransitions();
  settle();
  EXPECT_FALSE(controller().selectedStock()->transient);
  EXPECT_EQ(groupFile().get(ps::kSelectedSymbolKey).stringValue(), "ZEPH");
  // The two stocks written at the start plus ZEPH.
  EXPECT_EQ(groupFile().get(ps::kStocksListKey).asArray()->size(), 3u);
  EXPECT_GT(watch->contexts.size(), contexts);
}

TEST_F(StocksAppTest, URLsThatNameNoStockAreRefusedAndChangeNothing) {
  writeList({"KVLT"});
  launch();
  // Four ways to name no stock: a symbol of 10,240 characters, one shaped like a path, a foreign
  // scheme, and a well-formed symbol that leads to no stock. The elements are spelled as
  // std::string because the list needs one type throughout.
  for (const std::string& url : {"stocks://?s=" + std::string(10 * 1024, 'K'), std::string("stocks://?s=../../x"),
                                 std::string("other://?s=KVLT"), std::string("stocks://?s=NOPE")}) {
    driver->application().deliverURL(url);
    settle();
    // The message is cut to 40 characters so that the first URL does not flood the output with its
    // 10 KB.
    EXPECT_EQ(ps::StockManager::sharedManager().stocksList().size(), 1u) << url.substr(0, 40);
    EXPECT_EQ(controller().selectedStock()->symbol(), "KVLT");
  }
  // Asked directly, the delegate's own return value shows that the long URL is refused at once,
  // not accepted and dropped later.
  EXPECT_FALSE(app().applicationOpenURL(app(), "stocks://?s=" + std::string(10 * 1024, 'K'), {}));
  EXPECT_TRUE(driver->alerts().empty());
}

TEST_F(StocksAppTest, TheSearchShortcutOpensThePickerOnceAndReportsItsOutcome) {
  writeList({"KVLT"});
  launch();
  std::vector<bool> outcomes;
  app().applicationPerformActionForShortcutItem(app(), shortcut("com.orvek.stocks.other"), [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_FALSE(controller().showingBackside());
  app().applicationPerformActionForShortcutItem(app(), shortcut(kSearchShortcutType), [&](bool ok) { outcomes.push_back(ok); });
  // The picker is presented on the back side, so there are two transitions to finish: first the
  // back side's, then, after the queued work has run, the picker's.
  driver->finishTransitions();
  driver->runUntilIdle();
  driver->finishTransitions();
  ASSERT_TRUE(controller().showingBackside());
  ASSERT_NE(controller().backSideViewController(), nullptr);
  EXPECT_NE(controller().backSideViewController()->presentedViewController(), nullptr);
  // Again while the back side and its picker show: nothing is presented twice.
  app().applicationPerformActionForShortcutItem(app(), shortcut(kSearchShortcutType), [&](bool ok) { outcomes.push_back(ok); });
  driver->finishTransitions();
  // An unknown type reports false. The repeated search reports true although nothing new was
  // presented, since what it asked for is already showing.
  EXPECT_EQ(outcomes, (std::vector<bool>{false, true, true}));
  EXPECT_NE(driver->find("id:search"), nullptr);
}

TEST_F(StocksAppTest, TheComplicationGoesOnceWithoutAQuoteAndAgainOnceTheQuoteCame) {
  writeList({"KVLT"});
  // The request succeeds but brings no quote for KVLT, which is a different case from a failed
  // load.
  server->answer("/v1/quotes", 200, R"({"quotes":[]})");
  watch->paired = true;
  launch();
  // The launch's send, made once the session came up, went without a quote.
  watch->becomeActive();
  const auto sends = watch->contexts.size();
  EXPECT_EQ(sends, 1u);
  // The flag stays set while a quote is still owed to the wrist. Until one arrives, sending again
  // would repeat the same empty context, so the call below must add none.
  EXPECT_TRUE(controller().sendNextStockInfoUpdate());
  controller().sendUpdatedComplicationSettingsToWatch();
  EXPECT_EQ(watch->contexts.size(), sends);
  server->answer("/v1/quotes", 200, kQuotes);
  controller().updateStockDataForAllStocks(true, {});
  settle();
  // The arriving quote releases exactly one more context and clears the flag, so later refreshes
  // do not send it again.
  EXPECT_EQ(watch->contexts.size(), sends + 1);
  EXPECT_FALSE(controller().sendNextStockInfoUpdate());
  const auto& context = watch->contexts.back();
  EXPECT_EQ(context.get("symbol").stringValue(), "KVLT");
  EXPECT_EQ(context.get("price").stringValue(), "101.25");
  EXPECT_TRUE(context.get("didSettingsChange").boolValue());
  // A context for changed settings carries the quote but no chart; the background fetch sends the
  // opposite pair, a chart with didSettingsChange false.
  EXPECT_FALSE(context.contains("chartDict"));
  EXPECT_FALSE(watch->complications.empty());
}

TEST_F(StocksAppTest, AnEndedApplicationTakesItsControllerAlong) {
  writeList({"KVLT"});
  launch();
  // A weak pointer does not keep the controller alive, so it expires as soon as the application's
  // own references are gone.
  const std::weak_ptr<StocksMainController> weak = StocksMainController::sharedStocksController();
  TearDown();
  // Kept alive, it would go on observing the process's quote updates beside the next launch's.
  EXPECT_TRUE(weak.expired());
  // The framework calls TearDown() once more after the body, so the fixture is set up again for
  // it.
  SetUp();
}

TEST_F(StocksAppTest, ASendWhileTheSessionIsNotActiveIsMadeOnceItIs) {
  writeList({"KVLT"});
  watch->paired = true;
  launch();
  // Launch sent nothing: the session was not active yet.
  EXPECT_TRUE(watch->contexts.empty());
  EXPECT_TRUE(controller().pendingContextResend());
  watch->becomeActive();
  driver->runUntilIdle();
  EXPECT_EQ(watch->contexts.size(), 1u);
  EXPECT_EQ(watch->complications.size(), 1u);
  EXPECT_FALSE(controller().pendingContextResend());
}

TEST_F(StocksAppTest, TheWristAppsSyncMessageSyncsTheListAndOtherMessagesDoNothing) {
  writeList({"KVLT", "BRVN"});
  launch();
  auto& prefs = ps::StocksWatchPreferences::sharedPreferences();
  const auto before = prefs.syncCount();
  watch->onMessage(platform::Dictionary{{"SomethingElse", Value(true)}});
  EXPECT_EQ(prefs.syncCount(), before);
  // Two stocks are listed, yet the count rises by one: the message syncs the list as a whole.
  watch->onMessage(platform::Dictionary{{kSyncPreferencesMessageKey, Value(true)}});
  EXPECT_EQ(prefs.syncCount(), before + 1);
}

TEST_F(StocksAppTest, AnOlderWristDeviceGetsItsExtensionWokenInsteadOfAComplication) {
  writeList({"KVLT", "BRVN"});
  watch->paired = true;
  watch->version = 0x10500;
  launch();
  watch->becomeActive();
  const auto contexts = watch->contexts.size();
  ASSERT_TRUE(driver->tap("row:BRVN"));
  settle();
  // This device is sent no context for the new selection; the recorded wake effect below is the
  // whole of what reaches it.
  EXPECT_EQ(watch->contexts.size(), contexts);
  const auto effects = recordedEffects();
  EXPECT_NE(std::find(effects.begin(), effects.end(), "wake com.orvek.stocks.watchapp"), effects.end());
}

TEST_F(StocksAppTest, AnOlderWristDeviceIsWokenAtASelectionMadeBeforeTheSessionIsUp) {
  writeList({"KVLT", "BRVN"});
  watch->version = 0x10400;  // the registry's active device; the session has not come up
  launch();
  ASSERT_TRUE(driver->tap("row:BRVN"));
  settle();
  const auto effects = recordedEffects();
  EXPECT_NE(std::find(effects.begin(), effects.end(), "wake com.orvek.stocks.watchapp"), effects.end());
}

TEST_F(StocksAppTest, AListChangeWhileTheSessionComesUpIsToldOnceItIsActive) {
  writeList({"KVLT", "BRVN"});
  watch->paired = true;
  watch->installed = true;
  launch();
  // The change cannot be sent before the session is active, so it is kept as a flag. Activation
  // then sends one user info with a timestamp and clears the flag.
  ps::StockManager::sharedManager().removeStock(ps::StockManager::sharedManager().stockWithSymbol("BRVN"));
  EXPECT_TRUE(controller().queuedStockListChangeUpdate());
  EXPECT_TRUE(watch->userInfos.empty());
  watch->becomeActive();
  EXPECT_EQ(watch->userInfos.size(), 1u);
  EXPECT_TRUE(watch->userInfos[0].contains("timestamp"));
  EXPECT_FALSE(controller().queuedStockListChangeUpdate());
}

TEST_F(StocksAppTest, ADamagedGroupFileIsSetAsideWithAnAlertAndTheBackSideOpens) {
  const auto file = ps::StocksPreferences::groupFilePath();
  std::filesystem::create_directories(file.parent_path());
  // The bytes begin like a property list and then break off, so the file exists but cannot be
  // read, which is not the same as having no file.
  platform::Data garbage{'<', 'p', 'l', 'i', 's', 't', 0xff, 0x00};
  ASSERT_TRUE(platform::files::writeAtomically(file, garbage, platform::files::DataProtection::None));
  launch();
  driver->advance(0.2);
  driver->finishTransitions();
  bool alerted = false;
  for (const auto& alert : driver->alerts()) alerted = alerted || alert.title == std::optional<std::string>("Stocks List Damaged");
  EXPECT_TRUE(alerted);
  // The unreadable file is kept under a new name, so its contents are not lost when a new list is
  // written.
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
  EXPECT_TRUE(controller().showingBackside());
}

TEST_F(StocksAppTest, LostReachabilityFailsTheLoadsAndRegainingItReloads) {
  writeList({"KVLT"});
  launch();
  // The connection stays open without an answer, so the load is still running when reachability is
  // lost.
  server->setBehaviour(platform::testing::HttpsServer::Behaviour::Never, "/v1/quotes");
  controller().updateStockDataForAllStocks(true, {});
  ASSERT_TRUE(ps::StockUpdateManager::sharedManager().isLoading());
  // The dead request is on its way before the network goes, so that it is not counted as
  // the reload below.
  const auto launched = asked("/v1/quotes");
  ASSERT_TRUE(driver->runUntil([&] { return asked("/v1/quotes") > launched; }, 20));
  controller().reachabilityChanged(true);
  driver->advance(0.1);
  controller().reachabilityChanged(false);  // replaces the first within the debounce
  // 0.4 s after the first call and 0.3 s after the second. Had the first not been replaced,
  // regaining the network would have been handled as well as losing it.
  driver->advance(0.3);
  EXPECT_FALSE(ps::StockUpdateManager::sharedManager().isLoading());
  server->setBehaviour(platform::testing::HttpsServer::Behaviour::Answer, "/v1/quotes");
  // The quote has gone stale while the network was away, so the reload asks for it again.
  for (const auto& stock : ps::StockManager::sharedManager().stocksList()) stock->timeQuoteLastUpdated = 0;
  const auto before = asked("/v1/quotes");
  controller().reachabilityChanged(true);
  driver->advance(0.3);
  settle();
  EXPECT_GT(asked("/v1/quotes"), before);
  EXPECT_FALSE(ps::StockUpdateManager::sharedManager().hadError());
}

}  // namespace
}  // namespace stocks::testing
