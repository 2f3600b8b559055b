/*
 * Keeps quotes, chart, news and the wrist app in step with the selected stock, and switches
 * between the front screens and the edit list. The base class owns the selection, the refresh
 * timers, the network notices and the watch session; the derived one owns the views and overrides
 * the update methods. Updates asked for while the back side shows are noted in flags and made up
 * for when it closes. run must come first, as it loads the views and registers the observers.
 * One-shot timers are restarted by the completion of the fetch they began, so completions have to
 * come even when nothing is fetched.
 */
#include "apps/stocks/controller/StocksMainController.h"

#include "apps/stocks/back/BackSide.h"
#include "apps/stocks/front/StocksViewController.h"
#include "apps/stocks/support/Effects.h"
#include "apps/stocks/support/QuoteServerHost.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Bars.h"

namespace stocks {

using platform::Dictionary;
using platform::Value;

namespace {

// Categories without a case of their own, such as the 0 used for selection and network messages,
// go to "refresh".
const platform::log::Logger& log(int category) {
  switch (category) {
    case 2: return platform::log::Logger::get("com.orvek.stocks", "background-fetch");
    case 3: return platform::log::Logger::get("com.orvek.stocks", "transfers");
    case 9: return platform::log::Logger::get("com.orvek.stocks", "session");
    default: return platform::log::Logger::get("com.orvek.stocks", "refresh");
  }
}

ps::StockManager& manager() { return ps::StockManager::sharedManager(); }

}  // namespace

std::string StocksController::quoteServerHost() { return quoteServerHostName(); }

namespace {

// Carries a time and nothing else: a stock's own data travels in the application context.
Dictionary timestampInfo() { return Dictionary{{"timestamp", Value(platform::Date::now())}}; }

// Never destroyed: the controller's own end takes it out of the process's quote, news and
// notification observers, which the static objects' end may have destroyed already. An app
// that ends keeps it to the last; only resetShared ends it, while those are still there.
std::shared_ptr<StocksMainController>& sharedSlot() {
  static auto* slot = new std::shared_ptr<StocksMainController>;
  return *slot;
}

}  // namespace

// ---- StocksController

StocksController::StocksController() { startSession(); }

// Everything registered with a bare this is taken back here: the update observer, the news
// delegate, the notification handlers and the two refresh timers. The deferred network timer needs
// no stop, as its callback tests a weak pointer first.
StocksController::~StocksController() {
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(*reachabilityToken_);
  ps::StockUpdateManager::sharedManager().removeUpdateObserver(this);
  ps::NewsUpdater::sharedNewsUpdater().setDelegate(nullptr);
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  stopStockUpdateTimer();
  stopNewsUpdateTimer();
}

// Keeps the token so that the destructor can remove the handler, which usually captures a bare
// this.
void StocksController::observe(const char* name, std::function<void()> handler) {
  observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      name, nullptr, [handler = std::move(handler)](const ui::NSNotification&) { handler(); }));
}

void StocksController::run() {
  // Assumed until the first notice has passed the debounce in reachabilityChanged.
  networkReachable_ = true;
  // The views must exist before the scroll point is restored and before the selection is handed to
  // them.
  loadViewIfNeeded();
  if (auto* list = listView()) {
    list->restoreScrollPoint(platform::UserDefaults::shared().getAppDoubleValue(kScrollPointKey, kAppDefaultsDomain));
  }
  observe(ps::kStocksWillSyncNotification, [this] { stocksWillSync(); });
  observe(ps::kStockListDidChangeNotification, [this] { stocksListChanged(); });
  observe(ps::kStocksUpdateLoadingStatusNotification, [this] { updateLoadingStatus(); });
  ps::StockUpdateManager::sharedManager().addUpdateObserver(this);
  ps::NewsUpdater::sharedNewsUpdater().setDelegate(this);
  // The network as the quote server's host sees it; every notice goes through the debounce.
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(*reachabilityToken_);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  reachabilityToken_ = platform::reachability::SCNetworkReachabilityAddObserver(
      quoteServerHost(), [weak, this](bool reachable, std::uint32_t) {
        if (!weak.expired()) reachabilityChanged(reachable);
      });
  // Last, because selecting a stock asks for its news: the delegate and the observers have to be
  // in place to receive the answer.
  restoreSelectedStock();
}

void StocksController::suspend() {
  // The news go to disk here, restoreSelectedStock reads them at the next launch, and resume
  // deletes them when the process has lived on and still has them in memory.
  ps::NewsUpdater::sharedNewsUpdater().saveLastResponse();
  if (auto* list = listView()) {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.setAppValue(kScrollPointKey, Value(static_cast<double>(static_cast<float>(list->tableView().contentOffset().y))),
                               kAppDefaultsDomain);
    (void)defaults.synchronize(kAppDefaultsDomain);
  }
  // Clears the network indicator if the application already counts as suspended, even with a load
  // running.
  updateLoadingStatus();
}

