// What the registry daemon publishes about switches, syncs and its link: the switch
// progress tracker, the companion app's badge, the connectivity publisher, the sync power
// assertion and the local sync notifier, and the daemon's events that feed them; and the
// device-services pairing-activity report.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"
#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "daemons/registry/core/sync-status/ZRCoordinatorSyncState.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"

namespace quellind {

using platform::Uuid;

namespace {
// The local property monitor's cache: what the wrist device was last told of the phone.
constexpr const char* kLocalPropertyCacheFileName = "localPropertyCache.plist";
}  // namespace

void ZRRegistryDaemon::makeStatus() {
  auto& c = *context_;
  auto& parts = components_;
  if (parts.switchProgress) return;
  keepLocalPropertyCache();
  parts.switchProgress = ZRSwitchProgressTracker::create();
  parts.switchProgress->setHistory(c.history, env_.queue);
  if (!c.seams.switchProgress) c.seams.switchProgress = parts.switchProgress;
  // The readiness pings the device a switch reaches once it waits for the sync.
  if (parts.readiness) parts.switchProgress->addObserver(parts.readiness, env_.queue);
  if (env_.badgePlatform) parts.badger = ZRVazudaBadger::create(env_.queue, env_.badgePlatform, parts.switchProgress);

  parts.connectivity = std::make_shared<ZRConnectivityPublisher>();
  if (env_.initialSyncState) {
    parts.syncPowerAssertion = ZRSyncPowerAssertion::create(
        c.deviceCollection(), env_.queue, env_.initialSyncState,
        env_.powerAssertion ? env_.powerAssertion : ZRPowerAssertion::sharedInstance());
    // The coordinator's own notices end the sync even when the advisor does not tell it.
    if (auto coordinator = std::dynamic_pointer_cast<ZRCoordinatorSyncState>(env_.initialSyncState)) {
      coordinator->setPowerAssertion(parts.syncPowerAssertion);
    }
  }
  if (env_.localSyncNotices) parts.syncNotifier = std::make_shared<ZRPrognelSyncNotifier>(env_.localSyncNotices);

  {
    std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
    parts.submitUlmaroPairingReport = [weak](const std::shared_ptr<const platform::registry::ZRMutableDevice>& device) {
      if (auto self = weak.lock()) self->submitUlmaroPairingReport(device);
    };
  }
  if (env_.deviceIdentity) {
    // The phone's own facts as the property monitor reads them at the moment of the report.
    std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
    parts.ulmaroReporter = ZRUlmaroPairingReporter::create(env_.deviceIdentity, [weak] {
      ZRUlmaroLocalDeviceInfo local;
      auto self = weak.lock();
      if (!self || !self->localPropertyMonitor_) return local;
      for (const auto& [key, value] : self->localPropertyMonitor_->properties()) {
        if (auto plain = value.toValue(); plain.ok()) local.properties.set(key, plain.value());
      }
      if (const auto* version = local.properties[platform::registry::ZRDevicePropertyMarketingVersion].asString()) {
        local.systemVersion = *version;
      }
      return local;
    });
  }
}

// A restarted daemon takes back the cache it last wrote, so it tells the wrist device only
// what changed while it was down. An installation of the earlier layout kept the monitor in
// its data file: the import hands it over as it removes that file, and it becomes the cache
// at once. A data file the import left in place (beside a history) is only read here.
void ZRRegistryDaemon::keepLocalPropertyCache() {
  if (!localPropertyMonitor_) return;
  const auto path = env_.stateDirectory / kLocalPropertyCacheFileName;
  auto load = ZRDataFileHelpers::unarchiveRootObjectFromFile<ZRArchivedLocalPropertyMonitor>(
      path, platform::archive::ClassSet{ZRArchivedLocalPropertyMonitor::kClassName}, ZRLogLevelOnFailure::Error);
  std::shared_ptr<ZRArchivedLocalPropertyMonitor> archived = load.object;
  if (load.missing() && earlierLocalPropertyMonitor_) {
    archived = std::dynamic_pointer_cast<ZRArchivedLocalPropertyMonitor>(earlierLocalPropertyMonitor_);
    if (archived) (void)ZRDataFileHelpers::archiveRootObjectToFile(*archived, path, platform::files::DataProtection::None);
  } else if (load.missing()) {
    const auto legacyPath = env_.stateDirectory / ZRDataFilePaths::_pathToDevicePropertiesFile().filename();
    if (auto bytes = platform::files::readFile(legacyPath); bytes.ok()) {
      auto legacy = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRDataFile>(bytes.value());
      if (legacy.ok()) {
        archived = std::dynamic_pointer_cast<ZRArchivedLocalPropertyMonitor>(legacy.value()->localPropertyMonitor());
      } else {
        ZRDaemonLog().error("The earlier layout's data file cannot be read: %@", legacy.error());
      }
    }
  }
  if (archived) {
    localPropertyMonitor_->restoreArchivedCache(*archived);
    ZRDaemonLog().log("Restored %zu cached local properties", archived->propertyCache.size());
  }
  localPropertyMonitor_->setCacheStore([path](const ZRArchivedLocalPropertyMonitor& cache) {
    // Read before the first unlock, like the history: no data protection.
    (void)ZRDataFileHelpers::archiveRootObjectToFile(cache, path, platform::files::DataProtection::None);
  });
}

void ZRRegistryDaemon::submitUlmaroPairingReport(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device) {
  if (!device) return;
  if (!components_.ulmaroReporter) {
    ZRDaemonLog().log("Device-services pairing report of %{public}@ not filed: the phone has no device identity",
                      device->pairingID() ? device->pairingID()->string() : std::string("(none)"));
    return;
  }
  components_.ulmaroReporter->submitPairingReportWithDevice(device, context_->secureProperties);
}

void ZRRegistryDaemon::statusSyncCompleted() {
  auto activeID = context_->seams.syncAdvisor->activeDeviceID();
  if (!activeID) activeID = deviceCollection()->activeDeviceID();
  if (activeID) {
    components_.switchProgress->initialSyncDidCompleteForPairingIdentifier(*activeID);
    if (components_.syncPowerAssertion) components_.syncPowerAssertion->syncDidCompleteForPairingIdentifier(*activeID);
  }
  if (components_.syncNotifier) components_.syncNotifier->pairedSyncAdvisorSyncCompleted();
}

void ZRRegistryDaemon::statusNeedsSync(bool isInitialSync) {
  if (components_.syncNotifier) components_.syncNotifier->pairedSyncAdvisorNeedsSync(isInitialSync);
  // The coordinator's answer decides whether the sync fragment is held.
  if (components_.syncPowerAssertion) components_.syncPowerAssertion->checkIfSyncComplete();
}

void ZRRegistryDaemon::refreshPrognelState() {
  if (components_.syncNotifier) components_.syncNotifier->refreshPrognelState();
}

}  // namespace quellind
