// The gallery curators: one per gallery collection, each filling its store with the
// collection's default faces the first time the store is handed out in a process, and again
// whenever the store is not set up, empty, or curated by another system build.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"

namespace hostrand {

// Slot -> the complication types it prefers, first choice first.
using ZTKDComplicationsTable = std::map<std::string, std::vector<std::int64_t>>;

class ZTKDCompanionGalleryFacesCurator : public ZTKDCollectionCurator {
 public:
  using Builder = std::function<std::vector<ZTKFace>(const ZTKDCollectionStore& store)>;
  ZTKDCompanionGalleryFacesCurator(std::string identifier, Builder builder)
      : identifier_(std::move(identifier)), builder_(std::move(builder)) {}

  const std::string& collectionIdentifier() const { return identifier_; }
  std::vector<ZTKFace> defaultFacesForStore(const ZTKDCollectionStore& store) const { return builder_(store); }
  void curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store, std::function<void()> completion) override;

  // Each slot of the table takes its first type that no earlier slot took; a slot whose
  // types are all taken keeps the face's own complication.
  static void setComplications(const ZTKDComplicationsTable& table, ZTKFace& face);

 private:
  std::string identifier_;
  Builder builder_;
};

// The 21 gallery curators, each registered with the coordinator under its collection.
std::vector<std::shared_ptr<ZTKDCompanionGalleryFacesCurator>> ZTKDRegisterGalleryCurators(
    const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator);

}  // namespace hostrand
