/*
 * Connects the system's application callbacks to the shared main controller. Launch builds the
 * window, hands it to the controller, runs it and registers for locale and preference changes; the
 * later callbacks suspend, resume or redirect that same controller, and several of them use it
 * unchecked, so launch must come first. Links and user activities end in a selection, while a
 * background fetch gathers several updates into one answer to the system. Work that finishes later
 * holds the application weakly and gives up if it has gone.
 */
#include "apps/stocks/app/StocksApplication.h"

#include "apps/stocks/back/BackSide.h"
#include "apps/stocks/front/FrontViews.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"

namespace stocks {

namespace {
const platform::log::Logger& fetchLog() { return platform::log::Logger::get("com.orvek.stocks", "background-fetch"); }
ps::StockManager& appManager() { return ps::StockManager::sharedManager(); }
}  // namespace

// The new object is its own delegate. A pending test launch is claimed here, before the object is
// handed out, so the launch callback already finds it marked as a test.
void StocksApplication::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kStocksApplicationClass, [] {
    auto app = std::make_shared<StocksApplication>();
    app->setWeakDelegate(app);
    app->takeLaunchForTest();
    return app;
  });
}

// A token still equal to the invalid one was never registered, or its registration failed, and
// there is nothing to cancel.
StocksApplication::~StocksApplication() {
  if (prefsToken_ != platform::notify::kInvalidToken) platform::notify::cancel(prefsToken_);
  if (localeToken_ != platform::notify::kInvalidToken) platform::notify::cancel(localeToken_);
}

bool StocksApplication::applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  // Set before the controller runs, so that the choice is in place when the screens start.
  ps::QuoteClient::setShouldGenerateOfflineData(shouldRecordExtendedLaunchTime());
  // Named, so that the suspension image is kept where the home screen looks for it.
  setApplicationIdentifier(ps::kStocksAppIdentifier);
  installWatchPreferencesDevice();
  // The first screen already speaks the device's locale.
  ps::Stock::takeDeviceLocale();
  // A strong pointer in the handler would keep the application alive, and the destructor that
  // cancels the registration would then never run.
  std::weak_ptr<StocksApplication> weakSelf = shared_from_this();
  auto locale = platform::notify::registerDispatch(platform::bundle::kCurrentLocaleDidChangeNotification,
                                                   platform::dispatch::Queue::main(), [weakSelf](platform::notify::Token) {
                                                     if (auto self = weakSelf.lock()) self->resetLocale();
                                                   });
  if (locale.ok()) localeToken_ = locale.token;
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  // The components run from 0 to 1: 90, 200 and 250 become about 0.35, 0.78 and 0.98. The divisor
  // is written 255.0 because whole-number division would give 0 for all three.
  window_->setTintColor(ui::UIColor::colorWithRGBA(90 / 255.0, 200 / 255.0, 250 / 255.0));
  controller_ = StocksMainController::sharedStocksController();
  // The screens tell the parts of a timed launch to this application object, not to
  // whichever one the process holds.
  controller_->setLaunchTaskHandler([weak = weak_from_this()](std::int32_t mask) {
    if (auto self = weak.lock()) self->finishedExtendedLaunchTask(mask);
  });
  window_->setRootViewController(controller_);
  controller_->setWindow(window_);
  // By now the launch handler, the root controller and the window are all set, so a launch task
  // that finishes during the run is already counted. The window becomes visible only afterwards.
  controller_->run();
  window_->makeKeyAndVisible();
  controller_->sendUpdatedComplicationSettingsToWatch();
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  auto registration = platform::notify::registerDispatch(ps::kStocksPrefsChangedNotification, platform::dispatch::Queue::main(),
                                                         [weak](platform::notify::Token) {
                                                           if (auto self = weak.lock()) self->stocksComplicationDefaultDidChange();
                                                         });
  if (registration.ok()) prefsToken_ = registration.token;
  return true;
}

