/*
 * Keeps two filtered lists of restore sources, backups and other devices, behind one mutex and
 * hands out copies of them. Asking for the backups first starts a new listing and then filters
 * what the last landed answer left in localBackups_, so new data usually shows on the call after
 * the change notification. The mutex is not recursive and several methods take it themselves, so
 * they are called with it free, as are the service, the registry and the completions. A restore
 * records its source and target only once the service reports success.
 */
#include "apps/Vazuda/setup/TRVBackupManager.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

// Packs up to three dotted parts into eight bits each, so that comparing the integers compares the
// versions. "7.1" gives 7 * 65536 + 1 * 256 = 459008, the missing patch counting as 0; an empty
// version gives 0.
std::uint32_t TRVBrelixVersion(const std::string&, const std::string& version) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::istringstream in(version);
  std::string part;
  for (int i = 0; i < 3 && std::getline(in, part, '.'); ++i) {
    try {
      // The cap keeps a part within its eight bits: 300 becomes 255 and cannot spill into the part
      // above it.
      parts[i] = static_cast<std::uint32_t>(std::min(255UL, std::stoul(part)));
    } catch (...) {
      // stoul throws on a part that does not start with a number and on one too large for its
      // type; both count as 0.
      parts[i] = 0;
    }
  }
  return parts[0] << 16 | parts[1] << 8 | parts[2];
}

std::string TRVBackupSystemName(const platform::backup::ZBBackup& backup) {
  if (backup.productName && !backup.productName->empty()) return *backup.productName;
  // rfind from position 0 can only match at the start, so this is a prefix test: "8.2.1" matches,
  // "18.2" does not.
  return backup.systemVersion.rfind("8.2", 0) == 0 ? "Handra OS" : "Brelix";
}

TRVBackupManager& TRVBackupManager::sharedBackupManager() {
  // Never deleted, so the this pointer captured by the service handlers stays valid however late
  // an answer comes.
  static TRVBackupManager* manager = new TRVBackupManager();
  return *manager;
}

TRVBackupManager::TRVBackupManager() = default;

void TRVBackupManager::setBackupController(std::shared_ptr<platform::backup::ZBManager> controller) {
  std::lock_guard lock(mutex_);
  backupController_ = std::move(controller);
}

std::shared_ptr<platform::backup::ZBManager> TRVBackupManager::controller() {
  {
    std::lock_guard lock(mutex_);
    if (backupController_) return backupController_;
  }
  // A connection of its own for each request, so a restarted backup daemon or bus is
  // found afresh; the request's answer keeps it alive until it came.
  return platform::backup::ZBManager::initWithQueue(
      platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated));
}

void TRVBackupManager::setMinBrelixVersion(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  minBrelixVersion_ = std::move(version);
  // Both lists were filtered against the old minimum, so the next request for either has to build
  // it again.
  isCompatibleBackupListCurrent_ = isCompatiblePairedDeviceListCurrent_ = false;
}

std::optional<std::string> TRVBackupManager::minBrelixVersion() const {
  std::lock_guard lock(mutex_);
  return minBrelixVersion_;
}

// The reload numbers run on through a reset: an answer asked for before it still lands if no later
// one has. The controller that was set stays too.
void TRVBackupManager::reset() {
  std::lock_guard lock(mutex_);
  minBrelixVersion_.reset();
  localBackups_.clear();
  // The next answer now counts as a change even when it is empty, so a notification follows the
  // reset.
  listed_ = false;
  compatibleBackups_.clear();
  backupRestoredFrom_.reset();
  deviceRestoredFrom_ = nullptr;
  targetDevice_ = nullptr;
  isCompatibleBackupListCurrent_ = isCompatiblePairedDeviceListCurrent_ = false;
  ++resets_;
}

bool TRVBackupManager::shouldOfferToRestore(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  updateCompatibleBackupListIfNeeded();
  updateCompatiblePairedOrArchivedDeviceListIfNeeded(registry);
  std::lock_guard lock(mutex_);
  return !compatibleBackups_.empty() || !compatiblePairedOrArchivedDevices_.empty();
}

