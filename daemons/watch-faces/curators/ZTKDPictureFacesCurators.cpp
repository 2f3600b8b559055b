/*
 * Keeps two picture galleries of a paired watch in step with the photo library: one holds an album
 * face followed by single-photo faces, the other a synced-album face plus faces made from highly
 * scored memories. A curator checks the device, then creates a worker for the collection and
 * device and keeps it in stores_. The worker's first job rereads the stored faces, starts
 * following the album, syncs, marks the store set up and then runs the completion. Later album
 * changes arrive through weak callbacks and queue another sync. Worker state has no lock, so it is
 * touched from work queue jobs, which must run one at a time. New pictures go into a folder that
 * is handed to the store and deleted after the store is synchronized.
 */
#include "daemons/watch-faces/curators/ZTKDPictureFacesCurators.h"

#include <algorithm>
#include <set>

#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {

namespace fs = std::filesystem;
namespace ph = platform::photos;
using namespace platform::watchface;

namespace {

auto& curatorLog() { return ZTKLoggingObjectForDomain(3); }
auto& pictureErrorLog() { return ZTKLoggingObjectForDomain(6); }

// These names must outlive the queued work: handOver captures the bare pointer, not the text, and
// uses it again to end the transaction.
constexpr const char* kOldAlbumTransaction = "com.orvek.ztkd.galleryoldalbumfacecurator.asyncwork";
constexpr const char* kSnapfaceTransaction = "com.orvek.ztkd.gallerysnapfacefacecurator.asyncwork";
// How good a memory must be for a face of its own.
constexpr double kGreatMemoryScore = ph::PHMemoryGreatScoreThreshold;

std::string deviceText(const std::optional<Uuid>& device) { return device ? device->string() : std::string("(null)"); }

// Best effort: an error from the removal is dropped, so callers carry on either way. A missing or
// empty path is a no-op, which lets callers pass the result of a failed creation straight in.
void removeFolder(const std::optional<fs::path>& folder) {
  if (folder && !folder->empty()) (void)platform::files::removeItem(*folder);
}

// Hands work to the curators' queue inside a transaction, so the daemon is not stopped
// between the hand-over and the work.
void handOver(const std::shared_ptr<ZTKFirstUnlockQueue>& queue, const char* transaction, std::function<void()> work) {
  // Begin runs on the calling thread before the dispatch. If it ran inside the job, the time spent
  // waiting in the queue would not be covered. The work must not throw, because the matching end
  // comes after it in the same job.
  ZTKDBeginTransaction(transaction);
  queue->dispatch([transaction, work = std::move(work)] {
    work();
    ZTKDEndTransaction(transaction);
  });
}

}  // namespace

// Both picture curators follow the album chosen for the active device: a locket on it,
// made again when the choice changes, and the store brought in line on the work queue
// whenever the choice or the album's pictures change. `Store` gives kLogName,
// kTransaction, workQ_, store_, devices_ and syncWithAlbum().
template <class Store>
class ZTKDAlbumFollowing {
 protected:
  // Must run after the worker is owned by a shared_ptr, since weak_from_this() would otherwise be
  // empty and no change would reach it. It also has to run before the first sync, which reads
  // locket_. The first album is looked up by the store's device; later ones come from the
  // preference value.
  void followAlbum() {
    const auto album = ZTKAlbumForDeviceUUID(self().store_->deviceUUID());
    // Weak on purpose: the worker holds the observer, so a strong capture would form a cycle that
    // keeps both alive for good.
    std::weak_ptr<Store> weak = self().weak_from_this();
    // The observer fires on the queue given in devices_, or on the main queue if there is none. It
    // does no curation there, it just passes the change on to the work queue.
    albumPreferenceObserver_ = ZPTOPreference::syncedAlbumIdentifierPreference().changeObserverInQueue(
        self().devices_.preferenceQueue ? self().devices_.preferenceQueue : platform::dispatch::Queue::main(), [weak] {
          if (auto store = weak.lock()) store->albumPreferenceChanged();
        });
    setLocket(ZPTOLocket::initWithAssetCollection(album));
  }

  // The album being followed now. Empty until followAlbum() has run, and replaced, not altered,
  // when another album is chosen.
  std::shared_ptr<ZPTOLocket> locket_;

 private:
  // Valid because Store derives from ZTKDAlbumFollowing<Store>; instantiating the template with
  // another class would make this cast undefined behaviour.
  Store& self() { return static_cast<Store&>(*this); }

  // The locket is dereferenced at once, so it must not be null, even when no album was found. The
  // handler holds the worker weakly because the worker owns the locket that owns the handler.
  void setLocket(std::shared_ptr<ZPTOLocket> locket) {
    locket_ = std::move(locket);
    std::weak_ptr<Store> weak = self().weak_from_this();
    locket_->setChangeHandler([weak](const std::shared_ptr<ZPTOLocket>& changed) {
      if (auto store = weak.lock()) store->locketDidChange(changed);
    });
  }

  // Runs on the observer's queue and reads no worker state beyond what the hand-over needs. The
  // job holds the worker strongly, so it cannot vanish between the hand-over and the work.
  void albumPreferenceChanged() {
    curatorLog().log("%{public}@: album preference changed", Store::kLogName);
    auto store = self().shared_from_this();
    handOver(self().workQ_, Store::kTransaction, [store] {
      const auto device = store->store_->deviceUUID();
      // The chosen album belongs to the active device, so workers for other watches must leave
      // their faces alone. A store without a device, or queries without an activeDeviceUUID
      // function, lands in the ignoring branch too.
      if (device && store->devices_.activeDeviceUUID && device == store->devices_.activeDeviceUUID()) {
        curatorLog().log("%{public}@: updating locket for store %{public}@ (active device)", Store::kLogName,
                         deviceText(device));
        // Read when the job runs, not when the change was announced. After two quick changes from
        // album A to B to C, the first job may already find C, and the second then syncs against
        // the same album again. A value that is not a string counts as no album.
        const platform::Value chosen = ZPTOPreference::syncedAlbumIdentifierPreference().value();
        auto album = ZTKAlbumForAlbumIdentifier(chosen.asString() ? std::optional<std::string>(*chosen.asString())
                                                                  : std::nullopt);
        curatorLog().log("%{public}@: found album %{public}@", Store::kLogName, album ? album->title : "(none)");
        // The new locket must be in place before the sync, which takes its photos from locket_.
        store->setLocket(ZPTOLocket::initWithAssetCollection(album));
        store->syncWithAlbum();
      } else {
        curatorLog().log("%{public}@: album preference change ignored; wasn't our store (%{public}@)", Store::kLogName,
                         deviceText(device));
      }
    });
  }

