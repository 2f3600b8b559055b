// The stocks application's one controller of stock data and the window's root:
// StocksController keeps the selected stock and stores it, refreshes quotes and news on
// two timers, follows the list through syncs and keeps the wrist app in step;
// StocksMainController, the one instance (sharedStocksController()), owns the front side
// and flips to the back side and back.
//
// Contract: main queue only. A refresh, news fetch or wrist send asked for while the
// back side shows waits for the flip back. The completion of every refresh and news
// fetch comes exactly once, so the timers that wait for it always restart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/stocks/front/StocksScreenHost.h"
#include "apps/stocks/support/StocksDefaults.h"
#include "apps/stocks/wrist/WatchSession.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/StockChartView.h"
#include "platform/stocks/Stock.h"
#include "platform/stocks/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace stocks {

class StocksListView;
class StockNewsView;
class StocksViewController;
class StocksBackSideViewController;
namespace ps = platform::stocks;
namespace ui = platform::ui;

class StocksController : public ui::UIViewController, public ps::StockUpdateObserver, public ps::NewsUpdaterDelegate {
 public:
  StocksController();
  ~StocksController() override;
  std::string className() const override { return "StocksController"; }

  // Life cycle, from the application object.
  virtual void run();
  virtual void suspend();
  virtual void resume();
  virtual void didBecomeActive();
  virtual void willResignActive();
  virtual void prepareForApplicationScreenshot() {}
  virtual void resetLocale();

  virtual StocksListView* listView() { return nullptr; }
  virtual StockNewsView* newsView() { return nullptr; }
  virtual ps::StockChartView* chartView() { return nullptr; }

  // Selection.
  const ps::StockPtr& selectedStock() const { return selectedStock_; }
  void setSelectedStock(const ps::StockPtr& stock) { setSelectedStock(stock, true); }
  void setSelectedStockAndScrollToSelection(const ps::StockPtr& stock);
  virtual void setSelectedStock(const ps::StockPtr& stock, bool writeToDefaults);
  void restoreSelectedStock();

  // Refresh.
  void updateStockData() { updateStockDataForAllStocks(false, {}); }
  virtual void updateStockDataForAllStocks(bool all, std::function<void(bool)> completion);
  virtual void updateChartData();
  void updateNewsData() { updateNewsDataWithCompletion({}); }
  void updateNewsDataWithCompletion(std::function<void(bool, std::size_t)> completion);
  void setNewsUpdatesPaused(bool paused);
  void startStockUpdateTimer();
  void stopStockUpdateTimer();
  void startNewsUpdateTimer();
  void stopNewsUpdateTimer();
  double minimumStockStreamInterval() const;
  void reloadStockUpdateTimerIfNecessary();
  bool isAnyStockStale() const;
  const ps::OneShotTimer* stockUpdateTimer() const { return stockUpdateTimer_.get(); }
  const ps::OneShotTimer* newsUpdateTimer() const { return newsUpdateTimer_.get(); }

  // List changes.
  void stocksWillSync() { syncInProgress_ = true; }
  virtual void stocksListChanged();

  // Network and loading. Reachability is observed for the quote server's host.
  static std::string quoteServerHost();
  void reachabilityChanged(bool reachable);
  virtual bool isLoading() const;
  void updateLoadingStatus();
  // Opens the stock's page in the default handler (http and https only).
  bool viewFullQuoteForStock(const ps::StockPtr& stock);

  // The wrist app.
  void sendUpdatedComplicationSettingsToWatch();
  void updateSessionApplicationContext(const ps::StockPtr& stock, const std::optional<platform::Dictionary>& dataSeries,
                                       bool didSettingsChange);
  void sendStockListChangedNotificationToWatch();
  WatchSession* watchSession() const { return session_.get(); }
  bool sendNextStockInfoUpdate() const { return sendNextStockInfoUpdate_; }
  bool queuedStockListChangeUpdate() const { return queuedStockListChangeUpdate_; }
  // A context or complication send that failed, made again once the session is activated.
  bool pendingContextResend() const { return pendingContextResend_; }

