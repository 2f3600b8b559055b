// The watch-face library's picture of the face a paired watch shows, as the app sees it.
//
// Contract:
// - A provider answers the latest snapshot the library holds for its watch (none until the
//   library has one) and tells its delegate, on the main queue, each time that snapshot
//   changes. The delegate must outlive the provider (its owner).
// - Every change of a snapshot is also announced in-process with
//   kTRVWatchFaceDidChangeNotification, for screens that show the active watch's face
//   without a provider of their own.
// - Main queue only.
#pragma once

#include <memory>

#include "platform/base/Value.h"
#include "platform/ui/Graphics.h"

namespace vazuda {

inline constexpr const char* kTRVWatchFaceDidChangeNotification = "TRVWatchFaceDidChangeNotification";

class ZTKLibrarySelectedFaceSnapshotProvider;

class ZTKLibrarySelectedFaceSnapshotProviderDelegate {
 public:
  virtual ~ZTKLibrarySelectedFaceSnapshotProviderDelegate() = default;
  virtual void snapshotImageUpdated(ZTKLibrarySelectedFaceSnapshotProvider& provider) = 0;
};

class ZTKLibrarySelectedFaceSnapshotProvider {
 public:
  ZTKLibrarySelectedFaceSnapshotProvider(platform::Uuid pairingID, ZTKLibrarySelectedFaceSnapshotProviderDelegate* delegate);
  ~ZTKLibrarySelectedFaceSnapshotProvider();
  ZTKLibrarySelectedFaceSnapshotProvider(const ZTKLibrarySelectedFaceSnapshotProvider&) = delete;
  ZTKLibrarySelectedFaceSnapshotProvider& operator=(const ZTKLibrarySelectedFaceSnapshotProvider&) = delete;

  const platform::Uuid& pairingID() const { return pairingID_; }
  std::shared_ptr<platform::ui::UIImage> snapshotImage() const;

  // The library's side: the selected face of a watch was drawn anew (null: it has none).
  static void setSelectedFaceSnapshot(const platform::Uuid& pairingID, std::shared_ptr<platform::ui::UIImage> image);
  // Forgets every snapshot (tests: a new run of the app).
  static void resetForTesting();

 private:
  platform::Uuid pairingID_;
  ZTKLibrarySelectedFaceSnapshotProviderDelegate* delegate_;
};

}  // namespace vazuda
