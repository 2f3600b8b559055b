// The one owner of the daemon's complication stores while the process runs: it makes each
// store on its first check-out, tells the lifecycle observers of it before the first
// check-out handler gets it, and keeps it for the life of the process. It also serves the
// complication store service: one client per accepted connection, for peers that hold the
// service's entitlement (another process must not be able to put words in an app's
// complications on the wrist).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/watch-faces/complications/ZTKDComplicationStore.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/watchface/ZTKComplicationStoreService.h"

namespace hostrand {

class ZTKDComplicationCollectionLifecycleObserver {
 public:
  virtual ~ZTKDComplicationCollectionLifecycleObserver() = default;
  virtual void complicationCollectionStoreHasBeenCreated(const std::shared_ptr<ZTKDComplicationStore>& store) = 0;
};

class ZTKDComplicationCollectionClient;

class ZTKDComplicationStoreCoordinator : public platform::ipc::ListenerDelegate,
                                         public std::enable_shared_from_this<ZTKDComplicationStoreCoordinator> {
 public:
  using Handler = std::function<void(const std::shared_ptr<ZTKDComplicationStore>&)>;

  static std::shared_ptr<ZTKDComplicationStoreCoordinator> create(
      std::filesystem::path root = ZTKDComplicationStore::defaultRoot());
  // The process's coordinator: the one the daemon made, while it lives (nothing before).
  static std::shared_ptr<ZTKDComplicationStoreCoordinator> sharedInstance();
  static void setSharedInstance(const std::shared_ptr<ZTKDComplicationStoreCoordinator>& made);
  // Opens the complication store service once per process.
  void runComplicationStoreServer();

  // The handler runs once on the callout queue; never for an identifier that is no single
  // path component (that check-out is refused and logged).
  void checkoutStore(const std::string& identifier, const std::optional<Uuid>& device, Handler handler);
  void addLifecycleObserver(const std::shared_ptr<ZTKDComplicationCollectionLifecycleObserver>& observer);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  struct Private {};
  ZTKDComplicationStoreCoordinator(Private, std::filesystem::path root);

 private:
  void onQueue(std::function<void()> block);
  void onCallout(std::function<void()> block);

  const std::filesystem::path root_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> callout_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  // On the queue.
  std::set<std::shared_ptr<ZTKDComplicationCollectionClient>> clients_;
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDComplicationStore>> stores_;
  std::vector<std::weak_ptr<ZTKDComplicationCollectionLifecycleObserver>> observers_;
};

// One peer of the complication store service: bound by its registration to one store, it
// applies the peer's changes to it and, as the store's observer, forwards every change.
// Changes that arrive before the store is bound wait, in order.
class ZTKDComplicationCollectionClient : public ZTKDComplicationStoreObserver,
                                         public std::enable_shared_from_this<ZTKDComplicationCollectionClient> {
 public:
  using Server = platform::watchface::ZTKComplicationStoreServerInterface;
  using Callbacks = platform::watchface::ZTKComplicationStoreClientInterface;

  static std::shared_ptr<ZTKDComplicationCollectionClient> create(
      const std::shared_ptr<platform::ipc::Connection>& connection,
      std::weak_ptr<ZTKDComplicationStoreCoordinator> coordinator);
  // What a complication peer's connection is served; the binding test makes it without one.
  static std::shared_ptr<platform::ipc::Service<Server>> makeService(std::weak_ptr<ZTKDComplicationCollectionClient> client);
  void setInvalidationHandler(std::function<void(const std::shared_ptr<ZTKDComplicationCollectionClient>&)> handler);

  void complicationStoreLoad(const Store& store, const std::map<std::string, ZTKComplicationSampleData>& sampleData,
                             std::uint64_t seqId) override;
  void complicationStoreDidUpdateSampleTemplate(const Store& store, const HVKComplicationTemplate& sample,
                                                const std::string& client, std::int64_t family,
                                                std::uint64_t seqId) override;
  void complicationStoreDidRemoveComplication(const Store& store, const std::string& client, std::uint64_t seqId) override;

  struct Private {};
  ZTKDComplicationCollectionClient(Private, std::weak_ptr<ZTKDComplicationStoreCoordinator> coordinator);

 private:
  void registerFor(const std::string& identifier, const std::optional<Uuid>& device, std::optional<std::uint64_t> seqId);
  void performOrEnqueue(std::function<void(ZTKDComplicationStore&)> action);
  void onQueue(std::function<void()> block);
  void handleInvalidation();

  std::weak_ptr<ZTKDComplicationStoreCoordinator> coordinator_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::ipc::Client<Callbacks> peer_;
  // On the queue.
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::shared_ptr<ZTKDComplicationStore> store_;
  std::vector<std::function<void()>> waiting_;
  std::function<void(const std::shared_ptr<ZTKDComplicationCollectionClient>&)> invalidationHandler_;
};

}  // namespace hostrand
