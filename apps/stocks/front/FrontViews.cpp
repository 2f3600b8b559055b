/*
 * Drives the front screen's views: a list of stocks, a status bar, an info page of key figures and
 * a page of news. The list's contents come from the shared StockManager, read anew through small
 * helpers, while a selection reaches the rest of the app through the host in the services. Shared
 * update managers and notifications push changes in; handlers refresh visible cells or mark
 * layout, and layout then decides between loading text and content. A sync of the list is a
 * two-step exchange: stocksWillSync records what is on screen, and stocksDidChange uses that
 * record to scroll so the same stocks stay in place. Views that register themselves as raw
 * observers unregister in their destructors, and the list and the news controller must be owned by
 * a shared_ptr before attach or loadView runs.
 */
#include "apps/stocks/front/FrontViews.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/stocks/support/Effects.h"
#include "apps/stocks/support/StocksDefaults.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/stocks/Formatting.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace stocks {

using platform::Value;

namespace {
ps::StockManager& frontManager() { return ps::StockManager::sharedManager(); }
// Hands out a reference to the manager's own vector, so callers see the list as it is at the time
// of the call. A reference or index held across a change of the list may no longer fit it.
const std::vector<ps::StockPtr>& list() { return frontManager().stocksList(); }
// In points of vertical scroll, compared in scrollViewDidScroll.
constexpr double kDividerThreshold = 20.0;
}  // namespace

// Counts equal entries at equal positions over the shorter length; the same stock at another
// position does not count. {A, B, C} against {A, C, C} gives 2, and an empty side gives 0.
std::size_t numberOfMatchingEntries(const std::vector<ps::StockPtr>& a, const std::vector<ps::StockPtr>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) ++n;
  }
  return n;
}

// Takes a whole touch sequence at once and turns it into Began followed by exactly one of Failed,
// Cancelled or Ended. A false result means that nothing was fired and the touches were not
// claimed; true is returned even when the tap failed.
bool StocksTapDownAndUpGestureRecognizer::recognize(const std::vector<ui::UITouch>& touches) {
  if (touches.empty()) return false;
  const auto start = touches.front().locationInWindow;
  if (shouldBegin && !shouldBegin(start)) return false;
  // Set before Began fires, so the handler can use it, and left at the starting point for the rest
  // of the sequence.
  location_ = start;
  fire(ui::UIGestureRecognizerState::Began);
  for (const auto& t : touches) {
    // Distance from the start, not between neighbouring touches. A move of (3, 4) is exactly 5.0
    // and still counts as a tap; (4, 4) is about 5.7 and fails.
    if (std::hypot(t.locationInWindow.x - start.x, t.locationInWindow.y - start.y) > 5.0) {
      fire(ui::UIGestureRecognizerState::Failed);
      return true;
    }
  }
  // A sequence whose last touch has not ended was broken off, so the handler hears Cancelled and
  // can undo what it did at Began.
  if (touches.back().phase != ui::UITouchPhase::Ended) {
    fire(ui::UIGestureRecognizerState::Cancelled);
    return true;
  }
  fire(ui::UIGestureRecognizerState::Ended);
  return true;
}

// ---- the list

StocksListView::StocksListView(StocksAppServices services) : services_(std::move(services)) {
  // The constructor builds the views but hooks up nothing that needs a shared_ptr to this object;
  // attach does that afterwards.
  setBackgroundColor(ui::UIColor::blackColor());
  setClipsToBounds(true);
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{}, ui::UITableViewStyle::Plain);
  table_->setBackgroundColor(ui::UIColor::blackColor());
  table_->alwaysBounceVertical = true;
  table_->showsHorizontalScrollIndicator = false;
  table_->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
  table_->setAccessibilityIdentifier("stocks-list");
  table_->setTableFooterView(std::make_shared<ui::UIView>());
  table_->registerCellClass(ps::StocksListTableViewCell::kReuseIdentifier, [](const std::string& id) {
    return std::make_shared<ps::StocksListTableViewCell>(ui::UITableViewCellStyle::Default, id);
  });
  addSubview(table_);
  divider_ = std::make_shared<ui::UIView>();
  divider_->setBackgroundColor(ui::UIColor::colorWithWhite(0.4));
  // Starts clear; scrollViewDidScroll fades it in and out.
  divider_->setAlpha(0);
  addSubview(divider_);
  // No cell exists yet, so this just sets the starting type that later cells are given.
  loadRowDataType();
}

// Connects the list to its data source role, notifications and gestures. It is apart from the
// constructor because shared_from_this needs an existing shared_ptr owner. Call it once: a second
// call would add a second set of observers and another recognizer.
void StocksListView::attach() {
  auto self = std::static_pointer_cast<StocksListView>(shared_from_this());
  table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The callbacks hold the list weakly, so a registration does not keep it alive and a late
  // callback finds nothing to lock and does nothing.
  std::weak_ptr<StocksListView> weak = self;
  observers_.push_back(center.addObserverForName(ps::kStocksWillSyncNotification, nullptr, [weak](const ui::NSNotification&) {
    if (auto s = weak.lock()) s->stocksWillSync();
  }));
  observers_.push_back(center.addObserverForName(ps::kStockListDidChangeNotification, nullptr, [weak](const ui::NSNotification&) {
    if (auto s = weak.lock()) s->stocksDidChange();
  }));
  observers_.push_back(center.addObserverForName(ui::UIApplicationDidBecomeActiveNotification, nullptr,
                                                 [weak](const ui::NSNotification&) {
                                                   if (auto s = weak.lock()) s->loadRowDataType();
                                                 }));
  // The widget's pill and the settings pane change the row value in other processes: the
  // shown rows follow at once, not only at the next activation.
  auto changed = platform::notify::registerDispatch(ps::kStocksRowDataTypeChangedNotification, platform::dispatch::Queue::main(),
                                                    [weak](platform::notify::Token) {
                                                      auto s = weak.lock();
                                                      if (!s) return;
                                                      (void)frontManager().preferences().reloadObject(ps::kRowDataTypeKey);
                                                      s->loadRowDataType();
                                                    });
  // The token is kept only on success; the destructor cancels it only when it is zero or above.
  if (changed.ok()) rowDataTypeToken_ = changed.token;
  // Registered as a raw pointer, which is why the destructor has to take it out again.
  ps::StockUpdateManager::sharedManager().addUpdateObserver(this);
  auto recognizer = std::make_shared<StocksTapDownAndUpGestureRecognizer>([weak](ui::UIGestureRecognizer& r) {
    if (auto s = weak.lock()) s->listTapped(r);
  });
  // Lets the tap begin only on the change button of a row that holds a stock. Anywhere else
  // recognize returns false without firing, which leaves the touch to the table's ordinary row
  // selection.
  recognizer->shouldBegin = [weak](ui::CGPoint inWindow) {
    auto s = weak.lock();
    if (!s) return false;
    const auto point = s->convertPointFromView(inWindow, nullptr);
    const auto row = s->rowAt(point);
    if (!row) return false;
    auto cell = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(s->table_->cellForRowAtIndexPath({0, *row}));
    if (!cell || !cell->stock()) return false;
    // The window point is converted anew into the cell's coordinates, since changeButtonRect is
    // tested in those and not in the list's.
    return cell->changeButtonRect().contains(cell->convertPointFromView(inWindow, nullptr));
  };
  recognizer->cancelsTouchesInView = true;
  addGestureRecognizer(recognizer);
}

