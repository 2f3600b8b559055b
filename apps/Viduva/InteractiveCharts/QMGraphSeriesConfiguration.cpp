/*
 * Loads the points a chart series draws and keeps the table of which series belongs to which
 * display type and time scope. A reload goes through the companion first, then the series' own
 * source, and leaves the result in the visible points for later drawing. The manager holds its
 * configurations in one vector, in insertion order, and its queries are linear scans over it. The
 * free functions at the end derive a series' kind, colour and y axis from the type's identifier,
 * its chart style or its preferred unit.
 */
#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"

#include <algorithm>
#include <cmath>

#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

bool QMGraphSeries::reload(double start, double end, std::int64_t zoom) {
  // The companion's result is stored first so that both reloads run even when one reports false;
  // chaining the calls directly with && could skip the second.
  const bool companionLoaded = !companion || companion->reload(start, end, zoom);
  return reloadOwn(start, end, zoom) && companionLoaded;
}

bool QMGraphSeries::reloadOwn(double start, double end, std::int64_t zoom) {
  // A point function takes precedence over the cache.
  if (points_) {
    auto points = points_(start, end, zoom);
    // While the function has no answer, the previous points stay visible. The cache path below
    // differs: it replaces them even with an incomplete lookup.
    if (!points) return false;
    visible_ = std::move(*points);
    return true;
  }
  // With no source at all there is nothing to wait for, so the empty series counts as loaded.
  if (!cache_) {
    visible_.clear();
    return true;
  }
  auto lookup = cache_->pointsInRange(start, end, zoom);
  visible_ = std::move(lookup.points);
  return lookup.complete;
}

void QMGraphSeriesConfigurationManager::addConfiguration(QMGraphSeriesConfiguration configuration) {
  auto same = [&](const QMGraphSeriesConfiguration& c) {
    return c.displayType.identifier == configuration.displayType.identifier && c.timeScope == configuration.timeScope;
  };
  auto found = std::find_if(configurations_.begin(), configurations_.end(), same);
  // Replacing in place keeps the entry's position, and so the order the queries return.
  if (found != configurations_.end()) *found = std::move(configuration);
  else configurations_.push_back(std::move(configuration));
}

void QMGraphSeriesConfigurationManager::removeDisplayType(long identifier) {
  std::erase_if(configurations_, [&](const auto& c) { return c.displayType.identifier == identifier; });
}

std::vector<SMDisplayType> QMGraphSeriesConfigurationManager::allDisplayTypes() const {
  std::vector<SMDisplayType> out;
  for (const auto& c : configurations_)
    if (std::none_of(out.begin(), out.end(), [&](const SMDisplayType& t) { return t.identifier == c.displayType.identifier; }))
      out.push_back(c.displayType);
  return out;
}

std::vector<SMDisplayType> QMGraphSeriesConfigurationManager::allDisplayTypesForZoom(std::int64_t timeScope) const {
  std::vector<SMDisplayType> out;
  // No duplicate check is needed here, since adding keeps one entry per type and scope.
  for (const auto& c : configurations_)
    if (c.timeScope == timeScope) out.push_back(c.displayType);
  return out;
}

std::vector<std::shared_ptr<QMGraphSeries>> QMGraphSeriesConfigurationManager::allGraphSeriesForZoom(
    std::int64_t timeScope) const {
  std::vector<std::shared_ptr<QMGraphSeries>> out;
  // Entries with a null series are skipped here but still listed by allDisplayTypesForZoom, so the
  // two results can't be paired by index.
  for (const auto& c : configurations_)
    if (c.timeScope == timeScope && c.series) out.push_back(c.series);
  return out;
}

const QMGraphSeriesConfiguration* QMGraphSeriesConfigurationManager::configurationForDisplayType(
    long identifier, std::int64_t timeScope) const {
  // The pointer refers into the vector: adding or removing configurations can invalidate it, so
  // don't hold on to it.
  for (const auto& c : configurations_)
    if (c.displayType.identifier == identifier && c.timeScope == timeScope) return &c;
  return nullptr;
}

