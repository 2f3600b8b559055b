/*
 * Draws one stock row: ticker, price and a coloured pill holding a sign and a value.
 * SWTodaySetupCellForStock turns a stock into strings, a colour and an indicator and hands them to
 * the cell's setters, which skip unchanged values and otherwise ask for a layout or a redraw.
 * layoutSubviews then places everything by hand, in one line or stacked, mirrored for
 * right-to-left text. Sizes come from a few metrics scaled with the Title2 text style, so row
 * height, pill and text positions have to keep using the same ones.
 */
#include "extensions/Tickerel/SWTodayTableViewCell.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/stocks/Formatting.h"
#include "platform/ui/Application.h"
#include "platform/widgets/NCWidget.h"

namespace tickerel {

namespace ui = platform::ui;
namespace ps = platform::stocks;

namespace {

double scaledTitle2(double value) { return ui::UIFontMetrics(ui::UIFontTextStyle::Title2).scaledValueForValue(value); }

// Rounds to the nearest device pixel: at scale 2, 10.3 becomes 21 pixels, or 10.5. A screen
// without a scale counts as 1.
double pixelAligned(double v) {
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  return std::round(v * scale) / scale;
}
// Origin and size are rounded separately, so the far edge is the sum of two rounded values.
ui::CGRect aligned(const ui::CGRect& r) {
  return {pixelAligned(r.origin.x), pixelAligned(r.origin.y), pixelAligned(r.width()), pixelAligned(r.height())};
}

// Text made only of whitespace gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The quote service's change text without its sign, in the percentage or price form, or
// nothing when the stock has no change.
std::optional<std::string> formattedChange(const ps::Stock& stock, bool percent) {
  if (stock.change.empty()) return std::nullopt;
  std::string text;
  if (percent) {
    auto pct = stock.changePercent();
    if (!pct) return std::nullopt;
    text = ps::formattedStringForString(*pct, 2, true, -1);
  } else {
    text = ps::formattedStringForString(stock.change, stock.pricePrecision, false, -1);
  }
  // The formatter's blank placeholder counts as no value, so callers can put their own dash in its
  // place.
  if (text == ps::BlankValueString()) return std::nullopt;
  // The sign has its own label in the pill, so "-1.25" is returned as "1.25" to keep it from
  // showing twice.
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  return text;
}

}  // namespace

ui::UIColor SWGainColor() { return ui::UIColor::colorWithRGBA(76 / 255.0, 217 / 255.0, 100 / 255.0); }
ui::UIColor SWLossColor() { return ui::UIColor::colorWithRGBA(1, 59 / 255.0, 48 / 255.0); }

void SWTodayRowOrnamentControl::setMaskImage(std::shared_ptr<ui::UIImage> image) {
  // Compares the image objects, not their pixels: another image with the same picture still
  // redraws.
  if (image == maskImage_) return;
  maskImage_ = std::move(image);
  ++redraws_;
  setNeedsDisplay();
}

void SWTodayRowOrnamentControl::setImageMaskColor(const ui::UIColor& color) {
  if (color == maskColor_) return;
  maskColor_ = color;
  ++redraws_;
  setNeedsDisplay();
}

void SWTodayRowOrnamentControl::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  if (!maskImage_) return;
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  // The mask and its tint are composed in a group of their own, so that the IN operator below
  // works on the mask alone and not on what is already drawn behind the control.
  cairo_push_group(cr);
  maskImage_->drawInRect(cr, bounds());
  // IN keeps the colour only where the mask is opaque, scaled by its alpha: an opaque colour over
  // a mask alpha of 0.5 comes out at 0.5.
  cairo_set_operator(cr, CAIRO_OPERATOR_IN);
  cairo_set_source_rgba(cr, maskColor_.red, maskColor_.green, maskColor_.blue, maskColor_.alpha);
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.width(), rect.height());
  cairo_fill(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  cairo_restore(cr);
}

void SWTodayRowOrnamentControl::sizeToFitImage() {
  if (!maskImage_) return;
  // Only the size changes; the origin stays where it was.
  ui::CGRect f = frame();
  f.size = maskImage_->size();
  setFrame(f);
}

double SWTodayTableViewCell::metricA() { return scaledTitle2(33); }
double SWTodayTableViewCell::metricB() { return scaledTitle2(14); }
double SWTodayTableViewCell::pillWidth() { return scaledTitle2(75); }
double SWTodayTableViewCell::pillHeight() { return scaledTitle2(31.5); }

