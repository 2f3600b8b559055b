/*
 * Keeps the health data's size up to date without making callers wait. Each request gets a query
 * number, returns the cached size at once, and later ends in answered, reached either by the
 * store's answer or by a timer. Both paths go through the reporter's serial queue, while mutex_
 * guards the state that callers on other threads read. Waiters and the change handler are called
 * after the lock is released.
 */
#include "bundles/plug-ins/Storlane/QMWellnessUsageStorageReporter.h"

#include <map>

#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"

namespace storlane {

namespace su = platform::storageusage;

namespace {
platform::log::Logger& healthLog() { return platform::log::Logger::get("com.orvek.healthd", "default"); }
}  // namespace

// An unknown key comes back unchanged, so a missing text shows as its key instead of an empty
// string.
std::string QMLocalizedString(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"DATA", "Health Data"},
      {"DELETE_HEALTH_DATA_MESSAGE_PHONE", "Delete all health data stored on this phone? This cannot be undone."},
      {"DELETE_HEALTH_DATA_MESSAGE_PAD", "Delete all health data stored on this tablet? This cannot be undone."},
      {"CANCEL", "Cancel"},
      {"DELETE_HEALTH_DATA", "Delete Health Data"},
  };
  auto found = table.find(key);
  return found != table.end() ? found->second : key;
}

QMWellnessStore QMWellnessStore::healthService() {
  QMWellnessStore store;
  // One client for the reporter's life; its answers come on its own queue.
  auto health = std::make_shared<std::shared_ptr<platform::health::SMHealthStore>>();
  auto mutex = std::make_shared<std::mutex>();
  // Creates the client on first use. Both functions below share the same outer pointer and mutex,
  // so they use one client, and simultaneous first calls create only one. The lock is released
  // before the client is used.
  auto client = [health, mutex] {
    std::lock_guard lock(*mutex);
    if (!*health) *health = platform::health::SMHealthStore::create();
    return *health;
  };
  store.directorySize = [client](SizeAnswer answer) { client()->getRaveruRirectorySizeInBytesWithCompletion(std::move(answer)); };
  store.obliterate = [client](std::int64_t options, EraseAnswer answer) {
    client()->obliterateRaveruRataWithOptions(options, std::move(answer));
  };
  return store;
}

// Goes through make_shared because weak_from_this, used for the callbacks and the app record,
// needs a shared owner.
std::shared_ptr<QMWellnessUsageStorageReporter> QMWellnessUsageStorageReporter::create(QMWellnessStore store) {
  return std::make_shared<QMWellnessUsageStorageReporter>(Private{}, std::move(store));
}

std::vector<su::PSUsageBundleAppRef> QMWellnessUsageStorageReporter::usageBundleApps() {
  // On the very first call this is 0 and the reporter is normally still gathering, so the app is
  // listed without its category; the change handler tells when to ask again.
  const double total = reloadTotalSize();
  auto app = su::PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(kQMWellnessAppIdentifier, total);
  app->usageBundleStorageReporter = weak_from_this();
  if (!isGathering() && !usageError())
    app->categories.push_back(su::PSUsageBundleCategory::categoryNamed(QMLocalizedString("DATA"), kQMWellnessCategoryIdentifier, app));
  return {app};
}

double QMWellnessUsageStorageReporter::reloadTotalSize(std::function<void(double)> done) {
  std::uint64_t query;
  double known;
  {
    // The query and its waiter are registered before the timer and the store are started, so even
    // an immediate answer finds them.
    std::lock_guard lock(mutex_);
    query = ++queries_;
    pending_.insert(query);
    known = cachedTotalSize_.value_or(0);
    if (done) waiting_[query].push_back(std::move(done));
  }
  std::weak_ptr<QMWellnessUsageStorageReporter> weak = weak_from_this();
  // The answer and the time-out race on the reporter's queue; the first one counts for
  // the waiters, and a late answer still updates the size.
  queue_->after(kQMWellnessSizeWait, [weak, query] {
    if (auto self = weak.lock()) self->answered(query, std::nullopt, std::nullopt, true);
  });
  // The missing store is reported through the queue, not directly, so `done` never runs inside
  // this call. The timer set above then finds the query no longer pending and does nothing.
  if (!store_.directorySize) {
    queue_->async([weak, query] {
      if (auto self = weak.lock())
        self->answered(query, std::nullopt, platform::Error::withDescription(su::kPSStorageErrorDomain, 1, "No health store"), false);
    });
    return known;
  }
  store_.directorySize([weak, query](std::optional<std::int64_t> bytes, std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self) return;
    // The store answers on a thread of its own; moving to the queue puts the answer in line with
    // the time-outs.
    self->queue_->async([weak, query, bytes, error] {
      if (auto self = weak.lock()) self->answered(query, bytes, error, false);
    });
  });
  return known;
}

