// Which interactive data source a display type's chart reads through, how it is set up, and
// what each source's user-info block makes of a point (the point records of
// QMInteractiveChartPointData.h, carried in SMChartPointRecord::userInfo).
//
// Choice, first match: heart rate (6) the histogram source; blood pressure (13) the blood
// pressure source; a quantity type the statistics source (a cumulative type sums, a
// discrete type with 0x8000 min/max, with 0x10000 the minimum, else the average); then by
// the scope's chart style: 4 durations, 8 daily sleep; anything else has no source (its
// chart shows no data).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace viduva {

struct QMInteractiveChartDataSources {
  static std::shared_ptr<platform::healthui::SMInteractiveChartDataSource> qm_interactiveChartsDataSourceForTimeScope(
      const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
      std::shared_ptr<platform::health::SMHealthStore> store,
      const platform::healthui::SMUnitPreferenceController* unitController);
  // The statistics options the quantity source of a type uses at a scope.
  static std::int64_t statisticsOptionsForQuantityType(const platform::healthui::SMDisplayType& type,
                                                       std::int64_t timeScope);
};

}  // namespace viduva
