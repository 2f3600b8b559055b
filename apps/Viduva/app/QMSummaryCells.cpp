/*
 * Draws a coloured summary card for one chart item: texts on the left and, if the item has a
 * chart, its picture on the right. The item announces changes through three delegate roles that
 * share one path, which refreshes the card and then tells the owner. Refreshing copies the texts
 * each time but renders the chart only when its points or size have changed. Layout gives the
 * chart its size and refreshes again, since nothing is rendered at zero width. The owner must call
 * observeItem() after construction to connect the card to its item.
 */
#include "apps/Viduva/app/QMSummaryCells.h"

#include <cmath>
#include <cstdio>

#include "apps/Viduva/Charts/QMChartContext.h"
#include "platform/ui/CAShapeLayer.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

// Identifiers in one case share a tint. Any other value takes the default, including the negative
// ones the stored types screen makes for types without a display type.
ui::UIColor tintOf(long identifier) {
  switch (identifier) {
    case 6: case 13: return ui::UIColor::colorWithRGBA(0.86, 0.23, 0.26);
    case 8: case 10: case 91: return ui::UIColor::colorWithRGBA(0.93, 0.45, 0.16);
    case 58: return ui::UIColor::colorWithRGBA(0.36, 0.32, 0.78);
    case 75: return ui::UIColor::colorWithRGBA(0.20, 0.62, 0.42);
    case 90: return ui::UIColor::colorWithRGBA(0.18, 0.62, 0.70);
    default: return ui::UIColor::colorWithRGBA(0.35, 0.45, 0.60);
  }
}

std::shared_ptr<ui::UILabel> label(double size, ui::UIFontWeight weight, double alpha) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::systemFontOfSize(size, weight));
  l->setTextColor(ui::UIColor::whiteColor().colorWithAlphaComponent(alpha));
  return l;
}

}  // namespace

// The tint is read through item_ because the parameter is empty after the move. Members are
// initialised in declaration order, so item_ must stay declared ahead of tint_. The item must not
// be null.
QMDashboardTableViewCell_Harrel::QMDashboardTableViewCell_Harrel(std::shared_ptr<QMDashboardChartItem> item)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, "summary"), item_(std::move(item)),
      tint_(tintOf(item_->displayType().identifier)) {
  contentView().setBackgroundColor(tint_);
  name_ = label(15, ui::UIFontWeight::Semibold, 1);
  name_->setText(item_->displayType().displayName);
  range_ = label(10, ui::UIFontWeight::Regular, 0.7);
  value_ = label(22, ui::UIFontWeight::Medium, 1);
  value_->setAccessibilityIdentifier("value-" + std::to_string(item_->displayType().identifier));
  context_ = label(11, ui::UIFontWeight::Regular, 0.8);
  secondary_ = label(11, ui::UIFontWeight::Regular, 0.9);
  secondary_->setNumberOfLines(2);
  secondary_->setAccessibilityIdentifier("secondary-" + std::to_string(item_->displayType().identifier));
  for (auto& l : {name_, range_, value_, context_, secondary_}) contentView().addSubview(l);
  // Without a chart chart_ stays null, and the methods below test for that before drawing or
  // measuring.
  if (item_->hasChart()) {
    chart_ = std::make_shared<QMChart>(item_->timeScope());
    chart_->setChartRenderer(item_->chartRenderer());
    chart_->setDividerInset(12);
    chart_->setAnimationStyle(1);
    chart_->setAnimationDuration(0.5);
    // The fills light the card's colour through them rather than covering it.
    chart_->setChartFillCompositingFilter(ui::kCAFilterOverlay);
    chart_->setChartSecondaryFillCompositingFilter(ui::kCAFilterSoftLight);
    background_ = std::make_shared<QMDottedAverageBackgroundView>();
    // The formatter holds the item weakly, so the background view does not prolong its life; once
    // the item is gone the labels become empty.
    std::weak_ptr<QMDashboardChartItem> weakItem = item_;
    background_->formattedStringWithValue = [weakItem](std::optional<double> v) {
      auto item = weakItem.lock();
      return item ? item->formattedStringWithValue(v) : std::string();
    };
    // Decided once for the item's scope. This holds because the screen makes a separate cell for
    // each scope.
    background_->setHideAverageLine(item_->shouldHideAverageLineForTimeScope(item_->timeScope()));
    background_->setHideMinMaxLabels(item_->shouldHideMinMaxOnBackgroundForTimeScope(item_->timeScope()));
    chart_->setBackgroundView(background_);
    contentView().addSubview(chart_);
  }
}

