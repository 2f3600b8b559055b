// The paired-sync client library: the records that the sync coordinator, the sync
// services and the registry daemon exchange, the names they meet by and the interfaces
// of the coordinator's and the sync services' inter-process services.
//
// Records are immutable values: a change makes a new record. They cross processes and
// go into archives in their dictionary form (toValue / fromValue); fromValue refuses a
// dictionary that does not have the record's shape rather than guessing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::pairedsync {

enum class SyncSessionType : std::uint64_t { Initial = 0, Reunion = 1, Migration = 2 };
enum class SyncSessionState : std::uint64_t { NotStarted = 0, Running = 1, Complete = 2 };
enum class ActivityState : std::uint64_t { NotStarted = 0, Running = 1, Ended = 2 };

// ---- names ---------------------------------------------------------------------------
inline constexpr const char* PSYDaemonDidLaunchKarstNotification = "com.orvek.pairedsync.daemonDidLaunch";
inline constexpr const char* PSYDeviceSyncDidCompleteKarstNotification = "com.orvek.pairedsync.deviceSyncDidComplete";
inline constexpr const char* PSYLastSyncSwitchIDNotification = "com.orvek.pairedsync.lastSyncSwitchID";
inline constexpr const char* PSYInitialSyncStateMachServiceName = "com.orvek.pairedsync.initialsyncstate";
inline constexpr const char* PSYRerovoRoroDomainName = "com.orvek.pairedsync";
inline constexpr const char* PSYPairingIDMigrationCountDictionaryKey = "pairingIDMigrationCountDictionary";

// ---- errors --------------------------------------------------------------------------
inline constexpr const char* PSYErrorDomain = "com.orvek.pairedsync.error";
enum PSYErrorCode : std::int64_t {
  PSYErrorTimedOut = 2,            // an activity timed out while the link stayed up
  PSYErrorMissingEntitlement = 3,  // the caller lacks the service's entitlement
  PSYErrorTimedOutWithDropout = 4, // an activity timed out after the link dropped
  PSYErrorDiskFull = 5,            // a sync service could not keep what it synced: no room on disk
};
Error PSYErrorForCode(std::int64_t code);

// What a sync service reports when `error` ended its part of a session: PSYErrorDiskFull,
// with `error` as its underlying error, when a file system holding one of `where` has no
// room left (whatever the write that failed made of it); otherwise `error` itself.
Error PSYErrorNotingDiskFull(const Error& error, const std::vector<std::filesystem::path>& where);
// Whether the file system holding `path` (or its nearest existing folder) has no room left.
bool PSYFileSystemIsFull(const std::filesystem::path& path);

// Why a session did not sync everything, as the phone tells its user: a session whose
// activities all ended without an error has none.
enum class PSYSyncFailureReason : std::uint64_t { None = 0, DiskFull = 1, Other = 2 };
// Of one activity's error: DiskFull when it, or an error under it, is PSYErrorDiskFull.
PSYSyncFailureReason PSYSyncFailureReasonOfError(const std::optional<Error>& error);

// ---- records -------------------------------------------------------------------------

// One registered sync service, as its file in the client-list directory describes it.
struct PSYActivityInfo {
  std::string label;
  std::string machServiceName;
  std::optional<double> timeoutSeconds;
  // The session types it takes part in; none given means initial and migration.
  std::optional<std::vector<std::uint64_t>> sessionTypes;
  std::string rearholdPrelaunchBundleIdentifier;

  // Keys "label" and "machServiceName" (non-empty strings, required), "timeoutSeconds"
  // (number), "sessionTypes" (array of integers), "rearholdPrelaunchBundleIdentifier".
  static std::optional<PSYActivityInfo> activityWithPlist(const Value& plist);
  Value toValue() const;
  static std::optional<PSYActivityInfo> fromValue(const Value& value);
  bool operator==(const PSYActivityInfo&) const = default;
};

struct PSYSyncSessionActivity {
  PSYActivityInfo activityInfo;
  float progress = 0;
  std::optional<Error> error;
  ActivityState activityState = ActivityState::NotStarted;
  bool finishedSending = false;
  // What the service said it has to send in this session, in bytes; 0 when it did not say.
  std::uint64_t toSend = 0;
  std::uint64_t interruptionCount = 0;
  std::uint64_t startDropoutCount = 0;
  bool sawADropout = false;

  const std::string& label() const { return activityInfo.label; }
  PSYSyncSessionActivity syncSessionActivityByUpdatingProgress(float newProgress) const;
  Value toValue() const;
  static std::optional<PSYSyncSessionActivity> fromValue(const Value& value);
  bool operator==(const PSYSyncSessionActivity&) const = default;
};

