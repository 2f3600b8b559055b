// The one owner of the daemon's face collection stores while the process runs: it makes
// each store on its first check-out, lets the curator of its collection fill it before
// anybody sees it, tells the lifecycle observers of it before the first check-out handler
// gets it, and keeps it for the life of the process. It also serves the face collection
// service: one collection client per accepted connection, for peers that hold the
// service's entitlement.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace hostrand {

class ZTKDCollectionClient;

// A collection identifier and a device (none for a global store).
struct ZTKDCollectionStoreKey {
  std::string collectionIdentifier;
  std::optional<Uuid> deviceUUID;
  // "<identifier>:<UPPER-UUID>" or "<identifier>:global".
  std::string plistRepresentation() const;
  auto operator<=>(const ZTKDCollectionStoreKey&) const = default;
  bool operator==(const ZTKDCollectionStoreKey&) const = default;
};

class ZTKDCollectionCurator {
 public:
  virtual ~ZTKDCollectionCurator() = default;
  // Called once per store, before anybody else sees it; `completion` once, from any thread.
  virtual void curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store,
                                     std::function<void()> completion) = 0;
};

class ZTKDCollectionLifecycleObserver {
 public:
  virtual ~ZTKDCollectionLifecycleObserver() = default;
  virtual void collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) = 0;
};

class ZTKDCollectionCoordinator : public platform::ipc::ListenerDelegate,
                                  public std::enable_shared_from_this<ZTKDCollectionCoordinator> {
 public:
  using Handler = std::function<void(const std::shared_ptr<ZTKDCollectionStore>&)>;

  // `root`: where the stores live; `stagingRoot`: where peers hand resources over (the
  // daemon's own changes, those from the wrist device included, come from anywhere).
  static std::shared_ptr<ZTKDCollectionCoordinator> create(std::filesystem::path root = ZTKDCollectionStore::defaultRoot(),
                                                           std::optional<std::filesystem::path> stagingRoot = std::nullopt);
  // The process's coordinator: the one the daemon made, while it lives (nothing before).
  static std::shared_ptr<ZTKDCollectionCoordinator> sharedInstance();
  static void setSharedInstance(const std::shared_ptr<ZTKDCollectionCoordinator>& made);
  // Opens the face collection service once per process. `beforeServing` runs on the
  // coordinator's queue once the service's name is this process's own and before any
  // client is served: what must not run in a process that leaves for want of the name.
  void runCollectionServer(const std::function<void()>& beforeServing = {});

  // The handler runs once on the callout queue with the curated store; never for an
  // identifier that is no single path component (that check-out is refused and logged).
  void checkoutStore(const std::string& identifier, const std::optional<Uuid>& device, Handler handler);
  void addCollectionLifecycleObserver(const std::shared_ptr<ZTKDCollectionLifecycleObserver>& observer);
  void registerCurator(const std::shared_ptr<ZTKDCollectionCurator>& curator, const std::string& identifier);
  // Calls the handler on the caller's thread with every store on disk, in turn.
  void enumerateAllStores(const Handler& handler);
  // Sweeps the resource directories no face uses, in stores that exist on disk.
  void removeOrphanedResourceDirectories(const std::vector<Uuid>& pairedDevices);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  std::size_t clientCount();
  const std::optional<std::filesystem::path>& stagingRoot() const { return stagingRoot_; }

  struct Private {};
  ZTKDCollectionCoordinator(Private, std::filesystem::path root, std::optional<std::filesystem::path> stagingRoot);

 private:
  void onQueue(std::function<void()> block);
  void onCallout(std::function<void()> block);
  void queueCurate(const ZTKDCollectionStoreKey& key, const std::shared_ptr<ZTKDCollectionStore>& store);

  const std::filesystem::path root_;
  const std::optional<std::filesystem::path> stagingRoot_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> callout_;
  std::shared_ptr<platform::ipc::Listener> listener_;

  // On the queue.
  std::set<std::shared_ptr<ZTKDCollectionClient>> clients_;
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDCollectionStore>> curated_;
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDCollectionStore>> beingCurated_;
  std::map<ZTKDCollectionStoreKey, std::vector<Handler>> waiting_;
  std::map<std::string, std::shared_ptr<ZTKDCollectionCurator>> curators_;
  std::vector<std::weak_ptr<ZTKDCollectionLifecycleObserver>> observers_;
};

}  // namespace hostrand
