/*
 * Times sync sessions and their activities, sets the results as metrics counters, and writes
 * separate start and end events to the power log. Each scheduler update is turned into dates held
 * per entry name, with the session itself kept as one more entry next to its activities. An
 * entry's counters are computed once its end date is noted, from dates that may have been read
 * back from disk after a restart. A session start must come first, because it decides whether the
 * loaded dates are kept or dropped. Session completion is handled last, since it wipes the dates
 * everything else reads. The power log observer keeps no state and works from the session or
 * update it is handed.
 */
#include "daemons/paired-sync/metrics/PSDSchedulerTlmdLogger.h"

#include <cmath>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"

namespace gorvand {

using platform::Dictionary;
using platform::Value;
using platform::pairedsync::ActivityState;
using platform::pairedsync::SyncSessionState;

namespace {

const platform::log::Logger& tlmdLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "tlmd"); }

// These strings must match the keys passed to noteDate, and they are also the keys in the saved
// file. Changing one side alone makes hasDurationForActivity answer false.
const char* keyFor(PSDSchedulerTlmdSessionState::Milestone milestone) {
  return milestone == PSDSchedulerTlmdSessionState::SendComplete ? "sendCompleteDate" : "endDate";
}

void setCounter(const std::string& key, std::int64_t value) {
  platform::metrics::setScalar(key, value);
  tlmdLogger().log("Counter %{public}@ = %lld", key, value);
}

}  // namespace

// ---- session state -------------------------------------------------------------------

void PSDSchedulerTlmdSessionState::noteDate(const std::string& name, const char* key) {
  // Indexing creates an empty entry the first time a name is seen. The first-date rule below
  // covers send and end dates too, so a repeated call leaves the earlier date in place.
  auto& entry = state_[name];
  // Only the first date counts: a restarted activity is timed from its first start.
  if (!entry.contains(key)) entry[key] = platform::Date::now().unixTime();
}

void PSDSchedulerTlmdSessionState::noteActivityStarted(const std::string& name) { noteDate(name, "startDate"); }
void PSDSchedulerTlmdSessionState::noteActivityCompletedSending(const std::string& name) {
  noteDate(name, "sendCompleteDate");
}
void PSDSchedulerTlmdSessionState::noteActivityFinished(const std::string& name) { noteDate(name, "endDate"); }

// Looks up with find so that a query never adds an entry. An activity that has started but not
// reached the milestone answers false.
bool PSDSchedulerTlmdSessionState::hasDurationForActivity(const std::string& name, Milestone milestone) const {
  auto it = state_.find(name);
  return it != state_.end() && it->second.contains("startDate") && it->second.contains(keyFor(milestone));
}

double PSDSchedulerTlmdSessionState::durationForActivity(const std::string& name, Milestone milestone) const {
  // Both at() lookups below rely on this check; without it a missing entry or date would throw.
  if (!hasDurationForActivity(name, milestone)) return 0;
  const auto& entry = state_.at(name);
  // The dates are clock readings, so a clock set back in between could give a negative difference:
  // start 100 and end 97 yield 0, not -3.
  return std::max(0.0, entry.at(keyFor(milestone)) - entry.at("startDate"));
}

// Builds the nested form that fromValue reads back, for example sessionIdentifier "S1" and
// sessionState {"a": {"startDate": 1800000000}}. The key names in the two methods have to stay
// equal.
Value PSDSchedulerTlmdSessionState::toValue() const {
  Dictionary entries;
  for (const auto& [name, dates] : state_) {
    Dictionary d;
    for (const auto& [key, seconds] : dates) d.set(key, Value(seconds));
    entries.set(name, Value(std::move(d)));
  }
  Dictionary root;
  root.set("sessionIdentifier", Value(sessionIdentifier_));
  root.set("sessionState", Value(std::move(entries)));
  return Value(std::move(root));
}

// Accepts whatever part of the saved value has the expected shape. A root that is no dictionary
// gives an empty state, while a missing sessionState still keeps the identifier but has no dates.
PSDSchedulerTlmdSessionState PSDSchedulerTlmdSessionState::fromValue(const Value& value) {
  PSDSchedulerTlmdSessionState s;
  const Dictionary* root = value.asDictionary();
  if (!root) return s;
  if (const Value* id = root->find("sessionIdentifier"); id && id->asString()) s.sessionIdentifier_ = *id->asString();
  const Value* entries = root->find("sessionState");
  if (!entries || !entries->asDictionary()) {
    tlmdLogger().error("Failed unarchiving PSDSchedulerTlmdSessionState");
    return s;
  }
  for (const auto& [name, d] : *entries->asDictionary()) {
    // A malformed entry or a date that is not a number is skipped on its own, so the other entries
    // survive.
    if (!d.asDictionary()) continue;
    for (const auto& [key, seconds] : *d.asDictionary())
      if (auto v = seconds.asDouble()) s.state_[name][key] = *v;
  }
  return s;
}

