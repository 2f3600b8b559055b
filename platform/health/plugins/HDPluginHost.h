// health-service's side of its plug-ins (HDPlugin.h): it loads the bundles of its plug-in
// folder, is the daemon, primary profile and wrist-device sync manager they are handed, and
// tells them when health-service is ready and when the paired wrist devices change.
//
// Contract:
// - loadPlugins() loads each "<name>.bundle" of the folder (in name order) whose seal is
//   valid, makes its principal class with the daemon, keeps it, then calls daemonReady once
//   on every observer registered meanwhile. A bundle whose seal fails, which does not load,
//   or whose principal class is no plug-in is skipped with a log line naming why.
// - pairedDevicesMayHaveChanged() takes a new snapshot, on the host's own queue, and tells
//   the observers only when the set of paired devices differs from the last one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/plugins/HDPlugin.h"

namespace platform::health {

class HDPluginHost : public HDDaemon, public HDProfile, public HDWristSyncManager,
                     public std::enable_shared_from_this<HDPluginHost> {
 public:
  using SnapshotSource = std::function<HDPairedDeviceSnapshot()>;
  // `phoneFolder`: kHDPluginsFolder, or a test's folder, under the device root.
  static std::shared_ptr<HDPluginHost> create(std::string phoneFolder, SnapshotSource snapshots);

  // The identifiers of the plug-ins loaded, in order.
  std::vector<std::string> loadPlugins();
  void pairedDevicesMayHaveChanged();
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

  HDProfile& primaryProfile() override { return *this; }
  void registerForDaemonReady(std::weak_ptr<HDDaemonReadyObserver> observer) override;
  std::shared_ptr<dispatch::Queue> createSerialUtilityQueue(const std::string& owner, const std::string& name) override;
  HDDaemon& daemon() override { return *this; }
  HDWristSyncManager& wristSyncManager() override { return *this; }
  void addObserver(std::weak_ptr<HDWristSyncManagerObserver> observer) override;
  void removeObserver(const HDWristSyncManagerObserver* observer) override;
  HDPairedDeviceSnapshot pairedDevicesSnapshot() override;

  struct Private {};
  HDPluginHost(Private, std::string phoneFolder, SnapshotSource snapshots);

 private:
  std::string phoneFolder_;
  SnapshotSource snapshots_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<HDDaemonReadyObserver>> readyObservers_;
  std::vector<std::weak_ptr<HDWristSyncManagerObserver>> observers_;
  std::vector<std::shared_ptr<HDPlugin>> plugins_;
  std::optional<std::vector<std::string>> lastDevices_;
};

}  // namespace platform::health
