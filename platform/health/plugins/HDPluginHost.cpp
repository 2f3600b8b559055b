/*
 * Finds plug-in bundles, checks their seals, makes an object from each, and then passes on two
 * events: the daemon being ready and a change of the paired devices. One host object plays daemon,
 * profile and sync manager, so whatever a plug-in is handed leads back here. One mutex guards the
 * plug-ins, both observer lists and the last device list. It is not held while plug-ins are made
 * or observers called, because they may call back into the host.
 */
#include "platform/health/plugins/HDPluginHost.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/log/Log.h"

namespace platform::health {

namespace fs = std::filesystem;

namespace {
const log::Logger& pluginLog() { return log::Logger::get("com.orvek.healthd", "plugins"); }
}  // namespace

std::shared_ptr<HDPluginHost> HDPluginHost::create(std::string phoneFolder, SnapshotSource snapshots) {
  return std::make_shared<HDPluginHost>(Private{}, std::move(phoneFolder), std::move(snapshots));
}

HDPluginHost::HDPluginHost(Private, std::string phoneFolder, SnapshotSource snapshots)
    : phoneFolder_(std::move(phoneFolder)),
      snapshots_(std::move(snapshots)),
      queue_(dispatch::Queue::serial("com.orvek.healthd.wrist-sync-manager", dispatch::QoS::Utility)) {}

std::vector<std::string> HDPluginHost::loadPlugins() {
  std::vector<fs::path> bundles;
  std::error_code ec;
  const fs::path folder = files::devicePath(phoneFolder_);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".bundle" && it->is_directory(ec)) bundles.push_back(it->path());
  // Directory iteration has no fixed order; sorting fixes the order in which plug-ins are made and
  // their identifiers returned.
  std::sort(bundles.begin(), bundles.end());
  std::vector<std::string> loaded;
  for (const fs::path& path : bundles) {
    const std::string name = path.filename().string();
    // Code runs in health-service only when it is exactly what was sealed.
    const std::int32_t signature = codesign::validateBundle(path, {.validateSignatureOnly = true, .respectUserProfileTrust = true});
    if (signature != codesign::kCodeSignatureValid) {
      pluginLog().error("Plug-in %{public}s skipped: %{public}s", name, codesign::codeSigningErrorText(signature));
      continue;
    }
    auto bundle = bundle::Bundle::bundleWithPath(phoneFolder_ + "/" + name);
    const bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
    if (!principal) {
      // The load is asked for here to learn the reason for the log line; a bundle that loads well
      // but names no class is reported as such.
      auto status = bundle ? bundle->load() : Status(Error::withDescription("com.orvek.healthd", 1, "not a bundle"));
      pluginLog().error("Plug-in %{public}s skipped: %{public}s", name,
                        status.ok() ? std::string("no principal class") : status.error().localizedDescription());
      continue;
    }
    // Principal classes are registered as made from an HDDaemon*, so the host passes itself as
    // exactly that base.
    auto plugin = principal->create<HDPlugin>(static_cast<HDDaemon*>(this));
    if (!plugin) {
      pluginLog().error("Plug-in %{public}s skipped: its principal class is no health-service plug-in", name);
      continue;
    }
    pluginLog().log("Loaded plug-in %{public}s (%{public}s)", plugin->pluginIdentifier(), name);
    loaded.push_back(plugin->pluginIdentifier());
    // Locked just for the push: a plug-in being made may call registerForDaemonReady, which takes
    // this same non-recursive mutex.
    std::lock_guard lock(mutex_);
    plugins_.push_back(std::move(plugin));
  }
  std::vector<std::weak_ptr<HDDaemonReadyObserver>> ready;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list, so no registration is called twice, and the calls below run
    // without the lock.
    ready.swap(readyObservers_);
  }
  for (auto& weak : ready)
    if (auto observer = weak.lock()) observer->daemonReady(*this);
  return loaded;
}

void HDPluginHost::registerForDaemonReady(std::weak_ptr<HDDaemonReadyObserver> observer) {
  std::lock_guard lock(mutex_);
  readyObservers_.push_back(std::move(observer));
}

std::shared_ptr<dispatch::Queue> HDPluginHost::createSerialUtilityQueue(const std::string& owner, const std::string& name) {
  return dispatch::Queue::serial("com.orvek.healthd." + owner + "." + name, dispatch::QoS::Utility);
}

void HDPluginHost::addObserver(std::weak_ptr<HDWristSyncManagerObserver> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void HDPluginHost::removeObserver(const HDWristSyncManagerObserver* observer) {
  std::lock_guard lock(mutex_);
  // Observers that have already gone are dropped in the same pass.
  std::erase_if(observers_, [observer](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == observer;
  });
}

HDPairedDeviceSnapshot HDPluginHost::pairedDevicesSnapshot() {
  HDPairedDeviceSnapshot snapshot = snapshots_ ? snapshots_() : HDPairedDeviceSnapshot{};
  std::lock_guard lock(mutex_);
  // The first snapshot handed out becomes the baseline. A later one must not replace it, or a
  // change not yet announced would compare as equal and be lost.
  if (!lastDevices_) lastDevices_ = snapshot.deviceRecords;
  return snapshot;
}

void HDPluginHost::pairedDevicesMayHaveChanged() {
  std::weak_ptr<HDPluginHost> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    HDPairedDeviceSnapshot snapshot = self->snapshots_ ? self->snapshots_() : HDPairedDeviceSnapshot{};
    std::vector<std::string> devices = snapshot.deviceRecords;
    std::sort(devices.begin(), devices.end());
    std::vector<std::shared_ptr<HDWristSyncManagerObserver>> observers;
    {
      std::lock_guard lock(self->mutex_);
      if (self->lastDevices_) {
        // Both lists are compared sorted, so {A, B} after {B, A} is no change. With no earlier
        // list, observers are told whatever the snapshot holds.
        auto last = *self->lastDevices_;
        std::sort(last.begin(), last.end());
        if (last == devices) return;
      }
      self->lastDevices_ = snapshot.deviceRecords;
      for (auto& weakObserver : self->observers_)
        if (auto observer = weakObserver.lock()) observers.push_back(observer);
    }
    for (auto& observer : observers) observer->syncManagerPairedDevicesChanged(*self, snapshot);
  });
}

}  // namespace platform::health
