// dunmard's central object: it moves the store from its legacy place into the pairing's
// folder, opens the store, serves the workspace service "com.orvek.veskappregistry.workspace"
// and runs the sync controller inside the paired-sync coordinator's sessions.
//
// Contract:
// - start() runs once, before the main queue runs, and serves the workspace name at once.
//   The store lives in the active pairing's folder. Until the registry has answered once
//   (read off the main queue, and asked again while it cannot answer) a workspace request
//   waits, within its caller's time-out: a daemon started again while a watch is paired
//   never tells its clients that none is. While the registry says no watch is paired the
//   service answers "no paired device"; once it names the folder the store is moved there,
//   opened and served, and the sync controller starts. A session the coordinator begins
//   before then waits for the controller.
// - The workspace service answers only callers granted kZARWorkspaceEntitlement; every
//   answer is one snapshot of the committed store.
// - Workspace clients share a bounded pool of kZADWorkspaceWorkers serial queues, handed out
//   in turn: a burst of clients waits its turn rather than growing a thread (and its memory)
//   for each client.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "daemons/app-registry/store/ZADApplicationStore.h"
#include "daemons/app-registry/sync/ZADSyncController.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace appregistry {

// Moves the legacy store folder into the pairing's; a destination already there gives way
// to the legacy folder. A missing source is nothing to do.
class ZADLibraryPathMigrator {
 public:
  ZADLibraryPathMigrator(std::filesystem::path source, std::filesystem::path destination)
      : sourceURL_(std::move(source)), destinationURL_(std::move(destination)) {}
  // True when something was moved.
  bool migrate();

 private:
  std::filesystem::path sourceURL_, destinationURL_;
};

using ZARWorkspaceService = platform::ipc::Service<platform::appcatalog::ZARWorkspaceServiceInterface>;

// The workspace service over a store.
std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(std::shared_ptr<ZADApplicationStore> store);
// The workspace service over the store `current` gives when asked, refusing with "no paired
// device" while it gives none.
std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(
    std::function<std::shared_ptr<ZADApplicationStore>()> current);
// Runs an answer with the store (none: no watch is paired), at once or once that is known.
using ZADWhenStoreKnown = std::function<void(std::function<void(std::shared_ptr<ZADApplicationStore>)> answer)>;
std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(ZADWhenStoreKnown whenKnown);
inline constexpr const char* kZADNoPairedDeviceReason = "no paired device";
inline constexpr std::size_t kZADWorkspaceWorkers = 2;

// The folder whose lock keeps dunmard to one process per device root; nothing is kept in it.
inline constexpr const char* kZADStateDirectory = "/var/mobile/Library/VeskAppRegistry.state";

class ZADDaemon : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<ZADDaemon> {
 public:
  // What the daemon works with beside the bus.
  struct Environment {
    // The store's folder in the paired device's pairing folder: waits, off the main queue,
    // until the registry names one, calling its argument (when set) the first time the
    // registry answers that no watch is paired.
    std::function<std::filesystem::path(const std::function<void()>& notPairedYet)> waitForStoreFolder;
    // Where earlier systems kept the store; moved into the pairing's folder.
    std::filesystem::path legacyStoreFolder;
    // The registry's paired device and the device root's legacy folder.
    static Environment production() {
      return {[](const std::function<void()>& notPairedYet) { return ZADApplicationStore::defaultURL(notPairedYet); },
              ZADApplicationStore::legacyDefaultURL()};
    }
  };

  static std::shared_ptr<ZADDaemon> create(Environment environment) {
    return std::make_shared<ZADDaemon>(Private{}, std::move(environment));
  }
  struct Private {};
  ZADDaemon(Private, Environment environment) : environment_(std::move(environment)) {}
  void start();

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  // On the main queue, once the registry names the pairing's folder.
  void openStore(const std::filesystem::path& destination);
  // The registry has answered: the waiting workspace requests are answered from `store`
  // (none: no watch is paired).
  void storeIsKnown(std::shared_ptr<ZADApplicationStore> store);
  void whenStoreKnown(std::function<void(std::shared_ptr<ZADApplicationStore>)> answer);

  const Environment environment_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::dispatch::Queue> pairingQueue_;
  std::shared_ptr<ZADApplicationStore> applicationStore_;  // none until a watch is paired
  bool storeKnown_ = false;  // the registry has answered once
  std::vector<std::function<void(std::shared_ptr<ZADApplicationStore>)>> waitingForStore_;
  std::shared_ptr<platform::ipc::Listener> workspaceListener_;
  std::shared_ptr<ZARWorkspaceService> workspaceService_;
  // The workspace connections' delivery queues, and the next one to hand out.
  std::vector<std::shared_ptr<platform::dispatch::Queue>> workspaceWorkers_;
  std::size_t nextWorker_ = 0;
  std::shared_ptr<ZADSyncController> syncController_;
  std::shared_ptr<void> coordinator_;
};

}  // namespace appregistry
