/*
 * Lets the user edit the stock list and add to it. Typed text waits out a timer, goes to the
 * symbol validator and comes back through the delegate callbacks as rows; picking one adds the
 * stock to the shared manager if it is not listed, keeps it as the chosen stock and calls
 * onFinished. The edit list reads its rows straight from that manager, writes deletions and moves
 * back to it, and follows its change notice, except for reloads during its own edits. Both
 * controllers must be owned by a shared_ptr before loadView runs.
 */
#include "apps/stocks/back/BackSide.h"

#include <algorithm>

#include "apps/stocks/front/FrontViews.h"
#include "apps/stocks/support/QuoteServerHost.h"
#include "apps/stocks/support/StocksDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace stocks {

using platform::Value;

namespace {
ps::StockManager& backManager() { return ps::StockManager::sharedManager(); }

constexpr const char* kPromptType = "Type a company name or stock symbol.";
constexpr const char* kPromptSearching = "Searching…";
constexpr const char* kPromptNoResults = "No results found.";
constexpr const char* kPromptNoNetwork = "Network unavailable.";

// A back-side row: the symbol, its exchange, a delete control and a move-up handle.
class BackSideCell : public ui::UITableViewCell {
 public:
  BackSideCell(ui::UITableViewCellStyle style, std::string id) : UITableViewCell(style, std::move(id)) {
    setBackgroundColor(ui::UIColor::colorWithWhite(0.12));
    symbol = std::make_shared<ui::UILabel>();
    symbol->setTextColor(ui::UIColor::whiteColor());
    symbol->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Medium));
    exchange = std::make_shared<ui::UILabel>();
    exchange->setTextColor(ui::UIColor::colorWithWhite(0.6));
    exchange->setFont(ui::UIFont::systemFontOfSize(13));
    // Over the table's own delete control: what a tap on that control does.
    remove = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    remove->setBackgroundColor(ui::UIColor::clearColor());
    remove->setOpaque(false);
    up = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    up->setTitle("≡", ui::UIControlStateNormal);
    up->setTitleColor(ui::UIColor::colorWithWhite(0.7), ui::UIControlStateNormal);
    // On the cell itself rather than the content view, so that it can lie over the strip at the
    // left where the table puts its own control.
    addSubview(remove);
    contentView().addSubview(symbol);
    contentView().addSubview(exchange);
    contentView().addSubview(up);
  }
  void layoutSubviews() override {
    UITableViewCell::layoutSubviews();
    // With a content width of 320 the exchange is 130 wide and ends at 262, 8 points before the
    // move-up handle at 270. The max calls keep a narrow cell from giving a negative width or
    // position.
    const double w = contentView().bounds().width(), h = bounds().height();
    remove->setFrame({4, (h - 36) / 2, 36, 36});
    // Raised on each layout pass, or another subview of the cell could cover it and take the tap.
    bringSubviewToFront(remove.get());
    symbol->setFrame({8, 0, 120, h});
    exchange->setFrame({132, 0, std::max(0.0, w - 190), h});
    up->setFrame({std::max(0.0, w - 50), 0, 44, h});
  }
  std::shared_ptr<ui::UILabel> symbol, exchange;
  std::shared_ptr<ui::UIButton> remove, up;
};

}  // namespace

// ---- the picker

StockPickerViewController::StockPickerViewController() { validator_ = std::make_unique<ps::SymbolValidator>(this); }

// The token is empty if the view was never loaded, as only loadView registers the observer.
StockPickerViewController::~StockPickerViewController() {
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(*reachabilityToken_);
}

void StockPickerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  setView(root);
  navigationItem().setTitle("Add Stock");
  field_ = std::make_shared<ui::UITextField>(ui::CGRect{8, 72, root->bounds().width() - 16, 36});
  field_->setAccessibilityIdentifier("search");
  field_->setBackgroundColor(ui::UIColor::colorWithWhite(0.25));
  field_->textColor = ui::UIColor::whiteColor();
  field_->placeholder = "Search";
  // The callbacks below hold a bare this beside a weak pointer and test the weak one first, so
  // that a call arriving after the controller is gone does not touch it. The weak pointer also
  // avoids a cycle through the field and the bar button, which the controller owns.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  field_->addTarget(this, [weak, this](ui::UIControl&) {
    if (!weak.expired()) searchTextChanged(field_->text());
  }, ui::UIControlEventEditingChanged);
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{0, 116, root->bounds().width(), root->bounds().height() - 116});
  table_->setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  table_->setAccessibilityIdentifier("search-results");
  auto self = std::static_pointer_cast<StockPickerViewController>(shared_from_this());
  table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  root->addSubview(field_);
  root->addSubview(table_);
  auto cancel = std::make_shared<ui::UIBarButtonItem>("Cancel", ui::UIBarButtonItemStyle::Plain, [weak, this](ui::UIBarButtonItem&) {
    if (weak.expired()) return;
    // The running query is dropped before the owner is told. The chosen stock is left as it was,
    // so a pick made earlier in the same visit still stands.
    validator_->cancel();
    if (onFinished) onFinished();
  });
  navigationItem().setRightBarButtonItem(cancel);
  setPrompt(kPromptType);
  // Registered once, even if the view is loaded again: a second registration would overwrite the
  // token and leave the first observer without a way to remove it.
  if (!reachabilityToken_) {
    reachabilityToken_ = platform::reachability::SCNetworkReachabilityAddObserver(
        quoteServerHostName(), [weak, this](bool reachable, std::uint32_t) {
          if (!weak.expired()) networkReachabilityChanged(reachable);
        });
  }
}

void StockPickerViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (field_) field_->becomeFirstResponder();
}

const std::string& StockPickerViewController::prompt() const {
  // The prompt lives in the navigation item alone, so what is read here is what the bar shows. The
  // cast is there because navigationItem() is not const; nothing is changed.
  return const_cast<StockPickerViewController*>(this)->navigationItem().prompt;
}

void StockPickerViewController::setPrompt(const std::string& prompt) { navigationItem().prompt = prompt; }

// Each change of the text cancels the pending search, so typing "A", "AB", "ABC" with less than
// kSearchDelay between them searches once, for "ABC". While the results are being dragged the new
// text is kept but no search is scheduled.
void StockPickerViewController::searchTextChanged(const std::string& text) {
  text_ = text;
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (table_ && table_->isDragging()) return;
  // With no text there is nothing to look up: a query still running is cancelled, or its late
  // answer would fill the table under an empty field.
  if (text.empty()) {
    validator_->cancel();
    searching_ = false;
    matches_.clear();
    if (table_) table_->reloadData();
    setPrompt(kPromptType);
    return;
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  timer_ = ps::OneShotTimer::schedule(kSearchDelay, [weak, this] {
    if (!weak.expired()) search();
  });
}

// Runs from the timer, or at once when the network returns. Without a network the text stays in
// text_, and networkReachabilityChanged searches for it later.
void StockPickerViewController::search() {
  timer_.reset();
  if (!reachable_) return setPrompt(kPromptNoNetwork);
  searching_ = true;
  setPrompt(kPromptSearching);
  validator_->validateSymbol(text_, ps::SymbolValidator::kMaxResults);
}

void StockPickerViewController::networkReachabilityChanged(bool reachable) {
  reachable_ = reachable;
  if (!reachable) return setPrompt(kPromptNoNetwork);
  if (!text_.empty()) search();
}

void StockPickerViewController::symbolValidatorDidValidateSymbols(const std::vector<ps::SymbolMatch>& matches) {
  searching_ = false;
  matches_ = matches;
  if (table_) table_->reloadData();
  // An empty prompt clears the searching text once there are rows to look at.
  setPrompt(matches_.empty() ? kPromptNoResults : "");
}

// To the user a failed search looks like one without results; the cause goes to the log.
void StockPickerViewController::symbolValidatorDidFailWithError(const platform::Error& error) {
  platform::log::Logger::get("com.orvek.stocks", "picker").error("Symbol search failed: %{public}@", error.description());
  searching_ = false;
  matches_.clear();
  if (table_) table_->reloadData();
  setPrompt(kPromptNoResults);
}

std::shared_ptr<ui::UITableViewCell> StockPickerViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("match");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "match");
  // The row is not checked here. It is in range because the row count comes from matches_ and each
  // change to matches_ is followed by reloadData.
  const auto& m = matches_[static_cast<std::size_t>(path.row)];
  cell->textLabel()->setText(m.symbol);
  if (auto* detail = cell->detailTextLabel()) detail->setText(m.name + " — " + m.exchange);
  cell->setAccessibilityIdentifier("match:" + m.symbol);
  return cell;
}