void StocksController::resume() {
  log(0).log("App Resume > Network Reachable: %{public}@", std::string(networkReachable_ ? "YES" : "NO"));
  if (ps::NewsUpdater::sharedNewsUpdater().shouldReloadOnResume()) updateNewsData();
  ps::NewsUpdater::sharedNewsUpdater().clearNewsCacheOnDisk();
}

void StocksController::didBecomeActive() {
  // The timers start when the fetches end, so the pause is counted from the last answer and a slow
  // fetch is not overtaken by the next one.
  updateStockDataForAllStocks(true, [this](bool) { startStockUpdateTimer(); });
  updateNewsDataWithCompletion([this](bool, std::size_t) { startNewsUpdateTimer(); });
}

void StocksController::willResignActive() {
  stopStockUpdateTimer();
  stopNewsUpdateTimer();
}

void StocksController::resetLocale() {
  // Every figure, price and date drawn from here on takes the new locale; what was kept
  // formatted in the old one goes: the charts loaded so far, the news dates and each
  // listed stock's texts.
  ps::Stock::takeDeviceLocale();
  auto& manager = ps::StockManager::sharedManager();
  manager.clearCachedChartData();
  if (auto* chart = chartView()) {
    chart->resetLocale();
    if (auto& data = chart->chartData()) data->setExpirationTime(0);
  }
  ps::NewsUpdater::sharedNewsUpdater().resetLocale();
  if (auto* news = newsView()) news->resetLocale();
  for (const auto& stock : manager.stocksList()) stock->resetLocale();
  // Every listed stock's row, and the selected one's status line, once.
  if (auto* list = listView()) list->resetLocale();
  // The figures are drawn again from the data at hand first, then fresh data is asked for. While
  // the back side shows, the chart's reload waits for the flip.
  quotesUpdated();
  updateChartData();
  updateStockData();
  updateLoadingStatus();
}

void StocksController::setSelectedStockAndScrollToSelection(const ps::StockPtr& stock) {
  setSelectedStock(stock, true);
  if (auto* list = listView()) list->scrollToSelectedStockAnimated(true);
}

// Changes the selection and, if asked, makes it lasting: preferences first, then the notice and
// the watch preferences, so that listeners read the new value. The same stock again does nothing,
// which also ends the loop when a list change confirms the current selection.
void StocksController::setSelectedStock(const ps::StockPtr& stock, bool writeToDefaults) {
  if (stock == selectedStock_) return;
  selectedStock_ = stock;
  // Callers pass false for a selection that only stands in for a missing one; the stored symbol is
  // then left untouched.
  if (!writeToDefaults) return;
  // A stock opened by a URL and not added is shown but neither stored nor sent on.
  if (stock && stock->transient) return;
  auto& prefs = manager().preferences();
  if (stock) prefs.setObject(ps::kSelectedSymbolKey, Value(stock->symbol()));
  else prefs.removeObject(ps::kSelectedSymbolKey);
  if (auto saved = prefs.synchronize(); !saved) log(0).error("The selection could not be stored: %{public}@", saved.error().description());
  platform::notify::post(ps::kStocksDefaultChangedNotification);
  ps::StocksWatchPreferences::sharedPreferences().syncSelectedStock();
  if (!session_) return;
  const auto version = session_->activeDeviceVersion();
  if (!version) return;
  if (*version >= 0x20000) {
    // From this version on the wrist is told only if its complication follows the selection, that
    // is, with no default symbol or with kMirrorHandraSymbol. A complication set to a stock of its
    // own is not affected by the selection. Lower versions have their extension woken instead.
    const auto symbol = ps::StocksWatchPreferences::sharedPreferences().defaultStockSymbol();
    if (!symbol || *symbol == ps::kMirrorHandraSymbol) sendUpdatedComplicationSettingsToWatch();
  } else {
    wakeWatchAppExtension(ps::kStocksWatchAppIdentifier);
  }
}

// Selects the stored symbol if it is still listed, else the first stock. If "AAA" was stored and
// the list is now B, C, then B is selected and stored in its place. With nothing stored, the first
// stock is shown but not written; with an empty list the selection is cleared and the stored
// symbol stays.
void StocksController::restoreSelectedStock() {
  const auto& list = manager().stocksList();
  if (list.empty()) {
    setSelectedStock(nullptr, false);
    return;
  }
  const auto symbol = manager().preferences().stringForKey(ps::kSelectedSymbolKey);
  ps::StockPtr stock;
  if (symbol) {
    // Before the selection is set, so that the cached news are there when the selection asks for
    // news.
    ps::NewsUpdater::sharedNewsUpdater().loadNewsCacheFromDiskForSymbol(*symbol);
    stock = manager().stockWithSymbol(*symbol);
  }
  if (!stock) stock = list.front();
  setSelectedStock(stock, symbol.has_value());
  if (auto* l = listView()) l->tableView().flashScrollIndicators();
}

