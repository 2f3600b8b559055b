/*
 * Turns scheduler events and delivery counters into metric records, submitted when a sync session
 * completes. Scheduler callbacks hop to the serial queue, where the session state takes start
 * times, durations, errors and retries, and a counter request is sent out. Its reply comes back to
 * the same queue and is diffed against the bookmark of the current segment, and the difference
 * goes into the running totals. The order matters: accumulate, then bookmark, then save, and at
 * the end accumulate, report, then clear. The state, totals, bookmark and session identifier are
 * saved together in one property list, which the constructor reads back so that a restarted daemon
 * can go on with the same session.
 */
#include "daemons/paired-sync/metrics/PSDSchedulerOWDLogger.h"
#include "daemons/paired-sync/metrics/PSDRVXStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "daemons/paired-sync/metrics/PSDSchedulerTlmdLogger.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace gorvand {

using platform::Dictionary;
using platform::Value;

namespace {

const platform::log::Logger& owdLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "owd"); }

// The session shares the entry map with its activities under a reserved name, so an activity with
// that same label would write into the session's entry.
std::string entryName(const PSYSyncSessionActivity* activity) {
  return activity ? activity->label() : std::string(kSessionEntryName);
}

// Narrows a counter without wrapping: for a 32-bit field, -5 becomes 0 and 5000000000 becomes
// 4294967295. The comparison is made in 64 unsigned bits, which is why negative values have to be
// dealt with first.
template <typename T>
T clampTo(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<T>(std::min<std::uint64_t>(static_cast<std::uint64_t>(value), std::numeric_limits<T>::max()));
}

// collectionsFromValue reads these same keys back. A key changed on one side only would make its
// field load as 0 from a saved file, with no error.
Value statisticsToValue(const PSDRVXServiceStatistics& s) {
  return Value(Dictionary{{"serviceName", Value(s.serviceName)},
                          {"messageCount", Value(s.messageCount)},
                          {"bytes", Value(s.bytes)},
                          {"deliveredMessageCount", Value(s.deliveredMessageCount)},
                          {"deliveredBytes", Value(s.deliveredBytes)}});
}

// Saved as channel, then service name, then the record's fields. The nesting gives both names when
// loading, so the serviceName inside the record is not read back.
Value collectionsToValue(const std::map<std::string, PSDRVXServiceStatisticsCollection>& collections) {
  Dictionary out;
  for (const auto& [channel, collection] : collections) {
    Dictionary services;
    for (const auto& [name, stats] : collection.statistics()) services.set(name, statisticsToValue(stats));
    out.set(channel, Value(std::move(services)));
  }
  return Value(std::move(out));
}

// Inverse of collectionsToValue that tolerates damage: a value that is not a dictionary gives no
// collections, a bad service record is skipped, and a missing or non-integer field counts as 0.
std::map<std::string, PSDRVXServiceStatisticsCollection> collectionsFromValue(const Value& value) {
  std::map<std::string, PSDRVXServiceStatisticsCollection> out;
  const Dictionary* d = value.asDictionary();
  if (!d) return out;
  for (const auto& [channel, services] : *d) {
    // The collection starts empty and is stored before its services are checked, so a channel
    // whose saved content is malformed still gets an entry, with nothing in it.
    auto& collection = out[channel] = PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(channel, Value());
    if (!services.asDictionary()) continue;
    for (const auto& [name, stats] : *services.asDictionary()) {
      const Dictionary* f = stats.asDictionary();
      if (!f) continue;
      PSDRVXServiceStatistics s;
      s.serviceName = name;
      auto field = [&](const char* key) { const Value* v = f->find(key); return v ? v->asInt64().value_or(0) : 0; };
      s.messageCount = field("messageCount");
      s.bytes = field("bytes");
      s.deliveredMessageCount = field("deliveredMessageCount");
      s.deliveredBytes = field("deliveredBytes");
      collection.addServiceStatistics(s);
    }
  }
  return out;
}

// A channel missing from the counters is passed on as a null Value, the same argument used
// elsewhere here to make an empty collection, so callers need no separate case for it.
PSDRVXServiceStatisticsCollection channelCollection(const Dictionary& stats, const std::string& channel) {
  const Value* entry = stats.find(channel);
  return PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(channel, entry ? *entry : Value());
}

}  // namespace