// Undoes attach. The update manager holds a raw pointer, so skipping its removal would leave it
// calling a destroyed object.
StocksListView::~StocksListView() {
  ps::StockUpdateManager::sharedManager().removeUpdateObserver(this);
  if (rowDataTypeToken_ >= 0) platform::notify::cancel(rowDataTypeToken_);
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// Reads the row type from the preferences: a stored number wins, otherwise the older percent flag
// decides. It runs at construction, on activation and when the changed notification arrives, so it
// has to be cheap to repeat; setRowDataType returns at once if nothing changed.
void StocksListView::loadRowDataType() {
  auto& prefs = frontManager().preferences();
  const Value stored = prefs.objectForKey(ps::kRowDataTypeKey);
  long type;
  if (auto value = stored.asInt64()) {
    // Only 0 to 2 are accepted; a stored 7 or -1 becomes kRowDataPriceChange, though the stored
    // number itself is left alone.
    type = *value >= 0 && *value <= 2 ? static_cast<long>(*value) : ps::kRowDataPriceChange;
  } else {
    type = prefs.objectForKey(ps::kShowsPercentKey).boolValue() ? ps::kRowDataPercentChange : ps::kRowDataPriceChange;
    // The old percent choice becomes the row data type, stored, so it is not lost at the
    // next activation.
    if (prefs.objectForKey(ps::kShowsPercentKey).asBool()) {
      // The old key goes and the new one comes before the single synchronize, so both changes are
      // written together. Later loads then find the number and take the first branch.
      prefs.removeObject(ps::kShowsPercentKey);
      prefs.setObject(ps::kRowDataTypeKey, Value(static_cast<std::int64_t>(type)));
      (void)prefs.synchronize();
    }
  }
  setRowDataType(type);
}

// Updates the cells on screen; others get the type in tableViewCellForRowAtIndexPath when they are
// filled.
void StocksListView::setRowDataType(long type) {
  if (type == rowDataType_) return;
  rowDataType_ = type;
  for (const auto& cell : table_->visibleCells()) {
    if (auto c = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(cell)) c->setRowDataType(type);
  }
}

// Sets how many rows the list shows at least, which is also the window size used when matching
// rows after a sync.
void StocksListView::setRequiredRowCount(std::size_t count) {
  if (count == requiredRowCount_) return;
  requiredRowCount_ = count;
  // Taken before reloadData and put back after it, because a reload drops the table's selection.
  auto selected = table_->indexPathForSelectedRow();
  table_->reloadData();
  if (selected) table_->selectRowAtIndexPath(selected, false, ui::UITableViewScrollPosition::None);
}

// Applies new insets and, the first time they differ while a saved scroll point is waiting,
// restores that point. The restore sits here because the lowest reachable offset depends on the
// bottom inset.
void StocksListView::setScrollInsets(const ui::UIEdgeInsets& insets) {
  if (insets == scrollInsets_) return;
  scrollInsets_ = insets;
  table_->setContentInset(insets);
  table_->scrollIndicatorInsets = insets;
  setNeedsLayout();
  // Zero means that nothing waits to be restored; it is set back to zero below, so the restore
  // happens once.
  if (scrollPointToRestore_ != 0) {
    const double content = static_cast<double>(std::max<long>(static_cast<long>(list().size()), static_cast<long>(requiredRowCount_))) * rowHeight();
    // Limits the point to the end of the content, then to the top. With 600 points of content, a
    // height of 500 and a bottom inset of 50, a saved 200 becomes 150. With 300 points of content
    // the limit is -150, so the next line gives 0.
    double y = std::min(scrollPointToRestore_, content - (bounds().height() - insets.bottom));
    y = std::max(y, 0.0);
    table_->setContentOffset({0, y});
    scrollPointToRestore_ = 0;
  }
}

// Changes the selection and its highlight but does not scroll or tell the host. Setting the stock
// already selected does nothing, so a caller that needs the highlight redrawn calls
// updateHighlightedRowForStock directly.
void StocksListView::setSelectedStock(const ps::StockPtr& stock) {
  if (stock == selectedStock_) return;
  selectedStock_ = stock;
  updateHighlightedRowForStock(stock);
}

// Makes the table's selection, the cells' selected look and the separators agree with one stock. A
// stock not in the list gives row -1: everything is deselected and the visible stock rows all show
// their separators.
void StocksListView::updateHighlightedRowForStock(const ps::StockPtr& stock) {
  const long row = frontManager().indexOf(stock);
  for (const auto& path : table_->indexPathsForSelectedRows()) {
    if (path.row != row) table_->deselectRowAtIndexPath(path, false);
  }
  if (row >= 0) table_->selectRowAtIndexPath(ui::NSIndexPath{0, row}, false, ui::UITableViewScrollPosition::None);
  for (const auto& path : table_->indexPathsForVisibleRows()) {
    // Rows beyond the last stock are filler and are left as they are.
    if (path.row >= static_cast<long>(list().size())) continue;
    if (auto c = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(table_->cellForRowAtIndexPath(path))) {
      // The separator goes from the selected row and from the one above it, so no line touches the
      // highlight on either edge. With row 3 selected, rows 2 and 3 lose theirs. The same test
      // stands in tableViewCellForRowAtIndexPath and has to stay in step.
      c->setShowsRowSeparator(path.row != row && path.row != row - 1);
      c->setSelected(path.row == row);
    }
  }
}

void StocksListView::scrollToSelectedStockAnimated(bool animated) {
  const long row = frontManager().indexOf(selectedStock_);
  // Position None asks for the smallest scroll that brings the row into view, and no scroll if it
  // already shows.
  if (row >= 0) table_->scrollToRowAtIndexPath({0, row}, ui::UITableViewScrollPosition::None, animated);
}

// Picks the first stock only when nothing is selected. With an empty list it passes null, which
// equals the current null selection, so setSelectedStock returns at once.
void StocksListView::selectFallbackStockIfNeeded(const std::vector<ps::StockPtr>& stocks) {
  if (!selectedStock_) setSelectedStock(stocks.empty() ? nullptr : stocks.front());
}

void StocksListView::clearCachedStockSelectionsIfNeeded() {
  if (!selectedStock_ || !frontManager().contains(selectedStock_)) {
    // Dropped first, because the fallback acts only on a null selection. This covers a selected
    // stock that has left the list.
    selectedStock_.reset();
    selectFallbackStockIfNeeded(list());
  }
}

void StocksListView::layoutSubviews() {
  UIView::layoutSubviews();
  // Below 300 points wide the cells are told to stack their contents; they receive the flag when
  // the data source fills them.
  shouldStackView_ = bounds().width() < 300;
  table_->setFrame(bounds());
  // One device pixel high: 0.5 points at scale 2.
  divider_->setFrame({0, 0, bounds().width(), 1.0 / ui::UIScreen::mainScreen().scale()});
}

long StocksListView::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  // Short lists are padded with empty rows. With 3 stocks and 6 required rows the table has 6, and
  // rows 3 to 5 carry a null stock. Code that maps a row to a stock therefore has to check it
  // against list().size().
  return static_cast<long>(std::max(list().size(), requiredRowCount_));
}

std::shared_ptr<ui::UITableViewCell> StocksListView::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(
      table.dequeueReusableCellWithIdentifier(ps::StocksListTableViewCell::kReuseIdentifier, path));
  if (!cell) cell = std::make_shared<ps::StocksListTableViewCell>(ui::UITableViewCellStyle::Default, ps::StocksListTableViewCell::kReuseIdentifier);
  const auto& stocks = list();
  // Null for a filler row; it is still passed to setStock so a reused cell does not keep its
  // former stock.
  ps::StockPtr stock = path.row >= 0 && static_cast<std::size_t>(path.row) < stocks.size() ? stocks[static_cast<std::size_t>(path.row)] : nullptr;
  cell->setStock(stock);
  cell->setRowDataType(rowDataType_);
  cell->setShouldStackView(shouldStackView_);
  const long selected = frontManager().indexOf(selectedStock_);
  if (selected >= 0) cell->setShowsRowSeparator(path.row != selected && path.row != selected - 1);
  return cell;
}

// Filler rows and the row already selected do not react to a press.
bool StocksListView::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  return path.row >= 0 && static_cast<std::size_t>(path.row) < list().size() && path.row != frontManager().indexOf(selectedStock_);
}

void StocksListView::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  const auto& stocks = list();
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= stocks.size()) return;
  // The list does not set selectedStock_ itself; it asks the host. The scroll below goes to
  // whatever selectedStock_ is once the host has returned.
  if (services_.host) services_.host->selectStock(stocks[static_cast<std::size_t>(path.row)]);
  scrollToSelectedStockAnimated(true);
}

void StocksListView::scrollViewDidScroll(ui::UIScrollView&) {
  const float y = static_cast<float>(table_->contentOffset().y);
  // Starts an animation only when the wanted state changes, since this delegate method runs for
  // each scroll step. Beginning from the current state lets a quick reversal turn round midway
  // without a jump.
  auto show = [this](bool shown) {
    if (shown == dividerShown_) return;
    dividerShown_ = shown;
    // The animation block holds the divider itself rather than this view.
    auto divider = divider_;
    ui::UIView::animateWithDuration(0.2, 0, ui::UIViewAnimationOptionAllowUserInteraction | ui::UIViewAnimationOptionBeginFromCurrentState,
                                    [divider, shown] { divider->setAlpha(shown ? 1.0 : 0.0); });
  };
  // Without a status bar the divider stays hidden however far the list is scrolled.
  if (ui::UIApplication::sharedApplication().statusBarHidden) return show(false);
  show(y >= static_cast<float>(kDividerThreshold));
}

void StocksListView::stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>&, unsigned kinds) {
  // kinds is a bit mask; an update without the quotes bit changes nothing here. Otherwise each
  // visible cell refreshes, whichever stocks were named.
  if (!(kinds & ps::kStockUpdateQuotes)) return;
  for (const auto& cell : table_->visibleCells()) {
    if (auto c = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(cell)) c->updateValues();
  }
}

// Gives the row under a point in this view's coordinates, or nothing when the point misses the
// rows or hits a filler row. Callers can use the result as an index into list() without another
// check.
std::optional<long> StocksListView::rowAt(ui::CGPoint pointInSelf) const {
  const auto inTable = table_->convertPointFromView(pointInSelf, this);
  auto path = table_->indexPathForRowAtPoint(inTable);
  if (!path || path->row < 0 || static_cast<std::size_t>(path->row) >= list().size()) return std::nullopt;
  return path->row;
}

