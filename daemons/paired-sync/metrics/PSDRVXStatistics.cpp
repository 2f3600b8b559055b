/*
 * Tells the messaging service when a sync session starts and ends and, for an initial session,
 * measures what each service delivered in between. The start asks for the delivery counters and
 * keeps the answer as a baseline; the clear asks again, subtracts the baseline per channel and
 * service, and writes the differences as metrics. Other sessions only give their two notices.
 * Answers arrive on other queues and hop to the observer's serial queue, where the baseline is
 * read and written, so it needs no lock.
 */
#include "daemons/paired-sync/metrics/PSDRVXStatistics.h"

#include <algorithm>

#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXDeliveryStatistics.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/metrics/Metrics.h"

namespace gorvand {

using platform::Dictionary;
using platform::Value;

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.pairedsync", "rvx"); }

// A missing key and a value that is not an integer both read as 0, so a partial record still gives
// a usable one.
std::int64_t field(const Dictionary& d, const char* key) {
  const Value* v = d.find(key);
  return v ? v->asInt64().value_or(0) : 0;
}

}  // namespace

// ---- records -------------------------------------------------------------------------

PSDRVXServiceStatistics PSDRVXServiceStatistics::statisticsWithServiceName(const std::string& name,
                                                                           const Dictionary& stats) {
  PSDRVXServiceStatistics s;
  s.serviceName = name;
  s.bytes = field(stats, "localDeliveryQueueStatBytes");
  s.messageCount = field(stats, "localDeliveryQueueStatMessageCount");
  s.deliveredBytes = field(stats, "localDeliveryQueueStatDeliveredBytes");
  s.deliveredMessageCount = field(stats, "localDeliveryQueueStatDeliveredMessageCount");
  return s;
}

// With no earlier record the whole current amount is the difference: a service first seen after
// the baseline counts from zero. Results can be negative when a counter was reset in between, and
// the caller has to deal with that.
PSDRVXServiceStatistics PSDRVXServiceStatistics::statisticsByDiffingStatistics(
    const PSDRVXServiceStatistics* earlier) const {
  PSDRVXServiceStatistics d = *this;
  if (!earlier) return d;
  d.messageCount -= earlier->messageCount;
  d.bytes -= earlier->bytes;
  d.deliveredMessageCount -= earlier->deliveredMessageCount;
  d.deliveredBytes -= earlier->deliveredBytes;
  return d;
}

// The sum keeps this record's service name; the other's name is not compared.
PSDRVXServiceStatistics PSDRVXServiceStatistics::statisticsBySummingStatistics(const PSDRVXServiceStatistics& o) const {
  PSDRVXServiceStatistics d = *this;
  d.messageCount += o.messageCount;
  d.bytes += o.bytes;
  d.deliveredMessageCount += o.deliveredMessageCount;
  d.deliveredBytes += o.deliveredBytes;
  return d;
}

// The cast to unsigned makes one comparison catch both ends: -1 turns into 18446744073709551615
// and is over the limit, as is 500001 messages, while exactly 500000 still passes.
bool PSDRVXServiceStatistics::statisticsAreBogus() const {
  auto over = [](std::int64_t v, std::uint64_t limit) { return static_cast<std::uint64_t>(v) > limit; };
  return over(messageCount, 500000) || over(deliveredMessageCount, 500000) || over(bytes, 50000000) ||
         over(deliveredBytes, 50000000);
}

bool PSDRVXServiceStatistics::statisticsAreZero() const {
  return messageCount == 0 && bytes == 0 && deliveredMessageCount == 0 && deliveredBytes == 0;
}

// These names serve both as the keys looked up in the messaging service's answer and as the middle
// part of the metric keys, so changing one changes what is read and what is published.
const std::vector<std::string>& PSDRVXServiceStatisticsCollection::knownChannelNames() {
  static const std::vector<std::string> names = {"urgentMessagesStats", "defaultMessagesStats", "syncMessagesStats"};
  return names;
}

// A value that is not a dictionary, null included, gives an empty collection that still carries
// its channel name.
PSDRVXServiceStatisticsCollection PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(
    const std::string& channel, const Value& services) {
  PSDRVXServiceStatisticsCollection c;
  c.channelName_ = channel;
  if (const Dictionary* d = services.asDictionary()) {
    for (const auto& [name, value] : *d) {
      if (const Dictionary* stats = value.asDictionary()) c.addServiceStatistics(PSDRVXServiceStatistics::statisticsWithServiceName(name, *stats));
    }
  }
  return c;
}