// Runs the basic and the comprehensive update side by side and calls the completion once, when
// both have ended, with true only if both succeeded. With all set to false the basic part covers
// stale stocks alone.
void StocksController::updateStockDataForAllStocks(bool all, std::function<void(bool)> completion) {
  struct Pending {
    int count = 1;
    bool success = true;
    std::function<void(bool)> completion;
  };
  auto pending = std::make_shared<Pending>();
  pending->completion = std::move(completion);
  // The count reaches 2, one for each part, before either starts. If it were raised as the parts
  // began, a first part answering at once would bring it to 0 and complete too early.
  pending->count += 1;
  auto callback = [pending](bool ok) {
    pending->success = pending->success && ok;
    if (--pending->count == 0 && pending->completion) pending->completion(pending->success);
  };
  auto& updates = ps::StockUpdateManager::sharedManager();
  if (all) updates.updateAllStocksBasicWithCompletion(callback);
  else updates.updateStaleStocksBasicWithCompletion(callback);
  // Without a selection there is nothing comprehensive to fetch: that part is done at once.
  if (selectedStock_) updates.updateStockComprehensive(selectedStock_, all, callback);
  else callback(true);
  // Not counted: the completion does not wait for the chart.
  if (auto* chart = chartView()) chart->reloadDataIfStale();
}

void StocksController::updateChartData() {
  if (auto* chart = chartView()) chart->reloadData();
}

void StocksController::updateNewsDataWithCompletion(std::function<void(bool, std::size_t)> completion) {
  // The completion always comes, so that a news timer waiting for it restarts once the
  // list has a stock again.
  if (!selectedStock_ || pauseNewsUpdates_) {
    // Queued rather than called in place, so that the caller has returned before its completion
    // runs, as with a real fetch.
    if (completion) platform::dispatch::Queue::main()->async([completion] { completion(false, 0); });
    return;
  }
  log(0).log("#news reloadNews > %{public}@", std::string(pauseNewsUpdates_ ? "PAUSED" : "NOT PAUSED"));
  auto& news = ps::NewsUpdater::sharedNewsUpdater();
  news.setDelegate(this);
  news.fetchNewsForStock(selectedStock_, [this, completion](bool ok, std::size_t count) {
    updateLoadingStatus();
    if (completion) completion(ok, count);
  });
  // Lays the news view out again now that a load is under way.
  if (auto* view = newsView()) view->setNeedsLayout();
}

// Pausing cancels the running load and makes later requests complete with false; ending the pause
// fetches at once instead of waiting for the timer. Setting the same value again does neither.
void StocksController::setNewsUpdatesPaused(bool paused) {
  if (paused == pauseNewsUpdates_) return;
  pauseNewsUpdates_ = paused;
  if (!paused) updateNewsData();
  else ps::NewsUpdater::sharedNewsUpdater().cancel();
}

// Schedules one round. The earlier timer is dropped first, so that two chains of updates cannot
// run side by side. When it fires, the timer is cleared, stale stocks are fetched, and the
// completion schedules the next round with the interval worked out anew.
void StocksController::startStockUpdateTimer() {
  if (stockUpdateTimer_) stockUpdateTimer_->invalidate();
  stockUpdateTimer_ = ps::OneShotTimer::schedule(minimumStockStreamInterval(), [this] {
    stopStockUpdateTimer();
    updateStockDataForAllStocks(false, [this](bool) { startStockUpdateTimer(); });
  });
}

void StocksController::stopStockUpdateTimer() {
  if (stockUpdateTimer_) stockUpdateTimer_->invalidate();
  stockUpdateTimer_.reset();
}

// The same chain as for the quotes, with a fixed interval. It goes on without a selection too, as
// the fetch then still completes.
void StocksController::startNewsUpdateTimer() {
  if (newsUpdateTimer_) newsUpdateTimer_->invalidate();
  newsUpdateTimer_ = ps::OneShotTimer::schedule(kNewsRefreshInterval, [this] {
    stopNewsUpdateTimer();
    updateNewsDataWithCompletion([this](bool, std::size_t) { startNewsUpdateTimer(); });
  });
}

void StocksController::stopNewsUpdateTimer() {
  if (newsUpdateTimer_) newsUpdateTimer_->invalidate();
  newsUpdateTimer_.reset();
}

// Starts from 60 s with a market open and 300 s otherwise, and lets the listed exchanges shorten
// it. With a market open and intervals of 15, 0 and 90 the result is 15: 0 means that the exchange
// gives none, and 90 does not lengthen the wait.
double StocksController::minimumStockStreamInterval() const {
  double interval = manager().anyMarketOpen() ? 60.0 : 300.0;
  for (const auto& stock : manager().stocksList()) {
    const double s = stock->exchange.streamInterval;
    if (s > 0 && s < interval) interval = s;
  }
  log(0).debug("#Exchange Minimum update interval: %{public}@s", std::to_string(static_cast<int>(interval)));
  return interval;
}

// New quotes can bring other intervals or change whether a market is open. A running timer with an
// outdated interval is restarted, counting from now; without a timer nothing is started, as the
// updates are then stopped or a fetch is about to schedule the next round itself.
void StocksController::reloadStockUpdateTimerIfNecessary() {
  if (!stockUpdateTimer_) return;
  if (stockUpdateTimer_->interval() != minimumStockStreamInterval()) {
    stopStockUpdateTimer();
    startStockUpdateTimer();
  }
}

