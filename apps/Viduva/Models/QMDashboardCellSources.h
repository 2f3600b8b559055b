// The protocols through which every summary row gets its data: the primary value (title,
// icon, tint, latest value, context line), the secondary value of a date range at a time
// scope, and the chart; each with the delegate its source tells of new values.
//
// Contract:
// - A source tells each delegate only of its own part: a new current value goes to the
//   primary delegate, new chart data to the chart delegate, a new secondary value to the
//   secondary delegate. Delegates are held weakly.
// - A cell ignores a callback from a source it no longer shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/Charts/QMChartRenderer.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/Graphics.h"

namespace viduva {

class QMDashboardCellPrimaryValueSource;
class QMDashboardCellSecondaryValueSource;
class QMDashboardCellChartSource;
class QMActivitySummaryChartRenderer;
class QMActivitySummaryProvider;

class QMDashboardCellPrimaryValueSourceDelegate {
 public:
  virtual ~QMDashboardCellPrimaryValueSourceDelegate() = default;
  virtual void primaryValueSourceDidUpdate(QMDashboardCellPrimaryValueSource& source) = 0;
};

class QMDashboardCellPrimaryValueSource {
 public:
  virtual ~QMDashboardCellPrimaryValueSource() = default;
  virtual platform::healthui::SMDisplayType displayType() const = 0;
  virtual platform::healthui::SMDisplayCategory displayCategory() const = 0;
  // Empty while the source has nothing loaded.
  virtual std::string mostRecentValue() const = 0;
  // The most recent value with its numbers in the value font and the words between them
  // (the units) in the unit font; empty while the source has nothing loaded.
  virtual platform::ui::NSAttributedString mostRecentValueWithValueFont(const platform::ui::UIFont& valueFont,
                                                                        const platform::ui::UIFont& unitFont) const;
  virtual std::optional<std::string> primaryValueContextualText() const = 0;
  virtual double lastUpdated() const = 0;
  std::weak_ptr<QMDashboardCellPrimaryValueSourceDelegate> primaryValueSourceDelegate;
};

class QMDashboardCellSecondaryValueSourceDelegate {
 public:
  virtual ~QMDashboardCellSecondaryValueSourceDelegate() = default;
  virtual void secondaryValueSourceDidUpdate(QMDashboardCellSecondaryValueSource& source) = 0;
};

class QMDashboardCellSecondaryValueSource {
 public:
  virtual ~QMDashboardCellSecondaryValueSource() = default;
  // The row's scope or today's date changed: the range of that scope is worked out again,
  // and what depends on it reloads when range or scope changed.
  virtual void updateDateRangeWithDateCache(const platform::healthui::SMDateCache& dateCache,
                                            std::int64_t timeScope) = 0;
  virtual std::optional<double> startDate() const = 0;
  virtual std::optional<double> endDate() const = 0;
  virtual std::int64_t timeScope() const = 0;
  // The secondary value of the range in the user's unit ("" while it loads).
  virtual std::string secondaryValue() const = 0;
  std::weak_ptr<QMDashboardCellSecondaryValueSourceDelegate> secondaryValueSourceDelegate;
};

class QMDashboardCellChartSourceDelegate {
 public:
  virtual ~QMDashboardCellChartSourceDelegate() = default;
  virtual void chartSourceDidUpdateHistoricalData(QMDashboardCellChartSource& source) = 0;
};

class QMDashboardCellChartSource {
 public:
  virtual ~QMDashboardCellChartSource() = default;
  // The renderer of the row's small chart, drawing this source's values; the row's chart
  // shows its pictures.
  virtual std::shared_ptr<QMChartRenderer> chartRenderer() = 0;
  // The activity row's three-band chart: its renderer and the summaries behind it; none
  // for a source of any other display type.
  virtual std::shared_ptr<QMActivitySummaryChartRenderer> activitySummaryRenderer() = 0;
  virtual std::shared_ptr<QMActivitySummaryProvider> activitySummaryProvider() = 0;
  // No chart data for the scope: the row shows no chart.
  virtual bool shouldHideChartForTimeScope(std::int64_t timeScope) const = 0;
  virtual bool shouldHideAverageLineForTimeScope(std::int64_t timeScope) const = 0;
  // Lanes (chart styles 5, 6 and 7) have no values to bound.
  virtual bool shouldHideMinMaxOnBackgroundForTimeScope(std::int64_t timeScope) const = 0;
  // The current, secondary and chart values load again.
  virtual void invalidateChart() = 0;
  // Set by the owning screen on a locale change; a cell that redrew its dated texts clears
  // it, so a row shown later still redraws them once.
  virtual bool localeDidChange() const { return localeDidChange_; }
  virtual void setLocaleDidChange(bool changed) { localeDidChange_ = changed; }
  std::weak_ptr<QMDashboardCellChartSourceDelegate> chartSourceDelegate;

 private:
  bool localeDidChange_ = false;
};

}  // namespace viduva