void StocksListView::setBoxAlpha(double alpha, bool sign) {
  for (const auto& cell : table_->visibleCells()) {
    if (auto c = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(cell)) c->setBoxContentsAlpha(alpha, sign);
  }
}

// Follows the change button's tap: Began dims the touched cell's box, Ended moves all rows to the
// next type, and a failed or cancelled tap brings the boxes back to full.
void StocksListView::listTapped(ui::UIGestureRecognizer& recognizer) {
  const auto row = rowAt(recognizer.locationInView(this));
  if (!row) return;
  switch (recognizer.state()) {
    case ui::UIGestureRecognizerState::Began:
      if (auto c = std::dynamic_pointer_cast<ps::StocksListTableViewCell>(table_->cellForRowAtIndexPath({0, *row}))) {
        c->setBoxContentsAlpha(0.2, true);
      }
      break;
    case ui::UIGestureRecognizerState::Ended:
      cycleRowDataType();
      break;
    case ui::UIGestureRecognizerState::Failed:
    case ui::UIGestureRecognizerState::Cancelled:
      setBoxAlpha(1.0, true);
      break;
    default:
      break;
  }
}

// Steps the type 0, 1, 2 and back to 0 in three stages: the boxes are cleared, the type is
// switched and stored after 0.17 seconds, and the change is announced 0.3 seconds after that.
void StocksListView::cycleRowDataType() {
  const long current = rowDataType_;
  const long next = (current + 1) % 3;
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  // The second argument is false just for the step from 0 to 1; the steps from 1 to 2 and from 2
  // to 0 pass true.
  setBoxAlpha(0.0, !(current == 0 && next == 1));
  ui::UIView::animateWithDuration(0.17, [] {}, [weak, this, next](bool) {
    // The block also captures a raw this, so it must leave here before touching any member if the
    // list has gone meanwhile.
    if (weak.expired()) return;
    setRowDataType(next);
    auto& prefs = frontManager().preferences();
    // Stored and synchronized before the notification is posted, so that a listener in another
    // process reads the new value.
    prefs.setObject(ps::kRowDataTypeKey, Value(static_cast<std::int64_t>(static_cast<std::int32_t>(next))));
    (void)prefs.synchronize();
    ps::StocksWatchPreferences::sharedPreferences().syncRowDataType();
    setBoxAlpha(1.0, true);
    // This list hears its own post as well: it reloads the key, finds the type it already has, and
    // setRowDataType returns early.
    ui::UIView::animateWithDuration(0.3, [] {}, [](bool) { platform::notify::post(ps::kStocksRowDataTypeChangedNotification); });
  });
}

// Gives the stocks a window of requiredRowCount_ rows would show if the given stock stood at the
// given position in it. For a list A to E and 3 rows, C at position 1 gives B, C, D. An unknown
// stock gives an empty result.
std::vector<ps::StockPtr> StocksListView::visibleStocksWithStock(const ps::StockPtr& stock, std::size_t position) const {
  std::vector<ps::StockPtr> out;
  const long i = frontManager().indexOf(stock);
  if (i < 0) return out;
  for (std::size_t k = 0; k < requiredRowCount_; ++k) {
    const long index = i - static_cast<long>(position) + static_cast<long>(k);
    // Places above the list's start are left out, not filled, so the result is shorter and its
    // entries move up. With A at position 1 and 3 rows it is {A, B}, with A at index 0.
    if (index < 0) continue;
    if (static_cast<std::size_t>(index) >= list().size()) break;
    out.push_back(list()[static_cast<std::size_t>(index)]);
  }
  return out;
}

namespace {
// How much of the first row must show for it to count with the selection at the top, and
// how much of a partly shown row for it to be recorded at all (a single-precision figure).
constexpr double kFirstRowVisibility = 0.25;
constexpr double kPartialRowThreshold = static_cast<double>(0.65f);
// Marks an origin that was not recorded; no laid-out row has it.
constexpr double kNullOrigin = std::numeric_limits<double>::infinity();
}  // namespace

// Records the selection's place, the scroll offset and the stocks on screen while the table still
// shows the old list. It has to run before the list changes, because afterwards neither the rows
// nor their positions can be recovered.
void StocksListView::stocksWillSync() {
  syncInProgress_ = true;
  const long selected = frontManager().indexOf(selectedStock_);
  selectedStockOrigin_ = selectedStock_ && selected >= 0 ? table_->rectForRowAtIndexPath({0, selected}).origin
                                                         : ui::CGPoint{kNullOrigin, kNullOrigin};
  contentOffset_ = table_->contentOffset();
  visibleStocks_.clear();
  visibleStocksOrigin_ = {kNullOrigin, kNullOrigin};
  const auto rows = table_->indexPathsForVisibleRows();
  // Nothing on screen leaves visibleStocks_ empty; stocksDidChange then finds no anchor and falls
  // back to the selection or the top.
  if (rows.empty()) return;
  const std::size_t n = requiredRowCount_;
  auto stockAt = [&](std::size_t position) -> ps::StockPtr {
    const long row = rows[position].row;
    return row >= 0 && static_cast<std::size_t>(row) < list().size() ? list()[static_cast<std::size_t>(row)] : nullptr;
  };
  // The window of rows the user sees whole enough: the selection at either end keeps its row.
  long start = 0;
  std::size_t length = n;
  // When exactly the required number of rows is visible they are all taken. Any other count, such
  // as one more while scrolled between rows, needs a choice of which end to drop.
  if (rows.size() != n) {
    const ui::CGRect first = table_->rectForRowAtIndexPath(rows.front());
    // The share of the first row still showing. With rows of 60 points and an offset 30 points
    // into the first row it is (60 - 30) / 60 = 0.5. A row without height counts as fully shown,
    // which avoids dividing by zero.
    const double f = first.height() > 0 ? (first.height() - (contentOffset_.y - first.origin.y)) / first.height() : 1;
    if (f >= kFirstRowVisibility && selectedStock_ && stockAt(0) == selectedStock_) {
      // A selected first row with at least a quarter showing starts the window, even though it
      // would be too small a part for an unselected row.
      start = 0;
    } else if (selectedStock_ && stockAt(rows.size() - 1) == selectedStock_ && 1 - f >= kFirstRowVisibility) {
      // A selected last row ends the window instead: with 7 visible rows and 6 required the window
      // starts at position 1. Here 1 - f stands for the share of the last row that shows.
      start = static_cast<long>(rows.size()) - static_cast<long>(n);
    } else {
      // With f = 0.5 both end rows are below 0.65: for 7 visible rows and 6 required the window is
      // positions 1 to 5, the whole rows. With f = 0.25 the last row shows 0.75, so the window is
      // positions 1 to 6.
      start = f < kPartialRowThreshold ? 1 : 0;
      length = 1 - f < kPartialRowThreshold && n > 0 ? n - 1 : n;
    }
  }
  for (long position = start; position < start + static_cast<long>(length); ++position) {
    // The start is negative when fewer rows are visible than required; those positions do not
    // exist.
    if (position < 0) continue;
    if (static_cast<std::size_t>(position) >= rows.size()) break;
    auto stock = stockAt(static_cast<std::size_t>(position));
    // Filler rows follow the last stock, so the first null ends the record.
    if (!stock) break;
    // The origin belongs to visibleStocks_[0]. The two are set together, so a non-empty record has
    // a finite origin, which the offset sum in stocksDidChange relies on.
    if (visibleStocks_.empty()) visibleStocksOrigin_ = table_->rectForRowAtIndexPath(rows[static_cast<std::size_t>(position)]).origin;
    visibleStocks_.push_back(std::move(stock));
  }
}

// A reload makes the data source fill the visible cells again.
void StocksListView::resetLocale() { table_->reloadData(); }

