/*
 * Drives the stocks widget's table: it keeps its own list of stocks, turns it into rows, and
 * fetches new quotes when the host asks, when the widget appears, when its timer fires or when the
 * network returns after an error. Fetches go through _updateStockData, which takes over the
 * waiting host completions and answers them through _markUpdate. Layout rests on one cached row
 * height: SWTodayCalculateTrackingSizeForContent counts the whole rows that fit, and that result
 * sizes the clip view and places the separators. The table itself is laid out for the expanded
 * mode, and the clip view crops it. Timer and callback code calls shared_from_this, so the
 * controller must be owned by a shared_ptr before its view loads.
 */
#include "extensions/Tickerel/SWTodayTableViewController.h"

#include <algorithm>
#include <map>

#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/stocks/Stock.h"
#include "platform/ui/Notifications.h"

namespace tickerel {

namespace ui = platform::ui;
namespace ps = platform::stocks;
namespace widgets = platform::widgets;

namespace {

const platform::log::Logger& widgetLog() { return platform::log::Logger::get("com.orvek.stocks", "widget"); }

// The quote server's host, as the reachability of the network is asked for it.
std::string quoteHost() {
  // The scheme is cut off after "://" and the rest ends at the first colon or slash, which drops
  // port and path. A value with neither is kept whole, since substr accepts npos as its length.
  const std::string url = platform::UserDefaults::shared().copyAppValue(ps::kQuoteServerURLKey, ps::kStocksServiceDomain).stringValue();
  auto start = url.find("://");
  std::string host = start == std::string::npos ? url : url.substr(start + 3);
  return host.substr(0, host.find_first_of(":/"));
}

ui::UITableViewCellSeparatorStyle separatorStyleFor(bool shows) {
  return shows ? ui::UITableViewCellSeparatorStyle::SingleLine : ui::UITableViewCellSeparatorStyle::None;
}

// A snapshot by value, compared before and after a fetch to tell new data from none. The bar keeps
// the two texts apart: "1" with "23" and "12" with "3" would otherwise both read "123". A symbol
// listed twice keeps its last entry.
std::map<std::string, std::string> pricesOf(const std::vector<StockPtr>& stocks) {
  std::map<std::string, std::string> prices;
  for (const auto& s : stocks) prices[s->symbol()] = s->price + "|" + s->change;
  return prices;
}

}  // namespace

// Counts whole rows from the top until the next would pass maxHeight. With rows of 50 and a
// maximum of 110, two rows fit and the height is 100; a row that ends exactly at the maximum still
// counts. Either output may be null when the caller needs only the other.
void SWTodayCalculateTrackingSizeForContent(const std::vector<StockPtr>& stocks, std::size_t* count, ui::CGSize* size,
                                            double width, double maxHeight, double rowHeight) {
  if (!count && !size) return;
  // The outputs are left untouched here, so callers must set them to zero beforehand. This differs
  // from a maximum too small for one row, where the count is 0 but the size still gets the full
  // width.
  if (stocks.empty() || maxHeight <= 0) return;
  double height = 0;
  std::size_t fitted = 0;
  for (std::size_t i = 0; i < stocks.size(); ++i) {
    const double next = height + rowHeight;
    if (next > maxHeight) break;
    height = next;
    ++fitted;
  }
  if (count) *count = fitted;
  if (size) *size = {width, height};
}

// Order matters, and only symbol and price are compared. Two null lists are equal, while a null
// list and an empty one are not. The entries themselves must not be null, as they are dereferenced
// unchecked.
bool StocksArraysAreEqual(const std::vector<StockPtr>* a, const std::vector<StockPtr>* b) {
  if (!a && !b) return true;
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if ((*a)[i]->symbol() != (*b)[i]->symbol() || (*a)[i]->price != (*b)[i]->price) return false;
  }
  return true;
}

// The observers capture a plain this because shared_from_this does not work inside a constructor.
// That obliges the destructor to remove each of them. Notifications can also arrive before the
// view is loaded, which _reloadStocksWithReason allows for.
SWTodayTableViewController::SWTodayTableViewController()
    : bundle_(platform::bundle::Bundle::bundleWithIdentifier(kTickerelBundleIdentifier)) {
  stocks_ = ps::StockManager::sharedManager().stocksList();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  observerTokens_.push_back(center.addObserverForName(ps::kStockListDidChangeNotification, nullptr, [this](const ui::NSNotification& n) {
    _reloadStocksWithReason("<Notification: " + n.name + ">");
  }));
  observerTokens_.push_back(center.addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                      [this](const ui::NSNotification&) { _contentSizeDidChange(); }));
  observerTokens_.push_back(center.addObserverForName(kCurrentLocaleDidChangeNotification, nullptr,
                                                      [this](const ui::NSNotification&) { _resetLocale(); }));
  ps::StockUpdateManager::sharedManager().addUpdateObserver(this);
}

