/*
 * Resolves the active pairing's cache directory and reports when it moves. start() observes the
 * registry and takes the first directory silently; later registry changes run updateDirectory(),
 * which swaps the path under mutex_ and queues the handler.
 */
#include "daemons/photos-sync/daemon/ZPTOPairingListener.h"

#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;

auto& pairingListenerLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

}  // namespace

ZPTOPairingListener::ZPTOPairingListener(fs::path fallbackBase)
    : fallback_(std::move(fallbackBase)), cacheDir_(fallback_ / "com.orvek.Imagora") {}

void ZPTOPairingListener::start(std::shared_ptr<platform::dispatch::Queue> queue,
                                std::function<void(const fs::path&)> changed) {
  queue_ = std::move(queue);
  changed_ = std::move(changed);
  registry_ = platform::registry::ZRPairedDeviceRegistry::create(std::chrono::milliseconds(5000));
  std::weak_ptr<ZPTOPairingListener> weak = weak_from_this();
  // Observing starts before the first look, so a pairing change between the two is not missed.
  auto observing = registry_->startObservingChanges([weak](const std::string&) {
    if (auto self = weak.lock()) self->updateDirectory(true);
  });
  if (!observing.ok()) pairingListenerLog().error("Cannot follow the pairings: %s", observing.error().description());
  updateDirectory(false);
}

fs::path ZPTOPairingListener::currentCacheDir() const {
  std::lock_guard lock(mutex_);
  return cacheDir_;
}

// Also false before start() has run and when the registry reports an error.
bool ZPTOPairingListener::activeDeviceSupportsCapability(const platform::Uuid& capability) const {
  if (!registry_) return false;
  auto active = registry_->getActiveDevice();
  return active.ok() && *active && (*active)->supportsCapability(capability);
}

void ZPTOPairingListener::updateDirectory(bool tell) {
  fs::path base = fallback_;
  if (registry_) {
    if (auto store = platform::registry::ZRPairingStoreOf(*registry_)) base = store->path;
  }
  const fs::path dir = base / "com.orvek.Imagora";
  {
    std::lock_guard lock(mutex_);
    // Registry changes that leave the directory as it was end here, so the handler hears of real
    // moves only.
    if (dir == cacheDir_) return;
    cacheDir_ = dir;
  }
  pairingListenerLog().log("The photos cache directory is now %s", dir.string());
  // Queued after the lock is released, with copies of the path and handler, so the handler may
  // call currentCacheDir().
  if (tell && queue_ && changed_) queue_->async([changed = changed_, dir] { changed(dir); });
}

}  // namespace photossync