struct PSYSyncSession {
  std::string pairingIdentifier;
  std::uint64_t switchIndex = 0;
  std::string sessionIdentifier;
  SyncSessionType syncSessionType = SyncSessionType::Initial;
  bool supportsMigrationSync = false;
  std::vector<PSYSyncSessionActivity> activities;
  SyncSessionState syncSessionState = SyncSessionState::NotStarted;

  std::vector<PSYSyncSessionActivity> incompleteActivities() const;
  std::vector<PSYSyncSessionActivity> completedActivities() const;
  const PSYSyncSessionActivity* firstIncompleteActivity() const;
  const PSYSyncSessionActivity* activityForLabel(const std::string& label) const;
  // Progress of the activities (ended ones count as 1), each weighted by what it has to
  // send; one that did not say weighs as the mean of those that did (all alike when none
  // did); 1 with none.
  double sessionProgress() const;
  // Why the session's activities failed: DiskFull when any of them failed for want of room
  // (the one thing the user can mend), Other when some failed otherwise, None when none did.
  PSYSyncFailureReason failureReason() const;

  PSYSyncSession syncSessionByUpdatingSyncSessionState(SyncSessionState state) const;
  // Replaces the records with the same labels; none when a label is not in the session.
  std::optional<PSYSyncSession> syncSessionByUpdatingActivities(
      const std::vector<PSYSyncSessionActivity>& updated) const;

  Value toValue() const;
  static std::optional<PSYSyncSession> fromValue(const Value& value);
  bool operator==(const PSYSyncSession&) const = default;
};

struct PSYSyncSessionUpdate {
  std::optional<PSYSyncSession> originalSession;
  PSYSyncSession updatedSession;

  bool didUpdateCompleteSyncSession() const;
  // Activities running now that were not running before.
  std::vector<PSYSyncSessionActivity> newlyRunningActivities() const;
  // Activities whose record differs from before.
  std::vector<PSYSyncSessionActivity> changedActivities() const;
  // Activities ended now that had not ended before.
  std::vector<PSYSyncSessionActivity> newlyCompletedActivities() const;
};

struct PSYSyncOptions {
  bool dryRun = false;
  Value testInput;
  Value jobs;
  std::string pairingIdentifier;
  std::string sessionIdentifier;
  SyncSessionType syncSessionType = SyncSessionType::Initial;

  Value toValue() const;
  static std::optional<PSYSyncOptions> fromValue(const Value& value);
};

struct PSYDeviceSyncStateEntry {
  static constexpr std::uint64_t kCompleted = 3;
  static constexpr std::uint64_t kNotCompleted = 4;
  std::string pairingID;
  std::uint64_t initialSyncState = kNotCompleted;
  std::uint64_t syncSwitchIndex = 0;
  std::uint64_t migrationIndex = 0;

  bool hasCompletedSync() const { return initialSyncState == kCompleted; }
  bool hasCompletedInitialSync() const { return hasCompletedSync(); }
  Value toValue() const;
  static std::optional<PSYDeviceSyncStateEntry> fromValue(const Value& value);
  bool operator==(const PSYDeviceSyncStateEntry&) const = default;
};

// ---- the client-list directory -------------------------------------------------------

// Where every sync service registers its description: one property list per service.
std::filesystem::path PSYGetClientListDirectory();
// The labels in the order sessions should run them; labels not listed go last.
std::vector<std::string> PSYGetPreferredActivityOrdering();

// ---- services -------------------------------------------------------------------------
// Each service is one typed definition (platform/ipc/Service.h): the side that serves it
// and the side that calls it are both made from it.

namespace psy_ipc {
template <class... R>
using Returns = ipc::Returns<R...>;
using OneWay = ipc::OneWay;
template <class Shape, class... A>
using Method = ipc::Method<Shape, A...>;
}  // namespace psy_ipc

// A sync service's own service: the options' dictionary, answered with (success, error
// or none). Only the coordinator begins or aborts a service's session: any other caller
// is answered NotEntitled before its request reaches the service.
inline constexpr const char* kPSYCoordinatorEntitlement = "com.orvek.pairedsync.coordinator";
struct PSYActivityHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.activity";
  static constexpr psy_ipc::Method<psy_ipc::Returns<bool, std::optional<Error>>, Dictionary> kBeginSyncWithOptions{
      "beginSyncWithOptions", kPSYCoordinatorEntitlement};
  static constexpr psy_ipc::Method<psy_ipc::Returns<bool, std::optional<Error>>> kAbortSync{
      "abortSync", kPSYCoordinatorEntitlement};
  static constexpr auto kMethods = std::tuple(kBeginSyncWithOptions, kAbortSync);
};
// What the coordinator exports to a sync service on the same connection, both one way.
struct PSYActivityProgressHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.activityProgress";
  static constexpr psy_ipc::Method<psy_ipc::OneWay> kActivityDidCompleteSending{"activityDidCompleteSending"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay, double> kActivityDidUpdateProgress{"activityDidUpdateProgress"};
  // The bytes the service has to send in this session, so that its share of the session's
  // progress is its share of the work.
  static constexpr psy_ipc::Method<psy_ipc::OneWay, std::uint64_t> kActivityWillSend{"activityWillSend"};
  static constexpr auto kMethods =
      std::tuple(kActivityDidCompleteSending, kActivityDidUpdateProgress, kActivityWillSend);
};

