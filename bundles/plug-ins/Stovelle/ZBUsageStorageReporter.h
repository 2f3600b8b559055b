// Stovelle, the storage-usage bundle of the paired wrist devices' backups: the companion
// app "com.orvek.Vazuda" with one category per backup, largest first, each deletable.
//
// Contract:
// - The backups are listed once, at creation, through the backup service's client, whose
//   answer (within its own bounded wait) is kept on the reporter's serial queue
//   ("com.orvek.veskbackup.vazudaUsage"). Until it came, isGathering is true and the app
//   has no categories; then the change handler hears of it and the app list is built, once.
//   Nothing blocks the caller's thread on the service. A listing that failed is kept for
//   usageError, so the screen says so instead of showing no backups as if there were none.
// - A backup without a size counts 1024 bytes; sizes and the total stay as first built.
// - deleteDataForCategory asks the service to delete that backup and answers once the
//   service did; on success the category leaves the app's list (on the backup queue), on
//   failure it stays and the error is answered. A category that names no listed backup is refused with a clear error and
//   nothing is asked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/backup/ZBManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace stovelle {

inline constexpr const char* kZBUsageAppIdentifier = "com.orvek.Vazuda";

class ZBUsageStorageReporter : public platform::storageusage::PSStorageReporting,
                               public std::enable_shared_from_this<ZBUsageStorageReporter> {
 public:
  using ManagerFactory = std::function<std::shared_ptr<platform::backup::ZBManager>(std::shared_ptr<platform::dispatch::Queue>)>;
  // The backup service's client over vorlind, or the one the factory makes (tests).
  static std::shared_ptr<ZBUsageStorageReporter> create(ManagerFactory factory = {});

  std::vector<platform::storageusage::PSUsageBundleAppRef> usageBundleApps() override;
  bool allowDeletionForCategory(const platform::storageusage::PSUsageBundleCategory&) override { return true; }
  std::optional<double> sizeForCategory(const platform::storageusage::PSUsageBundleCategory& category) override;
  void deleteDataForCategory(const platform::storageusage::PSUsageBundleCategory& category,
                             platform::storageusage::PSStorageReporting::DeleteCompletion done) override;
  std::optional<platform::Error> usageError() override;
  bool isGathering() override;
  void setChangeHandler(std::function<void()> handler) override;
  std::string usageDetailControllerClassForUsageBundleApp(const platform::storageusage::PSUsageBundleApp&) override {
    return "ZBUsageDetailController";
  }
  // A backup client of its own (remove all works through one), answering on its own queue.
  std::shared_ptr<platform::backup::ZBManager> makeBackupClient();
  // Backups deleted through another client leave the list (and the app's categories).
  void forgetBackups(const std::vector<std::string>& identifiers);
  // The backup a category stands for.
  std::optional<platform::backup::ZBBackup> veskBackup(const platform::storageusage::PSUsageBundleCategory& category);

  struct Private {};
  explicit ZBUsageStorageReporter(Private) {}

 private:
  void populateUsageBundleApps();
  ManagerFactory factory_;
  std::shared_ptr<platform::dispatch::Queue> backupQueue_;
  std::shared_ptr<platform::dispatch::Queue> answerQueue_;
  std::shared_ptr<platform::backup::ZBManager> backupManager_;
  std::map<std::string, platform::backup::ZBBackup> allBackups_;  // by UUID text, on backupQueue_
  std::optional<platform::Error> listingError_;                   // on backupQueue_
  bool listed_ = false;                                           // on backupQueue_
  std::function<void()> changed_;                                 // on backupQueue_
  std::once_flag built_;
  std::vector<platform::storageusage::PSUsageBundleAppRef> cachedBundleApps_;
  std::map<std::string, double> cachedCategorySizes_;
};

}  // namespace stovelle
