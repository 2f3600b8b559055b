/*
 * Loads one display type's data on demand and turns each result into chart points, a secondary
 * value and the series that draw them. Asking for the value starts a fetch; its completion hops to
 * the main queue, where the result is stored, the points are rebuilt and the observers are told,
 * in that order. Sample and date updates only mark the value stale, so the next fetch comes when
 * someone asks again, or straight after the one under way. A unit change rebuilds the points from
 * the stored value without a fetch.
 */
#include "apps/Viduva/Models/QMPortraitDataProvider.h"

#include <algorithm>
#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Charts/Series/QMBarSeries.h"
#include "apps/Viduva/Charts/Series/QMHorizontalLineSeries.h"
#include "apps/Viduva/Charts/Series/QMMinMaxSeries.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMChartingRules.h"
#include "platform/log/Log.h"

namespace viduva {

using platform::dispatch::Queue;
using platform::healthui::SMChartingRules;
using platform::healthui::SMOutstandingFetchOperationManager;

namespace {
const platform::log::Logger& portraitLog() { return platform::log::Logger::get("com.orvek.Viduva", "providers"); }
constexpr double kFirstRetryDelay = 1, kLongestRetryDelay = 64;
}  // namespace

QMPortraitDataProvider::QMPortraitDataProvider(std::weak_ptr<QMProfileServices> profile, SMDisplayType displayType)
    : profile_(std::move(profile)), displayType_(std::move(displayType)) {}

// Needs a shared_ptr that already owns the provider, because shared_from_this() cannot work inside
// the constructor. A type with member types is observed through its members, not through its own
// sample type.
void QMPortraitDataProvider::startObserving() {
  auto profile = profile_.lock();
  if (!profile) return;
  std::weak_ptr<QMPortraitDataProvider> self = shared_from_this();
  if (!displayType_.isActivitySummary()) {
    if (displayType_.memberSampleTypes.empty()) {
      profile->sampleTypeUpdateController().addObserver(self, displayType_.sampleType);
    } else {
      for (const auto& member : displayType_.memberSampleTypes)
        profile->sampleTypeUpdateController().addObserver(self, member);
    }
  }
  profile->unitController().addObserver(self);
  profile->dateCache().addObserver(self);
}

std::string QMPortraitDataProvider::description() const {
  return "<provider " + displayType_.displayName + ">";
}

// Null once the profile is gone. The pointer does not keep the store alive, so use it at once
// rather than hold on to it.
platform::health::SMHealthStore* QMPortraitDataProvider::store() const {
  auto profile = profile_.lock();
  return profile ? profile->healthStore().get() : nullptr;
}

// Returns what is stored now, which may be empty or stale, and never blocks for the fetch it
// starts. Callers learn of the new value as observers and then ask again.
const std::any& QMPortraitDataProvider::value() {
  if (!resultsLoaded_ && !outstanding_ && !waiting_) fetch(kMaxTries);
  return value_;
}

// An old value still counts as loaded after an invalidation or a failed run, so a chart keeps its
// data meanwhile. The flag covers a successful fetch whose result is empty.
bool QMPortraitDataProvider::hasLoadedData() {
  const std::any& v = value();
  return v.has_value() || resultsLoaded_;
}

// The budget is the number of tries left: a run starts at 3, failures pass on 2, 1 and then 0, and
// 0 starts no operation but begins the wait.
void QMPortraitDataProvider::fetch(int budget) {
  if (budget == 0) {
    portraitLog().log("%@: Reached max retry count for %@. Aborting", description(), displayType_.displayName);
    outstanding_.reset();
    resultsLoaded_ = false;
    // Tell the rows, and wait before the next run of tries rather than start one at once
    // every time a row asks.
    retryDelay_ = retryDelay_ == 0 ? kFirstRetryDelay : std::min(kLongestRetryDelay, retryDelay_ * 2);
    // Set before the observers are told, since they may call value() from the callback and would
    // otherwise start the next run immediately.
    waiting_ = true;
    std::weak_ptr<QMPortraitDataProvider> weak = shared_from_this();
    Queue::main()->after(retryDelay_, [weak] {
      auto self = weak.lock();
      // The provider may have been destroyed during the delay, or the wait ended in another way;
      // in both cases there is nobody to tell.
      if (!self || !self->waiting_) return;
      self->waiting_ = false;
      self->tellObservers();
    });
    tellObservers();
    return;
  }
  auto profile = profile_.lock();
  if (!profile) return;
  std::weak_ptr<QMPortraitDataProvider> weak = shared_from_this();
  auto operation = fetchOperationWithCompletion(
      [weak, budget](SMHealthQueryFetchOperation&, std::any results, std::optional<platform::Error> error) {
        // The hop also guarantees that outstanding_ is assigned below before this block clears it,
        // even if the operation completes synchronously.
        Queue::main()->async([weak, budget, results = std::move(results), error] {
          auto self = weak.lock();
          if (!self) return;
          self->outstanding_.reset();
          if (error) {
            portraitLog().error("%@: Received error fetching data for %@: %@", self->description(),
                        self->displayType_.displayName, *error);
            // The old operation is cleared and the next one started in the same main queue turn,
            // so no value() call can slip a second fetch in between.
            return self->fetch(budget - 1);
          }
          self->storeResult(results);
        });
      });
  // Without an operation no state changes, so the next value() call simply tries again.
  if (!operation) return;
  outstanding_ = operation;
  ++fetches_;
  operation->setClientPriority(1);
  operation->setOperationPriority(1);
  SMOutstandingFetchOperationManager::sharedOperationManager().addFetchOperation(operation);
}

void QMPortraitDataProvider::storeResult(std::any results) {
  value_ = std::move(results);
  resultsLoaded_ = true;
  waiting_ = false;
  retryDelay_ = 0;
  // The new fetch starts before the observers are told: when they ask for the value, outstanding_
  // is already set and they get the result just stored instead of starting another fetch.
  if (needsToReFetchValue_) {
    needsToReFetchValue_ = false;
    resultsLoaded_ = false;
    fetch(kMaxTries);
  }
  didUpdateValue();
  tellObservers();
}

// Keeps the old value for display and starts no fetch itself; observers that ask value() in
// response do that. During a retry wait, asking has no effect until the wait ends.
void QMPortraitDataProvider::invalidateValue() {
  resultsLoaded_ = false;
  if (outstanding_) needsToReFetchValue_ = true;
  tellObservers();
}

// An expired or already registered observer is ignored, so each one is told once per update.
void QMPortraitDataProvider::addObserver(std::weak_ptr<QMPortraitDataProviderObserver> observer) {
  auto o = observer.lock();
  if (!o) return;
  for (const auto& w : observers_)
    if (w.lock() == o) return;
  observers_.push_back(std::move(observer));
}

// Also drops entries whose observers have expired.
void QMPortraitDataProvider::removeObserver(const QMPortraitDataProviderObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const std::weak_ptr<QMPortraitDataProviderObserver>& w) {
                                    auto o = w.lock();
                                    return !o || o.get() == observer;
                                  }),
                   observers_.end());
}