  void locketDidChange(const std::shared_ptr<ZPTOLocket>& locket) {
    curatorLog().log("%{public}@: _locketDidChange", Store::kLogName);
    auto store = self().shared_from_this();
    handOver(self().workQ_, Store::kTransaction, [store, locket] {
      // Drops a change that was queued by a locket since replaced. Capturing the old locket
      // strongly keeps it alive, so its address cannot be reused and mistaken for the current one.
      if (locket == store->locket_) store->syncWithAlbum();
    });
  }

  // Held as long as the worker lives, together with the callback registered in followAlbum().
  std::shared_ptr<void> albumPreferenceObserver_;
};

// ---------------------------------------------------------------------------------------
// OldAlbum

class ZTKDOldAlbumFacesCuratorStore : public std::enable_shared_from_this<ZTKDOldAlbumFacesCuratorStore>,
                                      ZTKDAlbumFollowing<ZTKDOldAlbumFacesCuratorStore> {
 public:
  // Read by ZTKDAlbumFollowing through Store::, so both constants must be accessible members of a
  // class that uses that base.
  static constexpr const char* kLogName = "_ZTKDOldAlbumFacesCuratorStore";
  static constexpr const char* kTransaction = kOldAlbumTransaction;

  ZTKDOldAlbumFacesCuratorStore(std::shared_ptr<ZTKFirstUnlockQueue> workQ, std::shared_ptr<ZTKDCollectionStore> store,
                                ZTKDPictureDeviceQueries devices)
      : workQ_(std::move(workQ)), store_(std::move(store)), devices_(std::move(devices)) {}

  // Kept apart from the constructor because shared_from_this() needs a shared_ptr owner first. The
  // order inside matters: the stored faces are read before syncing, or they would be unknown and
  // made a second time; followAlbum() supplies the locket the sync reads; and the completion runs
  // last, on the work queue, once the store is marked and synchronized.
  void initialCurationWithCompletion(std::function<void()> completion) {
    auto self = shared_from_this();
    handOver(workQ_, kOldAlbumTransaction, [self, completion = std::move(completion)] {
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore: initWithStore(%{public}@-%{public}@)",
                       self->store_->collectionIdentifier(), deviceText(self->store_->deviceUUID()));
      self->setStoreDataForStore();
      self->followAlbum();
      self->syncStoreWithLocket();
      self->store_->markInitialSetupComplete();
      self->store_->synchronize();
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore: initWithStore: all done");
      completion();
    });
  }

 private:
  // Rebuilds albumPhotoUUID_ and userPhotos_ from what the store holds, and removes faces that do
  // not fit the layout of one album face followed by user photo faces. It makes no faces; the sync
  // that follows fills the gaps.
  void setStoreDataForStore() {
    // A copy is walked, so removing faces from the store does not shift the positions being
    // checked.
    const std::vector<Uuid> order = store_->orderedUUIDs();
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore: _setStoreDataForStore: %ld faces", static_cast<long>(order.size()));
    albumPhotoUUID_.reset();
    userPhotos_.clear();
    bool changed = false;
    auto remove = [&](const Uuid& uuid) {
      store_->removeFace(uuid);
      changed = true;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Uuid& uuid = order[i];
      const std::int64_t style = store_->faceStyleForUUID(uuid);
      // Position decides the role here. If the stored order is a user photo face U1 and then U2,
      // U1 is removed for standing first, U2 is judged as a user photo face, and curateAlbumFace()
      // later makes a new album face.
      if (i == 0) {
        if (style == kZTKAlbumFaceStyle) {
          curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   found album face, keeping %@", uuid);
          albumPhotoUUID_ = uuid;
        } else {
          curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   first face is not an album, removing %@", uuid);
          remove(uuid);
        }
        continue;
      }
      // The limit counts faces kept so far, not positions: a face removed as bad does not use up a
      // place. The check comes before the face is loaded, so surplus faces are dropped without
      // opening their pictures.
      if (userPhotos_.size() >= ZTKDCompanionGalleryOldAlbumFacesCurator::kMaxUserPhotoFaces) {
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   face %ld is over the limit (%ld), removing %@",
                         static_cast<long>(i), static_cast<long>(ZTKDCompanionGalleryOldAlbumFacesCurator::kMaxUserPhotoFaces),
                         uuid);
        remove(uuid);
        continue;
      }
      if (style != kZTKUserPhotoFaceStyle) {
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   face %ld is not a user photo face, removing %@",
                         static_cast<long>(i), uuid);
        remove(uuid);
        continue;
      }
      auto face = store_->faceForUUID(uuid);
      if (!face || !face->resourceDirectory()) {
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   found spurious empty user photo face, removing %@", uuid);
        remove(uuid);
        continue;
      }
      // Having a directory is not enough; its contents must also load as a valid sidecar, since
      // later syncs compare that sidecar with the album's photos.
      auto sidecar = userPhotoForFace(*face);
      if (!sidecar) {
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   found user photo face with bad photo, removing %@", uuid);
        remove(uuid);
        continue;
      }
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   found good user photo face, keeping %@", uuid);
      userPhotos_[uuid] = *sidecar;
    }
    if (changed) store_->synchronize();
  }

  // The base is inherited privately and the members it uses are private, so its cast to this class
  // and its calls to syncWithAlbum() would not compile without this.
  friend class ZTKDAlbumFollowing<ZTKDOldAlbumFacesCuratorStore>;
  void syncWithAlbum() { syncStoreWithLocket(); }
  // Needs locket_, so it may run only after followAlbum(). It recomputes the whole gallery from
  // the locket's present state, so running it twice for one change does no harm beyond the extra
  // work.
  void syncStoreWithLocket() { updateWithAlbumPhoto(fetchAlbumPhoto(), fetchUserPhotos()); }

  std::optional<ZPTOLocketPhoto> fetchAlbumPhoto() {
    std::optional<ZPTOLocketPhoto> found;
    // The result is read right after the call and the callback writes to a local by reference, so
    // this relies on the callback running before loadPhotoAtIndex returns.
    locket_->reader().loadPhotoAtIndex(0, [&](std::optional<ZPTOLocketPhoto> photo) { found = std::move(photo); });
    if (found) curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   fetched album photo (0) == %{public}@", found->identifier());
    return found;
  }

  std::vector<ZPTOLocketPhoto> fetchUserPhotos() {
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore: _fetchLocketUserPhotos");
    const auto reader = locket_->reader();
    const std::size_t n = reader.numberOfTotalPhotos();
    const std::size_t max = ZTKDCompanionGalleryOldAlbumFacesCurator::kMaxUserPhotoFaces;
    std::vector<ZPTOLocketPhoto> photos;
    // Takes the last photos in the reader's order. With a limit of 3 and 10 photos, i runs from 7
    // to 9; with 2 photos it starts at 0, and testing n > max first keeps the unsigned subtraction
    // from wrapping. Photo 0 can thus be both the album face's picture and a user photo. A photo
    // that does not load is left out, so the result may be shorter than the limit.
    for (std::size_t i = n > max ? n - max : 0; i < n; ++i) {
      reader.loadPhotoAtIndex(i, [&](std::optional<ZPTOLocketPhoto> photo) {
        if (!photo) return;
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   fetched photo %ld == %{public}@", static_cast<long>(i),
                         photo->identifier());
        photos.push_back(std::move(*photo));
      });
    }
    return photos;
  }

  // On success the caller owns the folder at sidecar.path and has to remove it once the store has
  // been given the pictures. On failure whatever was written is removed here and nothing is
  // returned.
  std::optional<ZPTOSidecarPhoto> createSidecarPhotoFor(const ZPTOLocketPhoto& photo) {
    ZPTOSidecarPhoto sidecar = ZTKCreateSidecarFor(photo);
    if (sidecar.isValid()) return sidecar;
    removeFolder(sidecar.path);
    return std::nullopt;
  }

  // No picture on either side counts as up to date, so an empty album does not cause an empty face
  // to be rewritten on each sync. A picture on one side alone is a difference.
  static bool sidecarPhotoIsUpToDateWith(const std::optional<ZPTOSidecarPhoto>& sidecar,
                                         const std::optional<ZPTOLocketPhoto>& photo) {
    if (!sidecar && !photo) return true;
    if (!sidecar || !photo) return false;
    return !LegacyZTKSnapfaceNewPhotoHasChanged(*photo, *sidecar);
  }

  static std::optional<ZPTOSidecarPhoto> userPhotoForFace(const ZTKFace& face) {
    if (!face.resourceDirectory()) return std::nullopt;
    ZPTOSidecarPhoto sidecar = ZPTOSidecarPhoto::initWithPath(*face.resourceDirectory());
    if (!sidecar.isValid()) return std::nullopt;
    return sidecar;
  }

  // A photo counts as present if the change check finds no difference from the sidecar. One that
  // was edited since is therefore treated as gone, and its face becomes free for a new picture.
  static bool isPhotoStillPresentIn(const ZPTOSidecarPhoto& sidecar, const std::vector<ZPTOLocketPhoto>& photos) {
    return std::any_of(photos.begin(), photos.end(),
                       [&](const ZPTOLocketPhoto& p) { return !LegacyZTKSnapfaceNewPhotoHasChanged(p, sidecar); });
  }

  // Leaves the store with an album face for the given photo, or one without a picture if there is
  // none, and records it in albumPhotoUUID_. It does not place the face; updateWithAlbumPhoto()
  // puts it first in the order.
  void curateAlbumFace(const std::optional<ZPTOLocketPhoto>& photo) {
    Uuid uuid;
    std::optional<ZTKFace> face;
    std::optional<ZPTOSidecarPhoto> current;
    // A face removed meanwhile (a client may edit the collection) is made again.
    if (albumPhotoUUID_ && !store_->faceForUUID(*albumPhotoUUID_)) albumPhotoUUID_.reset();
    const bool existing = albumPhotoUUID_.has_value();
    if (existing) {
      uuid = *albumPhotoUUID_;
      face = store_->faceForUUID(uuid);
      // The sidecar is read back from the stored face instead of being cached, unlike the user
      // photos in userPhotos_. If the face has no directory, current stays empty and any photo
      // counts as new.
      if (face && face->resourceDirectory()) current = ZPTOSidecarPhoto::initWithPath(*face->resourceDirectory());
    } else {
      uuid = Uuid::random();
      face = ZTKFace::defaultFaceOfStyle(kZTKAlbumFaceStyle);
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      create new album face %@", uuid);
    }
    if (!face) return;
    const std::string pictureName = photo ? photo->identifier() : std::string("[NONE]");
    // Also the path for a new face when the album is empty: neither current nor photo is set, so
    // the face is added without a picture.
    if (sidecarPhotoIsUpToDateWith(current, photo)) {
      store_->addFace(*face, uuid);
      store_->synchronize();
      albumPhotoUUID_ = uuid;
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      album face %@ has valid photo (%{public}@)", uuid, pictureName);
      return;
    }
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      album face gets new photo %{public}@", pictureName);
    std::optional<ZPTOSidecarPhoto> sidecar;
    if (photo) {
      sidecar = createSidecarPhotoFor(*photo);
      if (!sidecar) {
        curatorLog().error("_ZTKDOldAlbumFacesCuratorStore:      *** CANNOT CREATE SIDECAR FOR ALBUM PHOTO (%{public}@) ***",
                           pictureName);
      }
    }
    // Empty both when there is no photo and when the sidecar could not be made. An existing face
    // is then updated to no directory instead of going on showing a picture that no longer matches
    // the album.
    const std::optional<fs::path> directory = sidecar ? std::optional<fs::path>(sidecar->path) : std::nullopt;
    if (existing) {
      store_->updateFaceResourceDirectory(uuid, directory);
    } else {
      if (directory) face->setResourceDirectory(*directory);
      store_->addFace(*face, uuid);
    }
    store_->synchronize();
    // Comes after synchronize(), because the face still refers to this folder until the store has
    // been told to save it.
    removeFolder(directory);
    albumPhotoUUID_ = uuid;
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      album face is %@", uuid);
  }

  // Gives all the face's slots the same type, the picture complication or none. The slots are read
  // from the stored face and the changes go to a copy, so the loop does not alter the map it
  // walks. A face that is gone is skipped.
  void updateComplicationsForFace(const Uuid& uuid, bool show) {
    auto face = store_->faceForUUID(uuid);
    if (!face) return;
    ZTKFace copy = *face;
    const std::int64_t type = show ? kZTKPictureFaceComplicationType : kZTKNoComplicationType;
    for (const auto& [slot, complication] : face->configuration().complications) {
      copy.setComplication(ZTKComplication{type, "", false}, slot);
    }
    store_->updateFaceConfiguration(uuid, copy.configuration());
  }

  // Matches faces to photos while changing as few faces as possible. Say f1 shows A, f2 shows X,
  // and the album now gives A, B and C. f1 is valid and stays, f2 is invalid and is reused for B,
  // and a new f3 is made for C. The order becomes album face, f1, f2, f3, so complications go to
  // the album face and f2, and f1 and f3 get none.
  void updateWithAlbumPhoto(const std::optional<ZPTOLocketPhoto>& albumPhoto, const std::vector<ZPTOLocketPhoto>& photos) {
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore: updateWithAlbumPhoto:userPhotos: %ld photos",
                     static_cast<long>(photos.size()));
    std::vector<Uuid> order;
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   1. checking album face");
    curateAlbumFace(albumPhoto);
    if (albumPhotoUUID_) order.push_back(*albumPhotoUUID_);

    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   2. enumerating %ld user photos to create valid/invalid",
                     static_cast<long>(userPhotos_.size()));
    // Keyed by photo identifier so that step 3 can find the face of a photo; invalid holds the
    // faces free for reuse. Each tracked face lands in exactly one of the two.
    std::map<std::string, Uuid> valid;
    std::set<Uuid> invalid;
    // Forgets faces a client removed meanwhile. Otherwise such a face could be called valid and
    // its UUID put into the order with no face behind it.
    std::erase_if(userPhotos_, [&](const auto& entry) { return !store_->faceForUUID(entry.first); });
    for (const auto& [uuid, sidecar] : userPhotos_) {
      // Two faces of one picture: the second is as good as stale, or it would stay in the
      // store outside the order, never curated again.
      if (isPhotoStillPresentIn(sidecar, photos) && !valid.count(sidecar.identifier)) {
        valid[sidecar.identifier] = uuid;
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      %@ is valid", uuid);
      } else {
        invalid.insert(uuid);
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      %@ is invalid", uuid);
      }
    }

    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   3. enumerating %ld locket photos", static_cast<long>(photos.size()));
    bool changed = false;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const ZPTOLocketPhoto& photo = photos[i];
      if (auto kept = valid.find(photo.identifier()); kept != valid.end()) {
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      photo %ld (%{public}@) hasn't changed, keeping %@",
                         static_cast<long>(i), photo.identifier(), kept->second);
        order.push_back(kept->second);
        continue;
      }
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      photo %ld (%{public}@) is new", static_cast<long>(i),
                       photo.identifier());
      auto sidecar = createSidecarPhotoFor(photo);
      if (!sidecar) {
        curatorLog().error("_ZTKDOldAlbumFacesCuratorStore:      *** CANNOT CREATE SIDECAR FOR %ld (%{public}@) ***",
                           static_cast<long>(i), photo.identifier());
        // The photo gets no face this time, and the invalid faces are not touched. Taking a face
        // from that set before the sidecar exists would lose it from both reuse and removal.
        continue;
      }
      Uuid uuid;
      // A stale face keeps its UUID and just gets new pictures. Taking it out of the set is
      // essential, since step 4 removes from the store whatever is still in there.
      if (!invalid.empty()) {
        uuid = *invalid.begin();
        invalid.erase(invalid.begin());
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      re-using invalid face (%@)", uuid);
        store_->updateFaceResourceDirectory(uuid, sidecar->path);
      } else {
        uuid = Uuid::random();
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      creating new face (%@)", uuid);
        ZTKFace face = *ZTKFace::defaultFaceOfStyle(kZTKUserPhotoFaceStyle);
        face.setResourceDirectory(sidecar->path);
        store_->addFace(face, uuid);
      }
      store_->synchronize();
      removeFolder(sidecar->path);
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      new photo(%p)", static_cast<const void*>(&photo));
      // For a reused face this overwrites the record of the old picture, so the next sync compares
      // against the new one.
      userPhotos_[uuid] = *sidecar;
      changed = true;
      order.push_back(uuid);
    }

    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   4. removing remaining invalid faces (%ld)",
                     static_cast<long>(invalid.size()));
    // These are stale faces left when there were fewer new photos than free faces. The record is
    // erased along with the face to keep userPhotos_ in line with the store.
    for (const Uuid& uuid : invalid) {
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      removing %@", uuid);
      store_->removeFace(uuid);
      userPhotos_.erase(uuid);
      changed = true;
    }

    if (changed) {
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   5. adding complications");
      for (std::size_t i = 0; i < order.size(); ++i) {
        // Positions 0, 2, 4 show complications and 1, 3, 5 do not. One insertion or removal moves
        // the faces after it to the other parity, which is why the whole order is redone and not
        // just the new faces.
        const bool show = i % 2 == 0;
        curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:      %{public}s complications for %@", show ? "set" : "no",
                         order[i]);
        updateComplicationsForFace(order[i], show);
      }
    } else {
      curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   5. leaving complications alone; no changes");
    }
    curatorLog().log("_ZTKDOldAlbumFacesCuratorStore:   6. store now has %ld faces", static_cast<long>(order.size()));
    // Done even if no user photo changed: the album face may be new, and the kept faces must
    // follow the order of the locket's photos.
    store_->setOrderedUUIDs(order);
    store_->synchronize();
  }

  // On the work queue.
  std::shared_ptr<ZTKFirstUnlockQueue> workQ_;
  std::shared_ptr<ZTKDCollectionStore> store_;
  ZTKDPictureDeviceQueries devices_;
  // Face UUID to the sidecar of the picture it shows. Filled from the store at the start and then
  // kept up by updateWithAlbumPhoto(); clients can remove faces behind its back, so entries are
  // checked against the store before use.
  std::map<Uuid, ZPTOSidecarPhoto> userPhotos_;
  // Empty until an album face is found or made. It can also go stale when a client removes the
  // face, which curateAlbumFace() checks for first.
  std::optional<Uuid> albumPhotoUUID_;
};