std::vector<TRVBackupManager::Backup> TRVBackupManager::backups() {
  updateCompatibleBackupListIfNeeded();
  std::lock_guard lock(mutex_);
  return compatibleBackups_;
}

std::vector<ZRDevice> TRVBackupManager::pairedDevices(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  updateCompatiblePairedOrArchivedDeviceListIfNeeded(registry);
  std::lock_guard lock(mutex_);
  return compatiblePairedOrArchivedDevices_;
}

bool TRVBackupManager::didRestore() const {
  std::lock_guard lock(mutex_);
  return backupRestoredFrom_.has_value() || deviceRestoredFrom_ != nullptr;
}

std::optional<std::string> TRVBackupManager::deviceNameToRestore() const {
  std::lock_guard lock(mutex_);
  // Only a restore from a backup gives a name. After nothing but a restore from a device,
  // didRestore is true and this is still empty.
  if (!backupRestoredFrom_) return std::nullopt;
  return backupRestoredFrom_->name;
}

std::optional<TRVBackupManager::Backup> TRVBackupManager::backupRestoredFrom() const {
  std::lock_guard lock(mutex_);
  return backupRestoredFrom_;
}
ZRDevice TRVBackupManager::deviceRestoredFrom() const {
  std::lock_guard lock(mutex_);
  return deviceRestoredFrom_;
}
ZRDevice TRVBackupManager::targetDevice() const {
  std::lock_guard lock(mutex_);
  return targetDevice_;
}

void TRVBackupManager::reloadBackups() {
  std::uint64_t reload;
  {
    std::lock_guard lock(mutex_);
    // The number fixes the order of asking. If 4 and 5 are under way and 5 answers first, landed_
    // becomes 5 and answer 4 is dropped; if 4 comes first, both land in turn.
    reload = ++reloads_;
  }
  auto service = controller();
  service->listBackupsWithCompletionHandler(
      [this, reload, service](std::vector<Backup> backups, std::optional<platform::Error> error) {
        std::stable_sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
          return b.lastModificationDate.secondsSinceReferenceDate < a.lastModificationDate.secondsSinceReferenceDate;
        });
        if (error) {
          mgb_setup_log().log("Error loading backups (%@)", error->description());
        } else {
          mgb_setup_log().log("Loaded Backups");
        }
        bool changed = false;
        {
          std::lock_guard lock(mutex_);
          // A late answer still lands, unless a later reload's answer came first.
          if (reload <= landed_) return;
          landed_ = reload;
          auto sameBackup = [](const Backup& a, const Backup& b) {
            return a.uuid == b.uuid && a.systemVersion == b.systemVersion && a.name == b.name;
          };
          // The four-iterator form also finds lists of different lengths unequal. Dates are not
          // compared, so a backup that only got a new date is stored without a notification as
          // long as the sorted order stays the same.
          changed = !listed_ || !std::equal(backups.begin(), backups.end(), localBackups_.begin(), localBackups_.end(),
                                            sameBackup);
          listed_ = true;
          localBackups_ = std::move(backups);
          isCompatibleBackupListCurrent_ = false;
        }
        // Only a change is told: a page that asks again on the notice starts one more
        // reload, whose equal answer ends the round.
        if (changed) {
          // The handler runs wherever the service calls it, so the posting is moved to the main
          // queue; the lock is already released here.
          platform::dispatch::Queue::main()->async([] {
            platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
                kTRVBackupManagerBackupsDidChangeNotification, nullptr);
          });
        }
      });
  std::lock_guard lock(mutex_);
  // Takes back the mark that updateCompatibleBackupListIfNeeded sets before calling here, so the
  // next request for the backups asks and filters again instead of returning early.
  isCompatibleBackupListCurrent_ = false;
}

std::uint64_t TRVBackupManager::reloadsAsked() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

std::uint64_t TRVBackupManager::reloadsLanded() const {
  std::lock_guard lock(mutex_);
  return landed_;
}