// Brings the table up to date with the list. Outside a sync it only mends the selection and
// highlight. After stocksWillSync it also picks a scroll offset, trying in turn: the top if
// everything fits, the best match for the recorded rows, the selected row, and the top again.
void StocksListView::stocksDidChange() {
  table_->reloadData();
  // May replace a removed selection by the first stock, so the selected index read below belongs
  // to the new selection, while visibleStocks_ still describes the screen before the sync.
  clearCachedStockSelectionsIfNeeded();
  if (!syncInProgress_) {
    updateHighlightedRowForStock(selectedStock_);
    return;
  }
  const auto& stocks = list();
  const std::size_t c = stocks.size();
  const std::size_t n = requiredRowCount_;
  // Cleared ahead of the early returns, so that the next change without a stocksWillSync is not
  // matched against an outdated record.
  syncInProgress_ = false;
  const long s = frontManager().indexOf(selectedStock_);
  const bool interacting = table_->isTracking() || table_->isDragging() || table_->isDecelerating();
  if (c == 0) return selectFallbackStockIfNeeded(stocks);
  // A list that fits in the required rows goes to the top, unless a finger or a running scroll is
  // moving the table.
  if (c <= n && !interacting) {
    table_->setContentOffset({0, 0}, true);
    updateHighlightedRowForStock(selectedStock_);
    return selectFallbackStockIfNeeded(stocks);
  }
  const bool selectionWasVisible =
      s >= 0 && std::find(visibleStocks_.begin(), visibleStocks_.end(), selectedStock_) != visibleStocks_.end();
  // By position: the recorded rows placed around one anchor (the selection when it showed),
  // keeping the most of them at their places; ties keep the earlier position.
  ps::StockPtr anchor;
  std::size_t best = 0;
  long bestPosition = -1;
  // Each recorded position is tried as the fixed point. If {A, B, C} was recorded and the list is
  // now X, A, B, C, then A at position 0 gives the window A, B, C and 3 matches, so A becomes the
  // anchor.
  for (std::size_t p = 0; p < visibleStocks_.size(); ++p) {
    const ps::StockPtr& candidateAnchor = selectionWasVisible ? selectedStock_ : visibleStocks_[p];
    const std::size_t m = numberOfMatchingEntries(visibleStocks_, visibleStocksWithStock(candidateAnchor, p));
    if (m > best) {
      best = m;
      anchor = candidateAnchor;
      bestPosition = static_cast<long>(p);
    }
  }
  // By overlap, when no placement kept two: the window of the list that shares the most of
  // the recorded rows (and holds the selection when it showed).
  if (best <= 1 && c >= n && n > 0) {
    // Example with 3 rows: {A, B, C} was recorded and the list is now C, B, A, D. No placement
    // keeps more than one stock in its place, but the window at 0 holds all three, so C becomes
    // the anchor there.
    for (std::size_t i = 0; i + n <= c; ++i) {
      const auto first = stocks.begin() + static_cast<long>(i), last = first + static_cast<long>(n);
      // A selection that was on screen must stay on screen, so windows without it are out.
      if (selectionWasVisible && std::find(first, last, selectedStock_) == last) continue;
      // Collects distinct stocks, so an entry repeated in the list does not raise a window's
      // count.
      std::vector<ps::StockPtr> common;
      for (auto it = first; it != last; ++it) {
        if (std::find(visibleStocks_.begin(), visibleStocks_.end(), *it) != visibleStocks_.end() &&
            std::find(common.begin(), common.end(), *it) == common.end()) {
          common.push_back(*it);
        }
      }
      if (common.size() > best) {
        best = common.size();
        anchor = stocks[i];
        // The anchor is the window's first stock here, so it takes the place of the first recorded
        // row.
        bestPosition = 0;
      }
    }
  }
  // The reload dropped the table's selection, so it is put back before the cells' look is brought
  // in line.
  if (s >= 0) table_->selectRowAtIndexPath(ui::NSIndexPath{0, s}, false, ui::UITableViewScrollPosition::None);
  updateHighlightedRowForStock(selectedStock_);
  if (anchor) {
    // The row that should now stand where visibleStocks_[0] stood: the anchor's row less its
    // position in the window. It can be negative, which the lower limit below turns into the top.
    const long d = frontManager().indexOf(anchor) - bestPosition;
    // The second term keeps the offset within a row. With rows of 60, a recorded origin of 180 and
    // an offset of 150 it is -30; for d = 4 the result is 240 - 30 = 210, so row 4 again starts 30
    // points below the top.
    double y = static_cast<double>(d) * rowHeight() + (contentOffset_.y - visibleStocksOrigin_.y);
    y = std::max(y, 0.0);
    const double content = static_cast<double>(std::max(c, n)) * rowHeight();
    // Stops at the end of the content, counted with filler rows; the inner max keeps the limit
    // from going negative when the content is shorter than the view.
    y = std::min(y, std::max(0.0, content - (table_->frame().height() - table_->contentInset().bottom - table_->contentInset().top)));
    table_->setContentOffset({0, y});
  } else if (s >= 0) {
    // How far the selection lay below the old offset. An origin of 300 with an offset of 120 gives
    // 180, so it is brought in at the bottom; an origin of 60 gives -60 and the top. An origin
    // that was not recorded is infinite and takes the bottom.
    const double above = selectedStockOrigin_.y - contentOffset_.y;
    const bool bottom = std::isnan(above) || above >= 0;
    table_->scrollToRowAtIndexPath({0, s}, bottom ? ui::UITableViewScrollPosition::Bottom : ui::UITableViewScrollPosition::Top, true);
  } else {
    table_->setContentOffset({0, 0}, true);
  }
  selectFallbackStockIfNeeded(stocks);
}

// ---- the status bar

StocksStatusView::StocksStatusView() {
  setBackgroundColor(ui::UIColor::colorWithWhite(34.0 / 255, 1));
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextColor(ui::UIColor::whiteColor());
  label_->setFont(ui::UIFont::systemFontOfSize(13));
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setAccessibilityIdentifier("status");
  pageControl_ = std::make_shared<ui::UIPageControl>();
  // The dots just show the page; touches go to the band, whose tap handler turns them into a
  // direction.
  pageControl_->setUserInteractionEnabled(false);
  band_ = std::make_shared<ui::UIView>();
  band_->setBackgroundColor(ui::UIColor::clearColor());
  band_->setOpaque(false);
  band_->setAccessibilityIdentifier("page-band");
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer& r) {
    if (!delegate_) return;
    // Measured in the whole bar, not the band. At a width of 320 a tap at 100 asks for -1 and one
    // at 160 or beyond for 1; a right-to-left layout swaps the two.
    const double x = r.locationInView(this).x;
    const bool rtl = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
    long direction = x < bounds().width() / 2 ? -1 : 1;
    if (rtl) direction = -direction;
    delegate_->statusViewUpdatePageControlForDirection(*this, direction);
  });
  band_->addGestureRecognizer(tap);
  logo_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  logo_->setTitle("Orvek Quotes", ui::UIControlStateNormal);
  logo_->setTitleColor(ui::UIColor::colorWithWhite(0.7), ui::UIControlStateNormal);
  logo_->titleLabel().setFont(ui::UIFont::systemFontOfSize(11, ui::UIFontWeight::Bold));
  logo_->setAccessibilityIdentifier("logo");
  logo_->addTarget(this, [this](ui::UIControl&) { if (delegate_) delegate_->statusViewLogoTapped(*this); }, ui::UIControlEventTouchUpInside);
  info_ = ui::UIButton::buttonWithType(ui::UIButtonType::InfoLight);
  info_->setTitle("ⓘ", ui::UIControlStateNormal);
  info_->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  info_->setAccessibilityIdentifier("info");
  info_->addTarget(this, [this](ui::UIControl&) { if (delegate_) delegate_->statusViewInfoButtonTapped(*this); }, ui::UIControlEventTouchUpInside);
  // Order matters: the band lies lowest, so the buttons added after it win the touches where their
  // frames overlap it.
  addSubview(band_);
  addSubview(label_);
  addSubview(pageControl_);
  addSubview(logo_);
  addSubview(info_);
  // The label lies over the band, so it must let touches through or taps on the text would not
  // turn the page.
  label_->setUserInteractionEnabled(false);
}

void StocksStatusView::setStock(const ps::StockPtr& stock) {
  stock_ = stock;
  updateStatus();
}

// Sets the text from the stock's state and the current time, so it has to be called again as time
// passes. No stock clears the text; a fresh quote without a market description leaves the former
// text standing.
void StocksStatusView::updateStatus() {
  if (!stock_) {
    label_->setText("");
    return;
  }
  // A quote that is due again says how old it is; a fresh one says what its market does.
  if (stock_->isQuoteStale(platform::Date::now().unixTime())) {
    if (stock_->timeQuoteLastUpdated == 0) return;  // never updated: the previous text stays
    label_->setText("Updated at " + ps::shortDateTimeString(stock_->timeQuoteLastUpdated));
  } else if (!stock_->marketStatusDescription.empty()) {
    label_->setText(stock_->marketStatusDescription);
  }
  setNeedsLayout();
}

void StocksStatusView::setNumberOfPages(long pages) {
  pageControl_->setNumberOfPages(pages);
  // A single page shows no dots. The alpha follows the count, while layoutSubviews also hides the
  // control when there is no delegate.
  pageControl_->setAlpha(pages > 1 ? 1 : 0);
  setNeedsLayout();
}

void StocksStatusView::layoutSubviews() {
  UIView::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  // Without a delegate nobody could act on a page change, so the label takes the full height
  // instead.
  const bool dots = pageControl_->numberOfPages() > 1 && delegate_ != nullptr;
  pageControl_->setHidden(!dots);
  // Keeps 60 points free at either end; in a bar narrower than 120 the width stops at 0.
  band_->setFrame({60, 0, std::max(0.0, w - 120), h});
  logo_->setFrame({8, 0, 90, h});
  info_->setFrame({w - 44, 0, 44, h});
  // Centred on the ratio's point (the details' middle beside a list), as wide as the
  // buttons leave on the nearer side.
  const double centre = w * centeringRatio_;
  // Leaves 100 points at each end. At width 320 and ratio 0.5 the centre is 160 and half is 60, so
  // the label spans 100 to 220. At 1024 and 0.7 the right side limits it: 924 - 716.8 = 207.2.
  // Zero is the floor when the centre is too near an edge.
  const double half = std::max(0.0, std::min(centre - 100, w - 100 - centre));
  if (dots) {
    label_->setFrame({centre - half, 2, 2 * half, 20});
    pageControl_->setFrame({centre - half, 22, 2 * half, 18});
  } else {
    label_->setFrame({centre - half, 0, 2 * half, h});
  }
}

