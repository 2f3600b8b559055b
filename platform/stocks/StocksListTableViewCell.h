// One row of the stocks list: the symbol (or list name) on the leading side, the price,
// and the value box on the trailing side, green for a rise and red for a fall, showing
// the row data type: 0 the percentage change, 1 the price change, 2 the market value.
// An empty row (no stock) shows nothing.
#pragma once

#include <memory>

#include "platform/stocks/Stock.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace platform::stocks {

enum RowDataType : long { kRowDataPercentChange = 0, kRowDataPriceChange = 1, kRowDataMarketCap = 2 };

// The box's text for a row data type: "+1.25%", "+0.40", "1.23B", or the placeholder.
std::string boxText(const Stock& stock, long rowDataType);

class StocksListTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "SLTVC";
  static double cellHeightForStackStatus(bool stacked) { return stacked ? 72 : 52; }
  static double boxWidth() { return 93; }

  StocksListTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "StocksListTableViewCell"; }

  void setStock(StockPtr stock);
  const StockPtr& stock() const { return stock_; }
  void setRowDataType(long type);
  void setShouldStackView(bool stack);
  void setShowsRowSeparator(bool shows) { showsSeparator_ = shows; }
  bool showsRowSeparator() const { return showsSeparator_; }
  void updateValues();
  void setBoxContentsAlpha(double alpha, bool includeChangeSign);
  double boxContentsAlpha() const { return boxAlpha_; }
  // The box, in the cell's coordinates.
  platform::ui::CGRect changeButtonRect() const;
  const std::string& boxText() const { return valueLabel_->text(); }
  const std::string& priceText() const { return priceLabel_->text(); }

  void layoutSubviews() override;
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;

 private:
  StockPtr stock_;
  long rowDataType_ = 0;
  bool stacked_ = false, showsSeparator_ = true;
  double boxAlpha_ = 1;
  std::shared_ptr<platform::ui::UILabel> symbolLabel_, priceLabel_, valueLabel_;
  std::shared_ptr<platform::ui::UIView> box_;
};

}  // namespace platform::stocks