bool StocksController::isAnyStockStale() const {
  // One time for the whole list, so that the stocks are judged against the same moment.
  const double now = platform::Date::now().unixTime();
  for (const auto& stock : manager().stocksList()) {
    if (stock->isQuoteStale(now)) return true;
  }
  return false;
}

void StocksController::stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>&, unsigned) {
  updateLoadingStatus();
  quotesUpdated();
  // Set when settings went out for a stock without a quote. Now that quotes have come they are
  // sent again, after this callback has returned.
  if (sendNextStockInfoUpdate_) platform::dispatch::Queue::main()->async([this] { sendUpdatedComplicationSettingsToWatch(); });
  reloadStockUpdateTimerIfNecessary();
}

void StocksController::newsUpdaterDidReceiveNewsItems(const std::vector<ps::StockNewsItem>& items) {
  if (auto* view = newsView()) view->setNewsItems(items);
}

// Shows an empty list on failure, which also makes the news view count as empty, so that the
// return of the network loads the news again.
void StocksController::newsUpdaterDidFailWithError(const platform::Error&) { newsUpdaterDidReceiveNewsItems({}); }

// Brings the selection back into the list after a change, then refreshes the quotes and tells the
// wrist. After a user's edit a selection still listed is kept and a missing one becomes the first
// stock, or none.
void StocksController::stocksListChanged() {
  const auto& list = manager().stocksList();
  if (!syncInProgress_) {
    ps::StockPtr next = selectedStock_ && manager().contains(selectedStock_) ? selectedStock_
                        : list.empty()                                        ? nullptr
                                                                              : list.front();
    setSelectedStock(next, true);
  } else {
    // The flag covers one change only; the next one counts as the user's own unless another sync
    // is announced.
    syncInProgress_ = false;
    if (list.empty()) {
      setSelectedStock(nullptr, true);
    } else if (!manager().contains(selectedStock_)) {
      // The first stock the user sees; with no visible row at that moment, the first listed.
      ps::StockPtr next = list.front();
      // While a finger is on the list its position is not taken as a choice, and the first stock
      // is used.
      if (auto* l = listView(); l && !l->tableView().isTracking()) {
        const auto rows = l->tableView().indexPathsForVisibleRows();
        for (const auto& row : rows) {
          const auto rect = l->tableView().rectForRowAtIndexPath(row);
          // Rows cut off at the top are passed over. With rows 50 high and an offset of 120, row 2
          // starts at 100 and is skipped; row 3 at 150 is taken.
          if (rect.minY() < l->tableView().contentOffset().y) continue;
          // The visible rows may still be those from before the sync, so the row is checked
          // against the new list.
          if (row.row >= 0 && static_cast<std::size_t>(row.row) < list.size()) next = list[static_cast<std::size_t>(row.row)];
          break;
        }
      }
      setSelectedStock(next, true);
    }
  }
  updateStockData();
  log(3).info("Preparing to transfer user info; check reachable status for TXSession.");
  if (session_ && session_->isPaired() && session_->isWatchAppInstalled()) sendStockListChangedNotificationToWatch();
}

// Acts on a notice after 0.25 s without another. If the network is lost and comes back 0.1 s
// later, the first timer is cancelled and only the return is handled, 0.35 s after the loss; the
// running loads are not failed.
void StocksController::reachabilityChanged(bool reachable) {
  if (reachabilityTimer_) {
    log(0).log("Canceling in-progress deferred reachability update.");
    reachabilityTimer_->invalidate();
  }
  log(0).log("Rechability change notification received (reachable == %{public}@). Starting deferred update.",
             std::string(reachable ? "YES" : "NO"));
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  reachabilityTimer_ = ps::OneShotTimer::schedule(0.25, [weak, this, reachable] {
    if (weak.expired()) return;
    log(0).log("Deferred reachability update timer fired. Processing reachability change.");
    reachabilityTimer_.reset();
    networkReachable_ = reachable;
    if (reachable) {
      // On the return of the network, the parts that failed or have nothing to show are loaded
      // again; after a handled loss, all three are.
      if (ps::StockUpdateManager::sharedManager().hadError() || reachabilityCancelledLoads_) updateStockData();
      if ((chartView() && chartView()->hadError()) || reachabilityCancelledLoads_) updateChartData();
      if ((newsView() && newsView()->isEmpty()) || reachabilityCancelledLoads_) updateNewsData();
      reachabilityCancelledLoads_ = false;
    } else {
      const auto error = platform::Error(ps::kStocksErrorDomain, ps::kStocksErrorUnreachable);
      // Loads still running are ended with an error now, so that their callers and the loading
      // indicator do not wait for an answer that cannot come.
      if (ps::StockUpdateManager::sharedManager().isLoading()) ps::StockUpdateManager::sharedManager().failWithError(error);
      if (chartView() && chartView()->isLoading()) chartView()->chartUpdater().failWithError(error);
      if (ps::NewsUpdater::sharedNewsUpdater().isLoading()) ps::NewsUpdater::sharedNewsUpdater().failWithError(error);
      reachabilityCancelledLoads_ = true;
    }
  });
}

