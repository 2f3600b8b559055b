// Tickerel's principal controller: the user's stocks from the quote service as rows of
// ticker, price and value pill, fitted to the host's display modes without scrolling. A
// row opens its stock in the stocks app; a pill cycles the value every row shows, stored
// where the stocks app and the wrist device read it.
//
// Contract (main queue):
// - Every update call of the host is answered exactly once, when the refresh it started
//   ends: new data when a quote changed, no data when none did, failed on an error (also
//   when the widget is gone by then). Each call starts a refresh of its own, so a second
//   call never replaces the first; an empty list answers no data at once, with no
//   request made.
// - The row value type is the stocks group's "RowDataType" (price change when none);
//   cycling writes it through, syncs it to the wrist device and posts
//   "StocksRowDataTypeChangedKarst".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extensions/Tickerel/SWTodayTableViewCell.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/stocks/QuoteService.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/widgets/NCWidget.h"

namespace tickerel {

inline constexpr const char* kTickerelBundleIdentifier = "com.orvek.stocks.Tickerel";
inline constexpr const char* kTickerelPrincipalClass = "SWTodayTableViewController";
inline constexpr const char* kStocksTodayWidgetCellReuseIdentifier = "kStocksTodayWidgetCellReuseIdentifier";
// Posted in the process when the user's locale changes (today-host relays the settings' notice).
inline constexpr const char* kCurrentLocaleDidChangeNotification = platform::ui::NSCurrentLocaleDidChangeNotification;

using platform::stocks::StockPtr;

// Fits rows of `rowHeight` into `maxHeight`, in list order; a row ending exactly on the
// maximum fits. The outputs stay as the caller set them for an empty list or no height.
void SWTodayCalculateTrackingSizeForContent(const std::vector<StockPtr>& stocks, std::size_t* count,
                                            platform::ui::CGSize* size, double width, double maxHeight, double rowHeight);
// Same symbols and price texts in the same order.
bool StocksArraysAreEqual(const std::vector<StockPtr>* a, const std::vector<StockPtr>* b);

class SWTodayTableViewController : public platform::ui::UIViewController,
                                   public platform::widgets::NCWidgetProviding,
                                   public platform::ui::UITableViewDataSource,
                                   public platform::ui::UITableViewDelegate,
                                   public platform::stocks::StockUpdateObserver {
 public:
  SWTodayTableViewController();
  ~SWTodayTableViewController() override;
  std::string className() const override { return kTickerelPrincipalClass; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;

  void widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) override;
  void widgetActiveDisplayModeDidChange(platform::widgets::NCWidgetDisplayMode mode, platform::ui::CGSize maximum) override;

  long tableViewNumberOfRowsInSection(platform::ui::UITableView& table, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                 platform::ui::NSIndexPath path) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;
  void tableViewWillDisplayCell(platform::ui::UITableView&, platform::ui::UITableViewCell& cell, platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void tableViewDidHighlightRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void tableViewDidUnhighlightRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

  void stockUpdateManagerDidUpdateStocks(const std::vector<StockPtr>& stocks, unsigned updates) override;

  // The row value type, read from and written to the stocks group's preferences.
  SWRowDataType rowDataType() const;
  void setRowDataType(SWRowDataType type);
  void _toggleRowDataType();
  void reachabilityChangedWithFlags(std::uint32_t flags);
  void _noContentNotificationViewWasTapped();
  // The rows' figures in the device's new locale.
  void _resetLocale();
  static double _calculateMinimumStockStreamInterval();

  double currentCellHeight();
  bool shouldStackCellContents() const;
  bool _shouldIndexPathHaveSeparator(long row, platform::ui::CGSize size);
  const std::vector<StockPtr>& stocks() const { return stocks_; }
  void setStocks(const std::vector<StockPtr>& stocks);
  platform::ui::UITableView* tableView() const { return tableView_.get(); }
  platform::ui::UIView* clipView() const { return clipView_.get(); }
  platform::ui::UIView* noContentView() const { return noContent_.get(); }
  bool timerArmed() const { return timer_ != nullptr; }
  std::size_t pendingUpdateCount() const { return pending_.size(); }
  platform::widgets::NCWidgetDisplayMode activeDisplayMode() const { return mode_; }

 private:
  void _startUpdateTimer();
  void _stopUpdateTimer();
  void _updateStockData();
  void _markUpdate(platform::widgets::NCUpdateResult result, std::vector<UpdateCompletion>& completions);
  void _initStockData();
  void _reloadStocksWithReason(const std::string& reason);
  void _determineWidgetLargestAvailableDisplayMode();
  void _setupPreferredContentSize(platform::widgets::NCWidgetDisplayMode mode, platform::ui::CGSize suggested);
  void _updateClipViewForDisplayInDisplayMode(platform::widgets::NCWidgetDisplayMode mode);
  void _updateClipViewForTrackingSize(platform::ui::CGSize size);
  void _updateTableViewForTrackingSize(platform::ui::CGSize size);
  void _updateSeparatorsForTrackingSize(platform::ui::CGSize size);
  void _contentSizeDidChange();
  platform::ui::CGSize maximumSize(platform::widgets::NCWidgetDisplayMode mode) const;
  std::string localized(const std::string& key) const;

  std::shared_ptr<platform::bundle::Bundle> bundle_;
  std::shared_ptr<platform::ui::UITableView> tableView_;
  std::shared_ptr<platform::ui::UIView> clipView_, noContent_;
  std::vector<StockPtr> stocks_;
  std::shared_ptr<bool> timer_;  // the armed one-shot timer's token: cleared to disarm
  std::vector<UpdateCompletion> pending_;
  bool isPresented_ = false, isReachable_ = true, stocksLoaded_ = false, refreshing_ = false;
  platform::widgets::NCWidgetDisplayMode mode_ = platform::widgets::NCWidgetDisplayModeCompact;
  double currentCellHeight_ = -1;
  bool shouldStackView_ = false;
  std::uint64_t reachabilityToken_ = 0;
  std::vector<std::uint64_t> observerTokens_;
};

// Registers the principal class in `registry` (the process's own by default): the bundle's
// entry hands it the host's; a host that links the widget itself registers it directly.
const platform::bundle::Factory& TickerelRegisterClasses(
    platform::bundle::ClassRegistry& registry = platform::bundle::ClassRegistry::shared());

}  // namespace tickerel
