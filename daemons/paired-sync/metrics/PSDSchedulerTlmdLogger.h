// Two scheduler observers that time sync sessions for platform services:
// - PSDSchedulerTlmdLogger sets counters "pairedsync.<entry>.SyncTime.*" and ".SendTime.*"
//   for every activity and for the session ("initialSyncSession"), with a duration bucket.
//   Its first-start, send-complete and end dates are kept in "tlmdLogger.dat" so that a
//   session resumed after a restart is timed from its first start.
// - PSDSchedulerPowerLogger records "InitialSync" and "InitialSyncActivity" start and end
//   events (agent 43) in the power log.
//
// The saved dates belong to one session: a session with another identifier starts from
// nothing, so a cancelled session's dates never reach the next one's counters. Both
// observers run on the scheduler's queue.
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
#include "platform/base/Value.h"

namespace gorvand {

inline constexpr const char* kSessionEntryName = "initialSyncSession";
inline constexpr std::int64_t kPowerLogAgent = 43;

class PSDSchedulerTlmdSessionState {
 public:
  enum Milestone : std::uint64_t { SendComplete = 0, End = 1 };

  void noteActivityStarted(const std::string& name);
  void noteActivityCompletedSending(const std::string& name);
  void noteActivityFinished(const std::string& name);
  bool hasDurationForActivity(const std::string& name, Milestone milestone) const;
  // Seconds from the first start to the milestone, never below 0; 0 without both dates.
  double durationForActivity(const std::string& name, Milestone milestone) const;

  // The session the dates belong to.
  const std::string& sessionIdentifier() const { return sessionIdentifier_; }
  void setSessionIdentifier(std::string id) { sessionIdentifier_ = std::move(id); }

  platform::Value toValue() const;
  static PSDSchedulerTlmdSessionState fromValue(const platform::Value& value);

 private:
  void noteDate(const std::string& name, const char* key);
  std::string sessionIdentifier_;
  // entry -> key -> seconds since the Unix epoch
  std::map<std::string, std::map<std::string, double>> state_;
};

class PSDSchedulerTlmdLogger : public PSDSchedulerObserver {
 public:
  static const std::vector<std::int32_t>& activityBins();
  static const std::vector<std::int32_t>& sessionBins();

  // Reads the saved state (an unreadable or missing file gives an empty one).
  explicit PSDSchedulerTlmdLogger(std::filesystem::path sessionStateURL);

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;

  static std::string binNameForDuration(double seconds, const std::vector<std::int32_t>& bins);
  const PSDSchedulerTlmdSessionState& sessionState() const { return state_; }

 private:
  void logDurationForActivity(const std::string& name, const std::vector<std::int32_t>& bins);
  void saveSessionState();
  void clearSessionState();

  std::filesystem::path url_;
  PSDSchedulerTlmdSessionState state_;
};

class PSDSchedulerPowerLogger : public PSDSchedulerObserver {
 public:
  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;
};

}  // namespace gorvand
