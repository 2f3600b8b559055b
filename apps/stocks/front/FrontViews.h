// The views of the stocks front side: the quote list, the status bar at the foot, the info
// page with its key-figures grid, and the news page with its controller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/stocks/front/StocksScreenHost.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/Stock.h"
#include "platform/stocks/StocksListTableViewCell.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Previewing.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPageControl.h"

namespace stocks {

namespace ps = platform::stocks;
namespace ui = platform::ui;

// The number of leading entries two lists have equal, position by position.
std::size_t numberOfMatchingEntries(const std::vector<ps::StockPtr>& a, const std::vector<ps::StockPtr>& b);

// Value-box taps: begins on touch-down inside a box, fails when the touch moves more than
// 5 points or a second touch comes, ends on lift.
class StocksTapDownAndUpGestureRecognizer : public ui::UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  std::function<bool(ui::CGPoint)> shouldBegin;
  bool recognize(const std::vector<ui::UITouch>& touches) override;
};

class StocksListView : public ui::UIView, public ui::UITableViewDataSource, public ui::UITableViewDelegate,
                       public ps::StockUpdateObserver {
 public:
  explicit StocksListView(StocksAppServices services = {});
  ~StocksListView() override;
  std::string className() const override { return "StocksListView"; }
  // Observers and the table's links that need the view's shared pointer.
  void attach();

  ui::UITableView& tableView() const { return *table_; }
  long rowDataType() const { return rowDataType_; }
  void setRowDataType(long type);
  void loadRowDataType();
  std::size_t requiredRowCount() const { return requiredRowCount_; }
  void setRequiredRowCount(std::size_t count);
  double rowHeight() const { return ps::StocksListTableViewCell::cellHeightForStackStatus(shouldStackView_); }
  void setScrollInsets(const ui::UIEdgeInsets& insets);
  void restoreScrollPoint(double y) { scrollPointToRestore_ = y; }
  const ps::StockPtr& selectedStock() const { return selectedStock_; }
  void setSelectedStock(const ps::StockPtr& stock);
  void updateHighlightedRowForStock(const ps::StockPtr& stock);
  void scrollToSelectedStockAnimated(bool animated);
  void selectFallbackStockIfNeeded(const std::vector<ps::StockPtr>& stocks);
  void clearCachedStockSelectionsIfNeeded();
  // The value-box tap cycle, as a finished tap on the row's box runs it.
  void cycleRowDataType();
  double statusBarDividerAlpha() const { return divider_->alpha(); }

  // The sync position.
  void stocksWillSync();
  void stocksDidChange();
  // After a locale change: every row formatted again.
  void resetLocale();
  std::vector<ps::StockPtr> visibleStocksWithStock(const ps::StockPtr& stock, std::size_t position) const;

  void layoutSubviews() override;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return false; }
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return rowHeight(); }
  bool tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void scrollViewDidScroll(ui::UIScrollView&) override;
  void stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>&, unsigned kinds) override;

 private:
  StocksAppServices services_;
  void listTapped(ui::UIGestureRecognizer& recognizer);
  void setBoxAlpha(double alpha, bool sign);
  std::optional<long> rowAt(ui::CGPoint pointInSelf) const;

  std::shared_ptr<ui::UITableView> table_;
  std::shared_ptr<ui::UIView> divider_;
  ps::StockPtr selectedStock_;
  long rowDataType_ = -1;
  std::size_t requiredRowCount_ = 0;
  bool shouldStackView_ = false;
  ui::UIEdgeInsets scrollInsets_{0, 0, 0, 0};
  double scrollPointToRestore_ = 0;
  bool dividerShown_ = false;
  std::vector<ui::NSNotificationCenter::Token> observers_;
  int rowDataTypeToken_ = -1;  // the system-wide row-value notice, while attached
  // The snapshot of a sync.
  bool syncInProgress_ = false;
  ui::CGPoint contentOffset_;
  ui::CGPoint selectedStockOrigin_;  // infinite coordinates: no selection
  std::vector<ps::StockPtr> visibleStocks_;
  ui::CGPoint visibleStocksOrigin_;  // infinite coordinates: nothing recorded

 public:
  // What the last sync's snapshot recorded (for the tests).
  const std::vector<ps::StockPtr>& recordedVisibleStocks() const { return visibleStocks_; }
};

class StocksStatusView;
class StocksStatusViewDelegate {
 public:
  virtual ~StocksStatusViewDelegate() = default;
  // −1 or +1: a tap in the band beside the centre.
  virtual void statusViewUpdatePageControlForDirection(StocksStatusView&, long direction) = 0;
  virtual void statusViewInfoButtonTapped(StocksStatusView&) = 0;
  virtual void statusViewLogoTapped(StocksStatusView&) = 0;
};

