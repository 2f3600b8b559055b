// Deleting heart rate variability readings together with the heartbeat series each was
// measured over (a series names its reading in its "_ParentUUID" metadata), in one request
// to the store, so a reading never outlives its beats nor beats their reading.
#pragma once

#include <functional>
#include <optional>

#include "platform/base/Error.h"
#include "platform/health/SMHealthStore.h"

namespace platform::healthui {

class SMHeartRateVariabilityUtilities {
 public:
  using Completion = std::function<void(bool success, std::optional<Error>)>;
  inline static constexpr const char* kReadingType = "HeartRateVariabilitySDNN";
  inline static constexpr const char* kBeatsType = "HeartbeatSeries";
  inline static constexpr const char* kParentKey = "_ParentUUID";

  // Every reading that overlaps [start, end] and passes `predicate`, with their series.
  static void deleteHRVSamplesFromStartDate(double start, double end,
                                            const std::optional<health::SMPredicate>& predicate,
                                            health::SMHealthStore& store, Completion completion);
  // One reading with its series.
  static void deleteHRVSample(const health::SMSample& sample, health::SMHealthStore& store, Completion completion);
};

}  // namespace platform::healthui