// Only marks the cached answer as stale; the defaults are read again when isLocaleEnglish is next
// asked. The mark comes first, so a question asked while the controller resets does not get the
// old answer.
void StocksApplication::resetLocale() {
  isLocaleValid_ = false;
  if (controller_) controller_->resetLocale();
}

// Reads the defaults once and answers from the cache until resetLocale. The device's domain is
// consulted only when the app's own has no such key, and the whole string has to match, so any
// other spelling of the locale counts as not English.
bool StocksApplication::isLocaleEnglish() {
  if (!isLocaleValid_) {
    isLocaleValid_ = true;
    // The app's own domain first, then the device's, as the standard defaults search them.
    auto& defaults = platform::UserDefaults::shared();
    bool present = false;
    std::string locale = defaults.getAppStringValue(kLocaleDefaultsKey, kAppDefaultsDomain, &present);
    if (!present) locale = defaults.getAppStringValue(kLocaleDefaultsKey, platform::bundle::kGlobalPreferencesDomain);
    localeEnglish_ = locale == kEnglishLocale;
  }
  return localeEnglish_;
}

// While suspended, only a flag is kept, so several changes lead to a single send when the app
// returns to the foreground.
void StocksApplication::stocksComplicationDefaultDidChange() {
  if (isSuspended()) {
    prefsChangedWhileSuspended_ = true;
    return;
  }
  controller_->sendUpdatedComplicationSettingsToWatch();
}

void StocksApplication::applicationWillTerminate(ui::UIApplication&) { controller_->suspend(); }

void StocksApplication::applicationDidEnterBackground(ui::UIApplication&) {
  // The screen is prepared for its picture before the controller is suspended.
  controller_->prepareForApplicationScreenshot();
  controller_->suspend();
}

void StocksApplication::applicationWillEnterForeground(ui::UIApplication&) {
  controller_->resume();
  if (prefsChangedWhileSuspended_) {
    prefsChangedWhileSuspended_ = false;
    controller_->sendUpdatedComplicationSettingsToWatch();
  }
}

void StocksApplication::applicationWillResignActive(ui::UIApplication&) { controller_->willResignActive(); }

void StocksApplication::applicationDidBecomeActive(ui::UIApplication&) { controller_->didBecomeActive(); }

// Before launch has made the controller, only portrait is offered.
unsigned StocksApplication::applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication&, ui::UIWindow*) {
  return controller_ ? controller_->supportedInterfaceOrientations() : ui::UIInterfaceOrientationMaskPortrait;
}

// Returning true means that the link named a symbol, not that a stock was found. The lookup
// finishes later, and if it brings no stock, nothing is shown.
bool StocksApplication::applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) {
  const auto symbol = ps::Stock::symbolForURL(url);
  if (!symbol) return false;
  if (!stockFetcher_) stockFetcher_ = std::make_unique<ps::StockFetcher>();
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  stockFetcher_->fetchStockWithSymbol(*symbol, [weak](ps::StockPtr stock, bool listed) {
    auto self = weak.lock();
    if (!self || !stock) return;
    self->stockFetcher_.reset();
    if (listed) return self->selectAndDisplayStock(stock);
    // Shown at once, but kept out of the stored list, the stored selection and the wrist
    // app until the user adds it.
    stock->transient = true;
    // The mark is set before the stock joins the list, so the manager never holds it as an
    // ordinary entry.
    appManager().addStock(stock);
    self->selectAndDisplayStock(stock);
    self->presentAddTransientStockDialog(stock);
  });
  return true;
}

// The selection happens on a later turn of the main queue, never within the caller. The block
// holds the stock strongly, so it stays alive until then; the list may not exist, and then only
// the selection changes.
void StocksApplication::selectAndDisplayStock(const ps::StockPtr& stock) {
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  platform::dispatch::Queue::main()->async([weak, stock] {
    auto self = weak.lock();
    if (!self) return;
    self->controller_->setSelectedStock(stock);
    if (auto* list = self->controller_->listView()) list->scrollToSelectedStockAnimated(true);
  });
}