// ---- session state -------------------------------------------------------------------

void PSDSchedulerOWDSessionState::noteActivityStarted(const PSYSyncSessionActivity* activity,
                                                      const PSYSyncSession& session) {
  const std::string name = entryName(activity);
  Entry& entry = entries_[name];
  // Only the first start is stamped. If a session starts at 1000, the daemon restarts and the
  // session starts again at 1060, the saved 1000 stands, and finishing at 1090 gives 90 seconds.
  // Restamping would lose the time before the restart.
  if (!entry.startDate) {
    entry.startDate = platform::Date::now().unixTime();
    entry.syncType = static_cast<std::uint64_t>(session.syncSessionType);
    owdLogger().log("Start datestamp for %{public}@: %f", name, *entry.startDate);
  } else {
    owdLogger().log("Inheriting start datestamp for %{public}@: %f", name, *entry.startDate);
  }
}

// Serves for completion and, through noteActivityInterrupted, for interruption. Finishing
// something that was never started still creates an entry, but one without a duration, which
// logDurationsForSync does not report on its own.
void PSDSchedulerOWDSessionState::noteActivityFinished(const PSYSyncSessionActivity* activity) {
  const std::string name = entryName(activity);
  Entry& entry = entries_[name];
  if (entry.startDate) {
    entry.duration = platform::Date::now().unixTime() - *entry.startDate;
    // Emptying the start date lets a later run stamp a new one. It also means that a second finish
    // without a start in between leaves the stored duration as it is.
    entry.startDate.reset();
    owdLogger().log("Duration for activity %{public}@ is %f", name, *entry.duration);
  }
  // The latest finish decides: an error noted at an interruption is wiped when the activity later
  // finishes without one.
  if (activity && activity->error) entry.errorCode = activity->error->code();
  else entry.errorCode.reset();
  // Assigned, not added, because interruptionCount is already a running count. Adding it at each
  // interruption and again at completion would count the same interruptions several times.
  entry.retryCount = activity ? static_cast<std::int64_t>(activity->interruptionCount) : 0;
}

// The flag stays set until the whole state is replaced; later starts and finishes of the activity
// don't touch it.
void PSDSchedulerOWDSessionState::noteActivityDropout(const PSYSyncSessionActivity& activity) {
  entries_[activity.label()].dropout = true;
}

double PSDSchedulerOWDSessionState::durationForActivity(const std::string& name) const {
  auto it = entries_.find(name);
  // Durations come from wall-clock times, which keep their meaning across a restart but can give a
  // negative result if the clock is set back. An unknown name, a missing duration and NaN all come
  // out as 0.
  double d = it != entries_.end() && it->second.duration ? *it->second.duration : 0;
  if (std::isnan(d)) return 0;
  if (d < 0) owdLogger().error("Computed negative sync duration for activity %{public}@", name);
  if (d > kLongSyncDuration) owdLogger().error("Computed sync duration greater than 20 minutes for activity %{public}@", name);
  // The floor at 0 matters to the standard submit function, which converts the seconds to an
  // unsigned integer; converting a negative double that way is undefined.
  return std::max(d, 0.0);
}

// Optional fields are written only when set, so that "never finished" stays distinct from a
// duration of 0 after loading: the first is skipped in the reports, the second is sent.
Value PSDSchedulerOWDSessionState::toValue() const {
  Dictionary out;
  for (const auto& [name, e] : entries_) {
    Dictionary d{{"syncType", Value(e.syncType)}, {"retryCount", Value(e.retryCount)}};
    if (e.startDate) d.set("startDate", Value(*e.startDate));
    if (e.duration) d.set("duration", Value(*e.duration));
    if (e.errorCode) d.set("errorCode", Value(*e.errorCode));
    if (e.dropout) d.set("dropout", Value(true));
    out.set(name, Value(std::move(d)));
  }
  return Value(std::move(out));
}