void QMDashboardTableViewCell_Harrel::setRangeText(const std::string& text) { range_->setText(text); }

// Each delegate pointer shares the cell's ownership but points at the base class for that role.
// The cell must already be held by a shared pointer, so this cannot run in the constructor.
void QMDashboardTableViewCell_Harrel::observeItem() {
  auto self = std::static_pointer_cast<QMDashboardTableViewCell_Harrel>(shared_from_this());
  item_->primaryValueSourceDelegate = std::shared_ptr<QMDashboardCellPrimaryValueSourceDelegate>(self, this);
  item_->secondaryValueSourceDelegate = std::shared_ptr<QMDashboardCellSecondaryValueSourceDelegate>(self, this);
  item_->chartSourceDelegate = std::shared_ptr<QMDashboardCellChartSourceDelegate>(self, this);
}

void QMDashboardTableViewCell_Harrel::sourceDidUpdate(const void* source) {
  // Ignores a source that is not this card's item. A source of another class arrives as null from
  // the casts below and is dropped here too.
  if (source != item_.get()) return;
  // Refreshes before the callback, because the owner asks isSettled() in it and must see the new
  // state.
  update();
  if (onSourceUpdate) onSourceUpdate();
}

void QMDashboardTableViewCell_Harrel::primaryValueSourceDidUpdate(QMDashboardCellPrimaryValueSource& source) {
  // The item's roles are separate base classes whose addresses can differ, so the cast brings each
  // to the item's own address before the comparison.
  sourceDidUpdate(dynamic_cast<const QMDashboardChartItem*>(&source));
}

void QMDashboardTableViewCell_Harrel::secondaryValueSourceDidUpdate(QMDashboardCellSecondaryValueSource& source) {
  sourceDidUpdate(dynamic_cast<const QMDashboardChartItem*>(&source));
}

void QMDashboardTableViewCell_Harrel::chartSourceDidUpdateHistoricalData(QMDashboardCellChartSource& source) {
  sourceDidUpdate(dynamic_cast<const QMDashboardChartItem*>(&source));
}

void QMDashboardTableViewCell_Harrel::update() {
  const std::string value = item_->currentValueText();
  value_->setText(value.empty() ? "\u2014" : value);
  context_->setText(item_->contextualText());
  // Clearing the mark makes localeRedraws_ rise once per marking, however often update() runs
  // afterwards.
  if (item_->localeDidChange()) {
    item_->setLocaleDidChange(false);
    ++localeRedraws_;
  }
  secondary_->setText(item_->secondaryValueText());
  if (!chart_) return;
  auto provider = item_->chartProvider();
  // Asking starts the fetch a stale provider needs; the picture stays until it is answered.
  if (!provider->hasLoadedData() || provider->isFetching()) return;
  const QMValueRange range = item_->chartDateRange();
  chart_->setDateRange(range.minValue, range.maxValue);
  chart_->setAverageValue(item_->averageValue());
  const ui::CGSize size = chart_->bounds().size;
  // Layout and table reloads call this often, so a picture already drawn from these points at this
  // size is kept. Either a new generation or a new size leads to a render.
  if (provider->pointsGeneration() == renderedGeneration_ && size == renderedSize_) return;
  // Returns before the generation is recorded, so the points still count as undrawn and the next
  // layout with a real width renders them.
  if (!(size.width > 0)) return;
  // The first picture comes plainly; new data fades in over the old picture.
  const bool redraw = renderedGeneration_ != 0;
  renderedGeneration_ = provider->pointsGeneration();
  renderedSize_ = size;
  // Generation and size are recorded first, so a render callback that runs during the reload
  // already finds them matching in isSettled().
  chart_->reloadData(redraw);
}