void QMPortraitDataProvider::tellObservers() {
  // Iterates over a copy, because an observer may add or remove observers in its callback and so
  // invalidate iterators into the original list.
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->dataProviderDidUpdateValues(*this);
}

void QMPortraitDataProvider::updateControllerDidReceiveUpdateForType(const std::string&,
                                                                     const std::vector<platform::health::SMSample>& added,
                                                                     const std::vector<platform::Uuid>& deleted) {
  if (!added.empty() || !deleted.empty()) invalidateValue();
}

void QMPortraitDataProvider::unitPreferencesDidChange(const std::set<std::string>& changed) {
  // An empty set is taken to mean that every type changed.
  bool mine = changed.empty() || changed.count(displayType_.sampleType);
  for (const auto& member : displayType_.memberSampleTypes) mine = mine || changed.count(member);
  if (mine) unitPreferencesDidUpdate();
}

// Starts no fetch; the points appear only after value() or hasLoadedData() has been asked and a
// result has arrived.
const std::optional<QMChartPoints>& QMPortraitChartDataProvider::chartPoints() { return points_; }

platform::healthui::SMCalendarDateTransform QMPortraitChartDataProvider::startOfDayTransform() const {
  return displayType().identifier == 58 ? platform::healthui::SMCalendarDateTransform::Preceding6PM
                                        : platform::healthui::SMCalendarDateTransform::None;
}

QMValueRange QMPortraitChartDataProvider::chartDateRange() const {
  auto profile = this->profile();
  if (!profile) return {};
  return QMGenerateDateRangeForCharts(profile->dateCache(), timeScope_, startOfDayTransform());
}