// Observers go first, so that none of them can call into a controller that is being torn down.
// Completions already handed to a running fetch are no longer in pending_; that fetch's own
// callback answers them.
SWTodayTableViewController::~SWTodayTableViewController() {
  for (auto token : observerTokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  ps::StockUpdateManager::sharedManager().removeUpdateObserver(this);
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(reachabilityToken_);
  _stopUpdateTimer();
  // A host that lets the widget go with a call unanswered still gets its answer.
  if (!pending_.empty()) _markUpdate(widgets::NCUpdateResultFailed, pending_);
}

std::string SWTodayTableViewController::localized(const std::string& key) const {
  return bundle_ ? bundle_->localizedString(key, "", "Localizable") : key;
}

// Without an extension context the screen's width is used with fixed heights, 330 expanded and 110
// compact, so layout still has a size to work with.
ui::CGSize SWTodayTableViewController::maximumSize(widgets::NCWidgetDisplayMode mode) const {
  if (auto* context = extensionContext()) return context->widgetMaximumSizeForDisplayMode(mode);
  return {ui::UIScreen::mainScreen().bounds().width(), mode == widgets::NCWidgetDisplayModeExpanded ? 330.0 : 110.0};
}

void SWTodayTableViewController::viewDidLoad() {
  const ui::CGSize expanded = maximumSize(widgets::NCWidgetDisplayModeExpanded);
  // The table gets the largest height it can need, once. Later changes touch only its width, and
  // the clip view around it decides how many rows show.
  tableView_ = std::make_shared<ui::UITableView>(ui::CGRect{0, 0, expanded.width, expanded.height});
  // With autoresizing off, a change of the clip view's frame does not stretch or shrink the table
  // inside it.
  tableView_->setAutoresizingMask(ui::UIViewAutoresizingNone);
  auto self = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  tableView_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  tableView_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  tableView_->scrollEnabled = false;
  tableView_->showsVerticalScrollIndicator = false;
  tableView_->separatorEffect = widgets::widgetTertiaryVibrancyEffect();
  tableView_->separatorInset = {0, 16, 0, 0};
  tableView_->setBackgroundColor(ui::UIColor::clearColor());
  tableView_->setAccessibilityIdentifier("tickerel.table");
  tableView_->registerClass<SWTodayTableViewCell>(kStocksTodayWidgetCellReuseIdentifier);
  clipView_ = std::make_shared<ui::UIView>(tableView_->bounds());
  clipView_->setClipsToBounds(true);
  clipView_->setBackgroundColor(ui::UIColor::clearColor());
  noContent_ = widgets::widgetContentUnavailableViewWithTitle(localized("SWTodayNoStocksAvailable"));
  noContent_->setTranslatesAutoresizingMaskIntoConstraints(false);
  noContent_->setHidden(true);
  // The controller owns this view and the view owns the recognizer, so a strong pointer in the
  // closure would form a cycle and keep the controller alive.
  std::weak_ptr<SWTodayTableViewController> weak = self;
  noContent_->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([weak](ui::UIGestureRecognizer&) {
    if (auto controller = weak.lock()) controller->_noContentNotificationViewWasTapped();
  }));
  clipView_->addSubview(tableView_);
  view()->setBackgroundColor(ui::UIColor::colorWithRGBA(30 / 255.0, 30 / 255.0, 31 / 255.0, 1));
  view()->addSubview(clipView_);
  view()->addSubview(noContent_);
  // Pins the view for an empty list to all four edges. These constraints need the autoresizing
  // translation switched off above, or they would conflict with the ones it generates.
  for (const char* format : {"V:|[noContentView]|", "H:|[noContentView]|"}) {
    auto made = ui::NSLayoutConstraint::constraintsWithVisualFormat(format, 0, {}, {{"noContentView", noContent_.get()}});
    if (made) view()->addConstraints(*made);
  }
  _determineWidgetLargestAvailableDisplayMode();
  // Starts at the compact size; widgetActiveDisplayModeDidChange sets the size again when the host
  // reports a mode.
  preferredContentSize = maximumSize(widgets::NCWidgetDisplayModeCompact);
}

