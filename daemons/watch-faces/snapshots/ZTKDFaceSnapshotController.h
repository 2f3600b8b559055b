// Keeps a picture of every face of every store in the snapshot image cache: a daily picture
// per face and, for a face with complications, an unadorned one, each under a key the face
// names. A face is drawn again only when its picture is missing, came out with a blank
// complication, or was drawn under conditions the face finds stale (the day, the locale,
// the system build; ZTKFaceSnapshotContext): the conditions of each daily picture are kept
// in "SnapshotContexts.archive" and the keys of blank ones in
// "SnapshotKeysWithBlankComplications.archive", both in the state folder. Another app's
// complication that gets its sample draws the faces that show it again. A full update, and
// a clean every five days, drop the pictures and conditions of keys no face uses.
//
// Snapshot work waits `startDelay` seconds after creation (a starting daemon has more
// urgent work); what is asked before then waits in order. Observers hear of every key that
// got a new picture.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/watchface/ZTKFaceSnapshotContext.h"
#include "platform/watchface/ZTKFaceSnapshotter.h"

namespace hostrand {

class ZTKDFaceSnapshotControllerObserver {
 public:
  virtual ~ZTKDFaceSnapshotControllerObserver() = default;
  // On the controller's observer queue.
  virtual void faceSnapshotChangedForKey(const std::string& key) = 0;
};

class ZTKComplicationCollection;

class ZTKComplicationCollectionObserver {
 public:
  virtual ~ZTKComplicationCollectionObserver() = default;
  virtual void complicationCollectionDidUpdateSampleTemplateForClient(ZTKComplicationCollection& collection,
                                                                      const std::string& client) = 0;
  virtual void complicationCollectionDidLoad(ZTKComplicationCollection& collection) = 0;
};

// The remote complications of one paired device as faces draw them: which apps have given
// their samples. Observers are held weakly.
class ZTKComplicationCollection {
 public:
  virtual ~ZTKComplicationCollection() = default;
  virtual bool hasLoaded() = 0;
  virtual std::optional<Uuid> deviceUUID() const = 0;
  virtual bool hasSampleForClient(const std::string& client) = 0;
  virtual void addObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) = 0;
  virtual void removeObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) = 0;
};

struct ZTKDFaceSnapshotEnvironment {
  // The active paired device: without one nothing is drawn. None given: always one.
  std::function<std::optional<Uuid>()> activeDevice;
  // The active device's remote complications; none given (or none returned): every
  // app's complication counts as having its sample.
  std::function<std::shared_ptr<ZTKComplicationCollection>()> complicationCollection;
  double startDelay = 0;
  // After a pass that drew: the daemon may end once nothing is open. None given: it stays.
  std::function<void()> exitWhenClean;
};

class ZTKDFaceSnapshotController : public ZTKDCollectionLifecycleObserver,
                                   public ZTKDCollectionStoreObserver,
                                   public ZTKComplicationCollectionObserver,
                                   public std::enable_shared_from_this<ZTKDFaceSnapshotController> {
 public:
  using Environment = ZTKDFaceSnapshotEnvironment;

  // Pictures in `imageDirectory`, the two archives in `stateDirectory`.
  static std::shared_ptr<ZTKDFaceSnapshotController> create(std::filesystem::path imageDirectory,
                                                            std::filesystem::path stateDirectory,
                                                            Environment environment = {});
  ~ZTKDFaceSnapshotController() override;
  // Subscribes to every store the coordinator has and makes from now on.
  void start(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator);
  void synchronize();

  // Held weakly.
  void addObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer);
  void removeObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer);
  // Every face of every store, the selected ones first; then the cache is cleaned.
  void updateAllSnapshots();
  void updateSnapshotForFace(ZTKFace face);
  // The block runs once the snapshot work queued before it has been done, its pictures
  // are in the cache and their keys were told.
  void performAfterCompletingCurrentlyPendingSnapshots(std::function<void()> block);
  // Drops the pictures and conditions of every key no face of a store uses.
  void cleanCache();

  // What is kept, for the daemon's tools and tests (waits for the work queue).
  std::map<std::string, platform::watchface::ZTKFaceSnapshotContext> snapshotContexts();
  std::vector<std::string> snapshotKeysWithBlankComplications();

  void collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) override;
  void collectionStoreLoad(const Store& store, const std::vector<Uuid>& orderedUUIDs,
                           const std::optional<Uuid>& selectedUUID, const std::map<Uuid, ZTKFace>& facesByUUID,
                           std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidUpdateSelectedUUID(const Store& store, const std::optional<Uuid>& selected,
                                            std::uint64_t seqId) override;
  void collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>&, std::uint64_t seqId) override;
  void collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid, const ZTKFaceConfiguration&,
                                                 std::uint64_t seqId) override;
  void collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                     const std::optional<std::filesystem::path>& directory,
                                                     std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;
  void collectionStoreDidRemoveFace(const Store& store, std::int64_t, const Uuid&, std::uint64_t seqId,
                                    ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;

  void complicationCollectionDidUpdateSampleTemplateForClient(ZTKComplicationCollection& collection,
                                                              const std::string& client) override;
  void complicationCollectionDidLoad(ZTKComplicationCollection& collection) override;

  // "<identifier><device or (null)>SnapshotSequenceIdKey" in the daemon preferences.
  static std::string preferencesKeyForCollectionStore(const ZTKDCollectionStore& store);

  struct Private {};
  ZTKDFaceSnapshotController(Private, std::filesystem::path imageDirectory, std::filesystem::path stateDirectory,
                             Environment environment);

 private:
  void onQueue(std::function<void()> block);
  void noteSeqId(const Store& store, std::uint64_t seqId);
  void subscribe(const std::shared_ptr<ZTKDCollectionStore>& store);
  // On the queue.
  void queueStartUp();
  void queueLoadComplicationCollection();
  void queueUpdateSnapshotForFace(const std::optional<ZTKFace>& face, bool complicationTemplateChanged);
  void queueUpdateAllSnapshots();
  bool queueCleanFace(const std::optional<ZTKFace>& face, bool complicationTemplateChanged);
  bool queueCleanAllFaces();
  void queueCleanCacheExcludingKeys(const std::set<std::string>& keep);
  std::set<std::string> queueKeysInUse(bool render, bool* taken);
  void queueTakeSnapshot(const ZTKFace& face, bool unadorned);
  void queueWriteContexts();
  void queueWriteBlankKeys();
  platform::watchface::ZTKFaceSnapshotContext queueCurrentContext();
  bool queueHasDevice();
  void tellObservers(const std::string& key);

  const std::filesystem::path stateDirectory_;
  const Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_;
  // Where pictures are handed to the cache, at most four in flight.
  std::shared_ptr<platform::dispatch::Queue> cacheQueue_;
  platform::dispatch::Semaphore cacheWrites_{4};
  platform::watchface::ZTKSnapshotMappedImageCache cache_;
  // On the queue.
  std::map<std::string, platform::watchface::ZTKFaceSnapshotContext> contexts_;
  std::vector<std::string> blankKeys_;
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDCollectionStore>> stores_;
  std::shared_ptr<ZTKComplicationCollection> complications_;
  bool needToUpdateSnapshotsForFacesWithThirdPartyComplications_ = false;
  // On the observer queue.
  std::vector<std::weak_ptr<ZTKDFaceSnapshotControllerObserver>> observers_;
};

}  // namespace hostrand
