/*
 * Reads the picture file from the store afresh on each request, and lets a setting fetched at that
 * moment decide whether the bytes are returned, handed to the delegate later or withheld. The
 * mutex guards only the delegate, which the delayed block reads from another thread.
 */
#include "platform/watchface/ZTKSelectedFaceSnapshotProvider.h"

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::watchface {

void ZTKLibrarySelectedFaceSnapshotProvider::setDelegate(std::function<void(Data)> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::optional<Data> ZTKLibrarySelectedFaceSnapshotProvider::picture() const {
  auto bytes = files::readFile(store_ / kZTKSelectedFacePictureName);
  if (!bytes.ok()) return std::nullopt;
  return *bytes;
}

std::optional<Data> ZTKLibrarySelectedFaceSnapshotProvider::snapshotImage() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZTKSelectedFaceSettingsDomain);
  const std::string answer = defaults.getAppStringValue("SnapshotAnswer", kZTKSelectedFaceSettingsDomain);
  if (answer == "never") return std::nullopt;
  if (answer != "late") return picture();
  bool set = false;
  double delay = defaults.getAppDoubleValue("SnapshotDelaySeconds", kZTKSelectedFaceSettingsDomain, &set);
  if (!set) delay = 1.0;
  // Held weakly, so a provider released during the delay gives no late answer; lock() succeeds
  // only for an object owned by a shared_ptr.
  std::weak_ptr<ZTKLibrarySelectedFaceSnapshotProvider> weak = weak_from_this();
  dispatch::Queue::global(dispatch::QoS::Utility)->after(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto image = self->picture();
    std::function<void(Data)> delegate;
    {
      // Copied out so that the delegate runs unlocked and may call setDelegate itself.
      std::lock_guard lock(self->mutex_);
      delegate = self->delegate_;
    }
    if (image && delegate) delegate(std::move(*image));
  });
  return std::nullopt;
}

}  // namespace platform::watchface
