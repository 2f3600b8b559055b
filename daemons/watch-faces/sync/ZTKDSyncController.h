// Keeps each paired device's library of faces and its remote complications in step with
// its wrist device: the sync observer of every device's library store and remote
// complication store, it turns changes into queued messages (kept
// on disk until they are sent), asks the wrapper for reset or delta sessions, hands the
// messages out with payloads read from the store at that moment, and applies what the
// wrist device sends through the store's operations that do not echo it back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "daemons/watch-faces/store/ZTKDWriteJournal.h"
#include "daemons/watch-faces/sync/ZTKDCompanionSyncWrapper.h"
#include "daemons/watch-faces/sync/ZTKDMessageList.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/watchface/ZTKFaceSyncProtocol.h"

namespace hostrand {

class ZTKDSyncController : public ZTKDCollectionLifecycleObserver,
                           public ZTKDCollectionStoreSyncObserver,
                           public ZTKDComplicationCollectionLifecycleObserver,
                           public ZTKDComplicationStoreSyncObserver,
                           public ZTKDSyncDelegate,
                           public std::enable_shared_from_this<ZTKDSyncController> {
 public:
  using Store = ZTKDCollectionStoreObserver::Store;
  using ComplicationStore = ZTKDComplicationStoreObserver::Store;
  // `syncRoot`: "<home>/Sync". The wrapper may be none (tests drive the delegate calls);
  // without a complication coordinator only faces are kept in step.
  static std::shared_ptr<ZTKDSyncController> create(
      std::shared_ptr<ZTKDCollectionCoordinator> coordinator, std::shared_ptr<ZTKDCompanionSyncWrapper> wrapper,
      std::filesystem::path syncRoot, std::shared_ptr<ZTKDComplicationStoreCoordinator> complications = nullptr);
  // Registers with the coordinator, applies incoming lists left from an earlier run, then
  // resumes the wrapper.
  void start();
  // Lets go of every store (it is their sync observer, held strongly, for the life of the
  // process otherwise).
  void stop();

  // For tests and the daemon's own checks: the queued outgoing messages of a device.
  std::size_t outgoingCount(const std::optional<Uuid>& device);
  std::size_t incomingCount(const std::optional<Uuid>& device);
  void synchronize();

  // Lifecycle observer.
  void collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) override;
  // Sync observer.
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
  void collectionStoreDidSuppressNotificationForSeqId(const Store& store, std::uint64_t seqId) override;

  // Complication lifecycle and sync observer.
  void complicationCollectionStoreHasBeenCreated(const ComplicationStore& store) override;
  void complicationStoreLoad(const ComplicationStore& store,
                             const std::map<std::string, ZTKComplicationSampleData>& sampleData,
                             std::uint64_t seqId) override;
  void complicationStoreDidUpdateSampleTemplate(const ComplicationStore& store, const HVKComplicationTemplate& sample,
                                                const std::string& client, std::int64_t family,
                                                std::uint64_t seqId) override;
  void complicationStoreDidRemoveComplication(const ComplicationStore& store, const std::string& client,
                                              std::uint64_t seqId) override;
  void complicationStoreDidSuppressNotificationForSeqId(const ComplicationStore& store, std::uint64_t seqId) override;

  // Sync delegate.
  void outgoingSyncSessionDidStart(bool reset) override;
  std::shared_ptr<ZTKDSyncMessage> outgoingSyncSessionGetNextMessage() override;
  void outgoingSyncSessionDidEnd(bool success, const std::optional<platform::Error>& error) override;
  void incomingSyncSessionDidStart(bool reset) override;
  bool incomingSyncSessionApplyMessage(const ZTKDSyncMessage& message) override;
  bool writesKept() override;
  bool incomingSyncSessionResetDataStore() override;
  void incomingSyncSessionDidEnd(bool success, const std::optional<platform::Error>& error) override;
  void incomingLibraryValidationMessage(const std::string& hash) override;

  using FaceSync = platform::messaging::peer::Endpoint<platform::watchface::ZTKFaceSyncProtocol>;
  // The phone's end of the face sync: every change the wrist sends, bound by its kind and
  // applied to the stores of the list being applied.
  static std::shared_ptr<FaceSync> makeEndpoint(std::weak_ptr<ZTKDSyncController> controller);

  struct Private {};
  ZTKDSyncController(Private, std::shared_ptr<ZTKDCollectionCoordinator> coordinator,
                     std::shared_ptr<ZTKDCompanionSyncWrapper> wrapper, std::filesystem::path syncRoot,
                     std::shared_ptr<ZTKDComplicationStoreCoordinator> complications);