void TRVBackupManager::updateCompatibleBackupListIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    if (isCompatibleBackupListCurrent_) return;
    isCompatibleBackupListCurrent_ = true;
  }
  // Has to run without the lock, which it takes itself. The filtering below uses what
  // localBackups_ holds at that moment and does not wait for the answer.
  reloadBackups();
  std::lock_guard lock(mutex_);
  // Without a minimum the bound is 0, and then only versions that read as 0 pass.
  const std::uint32_t minimum = TRVBrelixVersion("Brelix", minBrelixVersion_.value_or(""));
  mgb_setup_log().log("Filtering out Watch backups that are compatible with %@", std::to_string(minimum));
  compatibleBackups_.clear();
  for (const Backup& backup : localBackups_) {
    // Equal or older passes: with a minimum of 7.1 (459008), 7.0.2 (458754) is kept and 7.2
    // (459264) is left out.
    if (minimum >= TRVBrelixVersion(TRVBackupSystemName(backup), backup.systemVersion)) compatibleBackups_.push_back(backup);
  }
}

void TRVBackupManager::updateCompatiblePairedOrArchivedDeviceListIfNeeded(
    const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  std::uint32_t minimum;
  {
    std::lock_guard lock(mutex_);
    // Once built, the list is kept until the minimum is set or the manager is reset; a call with
    // another registry in between does not rebuild it.
    if (isCompatiblePairedDeviceListCurrent_) return;
    isCompatiblePairedDeviceListCurrent_ = true;
    minimum = TRVBrelixVersion("Brelix", minBrelixVersion_.value_or(""));
  }
  // Active, paired or not yet: the restore is chosen before the pairing ends.
  const ZRDevice beingSetUp = TRVActivePairedDevice(registry);
  auto idOf = [](const ZRDevice& d) { return d && d->pairingID() ? d->pairingID()->string() : std::string("(none)"); };
  auto version = [](const ZRDevice& d) {
    return TRVBrelixVersion("Brelix", d->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull().stringValue());
  };
  std::vector<ZRDevice> result;
  auto consider = [&](const ZRDevice& device, const char* kind) {
    // The device being set up is no source of its own restore.
    if (beingSetUp && device->pairingID() == beingSetUp->pairingID()) return;
    if (minimum >= version(device)) {
      mgb_setup_log().log(std::string("Found ") + kind + " watch: %@ version allowed", idOf(device));
      result.push_back(device);
    } else {
      mgb_setup_log().log(std::string("Found ") + kind + " watch: %@ version not allowed (skipping)", idOf(device));
    }
  };
  // A null registry gives no devices, and the list becomes empty.
  const std::vector<ZRDevice> paired = registry ? registry->getPairedDevices() : std::vector<ZRDevice>{};
  const std::vector<ZRDevice> all = registry ? registry->getAllDevices() : std::vector<ZRDevice>{};
  for (const auto& device : paired) consider(device, "paired");
  for (const auto& device : all) {
    if (device->property(platform::registry::ZRDevicePropertyIsArchived).valueOrNull().boolValue()) {
      consider(device, "archived");
    }
  }
  std::lock_guard lock(mutex_);
  compatiblePairedOrArchivedDevices_ = std::move(result);
}

void TRVBackupManager::restoreFromBackup(const Backup& backup, const ZRDevice& target, Completion completion) {
  const std::string targetID = target && target->pairingID() ? target->pairingID()->string() : std::string();
  auto service = controller();
  service->restoreFromBackup(backup, targetID, [this, backup, target, completion, service](std::optional<platform::Error> error) {
    if (!error) {
      // This lock ends with the block, before the completion runs, so the completion may call
      // getters such as backupRestoredFrom. A failed restore leaves the earlier record as it was.
      std::lock_guard lock(mutex_);
      backupRestoredFrom_ = backup;
      targetDevice_ = target;
    }
    if (completion) completion(error);
  });
}

void TRVBackupManager::restoreFromDevice(const ZRDevice& source, const ZRDevice& target, Completion completion) {
  auto idOf = [](const ZRDevice& d) { return d && d->pairingID() ? d->pairingID()->string() : std::string(); };
  auto service = controller();
  service->restoreFromDevice(idOf(source), idOf(target), [this, source, target, completion, service](std::optional<platform::Error> error) {
    if (!error) {
      std::lock_guard lock(mutex_);
      deviceRestoredFrom_ = source;
      targetDevice_ = target;
    }
    if (completion) completion(error);
  });
}

}  // namespace vazuda
