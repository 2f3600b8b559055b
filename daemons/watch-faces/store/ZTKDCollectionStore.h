// One face collection of one paired device (or a global one): the ordered faces, the
// selection and a sequence id that counts every recorded change, written through to its
// directory at once and announced to its observers with the id at which it happened.
//
// Directory tree, below a root ("<home>/CollectionStores"):
//   GlobalStores/<identifier>/ or PerDeviceStores/<DEVICE-UUID>/<identifier>/ holding
//   "setup-complete", "sequence-id.string", "manifest.plist", "manifest-sequence-id.string",
//   "selected-uuid.string", "selected-uuid-sequence-id.string",
//   "last-delete-sequence-id.string", "deleted.plist", "version.string",
//   "build-version.string", "Faces/<uuid>/{face.json, Resources -> ..., added-, upgrade-,
//   configuration-, resources-sequence-id.string}" and "Resources/<random uuid>/".
//
// Contract:
// - A store exists only for an identifier that is one safe path component; create()
//   answers none for any other, and nothing on disk is touched.
// - Queries wait for the store queue and must not be made from it or from an observer
//   call; mutations are queued and return at once; `synchronize` waits for what was queued.
// - Observers (held weakly) get every change on the store's one observer queue, in
//   sequence-id order. The sync observer (held strongly) gets the same changes, except
//   those made with the `withoutNotifyingSyncObserver` forms (changes that came from the
//   wrist device), of which it hears only the id, as a suppression.
// - An observer registering with the last id it saw gets nothing when that is the store's
//   id, a replay of what it missed, or a full load when a removal or reset came after its
//   id, when it gives none, or when its id is ahead of the store's (a store whose
//   counter was set back must not leave it behind).
// - A face's previous resource directory is deleted only once every observer has
//   acknowledged the change; every acknowledgement counts once however often it is called.
// - Resource directories are copied into the store, never moved; a peer's directory is
//   taken only from below the staging folder given at creation (none: any).
// - Every change's file work reaches the disk in one flushed write of the store's journal
//   ("journal.plist") before any observer hears of it; reopening plays it back.
// - Write failures do not stop a change: the in-memory state goes on, and the failure is
//   logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/watch-faces/store/ZTKDCollectionManifest.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKFace.h"

namespace hostrand {

using platform::Uuid;
using platform::watchface::ZTKFace;
using platform::watchface::ZTKFaceConfiguration;

// Called once by an observer when it has taken a change; later calls do nothing.
using ZTKDAcknowledge = std::function<void()>;

class ZTKDCollectionStore;
class ZTKDWriteJournal;

class ZTKDCollectionStoreObserver {
 public:
  virtual ~ZTKDCollectionStoreObserver() = default;
  using Store = std::shared_ptr<ZTKDCollectionStore>;
  virtual void collectionStoreLoad(const Store& store, const std::vector<Uuid>& orderedUUIDs,
                                   const std::optional<Uuid>& selectedUUID, const std::map<Uuid, ZTKFace>& facesByUUID,
                                   std::uint64_t seqId, ZTKDAcknowledge acknowledge) = 0;
  virtual void collectionStoreDidUpdateSelectedUUID(const Store& store, const std::optional<Uuid>& uuid,
                                                    std::uint64_t seqId) = 0;
  virtual void collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>& uuids,
                                                    std::uint64_t seqId) = 0;
  virtual void collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                         const ZTKFaceConfiguration& configuration,
                                                         std::uint64_t seqId) = 0;
  virtual void collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                             const std::optional<std::filesystem::path>& directory,
                                                             std::uint64_t seqId, ZTKDAcknowledge acknowledge) = 0;
  virtual void collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid& uuid,
                                         std::uint64_t seqId) = 0;
  virtual void collectionStoreDidRemoveFace(const Store& store, std::int64_t style, const Uuid& uuid,
                                            std::uint64_t seqId, ZTKDAcknowledge acknowledge) = 0;
  virtual void collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid,
                                             std::uint64_t seqId) = 0;
  virtual void resetCollectionStore(const Store& store) { (void)store; }
};