// Damage is contained per entry: one that is not a dictionary is dropped and the others are kept.
// Only a value that is not a dictionary at all is logged and gives an empty state.
PSDSchedulerOWDSessionState PSDSchedulerOWDSessionState::fromValue(const Value& value) {
  PSDSchedulerOWDSessionState s;
  const Dictionary* d = value.asDictionary();
  if (!d) {
    owdLogger().error("Failed unarchiving PSDSchedulerOWDSessionState");
    return s;
  }
  for (const auto& [name, v] : *d) {
    const Dictionary* f = v.asDictionary();
    if (!f) continue;
    Entry e;
    if (const Value* x = f->find("startDate")) e.startDate = x->asDouble();
    if (const Value* x = f->find("duration")) e.duration = x->asDouble();
    if (const Value* x = f->find("errorCode")) e.errorCode = x->asInt64();
    if (const Value* x = f->find("syncType")) e.syncType = x->asUInt64().value_or(0);
    if (const Value* x = f->find("retryCount")) e.retryCount = x->asInt64().value_or(0);
    if (const Value* x = f->find("dropout")) e.dropout = x->asBool().value_or(false);
    s.entries_[name] = e;
  }
  return s;
}

// ---- environment ---------------------------------------------------------------------

PSDOWDEnvironment PSDOWDEnvironment::standard() {
  PSDOWDEnvironment env;
  env.deliveryStatistics = PSDRVXRequestDeliveryStatistics;
  env.submit = [](const PSDSyncReport& r) {
    // Made once, at the first submission, and shared by the later ones.
    static const platform::metrics::MetricConnection connection(62);
    auto container = connection.newContainer(kSyncReportMetricID);
    if (!container) {
      owdLogger().error("Could not create report container for metric %{public}@", r.activityName);
      return;
    }
    // The active wrist device's build and hardware, when there is one.
    Value build, hardware;
    if (auto device = platform::registry::ZRPairedDeviceRegistry::create()->getActiveDevice(); device.ok() && device.value()) {
      build = device.value()->property(platform::registry::ZRDevicePropertySystemBuildVersion).valueOrNull();
      hardware = device.value()->property(platform::registry::ZRDevicePropertyHWModelString).valueOrNull();
    }
    container->recordName = "OWDPairedSyncSyncReport";
    // The duration goes out in nanoseconds: 1.5 seconds becomes 1500000000.
    container->fields = Dictionary{{"isAutomated", Value(false)},
                                   {"kivraBuild", build},
                                   {"kivraHardware", hardware},
                                   {"activityName", Value(r.activityName)},
                                   {"syncDuration", Value(static_cast<std::uint64_t>(r.syncDuration * 1e9))},
                                   {"timeoutCount", Value(std::uint64_t{r.timeoutCount})},
                                   {"syncErrorCode", Value(std::uint64_t{r.syncErrorCode})},
                                   {"syncType", Value(r.syncType)},
                                   {"recordCount", Value(std::uint64_t{r.recordCount})},
                                   {"syncByteCount", Value(std::uint64_t{r.syncByteCount})},
                                   {"defaultByteCount", Value(std::uint64_t{r.defaultByteCount})},
                                   {"urgentByteCount", Value(std::uint64_t{r.urgentByteCount})},
                                   {"sawADropout", Value(r.sawADropout)}};
    bool ok = connection.submit(*container);
    owdLogger().log("Metric submission %@ %{public}@", ok ? "SUCCESS" : "FAILURE", r.activityName);
  };
  // Read again at each call. Any failure gives an empty map rather than an error; the activities
  // then report no messages or bytes, and each service that carried data is reported on its own.
  env.activityServiceMap = [] {
    std::map<std::string, std::vector<std::string>> map;
    auto data = platform::files::readFile(platform::files::devicePath("/System/Library/PairedSync/activity-service.plist"));
    if (!data) return map;
    auto plist = platform::plist::decode(*data);
    if (!plist) return map;
    const Value* root = plist->asDictionary() ? plist->asDictionary()->find("activity-service") : nullptr;
    if (!root || !root->asDictionary()) return map;
    for (const auto& [label, services] : *root->asDictionary()) {
      if (!services.asArray()) continue;
      for (const auto& s : *services.asArray())
        if (s.asString()) map[label].push_back(*s.asString());
    }
    return map;
  };
  return env;
}

// ---- the logger ----------------------------------------------------------------------