class StocksStatusView : public ui::UIView {
 public:
  StocksStatusView();
  std::string className() const override { return "StocksStatusView"; }
  void setDelegate(StocksStatusViewDelegate* delegate) { delegate_ = delegate; }
  void setStock(const ps::StockPtr& stock);
  // The line: "Updated at <date, time>" while the quote is due for an update, else the
  // market's state; the old text while the stock was never updated, or the market says nothing.
  void updateStatus();
  const std::string& statusText() const { return label_->text(); }
  void setNumberOfPages(long pages);
  long numberOfPages() const { return pageControl_->numberOfPages(); }
  void setCurrentPage(long page) { pageControl_->setCurrentPage(page); }
  long currentPage() const { return pageControl_->currentPage(); }
  // Where the label and the dots stand, as a fraction of the width (0.5: the middle).
  void setCenteringRatio(double ratio);
  double centeringRatio() const { return centeringRatio_; }
  void layoutSubviews() override;

 private:
  StocksStatusViewDelegate* delegate_ = nullptr;
  double centeringRatio_ = 0.5;
  ps::StockPtr stock_;
  std::shared_ptr<ui::UILabel> label_;
  std::shared_ptr<ui::UIPageControl> pageControl_;
  std::shared_ptr<ui::UIButton> logo_, info_;
  std::shared_ptr<ui::UIView> band_;
};

class StockMetadataGridView : public ui::UIView {
 public:
  static const std::vector<std::string>& labels();
  explicit StockMetadataGridView(StocksAppServices services = {});
  std::string className() const override { return "StockMetadataGridView"; }
  void displayMetadataForStock(const ps::StockPtr& stock);
  void updateValueStringsForStock(const ps::Stock& stock, bool reducedFractionDigits);
  const std::vector<std::string>& values() const { return values_; }
  bool metadataUpdated = false;
  bool drawsBottomLine = false;
  // The faces the figures are drawn in: the largest value size at which both columns of
  // label and value leave 30 points free, trying fewer fraction digits once before the
  // sizes below the threshold; at the smallest size the figures are drawn even if they
  // do not fit.
  struct Fit {
    double valueSize = 0;
    ui::UIFont labelFont, valueFont;
    double labelWidth[2] = {0, 0}, valueWidth[2] = {0, 0};
    double labelX[2] = {0, 0}, valueX[2] = {0, 0};
    double freeSpace = 0;
    bool fits = false, reducedDigits = false;
  };
  Fit fitFonts(double width);
  // What the last drawing chose (for the tests and the tree dump).
  const Fit& lastFit() const { return lastFit_; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  std::string visibleText() const override;

 private:
  StocksAppServices services_;
  ps::StockPtr stock_;
  std::vector<std::string> values_;
  Fit lastFit_;
};

class StockInfoView : public ui::UIView, public ps::StockUpdateObserver {
 public:
  explicit StockInfoView(StocksAppServices services = {});
  ~StockInfoView() override;
  std::string className() const override { return "StockInfoView"; }
  void setStock(const ps::StockPtr& stock);
  const ps::StockPtr& stock() const { return stock_; }
  bool isStale() const { return stale_; }
  StockMetadataGridView& grid() const { return *grid_; }
  // After a locale change: the figures formatted again.
  void resetLocale();
  const std::string& title() const { return title_->text(); }
  void layoutSubviews() override;
  void stockUpdateManagerDidRequestUpdate(const std::vector<ps::StockPtr>&, unsigned kinds) override;
  void stockUpdateManagerDidUpdateStocks(const std::vector<ps::StockPtr>&, unsigned kinds) override;
  void stockUpdateManagerFailedToUpdateStocks(const std::vector<ps::StockPtr>&, unsigned kinds, const platform::Error&) override;

 private:
  StocksAppServices services_;
  ps::StockPtr stock_;
  bool stale_ = true;
  std::shared_ptr<ui::UILabel> title_, loading_;
  std::shared_ptr<StockMetadataGridView> grid_;
};

class StockNewsTableViewCell : public ui::UITableViewCell {
 public:
  StockNewsTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "StockNewsTableViewCell"; }
  // Fills the cell: the headline in the headline label's (bold) face, then the summary in
  // the regular face of the same size class, laid out from the new headline; the source
  // and date below. The fonts are the news view's (set before).
  void setNewsItem(const std::optional<ps::StockNewsItem>& item, bool showingSeparator, bool useLargerFonts = false);
  const std::optional<ps::StockNewsItem>& newsItem() const { return item_; }
  ui::UILabel& headlineLabel() const { return *headline_; }
  ui::UILabel& infoLabel() const { return *info_; }
  // The flag last given; the cell draws no separator itself.
  bool showSeparator() const { return showSeparator_; }
  void prepareForReuse() override;
  void layoutSubviews() override;