void StocksApplication::presentAddTransientStockDialog(const ps::StockPtr& stock) {
  auto alert = ui::UIAlertController::alertControllerWithTitle("Add " + stock->symbol() + " to your stocks?", std::nullopt,
                                                               ui::UIAlertControllerStyle::Alert);
  // Has no handler: the stock stays in the list, still marked transient.
  alert->addAction(ui::UIAlertAction::actionWithTitle("Not Now", ui::UIAlertActionStyle::Cancel));
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  alert->addAction(ui::UIAlertAction::actionWithTitle("Add", ui::UIAlertActionStyle::Default, [weak, stock](ui::UIAlertAction&) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the save, because a stock still marked transient is kept out of the stored
    // list.
    stock->transient = false;
    (void)appManager().saveListChanges();
    // Now the user's: stored as the selection and told to the wrist app.
    self->controller_->setSelectedStock(nullptr, false);
    self->selectAndDisplayStock(stock);
  }));
  // Queued behind the block from selectAndDisplayStock, so the stock is selected before the
  // question about it appears.
  platform::dispatch::Queue::main()->async([weak, alert] {
    if (auto self = weak.lock()) self->controller_->presentViewController(alert, true);
  });
}

// Accepts only a stock the manager already has. Unlike a link, an activity with an unknown symbol
// starts no lookup and is refused, as is one whose symbol is missing, not a string or not valid.
bool StocksApplication::applicationContinueUserActivity(ui::UIApplication&, const ui::NSUserActivity& activity,
                                                        std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) {
  const std::string* symbol = activity.userInfo.get(kUserActivityStockKey).asString();
  if (!symbol || !ps::isValidSymbol(*symbol)) return false;
  auto stock = appManager().stockWithSymbol(*symbol);
  if (!stock) return false;
  controller_->setSelectedStockAndScrollToSelection(stock);
  return true;
}

// The completion hears false for any other type of shortcut, so the caller is answered either way.
void StocksApplication::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                                std::function<void(bool)> completion) {
  const bool handled = item.type == kSearchShortcutType;
  if (handled) controller_->showStockPickerAnimated(false);
  if (completion) completion(handled);
}

