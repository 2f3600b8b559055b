// What a newly paired wrist device may be restored from: the backups the backup daemon
// keeps (through its client, platform/backup) and the other wrist devices the registry knows, paired or archived,
// each offered only when its system is not newer than the minimum version (the system of
// the device being set up). It also performs a restore and remembers what the last
// successful one came from and went to.
//
// Contract: used from the main queue, which it never blocks. Each listing answers from
// the backups the service last listed and asks the service again; when an answer changes
// what is known, kTRVBackupManagerBackupsDidChangeNotification is posted on the main
// queue so that a page showing the choice asks again. A service that is slow or silent
// leaves the list as it last was (a late answer still lands, unless a later one came
// first). The other wrist devices are those of the registry the caller hands (a screen's,
// from its services); the device being set up (that registry's active device) is never
// offered as its own source. Restore completions come on the backup service's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/backup/ZBManager.h"

namespace vazuda {

// Posted on the main queue when the service's answer changed the backups known.
inline constexpr const char* kTRVBackupManagerBackupsDidChangeNotification =
    "TRVBackupManagerBackupsDidChangeNotification";

// A dotted version as one number that orders like the version: major in bits 16 to 23,
// minor in 8 to 15, patch in 0 to 7. The system name is the family the version belongs to.
std::uint32_t TRVBrelixVersion(const std::string& systemName, const std::string& version);
// The system name a backup's version is read under.
std::string TRVBackupSystemName(const platform::backup::ZBBackup& backup);

class TRVBackupManager {
 public:
  using Backup = platform::backup::ZBBackup;
  using Completion = std::function<void(std::optional<platform::Error>)>;

  static TRVBackupManager& sharedBackupManager();

  void setMinBrelixVersion(std::optional<std::string> version);
  std::optional<std::string> minBrelixVersion() const;
  void reset();
  std::size_t resetCount() const { return resets_; }

  bool shouldOfferToRestore(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::vector<Backup> backups();
  std::vector<ZRDevice> pairedDevices(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  bool didRestore() const;
  std::optional<std::string> deviceNameToRestore() const;
  std::optional<Backup> backupRestoredFrom() const;
  ZRDevice deviceRestoredFrom() const;
  ZRDevice targetDevice() const;

  void restoreFromBackup(const Backup& backup, const ZRDevice& target, Completion completion);
  void restoreFromDevice(const ZRDevice& source, const ZRDevice& target, Completion completion);

  // The backup service's client to use instead of a connection to the backup daemon (a
  // test's in-process service); none goes back to the daemon.
  void setBackupController(std::shared_ptr<platform::backup::ZBManager> controller);

  // Asks the backup service for its list; the answer lands later (see the contract).
  void reloadBackups();
  // The number of the last listing asked for, and of the last one whose answer landed.
  std::uint64_t reloadsAsked() const;
  std::uint64_t reloadsLanded() const;
  void updateCompatibleBackupListIfNeeded();
  void updateCompatiblePairedOrArchivedDeviceListIfNeeded(const std::shared_ptr<ZRAppRegistryInterface>& registry);

 private:
  TRVBackupManager();
  std::shared_ptr<platform::backup::ZBManager> controller();

  mutable std::mutex mutex_;
  bool isCompatibleBackupListCurrent_ = false, isCompatiblePairedDeviceListCurrent_ = false;
  std::optional<std::string> minBrelixVersion_;
  std::optional<Backup> backupRestoredFrom_;
  ZRDevice deviceRestoredFrom_, targetDevice_;
  std::shared_ptr<platform::backup::ZBManager> backupController_;
  std::vector<Backup> localBackups_, compatibleBackups_;
  std::vector<ZRDevice> compatiblePairedOrArchivedDevices_;
  std::uint64_t reloads_ = 0, landed_ = 0;
  bool listed_ = false;
  std::size_t resets_ = 0;
};

}  // namespace vazuda