ZTKDCompanionGalleryOldAlbumFacesCurator::ZTKDCompanionGalleryOldAlbumFacesCurator(ZTKDPictureDeviceQueries devices,
                                                                                   std::shared_ptr<ZTKFirstUnlockQueue> workQ)
    : devices_(std::move(devices)), workQ_(std::move(workQ)) {}

// Starts at most one worker for each collection and device. The skipping paths run the completion
// at once on the caller's thread, while a new store's completion runs later on the work queue, so
// callers must cope with both.
void ZTKDCompanionGalleryOldAlbumFacesCurator::curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store,
                                                                     std::function<void()> completion) {
  const std::string& identifier = store->collectionIdentifier();
  const auto& device = store->deviceUUID();
  curatorLog().log("ZTKDCompanionGalleryOldAlbumFacesCurator: curateCollectionStore(%{public}@, %{public}@)", identifier,
                   deviceText(device));
  // Without the query function no device counts as paired and nothing is curated. The capability
  // query below falls the other way: if it is absent, the watch is taken to lack the capability
  // and the old album faces are still made.
  if (!devices_.isPairedDevice || !devices_.isPairedDevice(device)) {
    curatorLog().log("ZTKDCompanionGalleryOldAlbumFacesCurator: %{public}@-%{public}@ is not from a paired watch; skipping",
                     identifier, deviceText(device));
    completion();
    return;
  }
  if (devices_.hasSnapfaceFaceCapability && devices_.hasSnapfaceFaceCapability(device)) {
    curatorLog().log(
        "ZTKDCompanionGalleryOldAlbumFacesCurator: %{public}@-%{public}@ no longer cares about old album faces; skipping",
        identifier, deviceText(device));
    completion();
    return;
  }
  const ZTKDCollectionStoreKey key{identifier, device};
  // The worker already follows the album by itself, so there is nothing to start. This completion
  // does not wait for the first curation, which may still be queued.
  if (stores_.count(key)) {
    curatorLog().log("ZTKDCompanionGalleryOldAlbumFacesCurator: already curating %{public}@-%{public}@", identifier,
                     deviceText(device));
    completion();
    return;
  }
  curatorLog().log("ZTKDCompanionGalleryOldAlbumFacesCurator: %{public}@-%{public}@ is a new store: initializing",
                   identifier, deviceText(device));
  auto worker = std::make_shared<ZTKDOldAlbumFacesCuratorStore>(workQ_, store, devices_);
  // This is the lasting strong reference. The observers hold the worker weakly, so without this
  // entry it would be destroyed after its first job and album changes would go unnoticed.
  stores_[key] = worker;
  worker->initialCurationWithCompletion(std::move(completion));
}