void StocksStatusView::setCenteringRatio(double ratio) {
  // Kept within 0 to 1 so the centre stays inside the bar.
  centeringRatio_ = std::clamp(ratio, 0.0, 1.0);
  setNeedsLayout();
}

// ---- the key figures

const std::vector<std::string>& StockMetadataGridView::labels() {
  // The order is a contract: the first five form one column and the last five the other, and
  // updateValueStringsForStock fills values_ in the same order. drawRect draws nothing unless
  // there are ten.
  static const std::vector<std::string> kLabels = {"Open:",    "High:",     "Low:",    "Vol:",     "P/E:",
                                                   "Mkt Cap:", "52w High:", "52w Low:", "Avg Vol:", "Yield:"};
  return kLabels;
}

StockMetadataGridView::StockMetadataGridView(StocksAppServices services) : services_(std::move(services)) {
  // The grid just draws, so touches pass through it.
  setUserInteractionEnabled(false);
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
}

// Takes a stock, builds its texts at full length and asks for a redraw. Null empties values_,
// which is read as ten blanks. Call it again when the same stock's figures change, since the texts
// are built here and not while drawing.
void StockMetadataGridView::displayMetadataForStock(const ps::StockPtr& stock) {
  stock_ = stock;
  if (stock) updateValueStringsForStock(*stock, false);
  else values_.clear();
  setNeedsDisplay();
}

// Rebuilds all ten texts. With reduced set, the price-like ones are formatted with a limit of 8
// instead of -1, which fitFonts uses to gain room; the abbreviated large numbers and the yield are
// the same either way.
void StockMetadataGridView::updateValueStringsForStock(const ps::Stock& s, bool reduced) {
  const int p = s.pricePrecision;
  const int limit = reduced ? 8 : -1;
  auto price = [&](const std::string& v) { return v.empty() ? ps::BlankValueString() : ps::formattedStringForString(v, p, false, limit); };
  auto big = [&](const std::string& v) { return v.empty() ? ps::BlankValueString() : ps::localizedMagnitudeAbbreviatedString(v); };
  std::string yield;
  // A missing yield gives the blank text alone, without a per cent sign behind it.
  if (s.dividendYield.empty() || &s.dividendYield == &ps::BlankValueString() || s.dividendYield == ps::BlankValueString()) {
    yield = ps::BlankValueString();
  } else {
    // The yield comes in per cent as a decimal text: shown with two digits as it is, never
    // through a single-precision float.
    yield = ps::formattedStringForString(s.dividendYield, 2, false) + "%";
  }
  // In the order of labels(); changing one list means changing the other.
  values_ = {price(s.open),  price(s.high),     price(s.low),     big(s.volume),        price(s.peRatio),
             big(s.marketcap), price(s.yearHigh), price(s.yearLow), big(s.averageVolume), yield};
}

// Joins labels and values into one line of text, with blanks standing in for values not yet
// filled.
std::string StockMetadataGridView::visibleText() const {
  std::string out;
  for (std::size_t i = 0; i < labels().size(); ++i) {
    out += (i ? " " : "") + labels()[i] + " " + (i < values_.size() ? values_[i] : ps::BlankValueString());
  }
  return out;
}

namespace {
// The screen's portrait height in points: 667- and 736-point screens take their own sizes.
double referenceHeight() {
  const auto size = ui::UIScreen::mainScreen().bounds().size;
  // The longer side, so turning the device does not change the answer.
  return std::max(size.width, size.height);
}
double roundToPixel(double v) {
  const double scale = ui::UIScreen::mainScreen().scale();
  // At scale 2, 7.3 becomes 14.6, then 15, then 7.5 points.
  return std::round(v * scale) / scale;
}
double floorToPixel(double v) {
  const double scale = ui::UIScreen::mainScreen().scale();
  // Rounds down where a sum must not outgrow its space: 7.3 at scale 2 gives 7.0.
  return std::floor(v * scale) / scale;
}
}  // namespace

// Looks for the largest font size at which both columns fit the width, going down one point at a
// time. At the usual sizes it tries 18, 17, 16, 15 and 14; on the two large screens 22 down to 17.
// If none fits, the last size is returned without fits being set, and freeSpace is then below 30.
StockMetadataGridView::Fit StockMetadataGridView::fitFonts(double width) {
  const double screen = referenceHeight();
  const bool large = screen == 667 || screen == 736;
  const double minimum = large ? 16.5 : 13.5, threshold = large ? 21 : 17;
  Fit fit;
  fit.valueSize = large ? 22 : 18;
  while (values_.size() < 10) values_.push_back(ps::BlankValueString());
  bool reduced = false;
  for (;;) {
    // Labels shrink in proportion to the values: at value size 15 on a usual screen the label size
    // is 12 * 15 / 18 = 10.
    fit.labelFont = ui::UIFont::boldSystemFontOfSize(large ? 15 * fit.valueSize / 22 : 12 * fit.valueSize / 18);
    fit.valueFont = ui::UIFont::systemFontOfSize(fit.valueSize, ui::UIFontWeight::Light);
    for (int c = 0; c < 2; ++c) {
      fit.labelWidth[c] = fit.valueWidth[c] = 0;
      for (int row = 0; row < 5; ++row) {
        const auto k = static_cast<std::size_t>(c * 5 + row);
        ui::TextLayoutParams label, value;
        label.text = ui::NSAttributedString(labels()[k]);
        label.font = fit.labelFont;
        value.text = ui::NSAttributedString(values_[k]);
        value.font = fit.valueFont;
        // Each column is as wide as its widest text, rounded up so that clipping does not cut into
        // it.
        fit.labelWidth[c] = std::max(fit.labelWidth[c], std::ceil(ui::measureText(label).size.width));
        fit.valueWidth[c] = std::max(fit.valueWidth[c], std::ceil(ui::measureText(value).size.width));
      }
    }
    // What is left after two margins of 16 and the four text columns; drawRect shares it among the
    // three gaps between them.
    fit.freeSpace = width - 32 - (fit.labelWidth[0] + fit.valueWidth[0] + fit.labelWidth[1] + fit.valueWidth[1]);
    if (fit.freeSpace >= 30) {
      fit.fits = true;
      break;
    }
    // Fewer digits first, once, at the first size below the threshold.
    if (!reduced && fit.valueSize < threshold && stock_) {
      // With a threshold of 17 this happens at 16, and the loop measures again at that same size
      // before shrinking further. It replaces values_ itself, so visibleText shows the shorter
      // texts too. Without a stock there is nothing to format again.
      reduced = true;
      fit.reducedDigits = true;
      updateValueStringsForStock(*stock_, true);
      while (values_.size() < 10) values_.push_back(ps::BlankValueString());
      continue;
    }
    // Stops before the size would drop below the minimum: at 14 the next size is 13, under 13.5.
    if (fit.valueSize - 1 < minimum) break;
    fit.valueSize -= 1;
  }
  return fit;
}

