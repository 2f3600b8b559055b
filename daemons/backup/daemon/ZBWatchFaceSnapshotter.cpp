#include "daemons/backup/daemon/ZBWatchFaceSnapshotter.h"

#include <condition_variable>

#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace vorlind {

namespace {
const platform::log::Logger& snapLog() { return platform::log::Logger::get("com.orvek.VeskBackup", "snapshot"); }

bool isPNG(const platform::Data& data) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() > sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}
}  // namespace

std::shared_ptr<ZBWatchFaceSnapshotter> ZBWatchFaceSnapshotter::initWithProvider(std::shared_ptr<Provider> provider) {
  auto snapshotter = std::make_shared<ZBWatchFaceSnapshotter>();
  snapshotter->provider_ = std::move(provider);
  snapshotter->queue_ = platform::dispatch::Queue::serial("com.orvek.VeskBackup.snapshotter");
  std::weak_ptr<ZBWatchFaceSnapshotter> weak = snapshotter;
  snapshotter->provider_->setDelegate([weak](platform::Data image) {
    if (auto self = weak.lock()) self->snapshotImageUpdated(std::move(image));
  });
  return snapshotter;
}

void ZBWatchFaceSnapshotter::deliver(platform::Data image) {
  auto self = shared_from_this();
  queue_->async([self, image = std::move(image)] {
    auto blocks = std::move(self->snapshotBlocks_);
    self->snapshotBlocks_.clear();
    for (auto& block : blocks) block(image);
  });
}

void ZBWatchFaceSnapshotter::snapshotImageWithBlock(std::function<void(platform::Data)> block) {
  auto self = shared_from_this();
  queue_->async([self, block = std::move(block)]() mutable { self->snapshotBlocks_.push_back(std::move(block)); });
  if (auto image = provider_->snapshotImage()) {
    snapLog().log("Face snapshot received from ZTK inline");
    deliver(std::move(*image));
  }
}

void ZBWatchFaceSnapshotter::snapshotImageUpdated(platform::Data image) {
  snapLog().log("Face snapshot received from ZTK via delegate call");
  deliver(std::move(image));
}

std::optional<platform::Data> ZBWatchFaceSnapshotter::snapshotImage() {
  snapLog().log("Requesting face snapshot from ZTK");
  struct Slot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<platform::Data> image;
  };
  auto slot = std::make_shared<Slot>();
  snapshotImageWithBlock([slot](platform::Data image) {
    std::lock_guard lock(slot->mutex);
    if (!slot->image) slot->image = std::move(image);
    slot->arrived.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  // Real time: the wait bounds how long a backup may hold the work queue.
  if (!slot->arrived.wait_for(lock, std::chrono::duration<double>(kZBSnapshotWait), [&] { return slot->image.has_value(); })) {
    snapLog().log("Timed out waiting for snapshot from ZTK");
  }
  return slot->image;
}

std::optional<platform::Error> ZBWatchFaceSnapshotter::captureWatchFace(std::shared_ptr<Provider> provider,
                                                                        const std::filesystem::path& file) {
  if (!provider) {
    snapLog().log("Failed to instantiate the Face Snapshot singleton");
    return std::nullopt;
  }
  auto image = initWithProvider(std::move(provider))->snapshotImage();
  if (!image) {
    snapLog().log("Failed to retrieve the watch face snapshot");
    return std::nullopt;
  }
  if (!isPNG(*image)) {
    snapLog().log("Failed to retrieve the PNG representation of the snapshot");
    return std::nullopt;
  }
  auto written =
      platform::files::writeAtomically(file, *image, platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
  if (!written) {
    snapLog().error("Failed to write clock face data (%lu bytes) to (%{public}@) with error: (%{public}@)",
                    static_cast<unsigned long>(image->size()), file.string(), written.error());
    return written.error();
  }
  return std::nullopt;
}

}  // namespace vorlind
