// health-service's plug-ins: bundles in kHDPluginsFolder whose principal class health-service
// makes with its daemon object and keeps for its life, and what it offers them: its primary
// profile, the ready call, the wrist-device sync manager with its paired-device snapshots,
// and serial work queues.
//
// Contract:
// - A plug-in's principal class is registered (platform/bundle/ClassRegistry.h) as an
//   HDPlugin made from an HDDaemon*; the daemon outlives every plug-in.
// - health-service loads only bundles whose seal (platform/codesign) is valid and of the
//   system (no profile team); any other is skipped with a log line.
// - daemonReady is called once, after every plug-in was made; the sync manager calls its
//   observers with a new snapshot whenever the set of paired wrist devices changes, on a
//   queue of its own. Observers are held weakly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::health {

inline constexpr const char* kHDPluginsFolder = "/System/Library/Health/PlugIns";

class HDDaemon;

// The paired wrist devices at one moment: one record (the pairing ID) per device.
struct HDPairedDeviceSnapshot {
  std::vector<std::string> deviceRecords;
};

class HDWristSyncManager;

class HDWristSyncManagerObserver {
 public:
  virtual ~HDWristSyncManagerObserver() = default;
  virtual void syncManagerPairedDevicesChanged(HDWristSyncManager& manager, const HDPairedDeviceSnapshot& snapshot) = 0;
};

class HDWristSyncManager {
 public:
  virtual ~HDWristSyncManager() = default;
  virtual void addObserver(std::weak_ptr<HDWristSyncManagerObserver> observer) = 0;
  virtual void removeObserver(const HDWristSyncManagerObserver* observer) = 0;
  virtual HDPairedDeviceSnapshot pairedDevicesSnapshot() = 0;
};

class HDDaemonReadyObserver {
 public:
  virtual ~HDDaemonReadyObserver() = default;
  virtual void daemonReady(HDDaemon& daemon) = 0;
};

class HDProfile {
 public:
  virtual ~HDProfile() = default;
  virtual HDDaemon& daemon() = 0;
  virtual HDWristSyncManager& wristSyncManager() = 0;
};

class HDDaemon {
 public:
  virtual ~HDDaemon() = default;
  virtual HDProfile& primaryProfile() = 0;
  virtual void registerForDaemonReady(std::weak_ptr<HDDaemonReadyObserver> observer) = 0;
  // A serial queue of utility priority, named for its owner.
  virtual std::shared_ptr<dispatch::Queue> createSerialUtilityQueue(const std::string& owner, const std::string& name) = 0;
};

class HDPlugin {
 public:
  virtual ~HDPlugin() = default;
  virtual std::string pluginIdentifier() const = 0;
};

}  // namespace platform::health