// ---- counters ------------------------------------------------------------------------

const std::vector<std::int32_t>& PSDSchedulerTlmdLogger::activityBins() {
  // Upper edges in seconds. They must stay in ascending order, because binNameForDuration stops at
  // the first edge above the duration. The names built from them become part of the counter keys.
  static const std::vector<std::int32_t> bins = {2, 5, 10, 20, 40, 60, 120, 300};
  return bins;
}

const std::vector<std::int32_t>& PSDSchedulerTlmdLogger::sessionBins() {
  static const std::vector<std::int32_t> bins = {60,   120,  180,  240,  300,  600,  900,  1200, 1500,
                                                 1800, 2100, 2400, 2700, 3000, 3300, 3600, 7200, 18000};
  return bins;
}

// Finds the first edge greater than the duration, so a bucket includes its lower edge and excludes
// its upper one. With the activity bins, 7 passes 2 and 5, stops at 10 and gives "5-10". A
// duration equal to the last edge falls through the loop, so 300 gives ">300". The list must not
// be empty, because the last line reads its back element.
std::string PSDSchedulerTlmdLogger::binNameForDuration(double seconds, const std::vector<std::int32_t>& bins) {
  for (std::size_t i = 0; i < bins.size(); ++i) {
    if (seconds < bins[i]) {
      if (i == 0) return "<" + std::to_string(bins[0]);
      return std::to_string(bins[i - 1]) + "-" + std::to_string(bins[i]);
    }
  }
  return ">" + std::to_string(bins.back());
}

PSDSchedulerTlmdLogger::PSDSchedulerTlmdLogger(std::filesystem::path sessionStateURL) : url_(std::move(sessionStateURL)) {
  auto data = platform::files::readFile(url_);
  std::optional<Value> plist;
  if (data) {
    if (auto decoded = platform::plist::decode(*data)) plist = *decoded;
  }
  // A file that can't be read and one that can't be decoded end up here alike. The state stays
  // empty, with an empty identifier, and the next session start fills it.
  if (!plist) {
    tlmdLogger().log("No PSDSchedulerTlmdSessionState at %{public}@.  Creating a new one.", url_.string());
    return;
  }
  tlmdLogger().log("Succeeded at unarchiving PSDSchedulerTlmdSessionState");
  state_ = PSDSchedulerTlmdSessionState::fromValue(*plist);
}

// A failed encode or write is only logged. The dates in memory stay valid, so this process can
// still set its counters; just a later restart would miss them.
void PSDSchedulerTlmdLogger::saveSessionState() {
  auto bytes = platform::plist::encode(state_.toValue(), platform::plist::Format::Binary);
  // Replaced whole, but not flushed: it is saved on the scheduler's queue between one
  // activity's end and the next one's start, and after a power loss an older copy costs
  // only a counter.
  if (!bytes || !platform::files::writeAtomically(url_, *bytes, platform::files::DataProtection::None,
                                                  platform::files::Durability::Deferred)
                     .ok())
    tlmdLogger().error("Couldn't save session state to disk.");
}

// Resets the memory even when the file can't be removed. A file left behind still carries its
// session's identifier, so its dates are dropped when a different session starts.
void PSDSchedulerTlmdLogger::clearSessionState() {
  if (auto removed = platform::files::removeItem(url_); !removed)
    tlmdLogger().error("PSDSchedulerTlmdLogger - error clearing session state %{public}@", removed.error().description());
  state_ = PSDSchedulerTlmdSessionState();
}

void PSDSchedulerTlmdLogger::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  if (state_.sessionIdentifier() != session.sessionIdentifier) {
    // What is saved belongs to a session that never completed; it must not time this one.
    state_ = PSDSchedulerTlmdSessionState();
    // Has to follow the reset, which also empties the identifier.
    state_.setSessionIdentifier(session.sessionIdentifier);
  }
  // For a resumed session this changes nothing, as its start date is already there. For a new one
  // it notes the current time, and saving right away lets a restart find it.
  state_.noteActivityStarted(kSessionEntryName);
  saveSessionState();
}

