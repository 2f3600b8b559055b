// Delivery counters of the messaging service, per channel and per messaging service, and
// the scheduler observer that tells the messaging service when local syncs start and end
// and, for an initial session, reports what each service delivered during it.
//
// Contract:
// - Channels are walked in knownChannelNames() order; other keys are ignored.
// - A service's counters that went backwards between start and end (a messaging-service
//   restart) are reported as 0, never as a negative amount.
// - The observer's own state lives on its serial queue; the scheduler's calls hop there.
//   A reunion or migration notice waits at most kNoticeWait seconds for the messaging
//   service; the final statistics of an initial session are waited for at most
//   kStatisticsWait seconds before the clear is let go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace gorvand {

struct PSDRVXServiceStatistics {
  std::string serviceName;
  std::int64_t messageCount = 0;
  std::int64_t bytes = 0;
  std::int64_t deliveredMessageCount = 0;
  std::int64_t deliveredBytes = 0;

  static PSDRVXServiceStatistics statisticsWithServiceName(const std::string& name, const platform::Dictionary& stats);
  // Each field less the earlier record's (none counts as zeros).
  PSDRVXServiceStatistics statisticsByDiffingStatistics(const PSDRVXServiceStatistics* earlier) const;
  PSDRVXServiceStatistics statisticsBySummingStatistics(const PSDRVXServiceStatistics& other) const;
  // Beyond what one session can carry: more than 500000 messages or 50000000 bytes in a
  // field, or a negative one.
  bool statisticsAreBogus() const;
  bool statisticsAreZero() const;
  bool operator==(const PSDRVXServiceStatistics&) const = default;
};

class PSDRVXServiceStatisticsCollection {
 public:
  static const std::vector<std::string>& knownChannelNames();
  // Entries that are not a name with a dictionary are skipped.
  static PSDRVXServiceStatisticsCollection statisticsCollectionWithChannelName(const std::string& channel,
                                                                               const platform::Value& services);
  void addServiceStatistics(const PSDRVXServiceStatistics& statistics);
  const PSDRVXServiceStatistics* statisticsForServiceName(const std::string& name) const;
  PSDRVXServiceStatisticsCollection statisticsCollectionByDiffingStatisticsCollection(
      const PSDRVXServiceStatisticsCollection& earlier) const;
  const std::map<std::string, PSDRVXServiceStatistics>& statistics() const { return statistics_; }
  const std::string& channelName() const { return channelName_; }

 private:
  std::string channelName_;
  std::map<std::string, PSDRVXServiceStatistics> statistics_;
};

// What the observer asks of the messaging service and the counters service.
struct PSDRVXEnvironment {
  std::function<void(std::function<void(platform::Dictionary)> completion)> deliveryStatistics;
  std::function<void()> initialLocalSyncStarted;
  std::function<void()> initialLocalSyncCompleted;
  std::function<void(std::function<void()> taken)> localReunionSyncStarted;
  std::function<void(std::function<void()> taken)> localReunionSyncCompleted;
  // Clears the scalar counter, then sets it to the value.
  std::function<void(const std::string& key, std::int64_t value)> setCounter;

  // The daemon's: the messaging service's delivery counters and sync notices; counters go
  // to the metrics service.
  static PSDRVXEnvironment standard();
};

// The messaging service's delivery counters (none when it cannot be asked).
void PSDRVXRequestDeliveryStatistics(std::function<void(platform::Dictionary)> completion);

class PSDSchedulerRVXObserver : public PSDSchedulerObserver,
                                public std::enable_shared_from_this<PSDSchedulerRVXObserver> {
 public:
  static constexpr double kNoticeWait = 30;
  static constexpr double kStatisticsWait = 30;

  explicit PSDSchedulerRVXObserver(PSDRVXEnvironment environment);

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                    std::function<void()> block) override;

  static std::string tlmdKeyForStatistics(const PSDRVXServiceStatistics& statistics, const std::string& channel);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  void reunionNotice(const std::function<void(std::function<void()>)>& notice);
  void diffWithStatistics(const platform::Dictionary& final);

  PSDRVXEnvironment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // queue_ only.
  std::optional<platform::Dictionary> startingStatistics_;
  bool syncComplete_ = false;
};

}  // namespace gorvand