// ---------------------------------------------------------------------------------------
// Snapface

struct ZTKDCachedSnapfaceFaceData {
  // The stored face, paired with a reader over that face's own pictures, so a later comparison
  // with the memory need not open the directory again.
  Uuid uuid;
  ZTKSnapfaceReader reader;
};

// Worker for one Snapface store. The synced-album face is brought in line at the start and after
// album changes; the memory faces are brought in line in the initial curation alone, so an album
// change does not touch them.
class ZTKDSnapfaceFacesCuratorStore : public std::enable_shared_from_this<ZTKDSnapfaceFacesCuratorStore>,
                                      ZTKDAlbumFollowing<ZTKDSnapfaceFacesCuratorStore> {
 public:
  static constexpr const char* kLogName = "_ZTKDSnapfaceFacesCuratorStore";
  static constexpr const char* kTransaction = kSnapfaceTransaction;

  ZTKDSnapfaceFacesCuratorStore(std::shared_ptr<ZTKFirstUnlockQueue> workQ, std::shared_ptr<ZTKDCollectionStore> store,
                                ZTKDPictureDeviceQueries devices)
      : workQ_(std::move(workQ)), store_(std::move(store)), devices_(std::move(devices)) {}

  // The synced-album face is handled before the memory faces so that it already leads the order
  // when they are added. The last synchronize() also covers removals made by a memory face that
  // could not be rebuilt.
  void initialCurationWithCompletion(std::function<void()> completion) {
    auto self = shared_from_this();
    handOver(workQ_, kSnapfaceTransaction, [self, completion = std::move(completion)] {
      curatorLog().log("_ZTKDSnapfaceFacesCuratorStore: initialCurationWithCompletion(%{public}@-%{public}@)",
                       self->store_->collectionIdentifier(), deviceText(self->store_->deviceUUID()));
      self->setStoreDataForStore();
      self->followAlbum();
      self->syncStoreWithSyncedAlbum();
      self->syncStoreWithCustomPhotosIfNecessary();
      self->store_->markInitialSetupComplete();
      self->store_->synchronize();
      curatorLog().log("_ZTKDSnapfaceFacesCuratorStore: initWithStore: all done");
      completion();
    });
  }

 private:
  // Sorts the stored faces into the synced-album face, which must be first, and custom faces that
  // can be traced to a memory. What cannot be matched later is removed now, because the clean-up
  // after the memories walks customPhotos_ and would not see it.
  void setStoreDataForStore() {
    const std::vector<Uuid> order = store_->orderedUUIDs();
    curatorLog().log("_ZTKDSnapfaceFacesCuratorStore: _queue_setStoreDataForStore: %ld faces", static_cast<long>(order.size()));
    syncedAlbumPhotosUUID_.reset();
    customPhotos_.clear();
    bool changed = false;
    auto remove = [&](const Uuid& uuid) {
      store_->removeFace(uuid);
      changed = true;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Uuid& uuid = order[i];
      auto face = store_->faceForUUID(uuid);
      if (i == 0) {
        if (face && ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*face)) {
          curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found synced album snapface face, keeping %@", uuid);
          syncedAlbumPhotosUUID_ = uuid;
        } else {
          curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   first face is not a synced album snapface face, removing %@",
                           uuid);
          remove(uuid);
        }
        continue;
      }
      // Counts the custom faces kept so far, so a rejected face leaves its place to a later one.
      if (customPhotos_.size() >= ZTKDCompanionGallerySnapfaceFacesCurator::kMaxCustomFaces) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   face %ld is over the limit (%ld), removing %@",
                         static_cast<long>(i), static_cast<long>(ZTKDCompanionGallerySnapfaceFacesCurator::kMaxCustomFaces),
                         uuid);
        remove(uuid);
        continue;
      }
      if (!face || face->faceStyle() != kZTKSnapfaceFaceStyle) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   face %ld is not a Snapface face, removing %@",
                         static_cast<long>(i), uuid);
        remove(uuid);
        continue;
      }
      if (!face->resourceDirectory()) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found spurious empty snapface face, removing %@", uuid);
        remove(uuid);
        continue;
      }
      if (ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*face)) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found spurious extra album snapface face, removing %@", uuid);
        remove(uuid);
        continue;
      }
      auto reader = ZTKSnapfaceReader::readerForResourceDirectory(face->resourceDirectory());
      // A directory whose image list cannot be read, or is empty, gives nothing to compare with
      // the memory's photos.
      if (!reader || reader->count() == 0) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found custom snapface face with bad (or no) photos, removing %@",
                         uuid);
        remove(uuid);
        continue;
      }
      if (!reader->assetCollection()) {
        curatorLog().log(
            "_ZTKDSnapfaceFacesCuratorStore:   found custom photos unrelated to a PHAssetCollection, removing %@", uuid);
        remove(uuid);
        continue;
      }
      // A second face of one memory would stay in the store untracked, never curated again.
      if (customPhotos_.count(*reader->assetCollection())) {
        curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found a second face of %{public}@, removing %@",
                         *reader->assetCollection(), uuid);
        remove(uuid);
        continue;
      }
      curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   found good custom snapface face, keeping %@", uuid);
      // Keyed by the memory's collection identifier, not by face, since curation starts from the
      // memories and looks for the face that belongs to each.
      customPhotos_[*reader->assetCollection()] = ZTKDCachedSnapfaceFaceData{uuid, *reader};
    }
    if (changed) store_->synchronize();
  }

  friend class ZTKDAlbumFollowing<ZTKDSnapfaceFacesCuratorStore>;
  void syncWithAlbum() { syncStoreWithSyncedAlbum(); }
  void syncStoreWithSyncedAlbum() { curateSyncedAlbumFace(fetchSyncedAlbumLibraryPhoto()); }
  void syncStoreWithCustomPhotosIfNecessary() { curateCustomSnapfaceFacesFromMemories(fetchMemories()); }

  ph::PHAssetRef fetchSyncedAlbumLibraryPhoto() {
    ph::PHAssetRef asset;
    // As the asset is read straight after the call, the callback must have run by then. An empty
    // album leaves it null, which the caller treats as a face without a picture.
    locket_->reader().loadPhotoAtIndex(0, [&](std::optional<ZPTOLocketPhoto> photo) {
      if (photo) asset = photo->asset;
    });
    if (asset) curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:   fetched album photo (0) == %{public}@", asset->localIdentifier());
    return asset;
  }

  // Compares a single photo, the first in the face. Nothing on both sides is a match, so an empty
  // face for an empty album is left as it is.
  static bool facePhotoIsUpToDateWith(const ZTKSnapfaceReaderEntry* entry, const ph::PHAssetRef& asset) {
    if (!entry && !asset) return true;
    if (!entry || !asset) return false;
    return entry->isEqualToAsset(*asset);
  }

  // The synced-album face goes first: one appended at the end would be taken for a stray
  // face at the next start, removed and made again, at every start.
  void putSyncedAlbumFaceFirst() {
    if (!syncedAlbumPhotosUUID_) return;
    // For example, m1, m2, s becomes s, m1, m2 when s is the synced-album face. The early return
    // avoids a needless write when it already leads.
    std::vector<Uuid> order = store_->orderedUUIDs();
    if (order.empty() || order.front() == *syncedAlbumPhotosUUID_) return;
    std::erase(order, *syncedAlbumPhotosUUID_);
    order.insert(order.begin(), *syncedAlbumPhotosUUID_);
    store_->setOrderedUUIDs(order);
    store_->synchronize();
  }

  // Finds or makes the synced-album face, gives it the album's first photo if that differs, and
  // moves it to the front. Complications are set just when the face is made, so an existing face
  // keeps those it has.
  void curateSyncedAlbumFace(const ph::PHAssetRef& asset) {
    Uuid uuid;
    std::optional<ZTKFace> face;
    std::optional<ZTKSnapfaceReader> reader;
    // A client may have removed the face since the last sync; forgetting the UUID makes the code
    // below build a new one.
    if (syncedAlbumPhotosUUID_ && !store_->faceForUUID(*syncedAlbumPhotosUUID_)) syncedAlbumPhotosUUID_.reset();
    const bool existing = syncedAlbumPhotosUUID_.has_value();
    if (existing) {
      uuid = *syncedAlbumPhotosUUID_;
      face = store_->faceForUUID(uuid);
      if (face) reader = ZTKSnapfaceReader::readerForResourceDirectory(face->resourceDirectory());
    } else {
      uuid = Uuid::random();
      face = ZTKFace::defaultFaceOfStyle(kZTKSnapfaceFaceStyle);
      if (face) ZTKDCompanionGalleryFacesCurator::setComplications(ZTKDCompanionGallerySnapfaceFacesCurator::complications(), *face);
      curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:      create new synced album snapface face %@", uuid);
    }
    if (!face) return;
    const std::string pictureName = asset ? asset->localIdentifier() : std::string("[NONE]");
    if (facePhotoIsUpToDateWith(reader ? reader->firstObject() : nullptr, asset)) {
      // An existing face with the right photo is not written again; a new one arrives here when
      // the album has no photo and still has to be added.
      if (!existing) {
        store_->addFace(*face, uuid);
        store_->synchronize();
      }
      syncedAlbumPhotosUUID_ = uuid;
      putSyncedAlbumFaceFirst();
      curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:      synced album phoots face %@ has valid photo (%{public}@)", uuid,
                       pictureName);
      return;
    }
    curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:      synced album snapface face gets new photo %{public}@", pictureName);
    std::optional<fs::path> directory;
    if (asset) {
      directory = ZTKCompanionResourceDirectoryEditor().createResourceDirectoryWithAsset(*asset, false);
      if (!directory) {
        curatorLog().error(
            "_ZTKDSnapfaceFacesCuratorStore:      *** CANNOT CREATE RESOURCE DIRECTORY FOR LIBRARY PHOTO (%{public}@) ***",
            pictureName);
      }
    }
    // If there is no photo or the directory could not be made, an existing face is updated to no
    // directory and a new one is added without pictures.
    if (existing) {
      store_->updateFaceResourceDirectory(uuid, directory);
    } else {
      if (directory) face->setResourceDirectory(*directory);
      store_->addFace(*face, uuid);
    }
    store_->synchronize();
    removeFolder(directory);
    syncedAlbumPhotosUUID_ = uuid;
    putSyncedAlbumFaceFirst();
    curatorLog().log("_ZTKDSnapfaceFacesCuratorStore:      synced album snapface face is %@", uuid);
  }

  // Returns the newest memories that reach the score, oldest first. With a limit of 3 and good
  // memories from days 1 to 5, it gives days 3, 4 and 5 in that order.
  std::vector<ph::PHMemory> fetchMemories() {
    auto photos = ph::PHPhotoLibrary::sharedPhotoLibrary();
    std::vector<ph::PHMemory> memories;
    for (auto& memory : photos->fetchAssetCollections(ph::PHAssetCollectionType::Memory, ph::PHAssetCollectionSubtype::Any)) {
      if (memory.score >= kGreatMemoryScore) memories.push_back(std::move(memory));
    }
    std::stable_sort(memories.begin(), memories.end(),
                     [](const ph::PHMemory& a, const ph::PHMemory& b) { return a.creationDate < b.creationDate; });
    const std::size_t max = ZTKDCompanionGallerySnapfaceFacesCurator::kMaxCustomFaces;
    // The size test must come first: with fewer memories than the limit, end() minus max would
    // point before the beginning.
    if (memories.size() > max) memories.erase(memories.begin(), memories.end() - static_cast<std::ptrdiff_t>(max));
    return memories;
  }

  // The sort order and limit must stay the same between runs, because the photos are later
  // compared with the stored face position by position.
  ph::PHFetchResultRef fetchAssetsFromMemory(const ph::PHMemory& memory) {
    ph::PHFetchOptions options;
    options.stillAndMovingImagesOnly = true;
    options.sortByCreationDate = true;
    options.newestFirst = true;
    options.fetchLimit = ZTKDCompanionGallerySnapfaceFacesCurator::kMaxPhotosPerFace;
    options.includeHiddenAssets = true;
    return ph::PHPhotoLibrary::sharedPhotoLibrary()->fetchReducedCuratedAssetsInMemory(memory, options);
  }

  static bool photosInFetchResultAreAllInReader(const ph::PHFetchResult& result, const ZTKSnapfaceReader& reader) {
    // The same photos in another order count as a change, and so does a different number. If 10
    // photos are fetched and the face holds 9 because one could not be transcoded, this returns
    // false and the face is built again.
    const std::size_t n = std::min(result.count(), ZTKDCompanionGallerySnapfaceFacesCurator::kMaxPhotosPerFace);
    if (n != reader.count()) return false;
    if (result.count() == 0) return reader.count() == 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!reader[i].isEqualToAsset(*result.objectAtIndex(i))) return false;
    }
    return true;
  }

  // Brings the custom faces in line with the memories by building a new table and removing what is
  // not in it. Say M1 has f1 and M2 has f2, and the memories are now M2 with new photos and M3. f2
  // is replaced by f3, M3 gets f4, and f1 goes because M1 is not in the new table.
  void curateCustomSnapfaceFacesFromMemories(const std::vector<ph::PHMemory>& memories) {
    std::map<std::string, ZTKDCachedSnapfaceFaceData> next;
    for (const ph::PHMemory& memory : memories) {
      const std::string identifier = memory.localIdentifier();
      std::optional<Uuid> uuid;
      std::optional<ZTKSnapfaceReader> reader;
      // Copies are taken, because curateCustomSnapfaceFace() may erase this very record and
      // changes both values through its reference parameters.
      if (auto record = customPhotos_.find(identifier); record != customPhotos_.end()) {
        uuid = record->second.uuid;
        reader = record->second.reader;
      }
      const bool made = curateCustomSnapfaceFace(uuid, reader, memory);
      // Empty values mean that the memory has no usable face. The return value alone does not
      // tell: it is false both for a face that was kept and for one that could not be made.
      if (!uuid || !reader) continue;
      if (made) {
        curatorLog().log("Creating new data for face %@ (for collection %{public}@)", *uuid, identifier);
      }
      next[identifier] = ZTKDCachedSnapfaceFaceData{*uuid, *reader};
    }
    bool removed = false;
    // Records of rebuilt faces were erased during the walk above, so what is missing from next
    // here belongs to memories no longer chosen.
    for (const auto& [identifier, record] : customPhotos_) {
      const std::string collection = record.reader.assetCollection().value_or(identifier);
      if (next.count(collection)) continue;
      curatorLog().log("Removing old face %@ (for collection %{public}@)", record.uuid, collection);
      store_->removeFace(record.uuid);
      removed = true;
    }
    if (removed) store_->synchronize();
    // Must wait until the loop above is done, as that loop still needs the old records to find the
    // faces to remove.
    customPhotos_ = std::move(next);
  }

  // On entry uuid and reader describe the memory's present face, or are empty if it has none. On
  // return they describe the face that now stands for it. A face whose photos still match is kept
  // untouched; otherwise it is removed and a new one is built under a new UUID, not updated in
  // place. Returns true when a new face was put into the store.
  bool curateCustomSnapfaceFace(std::optional<Uuid>& uuid, std::optional<ZTKSnapfaceReader>& reader,
                                const ph::PHMemory& memory) {
    const std::string identifier = memory.localIdentifier();
    auto assets = fetchAssetsFromMemory(memory);
    if (uuid && reader && photosInFetchResultAreAllInReader(*assets, *reader)) {
      curatorLog().log("All custom photos in face %@ (for collection %{public}@) are still good; keeping it", *uuid,
                       reader->assetCollection().value_or(""));
      return false;
    }
    if (uuid) {
      curatorLog().log("curate HACK: removing existing custom snapface face %@", *uuid);
      store_->removeFace(*uuid);
      // Its record goes with it: the clean-up after the walk must not remove it again.
      customPhotos_.erase(identifier);
    }
    const Uuid fresh = Uuid::random();
    ZTKFace face = *ZTKFace::defaultFaceOfStyle(kZTKSnapfaceFaceStyle);
    // Marks the face as holding its own pictures. The face made in curateSyncedAlbumFace() keeps
    // the default content option instead.
    face.selectOption(kZTKSnapfaceContentCustom, kZTKSnapfaceContentEditMode);
    ZTKDCompanionGalleryFacesCurator::setComplications(ZTKDCompanionGallerySnapfaceFacesCurator::complications(), face);
    curatorLog().log("curate HACK: creating new custom snapface face %@", fresh);
    // Clearing both references tells the caller to leave this memory out of the new table. The old
    // face, if there was one, has already been removed by then, so the memory has no face until a
    // later curation succeeds.
    auto failed = [&](const std::optional<fs::path>& directory) {
      // A face that could not be made leaves no pictures of the user's behind.
      removeFolder(directory);
      uuid.reset();
      reader.reset();
      return false;
    };
    auto directory = ZTKSnapfaceCreateResourceDirectory();
    if (!directory) return failed(directory);
    platform::Array imageList;
    ZTKCompanionResourceDirectoryEditor editor;
    for (const ph::PHAssetRef& asset : assets->assets()) {
      auto picture = editor.transcodeAsset(*asset, ZTKSnapfaceDefaultCropForAsset(*asset), *directory, false);
      if (!picture) {
        curatorLog().error("curate HACK:   - skipping photo %{public}@ (transcoding error)", asset->localIdentifier());
        // One bad photo does not spoil the face; it is built from the rest, and just an empty list
        // makes it fail.
        continue;
      }
      curatorLog().log("curate HACK:   - adding photo %{public}@ to %@", picture->localIdentifier, fresh);
      imageList.push_back(platform::Value(picture->encodeAsDictionary()));
      // Counts pictures that were added, not assets tried, so skipped photos do not use up the
      // limit.
      if (imageList.size() >= ZTKDCompanionGallerySnapfaceFacesCurator::kMaxPhotosPerFace) break;
    }
    if (imageList.empty()) {
      pictureErrorLog().error("curate HACK: Face cannot be created: no photos in PHAssetCollection %{public}@", identifier);
      return failed(directory);
    }
    // Stores the memory's identifier with the image list. At the next start setStoreDataForStore()
    // reads it back to tie the face to its memory, and removes a face that lacks it.
    if (!ZTKSnapfaceWriteImageListForAssetCollection(imageList, identifier, *directory)) {
      pictureErrorLog().error("curate HACK: Face cannot be created: failed to write image list to %{public}@",
                              directory->string());
      return failed(directory);
    }
    store_->addFace(face, fresh);
    store_->updateFaceResourceDirectory(fresh, *directory);
    store_->synchronize();
    removeFolder(directory);
    uuid = fresh;
    // The reader is opened on the stored face's directory, not on the one built above, because
    // that one was just deleted and the reader is kept for later comparisons.
    auto stored = store_->faceForUUID(fresh);
    reader = stored ? ZTKSnapfaceReader::readerForResourceDirectory(stored->resourceDirectory()) : std::nullopt;
    if (!reader) uuid.reset();
    return true;
  }

  // On the work queue.
  std::shared_ptr<ZTKFirstUnlockQueue> workQ_;
  std::shared_ptr<ZTKDCollectionStore> store_;
  ZTKDPictureDeviceQueries devices_;
  // Empty until the synced-album face is found or made; checked against the store before each
  // reuse.
  std::optional<Uuid> syncedAlbumPhotosUUID_;
  // Memory identifier to its face. Replaced as a whole after the memories have been walked.
  std::map<std::string, ZTKDCachedSnapfaceFaceData> customPhotos_;
};

