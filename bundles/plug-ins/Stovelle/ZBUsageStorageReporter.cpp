/*
 * Lists the backups once, turns them into one app record with a category for each backup, and
 * deletes single backups for the host. The listing starts when the reporter is created; its answer
 * moves from the client's queue to the backup queue, which guards the list, the listing error, the
 * listed flag and the change handler. The app record is built on the first request after the
 * listing has ended, and later deletions edit that record in place.
 */
#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"

#include <algorithm>


namespace stovelle {

namespace su = platform::storageusage;
namespace bk = platform::backup;


std::shared_ptr<ZBUsageStorageReporter> ZBUsageStorageReporter::create(ManagerFactory factory) {
  auto reporter = std::make_shared<ZBUsageStorageReporter>(Private{});
  reporter->backupQueue_ = platform::dispatch::Queue::serial("com.orvek.veskbackup.vazudaUsage");
  // The client answers on a queue of its own, so the backup queue can wait for it.
  reporter->answerQueue_ = platform::dispatch::Queue::serial("com.orvek.veskbackup.vazudaUsage.answers");
  reporter->factory_ = factory;
  reporter->backupManager_ = factory ? factory(reporter->answerQueue_) : bk::ZBManager::initWithQueue(reporter->answerQueue_);
  std::weak_ptr<ZBUsageStorageReporter> weak = reporter;
  // Holds the reporter weakly, so an answer that comes after the reporter has gone is dropped.
  reporter->backupManager_->listBackupsWithCompletionHandler([weak](std::vector<bk::ZBBackup> backups, std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self) return;
    self->backupQueue_->async([weak, backups = std::move(backups), error = std::move(error)] {
      auto self = weak.lock();
      if (!self) return;
      self->allBackups_.clear();
      for (const auto& backup : backups)
        if (!backup.uuid.isNull()) self->allBackups_[backup.uuid.string()] = backup;
      self->listingError_ = error;
      // Set after a failed listing too, so that gathering ends and usageError() can tell why the
      // list is empty. The handler is called last, on the backup queue, once the whole result is
      // in place.
      self->listed_ = true;
      if (self->changed_) self->changed_();
    });
  });
  return reporter;
}

// Builds the record from the finished list. A backup that reports 0 bytes is counted and shown as
// 1024, yet is sorted by its reported 0: sizes 0 and 5000 give a total of 6024, with the 5000
// first.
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
  // Largest first; backups of equal size keep the order in which they were read.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [size, category] : sorted) app->categories.push_back(category);
  app->totalSize = static_cast<double>(total);
  cachedBundleApps_ = {app};
}

std::vector<su::PSUsageBundleAppRef> ZBUsageStorageReporter::usageBundleApps() {
  // The placeholder returned while gathering is not cached. Building now would use up the
  // call_once below and fix an empty list for good.
  if (isGathering()) {
    auto app = su::PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(kZBUsageAppIdentifier, 0);
    app->usageBundleStorageReporter = weak_from_this();
    return {app};
  }
  std::call_once(built_, [this] { populateUsageBundleApps(); });
  return cachedBundleApps_;
}

bool ZBUsageStorageReporter::isGathering() {
  bool gathering = true;
  // Goes through the queue, so work queued before this call is finished before the flag is read.
  backupQueue_->sync([&] { gathering = !listed_; });
  return gathering;
}

// Replaced on the queue that calls it, so the handler cannot change in the middle of a call. One
// set after the listing has ended is not called for it.
void ZBUsageStorageReporter::setChangeHandler(std::function<void()> handler) {
  backupQueue_->sync([&] { changed_ = std::move(handler); });
}

std::optional<double> ZBUsageStorageReporter::sizeForCategory(const su::PSUsageBundleCategory& category) {
  // The sizes are filled in when the record is built, so a category asked about earlier, or an
  // unknown one, gives 0.
  auto found = cachedCategorySizes_.find(category.identifier());
  return found == cachedCategorySizes_.end() ? 0.0 : found->second;
}