void QMDashboardTableViewCell_Harrel::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const double W = contentView().bounds().size.width;
  name_->setFrame({{12, 8}, {160, 20}});
  value_->setFrame({{12, 34}, {160, 30}});
  context_->setFrame({{12, 66}, {160, 16}});
  secondary_->setFrame({{12, 86}, {160, 32}});
  range_->setFrame({{12, 146}, {170, 14}});
  // The chart starts at 176 and leaves 12 at the right edge, hence 188: a card 375 wide gives it
  // 187. A card narrower than 188 gives it zero width, not a negative one.
  if (chart_) chart_->setFrame({{176, 10}, {std::max(0.0, W - 188), kHeight - 20}});
  update();
}

// A card without a chart needs only its values. With one, the latest points must have been drawn
// at a real width, so new data makes the card unsettled until its render.
bool QMDashboardTableViewCell_Harrel::isSettled() const {
  if (!item_->isLoaded()) return false;
  if (!chart_) return true;
  auto provider = item_->chartProvider();
  return !provider->isFetching() && renderedGeneration_ == provider->pointsGeneration() && chart_->renderCount() > 0 &&
         renderedSize_.width > 0;
}

// Reads the labels rather than the item, so the line reports what the card shows now. Bounds of 40
// and 120 read "y 40 to 120".
std::string QMDashboardTableViewCell_Harrel::summaryLine() const {
  std::string bounds = "no chart";
  if (chart_ && chart_->renderer()) {
    auto r = chart_->renderer();
    char text[96];
    if (r->minYValue() && r->maxYValue())
      std::snprintf(text, sizeof text, "y %g to %g", *r->minYValue(), *r->maxYValue());
    else
      std::snprintf(text, sizeof text, "no y bounds");
    bounds = text;
    if (!r->chartImage()) bounds += ", CHART_NO_DATA";
  }
  return item_->displayType().displayName + " | " + value_->text() + " | " + secondary_->text() + " | " +
         context_->text() + " | " + bounds;
}

// Paints the chart again off screen, back to front: the tint, the secondary fill, the fill, then
// the chart image and the axis labels. Gives null when there is no chart, no renderer or an empty
// size.
std::shared_ptr<ui::UIImage> QMDashboardTableViewCell_Harrel::chartPicture() const {
  if (!chart_) return nullptr;
  const ui::CGSize size = chart_->bounds().size;
  if (!(size.width > 0) || !(size.height > 0) || !chart_->renderer()) return nullptr;
  auto r = chart_->renderer();
  // A screen scale of zero or less would give no usable bitmap, so 2 is used then.
  QMCairoChartContext ctx(size, ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2);
  ctx.addRect({{0, 0}, size});
  ctx.fillPath(tint_);
  const ui::CGRect area = chart_->chartRect();
  for (const auto& image : {r->chartSecondaryFillImage(), r->chartFillImage(), r->chartImage()})
    if (image) ctx.drawImage(*image, area, false);
  // Shifts the text left and up from the middle by fixed amounts instead of measuring it: a width
  // of 187 starts it at 63.5.
  if (!r->chartImage())
    ctx.drawText("No Data", ui::UIFont::systemFontOfSize(17), ui::UIColor::whiteColor(), {size.width / 2 - 30, size.height / 2 - 12});
  for (const auto& l : chart_->xAxisLabels())
    ctx.drawText(l->text(), l->font(), l->textColor(), {l->frame().origin.x + 2, l->frame().origin.y});
  return ctx.image();
}

}  // namespace viduva
