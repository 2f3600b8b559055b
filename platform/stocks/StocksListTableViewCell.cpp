/*
 * Shows one stock in a list row: the labels and the coloured box are made once in the constructor
 * and refilled when the cell gets another stock. setStock() and setRowDataType() go through
 * updateValues(), which sets texts and colour and asks for layout; layoutSubviews() then places
 * the labels around changeButtonRect(), on one line or stacked. A change inside the Stock object
 * is not noticed here, so whoever makes it must call updateValues() or setStock() again.
 */
#include "platform/stocks/StocksListTableViewCell.h"

#include "platform/stocks/Formatting.h"

namespace platform::stocks {

namespace ui = platform::ui;

std::string boxText(const Stock& stock, long rowDataType) {
  switch (rowDataType) {
    case kRowDataPercentChange:
      return stock.formattedChangePercent();
    case kRowDataPriceChange:
      return stock.formattedChange();
    case kRowDataMarketCap:
      return stock.formattedMarketcap();
    default:
      return BlankValueString();
  }
}

StocksListTableViewCell::StocksListTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::blackColor());
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  symbolLabel_ = std::make_shared<ui::UILabel>();
  symbolLabel_->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Medium));
  symbolLabel_->setTextColor(ui::UIColor::whiteColor());
  priceLabel_ = std::make_shared<ui::UILabel>();
  priceLabel_->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Light));
  priceLabel_->setTextColor(ui::UIColor::whiteColor());
  priceLabel_->setTextAlignment(ui::NSTextAlignment::Right);
  box_ = std::make_shared<ui::UIView>();
  box_->layer().cornerRadius = 4;
  box_->setUserInteractionEnabled(false);
  valueLabel_ = std::make_shared<ui::UILabel>();
  valueLabel_->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Medium));
  valueLabel_->setTextColor(ui::UIColor::whiteColor());
  valueLabel_->setTextAlignment(ui::NSTextAlignment::Right);
  valueLabel_->setAdjustsFontSizeToFitWidth(true);
  // A long value shrinks to fit the label's 81 points, down to 17 × 0.6 = 10.2 points.
  valueLabel_->setMinimumScaleFactor(0.6);
  contentView().addSubview(symbolLabel_);
  contentView().addSubview(priceLabel_);
  contentView().addSubview(box_);
  box_->addSubview(valueLabel_);
}

// There is no early return for the same stock, because its quote may have changed in place. A null
// stock empties the row: identifiers cleared, touches off, parts hidden.
void StocksListTableViewCell::setStock(StockPtr stock) {
  stock_ = std::move(stock);
  setAccessibilityIdentifier(stock_ ? "row:" + stock_->symbol() : "");
  box_->setAccessibilityIdentifier(stock_ ? "box:" + stock_->symbol() : "");
  setUserInteractionEnabled(stock_ != nullptr);
  updateValues();
}

void StocksListTableViewCell::setRowDataType(long type) {
  if (type == rowDataType_) return;
  rowDataType_ = type;
  updateValues();
}

void StocksListTableViewCell::setShouldStackView(bool stack) {
  if (stack == stacked_) return;
  stacked_ = stack;
  setNeedsLayout();
}

void StocksListTableViewCell::updateValues() {
  const bool any = stock_ != nullptr;
  symbolLabel_->setHidden(!any);
  priceLabel_->setHidden(!any);
  box_->setHidden(!any);
  if (!any) return;
  symbolLabel_->setText(stock_->listName());
  priceLabel_->setText(stock_->formattedPrice());
  // Qualified because the member boxText(), which takes no arguments, hides the free function.
  valueLabel_->setText(platform::stocks::boxText(*stock_, rowDataType_));
  const bool fall = !stock_->change.empty() && stock_->change[0] == '-';
  // Zero is tested apart from the sign, so that "-0.00", which starts with a minus, gets the grey
  // box and not the red one.
  const bool none = stock_->change.empty() || DecimalNumber::parse(stock_->change).value_or(DecimalNumber{}).mantissa == 0;
  box_->setBackgroundColor(none ? ui::UIColor::colorWithWhite(0.4)
                                : fall ? ui::UIColor::systemRedColor() : ui::UIColor::systemGreenColor());
  setNeedsLayout();
}

// Fades the text alone; the box keeps its colour. The second argument has no effect.
void StocksListTableViewCell::setBoxContentsAlpha(double alpha, bool) {
  boxAlpha_ = alpha;
  valueLabel_->setAlpha(alpha);
}

// In a row 375 wide the box starts at 375 − 16 − 93 = 266. Its y is (52 − 32) / 2 = 10 on one line
// and 72 − 30 − 8 = 34 when stacked.
ui::CGRect StocksListTableViewCell::changeButtonRect() const {
  const double w = bounds().width(), h = bounds().height();
  const double boxHeight = stacked_ ? 30 : 32;
  const double y = stacked_ ? h - boxHeight - 8 : (h - boxHeight) / 2;
  return {w - 16 - boxWidth(), y, boxWidth(), boxHeight};
}

void StocksListTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  const auto box = changeButtonRect();
  box_->setFrame(box);
  valueLabel_->setFrame({6, 0, box.width() - 12, box.height()});
  if (stacked_) {
    symbolLabel_->setFrame({16, 6, w - 32, 28});
    priceLabel_->setFrame({16, h - 38, box.minX() - 24, 30});
  } else {
    const double priceWidth = 110;
    // The symbol gets what the price and box leave: with the box at 266, 266 − 16 − 110 − 8 = 132.
    // The floor of 0 prevents a negative width in a cell under 243 points wide.
    symbolLabel_->setFrame({16, 0, std::max(0.0, box.minX() - 16 - priceWidth - 8), h});
    priceLabel_->setFrame({box.minX() - 8 - priceWidth, 0, priceWidth, h});
  }
}

void StocksListTableViewCell::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  UITableViewCell::drawRect(ctx, rect);
  if (!showsSeparator_) return;
  const double px = 0.5;
  ctx.setFillColor(ui::UIColor::colorWithWhite(0.4));
  ctx.fillRect({16, bounds().height() - px, bounds().width() - 32, px});
}

}  // namespace platform::stocks