bool StocksController::isLoading() const {
  return ps::StockUpdateManager::sharedManager().isLoading() || ps::NewsUpdater::sharedNewsUpdater().isLoading();
}

// To be called whenever a load begins or ends or the application is suspended: the indicator is
// set from the state at the call and does not follow it by itself.
void StocksController::updateLoadingStatus() {
  auto& app = ui::UIApplication::sharedApplication();
  app.networkActivityIndicatorVisible = !app.isSuspended() && isLoading();
}

bool StocksController::viewFullQuoteForStock(const ps::StockPtr& stock) {
  // A stock may have no page to open; false then tells the caller that nothing was opened.
  if (!stock || stock->infoURL.empty()) return false;
  return openLink(stock->infoURL);
}

// ---- the wrist app

void StocksController::startSession() {
  // The slot is held by reference, so the session made here is kept for later callers, and one
  // already in it is used instead of a new one.
  auto& slot = defaultWatchSession();
  if (!slot) slot = makeConnectivityWatchSession();
  session_ = slot;
  if (!session_->isSupported()) return;
  log(9).debug("Activating defaultSession.");
  // The callbacks are set before activate, or an activation that completes quickly would go
  // unheard and what was queued would stay queued.
  session_->onActivationCompleted = [this](WatchActivationState state) {
    log(9).debug("Session did complete activation with state %{public}@",
                 std::to_string(static_cast<std::int64_t>(state)));
    if (state == WatchActivationState::Activated) sessionActivated();
  };
  // Without a new activation the session would stay inactive and the senders below would only
  // queue.
  session_->onDeactivated = [this] { session_->activate(); };
  session_->onMessage = [this](const Dictionary& message) { sessionMessage(message); };
  session_->activate();
}

void StocksController::sessionActivated() {
  // Before anything is sent, as the settings are read through these preferences.
  ps::StocksWatchPreferences::sharedPreferences().reactivateWatchZPSAccessor();
  if (queuedStockListChangeUpdate_) sendStockListChangedNotificationToWatch();
  // What could not go out while the session came up goes now, once.
  if (pendingContextResend_) {
    // Cleared before the call, because a send that fails sets it again for the next activation.
    pendingContextResend_ = false;
    sendUpdatedComplicationSettingsToWatch();
  }
}

void StocksController::sessionMessage(const Dictionary& message) {
  log(9).debug("#TXSessionDelegate session:didReceiveMessage:");
  // Messages without this key are ignored; its value is not looked at.
  if (!message.contains(kSyncPreferencesMessageKey)) return;
  log(9).log("Received Tethrix message from watch to sync stock list.");
  (void)manager();
  ps::StocksWatchPreferences::sharedPreferences().syncStocksList();
}

// Sends the settings with the stock the complication shows: the default symbol's if listed, else
// the selected one. A stock opened by a URL and not added is replaced by none.
void StocksController::sendUpdatedComplicationSettingsToWatch() {
  log(9).log("%{public}@", std::string("-[StocksController sendUpdatedComplicationSettingsToWatch]"));
  if (!session_ || !session_->isSupported()) return;
  if (session_->activationState() != WatchActivationState::Activated) {
    // Nothing can go out yet (whether a watch is paired is not known either): the current
    // settings go once the session is active.
    log(9).log("Could not update application context due to session not being active.");
    pendingContextResend_ = true;
    return;
  }
  if (!session_->isPaired()) return;
  auto& watch = ps::StocksWatchPreferences::sharedPreferences();
  ps::StockPtr stock;
  if (auto symbol = watch.defaultStockSymbol()) stock = manager().stockWithSymbol(*symbol);
  if (!stock) stock = selectedStock_;
  if (stock && stock->transient) stock = nullptr;
  bool send = false;
  // With a quote the settings go out. Without one they go once, and sendNextStockInfoUpdate_ notes
  // that the figures are owed; further calls send nothing until a quote has come. So two calls
  // before the first quote give one transfer, and the call after it gives a second with the
  // figures.
  if (stock && stock->timeQuoteLastUpdated != 0) {
    send = true;
    sendNextStockInfoUpdate_ = false;
  } else if (!sendNextStockInfoUpdate_) {
    send = true;
    sendNextStockInfoUpdate_ = true;
  }
  if (!send) return;
  updateSessionApplicationContext(stock, std::nullopt, true);
  // The stock's data went with the context; this transfer only marks the time. If it fails, both
  // are sent again at the next activation.
  if (auto sent = session_->transferCurrentComplicationUserInfo(timestampInfo()); !sent) {
    log(3).error("The complication transfer failed: %{public}@", sent.error().description());
    pendingContextResend_ = true;
  }
}

