// The sync reports of a session: when a session completes, one record per activity, one
// for the whole session ("initialSyncSession") and one per messaging service that carried
// data without belonging to any activity ("service-<name>"), each with its duration,
// retries, error, sync type, delivered messages and bytes per channel and dropout.
//
// Contract:
// - Timing and counters are gathered segment by segment (from the session start or the
//   end of the previous activity to the end of the next) and kept in "OWDLogger.dat" after
//   every step, so a session resumed after a restart is measured from its first start.
// - What is saved belongs to one session: a session with another identifier starts from
//   nothing, so a cancelled session's leftovers are never reported with the next one.
// - A counter that went backwards or jumped beyond what a session can carry restarts the
//   segment from the current counters; that channel adds nothing for the segment.
// - All work runs on the logger's own serial queue; the scheduler's calls only queue it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "daemons/paired-sync/metrics/PSDRVXStatistics.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace gorvand {

inline constexpr std::uint32_t kSyncReportMetricID = 0x3e0000;
inline constexpr double kLongSyncDuration = 1200;

struct PSDSyncReport {
  std::string activityName;
  double syncDuration = 0;  // seconds
  std::uint32_t timeoutCount = 0;
  std::uint32_t syncErrorCode = 0;
  std::uint64_t syncType = 0;
  std::uint32_t recordCount = 0;
  std::uint32_t syncByteCount = 0;
  std::uint32_t defaultByteCount = 0;
  std::uint32_t urgentByteCount = 0;
  bool sawADropout = false;
  bool operator==(const PSDSyncReport&) const = default;
};

class PSDSchedulerOWDSessionState {
 public:
  struct Entry {
    std::optional<double> startDate;  // Unix seconds
    std::uint64_t syncType = 0;
    std::optional<double> duration;
    std::optional<std::int64_t> errorCode;
    std::int64_t retryCount = 0;
    bool dropout = false;
  };

  // A null activity stands for the session itself.
  void noteActivityStarted(const PSYSyncSessionActivity* activity, const PSYSyncSession& session);
  void noteActivityFinished(const PSYSyncSessionActivity* activity);
  void noteActivityInterrupted(const PSYSyncSessionActivity& activity) { noteActivityFinished(&activity); }
  void noteActivityDropout(const PSYSyncSessionActivity& activity);
  // Never below 0; a duration above 20 minutes is logged and kept.
  double durationForActivity(const std::string& name) const;
  const std::map<std::string, Entry>& entries() const { return entries_; }

  platform::Value toValue() const;
  static PSDSchedulerOWDSessionState fromValue(const platform::Value& value);

 private:
  std::map<std::string, Entry> entries_;
};

struct PSDOWDEnvironment {
  std::function<void(std::function<void(platform::Dictionary)> completion)> deliveryStatistics;
  std::function<void(const PSDSyncReport& report)> submit;
  // Activity label -> the messaging services it uses.
  std::function<std::map<std::string, std::vector<std::string>>()> activityServiceMap;

  // The messaging service's counters (none in this tree), the metrics service, and the map
  // in "/System/Library/PairedSync/activity-service.plist" (key "activity-service").
  static PSDOWDEnvironment standard();
};

class PSDSchedulerOWDLogger : public PSDSchedulerObserver, public std::enable_shared_from_this<PSDSchedulerOWDLogger> {
 public:
  // Reads the saved state; a missing or unreadable file starts empty.
  PSDSchedulerOWDLogger(std::filesystem::path file, PSDOWDEnvironment environment);

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  using Collections = std::map<std::string, PSDRVXServiceStatisticsCollection>;

  void bookmarkCurrentStatistics(const platform::Dictionary& stats);
  void accumulateStatisticsForSegment(const platform::Dictionary& stats);
  void logDurationsForSync();
  void saveSessionState();
  void clearSessionState();
  void withStatistics(std::function<void(const platform::Dictionary&)> then);

  std::filesystem::path file_;
  PSDOWDEnvironment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // queue_ only.
  std::string sessionIdentifier_;
  PSDSchedulerOWDSessionState state_;
  Collections cumulative_;
  Collections segmentStart_;
};

}  // namespace gorvand