// An equal list leaves the present stock objects in place. A different one may cross the limit of
// two stocks, so the largest display mode is worked out again. The table is not reloaded here;
// viewWillAppear does that next.
void SWTodayTableViewController::setStocks(const std::vector<StockPtr>& stocks) {
  if (StocksArraysAreEqual(&stocks_, &stocks)) return;
  stocks_ = stocks;
  _determineWidgetLargestAvailableDisplayMode();
}

void SWTodayTableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  isPresented_ = true;
  widgetLog().info("Presenting Stocks Today Widget...");
  // Another process (the stocks app) may have changed the list since.
  ps::StockManager::sharedManager().syncFromDisk();
  // The list must be taken after the sync and before the reload, because the rows are built from
  // stocks_.
  setStocks(ps::StockManager::sharedManager().stocksList());
  _reloadStocksWithReason("viewWillAppear");
  _initStockData();
  std::weak_ptr<SWTodayTableViewController> weak = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  // The token guards against a second observer if the view appears again without having
  // disappeared.
  if (!reachabilityToken_)
    reachabilityToken_ = platform::reachability::SCNetworkReachabilityAddObserver(quoteHost(), [weak](bool, std::uint32_t flags) {
      widgetLog().debug("REACHABILITY UPDATED.");
      if (auto self = weak.lock()) self->reachabilityChangedWithFlags(flags);
    });
  _determineWidgetLargestAvailableDisplayMode();
  _updateSeparatorsForTrackingSize(view()->bounds().size);
  // Armed last, because a first fetch from _initStockData stops the timer.
  _startUpdateTimer();
}

// Fetches once per appearance: viewWillDisappear clears the flag, so the next appearance fetches
// again.
void SWTodayTableViewController::_initStockData() {
  if (stocksLoaded_) return;
  stocksLoaded_ = true;
  _updateStockData();
}

void SWTodayTableViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  isPresented_ = false;
  _stopUpdateTimer();
  widgetLog().info("Dismissing Stocks Today Widget...");
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(reachabilityToken_);
  reachabilityToken_ = 0;
  stocksLoaded_ = false;
}

// Takes the shortest positive interval any listed exchange gives, capped at 60 with a market open
// and 300 otherwise. With a market open, exchanges giving 0, 15 and 120 yield 15: the 0 is ignored
// as unset and 120 is above the cap.
double SWTodayTableViewController::_calculateMinimumStockStreamInterval() {
  auto& manager = ps::StockManager::sharedManager();
  double interval = manager.anyMarketOpen() ? 60 : 300;
  for (const auto& stock : manager.stocksList())
    if (stock->exchange.streamInterval > 0 && stock->exchange.streamInterval < interval) interval = stock->exchange.streamInterval;
  return interval;
}

// The queued block is never cancelled; timer_ is a token that decides whether it may still act.
// Stopping or restarting drops the token, so an older block finds its weak pointer expired and
// returns. After a stop and a start two blocks are queued, but only the later one refreshes.
void SWTodayTableViewController::_startUpdateTimer() {
  _stopUpdateTimer();
  timer_ = std::make_shared<bool>(true);
  std::weak_ptr<bool> armed = timer_;
  std::weak_ptr<SWTodayTableViewController> weak = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  platform::dispatch::Queue::main()->after(_calculateMinimumStockStreamInterval(), [armed, weak] {
    auto self = weak.lock();
    if (!self || !armed.lock() || self->timer_ != armed.lock()) return;
    self->timer_.reset();
    self->_updateStockData();
  });
}

void SWTodayTableViewController::_stopUpdateTimer() { timer_.reset(); }