 private:
  std::optional<ps::StockNewsItem> item_;
  std::shared_ptr<ui::UILabel> headline_, info_;
  bool showSeparator_ = false;
};

class StockNewsView : public ui::UIView {
 public:
  explicit StockNewsView(StocksAppServices services = {});
  ~StockNewsView() override;
  std::string className() const override { return "StockNewsView"; }
  // The cells' faces: callout with larger fonts, else footnote; the headline's bold.
  ui::UIFont headlineFont() const;
  ui::UIFont infoFont() const;
  // Two headline lines and the info line, with their margins.
  double rowHeight() const;
  void setUseLargerFonts(bool larger);
  bool useLargerFonts() const { return useLargerFonts_; }
  void contentSizeDidChange();
  void setDrawsBottomLine(bool draws);
  bool drawsBottomLine() const { return drawsBottomLine_; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  ui::UITableView& table() const { return *table_; }
  void setNewsItems(const std::vector<ps::StockNewsItem>& items);
  const std::vector<ps::StockNewsItem>& newsItems() const { return items_; }
  bool isEmpty() const { return items_.empty(); }
  void setStock(const ps::StockPtr& stock) { stock_ = stock; }
  const ps::StockPtr& stock() const { return stock_; }
  bool showingSheet = false;
  const std::string& labelText() const { return label_->text(); }
  // Every shown cell drops its item, then the table fills them again: dates in the new locale.
  void resetLocale();
  void layoutSubviews() override;
  // The table stands in this view, which fades out along its bottom edge through the fade
  // mask ("NewsFadeMask"; none, and no fade, without the image).
  ui::UIView& containerView() const { return *container_; }
  ui::UIImageView* fadeMask() const { return fadeMask_.get(); }

 private:
  StocksAppServices services_;
  bool useLargerFonts_ = false, drawsBottomLine_ = false;
  std::uint64_t contentSizeObserver_ = 0;
  std::shared_ptr<ui::UIView> container_;
  std::shared_ptr<ui::UIImageView> fadeMask_;
  std::shared_ptr<ui::UITableView> table_;
  std::shared_ptr<ui::UILabel> label_;
  std::vector<ps::StockNewsItem> items_;
  ps::StockPtr stock_;
};

class StockNewsViewController : public ui::UIViewController, public ui::UITableViewDataSource,
                                public ui::UITableViewDelegate, public ui::UIViewControllerPreviewingDelegate {
 public:
  static constexpr const char* kTappedNewsCounter = "com.orvek.Stocks.tappedNewsItems";
  explicit StockNewsViewController(StocksAppServices services = {});
  std::string className() const override { return "StockNewsViewController"; }
  const std::shared_ptr<StockNewsView>& newsView() const { return newsView_; }
  void loadView() override;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return false; }
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;

  // The long press on a row, once, when it begins: the action sheet.
  void newsCellLongPressBegan(long row);
  // The firm press: the preview's item, nothing for a row without an openable link.
  std::optional<ps::StockNewsItem> previewItemAtRow(long row);
  void commitPreview();
  void cancelPreview();
  // The table's firm-press previews: a row with an openable link previews its page in the
  // browser; pressing further opens it, letting go dismisses it.
  ui::UIViewControllerPreviewing* previewingContext() const { return previewing_.get(); }
  std::shared_ptr<ui::UIViewController> previewingContextViewControllerForLocation(ui::UIViewControllerPreviewing&,
                                                                                  ui::CGPoint location) override;
  void previewingContextCommitViewController(ui::UIViewControllerPreviewing&, std::shared_ptr<ui::UIViewController>) override;
  void previewingContextWillDismiss(ui::UIViewControllerPreviewing&) override;
  const std::optional<ps::StockNewsItem>& previewedItem() const { return previewed_; }
  // Opens the item's link (http and https only), counted; false when refused.
  bool openItem(const ps::StockNewsItem& item);
  void addAllToReadingList();

 private:
  StocksAppServices services_;
  std::shared_ptr<StockNewsView> newsView_;
  std::optional<ps::StockNewsItem> previewed_;
  std::unique_ptr<ui::UIViewControllerPreviewing> previewing_;
};

}  // namespace stocks