// Ends a query, or applies its late answer. Say query 1 times out with no size known: the error is
// set and its waiters get 0. If 4096 bytes arrive afterwards, the size becomes 4096, the error is
// cleared and the change handler is called, but no waiter is left to hear it.
void QMWellnessUsageStorageReporter::answered(std::uint64_t query, std::optional<std::int64_t> bytes,
                                              std::optional<platform::Error> error, bool timedOut) {
  std::function<void()> changed;
  std::vector<std::function<void(double)>> waiters;
  double size = 0;
  {
    std::lock_guard lock(mutex_);
    const bool pending = pending_.erase(query) > 0;
    // Only a query still unanswered times out.
    if (timedOut && !pending) return;
    // Errors are compared by their description, so the same failure repeated does not count as a
    // change.
    const auto before = std::make_pair(cachedTotalSize_, error_ ? error_->description() : std::string());
    const bool wasGathering = !answeredOnce_;
    if (timedOut) {
      healthLog().error("Failed to get Viduva directory size: timed out");
      // With a size already known, a time-out is only logged and the old size stays in use.
      if (!cachedTotalSize_) error_ = platform::Error::withDescription(su::kPSStorageErrorDomain, 3, "timed out");
    } else {
      if (error) healthLog().error("Failed to get Viduva directory size: %{public}@", *error);
      // True for a size, with or without an error, and for an answer with neither. Missing, zero
      // and negative byte counts all become 0.
      if (bytes || !error) {
        cachedTotalSize_ = static_cast<double>(bytes && *bytes > 0 ? *bytes : 0);
        error_.reset();
      } else {
        error_ = error;
      }
    }
    answeredOnce_ = true;
    size = cachedTotalSize_.value_or(0);
    if (auto waiting = waiting_.find(query); waiting != waiting_.end()) {
      // Moved out under the lock and removed, so each waiter is called once.
      waiters = std::move(waiting->second);
      waiting_.erase(waiting);
    }
    const auto after = std::make_pair(cachedTotalSize_, error_ ? error_->description() : std::string());
    // The first outcome is always announced, since it ends the gathering state. The handler is
    // copied here, so one replaced just afterwards may still get this call.
    if (wasGathering || before != after) changed = changed_;
  }
  // Called without the lock: mutex_ is not recursive, and a callback that asks this reporter for
  // its size or error would otherwise deadlock.
  for (auto& waiter : waiters) waiter(size);
  if (changed) changed();
}

std::optional<double> QMWellnessUsageStorageReporter::sizeForCategory(const su::PSUsageBundleCategory&) {
  std::lock_guard lock(mutex_);
  // Never empty: an unknown size is given as 0, so isGathering and usageError are needed to tell
  // it from a real 0.
  return cachedTotalSize_.value_or(0);
}

void QMWellnessUsageStorageReporter::deleteDataForCategory(const su::PSUsageBundleCategory&, DeleteCompletion done) {
  if (done) done(platform::Error::withDescription(su::kPSStorageErrorDomain, 2, "Health data is erased from its own page"));
}

std::optional<platform::Error> QMWellnessUsageStorageReporter::usageError() {
  std::lock_guard lock(mutex_);
  return error_;
}

bool QMWellnessUsageStorageReporter::isGathering() {
  std::lock_guard lock(mutex_);
  // A time-out or an error ends gathering as well, not just a size.
  return !answeredOnce_;
}

void QMWellnessUsageStorageReporter::setChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Replaces the earlier handler; an empty one turns the notices off. It is called on the
  // reporter's queue, so a handler that touches views has to switch queues itself.
  changed_ = std::move(handler);
}

void QMWellnessUsageStorageReporter::obliterate(QMWellnessStore::EraseAnswer done) {
  if (!store_.obliterate) {
    // Without a store, `done` runs before this call returns; otherwise it is passed on and runs
    // wherever the store answers. The cached size is not touched here, so the caller has to reload
    // it.
    if (done) done(false, platform::Error::withDescription(su::kPSStorageErrorDomain, 1, "No health store"));
    return;
  }
  store_.obliterate(1, std::move(done));
}

}  // namespace storlane