// Starts up to four updates that share one callback, and answers the system when the last has
// reported or the timer fires, whichever comes first. The stored completion is emptied whenever it
// is used, which keeps the answer to one per fetch.
void StocksApplication::applicationPerformFetchWithCompletionHandler(ui::UIApplication&,
                                                                     std::function<void(ui::UIBackgroundFetchResult)> completion) {
  if (appManager().stocksList().empty()) {
    if (completion) completion(ui::UIBackgroundFetchResult::NoData);
    return;
  }
  // A fetch still pending when the next begins ends as failed first: each reports once.
  if (backgroundFetchCompletion_) {
    // Moved out and cleared before the call. A moved-from function is not certain to be empty, and
    // the later checks rely on it being so.
    auto previous = std::move(backgroundFetchCompletion_);
    backgroundFetchCompletion_ = nullptr;
    previous(ui::UIBackgroundFetchResult::Failed);
  }
  backgroundFetchCompletion_ = std::move(completion);
  // Tells a late report from the current fetch. If fetch 1 is still running when fetch 2 starts,
  // the member holds 2, so the end of fetch 1 does not match and cannot answer for fetch 2.
  const auto generation = ++fetchGeneration_;
  // Shared by the callbacks of one fetch, so overlapping fetches keep separate counts and results.
  // It also keeps the chart updater alive while a callback is outstanding.
  struct Fetch {
    std::shared_ptr<ps::ChartUpdater> chart = std::make_shared<ps::ChartUpdater>();
    ps::StockPtr chartStock;
    int pending = 0;
    bool success = true;
  };
  auto fetch = std::make_shared<Fetch>();
  const ps::StockPtr selected = controller_->selectedStock();
  fetchLog().log("Stocks updating with #backgroundfetch");
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  auto callback = [weak, fetch, generation](bool ok) {
    // The count and the result are changed on the main queue, whichever queue an update reports
    // from, so they need no lock.
    platform::dispatch::Queue::main()->async([weak, fetch, generation, ok] {
      auto self = weak.lock();
      if (!self) return;
      // One failed update makes the whole fetch a failure, even if the later ones succeed.
      fetch->success = fetch->success && ok;
      if (--fetch->pending != 0) return;
      auto* session = self->controller_->watchSession();
      // This comes before the generation check, so a fetch that was overtaken or timed out still
      // passes its chart to the watch.
      if (session && session->isSupported() && session->isPaired()) {
        if (auto series = fetch->chart->dataSeries()) {
          self->controller_->updateSessionApplicationContext(fetch->chartStock, series, false);
        }
      }
      if (generation != self->fetchGeneration_) return;
      // Empty if the timer has already answered, so the last update to arrive does not answer
      // again.
      if (self->backgroundFetchCompletion_) {
        auto done = std::move(self->backgroundFetchCompletion_);
        self->backgroundFetchCompletion_ = nullptr;
        done(fetch->success ? ui::UIBackgroundFetchResult::NewData : ui::UIBackgroundFetchResult::Failed);
      }
      if (self->backgroundFetchTimer_) self->backgroundFetchTimer_->invalidate();
      self->backgroundFetchTimer_.reset();
    });
  };
  // The count is complete before any update starts, so it reaches zero only with the last report.
  // The list update counts 1, a selected stock that is not transient adds 2 for its details and
  // its news, and a chart for the watch adds 1: at most 4, and 1 with neither. A new update must
  // be counted here and must report exactly once.
  fetch->pending += 1;
  if (selected && !selected->transient) fetch->pending += 2;
  auto* session = controller_->watchSession();
  if (session && session->isSupported() && session->isPaired()) {
    fetchLog().log("#backgroundfetch updating paired watch");
    // The watch's chart shows its preferred stock if that is still in the list, otherwise the
    // selected one unless it is transient. With neither, no chart is fetched.
    if (auto symbol = ps::StocksWatchPreferences::sharedPreferences().defaultStockSymbol()) {
      fetch->chartStock = appManager().stockWithSymbol(*symbol);
    }
    if (!fetch->chartStock && selected && !selected->transient) fetch->chartStock = selected;
    if (fetch->chartStock) fetch->pending += 1;
  }
  ps::StockUpdateManager::sharedManager().updateAllStocksBasicWithCompletion(callback);
  if (selected && !selected->transient) {
    ps::StockUpdateManager::sharedManager().updateStockComprehensive(selected, false, callback);
    ps::NewsUpdater::sharedNewsUpdater().fetchNewsForStock(selected, [callback](bool ok, std::size_t) { callback(ok); });
  }
  if (fetch->chartStock) fetch->chart->updateChartForStock(fetch->chartStock, 0, callback);
  backgroundFetchTimer_ = ps::OneShotTimer::schedule(kBackgroundFetchTimeout, [weak] {
    if (auto self = weak.lock()) self->backgroundFetchTimedOut();
  });
}

// Answers for updates that took too long but does not stop them. Those that report later still
// count down, and find no completion left to call.
void StocksApplication::backgroundFetchTimedOut() {
  fetchLog().error("Stocks #backgroundfetch timed out. %{public}@",
                   std::string(backgroundFetchCompletion_ ? "Marking as failed" : ""));
  if (backgroundFetchCompletion_) {
    auto done = std::move(backgroundFetchCompletion_);
    backgroundFetchCompletion_ = nullptr;
    done(ui::UIBackgroundFetchResult::Failed);
  }
  backgroundFetchTimer_.reset();
}

}  // namespace stocks