PSDSchedulerOWDLogger::PSDSchedulerOWDLogger(std::filesystem::path file, PSDOWDEnvironment environment)
    : file_(std::move(file)),
      env_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.PairedSync.owdLoggingQueue")) {
  // Loading runs directly on the constructing thread; no block can be on the queue for this object
  // yet. Each key is optional, and one that is missing leaves its member empty.
  auto data = platform::files::readFile(file_);
  std::optional<Value> plist;
  if (data) {
    if (auto decoded = platform::plist::decode(*data)) plist = *decoded;
  }
  const Dictionary* root = plist ? plist->asDictionary() : nullptr;
  if (!root) {
    owdLogger().log("No OWDLogger at %{public}@.  Creating a new one.", file_.string());
    return;
  }
  owdLogger().log("Succeeded at unarchiving OWDLogger");
  if (const Value* v = root->find("sessionIdentifier"); v && v->asString()) sessionIdentifier_ = *v->asString();
  if (const Value* v = root->find("sessionState")) state_ = PSDSchedulerOWDSessionState::fromValue(*v);
  if (const Value* v = root->find("cumulativeStatisticsCollections")) cumulative_ = collectionsFromValue(*v);
  if (const Value* v = root->find("segmentStartingStatisticsCollections")) segmentStart_ = collectionsFromValue(*v);
}

// The reply may arrive on any thread, so the work hops back to the queue before it touches state.
// It runs as a later block even if the reply is immediate, so code after this call in the caller's
// block runs first. The captured pointer keeps the logger alive until the reply; the logger must
// therefore be owned by a shared_ptr.
void PSDSchedulerOWDLogger::withStatistics(std::function<void(const Dictionary&)> then) {
  env_.deliveryStatistics([self = shared_from_this(), then = std::move(then)](Dictionary stats) {
    self->queue_->async([then, stats = std::move(stats)] { then(stats); });
  });
}

void PSDSchedulerOWDLogger::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  queue_->async([self = shared_from_this(), session] {
    // The same identifier means the session is being resumed, so the loaded start times and totals
    // are kept.
    if (self->sessionIdentifier_ != session.sessionIdentifier) {
      // What is saved belongs to a session that never completed: it must not be reported
      // as part of this one.
      self->state_ = PSDSchedulerOWDSessionState();
      self->cumulative_.clear();
      self->segmentStart_.clear();
      self->sessionIdentifier_ = session.sessionIdentifier;
    }
    // Stamped before the counters are asked for, so the wait for the reply counts as part of the
    // session's duration.
    self->state_.noteActivityStarted(nullptr, session);
    self->withStatistics([self](const Dictionary& stats) {
      self->bookmarkCurrentStatistics(stats);
      self->saveSessionState();
    });
  });
}

void PSDSchedulerOWDLogger::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  queue_->async([self = shared_from_this(), update] {
    for (const auto& activity : update.newlyRunningActivities()) {
      self->state_.noteActivityStarted(&activity, update.updatedSession);
      self->saveSessionState();
    }
    for (const auto& activity : update.changedActivities()) {
      // Interruptions and dropouts are found by comparing with the earlier session. An activity
      // that was not in it has nothing to be compared with and is passed over.
      const auto* old = update.originalSession ? update.originalSession->activityForLabel(activity.label()) : nullptr;
      if (!old) continue;
      if (old->interruptionCount != activity.interruptionCount) {
        self->state_.noteActivityInterrupted(activity);
        self->saveSessionState();
      }
      if (!old->sawADropout && activity.sawADropout) {
        self->state_.noteActivityDropout(activity);
        self->saveSessionState();
      }
    }
    for (const auto& activity : update.newlyCompletedActivities()) {
      self->state_.noteActivityFinished(&activity);
      // Each completed activity closes a segment. With a bookmark of 100 and a counter of 160, 60
      // is added and the bookmark moves to 160; at 200 the next segment adds 40. Bookmarking first
      // would make every difference 0, and not bookmarking would count the 60 twice. When two
      // activities complete in one update, the second adds only what moved after the first reply.
      self->withStatistics([self](const Dictionary& stats) {
        self->accumulateStatisticsForSegment(stats);
        self->bookmarkCurrentStatistics(stats);
        self->saveSessionState();
      });
    }
    if (update.didUpdateCompleteSyncSession()) {
      // The duration is fixed here, before the request, so a slow reply does not lengthen it.
      self->state_.noteActivityFinished(nullptr);
      self->withStatistics([self](const Dictionary& stats) {
        self->accumulateStatisticsForSegment(stats);
        // The reports are built from the state and totals that the next call empties, so the two
        // can't be swapped.
        self->logDurationsForSync();
        self->clearSessionState();
      });
    }
  });
}