class ZTKDCollectionStoreSyncObserver : public ZTKDCollectionStoreObserver {
 public:
  virtual void collectionStoreDidSuppressNotificationForSeqId(const Store& store, std::uint64_t seqId) = 0;
};

class ZTKDCollectionStore : public std::enable_shared_from_this<ZTKDCollectionStore> {
 public:
  // "<home>/CollectionStores".
  static std::filesystem::path defaultRoot();
  static std::shared_ptr<ZTKDCollectionStore> create(const std::string& collectionIdentifier,
                                                     const std::optional<Uuid>& deviceUUID,
                                                     std::filesystem::path root = defaultRoot(),
                                                     std::optional<std::filesystem::path> stagingRoot = std::nullopt);
  ~ZTKDCollectionStore();

  // Every store directory on disk: the global ones, then each device's; within each, the
  // library collection first. Entries that are no UUID or no safe name are skipped.
  static void enumerateStoreIdentifiers(const std::filesystem::path& root,
                                        const std::function<void(const std::string&, const std::optional<Uuid>&)>& block);
  // Deletes the stores of devices not in `current`; the global stores go once a device's
  // stores remain.
  static void cleanupOrphanedStores(const std::filesystem::path& root, const std::set<Uuid>& current);

  const std::string& collectionIdentifier() const { return identifier_; }
  const std::optional<Uuid>& deviceUUID() const { return device_; }
  const std::filesystem::path& storeDirectory() const { return directory_; }
  std::string description() const;

  // Queries (wait for the store queue).
  std::vector<Uuid> orderedUUIDs();
  std::optional<Uuid> selectedUUID();
  std::int64_t faceStyleForUUID(const Uuid& uuid);
  std::optional<ZTKFace> faceForUUID(const Uuid& uuid);
  bool isEmpty();
  bool isInitialSetupComplete();
  std::optional<std::string> buildVersion();
  bool isBuildVersionOutdated();
  std::uint64_t seqId();
  // The store's version: the number in "version.string" ("%f"), 0 when missing or unreadable.
  float version();
  bool refusesToDeleteLastFace();

  // Mutations (queued).
  void setOrderedUUIDs(std::vector<Uuid> uuids, bool skipSyncObserver = false);
  void setSelectedUUID(std::optional<Uuid> uuid, bool skipSyncObserver = false);
  void addFace(ZTKFace face, const Uuid& uuid, bool skipSyncObserver = false);
  void updateFaceConfiguration(const Uuid& uuid, ZTKFaceConfiguration configuration, bool skipSyncObserver = false);
  // `directory`: a folder to copy in (from the staging folder), or none to drop the face's resources.
  void updateFaceResourceDirectory(const Uuid& uuid, std::optional<std::filesystem::path> directory,
                                   bool skipSyncObserver = false);
  void upgradeFace(ZTKFace face, const Uuid& uuid, bool skipSyncObserver = false);
  void removeFace(const Uuid& uuid, bool skipSyncObserver = false);
  // The whole collection replaced by what the wrist device holds; the sync observer hears
  // only the final id, every observer gets a full load.
  void withoutNotifyingSyncObserverReset(std::map<Uuid, ZTKFace> faces, std::vector<Uuid> order,
                                         std::optional<Uuid> selected);
  void removeUnusedResourceDirectories();
  void markInitialSetupComplete();
  void setBuildVersion(std::string version);
  void setVersion(float version);
  void setRefusesToDeleteLastFace(bool refuses);

  void synchronize();
  // Waits for what was queued, then writes what the journal holds into the store's own
  // files and flushes them (the store does so by itself once it has been quiet a while).
  void checkpoint();
  // The block runs on the observer queue after every change queued before it was announced.
  void flushWithObserverCallback(std::function<void()> block);
  // The same, once every change queued before is on disk: the block hears whether it is
  // (false when a write failed, a full disk say), and a change is acknowledged only then.
  void flushDurably(std::function<void(bool kept)> block);
  // Whether every change recorded so far is on disk (waits for the queue).
  bool isDurable();
  void flushAndComputeValidationHash(std::function<void(std::string)> block);

