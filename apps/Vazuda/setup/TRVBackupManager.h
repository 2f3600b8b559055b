// What a newly paired wrist device may be restored from: the backups the backup daemon
// keeps (through its client, platform/backup) and the other wrist devices the registry knows, paired or archived,
// each offered only when its system is not newer than the minimum version (the system of
// the device being set up). It also performs a restore and remembers what the last
// successful one came from and went to.
//
// Contract: used from the main queue. Listing the backups waits for the backup service,
// but at most kTRVBackupListWait: a service that is slow or silent leaves the list as it
// last was (a late answer still lands) rather than blocking the main thread. The device
// being set up (the registry's active device) is never offered as its own source.
// Restore completions come on the backup service's queue.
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

inline constexpr double kTRVBackupListWait = 1.0;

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

  bool shouldOfferToRestore();
  std::vector<Backup> backups();
  std::vector<ZRDevice> pairedDevices();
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

  void reloadBackups();
  // Asks the backup service for its list without waiting, so that a later listing that
  // waits its bound finds the list already there from a slow service.
  void prefetchBackups();
  void updateCompatibleBackupListIfNeeded();
  void updateCompatiblePairedOrArchivedDeviceListIfNeeded();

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
  std::size_t resets_ = 0;
};

}  // namespace vazuda
