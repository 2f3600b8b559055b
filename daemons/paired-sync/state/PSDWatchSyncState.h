// What others can see of a running sync session:
// - PSDWatchSyncStateObserver mirrors each session update to the wrist device as two
//   records in the synced domain "com.orvek.pairedsync" of the session's device:
//   "PSYWatchSyncState" (label, percent, progress state) and "PSYWatchSyncClientState"
//   (session state and type, active and completed labels). Only a record that changed is
//   written and copied to the wrist device.
// - PSDSyncSessionObserver serves one progress-service client: check-in, the current
//   session with the set of synced devices, and a feed of starts, updates and clears, all
//   sent from its own queue in scheduler order. A client without the
//   "com.orvek.pairedsync.progressObserver" entitlement gets only refusals.
// - KeepAliveManager keeps the marker file that makes the launch service relaunch the
//   daemon while a sync is needed or running. Called from one queue only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "daemons/paired-sync/state/PSDRegistry.h"
#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

enum class PSYWatchProgressState : std::uint64_t { Unknown = 0, Inactive = 1, Active = 2, Complete = 3 };
enum class PSYWatchSessionType : std::uint64_t { Full = 0, Reunion = 1 };

inline constexpr const char* kWatchSyncStateKey = "PSYWatchSyncState";
inline constexpr const char* kWatchSyncClientStateKey = "PSYWatchSyncClientState";
inline constexpr const char* kProgressServiceName = "com.orvek.gorvand.progress";
inline constexpr const char* kProgressObserverEntitlement = "com.orvek.pairedsync.progressObserver";

PSYWatchProgressState watchProgressStateFor(platform::pairedsync::SyncSessionState state);

struct PSYWatchSyncState {
  std::optional<std::string> activityLabel;
  std::int64_t globalProgress = 0;
  PSYWatchProgressState syncProgressState = PSYWatchProgressState::Unknown;
  std::uint64_t version = 1;

  platform::Value plistRepresentation() const;
  static PSYWatchSyncState initWithPlistRepresentation(const platform::Value& plist);
  // The version takes no part, as in the records the wrist device compares.
  bool operator==(const PSYWatchSyncState& other) const {
    return activityLabel == other.activityLabel && globalProgress == other.globalProgress &&
           syncProgressState == other.syncProgressState;
  }
};

struct PSYWatchSyncClientState {
  bool migrationSync = false;
  // None stands for "no labels": an empty list is stored as none.
  std::optional<std::vector<std::string>> activeActivityLabels;
  std::optional<std::vector<std::string>> completedActivityLabels;
  PSYWatchProgressState syncSessionState = PSYWatchProgressState::Unknown;
  PSYWatchSessionType syncSessionType = PSYWatchSessionType::Full;
  std::uint64_t version = 1;

  platform::Value plistRepresentation() const;
  static PSYWatchSyncClientState initWithPlistRepresentation(const platform::Value& plist);
  bool operator==(const PSYWatchSyncClientState& other) const {
    return syncSessionState == other.syncSessionState && syncSessionType == other.syncSessionType &&
           migrationSync == other.migrationSync && activeActivityLabels == other.activeActivityLabels &&
           completedActivityLabels == other.completedActivityLabels;
  }
};

PSYWatchSyncState watchSyncStateFromSyncSession(const PSYSyncSession& session);
PSYWatchSyncClientState watchSyncClientStateFromSyncSession(const PSYSyncSession& session);

class PSDWatchSyncStateObserver : public PSDSchedulerObserver {
 public:
  // The synced domain of a pairing; none when it has no pairing data store.
  using DomainFor = std::function<std::optional<platform::SyncedDomainAccessor>(const std::string& pairingID)>;
  // Asks the synced-preferences service to copy these keys of the domain to the wrist device.
  using CopyKeys = std::function<void(const platform::SyncedDomainAccessor&, const std::vector<std::string>& keys)>;

  PSDWatchSyncStateObserver(DomainFor domainFor, CopyKeys copyKeys);
  // The daemon's: the sync state store's domains; the keys go to the wrist device through
  // the synced-preferences service (platform/prefsync), which keeps them until the device
  // acknowledges them.
  static std::shared_ptr<PSDWatchSyncStateObserver> standard(std::shared_ptr<PSDSyncStateManager> store);

  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;

 private:
  DomainFor domainFor_;
  CopyKeys copyKeys_;
  std::optional<PSYWatchSyncState> syncState_;
  std::optional<PSYWatchSyncClientState> syncClientState_;
};

class PSDSyncSessionObserver : public PSDSchedulerObserver,
                               public std::enable_shared_from_this<PSDSyncSessionObserver> {
 public:
  // What goes to the client: the session as it starts, changes and ends.
  using ObserverClient = platform::ipc::Client<platform::pairedsync::PSYSyncSessionObserverHLN>;
  using Provider = platform::pairedsync::PSYSyncSessionProviderHLN;
  // The pairing IDs of the paired devices whose sync completed.
  using SyncedDevices = std::function<std::set<std::string>()>;

  // Made for each accepted connection of the progress service; registers with the
  // scheduler when the client is entitled.
  static std::shared_ptr<PSDSyncSessionObserver> attach(const std::shared_ptr<platform::ipc::Connection>& connection,
                                                        std::shared_ptr<PSDScheduler> scheduler,
                                                        SyncedDevices syncedDevices);
  // `currentSession` is the scheduler's session now (it waits on the scheduler's queue).
  using CurrentSession = std::function<std::optional<PSYSyncSession>()>;
  PSDSyncSessionObserver(bool entitled, std::int64_t pid, CurrentSession currentSession, ObserverClient client,
                         SyncedDevices syncedDevices);

  // The service a progress connection exports; it keeps the observer alive while the
  // connection exports it.
  static std::shared_ptr<platform::ipc::Service<Provider>> makeService(std::shared_ptr<PSDSyncSessionObserver> observer);

  // Each answers through `reply`: check-in with whether the client is entitled; the
  // request with the session (or none), the synced pairing IDs (or none) and an error
  // (or none).
  void checkin(std::function<void(bool)> reply);
  using ActiveSessionReply = std::function<void(std::optional<platform::Dictionary> session,
                                                std::optional<std::vector<std::string>> synced,
                                                std::optional<platform::Error> error)>;
  void requestActiveSyncSession(ActiveSessionReply reply);

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                    std::function<void()> block) override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  void remember(const std::optional<PSYSyncSession>& session);

  const bool entitled_;
  const std::int64_t pid_;
  CurrentSession currentSession_;
  ObserverClient client_;
  SyncedDevices syncedDevices_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // queue_ only.
  std::optional<PSYSyncSession> lastSentSession_;
};

class KeepAliveManager {
 public:
  static std::filesystem::path path();
  static void createPathFile();
  static void deletePathFile();
  // Tests start each case from "not known to be deleted".
  static void resetForTesting();
};

}  // namespace gorvand