// The initial-sync-state service of the coordinator (PSYInitialSyncStateMachServiceName),
// for callers granted kPSYSyncStateEntitlement: the entries of the pairing IDs, as one
// dictionary from each ID to its entry's dictionary form.
inline constexpr const char* kPSYSyncStateEntitlement = "com.orvek.pairedsync.syncstate";
struct PSYSyncStateProviderHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.syncStateProvider";
  static constexpr psy_ipc::Method<psy_ipc::Returns<Dictionary>, std::vector<std::string>>
      kRequestDeviceSyncStateEntriesForPairingIDs{"requestDeviceSyncStateEntriesForPairingIDs"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay> kRegisterSyncStateObserverIfNeeded{
      "registerSyncStateObserverIfNeeded"};
  static constexpr auto kMethods = std::tuple(kRequestDeviceSyncStateEntriesForPairingIDs,
                                              kRegisterSyncStateObserverIfNeeded);
};
// What a client of that service exports, one way.
struct PSYSyncStateObserverHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.syncStateObserver";
  static constexpr psy_ipc::Method<psy_ipc::OneWay, std::string> kDidUpdateSyncForPairingID{
      "didUpdateSyncForPairingID"};
  static constexpr auto kMethods = std::tuple(kDidUpdateSyncForPairingID);
};

// The coordinator's progress service (PSYSyncSessionProgressMachServiceName, for callers
// granted kPSYProgressObserverEntitlement): "checkin" answered with one boolean;
// "requestActiveSyncSession" answered with the session's dictionary or none, the synced
// pairing IDs or none, and an error or none.
inline constexpr const char* PSYSyncSessionProgressMachServiceName = "com.orvek.gorvand.progress";
inline constexpr const char* kPSYProgressObserverEntitlement = "com.orvek.pairedsync.progressObserver";
struct PSYSyncSessionProviderHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.syncSessionProvider";
  static constexpr psy_ipc::Method<psy_ipc::Returns<bool>> kCheckin{"checkin"};
  static constexpr psy_ipc::Method<psy_ipc::Returns<std::optional<Dictionary>, std::optional<std::vector<std::string>>,
                                                    std::optional<Error>>>
      kRequestActiveSyncSession{"requestActiveSyncSession"};
  static constexpr auto kMethods = std::tuple(kCheckin, kRequestActiveSyncSession);
};
// What a progress client exports, all one way, each with a session's dictionary or none.
struct PSYSyncSessionObserverHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.syncSessionObserver";
  static constexpr psy_ipc::Method<psy_ipc::OneWay, Dictionary> kSyncSessionWillStart{"syncSessionWillStart"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay, std::optional<Dictionary>> kUpdateSyncSession{"updateSyncSession"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay, std::optional<Dictionary>> kInvalidateSyncSession{
      "invalidateSyncSession"};
  static constexpr auto kMethods = std::tuple(kSyncSessionWillStart, kUpdateSyncSession, kInvalidateSyncSession);
};

// The coordinator's tool service ("com.orvek.gorvand.tool", entitlement
// "com.orvek.pairedsync.tool").
struct PSYToolInterfaceHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.tool";
  // () -> (the activities' description dictionaries, in order)
  static constexpr psy_ipc::Method<psy_ipc::Returns<std::vector<Dictionary>>> kGetOrderedActivityInfos{
      "getOrderedActivityInfos"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay> kCancelSyncSession{"cancelSyncSession"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay> kClearCurrentResumeContext{"clearCurrentResumeContext"};
  static constexpr psy_ipc::Method<psy_ipc::OneWay, Dictionary> kStartSyncWithOptions{"startSyncWithOptions"};
  static constexpr auto kMethods =
      std::tuple(kGetOrderedActivityInfos, kCancelSyncSession, kClearCurrentResumeContext, kStartSyncWithOptions);
};
// The client service ("com.orvek.gorvand.connection", entitlement
// "com.orvek.pairedsync.client").
struct PSYConnectionHLN {
  static constexpr const char* kInterfaceName = "com.orvek.pairedsync.connection";
  static constexpr psy_ipc::Method<psy_ipc::OneWay, Dictionary> kStartSyncWithOptions{"startSyncWithOptions"};
  static constexpr auto kMethods = std::tuple(kStartSyncWithOptions);
};

}  // namespace platform::pairedsync
