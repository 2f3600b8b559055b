/*
 * Passes a newly selected time scope on to observers, and answers a summary row's questions by
 * forwarding them to data providers looked up in the profile's chart data cache. An item is built
 * in two steps, construction and then registration as observer. After that, provider news comes in
 * through one callback and goes out to the matching delegate and to onChange. Questions from
 * renderers take the opposite way, through the item to whichever provider it holds at that moment.
 * The current scope drives both paths, so it is set before providers are taken or points are asked
 * for.
 */
#include "apps/Viduva/Models/QMDashboardChartItem.h"

#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "apps/Viduva/Models/Data/QMDateRanges.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"

namespace viduva {

namespace {

// The activity row's bars keep clear of the card's edges at every scope.
constexpr platform::ui::UIEdgeInsets kActivitySummaryChartInsets{0, 12, 0, 12};

}  // namespace

void QMSelectedTimeScopeController::setSelectedTimeScope(std::int64_t scope) {
  if (scope == scope_) return;
  scope_ = scope;
  // Iterates over a copy, so an observer that registers or drops observers during its callback
  // cannot invalidate the loop. The scope is stored first: a callback that sets the same scope
  // again returns at the equality check instead of recursing.
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->selectedTimeScopeDidChange(scope);
}

// Registration has to wait until make_shared has returned, because shared_from_this and
// weak_from_this have no owner to refer to inside the constructor. The profile must not be null,
// since the constructor dereferences it through takeProviders.
std::shared_ptr<QMDashboardChartItem> QMDashboardChartItem::create(SMDisplayType displayType, std::int64_t timeScope,
                                                                   std::shared_ptr<QMProfileServices> profile) {
  auto item = std::make_shared<QMDashboardChartItem>(Private{}, std::move(displayType), timeScope, profile);
  item->observeProviders();
  if (item->displayType_.isActivitySummary()) {
    item->takeActivitySummaryProvider(profile);
    // On the main queue, where the row's chart takes its pictures.
    item->activityRenderer_ = QMActivitySummaryChartRenderer::create(
        platform::dispatch::Queue::main(), std::static_pointer_cast<QMActivitySummaryChartRendererDataSource>(item));
  }
  return item;
}

void QMDashboardChartItem::takeActivitySummaryProvider(const std::shared_ptr<QMProfileServices>& profile) {
  // The profile's one provider: every activity row reads the same query.
  activityProvider_ = QMActivitySummaryProvider::sharedProviderForProfile(profile);
  if (!activityProvider_) return;
  std::weak_ptr<QMDashboardChartItem> weak = weak_from_this();
  // The item owns a reference to the provider, so the handler captures the item weakly; a strong
  // capture would let the two keep each other alive. It is added before start() so that news
  // arising from the start already finds it.
  activityProvider_->addChangeHandler(weak, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->chartSourceDelegate.lock()) d->chartSourceDidUpdateHistoricalData(*self);
    if (self->onChange) self->onChange();
  });
  activityProvider_->start();
}

void QMDashboardChartItem::updateActivitySummaryDateRange(const platform::healthui::SMDateCache& dateCache,
                                                          std::int64_t timeScope) {
  // The provider reads the year that ends today: a new day moves it on.
  if (activityProvider_) activityProvider_->dayMayHaveChanged();
  const QMValueRange range =
      QMGenerateDateRangeForCharts(dateCache, timeScope, QMDisplayTypeExtensions::qm_startOfDayTransform(displayType_));
  // An unchanged range and scope keep the renderer's cached picture. Until the first call the
  // stored range is the default one, so a first call at the item's initial scope still gets
  // through when the computed range has bounds.
  if (range == activityRange_ && timeScope == timeScope_) return;
  activityRange_ = range;
  timeScope_ = timeScope;
  // The renderer needs plain numbers, so a missing bound becomes 0.
  activityRenderer_->setMinXValue(range.minValue.value_or(0));
  activityRenderer_->setMaxXValue(range.maxValue.value_or(0));
  activityRenderer_->setChartInsets(kActivitySummaryChartInsets);
  // The last picture is of another range.
  activityRenderer_->setCachedImage(nullptr);
}

// Without a provider the answer is "not loading" and the point list below is empty, so the
// renderer sees a finished, empty chart and not one to wait for.
bool QMDashboardChartItem::activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) {
  return activityProvider_ && activityProvider_->activitySummariesAreLoading();
}

