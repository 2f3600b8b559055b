// The hourly activity statistics of a span: the energy burned and the exercise minutes of
// each local hour that holds any, and the stand entries of the hours the watch rated.
//
// Contract:
// - Move and exercise statistics start exactly on a local hour of the zone (their sum in
//   kcal and minutes), in time order; hours without samples are left out.
// - A stand entry is stamped with its hour's start (seconds since 1970): state 0 the user
//   stood in the hour, 1 did not. In time order.
// - The handler is called once, on the store's queue: with all three lists, or with none
//   of them and the first error that any of the three reads met.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

class SMHealthStore;

struct SMStandHourEntry {
  double timeStamp = 0;
  std::int64_t state = 1;  // 0 stood, 1 idle
  bool operator==(const SMStandHourEntry&) const = default;
};

struct SMHourlyActivityStatistics {
  std::vector<SMStatistics> move, exercise;
  std::vector<SMStandHourEntry> stand;
};

using SMHourlyActivityStatisticsHandler =
    std::function<void(std::optional<SMHourlyActivityStatistics>, std::optional<Error>)>;

// Reads [start, end) of the zone; `start` should be a local hour.
void SMFetchHourlyActivityStatistics(SMHealthStore& store, double start, double end, const std::string& timeZone,
                                     SMHourlyActivityStatisticsHandler handler);

}  // namespace platform::health
