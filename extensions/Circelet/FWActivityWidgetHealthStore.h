// What the activity widget needs of the health-data store, as one seam: a request to pull
// fresh data from the paired wrist device, a long-running query of today's activity
// summary, and the wheelchair suffix of the Stand title's localisation key.
//
// Contract:
// - Every answer comes on the store's own queue, never inside the call; the widget moves
//   it to the main queue.
// - A query's update closure is called with today's summary (none when the day holds no
//   activity and no goal, or with an error) and again after every change, until stopped.
//   A stopped query's closure is never called again.
// - FWActivityWidgetHealthStore::shared() talks to health-service over the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/health/SMHealthTypes.h"

namespace circelet {

// Today's record and the user's wheelchair use (0 not set, 1 no, 2 yes).
struct FWActivitySummary {
  platform::health::SMActivitySummary day;
  std::int64_t wheelchairUse = 0;
  bool operator==(const FWActivitySummary&) const = default;
};

class FWActivitySummaryQuery {
 public:
  virtual ~FWActivitySummaryQuery() = default;
  virtual std::string description() const = 0;
};

class FWActivityWidgetHealthStore {
 public:
  using SyncCompletion = std::function<void(bool success, const std::optional<platform::Error>& error)>;
  using SummaryUpdate =
      std::function<void(const std::optional<FWActivitySummary>& summary, const std::optional<platform::Error>& error)>;
  virtual ~FWActivityWidgetHealthStore() = default;

  // The process's store over health-service.
  static std::shared_ptr<FWActivityWidgetHealthStore> shared();

  virtual void syncHealthDataWithPairedDevice(std::int64_t options, SyncCompletion completion) = 0;
  virtual std::shared_ptr<FWActivitySummaryQuery> currentActivitySummaryQuery(SummaryUpdate update) = 0;
  virtual void executeQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) = 0;
  virtual void stopQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) = 0;
  // The suffix for a given wheelchair answer, and for the current user's own setting.
  virtual std::string wheelchairLocalizationKeySuffix(bool wheelchairUser) const;
  virtual std::string currentUserWheelchairLocalizationKeySuffix() const = 0;
  virtual std::string description() const = 0;
};

}  // namespace circelet
