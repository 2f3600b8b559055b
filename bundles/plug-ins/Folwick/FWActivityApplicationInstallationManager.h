// Folwick's one job: once health-service is ready, and whenever the paired wrist devices
// change, install the activity app through the store service when a wrist device is paired
// and the app is missing.
//
// Contract:
// - Checks and state changes run on the manager's serial queue only; a check made while an
//   install request runs is dropped (the next ready call or paired-devices change checks
//   again), and the request's end, success or failure, makes the manager idle again.
// - The user default "ForceInstallActivityApp" of health-service counts as a paired device.
// - A manager that is gone when a queued step or a request's answer comes does nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/plugins/HDPlugin.h"

namespace folwick {

inline constexpr const char* kFWActivityAppBundleIdentifier = "com.orvek.Fitness";
inline constexpr const char* kFWForceInstallDefault = "ForceInstallActivityApp";

// What the manager asks of the phone; the defaults are the platform's (the app catalogue,
// the store service, health-service's defaults).
struct FWInstallationPlatform {
  std::function<bool(const std::string& bundleIdentifier)> isInstalled;
  // Starts a store-service install; `done` gets the error, or none, once.
  std::function<void(const std::string& bundleIdentifier, std::function<void(std::optional<platform::Error>)> done)> install;
  std::function<bool()> forceInstall;
  std::function<void(const std::string& line)> log;

  static FWInstallationPlatform system();
};

class FWActivityApplicationInstallationManager
    : public platform::health::HDDaemonReadyObserver,
      public platform::health::HDWristSyncManagerObserver,
      public std::enable_shared_from_this<FWActivityApplicationInstallationManager> {
 public:
  static std::shared_ptr<FWActivityApplicationInstallationManager> create(platform::health::HDProfile& profile,
                                                                          FWInstallationPlatform platform);
  ~FWActivityApplicationInstallationManager() override;

  void daemonReady(platform::health::HDDaemon& daemon) override;
  void syncManagerPairedDevicesChanged(platform::health::HDWristSyncManager& manager,
                                       const platform::health::HDPairedDeviceSnapshot& snapshot) override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  FWActivityApplicationInstallationManager(Private, platform::health::HDProfile& profile, FWInstallationPlatform platform);

 private:
  void requestActivityAppInstallIfNecessary(const platform::health::HDPairedDeviceSnapshot& snapshot);
  void queue_requestActivityAppInstallIfNecessary(const platform::health::HDPairedDeviceSnapshot& snapshot);
  void queue_startInstalling();
  void cleanupInstallRequest();
  void queue_cleanupInstallRequest();

  platform::health::HDProfile& profile_;
  FWInstallationPlatform platform_;
  bool installationRequestInProgress_ = false;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// The plug-in's principal class, "SDFolwickPlugin".
class SDFolwickPlugin : public platform::health::HDPlugin {
 public:
  explicit SDFolwickPlugin(platform::health::HDDaemon* daemon, FWInstallationPlatform platform = FWInstallationPlatform::system());
  std::string pluginIdentifier() const override { return "com.orvek.FolwickPlugin"; }
  const std::shared_ptr<FWActivityApplicationInstallationManager>& installationManager() const { return manager_; }

 private:
  std::shared_ptr<FWActivityApplicationInstallationManager> manager_;
};

}  // namespace folwick
