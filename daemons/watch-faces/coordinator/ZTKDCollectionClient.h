// One peer of the face collection service: bound by its registration to one store, it
// applies the peer's edits to that store and, as the store's observer, forwards every
// change to the peer. Edits that arrive before the store is bound wait, in order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/watchface/ZTKCollectionService.h"

namespace hostrand {

class ZTKDCollectionCoordinator;

class ZTKDCollectionClient : public ZTKDCollectionStoreObserver,
                             public std::enable_shared_from_this<ZTKDCollectionClient> {
 public:
  using Server = platform::watchface::ZTKCollectionServerInterface;
  using Callbacks = platform::watchface::ZTKCollectionClientInterface;

  // Exports the service on the connection (not resumed here).
  static std::shared_ptr<ZTKDCollectionClient> create(const std::shared_ptr<platform::ipc::Connection>& connection,
                                                      std::weak_ptr<ZTKDCollectionCoordinator> coordinator);
  // The service a client exports, every method bound.
  static std::shared_ptr<platform::ipc::Service<Server>> makeService(std::weak_ptr<ZTKDCollectionClient> client);

  // The folder a peer hands over for a face's resources, when it lies below the staging
  // folder; none (and logged) otherwise.
  static std::optional<std::filesystem::path> acceptedResourceDirectory(
      const std::filesystem::path& path, const std::optional<std::filesystem::path>& stagingRoot);

  void setInvalidationHandler(std::function<void(const std::shared_ptr<ZTKDCollectionClient>&)> handler);

  // Store observer.
  void collectionStoreLoad(const Store& store, const std::vector<Uuid>& orderedUUIDs,
                           const std::optional<Uuid>& selectedUUID, const std::map<Uuid, ZTKFace>& facesByUUID,
                           std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidUpdateSelectedUUID(const Store& store, const std::optional<Uuid>& uuid, std::uint64_t seqId) override;
  void collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>& uuids, std::uint64_t seqId) override;
  void collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                 const ZTKFaceConfiguration& configuration, std::uint64_t seqId) override;
  void collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                     const std::optional<std::filesystem::path>& directory,
                                                     std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;
  void collectionStoreDidRemoveFace(const Store& store, std::int64_t style, const Uuid& uuid, std::uint64_t seqId,
                                    ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;
  void resetCollectionStore(const Store& store) override;

  struct Private {};
  ZTKDCollectionClient(Private, std::weak_ptr<ZTKDCollectionCoordinator> coordinator);

 private:
  void registerFor(const std::string& identifier, const std::optional<Uuid>& device, std::optional<std::uint64_t> seqId);
  void performOrEnqueue(std::function<void(ZTKDCollectionStore&)> action);
  void onQueue(std::function<void()> block);
  void handleInvalidation();

  std::weak_ptr<ZTKDCollectionCoordinator> coordinator_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::ipc::Client<Callbacks> peer_;
  // On the queue.
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::shared_ptr<ZTKDCollectionStore> store_;
  std::vector<std::function<void()>> waiting_;
  std::function<void(const std::shared_ptr<ZTKDCollectionClient>&)> invalidationHandler_;
};

}  // namespace hostrand