void SWTodayTableViewController::_updateStockData() {
  _stopUpdateTimer();
  // This refresh answers the calls waiting now; a call that comes while it runs starts a
  // refresh of its own, so no call is answered by a refresh that began before it.
  auto answering = std::make_shared<std::vector<UpdateCompletion>>(std::move(pending_));
  // A moved-from vector has no guaranteed content, so it is cleared explicitly; otherwise a
  // completion might be answered twice.
  pending_.clear();
  if (stocks_.empty()) {
    clipView_->setHidden(true);
    noContent_->setHidden(false);
    // Nothing to fetch is an answer too: the host is not left waiting.
    _markUpdate(widgets::NCUpdateResultNoData, *answering);
    return;
  }
  clipView_->setHidden(false);
  noContent_->setHidden(true);
  std::weak_ptr<SWTodayTableViewController> weak = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  // Copied as text before the fetch. The callback does not assign stocks_, so a difference can
  // only come from the stock objects being updated in place, and holding pointers to them would
  // show none.
  auto before = pricesOf(stocks_);
  ps::StockUpdateManager::sharedManager().updateStaleStocksBasicWithCompletion([weak, before, answering](bool success) {
    auto self = weak.lock();
    // The controller is gone and its destructor could not see these completions, so they are
    // answered here directly.
    if (!self) {
      for (auto& completion : *answering)
        if (completion) completion(widgets::NCUpdateResultFailed);
      return;
    }
    if (!success) {
      const auto& error = ps::StockUpdateManager::sharedManager().lastError();
      widgetLog().error("Error updating stocks: %{public}@", error ? error->description() : "(null)");
      self->_markUpdate(widgets::NCUpdateResultFailed, *answering);
      return;
    }
    self->_reloadStocksWithReason("NC Wants us to update");
    self->_markUpdate(pricesOf(self->stocks_) != before ? widgets::NCUpdateResultNewData : widgets::NCUpdateResultNoData, *answering);
  });
}

// Empties the caller's vector and calls each completion in it once, skipping empty ones.
void SWTodayTableViewController::_markUpdate(widgets::NCUpdateResult result, std::vector<UpdateCompletion>& completions) {
  widgetLog().info("Updating Stocks: %{public}@", result == widgets::NCUpdateResultNewData  ? "New Data"
                                                  : result == widgets::NCUpdateResultNoData ? "No Data"
                                                                                            : "Error");
  if (completions.empty()) return;
  // Moved to a local first, so a completion that calls back into the controller and adds to
  // pending_ cannot disturb the loop.
  auto answering = std::move(completions);
  completions.clear();
  for (auto& completion : answering)
    if (completion) completion(result);
  // Arming the timer uses shared_from_this, which throws once the last owner is gone. The weak
  // pointer is already expired when the destructor calls this method, so no timer is started then.
  if (isViewLoaded() && weak_from_this().lock()) _startUpdateTimer();
}

void SWTodayTableViewController::widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) {
  // A call that comes while another waits is answered with it, never dropped.
  pending_.push_back(std::move(completion));
  _stopUpdateTimer();
  _updateStockData();
}

void SWTodayTableViewController::stockUpdateManagerDidUpdateStocks(const std::vector<StockPtr>&, unsigned updates) {
  // Only the lowest bit of the mask leads to a reload; updates of 2 are ignored, updates of 3 are
  // not.
  if (updates & 1) _reloadStocksWithReason("StockUpdateManager said there were updated stocks.");
}

void SWTodayTableViewController::_reloadStocksWithReason(const std::string& reason) {
  widgetLog().info("Reloading stocks with reason: %{public}@", reason);
  // The table does not exist until viewDidLoad has run, and the observers are active from
  // construction.
  if (!isViewLoaded()) return;
  tableView_->reloadData();
  _updateClipViewForDisplayInDisplayMode(mode_);
}

// One answer serves every row, so the widest ticker and the widest price are combined even if they
// belong to different stocks. With 120 and 60 the sum is 16 + 120 + 16 + 60 + 16 + 75 + 16 = 319:
// a table 320 wide keeps one line, and one 318 wide stacks.
bool SWTodayTableViewController::shouldStackCellContents() const {
  // The quote service's rule: stack when the widest ticker and price do not fit beside the
  // pill's box of 75 points.
  const double width = tableView_ ? tableView_->bounds().width() : ui::UIScreen::mainScreen().bounds().width();
  double ticker = 0, price = 0;
  ui::UILabel probe;
  probe.setFont(SWTodayTableViewCell::font());
  for (const auto& stock : ps::StockManager::sharedManager().stocksList()) {
    probe.setText(stock->listName());
    // The very large bounds let the label report its natural width, without wrapping or
    // truncation.
    ticker = std::max(ticker, probe.sizeThatFits({1e6, 1e6}).width);
    probe.setText(stock->price);
    price = std::max(price, probe.sizeThatFits({1e6, 1e6}).width);
  }
  return 16 + ticker + 16 + price + 16 + 75 + 16 > width;
}