  // Observers.
  void stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>&, unsigned) override;
  void newsUpdaterDidReceiveNewsItems(const std::vector<ps::StockNewsItem>& items) override;
  void newsUpdaterDidFailWithError(const platform::Error& error) override;

  void setWindow(std::shared_ptr<ui::UIWindow> window) { window_ = std::move(window); }

 protected:
  virtual void quotesUpdated() {}
  void startSession();
  void sessionActivated();
  void sessionMessage(const platform::Dictionary& message);
  void observe(const char* name, std::function<void()> handler);

  ps::StockPtr selectedStock_;
  // The application owns the window, whose root this controller is: a strong hold back would
  // keep both, and every view under them, alive after the application is gone.
  std::weak_ptr<ui::UIWindow> window_;
  std::shared_ptr<ps::OneShotTimer> stockUpdateTimer_, newsUpdateTimer_, reachabilityTimer_;
  bool syncInProgress_ = false, pauseNewsUpdates_ = false, reachabilityCancelledLoads_ = false;
  bool sendNextStockInfoUpdate_ = false, queuedStockListChangeUpdate_ = false, pendingContextResend_ = false;
  bool networkReachable_ = true;
  std::shared_ptr<WatchSession> session_;
  std::vector<ui::NSNotificationCenter::Token> observers_;
  std::optional<std::uint64_t> reachabilityToken_;
};

class StocksMainController : public StocksController {
 public:
  static std::shared_ptr<StocksMainController> sharedStocksController();
  // For tests: the next sharedStocksController() makes a new one.
  static void resetShared();
  StocksMainController();
  ~StocksMainController() override;
  std::string className() const override { return "StocksMainController"; }
  // Who hears that a part of the performance runner's launch has shown: the application
  // object, which times the launch.
  void setLaunchTaskHandler(std::function<void(std::int32_t)> handler) { launchTaskHandler_ = std::move(handler); }
  // The services the front and back sides are made with.
  const StocksAppServices& screenServices() const { return services_; }

  void loadView() override;
  void viewWillLayoutSubviews() override;
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;

  void run() override;
  void resume() override;
  void willResignActive() override;
  void prepareForApplicationScreenshot() override;
  void stocksListChanged() override;
  void updateStockDataForAllStocks(bool all, std::function<void(bool)> completion) override;
  void updateChartData() override;
  void setSelectedStock(const ps::StockPtr& stock, bool writeToDefaults) override;
  using StocksController::setSelectedStock;
  bool isLoading() const override;
  void newsUpdaterDidReceiveNewsItems(const std::vector<ps::StockNewsItem>& items) override;
  void quotesUpdated() override;
  void resetLocale() override;

  StocksListView* listView() override;
  StockNewsView* newsView() override;
  ps::StockChartView* chartView() override;
  const std::shared_ptr<StocksViewController>& frontSideViewController() const { return front_; }
  StocksBackSideViewController* backSideViewController() const { return back_.get(); }

  bool showingBackside() const { return showingBackside_; }
  void setShowingBackside(bool show, bool animated = true);
  void showStockPickerAnimated(bool animated);
  void backSideDone();
  void switchToBackIfNeeded();
  // Shows an alert over whatever shows (the damaged list, a refused link).
  void presentAlert(const std::string& title, const std::string& message);

 private:
  void showBackside(bool animated, bool showPicker);
  void dismissEditView(bool animated);
  std::shared_ptr<ui::UINavigationController> backsideNavigationController();

  class ScreenHost;
  // Made first, as the front side is made with it; it outlives the controller in the
  // screens that hold it, and then asks nothing.
  std::shared_ptr<ScreenHost> screenHost_;
  StocksAppServices services_;
  std::function<void(std::int32_t)> launchTaskHandler_;
  std::shared_ptr<StocksViewController> front_;
  std::shared_ptr<ui::UINavigationController> backNav_;
  std::shared_ptr<StocksBackSideViewController> back_;
  bool showingBackside_ = false, updateStocksOnFlipToFront_ = false, updateChartOnFlipToFront_ = false;
  std::shared_ptr<ui::UIView> bottomSafeAreaView_;
};

}  // namespace stocks