void QMPortraitChartDataProvider::didUpdateValue() {
  // The cached secondary value derives from the points, so it is dropped with them and rebuilt on
  // the next request.
  points_ = generateChartPoints();
  ++generation_;
  secondary_.reset();
}

void QMPortraitChartDataProvider::unitPreferencesDidUpdate() {
  // Before the first result there is nothing to convert and the points stay absent. The check on
  // points_ covers a loaded result that was empty.
  if (storedValue().has_value() || points_) {
    points_ = generateChartPoints();
    ++generation_;
  }
  secondary_.reset();
  // Comes last because it tells the observers, who must find the points in the new unit.
  QMPortraitDataProvider::unitPreferencesDidUpdate();
}

// Built once, with the time scope of the first request; later results and unit changes reuse it.
// Set the scope before anything asks for the series.
const std::vector<std::shared_ptr<QMChartSeries>>& QMPortraitChartDataProvider::chartSeries() {
  if (!series_) series_ = generateChartSeries();
  return *series_;
}

std::vector<std::shared_ptr<QMChartSeries>> QMPortraitChartDataProvider::generateChartSeries() {
  const std::int64_t style = displayType().chartStyleForTimeScope(timeScope_);
  const UIColor white = UIColor::whiteColor();
  const UIColor black = UIColor::blackColor();
  switch (style) {
    case 1:
    case 2: {
      auto s = std::make_shared<QMLineSeries>();
      s->lineWidth = 1.0;
      s->waveForm = 1;
      s->secondaryFillGradient = QMGradientObject::gradientWithTopColor(black, black.colorWithAlphaComponent(0));
      s->pointRadius = SMChartingRules::chartPointRadiusForTimeScope(timeScope_);
      s->pointLineWidth = SMChartingRules::chartPointLineWidthForTimeScope(timeScope_);
      s->pointStyle = 1;
      // Styles 1 and 2 share the line's shape and points, but only style 1 sets a line colour and
      // a fill.
      if (style == 1) {
        s->lineColor = white;
        s->fillGradient = QMGradientObject::gradientWithTopColor(white.colorWithAlphaComponent(0.8),
                                                                 white.colorWithAlphaComponent(0));
      }
      return {s};
    }
    case 3: {
      auto s = std::make_shared<QMMinMaxSeries>();
      s->minPointStyle = s->maxPointStyle = 1;
      s->pointRadius = SMChartingRules::chartPointRadiusForTimeScope(timeScope_);
      s->pointLineWidth = SMChartingRules::chartPointLineWidthForTimeScope(timeScope_);
      s->fillColor = white.colorWithAlphaComponent(0.5);
      return {s};
    }
    case 4:
    case 8: {
      std::shared_ptr<QMBarSeries> s = style == 4 ? std::make_shared<QMBarSeries>() : std::make_shared<QMDailySleepSeries>();
      s->barWidth = 5.0;
      s->lineCapStyle = QMLineCap::Round;
      s->fillColor = white.colorWithAlphaComponent(0.5);
      if (style == 4) s->bottomPadding = 8.0;
      return {s};
    }
    case 5:
    case 7: {
      auto s = std::make_shared<QMCenteredHorizontalLineSeries>();
      s->fillColor = white.colorWithAlphaComponent(0.5);
      s->accentColor = white;
      s->lineWidth = 5.0;
      return {s};
    }
    case 6: {
      auto s = std::make_shared<QMStackedHorizontalLineSeries>();
      s->fillColor = white.colorWithAlphaComponent(0.5);
      s->lineWidth = 5.0;
      s->labelFont = platform::ui::UIFont::systemFontOfSize(10);
      s->labelColor = white;
      for (const auto& [value, label] : displayType().enumeratedValueLabels) s->enumeratedValueOrder.push_back(value);
      s->valueLabels = displayType().enumeratedValueLabels;
      return {s};
    }
    default: return {};
  }
}

// Each bound is found on its own and stays absent if no point supplies it, as with an empty list.
QMValueRange QMPortraitChartDataProvider::minMaxRangeForChartPoints(const std::vector<QMChartPointRef>& points) {
  QMValueRange range;
  for (const auto& p : points) {
    if (auto lo = p->minYValue(); lo && (!range.minValue || *lo < *range.minValue)) range.minValue = lo;
    if (auto hi = p->maxYValue(); hi && (!range.maxValue || *hi > *range.maxValue)) range.maxValue = hi;
  }
  return range;
}

