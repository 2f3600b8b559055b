// One row of the stocks widget: the ticker at the leading edge, the price, and a pill in
// the gain or loss colour with the row value (percentage change, price change or market
// capitalisation) and its sign. Tapping the pill asks the controller to cycle the value
// of every row. Rows sit on one line or, when ticker and price do not fit beside the pill,
// stack ticker, price and pill.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/stocks/Stock.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace tickerel {

// The minus sign U+2212: a missing value, and the loss sign.
inline constexpr const char* SWTodayTableViewCellDashString = "\u2212";
inline constexpr const char* SWTodayTableViewCellPlusString = "+";

enum SWChangeIndicator : unsigned {
  SWChangeIndicatorNone = 0,
  SWChangeIndicatorUnchanged = 1,
  SWChangeIndicatorGain = 2,
  SWChangeIndicatorLoss = 3,
};
enum SWRowDataType : std::int64_t {
  SWRowDataTypePercentChange = 0,
  SWRowDataTypePriceChange = 1,
  SWRowDataTypeMarketCap = 2,
};

// The quote service's colours and pill shape.
platform::ui::UIColor SWGainColor();
platform::ui::UIColor SWLossColor();

// The pill: its mask image drawn in the mask colour.
class SWTodayRowOrnamentControl : public platform::ui::UIButton {
 public:
  SWTodayRowOrnamentControl() : UIButton(platform::ui::UIButtonType::Custom) {}
  std::string className() const override { return "SWTodayRowOrnamentControl"; }
  void setMaskImage(std::shared_ptr<platform::ui::UIImage> image);
  const std::shared_ptr<platform::ui::UIImage>& maskImage() const { return maskImage_; }
  void setImageMaskColor(const platform::ui::UIColor& color);
  const platform::ui::UIColor& imageMaskColor() const { return maskColor_; }
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  void sizeToFitImage();
  std::size_t redraws() const { return redraws_; }

 private:
  std::shared_ptr<platform::ui::UIImage> maskImage_;
  platform::ui::UIColor maskColor_ = platform::ui::UIColor::clearColor();
  std::size_t redraws_ = 0;
};

class SWTodayTableViewCell : public platform::ui::UITableViewCell {
 public:
  SWTodayTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "SWTodayTableViewCell"; }

  static platform::ui::UIFont font();
  static std::shared_ptr<platform::ui::UIImage> changeIndicatorBackgroundImage();
  static double cellHeightForStackStatus(bool stacked);
  // The scaled metrics of a row: A, B, the pill's width W and height H.
  static double metricA();
  static double metricB();
  static double pillWidth();
  static double pillHeight();

  void prepareForReuse() override;
  void layoutSubviews() override;
  // The row's highlight: the host's tertiary vibrancy under the row's content while on.
  void updateVibrancyEffectVisibility(bool visible);

  bool shouldStackView() const { return shouldStackView_; }
  void setShouldStackView(bool stack);
  SWChangeIndicator changeIndicator() const { return changeIndicator_; }
  void setChangeIndicator(SWChangeIndicator indicator);
  std::function<void()> ornamentWasTapped;

  std::string price() const { return priceLabel_->text(); }
  void setPrice(const std::string& text);
  std::string ticker() const { return tickerLabel_->text(); }
  void setTicker(const std::string& text);
  std::string rowData() const { return rowDataLabel_->text(); }
  void setRowData(const std::string& text);
  platform::ui::UIColor rowDataBackgroundColor() const { return rowDataContainer_->imageMaskColor(); }
  void setRowDataBackgroundColor(const platform::ui::UIColor& color);

  platform::ui::UILabel* tickerLabel() const { return tickerLabel_.get(); }
  platform::ui::UILabel* priceLabel() const { return priceLabel_.get(); }
  platform::ui::UILabel* rowDataLabel() const { return rowDataLabel_.get(); }
  platform::ui::UILabel* rowDataChangeIndicatorLabel() const { return signLabel_.get(); }
  SWTodayRowOrnamentControl* rowDataContainer() const { return rowDataContainer_.get(); }
  platform::ui::UIVisualEffectView* tickerEffectView() const { return tickerEffect_.get(); }
  platform::ui::UIVisualEffectView* priceEffectView() const { return priceEffect_.get(); }
  platform::ui::UIVisualEffectView* highlightEffectView() const { return highlightEffect_.get(); }
  std::size_t layoutRequests() const { return layoutRequests_; }

 private:
  void _setupViews();
  void needLayout();
  bool rightToLeft() const;
  bool shouldStackView_ = false;
  SWChangeIndicator changeIndicator_ = SWChangeIndicatorNone;
  std::shared_ptr<platform::ui::UILabel> priceLabel_, tickerLabel_, signLabel_, rowDataLabel_;
  std::shared_ptr<platform::ui::UIVisualEffectView> priceEffect_, tickerEffect_, highlightEffect_;
  std::shared_ptr<SWTodayRowOrnamentControl> rowDataContainer_;
  std::size_t layoutRequests_ = 0;
};

// The row value's text for the type, and its indicator when asked for.
std::string SWRowDataStringForType(SWRowDataType type, const platform::stocks::Stock& stock, SWChangeIndicator* indicator);
void SWTodaySetupCellForStock(SWTodayTableViewCell& cell, const platform::stocks::Stock& stock, SWRowDataType type);

}  // namespace tickerel