// A record without a name is dropped, since the name is the key; a second record with the same
// name replaces the first and is not added to it.
void PSDRVXServiceStatisticsCollection::addServiceStatistics(const PSDRVXServiceStatistics& statistics) {
  if (statistics.serviceName.empty()) return;
  statistics_[statistics.serviceName] = statistics;
}

// The pointer leads into this collection and must not outlive it; null means the service has no
// record here.
const PSDRVXServiceStatistics* PSDRVXServiceStatisticsCollection::statisticsForServiceName(const std::string& name) const {
  auto it = statistics_.find(name);
  return it == statistics_.end() ? nullptr : &it->second;
}

// Walks the services of this, the later, collection: one that is only in the earlier collection
// does not appear in the result.
PSDRVXServiceStatisticsCollection PSDRVXServiceStatisticsCollection::statisticsCollectionByDiffingStatisticsCollection(
    const PSDRVXServiceStatisticsCollection& earlier) const {
  PSDRVXServiceStatisticsCollection d;
  d.channelName_ = channelName_;
  for (const auto& [name, stats] : statistics_)
    d.addServiceStatistics(stats.statisticsByDiffingStatistics(earlier.statisticsForServiceName(name)));
  return d;
}

// ---- the observer --------------------------------------------------------------------

// The messaging service's counters, asked on a queue of their own; a service that cannot
// be asked counts as none.
void PSDRVXRequestDeliveryStatistics(std::function<void(Dictionary)> completion) {
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.gorvand.rvxstatistics");
  platform::messaging::RVXGetDeliveryStatisticsWithCompletionBlock(
      [completion](const Dictionary& statistics, const std::optional<platform::Error>& error) {
        if (error) logger().error("Could not read the messaging service's delivery statistics: %@", *error);
        // Runs after an error too, so a caller waiting for the answer is not left hanging by a
        // failed request.
        completion(statistics);
      },
      queue);
}

PSDRVXEnvironment PSDRVXEnvironment::standard() {
  namespace rvx = platform::messaging;
  PSDRVXEnvironment env;
  env.deliveryStatistics = PSDRVXRequestDeliveryStatistics;
  env.initialLocalSyncStarted = [] {
    logger().log("Telling the messaging service that the initial sync started");
    rvx::RVXInitialLocalSyncStartedForServices(std::nullopt);
  };
  env.initialLocalSyncCompleted = [] {
    logger().log("Telling the messaging service that the initial sync completed");
    rvx::RVXInitialLocalSyncCompletedForServices(std::nullopt);
  };
  // Separate from the observer's queue and static, so the lambdas below can use it without a
  // capture. The thread that gives a notice blocks until it is taken, so the completion has to
  // arrive on some other queue.
  static const auto noticeQueue = platform::dispatch::Queue::serial("com.orvek.gorvand.rvxnotices");
  env.localReunionSyncStarted = [](std::function<void()> taken) {
    logger().log("Telling the messaging service that the reunion sync started");
    // The error is ignored and the notice counts as taken either way, so a failed notice ends the
    // wait at once instead of running into the time limit.
    rvx::RVXLocalPairingReunionSyncStartedForServices(
        std::nullopt, [taken](const std::optional<platform::Error>&) { taken(); }, noticeQueue);
  };
  env.localReunionSyncCompleted = [](std::function<void()> taken) {
    logger().log("Telling the messaging service that the reunion sync completed");
    rvx::RVXLocalPairingReunionSyncCompletedForServices(
        std::nullopt, [taken](const std::optional<platform::Error>&) { taken(); }, noticeQueue);
  };
  env.setCounter = [](const std::string& key, std::int64_t value) { platform::metrics::setScalar(key, value); };
  return env;
}

PSDSchedulerRVXObserver::PSDSchedulerRVXObserver(PSDRVXEnvironment environment)
    : env_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.gorvand.rvxobserver", platform::dispatch::QoS::UserInitiated)) {}

void PSDSchedulerRVXObserver::reunionNotice(const std::function<void(std::function<void()>)>& notice) {
  platform::dispatch::Semaphore taken;
  // The semaphore is captured by value: after a time-out this function has returned, and a late
  // completion must not reach into its stack frame.
  notice([taken]() mutable { taken.signal(); });
  // The messaging service should take it at once; a stuck one does not hold the session.
  (void)taken.wait(kNoticeWait);
}

