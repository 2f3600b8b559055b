// The stocks application object, its own delegate: it builds the window with the shared
// stocks controller as its root, forwards the life cycle to it, answers the outside
// entries (a "stocks://" URL naming a stock, the search shortcut, a user activity naming
// a stock), runs the background fetch, and resends the complication settings to the
// wrist app when the stocks pane changes them (several changes while suspended count as
// one on resumption).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/stocks/controller/StocksMainController.h"
#include "platform/notify/Notify.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundFetch.h"
#include "platform/ui/Notifications.h"

namespace stocks {

inline constexpr const char* kStocksApplicationClass = "Application";
inline constexpr const char* kSearchShortcutType = "com.orvek.stocks.search";
inline constexpr const char* kUserActivityStockKey = "Stock";
inline constexpr double kBackgroundFetchTimeout = 10.0;
inline constexpr std::size_t kURLCacheMemoryCapacity = 512000;
inline constexpr const char* kDefaultImageName = "Default";
inline constexpr const char* kLocaleDefaultsKey = "OrvekLocale";
inline constexpr const char* kEnglishLocale = "en_US";
// Performance runs: the settle time before every scenario, the window's rotation time, the
// extended launch's name and its tasks (key figures drawn, news laid out, chart loaded).
inline constexpr double kTestSettleTime = 2.0;
inline constexpr double kWindowRotationDuration = 0.4;
inline constexpr const char* kExtendedLaunchTestName = "parseAndRenderData";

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
  // The screen the home screen shows while the application starts again.
  std::string nameOfDefaultImageToUpdateAtSuspension() const override { return kDefaultImageName; }

  // The stocks pane changed the wrist settings.
  void stocksComplicationDefaultDidChange();
  // The device's region changed: the cached answer of isLocaleEnglish is recomputed at its
  // next call, and the screens format their numbers and dates again.
  void resetLocale();
  // Whether the region ("OrvekLocale") is English as spoken in the United States.
  bool isLocaleEnglish();
  void presentAddTransientStockDialog(const ps::StockPtr& stock);
  void selectAndDisplayStock(const ps::StockPtr& stock);
  bool isFetchPending() const { return static_cast<bool>(backgroundFetchCompletion_); }

  // Performance runs. The five scenarios start only when the process was launched for a
  // test; any other name is the platform's. The reports go to testEvents() and standard
  // output ("test: started NAME", "test: finished NAME", "test: failed NAME REASON").
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  void failedTest(const std::string& name, const std::string& reason);
  const std::vector<std::string>& testEvents() const { return testEvents_; }
  // The next application object made is launched by the performance runner to time its
  // launch under `launchTestName` (the executable's --launch-test).
  static void setLaunchedForTest(std::string launchTestName);
  bool shouldRecordExtendedLaunchTime() const { return launchedToTest(); }
  std::optional<std::string> extendLaunchTest() const;
  // A launch task done; once all three are, the extended launch is reported, once.
  void finishedExtendedLaunchTask(std::int32_t mask);
  // Turns the window to the device orientation (1 portrait, 3 landscape) if it is not so.
  void rotateIfNeeded(ui::UIDeviceOrientation orientation);

 private:
  void takeLaunchForTest();
  void report(const std::string& event);
  void rotationStep(const std::string& name);
  void flipped();
  void scrollStep(const std::string& name, std::int32_t done, std::int32_t step);
  std::string testName_, launchTestName_;
  std::int32_t testIterationCount_ = 0;
  std::vector<std::string> testEvents_;
  std::optional<ui::NSNotificationCenter::Token> flipObserver_;

  void backgroundFetchTimedOut();
  std::shared_ptr<StocksMainController> controller_;
  std::shared_ptr<ui::UIWindow> window_;
  std::function<void(ui::UIBackgroundFetchResult)> backgroundFetchCompletion_;
  std::shared_ptr<ps::OneShotTimer> backgroundFetchTimer_;
  std::unique_ptr<ps::StockFetcher> stockFetcher_;
  platform::notify::Token prefsToken_ = platform::notify::kInvalidToken;
  platform::notify::Token localeToken_ = platform::notify::kInvalidToken;
  bool isLocaleValid_ = false;
  bool localeEnglish_ = false;
  bool prefsChangedWhileSuspended_ = false;
  std::uint64_t fetchGeneration_ = 0;
};

// Tells the shared application object, when it is the stocks one, that a launch task is done.
void finishedExtendedLaunchTask(std::int32_t mask);

}  // namespace stocks
