// Sizelet, the voice memos' storage-usage bundle: Recordel's recordings as one category,
// their size recomputed on every request; nothing is deleted from the storage screen.
//
// Contract: every call works on the reporter's serial queue ("com.orvek.RCStorageReporter"),
// on a model of the store opened there, and waits for it. A store that does not open is
// sized 0 with its error kept for usageError.
#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace sizelet {

inline constexpr const char* kRCStorageAppIdentifier = "com.orvek.Recordel";
inline constexpr const char* kRCStorageCategoryIdentifier = "Recordel";

class RCStorageReporter : public platform::storageusage::PSStorageReporting,
                          public std::enable_shared_from_this<RCStorageReporter> {
 public:
  RCStorageReporter();
  std::vector<platform::storageusage::PSUsageBundleAppRef> usageBundleApps() override;
  bool allowDeletionForCategory(const platform::storageusage::PSUsageBundleCategory&) override { return false; }
  std::optional<double> sizeForCategory(const platform::storageusage::PSUsageBundleCategory& category) override;
  void deleteDataForCategory(const platform::storageusage::PSUsageBundleCategory& category,
                             platform::storageusage::PSStorageReporting::DeleteCompletion done) override;
  // Sized on every request from the store on disk: never gathering, nothing to tell.
  bool isGathering() override { return false; }
  void setChangeHandler(std::function<void()>) override {}
  std::optional<platform::Error> usageError() override;

 private:
  double onQueueSize();
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<platform::Error> error_;  // on the queue
};

}  // namespace sizelet