// Before text scaling, a single-line row is 33 + 14 = 47 high and a stacked one 47 + 66 = 113,
// which leaves room for the price and the pill under the ticker.
double SWTodayTableViewCell::cellHeightForStackStatus(bool stacked) {
  const double a = metricA(), b = metricB();
  return stacked ? a + b + 2 * a : a + b;
}

ui::UIFont SWTodayTableViewCell::font() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body); }

std::shared_ptr<ui::UIImage> SWTodayTableViewCell::changeIndicatorBackgroundImage() {
  // The quote service's "ButtonMask": a rounded pill, stretchable between its round ends.
  static const std::shared_ptr<ui::UIImage> image = [] {
    // Runs once, on the first call, with the text size and screen scale of that moment; later
    // calls return the same image.
    const double w = pillWidth(), h = pillHeight();
    ui::UIGraphicsBeginImageContextWithOptions({w, h}, false, 0);
    if (ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext()) {
      cairo_t* cr = ctx->cairo();
      ui::roundedRectPath(cr, {0, 0, w, h}, 5);
      // Only the alpha matters, since the control replaces the white with its mask colour.
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      cairo_fill(cr);
    }
    auto made = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
    // Rounds the cap up to whole pixels so that the stretch begins on a pixel edge: 4.5 stays 4.5
    // at scale 2 and becomes 14/3, about 4.67, at scale 3.
    const double cap = std::ceil(4.5 * scale) / scale;
    return made ? made->resizableImageWithCapInsets({0, cap, 0, cap}) : made;
  }();
  return image;
}

SWTodayTableViewCell::SWTodayTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::clearColor());
  _setupViews();
}

// Builds the view tree: the pill and two vibrancy views sit in highlightEffect_, ticker and price
// each in a vibrancy view, sign and value in the pill. Views from an earlier call are removed
// first; on the first call the pointers are still null.
void SWTodayTableViewCell::_setupViews() {
  for (const auto& view : std::initializer_list<std::shared_ptr<ui::UIView>>{rowDataContainer_, priceLabel_, tickerLabel_, signLabel_,
                                                                            rowDataLabel_, highlightEffect_})
    if (view) view->removeFromSuperview();
  // Starts without an effect; updateVibrancyEffectVisibility switches it on and off.
  highlightEffect_ = ui::UIVisualEffectView::withVibrancy(std::nullopt);
  contentView().addSubview(highlightEffect_);
  priceEffect_ = ui::UIVisualEffectView::withVibrancy(platform::widgets::widgetPrimaryVibrancyEffect());
  tickerEffect_ = ui::UIVisualEffectView::withVibrancy(platform::widgets::widgetPrimaryVibrancyEffect());
  highlightEffect_->addSubview(tickerEffect_);
  highlightEffect_->addSubview(priceEffect_);
  rowDataContainer_ = std::make_shared<SWTodayRowOrnamentControl>();
  rowDataContainer_->setAccessibilityIdentifier("tickerel.pill");
  rowDataContainer_->setMaskImage(changeIndicatorBackgroundImage());
  rowDataContainer_->addTarget(this, [this](ui::UIControl&) {
    // Looked up at the time of the tap, so the callback can be set or replaced after the cell is
    // made.
    if (ornamentWasTapped) ornamentWasTapped();
  }, ui::UIControlEventTouchUpInside);
  rowDataContainer_->sizeToFitImage();
  priceLabel_ = std::make_shared<ui::UILabel>();
  tickerLabel_ = std::make_shared<ui::UILabel>();
  signLabel_ = std::make_shared<ui::UILabel>();
  rowDataLabel_ = std::make_shared<ui::UILabel>();
  tickerLabel_->setContentHuggingPriority(750, ui::UILayoutConstraintAxis::Horizontal);
  for (const auto& label : {tickerLabel_, priceLabel_}) {
    label->setFont(font());
    label->setTextColor(ui::UIColor::whiteColor());
  }
  tickerEffect_->addSubview(tickerLabel_);
  priceEffect_->addSubview(priceLabel_);
  for (const auto& label : {signLabel_, rowDataLabel_}) {
    label->setFont(font());
    label->setTextColor(ui::UIColor::whiteColor());
    // Lets touches on the text reach the pill, which is the control that reports the tap.
    label->setUserInteractionEnabled(false);
    rowDataContainer_->addSubview(label);
  }
  priceLabel_->setTextAlignment(rightToLeft() ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right);
  rowDataLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  rowDataLabel_->setAdjustsFontSizeToFitWidth(true);
  signLabel_->setHidden(true);
  highlightEffect_->addSubview(rowDataContainer_);
}