// Builds the context from the stock's archive, or from an empty dictionary without a stock, and
// adds the complication mode, the change flag and, if given, the chart series. A context that
// could not be sent is not kept: the flag has it built again from the state at the next
// activation.
void StocksController::updateSessionApplicationContext(const ps::StockPtr& stock,
                                                       const std::optional<Dictionary>& dataSeries,
                                                       bool didSettingsChange) {
  if (!session_ || session_->activationState() != WatchActivationState::Activated) {
    log(9).log("Could not update application context due to session not being active.");
    pendingContextResend_ = true;
    return;
  }
  Dictionary context = stock ? stock->archiveDictionary() : Dictionary{};
  context.set("complicationMode", Value(ps::StocksWatchPreferences::sharedPreferences().complicationDisplayMode()));
  context.set("didSettingsChange", Value(didSettingsChange));
  if (dataSeries) context.set("chartDict", Value(*dataSeries));
  if (auto updated = session_->updateApplicationContext(context); !updated) {
    log(9).error("The application context was not sent: %{public}@", updated.error().description());
    pendingContextResend_ = true;
    return;
  }
  // The wrist keeps only the latest context: each one sent is said, as the wrist cannot.
  log(9).log("Sent the application context (settings changed: %d)", static_cast<int>(didSettingsChange));
}

// Tells the wrist that the list has changed. Several changes while the session is inactive leave
// one flag and so lead to one transfer.
void StocksController::sendStockListChangedNotificationToWatch() {
  if (!session_ || session_->activationState() != WatchActivationState::Activated) {
    log(9).debug("TXSession is not activated; queue up stock list change notification.");
    queuedStockListChangeUpdate_ = true;
    return;
  }
  log(3).info("Preparing to transfer user info");
  if (auto sent = session_->transferUserInfo(timestampInfo()); !sent) {
    queuedStockListChangeUpdate_ = true;
    return;
  }
  // Cleared only after the transfer was accepted; on failure the notice stays due.
  queuedStockListChangeUpdate_ = false;
}

// ---- StocksMainController

std::shared_ptr<StocksMainController> StocksMainController::sharedStocksController() {
  // Made at the first request, and anew after resetShared. A shared_ptr is required, as the
  // controller hands weak references to itself to its callbacks.
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<StocksMainController>();
  return slot;
}

// Gives up the slot's reference; the controller ends here unless someone else still holds it.
void StocksMainController::resetShared() { sharedSlot().reset(); }

// The screens' host: what they ask of the app, answered by the controller while it lives.
class StocksMainController::ScreenHost final : public StocksScreenHost {
 public:
  explicit ScreenHost(StocksMainController* controller) : controller_(controller) {}
  // The screens share ownership of the host and may outlive the controller. After this call
  // questions are answered with null and requests do nothing.
  void forget() { controller_ = nullptr; }
  ps::StockPtr selectedStock() const override { return controller_ ? controller_->selectedStock() : nullptr; }
  void selectStock(const ps::StockPtr& stock) override {
    if (controller_) controller_->setSelectedStock(stock);
  }
  void presentAlert(const std::string& title, const std::string& message) override {
    if (controller_) controller_->presentAlert(title, message);
  }
  void presentOverFront(std::shared_ptr<ui::UIViewController> controller, bool animated) override {
    if (controller_) controller_->presentViewController(std::move(controller), animated);
  }
  void showBackside() override {
    if (controller_) controller_->setShowingBackside(true, true);
  }
  void updateLoadingStatus() override {
    if (controller_) controller_->updateLoadingStatus();
  }
  StocksListView* listView() override { return controller_ ? controller_->listView() : nullptr; }
  void launchTaskFinished(std::int32_t mask) override {
    // The handler may not be set, in which case finished launch tasks go unreported.
    if (controller_ && controller_->launchTaskHandler_) controller_->launchTaskHandler_(mask);
  }

 private:
  StocksMainController* controller_;
};

StocksMainController::StocksMainController()
    : screenHost_(std::make_shared<ScreenHost>(this)), services_{screenHost_} {
  // Made last, as it takes the services, which already hold the host.
  front_ = std::make_shared<StocksViewController>(services_);
}

// The front and back controllers may still be referenced elsewhere, so the host is cut off before
// this object goes.
StocksMainController::~StocksMainController() { screenHost_->forget(); }

void StocksMainController::loadView() {
  auto view = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  view->setBackgroundColor(ui::UIColor::blackColor());
  setView(view);
  // The order a container has to keep: the child is added, its view is placed, and then it is told
  // that the move is done.
  addChildViewController(front_);
  auto frontView = front_->view();
  frontView->setFrame(view->bounds());
  frontView->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view->addSubview(frontView);
  front_->didMoveToParentViewController(this);
  bottomSafeAreaView_ = std::make_shared<ui::UIView>();
  bottomSafeAreaView_->setBackgroundColor(ui::UIColor::colorWithWhite(34.0 / 255, 0.78));
  // Added after the front view and so drawn over it. Its frame comes with the first layout.
  view->addSubview(bottomSafeAreaView_);
}

void StocksMainController::viewWillLayoutSubviews() {
  const auto orientation = ui::UIDevice::currentDevice().orientation();
  const bool landscape = orientation == ui::UIDeviceOrientation::LandscapeLeft || orientation == ui::UIDeviceOrientation::LandscapeRight;
  const auto bounds = view()->bounds();
  const auto safe = view()->safeAreaInsets();
  bottomSafeAreaView_->setHidden(landscape || safe.bottom <= 0);
  // On a view 375 by 812 with a bottom inset of 34, the strip takes 778 to 812 and the front view
  // the 778 above it. In landscape the strip is hidden and the front view has the full height.
  bottomSafeAreaView_->setFrame({0, bounds.height() - safe.bottom, bounds.width(), safe.bottom});
  front_->view()->setFrame({0, 0, bounds.width(), bounds.height() - (landscape ? 0 : safe.bottom)});
}