std::optional<QMGraphSeriesKind> QMGraphSeriesKindForDisplayType(const SMDisplayType& type, std::int64_t timeScope) {
  // These identifiers are tested before the chart style, which therefore has no say for them.
  if (type.identifier == 13) return QMGraphSeriesKind::BloodPressure;
  if (type.identifier == 96) return QMGraphSeriesKind::Bar;
  if (type.identifier == 6) return QMGraphSeriesKind::Distribution;
  if (type.identifier == 72 && timeScope == 3) return QMGraphSeriesKind::TimePeriod;  // each workout over its time
  switch (type.chartStyleForTimeScope(timeScope)) {
    case 1: return QMGraphSeriesKind::Line;
    case 2: return QMGraphSeriesKind::Scatter;
    case 3: return QMGraphSeriesKind::MinMax;
    case 4: return QMGraphSeriesKind::Bar;
    case 5: case 6: case 7: return QMGraphSeriesKind::TimePeriod;
    // Style 8 at scope 2 gives DailySleep, at scope 3 TimePeriod.
    case 8: return timeScope >= 3 ? QMGraphSeriesKind::TimePeriod : QMGraphSeriesKind::DailySleep;
    default: return std::nullopt;
  }
}

ui::UIColor QMColorForDisplayType(const SMDisplayType& type) {
  switch (type.identifier) {
    case 6: case 85: case 86: case 13: return ui::UIColor::systemRedColor();
    case 58: return ui::UIColor::colorWithRGBA(0.35, 0.78, 0.98);
    case 75: case 90: return ui::UIColor::colorWithRGBA(0.3, 0.75, 0.9);
    case 22: return ui::UIColor::colorWithRGBA(0.6, 0.4, 0.85);
    default: return ui::UIColor::colorWithRGBA(0.98, 0.45, 0.2);
  }
}

double QMGraphYAxis::stepOfAtLeast(double wanted) const {
  // Without a table the wanted step comes back unchanged, and wholeNumbers is not applied here.
  // With a table holding a step of 5, wanting 5 yields 5, not the next one up; zero or less asks
  // from 0.
  if (!steps) return wanted;
  // The table answers the first step strictly larger: ask just below the one wanted.
  return steps->niceStepSizeLargerThan(wanted > 0 ? std::nextafter(wanted, 0.0) : 0);
}

std::shared_ptr<const QMGraphYAxis> QMGraphYAxisForDisplayType(const SMDisplayType& type,
                                                               const platform::healthui::SMUnitPreferenceController& units) {
  switch (type.identifier) {
    case 52: case 56: case 59: case 79: case 81: case 84: case 89: {
      auto axis = std::make_shared<QMGraphYAxis>();
      axis->wholeNumbers = true;
      return axis;
    }
    case 3: {
      // In any other unit the plain axis is used, without reaching the seconds check below.
      if (units.unitForDisplayType(type) != "ft") return nullptr;
      auto axis = std::make_shared<QMGraphYAxis>();
      axis->steps = QMChartAxisDimensionFactory::dimensionWithPurpose(1);
      axis->text = [](double feet) { return QMFeetAndInchesText(feet); };
      return axis;
    }
    default: break;
  }
  if (units.unitForDisplayType(type) != "s") return nullptr;
  auto axis = std::make_shared<QMGraphYAxis>();
  axis->steps = QMChartAxisDimensionFactory::dimensionWithPurpose(0);
  // "2 hr", "1h 30m", "45 min": short enough for the axis's width.
  auto durations = std::make_shared<QMTimePeriodDisplayTypeValueFormatter>(std::make_shared<QMNumberFormatter>());
  // The lambda shares ownership of the formatter, keeping it alive as long as the axis's text
  // function.
  axis->text = [durations](double seconds) {
    return QMPlainText(durations->attributedStringFromValue(seconds, false, std::nullopt, std::nullopt));
  };
  return axis;
}

}  // namespace viduva