std::vector<QMActivitySummaryChartPointSet> QMDashboardChartItem::activitySummaryChartPointsForRenderer(
    QMActivitySummaryChartRenderer&) {
  if (!activityProvider_) return {};
  return activityProvider_->activitySummaryChartPointsForTimeScope(timeScope_);
}

QMDashboardChartItem::QMDashboardChartItem(Private, SMDisplayType displayType, std::int64_t timeScope,
                                           std::shared_ptr<QMProfileServices> profile)
    : displayType_(std::move(displayType)), timeScope_(timeScope), profile_(profile) {
  takeProviders(profile);
}

// Reads displayType_ and timeScope_, so both must be current before the call. The current-value
// lookup takes no scope; the chart and secondary lookups do. Each result may be null, and the
// users of the three members check for that.
void QMDashboardChartItem::takeProviders(const std::shared_ptr<QMProfileServices>& profile) {
  auto& cache = profile->dataCacheController();
  chart_ = cache.chartDataProviderForDisplayType(displayType_, timeScope_, profile);
  current_ = cache.currentValueDataProviderForDisplayType(displayType_, profile);
  secondary_ = cache.secondaryValueDataProviderForDisplayType(displayType_, timeScope_, profile);
}

void QMDashboardChartItem::observeProviders() {
  std::weak_ptr<QMPortraitDataProviderObserver> self = shared_from_this();
  // The cast gives the three pointers one common type, which the braced list needs.
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p) p->addObserver(self);
}

// The parts are told apart by the provider's address. onChange runs once per call, after the
// delegates, even if the provider serves two parts or none.
void QMDashboardChartItem::dataProviderDidUpdateValues(QMPortraitDataProvider& provider) {
  // Each delegate hears of its own provider only; one provider may serve two parts.
  if (&provider == current_.get())
    if (auto d = primaryValueSourceDelegate.lock()) d->primaryValueSourceDidUpdate(*this);
  if (&provider == secondary_.get())
    if (auto d = secondaryValueSourceDelegate.lock()) d->secondaryValueSourceDidUpdate(*this);
  if (&provider == chart_.get())
    if (auto d = chartSourceDelegate.lock()) d->chartSourceDidUpdateHistoricalData(*this);
  if (onChange) onChange();
}

platform::healthui::SMDisplayCategory QMDashboardChartItem::displayCategory() const {
  auto category = platform::healthui::SMDisplayCategoryController::shared().categoryWithID(displayType_.categoryIdentifier);
  return category ? *category : platform::healthui::SMDisplayCategory{};
}

std::string QMDashboardChartItem::mostRecentValue() const { return currentValueText(); }

std::optional<std::string> QMDashboardChartItem::primaryValueContextualText() const {
  const std::string text = contextualText();
  if (text.empty()) return std::nullopt;
  return text;
}

// Returns 0 when there is no provider, no value, or a value without a date.
double QMDashboardChartItem::lastUpdated() const {
  auto value = current_ ? current_->currentValue() : nullptr;
  return value && value->date() ? *value->date() : 0;
}

std::string QMDashboardChartItem::secondaryValue() const { return secondaryValueText(); }

void QMDashboardChartItem::updateDateRangeWithDateCache(const platform::healthui::SMDateCache& dateCache,
                                                        std::int64_t timeScope) {
  if (activityRenderer_) return updateActivitySummaryDateRange(dateCache, timeScope);
  // The providers follow today's date through the date cache they observe; a new scope
  // takes that scope's providers.
  if (timeScope == timeScope_) return;
  auto profile = profile_.lock();
  // With the profile gone the old scope and providers stay in place, so the item remains
  // consistent.
  if (!profile) return;
  // The old providers are unsubscribed while the members still point to them. Left subscribed,
  // they would go on triggering onChange for a scope the item no longer shows.
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p) p->removeObserver(this);
  timeScope_ = timeScope;
  takeProviders(profile);
  observeProviders();
  // The delegates hear of the switch at once, without waiting for the new providers to report. The
  // primary delegate is not told, as the current value does not depend on the scope.
  if (auto d = secondaryValueSourceDelegate.lock()) d->secondaryValueSourceDidUpdate(*this);
  if (auto d = chartSourceDelegate.lock()) d->chartSourceDidUpdateHistoricalData(*this);
}

