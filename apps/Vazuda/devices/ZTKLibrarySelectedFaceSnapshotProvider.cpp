/*
 * Keeps one process-wide table of snapshots keyed by pairing ID and a set of the live provider
 * objects, which enter it in their constructor and leave it in their destructor. A provider stores
 * no image itself, so each read looks the table up afresh. A new snapshot goes into the table
 * first, then to the delegates of the providers with that pairing ID, and last to the notification
 * center.
 */
#include "apps/Vazuda/devices/ZTKLibrarySelectedFaceSnapshotProvider.h"

#include <map>
#include <set>

#include "platform/ui/Notifications.h"

namespace vazuda {

namespace {

struct Library {
  std::map<platform::Uuid, std::shared_ptr<platform::ui::UIImage>> snapshots;
  std::set<ZTKLibrarySelectedFaceSnapshotProvider*> providers;
};

Library& library() {
  // Allocated once and not deleted, so a provider destroyed during static destruction still finds
  // the set it must erase itself from.
  static Library* shared = new Library;
  return *shared;
}

}  // namespace

ZTKLibrarySelectedFaceSnapshotProvider::ZTKLibrarySelectedFaceSnapshotProvider(
    platform::Uuid pairingID, ZTKLibrarySelectedFaceSnapshotProviderDelegate* delegate)
    : pairingID_(pairingID), delegate_(delegate) {
  library().providers.insert(this);
}

ZTKLibrarySelectedFaceSnapshotProvider::~ZTKLibrarySelectedFaceSnapshotProvider() { library().providers.erase(this); }

std::shared_ptr<platform::ui::UIImage> ZTKLibrarySelectedFaceSnapshotProvider::snapshotImage() const {
  auto it = library().snapshots.find(pairingID_);
  return it == library().snapshots.end() ? nullptr : it->second;
}

void ZTKLibrarySelectedFaceSnapshotProvider::setSelectedFaceSnapshot(const platform::Uuid& pairingID,
                                                                     std::shared_ptr<platform::ui::UIImage> image) {
  auto& lib = library();
  if (image) lib.snapshots[pairingID] = std::move(image);
  else lib.snapshots.erase(pairingID);
  // A delegate may drop its own provider while it hears of the change.
  std::vector<ZTKLibrarySelectedFaceSnapshotProvider*> listening;
  for (auto* provider : lib.providers) {
    if (provider->pairingID_ == pairingID) listening.push_back(provider);
  }
  for (auto* provider : listening) {
    // The set is asked again before each call, because an earlier delegate may have destroyed this
    // provider; the pointer is dereferenced only when it is still in the set.
    if (lib.providers.count(provider) && provider->delegate_) provider->delegate_->snapshotImageUpdated(*provider);
  }
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVWatchFaceDidChangeNotification);
}

void ZTKLibrarySelectedFaceSnapshotProvider::resetForTesting() { library().snapshots.clear(); }

}  // namespace vazuda
