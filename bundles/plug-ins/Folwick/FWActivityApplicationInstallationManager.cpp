#include "bundles/plug-ins/Folwick/FWActivityApplicationInstallationManager.h"

#include "platform/apps/RHVApplications.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

namespace folwick {

using platform::health::HDPairedDeviceSnapshot;

namespace {
const platform::log::Logger& activityLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }
}  // namespace

FWInstallationPlatform FWInstallationPlatform::system() {
  FWInstallationPlatform p;
  p.isInstalled = [](const std::string& id) { return platform::apps::RHVApplications::applicationIsInstalled(id); };
  p.install = [](const std::string& id, std::function<void(std::optional<platform::Error>)> done) {
    platform::storeclient::SSSystemAppInstallRequest::create(id)->startWithErrorHandler(std::move(done));
  };
  p.forceInstall = [] {
    (void)platform::UserDefaults::shared().synchronize("com.orvek.healthd");
    return platform::UserDefaults::shared().copyAppValue(kFWForceInstallDefault, "com.orvek.healthd").boolValue();
  };
  p.log = [](const std::string& line) { activityLog().log("%{public}s", line); };
  return p;
}

std::shared_ptr<FWActivityApplicationInstallationManager> FWActivityApplicationInstallationManager::create(
    platform::health::HDProfile& profile, FWInstallationPlatform platform) {
  auto manager = std::make_shared<FWActivityApplicationInstallationManager>(Private{}, profile, std::move(platform));
  profile.daemon().registerForDaemonReady(manager);
  return manager;
}

FWActivityApplicationInstallationManager::FWActivityApplicationInstallationManager(Private,
                                                                                   platform::health::HDProfile& profile,
                                                                                   FWInstallationPlatform platform)
    : profile_(profile),
      platform_(std::move(platform)),
      queue_(profile.daemon().createSerialUtilityQueue("FWActivityApplicationInstallationManager",
                                                        "ActivityApplicationInstallQueue")) {}

FWActivityApplicationInstallationManager::~FWActivityApplicationInstallationManager() {
  profile_.wristSyncManager().removeObserver(this);
}

void FWActivityApplicationInstallationManager::daemonReady(platform::health::HDDaemon&) {
  auto& syncManager = profile_.wristSyncManager();
  syncManager.addObserver(weak_from_this());
  requestActivityAppInstallIfNecessary(syncManager.pairedDevicesSnapshot());
}

void FWActivityApplicationInstallationManager::syncManagerPairedDevicesChanged(platform::health::HDWristSyncManager&,
                                                                               const HDPairedDeviceSnapshot& snapshot) {
  requestActivityAppInstallIfNecessary(snapshot);
}

void FWActivityApplicationInstallationManager::requestActivityAppInstallIfNecessary(const HDPairedDeviceSnapshot& snapshot) {
  std::weak_ptr<FWActivityApplicationInstallationManager> weak = weak_from_this();
  queue_->async([weak, snapshot] {
    if (auto self = weak.lock()) self->queue_requestActivityAppInstallIfNecessary(snapshot);
  });
}

void FWActivityApplicationInstallationManager::queue_requestActivityAppInstallIfNecessary(
    const HDPairedDeviceSnapshot& snapshot) {
  if (installationRequestInProgress_) return;
  bool paired = !snapshot.deviceRecords.empty();
  if (platform_.forceInstall && platform_.forceInstall()) {
    paired = true;
    platform_.log("Activity app force install default set, overriding deviced paired to YES");
  }
  const bool installed = platform_.isInstalled(kFWActivityAppBundleIdentifier);
  if (installed || !paired) {
    platform_.log(paired ? "Devices paired and Activity is already installed, nothing to do."
                         : "No devices paired, nothing to do.");
    return;
  }
  platform_.log("Device paired and Acitivty is not installed, requesting installation.");
  queue_startInstalling();
}

void FWActivityApplicationInstallationManager::queue_startInstalling() {
  installationRequestInProgress_ = true;
  platform_.log("Starting install request for Activty app");
  std::weak_ptr<FWActivityApplicationInstallationManager> weak = weak_from_this();
  auto log = platform_.log;
  platform_.install(kFWActivityAppBundleIdentifier, [weak, log](std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self) return;
    log(error ? "Error for request to install Activity app: " + error->localizedDescription()
              : std::string("Request to install Activity app succeeded"));
    self->cleanupInstallRequest();
  });
}

void FWActivityApplicationInstallationManager::cleanupInstallRequest() {
  std::weak_ptr<FWActivityApplicationInstallationManager> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->queue_cleanupInstallRequest();
  });
}

void FWActivityApplicationInstallationManager::queue_cleanupInstallRequest() { installationRequestInProgress_ = false; }

SDFolwickPlugin::SDFolwickPlugin(platform::health::HDDaemon* daemon, FWInstallationPlatform platform)
    : manager_(FWActivityApplicationInstallationManager::create(daemon->primaryProfile(), std::move(platform))) {}

}  // namespace folwick