bool QMDashboardChartItem::shouldHideChartForTimeScope(std::int64_t timeScope) const {
  auto profile = profile_.lock();
  if (!profile) return true;
  // The item's own scope is answered from the provider it holds. Any other scope is looked up in
  // the cache without switching the item to it.
  if (timeScope == timeScope_) return chart_ == nullptr;
  return profile->dataCacheController().chartDataProviderForDisplayType(displayType_, timeScope, profile) == nullptr;
}

bool QMDashboardChartItem::shouldHideMinMaxOnBackgroundForTimeScope(std::int64_t timeScope) const {
  const std::int64_t style = displayType_.chartStyleForTimeScope(timeScope);
  return style == 5 || style == 6 || style == 7;
}

bool QMDashboardChartItem::shouldHideAverageLineForTimeScope(std::int64_t timeScope) const {
  // Lanes of periods have no value axis for an average to lie on.
  return shouldHideMinMaxOnBackgroundForTimeScope(timeScope);
}

void QMDashboardChartItem::invalidateChart() {
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p) p->invalidateValue();
}

// A missing provider does not count as unloaded: with no chart and the other two loaded the result
// is true, and with no providers at all it is true at once.
bool QMDashboardChartItem::isLoaded() {
  bool loaded = true;
  for (const auto& p : {std::static_pointer_cast<QMPortraitDataProvider>(chart_), current_, secondary_})
    if (p && !p->hasLoadedData()) loaded = false;
  return loaded;
}

std::string QMDashboardChartItem::currentValueText() const {
  auto profile = profile_.lock();
  if (!current_ || !profile) return "";
  auto value = current_->currentValue();
  // No value has two meanings here: before loading has finished the text is empty, afterwards it
  // is the localized no-data string.
  if (!value) return current_->hasLoadedData() ? kSMLocalizedNoDataString : "";
  return value->stringWithDisplayType(displayType_, profile->unitController(), profile->dateCache());
}

std::string QMDashboardChartItem::contextualText() const {
  auto profile = profile_.lock();
  if (!current_ || !profile) return "";
  auto value = current_->currentValue();
  return value ? value->contextualDescriptionWithDateCache(profile->dateCache()) : "";
}

std::string QMDashboardChartItem::secondaryValueText() const {
  auto profile = profile_.lock();
  if (!secondary_ || !profile) return "";
  auto value = secondary_->secondaryValue();
  if (!value) return "";
  return value->stringWithDisplayType(displayType_, profile->unitController(), profile->dateCache());
}

// For an activity item this is the range stored by the last date range update, so it has no bounds
// before the first one.
QMValueRange QMDashboardChartItem::chartDateRange() const {
  if (activityRenderer_) return activityRange_;
  return chart_ ? chart_->chartDateRange() : QMValueRange{};
}

std::optional<double> QMDashboardChartItem::averageValue() { return chart_ ? chart_->generateAverageValue() : std::nullopt; }

// Only values in "s" go through the unit controller. Other units are formatted from the number as
// it stands, with 1 passed to the formatter for "kg" and 0 for the rest.
std::string QMDashboardChartItem::formattedStringWithValue(std::optional<double> value) const {
  auto profile = profile_.lock();
  if (!value || !profile) return "";
  if (displayType_.unit == "s") return QMValueFormatter::stringFromValue(*value, displayType_, profile->unitController());
  return QMValueFormatter::formatNumber(*value, displayType_.unit == "kg" ? 1 : 0);
}

// The renderer gets the item, weakly, as its data source and not the chart provider. One renderer
// therefore survives scope changes: its next question reaches the new scope's provider.
std::shared_ptr<QMChartRenderer> QMDashboardChartItem::chartRenderer() {
  // Made once, on the main queue where the row's chart takes its pictures.
  if (!renderer_) renderer_ = QMChartRenderer::create(platform::dispatch::Queue::main(), weak_from_this());
  return renderer_;
}

// Without a chart provider this reports "not finished", while the questions below answer with zero
// or null.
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
  // Without a chart provider the output arguments are left untouched, so the caller has to
  // initialize them beforehand.
  if (chart_) chart_->adjustChartBounds(min, max, minOut, maxOut, precision);
}

}  // namespace viduva