void PSDSchedulerOWDLogger::bookmarkCurrentStatistics(const Dictionary& stats) {
  for (const auto& channel : PSDRVXServiceStatisticsCollection::knownChannelNames())
    segmentStart_[channel] = channelCollection(stats, channel);
}

void PSDSchedulerOWDLogger::accumulateStatisticsForSegment(const Dictionary& stats) {
  for (const auto& channel : PSDRVXServiceStatisticsCollection::knownChannelNames()) {
    auto current = channelCollection(stats, channel);
    auto start = segmentStart_.find(channel);
    auto sum = cumulative_.find(channel);
    auto fresh = PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(channel, Value());
    bool bogus = false;
    // A service without a bookmark is diffed against nothing, so its whole counter value counts
    // for this segment.
    for (const auto& [name, record] : current.statistics()) {
      auto difference = record.statisticsByDiffingStatistics(
          start != segmentStart_.end() ? start->second.statisticsForServiceName(name) : nullptr);
      // Tested before the earlier total is added, so the limit applies to one segment: two
      // segments of 30000000 bytes each pass, though their total of 60000000 is above it.
      if (difference.statisticsAreBogus()) {
        bogus = true;
        break;
      }
      if (sum != cumulative_.end()) {
        if (const auto* earlier = sum->second.statisticsForServiceName(name))
          difference = difference.statisticsBySummingStatistics(*earlier);
      }
      // A service whose total is still zero is left out, which keeps idle services out of the
      // saved file.
      if (!difference.statisticsAreZero()) fresh.addServiceStatistics(difference);
    }
    if (bogus) {
      // The counters restarted or jumped: the segment starts again from what they say now.
      bookmarkCurrentStatistics(stats);
      // Leaves the channel's earlier total standing and drops what was gathered in the fresh
      // collection, including services whose difference was plausible.
      continue;
    }
    // Replaces the old collection instead of adding to it, because the fresh records already
    // contain the earlier totals.
    cumulative_[channel] = std::move(fresh);
  }
}