// Every point weighs the same, whichever set it is in: sets {60, 70} and {80} give 210 / 3 = 70,
// not the 72.5 that averaging the two set averages would give.
std::optional<double> QMPortraitChartDataProvider::generateAverageValue() {
  if (!points_) return std::nullopt;
  double sum = 0;
  std::size_t n = 0;
  for (const auto& set : *points_)
    for (const auto& p : set)
      if (auto a = p->averageYValue()) sum += *a, ++n;
  if (n == 0 || !std::isfinite(sum / static_cast<double>(n))) return std::nullopt;
  return sum / static_cast<double>(n);
}

// Cached until the points change. Type 1 merges the ranges of all sets, so 52–90 and 60–118 become
// 52–118; type 0 yields null.
QMDataProviderValueRef QMPortraitChartDataProvider::secondaryValue() {
  if (secondary_) return secondary_;
  if (secondaryValueType_ == 1) {
    std::optional<QMValueRange> range;
    if (points_)
      for (const auto& set : *points_) {
        QMValueRange r = minMaxRangeForChartPoints(set);
        if (!range) range = r;
        else {
          if (r.minValue && (!range->minValue || *r.minValue < *range->minValue)) range->minValue = r.minValue;
          if (r.maxValue && (!range->maxValue || *r.maxValue > *range->maxValue)) range->maxValue = r.maxValue;
        }
      }
    secondary_ = std::make_shared<QMPortraitChartDataProviderMinMaxSecondaryValue>(range.value_or(QMValueRange{}));
  } else if (secondaryValueType_ == 2) {
    auto v = std::make_shared<QMGenericDataProviderSecondaryValue>(generateAverageValue());
    v->setFormatString(averageSecondaryValueFormatString());
    secondary_ = v;
  }
  return secondary_;
}

std::size_t QMPortraitChartDataProvider::numberOfSeriesInChartRenderer(QMChartRenderer&) {
  // Taking the smaller count keeps the renderer from asking for a series without points or points
  // without a series.
  const std::size_t points = points_ ? points_->size() : 0;
  return std::min(points, chartSeries().size());
}

std::shared_ptr<QMChartSeries> QMPortraitChartDataProvider::chartRendererSeriesAtIndex(QMChartRenderer&,
                                                                                       std::size_t index) {
  const auto& series = chartSeries();
  return index < series.size() ? series[index] : nullptr;
}

std::size_t QMPortraitChartDataProvider::chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer&,
                                                                                         std::size_t series) {
  return points_ && series < points_->size() ? (*points_)[series].size() : 0;
}

QMChartPointRef QMPortraitChartDataProvider::chartRendererDataPointAtIndex(QMChartRenderer&, std::size_t point,
                                                                           std::size_t series) {
  // Points must be present, and both indexes must lie within the counts reported above; at()
  // throws for an index out of range.
  return (*points_).at(series).at(point);
}

void QMPortraitChartDataProvider::adjustChartBounds(double min, double max, double& minOut, double& maxOut,
                                                    std::int64_t& precision) {
  auto profile = this->profile();
  const double scale = profile ? profile->unitController().scaleFactorForYAxisLabeling(displayType()) : 1;
  // The rules work on the scaled numbers that the axis labels show, and the result is scaled back
  // to the points' unit. With a factor of 100, bounds 0.9 to 1 are adjusted as 90 to 100 and then
  // divided by 100; the precision stays as the rules set it.
  SMChartingRules::adjustedBoundsForPortraitChart(displayType(), min * scale, max * scale, minOut, maxOut, precision,
                                                  timeScope_);
  minOut /= scale;
  maxOut /= scale;
}

std::string QMPortraitChartDataProviderMinMaxSecondaryValue::stringWithDisplayType(
    const SMDisplayType& t, const SMUnitPreferenceController& u, const SMDateCache&) const {
  auto text = [&](const std::optional<double>& v) {
    // Each bound is checked separately, so one can show a number while the other shows the no-data
    // text.
    return v && std::isfinite(*v) ? QMValueFormatter::stringFromValue(*v, t, u) : std::string(kSMLocalizedNoDataString);
  };
  return QMLocalizedFormat("MIN_LONG %@", text(range_.minValue)) + "  " + QMLocalizedFormat("MAX_LONG %@", text(range_.maxValue));
}

}  // namespace viduva
