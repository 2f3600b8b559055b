// The day pages' chart records, one per day, so that a day shown again draws its charts at
// once while its queries run afresh.
//
// Contract:
// - Keyed by the day's cache index (the whole Gregorian day in the calendar's zone).
// - A record holds what has come for its day: the chart lists, the active minutes, or both;
//   each is replaced by its next answer and the other is kept.
// - The records are held until replaced or until a memory warning drops them all.
// - Main queue only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/health/FIUIModel.h"

namespace fitness {

struct FWActivityChartData {
  std::optional<platform::health::FIUIChartData> charts;
  std::optional<std::int64_t> numberOfActiveMinutes;
};

class FWActivityChartDataCache {
 public:
  FWActivityChartDataCache();
  ~FWActivityChartDataCache();
  FWActivityChartDataCache(const FWActivityChartDataCache&) = delete;
  FWActivityChartDataCache& operator=(const FWActivityChartDataCache&) = delete;

  std::optional<FWActivityChartData> chartDataForIndex(std::int64_t index) const;
  void cacheCharts(std::int64_t index, const platform::health::FIUIChartData& charts);
  void cacheActiveMinutes(std::int64_t index, std::int64_t minutes);
  void removeAll() { records_.clear(); }
  std::size_t count() const { return records_.size(); }

 private:
  std::map<std::int64_t, FWActivityChartData> records_;
  std::uint64_t memoryWarnings_ = 0;
};

}  // namespace fitness