bool SWTodayTableViewCell::rightToLeft() const {
  return effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

void SWTodayTableViewCell::needLayout() {
  ++layoutRequests_;
  setNeedsLayout();
}

// Blanks the row through the setters, so fields that are already blank cost no layout. The
// stacking choice and the tap callback are kept.
void SWTodayTableViewCell::prepareForReuse() {
  UITableViewCell::prepareForReuse();
  setTicker("");
  setRowData("");
  setPrice("");
  setChangeIndicator(SWChangeIndicatorNone);
  setRowDataBackgroundColor(ui::UIColor::clearColor());
}

void SWTodayTableViewCell::setPrice(const std::string& text) {
  if (text == priceLabel_->text()) return;
  priceLabel_->setText(text);
  needLayout();
}
void SWTodayTableViewCell::setTicker(const std::string& text) {
  if (text == tickerLabel_->text()) return;
  tickerLabel_->setText(text);
  needLayout();
}
void SWTodayTableViewCell::setRowData(const std::string& text) {
  if (text == rowDataLabel_->text()) return;
  rowDataLabel_->setText(text);
  needLayout();
}

void SWTodayTableViewCell::setRowDataBackgroundColor(const ui::UIColor& color) {
  // The mask colour doubles as the record of the last colour set, so it must change together with
  // the labels' backgrounds.
  if (color == rowDataContainer_->imageMaskColor()) return;
  for (const auto& child : rowDataContainer_->subviews()) child->setBackgroundColor(color);
  rowDataContainer_->setImageMaskColor(color);
}

// Text may shrink to share one line but keeps its full size when stacked. No layout is requested
// here; the new arrangement shows at the next pass.
void SWTodayTableViewCell::setShouldStackView(bool stack) {
  shouldStackView_ = stack;
  tickerLabel_->setAdjustsFontSizeToFitWidth(!stack);
  priceLabel_->setAdjustsFontSizeToFitWidth(!stack);
}

void SWTodayTableViewCell::setChangeIndicator(SWChangeIndicator indicator) {
  if (indicator == changeIndicator_) return;
  changeIndicator_ = indicator;
  signLabel_->setText(indicator == SWChangeIndicatorGain ? SWTodayTableViewCellPlusString : SWTodayTableViewCellDashString);
  // The sign label gets a dash for everything but a gain, so it has to be hidden when there is no
  // direction to show.
  signLabel_->setHidden(indicator == SWChangeIndicatorNone || indicator == SWChangeIndicatorUnchanged);
  // Without an indicator the value stands alone and is centred. Otherwise it lines up at the far
  // side from the sign, also for an unchanged stock whose sign is hidden.
  if (indicator == SWChangeIndicatorNone)
    rowDataLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  else
    rowDataLabel_->setTextAlignment(rightToLeft() ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right);
  needLayout();
}

void SWTodayTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  const bool rtl = rightToLeft();
  const double w = bounds().width(), h = bounds().height();
  const double a = metricA(), b = metricB(), l = a + b, pw = pillWidth(), ph = pillHeight();
  highlightEffect_->setFrame(bounds());
  // Measures each label with practically no limit, giving its natural size on one line.
  auto fit = [](ui::UILabel& label) { return label.sizeThatFits({1e6, 1e6}); };
  ui::CGSize ticker = fit(*tickerLabel_), price = fit(*priceLabel_), value = fit(*rowDataLabel_), sign = fit(*signLabel_);
  const double tickerX = rtl ? w - 16 - ticker.width : 16;
  double pillX = rtl ? 16 : w - 16 - pw, pillY = 0, priceX = 0, priceY = 0;
  if (!shouldStackView_) {
    pillY = (h - ph) / 2;
    priceX = rtl ? pillX + pw + 16 : pillX - price.width - 16;
    const double gap = rtl ? tickerX - (priceX + price.width) : priceX - (tickerX + ticker.width);
    // The price keeps its width and the ticker gives way until 16 points lie between them. With a
    // ticker from 16 to 216 and a price at 208 the gap is -8, so the ticker loses 24 and ends at
    // 192. It never goes below zero width.
    if (gap < 16) ticker.width = std::max(0.0, ticker.width - (16 - gap));
    priceY = (l - price.height) / 2;
  } else {
    const double ascender = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title2).ascender();
    priceX = rtl ? w - 16 - price.width : 16;
    pillX = rtl ? w - 16 - pw : 16;
    // The price and the pill hang one metricA apart: with 33 and no scaling their tops are at 66
    // and 99, each less the ascender.
    priceY = 2 * a - ascender;
    pillY = 3 * a - ascender;
  }
  // Centred in the height of a single-line row, not the cell's, so the ticker stays on the first
  // line when the row is stacked.
  const double tickerY = (l - ticker.height) / 2;
  // A visible sign takes its width plus 2 from the value. In a pill 75 wide, a sign 10 wide leaves
  // 75 - 16 - 12 = 47, so the value runs from 20 to 67 and keeps 8 points of margin.
  const double s = signLabel_->isHidden() ? 0 : sign.width + 2;
  const double valueWidth = pw - 16 - s;
  const double valueY = (ph - value.height) / 2, signY = (ph - sign.height) / 2;
  const double signX = rtl ? pw - 8 - sign.width : 8;
  const double valueX = rtl ? 8 : 8 + s;
  signLabel_->setFrame(aligned({signX, signY, sign.width, sign.height}));
  rowDataLabel_->setFrame(aligned({valueX, valueY, valueWidth, value.height}));
  rowDataContainer_->setFrame(aligned({pillX, pillY, pw, ph}));
  tickerEffect_->setFrame(aligned({tickerX, tickerY, ticker.width, ticker.height}));
  priceEffect_->setFrame(aligned({priceX, priceY, price.width, price.height}));
  // The labels fill their vibrancy views, so these two lines must follow the frames set above.
  tickerLabel_->setFrame(tickerEffect_->bounds());
  priceLabel_->setFrame(priceEffect_->bounds());
}