void StockPickerViewController::pickMatch(std::size_t index) {
  // Also turns away a negative row, which arrives here as a very large index.
  if (index >= matches_.size()) return;
  const auto& match = matches_[index];
  if (match.symbol.empty()) return;
  auto& m = backManager();
  auto stock = m.stockWithSymbol(match.symbol);
  // A stock already listed is reused as it is, so picking it again adds no second row. For a new
  // one the flag, name and exchange are set before addStock, so that whoever hears of the list
  // change finds them filled in; the match's name is used only if the stock has none. The quote is
  // asked for last.
  if (!stock) {
    stock = m.stockForSymbol(match.symbol);
    stock->transient = false;
    if (stock->companyName.empty()) stock->companyName = match.name;
    stock->exchange.name = match.exchange;
    m.addStock(stock);
    ps::StockUpdateManager::sharedManager().updateStocksBasic({stock}, {});
  }
  // Set before onFinished, whose receiver may read it. The main controller selects this stock when
  // the back side closes.
  chosen_ = stock;
  if (onFinished) onFinished();
}

// ---- the back side

StocksBackSideViewController::StocksBackSideViewController(StocksAppServices services) : services_(std::move(services)) {
  // The handler holds a bare this, as no weak pointer to the object exists yet in a constructor;
  // the destructor must therefore remove the observer. Notices can come before the view is loaded,
  // which listChanged allows for.
  observer_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ps::kStockListDidChangeNotification, nullptr, [this](const ui::NSNotification&) { listChanged(); });
}

StocksBackSideViewController::~StocksBackSideViewController() { ui::NSNotificationCenter::defaultCenter().removeObserver(observer_); }

void StocksBackSideViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  setView(root);
  navigationItem().setTitle("Stocks");
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto add = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, [weak, this](ui::UIBarButtonItem&) {
    if (!weak.expired()) showStockPickerAnimated(true);
  });
  navigationItem().setLeftBarButtonItem(add);
  const double w = root->bounds().width(), h = root->bounds().height();
  // On a screen 667 points high the table runs from 64 to 557, the segments from 571 to 603 and
  // the label from 615 to 639. A change to one of these offsets has to be matched in the others.
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{0, 64, w, h - 64 - 110});
  table_->setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  table_->setAccessibilityIdentifier("edit-list");
  table_->rowHeight = 50;
  auto self = std::static_pointer_cast<StocksBackSideViewController>(shared_from_this());
  table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  table_->registerCellClass("edit", [](const std::string& id) { return std::make_shared<BackSideCell>(ui::UITableViewCellStyle::Default, id); });
  table_->setEditing(true);
  segments_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{"%", "Price", "Mkt Cap"});
  segments_->setFrame({16, h - 96, w - 32, 32});
  segments_->setAccessibilityIdentifier("row-data-type");
  // Shows the type the front list uses now. Without a host or a list the control keeps its initial
  // state.
  if (auto* list = services_.host ? services_.host->listView() : nullptr) segments_->setSelectedSegmentIndex(list->rowDataType());
  segments_->addTarget(this, [weak, this](ui::UIControl&) {
    if (!weak.expired()) rowDataTypeChosen(segments_->selectedSegmentIndex());
  }, ui::UIControlEventValueChanged);
  auto logo = std::make_shared<ui::UILabel>(ui::CGRect{16, h - 52, w - 32, 24});
  logo->setText("Quotes by Orvek Quotes");
  logo->setTextColor(ui::UIColor::colorWithWhite(0.6));
  logo->setTextAlignment(ui::NSTextAlignment::Center);
  root->addSubview(table_);
  root->addSubview(segments_);
  root->addSubview(logo);
  // Puts up a Done item that was given before the view was loaded; setDoneItem handles one given
  // later.
  if (done_) navigationItem().setRightBarButtonItem(done_);
  updateDone();
}

void StocksBackSideViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // The main controller ignores Done until this is set, so a tap during the opening transition
  // does not start the way back.
  showing_ = true;
  // An empty list: the picker opens by itself.
  if (backManager().stocksList().empty() && !presentedViewController()) showStockPickerAnimated(animated);
}

void StocksBackSideViewController::setDoneItem(std::shared_ptr<ui::UIBarButtonItem> done) {
  done_ = std::move(done);
  if (isViewLoaded()) navigationItem().setRightBarButtonItem(done_);
  updateDone();
}

// With an empty list the front would have nothing to select, so Done stays off until a stock is
// added.
bool StocksBackSideViewController::isDoneEnabled() const { return !backManager().stocksList().empty(); }

void StocksBackSideViewController::updateDone() {
  if (done_) done_->setEnabled(isDoneEnabled());
}

// Makes the picker on first use and keeps it for the whole visit, because it holds the chosen
// stock until the main controller takes it. Its onFinished closes the picker and refreshes the
// table and Done, after a pick and after a cancel alike.
const std::shared_ptr<StockPickerViewController>& StocksBackSideViewController::pickerViewController() {
  if (!picker_) {
    picker_ = std::make_shared<StockPickerViewController>();
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    picker_->onFinished = [weak, this] {
      if (weak.expired()) return;
      if (presentedViewController()) dismissViewControllerAnimated(true);
      if (table_) table_->reloadData();
      updateDone();
    };
  }
  return picker_;
}

void StocksBackSideViewController::showStockPickerAnimated(bool animated) {
  // Requests can come from the add button, from an empty list appearing and from the main
  // controller; the first one wins and the rest do nothing.
  if (presentedViewController()) return;
  auto nav = std::make_shared<ui::UINavigationController>(pickerViewController());
  presentViewController(nav, animated);
}

void StocksBackSideViewController::rowDataTypeChosen(long type) {
  // The control may report no selection as a negative index; only its three segments, 0 to 2, are
  // stored.
  if (type < 0 || type > 2) return;
  auto& prefs = backManager().preferences();
  // Stored first, then passed to the watch preferences and the front list, and announced last, so
  // that a listener reading the preference finds the new value.
  prefs.setObject(ps::kRowDataTypeKey, Value(static_cast<std::int64_t>(type)));
  (void)prefs.synchronize();
  ps::StocksWatchPreferences::sharedPreferences().syncRowDataType();
  if (auto* list = services_.host ? services_.host->listView() : nullptr) list->setRowDataType(type);
  platform::notify::post(ps::kStocksRowDataTypeChangedNotification);
}

// Keeps the last screenful filled. With 20 stocks, 8 rows needed and row 15 on top, the result is
// min(12, 15) = 12; with 5 stocks and 8 rows, min(-3, 0) is raised to 0.
long StocksBackSideViewController::dismissalTargetRow(long stockCount, long requiredRowCount, long firstVisibleRow) {
  // Signed: a list shorter than the screen, or a bounced offset, gives row 0.
  return std::max(0L, std::min(stockCount - requiredRowCount, firstVisibleRow));
}

long StocksBackSideViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(backManager().stocksList().size());
}