// A negative value means not yet measured. Measuring also sets shouldStackView_, which the cells
// read, so height and stacking stay in step only if both are renewed here.
double SWTodayTableViewController::currentCellHeight() {
  if (currentCellHeight_ < 0) {
    shouldStackView_ = shouldStackCellContents();
    currentCellHeight_ = SWTodayTableViewCell::cellHeightForStackStatus(shouldStackView_);
  }
  return currentCellHeight_;
}

std::optional<double> SWTodayTableViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  return currentCellHeight();
}

long SWTodayTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  std::size_t count = 0;
  // The expanded maximum is used in compact mode too: the extra rows exist but lie below the clip
  // view's edge, ready to be uncovered when the widget expands.
  const ui::CGSize expanded = maximumSize(widgets::NCWidgetDisplayModeExpanded);
  SWTodayCalculateTrackingSizeForContent(stocks_, &count, nullptr, expanded.width, expanded.height, currentCellHeight());
  return static_cast<long>(std::min(stocks_.size(), count));
}

// A choice that is missing, not an integer or outside 0 to 2 is read as the price change, so a
// stored 7 cannot become an invalid enum value.
SWRowDataType SWTodayTableViewController::rowDataType() const {
  const platform::Value stored = ps::StockManager::sharedManager().preferences().objectForKey(ps::kRowDataTypeKey);
  const std::int64_t type = stored.isInteger() ? stored.int64Value() : SWRowDataTypePriceChange;
  return type >= 0 && type <= 2 ? static_cast<SWRowDataType>(type) : SWRowDataTypePriceChange;
}

// The value is stored and synchronized before the notification is posted, so a listener that reads
// it on being woken can find the new choice. A failed write is logged and the remaining steps
// still run.
void SWTodayTableViewController::setRowDataType(SWRowDataType type) {
  auto& preferences = ps::StockManager::sharedManager().preferences();
  preferences.setObject(ps::kRowDataTypeKey, platform::Value(static_cast<std::int64_t>(type)));
  if (auto written = preferences.synchronize(); !written)
    widgetLog().error("The row value choice could not be stored: %{public}@", written.error().description());
  ps::StocksWatchPreferences::sharedPreferences().syncRowDataType();
  platform::notify::post(ps::kStocksRowDataTypeChangedNotification);
}

std::shared_ptr<ui::UITableViewCell> SWTodayTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath path) {
  // The unchecked cast relies on viewDidLoad having registered SWTodayTableViewCell for this
  // identifier.
  auto cell = std::static_pointer_cast<SWTodayTableViewCell>(table.dequeueReusableCellWithIdentifier(kStocksTodayWidgetCellReuseIdentifier));
  cell->setShouldStackView(shouldStackView_);
  if (path.row >= 0 && static_cast<std::size_t>(path.row) < stocks_.size()) SWTodaySetupCellForStock(*cell, *stocks_[path.row], rowDataType());
  std::weak_ptr<SWTodayTableViewController> weak = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  // Set again on each dequeue. It captures no row, since a tap changes the value in all visible
  // rows, and holds the controller weakly because the table owns the cells.
  cell->ornamentWasTapped = [weak] {
    if (auto self = weak.lock()) self->_toggleRowDataType();
  };
  const std::string symbol = path.row < static_cast<long>(stocks_.size()) ? stocks_[path.row]->symbol() : "";
  cell->setAccessibilityIdentifier("tickerel.row." + symbol);
  cell->rowDataContainer()->setAccessibilityIdentifier("tickerel.pill." + symbol);
  return cell;
}

void SWTodayTableViewController::_toggleRowDataType() {
  // Steps through the three types in a circle: 0 to 1, 1 to 2, and 2 back to 0.
  const auto type = static_cast<SWRowDataType>((rowDataType() + 1) % 3);
  setRowDataType(type);
  // Visible cells are changed in place, without a reload. Rows built later read the stored type in
  // tableViewCellForRowAtIndexPath and so agree with them.
  for (const auto& path : tableView_->indexPathsForVisibleRows()) {
    auto cell = std::dynamic_pointer_cast<SWTodayTableViewCell>(tableView_->cellForRowAtIndexPath(path));
    if (!cell || path.row >= static_cast<long>(stocks_.size())) continue;
    SWChangeIndicator indicator = SWChangeIndicatorUnchanged;
    cell->setRowData(SWRowDataStringForType(type, *stocks_[path.row], &indicator));
    cell->setChangeIndicator(indicator);
  }
}