 private:
  using Key = std::string;  // the device UUID's text, or "Global"
  static Key keyOf(const std::optional<Uuid>& device);
  void onQueue(std::function<void()> block);
  // Runs the block on the queue and waits; its file work is committed before it returns.
  void onQueueAndWait(const std::function<void()>& block);
  void queueCommit(bool flush = true);
  void storeChanged(const Store& store, std::uint64_t seqId, std::vector<ZTKDSyncMessage> messages, bool request,
                    bool needsReset, ZTKDAcknowledge acknowledge);
  ZTKDMessageList& queueOutgoing(const Key& key);
  ZTKDMessageList& queueIncoming(const Key& key);
  ZTKDStoreStatus& queueStatus(const Key& key);
  ZTKDStoreStatus& queueComplicationStatus(const Key& key);
  std::shared_ptr<ZTKDComplicationStore> queueCheckoutComplications(const std::optional<Uuid>& device);
  void complicationsChanged(const ComplicationStore& store, std::uint64_t seqId, std::vector<ZTKDSyncMessage> messages,
                            bool request, bool needsReset);
  // The client a complication change names, when the store can take it; none (logged)
  // otherwise.
  static const std::string* complicationClientOf(const ZTKDSyncMessage& message,
                                                 const std::shared_ptr<ZTKDComplicationStore>& store);
  void queueSetComplicationSampleData(const ZTKDSyncMessage& message, const std::shared_ptr<ZTKDComplicationStore>& store);
  std::shared_ptr<ZTKDCollectionStore> queueCheckoutLibrary(const std::optional<Uuid>& device);
  void queueRequestSyncIfNecessary(bool forceDelta);
  void queueBeginGuard();
  void queueEndGuard();
  void queueAddPayload(ZTKDSyncMessage& message, const std::shared_ptr<ZTKDCollectionStore>& store,
                       const std::shared_ptr<ZTKDComplicationStore>& complications);
  void queueApplyIncomingList(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                              const std::shared_ptr<ZTKDComplicationStore>& complications, ZTKDStoreStatus& status);
  bool queueApplyReset(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                       const std::shared_ptr<ZTKDComplicationStore>& complications);
  void queueApplyDelta(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                       const std::shared_ptr<ZTKDComplicationStore>& complications);
  std::optional<Uuid> sessionDevice() const;

  using P = platform::watchface::ZTKFaceSyncProtocol;
  using Change = platform::messaging::peer::Request<P::Change>;
  // A delta's changes, applied as they come.
  void applyFaceAdded(Change change, const ZTKDSyncMessage& m);
  void applyFaceUpgraded(Change change, const ZTKDSyncMessage& m);
  void applyFaceConfiguration(Change change, const ZTKDSyncMessage& m);
  void applyFaceResources(Change change, const ZTKDSyncMessage& m);
  void applyFaceRemoved(Change change, const ZTKDSyncMessage& m);
  void applySelection(Change change, const ZTKDSyncMessage& m);
  void applyOrder(Change change, const ZTKDSyncMessage& m);
  void applyComplicationSampleData(Change change, const ZTKDSyncMessage& m);
  void applyComplicationRemoved(Change change, const ZTKDSyncMessage& m);
  void applyComplicationTemplate(Change change, const ZTKDSyncMessage& m);
  void applyFace(const ZTKDSyncMessage& m, bool added);
  // A reset's changes, gathered until the whole list is read; a reset takes only faces, the
  // selection, the order and complication sample data.
  static std::shared_ptr<FaceSync> makeResetEndpoint(std::weak_ptr<ZTKDSyncController> controller);
  void gatherFace(Change change, const ZTKDSyncMessage& m);
  void gatherSelection(Change change, const ZTKDSyncMessage& m);
  void gatherOrder(Change change, const ZTKDSyncMessage& m);
  void gatherComplication(Change change, const ZTKDSyncMessage& m);

  // What the change at hand is applied to (on the queue, while a list is applied).
  struct Applying {
    std::shared_ptr<ZTKDCollectionStore> store;
    std::shared_ptr<ZTKDComplicationStore> complications;
    std::optional<std::filesystem::path> temporary;  // removed once the change is applied
  };
  struct Gathered {
    std::map<Uuid, ZTKFace> faces;
    std::vector<std::filesystem::path> temporary;
    std::optional<std::vector<Uuid>> order;
    std::optional<Uuid> selected;
    std::vector<ZTKDSyncMessage> complicationMessages;
  };
  Applying applying_;
  Gathered gathered_;
  std::shared_ptr<FaceSync> faceSync_;
  std::shared_ptr<FaceSync> resetSync_;

  std::shared_ptr<ZTKDCollectionCoordinator> coordinator_;
  std::shared_ptr<ZTKDCompanionSyncWrapper> wrapper_;
  std::shared_ptr<ZTKDComplicationStoreCoordinator> complications_;
  const std::filesystem::path syncRoot_;
  const std::filesystem::path scratch_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // The lists and statuses of every device, made durable with one flushed write per step.
  std::unique_ptr<ZTKDWriteJournal> journal_;
  std::uint64_t journalGeneration_ = 0;

  // On the queue.
  std::map<Key, std::unique_ptr<ZTKDMessageList>> outgoing_;
  std::map<Key, std::unique_ptr<ZTKDMessageList>> incoming_;
  std::map<Key, std::unique_ptr<ZTKDStoreStatus>> statuses_;
  std::map<Key, std::shared_ptr<ZTKDCollectionStore>> stores_;
  std::map<Key, std::unique_ptr<ZTKDStoreStatus>> complicationStatuses_;
  std::map<Key, std::shared_ptr<ZTKDComplicationStore>> complicationStores_;
  std::shared_ptr<ZTKDComplicationStore> sessionComplicationStore_;
  ZTKDStoreStatus* sessionComplicationStatus_ = nullptr;
  bool guarding_ = false;
  std::shared_ptr<ZTKDCollectionStore> sessionStore_;
  ZTKDStoreStatus* sessionStatus_ = nullptr;
  ZTKDMessageList* sessionList_ = nullptr;
  std::unique_ptr<ZTKDMessageList> resetSessionList_;
  std::size_t sessionCursor_ = 0;
  std::size_t estimated_ = 0;
  std::size_t sent_ = 0;
  bool sessionIsReset_ = false;
};

}  // namespace hostrand