void SWTodayTableViewCell::updateVibrancyEffectVisibility(bool visible) {
  highlightEffect_->setVibrancyEffect(visible ? std::optional(platform::widgets::widgetTertiaryVibrancyEffect()) : std::nullopt);
}

// Returns the pill's text and, when `indicator` is not null, the direction of the change. Market
// cap has no direction and so no sign.
std::string SWRowDataStringForType(SWRowDataType type, const ps::Stock& stock, SWChangeIndicator* indicator) {
  if (type == SWRowDataTypeMarketCap) {
    if (indicator) *indicator = SWChangeIndicatorNone;
    // An empty change text shows a dash here as well, whatever the market cap holds.
    if (stock.change.empty()) return SWTodayTableViewCellDashString;
    const std::string text = ps::localizedMagnitudeAbbreviatedString(stock.marketcap);
    return text == ps::BlankValueString() ? SWTodayTableViewCellDashString : text;
  }
  const auto formatted = formattedChange(stock, type == SWRowDataTypePercentChange);
  if (indicator) {
    // Taken from the price change even for the percentage form, because the formatted text has
    // lost its sign. "-1.25" gives a loss; zero or text that does not parse counts as unchanged.
    const auto change = ps::DecimalNumber::parse(stock.change);
    if (!change || change->mantissa == 0) *indicator = SWChangeIndicatorUnchanged;
    else *indicator = change->mantissa < 0 ? SWChangeIndicatorLoss : SWChangeIndicatorGain;
  }
  return formatted ? trimmed(*formatted) : SWTodayTableViewCellDashString;
}

void SWTodaySetupCellForStock(SWTodayTableViewCell& cell, const ps::Stock& stock, SWRowDataType type) {
  const std::string ticker = stock.listName().empty() ? SWTodayTableViewCellDashString : stock.listName();
  const std::string price = stock.price.empty() ? std::string(SWTodayTableViewCellDashString)
                                                : ps::formattedStringForString(stock.price, stock.pricePrecision, false, 10);
  SWChangeIndicator indicator = SWChangeIndicatorUnchanged;
  const std::string value = SWRowDataStringForType(type, stock, &indicator);
  const auto change = ps::DecimalNumber::parse(stock.change);
  // The colour follows the change for every row type, market cap included. A zero or unreadable
  // change takes the gain colour.
  const ui::UIColor color = change && change->mantissa < 0 ? SWLossColor() : SWGainColor();
  // Keeps the new values from animating in when the caller is inside an animation.
  ui::UIView::performWithoutAnimation([&] {
    cell.setPrice(price);
    cell.setTicker(ticker);
    cell.setRowData(value);
    cell.setRowDataBackgroundColor(color);
    cell.setChangeIndicator(indicator);
  });
}

}  // namespace tickerel