// Draws the rules, then fits the fonts, then places the columns; the outcome is kept in lastFit_
// with the final x positions.
void StockMetadataGridView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  if (labels().size() != 10) return;
  const double w = bounds().width(), h = bounds().height();
  const double px = 1.0 / ui::UIScreen::mainScreen().scale();
  const double screen = referenceHeight();
  const double t = screen == 736 ? 10 : screen == 667 ? 8 : roundToPixel(7.5);
  // Rounded down so that five rows and the last rule stay within the height. At scale 2 with h =
  // 150 and t = 8, (150 - 8 - 0.5) / 5 = 28.3 becomes 28, and the last rule ends at 148.5.
  const double r = floorToPixel((h - t - px) / 5);
  for (int i = 0; i <= 5; ++i) {
    if (i == 5 && !drawsBottomLine) break;
    // The first and last rules are brighter than the four between the rows.
    ctx.setFillColor(i == 0 || i == 5 ? ui::UIColor::colorWithWhite(1, 0.8) : ui::UIColor::colorWithRGBA(111 / 255.0, 113 / 255.0, 116 / 255.0));
    ctx.fillRect({16, t + i * r, w - 32, px});
  }
  const Fit fit = fitFonts(w);
  lastFit_ = fit;
  const double f = fit.freeSpace;
  // The gap between a label and its value. The middle gap takes 1.25 / 3 of the free space and
  // these two share the rest: for f = 36 the middle gets 15 and each of these 10.5.
  const double g = (f - f * 1.25 / 3) / 2;
  const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  double labelX[2], valueX[2];
  if (!rtl) {
    // The first column is laid out from the left margin and the second from the right one, so the
    // middle gap takes up any rounding. With w = 320, widths 50, 60, 60 and 82 and g = 10.5, the
    // positions are 16, 76.5, 151.5 and 222.
    labelX[0] = 16;
    valueX[0] = roundToPixel(16 + fit.labelWidth[0] + g);
    valueX[1] = roundToPixel(w - fit.valueWidth[1] - 16);
    labelX[1] = roundToPixel(valueX[1] - g - fit.labelWidth[1]);
  } else {
    // The mirror image: the first column moves to the right side, and each label stands to the
    // right of its value.
    valueX[1] = 16;
    labelX[1] = roundToPixel(16 + fit.valueWidth[1] + g);
    labelX[0] = roundToPixel(w - fit.labelWidth[0] - 16);
    valueX[0] = roundToPixel(labelX[0] - g - fit.valueWidth[0]);
  }
  // Centres the text between two rules; labels and values have their own offsets because their
  // line heights differ.
  const double labelY = t + px + (r - fit.labelFont.lineHeight()) / 2 - 0.5;
  const double valueY = t + px + (r - fit.valueFont.lineHeight()) / 2 - 1;
  for (int c = 0; c < 2; ++c) {
    lastFit_.labelX[c] = labelX[c];
    lastFit_.valueX[c] = valueX[c];
    for (int row = 0; row < 5; ++row) {
      const auto k = static_cast<std::size_t>(c * 5 + row);
      ui::TextLayoutParams label;
      label.text = ui::NSAttributedString(labels()[k]);
      label.font = fit.labelFont;
      label.color = screen == 736 ? ui::UIColor::whiteColor() : ui::UIColor::colorWithWhite(1, 0.6);
      label.width = fit.labelWidth[c];
      label.numberOfLines = 1;
      label.alignment = rtl ? ui::NSTextAlignment::Right : ui::NSTextAlignment::Left;
      label.lineBreakMode = ui::NSLineBreakMode::ByClipping;
      ui::drawText(ctx.cairo(), label, {labelX[c], labelY + row * r});
    }
    for (int row = 0; row < 5; ++row) {
      const auto k = static_cast<std::size_t>(c * 5 + row);
      ui::TextLayoutParams value;
      value.text = ui::NSAttributedString(values_[k]);
      value.font = fit.valueFont;
      value.color = ui::UIColor::colorWithRGBA(242 / 255.0, 247 / 255.0, 1);
      value.width = fit.valueWidth[c];
      value.numberOfLines = 1;
      // Values line up on the side away from their label, opposite to the labels' alignment.
      value.alignment = rtl ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right;
      value.lineBreakMode = ui::NSLineBreakMode::ByClipping;
      ui::drawText(ctx.cairo(), value, {valueX[c], valueY + row * r});
    }
  }
  // Reported only once StockInfoView has set metadataUpdated, so drawing older or blank figures
  // does not count as finished. The call is repeated at each draw after that.
  if (metadataUpdated && services_.host) services_.host->launchTaskFinished(kLaunchTaskKeyFigures);
}

// ---- the info page

StockInfoView::StockInfoView(StocksAppServices services) : services_(std::move(services)) {
  // The page shows either the loading text or the grid; layoutSubviews switches between them by
  // stale_.
  setUserInteractionEnabled(false);
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
  title_ = std::make_shared<ui::UILabel>();
  title_->setTextColor(ui::UIColor::whiteColor());
  title_->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Medium));
  title_->setTextAlignment(ui::NSTextAlignment::Center);
  title_->setAccessibilityIdentifier("info-title");
  loading_ = std::make_shared<ui::UILabel>();
  loading_->setTextColor(ui::UIColor::colorWithWhite(0.7));
  loading_->setFont(ui::UIFont::systemFontOfSize(14));
  loading_->setText("Retrieving details…");
  grid_ = std::make_shared<StockMetadataGridView>(services_);
  grid_->setHidden(true);
  grid_->setAccessibilityIdentifier("key-figures");
  addSubview(title_);
  addSubview(loading_);
  addSubview(grid_);
  // A raw pointer again, so the destructor must unregister it.
  ps::StockUpdateManager::sharedManager().addUpdateObserver(this);
}

StockInfoView::~StockInfoView() { ps::StockUpdateManager::sharedManager().removeUpdateObserver(this); }

void StockInfoView::setStock(const ps::StockPtr& stock) {
  stock_ = stock;
  // No stock counts as stale, so the grid stays hidden until there is one.
  stale_ = stock ? stock->doesMetadataNeedUpdate() : true;
  grid_->displayMetadataForStock(stock);
  setNeedsLayout();
}

// Builds the value texts again, since they are kept as formatted strings.
void StockInfoView::resetLocale() {
  grid_->displayMetadataForStock(stock_);
  setNeedsLayout();
}

void StockInfoView::stockUpdateManagerDidRequestUpdate(const std::vector<ps::StockPtr>& stocks, unsigned kinds) {
  if (!(kinds & ps::kStockUpdateFigures) || !stock_) return;
  for (const auto& s : stocks) {
    // A request may have changed whether the figures are due, so the stock is asked again instead
    // of assuming that it is loading.
    if (s == stock_) stale_ = stock_->doesMetadataNeedUpdate();
  }
  setNeedsLayout();
}

// Any kind of update to the shown stock rebuilds the grid's texts, but only one carrying the
// figures bit ends the loading state. Updates to other stocks are passed over.
void StockInfoView::stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>& stocks, unsigned kinds) {
  if (!stock_) return;
  for (const auto& s : stocks) {
    if (s != stock_) continue;
    if (kinds & ps::kStockUpdateFigures) {
      stale_ = false;
      grid_->metadataUpdated = true;
    }
    grid_->displayMetadataForStock(stock_);
    setNeedsLayout();
  }
}

void StockInfoView::stockUpdateManagerFailedToUpdateStocks(const std::vector<ps::StockPtr>& stocks, unsigned kinds,
                                                           const platform::Error&) {
  if (!(kinds & ps::kStockUpdateFigures)) return;
  for (const auto& s : stocks) {
    // A failed request ends the loading state as well; otherwise the loading text would stay up.
    // The grid then shows the values it has, or blanks.
    if (s == stock_) stale_ = false;
  }
  setNeedsLayout();
}

void StockInfoView::layoutSubviews() {
  UIView::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  const bool empty = list().empty();
  title_->setHidden(empty);
  // With no stocks at all, the title, the loading text and the grid are all hidden.
  if (empty) {
    loading_->setHidden(true);
    grid_->setHidden(true);
    return;
  }
  // Without a stock the title keeps its last text.
  if (stock_) title_->setText(stock_->companyName.empty() ? stock_->listName() : stock_->companyName);
  title_->setFrame({5, 4, w - 10, 26});
  grid_->setFrame({0, 30, w, std::max(0.0, h - 30)});
  // Sized before its bounds are read for centring.
  loading_->sizeToFit();
  const auto ls = loading_->bounds().size;
  loading_->setFrame({std::round((w - ls.width) / 2), std::round((h - ls.height) / 2), ls.width, ls.height});
  loading_->setHidden(!stale_);
  grid_->setHidden(stale_);
}

// ---- news

StockNewsTableViewCell::StockNewsTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
  headline_ = std::make_shared<ui::UILabel>();
  headline_->setTextColor(ui::UIColor::whiteColor());
  headline_->setNumberOfLines(2);
  headline_->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  headline_->setFont(ui::UIFont::systemFontOfSize(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote).pointSize(),
                                                  ui::UIFontWeight::Bold));
  info_ = std::make_shared<ui::UILabel>();
  info_->setTextColor(ui::UIColor::colorWithRGBA(140 / 255.0, 143 / 255.0, 147 / 255.0));
  info_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote));
  info_->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingMiddle);
  contentView().addSubview(headline_);
  contentView().addSubview(info_);
}

