// The stocks application object, its own delegate: it builds the window with the shared
// stocks controller as its root, forwards the life cycle to it, answers the outside
// entries (a "stocks://" URL naming a stock, the search shortcut, a user activity naming
// a stock), runs the background fetch, and resends the complication settings to the
// wrist app when the stocks pane changes them (several changes while suspended count as
// one on resumption).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/stocks/controller/StocksMainController.h"
#include "platform/notify/Notify.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundFetch.h"

namespace stocks {

inline constexpr const char* kStocksApplicationClass = "Application";
inline constexpr const char* kSearchShortcutType = "com.orvek.stocks.search";
inline constexpr const char* kUserActivityStockKey = "Stock";
inline constexpr double kBackgroundFetchTimeout = 10.0;

class StocksApplication : public ui::UIApplication, public ui::UIApplicationDelegate, public ui::UIBackgroundFetchDelegate,
                          public std::enable_shared_from_this<StocksApplication> {
 public:
  static void registerClass();
  ~StocksApplication() override;
  std::string className() const override { return "Application"; }

  bool applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) override;
  void applicationWillTerminate(ui::UIApplication&) override;
  void applicationDidEnterBackground(ui::UIApplication&) override;
  void applicationWillEnterForeground(ui::UIApplication&) override;
  void applicationWillResignActive(ui::UIApplication&) override;
  void applicationDidBecomeActive(ui::UIApplication&) override;
  unsigned applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication&, ui::UIWindow*) override;
  // True only when the URL names a stock (it is then shown, and offered for adding).
  bool applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  bool applicationWillContinueUserActivityWithType(ui::UIApplication&, const std::string&) override { return true; }
  bool applicationContinueUserActivity(ui::UIApplication&, const ui::NSUserActivity& activity,
                                       std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) override;
  void applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  void applicationPerformFetchWithCompletionHandler(ui::UIApplication&,
                                                    std::function<void(ui::UIBackgroundFetchResult)> completion) override;
  std::shared_ptr<ui::UIWindow> window() override { return window_; }

  // The stocks pane changed the wrist settings.
  void stocksComplicationDefaultDidChange();
  void presentAddTransientStockDialog(const ps::StockPtr& stock);
  void selectAndDisplayStock(const ps::StockPtr& stock);
  bool isFetchPending() const { return static_cast<bool>(backgroundFetchCompletion_); }

 private:
  void backgroundFetchTimedOut();
  std::shared_ptr<StocksMainController> controller_;
  std::shared_ptr<ui::UIWindow> window_;
  std::function<void(ui::UIBackgroundFetchResult)> backgroundFetchCompletion_;
  std::shared_ptr<ps::OneShotTimer> backgroundFetchTimer_;
  std::unique_ptr<ps::StockFetcher> stockFetcher_;
  platform::notify::Token prefsToken_ = platform::notify::kInvalidToken;
  bool prefsChangedWhileSuspended_ = false;
  std::uint64_t fetchGeneration_ = 0;
};

}  // namespace stocks
