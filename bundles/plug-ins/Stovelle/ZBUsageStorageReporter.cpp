#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"

#include <algorithm>

#include "platform/dispatch/Semaphore.h"

namespace stovelle {

namespace su = platform::storageusage;
namespace bk = platform::backup;

namespace {
// The client answers every request within its own wait; this only guards against a client
// that broke that promise.
constexpr double kAnswerWait = std::chrono::duration<double>(bk::kZBClientWait).count() + 5;
}  // namespace

std::shared_ptr<ZBUsageStorageReporter> ZBUsageStorageReporter::create(ManagerFactory factory) {
  auto reporter = std::make_shared<ZBUsageStorageReporter>(Private{});
  reporter->backupQueue_ = platform::dispatch::Queue::serial("com.orvek.veskbackup.vazudaUsage");
  // The client answers on a queue of its own, so the backup queue can wait for it.
  reporter->answerQueue_ = platform::dispatch::Queue::serial("com.orvek.veskbackup.vazudaUsage.answers");
  reporter->backupManager_ = factory ? factory(reporter->answerQueue_) : bk::ZBManager::initWithQueue(reporter->answerQueue_);
  std::weak_ptr<ZBUsageStorageReporter> weak = reporter;
  reporter->backupQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->allBackups_.clear();
    platform::dispatch::Semaphore answered;
    std::vector<bk::ZBBackup> listed;
    std::optional<platform::Error> error;
    self->backupManager_->listBackupsWithCompletionHandler([&](std::vector<bk::ZBBackup> backups, std::optional<platform::Error> e) {
      listed = std::move(backups);
      error = std::move(e);
      answered.signal();
    });
    if (!answered.wait(kAnswerWait)) error = platform::Error::withDescription(bk::kZBErrorDomain, -1, "The backup service did not answer");
    self->listingError_ = error;
    for (const auto& backup : listed)
      if (!backup.uuid.isNull()) self->allBackups_[backup.uuid.string()] = backup;
  });
  return reporter;
}

void ZBUsageStorageReporter::populateUsageBundleApps() {
  auto app = su::PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(kZBUsageAppIdentifier, 0);
  app->usageBundleStorageReporter = weak_from_this();
  std::uint64_t total = 0;
  std::vector<std::pair<std::uint64_t, su::PSUsageBundleCategoryRef>> sorted;
  backupQueue_->sync([&] {
    for (const auto& [id, backup] : allBackups_) {
      auto category = su::PSUsageBundleCategory::categoryNamed(backup.name, id, app);
      const std::uint64_t size = backup.sizeInBytes == 0 ? 1024 : backup.sizeInBytes;
      cachedCategorySizes_[id] = static_cast<double>(size);
      total += size;
      sorted.emplace_back(backup.sizeInBytes, category);
    }
  });
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [size, category] : sorted) app->categories.push_back(category);
  app->totalSize = static_cast<double>(total);
  cachedBundleApps_ = {app};
}

std::vector<su::PSUsageBundleAppRef> ZBUsageStorageReporter::usageBundleApps() {
  std::call_once(built_, [this] { populateUsageBundleApps(); });
  return cachedBundleApps_;
}

std::optional<double> ZBUsageStorageReporter::sizeForCategory(const su::PSUsageBundleCategory& category) {
  auto found = cachedCategorySizes_.find(category.identifier());
  return found == cachedCategorySizes_.end() ? 0.0 : found->second;
}

std::optional<platform::Error> ZBUsageStorageReporter::usageError() {
  std::optional<platform::Error> error;
  backupQueue_->sync([&] { error = listingError_; });
  return error;
}

std::optional<bk::ZBBackup> ZBUsageStorageReporter::veskBackup(const su::PSUsageBundleCategory& category) {
  std::optional<bk::ZBBackup> backup;
  backupQueue_->sync([&] {
    if (auto found = allBackups_.find(category.identifier()); found != allBackups_.end()) backup = found->second;
  });
  return backup;
}

platform::Status ZBUsageStorageReporter::deleteDataForCategory(const su::PSUsageBundleCategory& category) {
  const auto uuid = platform::Uuid::parse(category.identifier());
  if (!uuid) return platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorInvalidParameters, "The category names no backup");
  std::optional<platform::Error> result;
  backupQueue_->sync([&] {
    auto found = allBackups_.find(uuid->string());
    if (found == allBackups_.end()) {
      result = platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorNoSuchBackup, "No such backup is listed");
      return;
    }
    platform::dispatch::Semaphore answered;
    backupManager_->deleteBackupID(*uuid, [&](std::optional<platform::Error> e) {
      result = std::move(e);
      answered.signal();
    });
    if (!answered.wait(kAnswerWait)) result = platform::Error::withDescription(bk::kZBErrorDomain, -1, "The backup service did not answer");
    if (result) return;
    allBackups_.erase(found);
    if (auto app = category.usageBundleApp())
      app->categories.erase(std::remove_if(app->categories.begin(), app->categories.end(),
                                           [&](const su::PSUsageBundleCategoryRef& c) { return c->identifier() == category.identifier(); }),
                            app->categories.end());
  });
  if (result) return *result;
  return platform::ok();
}

}  // namespace stovelle