// The last row that fits has no separator, as it would lie on the widget's edge. With three rows
// fitting, rows 0 and 1 have one and row 2 has none. A single stock, or a size in which nothing
// fits, gives a separator regardless of the row.
bool SWTodayTableViewController::_shouldIndexPathHaveSeparator(long row, ui::CGSize size) {
  if (stocks_.size() == 1) return true;
  std::size_t count = 0;
  SWTodayCalculateTrackingSizeForContent(stocks_, &count, nullptr, size.width, size.height, currentCellHeight());
  if (count == 0) return true;
  return row < static_cast<long>(count) - 1;
}

void SWTodayTableViewController::tableViewWillDisplayCell(ui::UITableView&, ui::UITableViewCell& cell, ui::NSIndexPath path) {
  // Measured against the clip view rather than the table, because the last visible row depends on
  // where the clip view cuts.
  cell.separatorStyle = separatorStyleFor(_shouldIndexPathHaveSeparator(path.row, clipView_->bounds().size));
}

void SWTodayTableViewController::tableViewDidHighlightRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  if (auto cell = std::dynamic_pointer_cast<SWTodayTableViewCell>(table.cellForRowAtIndexPath(path))) cell->updateVibrancyEffectVisibility(true);
}

void SWTodayTableViewController::tableViewDidUnhighlightRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  if (auto cell = std::dynamic_pointer_cast<SWTodayTableViewCell>(table.cellForRowAtIndexPath(path))) cell->updateVibrancyEffectVisibility(false);
}

void SWTodayTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  // Comes before the range check, so the selection is cleared even when the row no longer has a
  // stock.
  table.deselectRowAtIndexPath(path, true);
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= stocks_.size()) return;
  if (auto* context = extensionContext()) context->openURL("stocks://?s=" + stocks_[path.row]->symbol(), {});
}

void SWTodayTableViewController::_noContentNotificationViewWasTapped() {
  if (auto* context = extensionContext()) context->openURL("stocks://", {});
}

void SWTodayTableViewController::reachabilityChangedWithFlags(std::uint32_t flags) {
  isReachable_ = (flags & platform::reachability::kSCNetworkReachabilityFlagsReachable) != 0;
  auto& manager = ps::StockUpdateManager::sharedManager();
  if (!isReachable_) {
    const platform::Error error(ps::kStocksErrorDomain, ps::kStocksErrorUnreachable);
    // A load under way is failed at once instead of being left to run without a network.
    if (manager.isLoading()) manager.failWithError(error);
    widgetLog().error("Reachability Error: %{public}@", error.description());
    return;
  }
  widgetLog().info("Reachability Changed");
  // A network change alone starts no fetch; the widget must be on screen and the manager must have
  // recorded an error.
  if (isPresented_ && manager.hadError()) {
    widgetLog().info("Querying stock data for change in reachability");
    _updateStockData();
  }
}

// Expansion is offered from three stocks on; with two or fewer the host is told that compact is
// the largest mode.
void SWTodayTableViewController::_determineWidgetLargestAvailableDisplayMode() {
  if (auto* context = extensionContext())
    context->setWidgetLargestAvailableDisplayMode(stocks_.size() > 2 ? widgets::NCWidgetDisplayModeExpanded : widgets::NCWidgetDisplayModeCompact);
}

void SWTodayTableViewController::widgetActiveDisplayModeDidChange(widgets::NCWidgetDisplayMode mode, ui::CGSize maximum) {
  // Kept because later reloads and text size changes lay out for the current mode without being
  // told it.
  mode_ = mode;
  widgetLog().debug("Preparing for active display mode change to: %{public}@", mode == widgets::NCWidgetDisplayModeCompact ? "COMPACT" : "EXTENDED");
  ui::CGSize fitted;
  SWTodayCalculateTrackingSizeForContent(stocks_, nullptr, &fitted, maximum.width, maximum.height, currentCellHeight());
  fitted.height = std::min(fitted.height, maximum.height);
  _setupPreferredContentSize(mode, fitted);
  _updateClipViewForTrackingSize(fitted);
  _updateSeparatorsForTrackingSize(fitted);
}