void PSDSchedulerRVXObserver::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  if (session.syncSessionType != SyncSessionType::Initial) {
    reunionNotice(env_.localReunionSyncStarted);
    logger().log("Gave the reunion sync started notice");
    // Capturing shared_from_this keeps the observer alive until the block has run, and requires
    // that the observer is owned by a shared_ptr.
    queue_->async([self = shared_from_this()] { self->syncComplete_ = false; });
    return;
  }
  env_.initialLocalSyncStarted();
  logger().log("Requesting RVX stats for sync start");
  queue_->async([self = shared_from_this()] {
    self->syncComplete_ = false;
    self->env_.deliveryStatistics([self](Dictionary stats) {
      // The answer comes on the statistics queue; the second hop brings the baseline onto the
      // observer's queue, in order with the clear that reads it.
      self->queue_->async([self, stats = std::move(stats)] {
        logger().log("Received RVX stats for sync start");
        self->startingStatistics_ = stats;
      });
    });
  });
}

// The block lets the scheduler's clear go on. For a reunion session it runs on the calling thread
// before this returns; otherwise, also when there is no session, it runs later on the observer's
// queue.
void PSDSchedulerRVXObserver::schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                                           std::function<void()> block) {
  if (session && session->syncSessionType != SyncSessionType::Initial) {
    reunionNotice(env_.localReunionSyncCompleted);
    logger().log("Gave the reunion sync completed notice");
    queue_->async([self = shared_from_this()] { self->syncComplete_ = true; });
    block();
    return;
  }
  env_.initialLocalSyncCompleted();
  queue_->async([self = shared_from_this(), block = std::move(block)] {
    self->syncComplete_ = true;
    // Without a baseline there is nothing to subtract from, so the clear is let go without a
    // second request.
    if (!self->startingStatistics_) {
      block();
      return;
    }
    logger().log("Requesting RVX stats for sync finish");
    // The clear is let go once, by the answer or by the time-out, whichever comes first.
    auto once = std::make_shared<std::function<void()>>(block);
    // Both callers run on the serial queue, so the check and the emptying cannot interleave. The
    // function is emptied before it is called, so whichever caller comes second finds nothing to
    // run.
    auto release = [once] {
      if (!*once) return;
      auto b = std::move(*once);
      *once = nullptr;
      b();
    };
    // Set before the request is made, so the limit covers the whole of it.
    self->queue_->after(kStatisticsWait, [release] { release(); });
    self->env_.deliveryStatistics([self, release](Dictionary stats) {
      self->queue_->async([self, release, stats = std::move(stats)] {
        logger().log("Received RVX stats for sync finish");
        // Comes before the release, so with a timely answer the metrics are written by the time
        // the clear goes on. An answer after the time-out still writes them, and its release then
        // does nothing.
        self->diffWithStatistics(stats);
        release();
      });
    });
  });
}

// Channel "syncMessagesStats" and service "mail" give "pairedsync.syncMessagesStats.mail"; the
// caller appends the counter's own suffix.
std::string PSDSchedulerRVXObserver::tlmdKeyForStatistics(const PSDRVXServiceStatistics& statistics,
                                                          const std::string& channel) {
  return "pairedsync." + channel + "." + statistics.serviceName;
}

// Has to run on the observer's queue. Example: delivered bytes of 1000 at the start and 1500 at
// the end publish 500; if the counter was reset and ends at 200, the difference is -800 and 0 is
// published.
void PSDSchedulerRVXObserver::diffWithStatistics(const Dictionary& final) {
  if (!startingStatistics_) return;
  // A channel missing from an answer becomes null and so an empty collection: missing at the
  // start, the end amounts count in full; missing at the end, nothing is published for it.
  auto entry = [](const Dictionary& d, const std::string& channel) {
    const Value* v = d.find(channel);
    return v ? *v : Value::null();
  };
  for (const auto& channel : PSDRVXServiceStatisticsCollection::knownChannelNames()) {
    auto start = PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(channel, entry(*startingStatistics_, channel));
    auto end = PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(channel, entry(final, channel));
    auto diff = end.statisticsCollectionByDiffingStatisticsCollection(start);
    for (const auto& [name, stats] : diff.statistics()) {
      const std::string key = tlmdKeyForStatistics(stats, channel);
      // A counter that went backwards was reset on the way: what it delivered is unknown,
      // and a negative amount would be plainly wrong.
      env_.setCounter(key + ".deliveredBytes", std::max<std::int64_t>(stats.deliveredBytes, 0));
      env_.setCounter(key + ".deliveredMessagesCount", std::max<std::int64_t>(stats.deliveredMessageCount, 0));
      // Logs the raw differences, not the published ones, so a reset counter shows up here as a
      // negative number.
      logger().log("Log statistics %{public}@ bytes=%lld messages=%lld", key, stats.deliveredBytes,
                   stats.deliveredMessageCount);
    }
  }
  // A baseline serves one measurement: a further clear without a new initial start finds none and
  // goes on at once.
  startingStatistics_.reset();
}

}  // namespace gorvand
