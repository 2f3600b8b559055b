// vorlind's central object: the backups of paired wrist devices, served over the named
// service "com.orvek.veskbackup" (platform/backup/ZBManager.h) to entitled clients.
//
// Contract:
// - Requests with a missing identifier are answered at once with kZBErrorInvalidParameters;
//   every other request is queued on the one serial work queue and answered from there, in
//   arrival order.
// - A create captures the device's synced domains (less the exclusion list) into
//   "Local", the synced-preferences backup folder into "Remote" and the face picture, and
//   is in the index only once all of it is on disk.
// - A restore reads and checks everything it will write (every domain file of the backup,
//   every domain name, a staged copy of the folder) before it touches the target, so a
//   damaged backup leaves the target as it was.
// - Domain names are single plain path components everywhere; others are refused.
// - Preference values are logged as private.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "daemons/backup/daemon/ZBBackupIndexManager.h"
#include "daemons/backup/daemon/ZBExclusionListManager.h"
#include "platform/backup/ZBManager.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/MemoryPressure.h"
#include "platform/watchface/ZTKSelectedFaceSnapshotProvider.h"

namespace vorlind {

// A paired device as the registry describes it.
struct ZBDevice {
  platform::Uuid pairingID;
  platform::Dictionary properties;
};

class ZBServer : public std::enable_shared_from_this<ZBServer>, public platform::ipc::ListenerDelegate {
 public:
  struct Environment {
    std::function<std::vector<ZBDevice>()> devices;
    std::function<std::shared_ptr<platform::watchface::ZTKLibrarySelectedFaceSnapshotProvider>(
        const platform::Uuid&, const std::filesystem::path&)>
        snapshotProvider;
    std::function<bool()> diagnosticsSubmissionAllowed;
    std::function<bool()> locationServicesEnabled;

    // The registry's devices and the face library's snapshots (vorlind's main).
    static Environment production();
  };

  using Service = platform::ipc::Service<platform::backup::ZBServerInterface>;

  static std::shared_ptr<ZBServer> create(Environment environment);
  void start();
  static std::shared_ptr<Service> makeService(std::weak_ptr<ZBServer> server);
  bool shouldAcceptNewConnection(platform::ipc::Listener&,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  // The flows, run on the work queue (tests call them directly).
  platform::Result<platform::backup::ZBBackup> createBackup(const platform::Uuid& pairingID);
  std::optional<platform::Error> restoreFromBackupID(const platform::Uuid& backupID, const platform::Uuid& pairingID);
  std::optional<platform::Error> restoreFromPairingID(const platform::Uuid& existing, const platform::Uuid& pairingID);
  std::optional<platform::Error> deleteBackupID(const platform::Uuid& backupID);
  std::vector<platform::backup::ZBBackup> listBackups() { return index_.allBackups(); }
  // A memory warning (the system's warning and critical levels reach it on the work queue
  // once start() ran): the caches go when the previous warning is more than 10 s old.
  void didReceiveMemoryWarning(double now);

  const std::shared_ptr<platform::dispatch::Queue>& workQueue() const { return workQueue_; }
  ZBBackupIndexManager& index() { return index_; }

  struct Private {};
  ZBServer(Private, Environment environment);

 private:
  std::optional<ZBDevice> retrieveKivraWithPairingID(const platform::Uuid& pairingID) const;
  struct PairedStore {
    ZBDevice device;
    std::filesystem::path store;
  };
  // The paired device of the ID and its pairing data store, or the error the request fails
  // with (logged; `which` names the device in the log line).
  platform::Result<PairedStore> pairedStoreFor(const platform::Uuid& pairingID, const char* which) const;

  Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> workQueue_;
  ZBBackupIndexManager index_;
  ZBExclusionListManager exclusions_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::unique_ptr<platform::notify::MemoryPressureSource> memoryPressure_;
  double lastMemoryWarning_ = 0;
};

}  // namespace vorlind
