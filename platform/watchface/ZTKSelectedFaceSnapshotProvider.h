// The watch-face library's picture of the face selected on a paired device: the picture
// the wrist device last sent of its face ("ActiveWatchFace@2x.png" in the pairing data
// store), answered at once when asked, later through the delegate, or never, as the
// device setting kZTKSelectedFaceSettingsDomain / "SnapshotAnswer" says: "inline" (also
// when unset), "late" (after "SnapshotDelaySeconds", 1 s unless set) or "never". A device
// with no such picture never answers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/Value.h"

namespace platform::watchface {

inline constexpr const char* kZTKSelectedFaceSettingsDomain = "com.orvek.dialmere.selectedface";
inline constexpr const char* kZTKSelectedFacePictureName = "ActiveWatchFace@2x.png";

class ZTKLibrarySelectedFaceSnapshotProvider
    : public std::enable_shared_from_this<ZTKLibrarySelectedFaceSnapshotProvider> {
 public:
  ZTKLibrarySelectedFaceSnapshotProvider(Uuid deviceUUID, std::filesystem::path pairingDataStore)
      : deviceUUID_(deviceUUID), store_(std::move(pairingDataStore)) {}
  // Called with a picture that comes later, on a queue of the library's.
  void setDelegate(std::function<void(Data)> delegate);
  // The picture now, or none.
  std::optional<Data> snapshotImage();

 private:
  std::optional<Data> picture() const;
  Uuid deviceUUID_;
  std::filesystem::path store_;
  std::mutex mutex_;
  std::function<void(Data)> delegate_;
};

}  // namespace platform::watchface