void SWTodayTableViewController::_updateSeparatorsForTrackingSize(ui::CGSize size) {
  if (!tableView_) return;
  for (const auto& path : tableView_->indexPathsForVisibleRows())
    if (auto cell = tableView_->cellForRowAtIndexPath(path)) cell->separatorStyle = separatorStyleFor(_shouldIndexPathHaveSeparator(path.row, size));
}

// Expanded asks for the height it is given, while compact ignores the suggestion and takes the
// host's full compact size.
void SWTodayTableViewController::_setupPreferredContentSize(widgets::NCWidgetDisplayMode mode, ui::CGSize suggested) {
  if (mode == widgets::NCWidgetDisplayModeExpanded) preferredContentSize = suggested;
  else if (mode == widgets::NCWidgetDisplayModeCompact) preferredContentSize = maximumSize(widgets::NCWidgetDisplayModeCompact);
}

void SWTodayTableViewController::_updateClipViewForTrackingSize(ui::CGSize size) {
  if (clipView_) clipView_->setFrame({0, 0, size.width, size.height});
}

// Changes the width only, and an equal width returns early so no frame is set needlessly. The
// height stays as viewDidLoad made it.
void SWTodayTableViewController::_updateTableViewForTrackingSize(ui::CGSize size) {
  if (!tableView_ || tableView_->frame().width() == size.width) return;
  ui::CGRect f = tableView_->frame();
  f.size.width = size.width;
  tableView_->setFrame(f);
}

void SWTodayTableViewController::_updateClipViewForDisplayInDisplayMode(widgets::NCWidgetDisplayMode mode) {
  const ui::CGSize maximum = maximumSize(mode);
  ui::CGSize fitted;
  SWTodayCalculateTrackingSizeForContent(stocks_, nullptr, &fitted, maximum.width, maximum.height, currentCellHeight());
  _updateClipViewForTrackingSize(fitted);
  // The fitted width stays zero when there are no stocks or no height. The maximum then stands in,
  // so the table does not collapse to zero width.
  _updateTableViewForTrackingSize(fitted.width > 0 ? fitted : maximum);
}

// Whether rows stack depends on the table's width, which layout may have changed, so the height is
// measured afresh at its next use.
void SWTodayTableViewController::viewDidLayoutSubviews() { currentCellHeight_ = -1; }

void SWTodayTableViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  // Worked out before the animation and copied into both closures, which may run after this method
  // has returned and its locals are gone.
  ui::CGSize fitted;
  SWTodayCalculateTrackingSizeForContent(stocks_, nullptr, &fitted, size.width, size.height, currentCellHeight());
  std::weak_ptr<SWTodayTableViewController> weak = std::static_pointer_cast<SWTodayTableViewController>(shared_from_this());
  coordinator.animateAlongsideTransition(
      [weak, fitted, size](ui::UIViewControllerTransitionCoordinator&) {
        auto self = weak.lock();
        if (!self) return;
        self->_updateClipViewForTrackingSize(fitted);
        // With nothing fitted the table keeps the new width, ready for the rows to come.
        self->_updateTableViewForTrackingSize(fitted.width > 0 ? fitted : size);
        self->_updateSeparatorsForTrackingSize(fitted);
      },
      [fitted](ui::UIViewControllerTransitionCoordinator&) {
        widgetLog().info("Completed transitioning to %{public}@",
                         ui::NSStringFromCGSize(fitted));
      });
}

void SWTodayTableViewController::_resetLocale() {
  // The locale must be taken before the reload, so that the rows are rebuilt under the new one.
  ps::Stock::takeDeviceLocale();
  _reloadStocksWithReason("Reset Locale");
}

void SWTodayTableViewController::_contentSizeDidChange() {
  const ui::CGSize maximum = maximumSize(mode_);
  widgetLog().info("contentSizeDidChange: %{public}@ -> %{public}@", std::to_string(preferredContentSize.height), std::to_string(maximum.height));
  // Dropped before the reload, which asks for row heights; the old cached height would otherwise
  // be used with the new text size.
  currentCellHeight_ = -1;
  _setupPreferredContentSize(mode_, maximum);
  _reloadStocksWithReason("Content Size did change");
}

// Registers the controller under the principal class name with UIViewController as its base, so it
// can be created by name through the registry.
const platform::bundle::Factory& TickerelRegisterClasses(platform::bundle::ClassRegistry& registry) {
  return registry.registerClass<SWTodayTableViewController, ui::UIViewController>(kTickerelPrincipalClass);
}

}  // namespace tickerel