  void addObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer);
  void addObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer, std::optional<std::uint64_t> seqId);
  void removeObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer);
  void setSyncObserver(const std::shared_ptr<ZTKDCollectionStoreSyncObserver>& observer,
                       std::optional<std::uint64_t> seqId);
  void clearSyncObserver();

  struct Private {};
  ZTKDCollectionStore(Private, std::string identifier, std::optional<Uuid> device, std::filesystem::path directory,
                      std::optional<std::filesystem::path> stagingRoot);

 private:
  using Observer = std::shared_ptr<ZTKDCollectionStoreObserver>;
  enum class Kind { Selection, Order, Configuration, Upgrade, Addition };

  void open();
  void onQueue(std::function<void()> block);
  bool journalText(const std::filesystem::path& path, const std::string& text);
  void journalSeq(std::uint64_t id, const std::filesystem::path& path);
  void queueCommit();
  void onObserverQueue(std::function<void()> block);
  std::vector<Observer> liveObservers();
  std::filesystem::path faceDir(const Uuid& uuid) const;

  std::optional<ZTKFace> queueFaceForUUID(const Uuid& uuid);
  bool queueIsEmptyExcept(const std::optional<Uuid>& uuid);
  void queueIncrementSeqId();
  std::map<Uuid, ZTKFace> queueCopyAllFaces();
  bool queueAddFace(ZTKFace& face, const Uuid& uuid);
  bool queueSetSelectedUUID(const std::optional<Uuid>& uuid);
  bool queueSetOrderedUUIDs(const std::vector<Uuid>& uuids);
  void queueWriteManifest();
  // The manifest made again from the faces' folders, in the order they were added.
  ZTKDCollectionManifest queueRebuildManifest();
  // The faces in their folders that the manifest does not name.
  std::size_t queueCountFacesNotIn(const ZTKDCollectionManifest& manifest);
  void queueWriteRemovals();
  void queueClearRemovalsThrough(std::optional<std::uint64_t> seqId);
  std::optional<std::filesystem::path> queueLinkResourceDirectory(const Uuid& uuid,
                                                                 const std::optional<std::filesystem::path>& source);
  std::optional<std::filesystem::path> resourceDirectoryForFace(const Uuid& uuid) const;
  std::uint64_t queueReadSeq(const std::filesystem::path& file) const;
  void queueRemoveResourceDirectoriesExcept(const std::set<std::string>& keep);
  std::string queueComputeValidationHash();

  // Notifications, on the store queue.
  void notify(Kind kind, bool skip, const std::function<void(ZTKDCollectionStoreObserver&, std::uint64_t)>& call);
  void notifyAcknowledged(bool skip,
                          const std::function<void(ZTKDCollectionStoreObserver&, std::uint64_t, ZTKDAcknowledge)>& call,
                          std::function<void()> completion);
  void queueFullLoad(const Observer& observer, std::function<void()> completion);
  void queuePlayback(const Observer& observer, std::uint64_t from);
  void queueBringUpToDate(const Observer& observer, std::optional<std::uint64_t> from, bool isSync);

  const std::string identifier_;
  const std::optional<Uuid> device_;
  const std::filesystem::path directory_;
  const std::optional<std::filesystem::path> stagingRoot_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_;
  // The file work of each change, made durable with one flushed write (on the queue).
  std::unique_ptr<ZTKDWriteJournal> journal_;
  std::uint64_t journalGeneration_ = 0;
  static constexpr double kJournalCheckpointDelay = 2.0;

  // On the queue.
  std::uint64_t seqId_ = 0;
  std::vector<std::weak_ptr<ZTKDCollectionStoreObserver>> observers_;
  // The sync controller, which holds the store while it syncs it: not the store's to keep.
  std::weak_ptr<ZTKDCollectionStoreSyncObserver> syncObserver_;
  bool setupComplete_ = false;
  bool refusesToDeleteLastFace_ = false;
  ZTKDCollectionManifest manifest_;
  std::map<Uuid, ZTKFace> faces_;
  std::optional<Uuid> selected_;
  std::map<Uuid, std::uint64_t> removals_;
};

}  // namespace hostrand