const ZTKDComplicationsTable& ZTKDCompanionGallerySnapfaceFacesCurator::complications() {
  // Top can take just type 1, which Bottom does not list, so the two do not compete: Bottom gets
  // 8, and 5 and 12 would matter only if another slot had taken 8. The table is built once, on
  // first use, and the returned reference stays valid afterwards.
  static const ZTKDComplicationsTable table = {{kZTKSlotTop, {1}}, {kZTKSlotBottom, {8, 5, 12}}};
  return table;
}

ZTKDCompanionGallerySnapfaceFacesCurator::ZTKDCompanionGallerySnapfaceFacesCurator(ZTKDPictureDeviceQueries devices,
                                                                                   std::shared_ptr<ZTKFirstUnlockQueue> workQ)
    : devices_(std::move(devices)), workQ_(std::move(workQ)) {}

// Follows the same steps as the old album curator, except that it asks for no capability: being
// paired is enough. Here too the completion may run at once on the caller's thread or later on the
// work queue.
void ZTKDCompanionGallerySnapfaceFacesCurator::curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store,
                                                                     std::function<void()> completion) {
  const std::string& identifier = store->collectionIdentifier();
  const auto& device = store->deviceUUID();
  curatorLog().log("ZTKDCompanionGallerySnapfaceFacesCurator: curateCollectionStore(%{public}@, %{public}@)", identifier,
                   deviceText(device));
  if (!devices_.isPairedDevice || !devices_.isPairedDevice(device)) {
    curatorLog().log("ZTKDCompanionGallerySnapfaceFacesCurator: %{public}@-%{public}@ is not from a paired watch; skipping",
                     identifier, deviceText(device));
    completion();
    return;
  }
  const ZTKDCollectionStoreKey key{identifier, device};
  if (stores_.count(key)) {
    curatorLog().log("ZTKDCompanionGallerySnapfaceFacesCurator: already curating %{public}@-%{public}@", identifier,
                     deviceText(device));
    completion();
    return;
  }
  curatorLog().log("ZTKDCompanionGallerySnapfaceFacesCurator: %{public}@-%{public}@ is a new store: initializing",
                   identifier, deviceText(device));
  auto worker = std::make_shared<ZTKDSnapfaceFacesCuratorStore>(workQ_, store, devices_);
  // Stored before the work starts, so a repeated call for this store finds the entry and does not
  // create a second worker that would edit the same faces.
  stores_[key] = worker;
  worker->initialCurationWithCompletion(std::move(completion));
}

std::vector<std::shared_ptr<ZTKDCollectionCurator>> ZTKDRegisterPictureCurators(
    const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator, ZTKDPictureDeviceQueries devices) {
  // Runs before either curator is registered, so it cannot overlap with picture folders that these
  // curators create once the coordinator starts using them.
  ZTKRemovePictureTemporaries();
  // Each curator gets its own copy of the device queries and a queue fetched by its own accessor.
  // The workers a curator creates share that curator's queue.
  auto oldAlbum = std::make_shared<ZTKDCompanionGalleryOldAlbumFacesCurator>(devices, ZTKFirstUnlockQueue::oldAlbumFacesCuratorQueue());
  auto snapface = std::make_shared<ZTKDCompanionGallerySnapfaceFacesCurator>(devices, ZTKFirstUnlockQueue::snapfaceFacesCuratorQueue());
  coordinator->registerCurator(oldAlbum, ZTKCollectionIdentifierOldAlbumFaces);
  coordinator->registerCurator(snapface, ZTKCollectionIdentifierSnapfaceFaces);
  return {oldAlbum, snapface};
}

}  // namespace hostrand