// The order of the steps matters. Send dates are noted before completed activities are handled, so
// an activity that finishes sending and ends in the same update still gets its SendTime counters.
// The session comes last, after its activities have been logged.
void PSDSchedulerTlmdLogger::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  for (const auto& activity : update.newlyRunningActivities()) {
    state_.noteActivityStarted(activity.label());
    saveSessionState();
  }
  for (const auto& activity : update.changedActivities()) {
    const auto* old = update.originalSession ? update.originalSession->activityForLabel(activity.label()) : nullptr;
    // Reacts only to the change from not finished to finished. Without an original session, or
    // with a label it doesn't know, the activity counts as not finished before.
    if ((!old || !old->finishedSending) && activity.finishedSending) state_.noteActivityCompletedSending(activity.label());
  }
  for (const auto& activity : update.newlyCompletedActivities()) {
    // The end date must be noted first, or logDurationForActivity finds no duration and only logs
    // an error.
    state_.noteActivityFinished(activity.label());
    logDurationForActivity(activity.label(), activityBins());
    saveSessionState();
  }
  if (update.didUpdateCompleteSyncSession()) {
    state_.noteActivityFinished(kSessionEntryName);
    logDurationForActivity(kSessionEntryName, sessionBins());
    saveSessionState();
    // Comes after the logging, which still reads the dates this call erases.
    clearSessionState();
  }
}

// Sets the counters for one entry whose end date is noted. For 7.2 seconds the duration is rounded
// up to 8, while the bucket is chosen from the unrounded value: 1.5 seconds is reported as
// duration 2 but falls in "<2".
void PSDSchedulerTlmdLogger::logDurationForActivity(const std::string& name, const std::vector<std::int32_t>& bins) {
  const std::string key = "pairedsync." + name;
  if (!state_.hasDurationForActivity(name, PSDSchedulerTlmdSessionState::End)) {
    tlmdLogger().error("PSDSchedulerTlmdLogger - asked to log duration for activity %{public}@ but didn't have one.", name);
    return;
  }
  const double d = state_.durationForActivity(name, PSDSchedulerTlmdSessionState::End);
  setCounter(key + ".SyncTime.duration", static_cast<std::int64_t>(std::ceil(d)));
  setCounter(key + ".SyncTime.activityCount", 1);
  setCounter(key + ".SyncTime.distribution." + binNameForDuration(d, bins), 1);
  // A missing send date is a normal case, logged without an error. The session entry is given only
  // start and end dates, so it stops here.
  if (!state_.hasDurationForActivity(name, PSDSchedulerTlmdSessionState::SendComplete)) {
    tlmdLogger().log("PSDSchedulerTlmdLogger - no duration for sending complete milestone for activity %{public}@", name);
    return;
  }
  // Measured from the same start as SyncTime, so the send time is a part of the sync time and not
  // added to it.
  const double s = state_.durationForActivity(name, PSDSchedulerTlmdSessionState::SendComplete);
  setCounter(key + ".SendTime.duration", static_cast<std::int64_t>(std::ceil(s)));
  setCounter(key + ".SendTime.activityCount", 1);
}

// ---- power log -----------------------------------------------------------------------

void PSDSchedulerPowerLogger::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  // Counts the work still to do: a session resumed with one of three activities ended reports 2.
  std::uint64_t count = 0;
  for (const auto& a : session.activities)
    if (a.activityState != ActivityState::Ended) ++count;
  Dictionary values{{"state", Value("start")}, {"activityCount", Value(count)}};
  // The key is present only for a session that is already running when it starts here; otherwise
  // it is left out, not set to false.
  if (session.syncSessionState == SyncSessionState::Running) values.set("resuming", Value(true));
  platform::metrics::logPowerEvent(kPowerLogAgent, "InitialSync", std::move(values));
}

void PSDSchedulerPowerLogger::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  for (const auto& a : update.newlyRunningActivities())
    platform::metrics::logPowerEvent(kPowerLogAgent, "InitialSyncActivity",
                                     Dictionary{{"state", Value("start")}, {"activity", Value(a.label())}});
  for (const auto& a : update.newlyCompletedActivities()) {
    // Success means only that the ended activity carries no error.
    Dictionary values{{"state", Value("end")}, {"success", Value(!a.error.has_value())}};
    // Only a description the error carries; the generic sentence says nothing.
    if (a.error) {
      if (const std::string* text = a.error->userInfo().get(platform::kLocalizedDescriptionKey).asString())
        values.set("error", Value(*text));
    }
    platform::metrics::logPowerEvent(kPowerLogAgent, "InitialSyncActivity", std::move(values));
  }
  if (update.didUpdateCompleteSyncSession())
    platform::metrics::logPowerEvent(kPowerLogAgent, "InitialSync", Dictionary{{"state", Value("end")}});
}

}  // namespace gorvand