void PSDSchedulerOWDLogger::logDurationsForSync() {
  const auto map = env_.activityServiceMap ? env_.activityServiceMap() : std::map<std::string, std::vector<std::string>>{};
  const auto& channels = PSDRVXServiceStatisticsCollection::knownChannelNames();
  // The total is widened to 64 bits for the addition and clamped again each time, so a field stops
  // at 4294967295 instead of wrapping. A channel that is neither of the two named ones counts as
  // urgent.
  auto addBytes = [](PSDSyncReport& r, const std::string& channel, std::int64_t bytes) {
    std::uint32_t* field = channel == "syncMessagesStats"      ? &r.syncByteCount
                           : channel == "defaultMessagesStats" ? &r.defaultByteCount
                                                               : &r.urgentByteCount;
    *field = clampTo<std::uint32_t>(static_cast<std::int64_t>(*field) + bytes);
  };
  // Services have no entry and so no sync type of their own. They borrow that of the last reported
  // entry in name order, or 0 when no entry was reported.
  std::optional<std::uint64_t> lastSyncType;
  for (const auto& [name, entry] : state_.entries()) {
    if (!entry.duration) continue;
    PSDSyncReport r;
    r.activityName = name;
    r.syncDuration = state_.durationForActivity(name);
    r.timeoutCount = clampTo<std::uint32_t>(entry.retryCount);
    r.syncType = entry.syncType;
    lastSyncType = entry.syncType;
    // The cast keeps the low 32 bits, so an error code of -1 goes out as 4294967295. No error and
    // an error with code 0 both read as 0.
    r.syncErrorCode = entry.errorCode ? static_cast<std::uint32_t>(*entry.errorCode) : 0;
    r.sawADropout = entry.dropout;
    std::int64_t messages = 0;
    if (name == kSessionEntryName) {
      // The session record takes everything in the totals, whether or not a service is listed for
      // an activity.
      for (const auto& channel : channels) {
        auto it = cumulative_.find(channel);
        if (it == cumulative_.end()) continue;
        for (const auto& [service, stats] : it->second.statistics()) {
          messages += stats.deliveredMessageCount;
          addBytes(r, channel, stats.deliveredBytes);
        }
      }
      r.sawADropout = false;
      std::int64_t retries = 0;
      // Here the session stands for all its entries: activities with 2 and 1 retries give a
      // timeoutCount of 3, and one dropout is enough to set the flag. Entries without a duration
      // count too, though they get no report themselves.
      for (const auto& [other, e] : state_.entries()) {
        r.sawADropout = r.sawADropout || e.dropout;
        retries += e.retryCount;
      }
      r.timeoutCount = clampTo<std::uint32_t>(retries);
    } else if (auto listed = map.find(name); listed != map.end()) {
      // A service listed under two activities is counted in full in both reports, so the activity
      // records can add up to more than the session record.
      for (const auto& service : listed->second) {
        for (const auto& channel : channels) {
          auto it = cumulative_.find(channel);
          const auto* stats = it != cumulative_.end() ? it->second.statisticsForServiceName(service) : nullptr;
          if (!stats) continue;
          messages += stats->deliveredMessageCount;
          addBytes(r, channel, stats->deliveredBytes);
        }
      }
    }
    r.recordCount = clampTo<std::uint32_t>(messages);
    env_.submit(r);
  }
  // Services that carried data outside every activity.
  std::set<std::string> listed;
  // Every label in the map counts, including activities that did not run in this session, so their
  // services are not reported separately.
  for (const auto& [label, services] : map) listed.insert(services.begin(), services.end());
  // A set, so that a service with data on several channels gets a single report covering them all.
  std::set<std::string> unassigned;
  for (const auto& [channel, collection] : cumulative_)
    for (const auto& [service, stats] : collection.statistics())
      if (stats.bytes >= 1 && !listed.contains(service)) unassigned.insert(service);
  for (const auto& service : unassigned) {
    // Duration, retries, error and dropout keep their zero defaults: those are tracked per
    // activity, not per service.
    PSDSyncReport r;
    r.activityName = "service-" + service;
    r.syncType = lastSyncType.value_or(0);
    std::int64_t messages = 0;
    for (const auto& channel : channels) {
      auto it = cumulative_.find(channel);
      const auto* stats = it != cumulative_.end() ? it->second.statisticsForServiceName(service) : nullptr;
      if (!stats) continue;
      messages += stats->deliveredMessageCount;
      addBytes(r, channel, stats->bytes);
    }
    r.recordCount = clampTo<std::uint32_t>(messages);
    env_.submit(r);
  }
}

// The keys must match those the constructor reads. The whole state is written each time, so a
// failed save is only logged and the next successful one makes up for it.
void PSDSchedulerOWDLogger::saveSessionState() {
  Dictionary root{{"sessionIdentifier", Value(sessionIdentifier_)},
                  {"sessionState", state_.toValue()},
                  {"cumulativeStatisticsCollections", collectionsToValue(cumulative_)},
                  {"segmentStartingStatisticsCollections", collectionsToValue(segmentStart_)}};
  auto bytes = platform::plist::encode(Value(std::move(root)), platform::plist::Format::Binary);
  // Replaced whole, but not flushed: after a power loss an older copy costs a metric, while a
  // flush at each activity's start and end would hold the disk the wrist's commits wait on.
  if (!bytes || !platform::files::writeAtomically(file_, *bytes, platform::files::DataProtection::None,
                                                  platform::files::Durability::Deferred)
                     .ok())
    owdLogger().error("Couldn't save session state to disk.");
}

void PSDSchedulerOWDLogger::clearSessionState() {
  // A failed removal does not stop the reset in memory. The leftover file would be loaded at the
  // next launch and its contents dropped once a session with a different identifier starts.
  if (auto removed = platform::files::removeItem(file_); !removed)
    owdLogger().error("PSDSchedulerOWDLogger - error clearing session state %{public}@", removed.error().description());
  state_ = PSDSchedulerOWDSessionState();
  cumulative_.clear();
  segmentStart_.clear();
  sessionIdentifier_.clear();
}

}  // namespace gorvand