// Fills the cell with one story, or clears it when there is none. The labels' fonts must be set
// beforehand, because the headline is measured and styled with the label's current font.
void StockNewsTableViewCell::setNewsItem(const std::optional<ps::StockNewsItem>& item, bool showingSeparator,
                                         bool useLargerFonts) {
  item_ = item;
  showSeparator_ = showingSeparator;
  if (!item) {
    headline_->setText("");
    info_->setText("");
    setAccessibilityIdentifier("");
    return;
  }
  const ui::UIFont headlineFont = headline_->font();
  ui::NSParagraphStyle paragraph;
  paragraph.lineSpacing = -2;
  paragraph.lineBreakMode = ui::NSLineBreakMode::ByTruncatingTail;
  ui::NSTextAttributes headlineAttributes;
  headlineAttributes.font = headlineFont;
  headlineAttributes.paragraphStyle = paragraph;
  ui::NSAttributedString text(item->headline, headlineAttributes);
  if (!item->summary.empty()) {
    // The headline measured as it will stand, not the label's old text: a headline of one
    // line gets the summary on a line of its own, a longer one after two spaces.
    ui::TextLayoutParams measure;
    measure.text = ui::NSAttributedString(item->headline);
    measure.font = headlineFont;
    // The text width inside margins of 16, as in layoutSubviews; the floor of 1 keeps it positive
    // for a cell without a width yet.
    measure.width = std::max(1.0, contentView().bounds().width() - 32);
    const bool oneLine = ui::measureText(measure).lineCount <= 1;
    text.append(ui::NSAttributedString(oneLine ? "\n" : "  ", headlineAttributes));
    ui::NSTextAttributes summaryAttributes;
    summaryAttributes.font =
        ui::UIFont::preferredFontForTextStyle(useLargerFonts ? ui::UIFontTextStyle::Callout : ui::UIFontTextStyle::Footnote);
    summaryAttributes.paragraphStyle = paragraph;
    text.append(ui::NSAttributedString(item->summary, summaryAttributes));
  }
  headline_->setAttributedText(text);
  // Aligns by the direction of the text itself, not of the interface, so a right-to-left story
  // reads properly in a left-to-right app and the reverse.
  auto natural = [](const std::string& t) {
    return ui::textDirection(t) == ui::UIUserInterfaceLayoutDirection::RightToLeft ? ui::NSTextAlignment::Right
                                                                                 : ui::NSTextAlignment::Left;
  };
  headline_->setTextAlignment(natural(text.string()));
  // Without a source the date stands alone, with no dash before it.
  info_->setText(item->source.empty() ? item->localizedDateString() : item->source + " - " + item->localizedDateString());
  info_->setTextAlignment(natural(info_->text()));
  setAccessibilityIdentifier("news:" + item->headline);
  setNeedsLayout();
}

void StockNewsTableViewCell::prepareForReuse() {
  headline_->setText("");
  UITableViewCell::prepareForReuse();
}

void StockNewsTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  const double w = bounds().width();
  const double width = std::max(0.0, w - 32);
  // Six points, rounded to whole device pixels.
  const double top = std::round(6 * ui::UIScreen::mainScreen().scale()) / ui::UIScreen::mainScreen().scale();
  // Each label as tall as its text within its lines: two for the headline, one for the info.
  ui::TextLayoutParams headline;
  headline.text = headline_->attributedText();
  headline.font = headline_->font();
  headline.width = std::max(1.0, width);
  headline.numberOfLines = 2;
  const double headlineHeight = std::ceil(ui::measureText(headline).size.height);
  // The info line follows directly below the headline's measured height, so it moves up when the
  // headline takes one line. StockNewsView::rowHeight leaves room for two.
  headline_->setFrame({16, top, width, headlineHeight});
  const double infoHeight = std::ceil(info_->font().lineHeight());
  info_->setFrame({16, top + headlineHeight, width, infoHeight});
}

namespace {
// The news table's fade: opaque, then over its last 12 points clear. Drawn here, unless the
// app's resources bring their own.
std::shared_ptr<ui::UIImage> newsFadeMaskImage() {
  if (auto image = ui::UIImage::imageNamed("NewsFadeMask")) return image;
  const double scale = ui::UIScreen::mainScreen().scale();
  // One point wide and 13 high, of which the top one is opaque and 12 fade. At scale 2 that is 2
  // by 26 pixels, with the gradient from pixel 2 to 26.
  const int width = std::max(1, static_cast<int>(std::lround(scale)));
  const int height = std::max(1, static_cast<int>(std::lround(13 * scale)));
  return ui::drawnImage(width, height, scale, [scale, width, height](cairo_t* cr) {
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, scale, 0, height);
    cairo_pattern_add_color_stop_rgba(fade, 0, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(fade, 1, 1, 1, 1, 0);
    cairo_rectangle(cr, 0, 0, width, scale);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, scale, width, height - scale);
    cairo_set_source(cr, fade);
    cairo_fill(cr);
    // cairo_set_source took its own reference, so the one from creation is given back here.
    cairo_pattern_destroy(fade);
  });
}
}  // namespace

StockNewsView::StockNewsView(StocksAppServices services) : services_(std::move(services)) {
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
  const double px = 1.0 / ui::UIScreen::mainScreen().scale();
  container_ = std::make_shared<ui::UIView>();
  container_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  container_->setBackgroundColor(ui::UIColor::clearColor());
  container_->setOpaque(false);
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{}, ui::UITableViewStyle::Plain);
  table_->setBackgroundColor(ui::UIColor::clearColor());
  table_->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
  table_->indicatorStyle = ui::UIScrollViewIndicatorStyle::White;
  table_->showsHorizontalScrollIndicator = false;
  table_->rowHeight = rowHeight();
  // Below the first row a pixel and a margin; the last clears the fade.
  table_->setContentInset({px + 9, 0, 12, 0});
  // Hidden until layoutSubviews finds stories to show.
  table_->setHidden(true);
  table_->setAccessibilityIdentifier("news-list");
  table_->registerCellClass("news", [](const std::string& id) {
    return std::make_shared<StockNewsTableViewCell>(ui::UITableViewCellStyle::Default, id);
  });
  container_->addSubview(table_);
  if (auto image = newsFadeMaskImage()) {
    // The 12-point foot keeps its size while the opaque part above it stretches, so the fade is
    // the same length at any view height.
    fadeMask_ = std::make_shared<ui::UIImageView>(image->resizableImageWithCapInsets({0, 0, 12, 0}));
  }
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextColor(ui::UIColor::colorWithWhite(0.7));
  label_->setFont(ui::UIFont::systemFontOfSize(14));
  label_->setAccessibilityIdentifier("news-label");
  addSubview(container_);
  addSubview(label_);
  // The callback holds a raw this, which is valid because the destructor removes the observer.
  contentSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { contentSizeDidChange(); });
}

StockNewsView::~StockNewsView() { ui::NSNotificationCenter::defaultCenter().removeObserver(contentSizeObserver_); }

// The size follows the user's text size setting through the preferred font; only the weight is
// fixed.
ui::UIFont StockNewsView::headlineFont() const {
  const auto style = ui::UIFont::preferredFontForTextStyle(useLargerFonts_ ? ui::UIFontTextStyle::Callout : ui::UIFontTextStyle::Footnote);
  return ui::UIFont::systemFontOfSize(style.pointSize(), ui::UIFontWeight::Bold);
}

ui::UIFont StockNewsView::infoFont() const {
  return ui::UIFont::preferredFontForTextStyle(useLargerFonts_ ? ui::UIFontTextStyle::Callout : ui::UIFontTextStyle::Footnote);
}

// Room for two headline lines, one info line and 12 points of space, rounded up. With line heights
// of 16 and 15 it is 32 + 15 + 12 = 59. It has to match what
// StockNewsTableViewCell::layoutSubviews places.
double StockNewsView::rowHeight() const { return std::ceil(2 * headlineFont().lineHeight() + infoFont().lineHeight() + 12); }

void StockNewsView::setUseLargerFonts(bool larger) {
  useLargerFonts_ = larger;
  // Set before the reload, so the rows are laid out at the new height.
  table_->rowHeight = rowHeight();
  table_->reloadData();
}

void StockNewsView::contentSizeDidChange() {
  table_->rowHeight = rowHeight();
  table_->reloadData();
}

// Affects layout as well as drawing, since the table gives up one pixel of height to the line.
void StockNewsView::setDrawsBottomLine(bool draws) {
  if (draws == drawsBottomLine_) return;
  drawsBottomLine_ = draws;
  setNeedsLayout();
  setNeedsDisplay();
}