std::shared_ptr<ui::UITableViewCell> StocksBackSideViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<BackSideCell>(table.dequeueReusableCellWithIdentifier("edit", path));
  if (!cell) cell = std::make_shared<BackSideCell>(ui::UITableViewCellStyle::Default, "edit");
  const auto& stocks = backManager().stocksList();
  // A row that the list no longer has gets an empty cell instead of a read past the end.
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= stocks.size()) return cell;
  const auto& stock = stocks[static_cast<std::size_t>(path.row)];
  cell->symbol->setText(stock->symbol());
  const std::string exchange = stock->isIndex ? "" : stock->exchange.name;
  cell->exchange->setText(exchange);
  cell->setAccessibilityIdentifier("edit:" + stock->symbol());
  cell->remove->setAccessibilityIdentifier("delete:" + stock->symbol());
  cell->up->setAccessibilityIdentifier("move-up:" + stock->symbol());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The actions keep the symbol, not the row, as rows shift without the cells being built again.
  // After A is deleted from A, B, C, the cell of C still exists but its row is now 1, which the
  // lookup at the tap finds.
  const std::string symbol = stock->symbol();
  // Cells are reused: without this the action of the stock shown earlier would remain, and one tap
  // would act on both.
  cell->remove->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
  cell->remove->addTarget(this, [weak, this, symbol](ui::UIControl&) {
    if (weak.expired()) return;
    const long row = backManager().indexOf(backManager().stockWithSymbol(symbol));
    if (row >= 0) table_->userCommitEditing({0, row});
  }, ui::UIControlEventTouchUpInside);
  cell->up->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
  cell->up->addTarget(this, [weak, this, symbol](ui::UIControl&) {
    if (weak.expired()) return;
    const long row = backManager().indexOf(backManager().stockWithSymbol(symbol));
    // The first row has nothing above it, and a stock no longer listed gives no row to move.
    if (row > 0) table_->userMovedRow({0, row}, {0, row - 1});
  }, ui::UIControlEventTouchUpInside);
  return cell;
}

void StocksBackSideViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                               ui::NSIndexPath path) {
  if (style != ui::UITableViewCellEditingStyle::Delete) return;
  auto& m = backManager();
  // A copy, so that the neighbours and the stock itself remain reachable after the manager's list
  // changes.
  const auto stocks = m.stocksList();
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= stocks.size()) return;
  const auto stock = stocks[static_cast<std::size_t>(path.row)];
  auto host = services_.host;
  // The selection moves while the stock is still listed. In A, B, C, deleting B selects C and
  // deleting C selects B. Done after the removal, the list change would find the selection gone
  // and fall back to the first stock.
  if (host && host->selectedStock() == stock) {
    // The selection moves to the row below, or above for the last row, or to none.
    ps::StockPtr next;
    if (stocks.size() > 1) {
      const std::size_t row = static_cast<std::size_t>(path.row);
      next = row + 1 < stocks.size() ? stocks[row + 1] : stocks[row - 1];
    }
    host->selectStock(next);
  }
  // A reload in the middle of the removal would already show one row fewer, and the row deletion
  // below would then no longer match the table.
  suppressNotifications_ = true;
  m.removeStock(stock);
  suppressNotifications_ = false;
  table.deleteRowsAtIndexPaths({path}, ui::UITableViewRowAnimation::Fade);
  updateDone();
}

void StocksBackSideViewController::tableViewMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath from, ui::NSIndexPath to) {
  const long count = static_cast<long>(backManager().stocksList().size());
  // Needed before the clamp, whose upper bound would be -1, below its lower one, which std::clamp
  // does not allow.
  if (count == 0) return;
  // A drop past the end lands on the last row: with 5 stocks, row 7 becomes 4.
  const long target = std::clamp(to.row, 0L, count - 1);
  suppressNotifications_ = true;
  backManager().moveStock(static_cast<std::size_t>(from.row), static_cast<std::size_t>(target));
  suppressNotifications_ = false;
  if (table_) table_->reloadData();
}

void StocksBackSideViewController::listChanged() {
  // Done follows the list even when the reload is held back or the table does not exist yet.
  updateDone();
  if (suppressNotifications_ || !table_) return;
  table_->reloadData();
}

}  // namespace stocks
