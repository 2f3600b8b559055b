// Remembers, per paired wrist device, whether its initial sync completed, at which switch
// index and migration index. It keeps this in the synced domain "com.orvek.pairedsync" of
// the device's pairing, caches it, records each device's migration count for the sync
// initiator's migration check, migrates once the state file of earlier releases, and
// serves the state over the initial-sync-state service, pushing a notice to every
// connected client when a completion is recorded.
//
// Everything lives on the store's serial queue. The two questions wait on it (never ask
// them from it); the recorder and the service queue their work.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/paired-sync/state/PSDRegistry.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/ipc/Listener.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

using platform::pairedsync::PSYDeviceSyncStateEntry;

inline constexpr const char* kHasCompletedInitialSyncKey = "hasCompletedInitialSync";
inline constexpr const char* kSyncSwitchIndexKey = "syncSwitchIndex";
inline constexpr const char* kMigrationCountKey = "migrationCount";
inline constexpr const char* kLegacySyncStateFileName = "syncState.state";

class PSDSyncStateManager : public platform::ipc::ListenerDelegate,
                            public std::enable_shared_from_this<PSDSyncStateManager> {
 public:
  struct Environment {
    std::shared_ptr<PSDRegistry> registry;
    std::filesystem::path storageDirectory;  // the coordinator's (for the legacy file); empty: not known yet
    std::string serviceName = platform::pairedsync::PSYInitialSyncStateMachServiceName;
    bool listen = true;
  };

  // The store gorvand made at its start (none before: a programming error, logged).
  static std::shared_ptr<PSDSyncStateManager> sharedSyncStateManager();
  static void setSharedSyncStateManager(const std::shared_ptr<PSDSyncStateManager>& made);
  // Migrates the legacy file, fills the cache for every paired device and, when asked,
  // opens the service.
  static std::shared_ptr<PSDSyncStateManager> create(Environment environment);
  ~PSDSyncStateManager() override;

  bool isSyncCompleteForPairingID(const std::string& pairingID);
  bool isInitialSyncCompleteForPairingID(const std::string& pairingID);
  void setSyncCompleteForPairingID(const std::string& pairingID, std::function<void()> block = {});
  std::optional<platform::SyncedDomainAccessor> domainAccessorForPairingID(const std::string& pairingID);
  std::filesystem::path syncStatePersistentURL() const;
  // Once the coordinator's storage directory is known: takes in the state file of earlier
  // releases found there.
  void migrateLegacySyncState(const std::filesystem::path& storageDirectory);
  // The answer of the service's request.
  platform::Dictionary deviceSyncStateEntries(const std::vector<std::string>& pairingIDs);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  std::size_t connectionCount();

  struct Private {};
  PSDSyncStateManager(Private, Environment environment);

  // The service each accepted connection exports.
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYSyncStateProviderHLN>> makeService(
      std::weak_ptr<PSDSyncStateManager> manager);

 private:
  PSYDeviceSyncStateEntry queueEntry(const std::string& pairingID);
  void queueRecordCompletion(const std::string& pairingID);
  void queueUpdateMigrationCounter(const PSDDeviceInfo& device);
  void loadLegacySyncStateAndMigrateIfNeeded();
  void setupListener();

  Environment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::map<std::string, PSYDeviceSyncStateEntry> cache_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> activeConnections_;
  std::shared_ptr<platform::ipc::Listener> listener_;
};

}  // namespace gorvand