void StocksMainController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  front_->viewWillTransitionToSize(size, coordinator);
  // Decided from the coming size, so that the strip is already right before the next layout.
  bottomSafeAreaView_->setHidden(size.width > size.height);
}

// Allows rotation while there is no front controller to ask.
bool StocksMainController::shouldAutorotate() const { return !front_ || front_->shouldAutorotate(); }

unsigned StocksMainController::supportedInterfaceOrientations() const {
  unsigned mask = (ui::UIInterfaceOrientationMaskPortrait | ui::UIInterfaceOrientationMaskLandscapeLeft | ui::UIInterfaceOrientationMaskLandscapeRight) & front_->supportedInterfaceOrientations();
  auto presented = presentedViewController();
  // A presented controller can narrow the orientations: portrait only leaves portrait only. Alerts
  // are left out, so that one appearing in landscape does not change what is allowed.
  if (presented && !std::dynamic_pointer_cast<ui::UIAlertController>(presented)) mask &= presented->supportedInterfaceOrientations();
  return mask;
}

void StocksMainController::run() {
  // The base comes first: it loads the views over which the alert is presented.
  StocksController::run();
  if (const auto& error = manager().loadError()) presentAlert("Stocks List Damaged", error->description());
  switchToBackIfNeeded();
}

void StocksMainController::resume() {
  StocksController::resume();
  switchToBackIfNeeded();
}

void StocksMainController::stocksListChanged() {
  StocksController::stocksListChanged();
  switchToBackIfNeeded();
}

void StocksMainController::willResignActive() {
  StocksController::willResignActive();
  // After the base has stopped the refresh timers.
  manager().purgeTransientData();
}

void StocksMainController::prepareForApplicationScreenshot() {
  StocksController::prepareForApplicationScreenshot();
  // Without animation, so that the picture shows the front rather than a transition.
  setShowingBackside(false, false);
  front_->prepareForApplicationScreenshot();
}

// An empty list leads to the back side. The list is looked at again after the delay, as a sync may
// have filled it meanwhile. Several calls in a row are harmless, since setShowingBackside ignores
// a state it is already in.
void StocksMainController::switchToBackIfNeeded() {
  if (!manager().stocksList().empty()) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(0.1, [weak, this] {
    if (weak.expired() || !manager().stocksList().empty()) return;
    setShowingBackside(true, true);
  });
}

void StocksMainController::updateStockDataForAllStocks(bool all, std::function<void(bool)> completion) {
  if (showingBackside_) {
    // Taken up by dismissEditView, which then fetches the quotes.
    updateStocksOnFlipToFront_ = true;
    // The completion still comes, so that the caller's timer can restart on the way back.
    if (completion) platform::dispatch::Queue::main()->async([completion] { completion(false); });
    return;
  }
  StocksController::updateStockDataForAllStocks(all, std::move(completion));
}

void StocksMainController::updateChartData() {
  if (showingBackside_) {
    // Several requests during one visit become a single reload after the flip.
    updateChartOnFlipToFront_ = true;
    return;
  }
  StocksController::updateChartData();
}

// Adds the screens to the base's work. The base goes first because the news request below reads
// selectedStock_. Views not loaded yet are null and skipped; with no stock the views are cleared
// and nothing is fetched.
void StocksMainController::setSelectedStock(const ps::StockPtr& stock, bool writeToDefaults) {
  if (stock == selectedStock_) return;
  StocksController::setSelectedStock(stock, writeToDefaults);
  if (auto* list = front_->listView()) list->setSelectedStock(stock);
  if (auto* chart = front_->chartView()) chart->setStock(stock);
  if (front_->isShowingFullScreenChart()) front_->updateChartViews();
  if (auto* info = front_->infoView()) info->setStock(stock);
  if (auto* news = front_->newsView()) news->setStock(stock);
  if (auto* status = front_->statusView()) status->setStock(stock);
  if (!stock) return;
  updateNewsData();
  // Skipped on the back side, where these details are not seen.
  if (stock->doesMetadataNeedUpdate() && !showingBackside_) ps::StockUpdateManager::sharedManager().updateStockComprehensive(stock, false, {});
}

bool StocksMainController::isLoading() const {
  // back_ exists only during a visit to the back side, hence the check.
  return StocksController::isLoading() || (back_ && back_->isLoading()) || front_->isLoading();
}

void StocksMainController::newsUpdaterDidReceiveNewsItems(const std::vector<ps::StockNewsItem>& items) {
  StocksController::newsUpdaterDidReceiveNewsItems(items);
}

void StocksMainController::resetLocale() {
  StocksController::resetLocale();
  if (auto* info = front_->infoView()) info->resetLocale();
}