std::optional<platform::Error> ZBUsageStorageReporter::usageError() {
  std::optional<platform::Error> error;
  backupQueue_->sync([&] { error = listingError_; });
  return error;
}

std::shared_ptr<bk::ZBManager> ZBUsageStorageReporter::makeBackupClient() {
  // A new serial queue keeps this client's answers apart from those of the reporter's own client,
  // and the caller may count them without a lock.
  auto queue = platform::dispatch::Queue::serial("com.orvek.veskbackup.vazudaUsage.client");
  return factory_ ? factory_(queue) : bk::ZBManager::initWithQueue(queue);
}

// Drops the records of backups that are already deleted, and deletes nothing itself. It returns
// once the list and the cached categories are both updated, so a reload straight after sees the
// shorter list. Unknown identifiers are ignored.
void ZBUsageStorageReporter::forgetBackups(const std::vector<std::string>& identifiers) {
  backupQueue_->sync([&] {
    for (const auto& identifier : identifiers) allBackups_.erase(identifier);
    for (const auto& app : cachedBundleApps_)
      std::erase_if(app->categories, [&](const su::PSUsageBundleCategoryRef& c) {
        return std::find(identifiers.begin(), identifiers.end(), c->identifier()) != identifiers.end();
      });
  });
}

std::optional<bk::ZBBackup> ZBUsageStorageReporter::veskBackup(const su::PSUsageBundleCategory& category) {
  std::optional<bk::ZBBackup> backup;
  backupQueue_->sync([&] {
    if (auto found = allBackups_.find(category.identifier()); found != allBackups_.end()) backup = found->second;
  });
  return backup;
}

// Calls done once on every path: right away on the caller's thread when the identifier is not a
// UUID, otherwise later from a queue.
void ZBUsageStorageReporter::deleteDataForCategory(const su::PSUsageBundleCategory& category, DeleteCompletion done) {
  if (!done) done = [](platform::Status) {};
  const auto uuid = platform::Uuid::parse(category.identifier());
  if (!uuid) {
    done(platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorInvalidParameters, "The category names no backup"));
    return;
  }
  std::weak_ptr<ZBUsageStorageReporter> weak = weak_from_this();
  const std::string identifier = category.identifier();
  std::weak_ptr<su::PSUsageBundleApp> app = category.usageBundleApp();
  backupQueue_->async([weak, uuid = *uuid, identifier, app, done] {
    auto self = weak.lock();
    if (!self) return done(platform::Error::withDescription(bk::kZBErrorDomain, -1, "The storage screen went away"));
    // Checked on the queue, not at the call, so a request that runs after the same backup was
    // removed gets kZBErrorNoSuchBackup and sends nothing to the client.
    if (!self->allBackups_.count(identifier))
      return done(platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorNoSuchBackup, "No such backup is listed"));
    // The client answers exactly once, within its own bounded wait.
    self->backupManager_->deleteBackupID(uuid, [weak, identifier, app, done](std::optional<platform::Error> error) {
      auto self = weak.lock();
      // The client has answered by now, so its real result is passed on even though there is no
      // list left to update.
      if (!self) return done(error ? platform::Status(*error) : platform::ok());
      self->backupQueue_->async([weak, identifier, app, done, error] {
        auto self = weak.lock();
        // A failed deletion leaves the backup and its category in place, so the row stays.
        if (self && !error) {
          self->allBackups_.erase(identifier);
          if (auto a = app.lock())
            a->categories.erase(std::remove_if(a->categories.begin(), a->categories.end(),
                                               [&](const su::PSUsageBundleCategoryRef& c) { return c->identifier() == identifier; }),
                                a->categories.end());
        }
        // Comes after the list is updated, so a caller that reloads from here no longer finds the
        // deleted backup.
        done(error ? platform::Status(*error) : platform::ok());
      });
    });
  });
}

}  // namespace stovelle
