/*
 * Keeps a map from day index to record, which two writers fill by halves and a memory warning
 * empties as a whole.
 */
#include "apps/Fitness/core/FWActivityChartDataCache.h"

#include "platform/ui/Notifications.h"

namespace fitness {

namespace ui = platform::ui;

FWActivityChartDataCache::FWActivityChartDataCache() {
  // Under memory pressure the records go; each page asks its store again anyway.
  memoryWarnings_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationDidReceiveMemoryWarningNotification, nullptr, [this](const ui::NSNotification&) { removeAll(); });
}

// The observer holds a bare this, so it must go before the object does; a later warning would
// otherwise call into a destroyed cache.
FWActivityChartDataCache::~FWActivityChartDataCache() { ui::NSNotificationCenter::defaultCenter().removeObserver(memoryWarnings_); }

// Gives a copy, which outlasts removeAll(); either half may still be unset.
std::optional<FWActivityChartData> FWActivityChartDataCache::chartDataForIndex(std::int64_t index) const {
  const auto found = records_.find(index);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

void FWActivityChartDataCache::cacheCharts(std::int64_t index, const platform::health::FIUIChartData& charts) {
  records_[index].charts = charts;
}

void FWActivityChartDataCache::cacheActiveMinutes(std::int64_t index, std::int64_t minutes) {
  records_[index].numberOfActiveMinutes = minutes;
}

}  // namespace fitness