void StockNewsView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  if (!drawsBottomLine_) return;
  // A pixel-wide rule along the foot, inset as the rows are.
  const double px = 1.0 / ui::UIScreen::mainScreen().scale();
  // The middle of the last pixel row, because a stroke spreads to both sides of its path. At scale
  // 2 and height 200, y is 199.75 and the line covers 199.5 to 200.
  const double y = bounds().height() - px / 2;
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  ui::setSourceColor(cr, ui::UIColor::colorWithWhite(0.8));
  cairo_set_line_width(cr, px);
  cairo_move_to(cr, 16, y);
  // In a very narrow view the end stays at the start instead of crossing to its left.
  cairo_line_to(cr, std::max(16.0, bounds().width() - 16), y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Visible cells are emptied first, then the reload fills them again with date texts built anew.
void StockNewsView::resetLocale() {
  for (const auto& cell : table_->visibleCells()) {
    if (auto news = std::dynamic_pointer_cast<StockNewsTableViewCell>(cell)) news->setNewsItem(std::nullopt, true, useLargerFonts_);
  }
  table_->reloadData();
}

void StockNewsView::setNewsItems(const std::vector<ps::StockNewsItem>& items) {
  // The same stories again leave the table alone, so the reader's scroll position survives a
  // refresh that brought nothing new.
  if (items == items_) return;
  items_ = items;
  table_->reloadData();
  // The negative top inset is the resting position; 0 would hide the margin above the first row.
  table_->setContentOffset({0, -table_->contentInset().top});
  setNeedsLayout();
  auto table = table_;
  // Left to the next turn of the main queue, after the pending work here. The block holds the
  // table, so it stays valid even if this view goes.
  platform::dispatch::Queue::main()->async([table] { table->flashScrollIndicators(); });
}

// Chooses among three states: nothing when the stock list is empty, a label while loading or
// without stories, and otherwise the table. The choice is made on layout, so a change in loading
// state shows once setNeedsLayout is called.
void StockNewsView::layoutSubviews() {
  UIView::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  container_->setFrame(bounds());
  if (list().empty()) {
    table_->setHidden(true);
    label_->setHidden(true);
    return;
  }
  const bool loading = ps::NewsUpdater::sharedNewsUpdater().isLoading();
  // Loading comes first: stories already held are hidden while the updater is busy.
  if (loading || items_.empty()) {
    table_->setHidden(true);
    label_->setText(loading ? "Retrieving news…" : "No News Available");
    label_->sizeToFit();
    const auto s = label_->bounds().size;
    label_->setFrame({std::round((w - 16 - s.width) / 2), std::round((h - s.height) / 2), s.width, s.height});
    label_->setHidden(false);
  } else {
    label_->setHidden(true);
    ui::CGRect frame = bounds();
    // Leaves the last pixel to the line that drawRect draws.
    if (drawsBottomLine_) frame.size.height = std::max(0.0, frame.size.height - 1.0 / ui::UIScreen::mainScreen().scale());
    table_->setFrame(frame);
    table_->setHidden(false);
    // Called at each layout that shows stories, not just the first.
    if (services_.host) services_.host->launchTaskFinished(kLaunchTaskNews);
  }
  // The mask is set again only when the container's size has changed.
  if (fadeMask_ && !(fadeMask_->frame() == container_->bounds())) {
    fadeMask_->setFrame(container_->bounds());
    container_->layer().mask = fadeMask_->sharedLayer();
  }
  setNeedsDisplay();
}

StockNewsViewController::StockNewsViewController(StocksAppServices services) : services_(std::move(services)) {}

// Builds the view and makes this controller the table's data source and delegate. It needs a
// shared_ptr owner, as shared_from_this is used; the table and the gesture get weak references, so
// no cycle arises.
void StockNewsViewController::loadView() {
  newsView_ = std::make_shared<StockNewsView>(services_);
  setView(newsView_);
  auto self = std::static_pointer_cast<StockNewsViewController>(shared_from_this());
  newsView_->table().setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  newsView_->table().setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  std::weak_ptr<StockNewsViewController> weak = self;
  auto press = std::make_shared<ui::UILongPressGestureRecognizer>([weak](ui::UIGestureRecognizer& r) {
    auto s = weak.lock();
    // The sheet comes once, when the press begins; its later reports do nothing.
    if (!s || r.state() != ui::UIGestureRecognizerState::Began) return;
    auto path = s->newsView_->table().indexPathForRowAtPoint(r.locationInView(&s->newsView_->table()));
    if (path) s->newsCellLongPressBegan(path->row);
  });
  newsView_->table().addGestureRecognizer(press);
  // Built on the table, so the locations it reports are in the table's coordinates.
  previewing_ = std::make_unique<ui::UIViewControllerPreviewing>(&newsView_->table(), this);
}

long StockNewsViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(newsView_->newsItems().size());
}

std::shared_ptr<ui::UITableViewCell> StockNewsViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<StockNewsTableViewCell>(table.dequeueReusableCellWithIdentifier("news", path));
  if (!cell) cell = std::make_shared<StockNewsTableViewCell>(ui::UITableViewCellStyle::Default, "news");
  const auto& items = newsView_->newsItems();
  const std::size_t row = static_cast<std::size_t>(path.row);
  // Up to three stories all get a separator; from four on the last goes without. With 3 items row
  // 2 has one, with 5 items row 4 does not.
  const bool separator = items.size() < 4 || row + 1 < items.size();
  // Fonts first: setNewsItem measures the headline with the font it finds on the label.
  cell->headlineLabel().setFont(newsView_->headlineFont());
  cell->infoLabel().setFont(newsView_->infoFont());
  cell->setNewsItem(row < items.size() ? std::optional(items[row]) : std::nullopt, separator, newsView_->useLargerFonts());
  return cell;
}

// Opens the story's link and counts it. A link that cannot be opened brings an alert, is not
// counted and gives false.
bool StockNewsViewController::openItem(const ps::StockNewsItem& item) {
  if (!openLink(item.link)) {
    if (services_.host) services_.host->presentAlert("Cannot Open Story", "This story's link is not a web address.");
    return false;
  }
  platform::metrics::addScalar(kTappedNewsCounter, 1);
  return true;
}

void StockNewsViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  table.deselectRowAtIndexPath(path, false);
  const auto& items = newsView_->newsItems();
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= items.size()) return;
  // Copied, because the opening is deferred and the stories may have been replaced by then; the
  // row index would be no use later.
  const auto item = items[static_cast<std::size_t>(path.row)];
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Runs after this selection callback has returned, and does nothing if the controller has gone
  // by then.
  platform::dispatch::Queue::main()->async([weak, item] {
    if (auto self = std::static_pointer_cast<StockNewsViewController>(weak.lock())) self->openItem(item);
  });
}

// Offers the actions for one story. The sheet outlives this call, so its handlers hold a copy of
// the story and a weak controller.
void StockNewsViewController::newsCellLongPressBegan(long row) {
  const auto& items = newsView_->newsItems();
  if (row < 0 || static_cast<std::size_t>(row) >= items.size()) return;
  const auto item = items[static_cast<std::size_t>(row)];
  auto sheet = ui::UIAlertController::alertControllerWithTitle(item.headline, item.source + " " + item.localizedDateString(),
                                                               ui::UIAlertControllerStyle::ActionSheet);
  std::weak_ptr<StockNewsViewController> weak = std::static_pointer_cast<StockNewsViewController>(shared_from_this());
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Open", ui::UIAlertActionStyle::Default, [weak, item](ui::UIAlertAction&) {
    if (auto s = weak.lock()) s->openItem(item);
  }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Add to Reading List", ui::UIAlertActionStyle::Default,
                                                      [item](ui::UIAlertAction&) { addToReadingList(item.link, item.headline); }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Add All to Reading List", ui::UIAlertActionStyle::Default,
                                                      [weak](ui::UIAlertAction&) {
                                                        if (auto s = weak.lock()) s->addAllToReadingList();
                                                      }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  // Raised before the sheet is presented and lowered in onDismissed, whichever action closed it.
  newsView_->showingSheet = true;
  sheet->onDismissed = [weak](std::optional<std::size_t>) {
    if (auto s = weak.lock()) s->newsView_->showingSheet = false;
  };
  if (services_.host) services_.host->presentOverFront(sheet, true);
}

void StockNewsViewController::addAllToReadingList() {
  // Copied, so the loop does not depend on the view's list staying the same while links are added.
  const auto items = newsView_->newsItems();
  // Goes from last to first, so the top story is the last one added.
  for (auto it = items.rbegin(); it != items.rend(); ++it) addToReadingList(it->link, it->headline);
}

// Prepares a preview and remembers it for commitPreview. A bad row or a link that cannot be opened
// gives nothing and leaves previewed_ as it was; otherwise the link is also handed to
// showInBrowser.
std::optional<ps::StockNewsItem> StockNewsViewController::previewItemAtRow(long row) {
  const auto& items = newsView_->newsItems();
  if (row < 0 || static_cast<std::size_t>(row) >= items.size()) return std::nullopt;
  const auto& item = items[static_cast<std::size_t>(row)];
  if (!isOpenableLink(item.link)) return std::nullopt;
  previewed_ = item;
  showInBrowser(item.link);
  return previewed_;
}

// Opens the remembered story, if there is one, through openItem, so it is counted like a tapped
// one. It is forgotten afterwards, so a second commit does nothing.
void StockNewsViewController::commitPreview() {
  if (previewed_) openItem(*previewed_);
  previewed_.reset();
}

void StockNewsViewController::cancelPreview() { previewed_.reset(); }

// Returns a page that carries just the headline as its title; the story itself was already handed
// to showInBrowser by previewItemAtRow. Null, for a point off the rows or a link that cannot be
// opened, means no preview.
std::shared_ptr<ui::UIViewController> StockNewsViewController::previewingContextViewControllerForLocation(
    ui::UIViewControllerPreviewing& context, ui::CGPoint location) {
  const auto path = newsView_->table().indexPathForRowAtPoint(location);
  if (!path) return nullptr;
  const auto item = previewItemAtRow(path->row);
  if (!item) return nullptr;
  // The cell's frame marks where the preview comes from, in the same table coordinates as the
  // location.
  if (auto cell = newsView_->table().cellForRowAtIndexPath(*path)) context.sourceRect = cell->frame();
  auto page = std::make_shared<ui::UIViewController>();
  page->setTitle(item->headline);
  return page;
}

void StockNewsViewController::previewingContextCommitViewController(ui::UIViewControllerPreviewing&,
                                                                    std::shared_ptr<ui::UIViewController>) {
  commitPreview();
}

void StockNewsViewController::previewingContextWillDismiss(ui::UIViewControllerPreviewing&) { cancelPreview(); }

}  // namespace stocks
