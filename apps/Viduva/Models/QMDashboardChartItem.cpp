#include "apps/Viduva/Models/QMDashboardChartItem.h"

#include "apps/Viduva/Models/QMInteractiveChartPointData.h"

namespace viduva {

void QMSelectedTimeScopeController::setSelectedTimeScope(std::int64_t scope) {
  if (scope == scope_) return;
  scope_ = scope;
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->selectedTimeScopeDidChange(scope);
}

std::shared_ptr<QMDashboardChartItem> QMDashboardChartItem::create(SMDisplayType displayType, std::int64_t timeScope,
                                                                   std::shared_ptr<QMProfileServices> profile) {
  auto item = std::make_shared<QMDashboardChartItem>(Private{}, std::move(displayType), timeScope, std::move(profile));
  item->observeProviders();
  return item;
}

QMDashboardChartItem::QMDashboardChartItem(Private, SMDisplayType displayType, std::int64_t timeScope,
                                           std::shared_ptr<QMProfileServices> profile)
    : displayType_(std::move(displayType)), timeScope_(timeScope), profile_(profile) {
  auto& cache = profile->dataCacheController();
  chart_ = cache.chartDataProviderForDisplayType(displayType_, timeScope_, profile);
  current_ = cache.currentValueDataProviderForDisplayType(displayType_, profile);
  secondary_ = cache.secondaryValueDataProviderForDisplayType(displayType_, timeScope_, profile);
}

void QMDashboardChartItem::observeProviders() {
  std::weak_ptr<QMPortraitDataProviderObserver> self = shared_from_this();
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p) p->addObserver(self);
}

void QMDashboardChartItem::dataProviderDidUpdateValues(QMPortraitDataProvider&) {
  if (onChange) onChange();
}

bool QMDashboardChartItem::isLoaded() {
  bool loaded = true;
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p && !p->hasLoadedData()) loaded = false;
  return loaded;
}

std::string QMDashboardChartItem::currentValueText() {
  auto profile = profile_.lock();
  if (!current_ || !profile) return "";
  auto value = current_->currentValue();
  if (!value) return current_->hasLoadedData() ? kSMLocalizedNoDataString : "";
  return value->stringWithDisplayType(displayType_, profile->unitController(), profile->dateCache());
}

std::string QMDashboardChartItem::contextualText() {
  auto profile = profile_.lock();
  if (!current_ || !profile) return "";
  auto value = current_->currentValue();
  return value ? value->contextualDescriptionWithDateCache(profile->dateCache()) : "";
}

std::string QMDashboardChartItem::secondaryValueText() {
  auto profile = profile_.lock();
  if (!secondary_ || !profile) return "";
  auto value = secondary_->secondaryValue();
  if (!value) return "";
  return value->stringWithDisplayType(displayType_, profile->unitController(), profile->dateCache());
}

QMValueRange QMDashboardChartItem::chartDateRange() const { return chart_ ? chart_->chartDateRange() : QMValueRange{}; }

std::optional<double> QMDashboardChartItem::averageValue() { return chart_ ? chart_->generateAverageValue() : std::nullopt; }

std::string QMDashboardChartItem::formattedStringWithValue(std::optional<double> value) const {
  auto profile = profile_.lock();
  if (!value || !profile) return "";
  if (displayType_.unit == "s") return QMValueFormatter::stringFromValue(*value, displayType_, profile->unitController());
  return QMValueFormatter::formatNumber(*value, displayType_.unit == "kg" ? 1 : 0);
}

bool QMDashboardChartItem::dataForChartRendererIsFinishedLoading(QMChartRenderer& r) {
  return chart_ && chart_->dataForChartRendererIsFinishedLoading(r);
}
std::size_t QMDashboardChartItem::numberOfSeriesInChartRenderer(QMChartRenderer& r) {
  return chart_ ? chart_->numberOfSeriesInChartRenderer(r) : 0;
}
std::shared_ptr<QMChartSeries> QMDashboardChartItem::chartRendererSeriesAtIndex(QMChartRenderer& r, std::size_t i) {
  return chart_ ? chart_->chartRendererSeriesAtIndex(r, i) : nullptr;
}
std::size_t QMDashboardChartItem::chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer& r, std::size_t s) {
  return chart_ ? chart_->chartRendererNumberOfDataPointsForSeriesAtIndex(r, s) : 0;
}
QMChartPointRef QMDashboardChartItem::chartRendererDataPointAtIndex(QMChartRenderer& r, std::size_t p, std::size_t s) {
  return chart_ ? chart_->chartRendererDataPointAtIndex(r, p, s) : nullptr;
}
void QMDashboardChartItem::adjustChartBounds(double min, double max, double& minOut, double& maxOut,
                                             std::int64_t& precision) {
  if (chart_) chart_->adjustChartBounds(min, max, minOut, maxOut, precision);
}

}  // namespace viduva