void StocksMainController::quotesUpdated() {
  if (auto* status = front_->statusView()) status->updateStatus();
}

// These return null while the front has not made the view, so callers check before use.
StocksListView* StocksMainController::listView() { return front_->listView(); }
StockNewsView* StocksMainController::newsView() { return front_->newsView(); }
ps::StockChartView* StocksMainController::chartView() { return front_->chartView(); }

// Makes the edit controller and its navigation controller together, as dismissEditView drops them
// together: either both exist or neither does. Done is set before the view loads, and its action
// goes through the weak pointer.
std::shared_ptr<ui::UINavigationController> StocksMainController::backsideNavigationController() {
  if (!backNav_) {
    back_ = std::make_shared<StocksBackSideViewController>(services_);
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    auto done = std::make_shared<ui::UIBarButtonItem>("Done", ui::UIBarButtonItemStyle::Done, [weak, this](ui::UIBarButtonItem&) {
      if (!weak.expired()) backSideDone();
    });
    back_->setDoneItem(done);
    backNav_ = std::make_shared<ui::UINavigationController>(back_);
  }
  return backNav_;
}

void StocksMainController::setShowingBackside(bool show, bool animated) {
  if (show == showingBackside_) return;
  // Set before anything else, so that selecting the picked stock below already counts as being on
  // the front and may fetch its details.
  showingBackside_ = show;
  if (show) return showBackside(animated, false);
  if (back_) {
    auto& picker = back_->pickerViewController();
    // The picked stock is selected before the dismissal, so the front shows it as it comes into
    // view. It is then cleared, so that it is not selected a second time.
    if (picker->chosenStock()) {
      setSelectedStock(picker->chosenStock());
      if (auto* list = listView()) list->scrollToSelectedStockAnimated(false);
      picker->setChosenStock(nullptr);
    }
  }
  // With the picker still open over the back side, that goes first, without animation, and the
  // back side follows in its completion.
  if (backNav_ && backNav_->presentedViewController()) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    backNav_->dismissViewControllerAnimated(false, [weak, this, animated] {
      if (!weak.expired()) dismissEditView(animated);
    });
  } else {
    dismissEditView(animated);
  }
}

void StocksMainController::showStockPickerAnimated(bool animated) {
  // Already on the back side: only the picker opens, once.
  if (showingBackside_ && back_) {
    if (!backNav_->presentedViewController()) back_->showStockPickerAnimated(animated);
    return;
  }
  // Set here directly, as setShowingBackside would open the back side without the picker.
  showingBackside_ = true;
  showBackside(animated, true);
}

void StocksMainController::backSideDone() {
  // A tap before the back side has appeared is ignored, so that a dismissal does not start during
  // the presentation.
  if (back_ && back_->isShowing()) setShowingBackside(false, true);
}

void StocksMainController::showBackside(bool animated, bool showPicker) {
  auto nav = backsideNavigationController();
  if (ui::UIScreen::mainScreen().bounds().height() == 736 ||
      ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Pad) {
    // On these devices the back side is a sheet over the front rather than a full screen.
    nav->modalPresentationStyle = ui::UIModalPresentationStyle::FormSheet;
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  presentViewController(nav, animated, [weak, this, animated, showPicker] {
    if (weak.expired()) return;
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kDidFlipNotification);
    // Only after the presentation has ended. If the empty list has already opened the picker by
    // then, this call does nothing.
    if (showPicker && back_) back_->showStockPickerAnimated(animated);
  });
}

// Closes the back side and makes up for what was put off during the visit. The members are cleared
// at once, so that the next visit starts with new controllers, while keep holds the old ones until
// the transition is over.
void StocksMainController::dismissEditView(bool animated) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto keep = backNav_;
  backNav_.reset();
  back_.reset();
  dismissViewControllerAnimated(animated, [weak, this, keep] {
    if (weak.expired()) return;
    if (auto* list = listView()) list->tableView().flashScrollIndicators();
    // Saved before the notice, so that whoever reads the list on hearing it finds the edits. A
    // failed save is shown to the user and the rest still runs.
    if (auto saved = manager().saveListChanges(); !saved) {
      presentAlert("Stocks Not Saved", saved.error().description());
    }
    platform::notify::post(ps::kStocksDefaultChangedNotification);
    // A stale stock is reason enough even without a request put off. The timer is restarted too,
    // so that the next round is counted from this fetch.
    if (updateStocksOnFlipToFront_ || isAnyStockStale()) {
      updateStocksOnFlipToFront_ = false;
      updateStockData();
      startStockUpdateTimer();
    }
    if (updateChartOnFlipToFront_) {
      updateChartOnFlipToFront_ = false;
      if (auto* chart = chartView()) chart->reloadData();
    }
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kDidFlipNotification);
  });
}

void StocksMainController::presentAlert(const std::string& title, const std::string& message) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
  // A controller that already presents another cannot present the alert, so the chain is followed
  // to the one on top.
  ui::UIViewController* top = this;
  while (top->presentedViewController()) top = top->presentedViewController().get();
  top->presentViewController(alert, true);
}

}  // namespace stocks
