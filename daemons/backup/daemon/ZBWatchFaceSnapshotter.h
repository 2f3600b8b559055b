// A picture of the watch face selected on a paired device, for a backup: asked of the
// watch-face library's selected-face provider, waited for at most kZBSnapshotWait, and
// written as "ActiveWatchFace.png". No picture never fails a backup; one that cannot be
// written does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKSelectedFaceSnapshotProvider.h"

namespace vorlind {

inline constexpr double kZBSnapshotWait = 3.0;

class ZBWatchFaceSnapshotter : public std::enable_shared_from_this<ZBWatchFaceSnapshotter> {
 public:
  using Provider = platform::watchface::ZTKLibrarySelectedFaceSnapshotProvider;
  // The write error, or none (also when there is no picture).
  static std::optional<platform::Error> captureWatchFace(std::shared_ptr<Provider> provider,
                                                         const std::filesystem::path& file);

  static std::shared_ptr<ZBWatchFaceSnapshotter> initWithProvider(std::shared_ptr<Provider> provider);
  // The picture, or none after kZBSnapshotWait without one.
  std::optional<platform::Data> snapshotImage();
  void snapshotImageWithBlock(std::function<void(platform::Data)> block);
  void snapshotImageUpdated(platform::Data image);

 private:
  void deliver(platform::Data image);
  std::shared_ptr<Provider> provider_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::vector<std::function<void(platform::Data)>> snapshotBlocks_;
};

}  // namespace vorlind
