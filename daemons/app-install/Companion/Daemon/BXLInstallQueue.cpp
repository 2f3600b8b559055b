#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"

#include <algorithm>
#include <cerrno>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

std::filesystem::path sentinelPath() { return BXLDataDirectoryURL() / kBXLInstallSentinel; }

void writeSentinel(const std::string& companion, const std::string& watch) {
  (void)platform::files::createDirectory(BXLDataDirectoryURL(), platform::files::Intermediates::Create);
  auto bytes = platform::plist::encode(Value(Dictionary{{"companion", Value(companion)}, {"watch", Value(watch)}}),
                                       platform::plist::Format::Binary);
  if (!bytes || !platform::files::writeAtomically(sentinelPath(), *bytes, platform::files::DataProtection::None)) {
    BXLLog().error("Could not write the install sentinel for %@", companion);
  }
}

}  // namespace

std::shared_ptr<BXLInstallQueue> BXLInstallQueue::create(Progress progress, OperationFactory factory) {
  return create(nullptr, std::move(progress), std::move(factory));
}

std::shared_ptr<BXLInstallQueue> BXLInstallQueue::create(std::shared_ptr<BXLDevice> device, Progress progress,
                                                         OperationFactory factory) {
  if (!factory) {
    factory = [](const std::string& companion, const std::string& watch) {
      return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch);
    };
  }
  auto queue = std::make_shared<BXLInstallQueue>(Private{}, device, std::move(progress), std::move(factory));
  if (device) device->addObserver(queue);
  return queue;
}

BXLInstallQueue::BXLInstallQueue(Private, std::shared_ptr<BXLDevice> device, Progress progress, OperationFactory factory)
    : device_(std::move(device)), progress_(std::move(progress)), factory_(std::move(factory)),
      queue_(platform::dispatch::Queue::serial("com.orvek.braxil.InstallQueue")),
      recentlyCompletedWatchAppInstalls_(BXLTimedIdentifierList::create(
          kBXLInstallAcknowledgementTimeout, [](const std::vector<std::string>& expired) {
            for (const auto& watch : expired) {
              BXLLog().error("Install of %@ was not acknowledged in %llu seconds", watch,
                             static_cast<unsigned long long>(kBXLInstallAcknowledgementTimeout));
            }
          })) {}

BXLInstallQueue::~BXLInstallQueue() {
  if (device_) device_->removeObserver(this);
}

std::size_t BXLInstallQueue::countPending() const {
  std::size_t count = placeholders_.size();
  for (const auto& [level, entries] : waiting_) count += entries.size();
  return count;
}

void BXLInstallQueue::reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) {
  if (!device || !device_ || !(*device == *device_)) return;
  queue_->sync([&] {
    // Read here, so that of reports that cross, the last one taken in has the last word.
    bool reachable = device->isReachable();
    if (!reachable && !isSuspended_) {
      BXLLog().log("Suspending because %@ is no longer reachable", device->rvxDeviceIdentifier());
      isSuspended_ = true;
    } else if (reachable && isSuspended_) {
      BXLLog().log("Resuming because %@ is now reachable", device->rvxDeviceIdentifier());
      isSuspended_ = false;
      if (!running_ && countPending() > 0) runNext();
    }
  });
}

std::optional<std::pair<std::string, std::string>> BXLInstallQueue::sentinelApp() {
  auto bytes = platform::files::readFile(sentinelPath());
  if (!bytes) return std::nullopt;
  auto value = platform::plist::decode(*bytes);
  if (!value) return std::nullopt;
  const std::string* companion = (*value)["companion"].asString();
  const std::string* watch = (*value)["watch"].asString();
  if (!companion || !watch) return std::nullopt;
  return std::make_pair(*companion, *watch);
}

void BXLInstallQueue::complete(const Completion& completion, const std::optional<Error>& error) {
  if (!completion) return;
  BXLDispatchAsyncInTransaction(platform::dispatch::Queue::global(platform::dispatch::QoS::Utility),
                                [completion, error] { completion(error); });
}

void BXLInstallQueue::installApp(const std::string& companionAppBundleID, const std::string& watchAppBundleID,
                                 std::int64_t priority, bool userInitiated, Completion completion) {
  installApp(companionAppBundleID, watchAppBundleID, priority, userInitiated, Extras{}, std::move(completion));
}

void BXLInstallQueue::installApp(const std::string& companionAppBundleID, const std::string& watchAppBundleID,
                                 std::int64_t priority, bool userInitiated, Extras extras, Completion completion) {
  auto self = shared_from_this();
  BXLDispatchAsyncInTransaction(queue_, [self, companionAppBundleID, watchAppBundleID, priority, userInitiated,
                                         extras = std::move(extras), completion = std::move(completion)]() mutable {
    if (priority < 1 || priority > 3) {
      return complete(completion, BXL_ERROR(kBXLErrorGeneral, BXLFormat("Invalid install priority %lld for %s",
                                                                        static_cast<long long>(priority),
                                                                        watchAppBundleID.c_str())));
    }
    if (self->running_ && self->running_->watch == watchAppBundleID) {
      self->running_->completions.push_back(std::move(completion));
      return;
    }
    // Awaiting the wrist's acknowledgement counts as pending with the queue idle too: the
    // reunion and the catalogue each ask for a new app, and the second ask would otherwise
    // send the whole app again once the first install ended.
    if (self->recentlyCompletedWatchAppInstalls_->containsIdentifier(watchAppBundleID)) {
      BXLLog().debug("Install operation already scheduled or running for %@; ignoring", watchAppBundleID);
      return complete(completion, std::nullopt);
    }
    auto join = [&](Entry& waiting) {
      waiting.completions.push_back(std::move(completion));
      waiting.userInitiated = waiting.userInitiated || userInitiated;
      if (extras.appSettings) waiting.extras.appSettings = extras.appSettings;
      if (extras.provisioningProfileInfo) waiting.extras.provisioningProfileInfo = extras.provisioningProfileInfo;
      if (extras.requiredCapabilities) waiting.extras.requiredCapabilities = extras.requiredCapabilities;
      waiting.priority = std::min(waiting.priority, priority);
    };
    for (auto& waiting : self->placeholders_) {
      if (waiting.watch == watchAppBundleID) return join(waiting);
    }
    for (auto& [level, entries] : self->waiting_) {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->watch != watchAppBundleID) continue;
        join(*it);
        // A more urgent request moves the waiting install up.
        if (it->priority < level) {
          Entry moved = std::move(*it);
          entries.erase(it);
          self->waiting_[moved.priority].push_back(std::move(moved));
        }
        return;
      }
    }
    Entry entry{companionAppBundleID, watchAppBundleID, priority, userInitiated, {}, std::move(extras)};
    entry.completions.push_back(std::move(completion));
    if (self->running_) {
      BXLLog().log("Enqueueing install operation for %@ (%lu were already in queue)", watchAppBundleID,
                   static_cast<unsigned long>(self->countPending()));
    } else {
      BXLLog().log("Enqueueing (first) install operation for %@", watchAppBundleID);
    }
    self->placeholders_.push_back(std::move(entry));
    if (!self->running_ && self->isSuspended_) return BXLLog().log("Queue is suspended; %@ will wait.", watchAppBundleID);
    self->runNext();
  });
}

bool BXLInstallQueue::cancelInstall(const std::string& watchAppBundleID) {
  bool found = false;
  queue_->sync([&] {
    if (running_ && running_->watch == watchAppBundleID) {
      BXLLog().log("Canceling active install for %@", watchAppBundleID);
      cancelCurrentOperation_ = true;
      if (operation_) operation_->cancel();
      found = true;
      return;
    }
    auto cancelIn = [&](std::deque<Entry>& entries) {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->watch != watchAppBundleID) continue;
        BXLLog().log("Canceled pending install for %@", watchAppBundleID);
        for (const auto& completion : it->completions) complete(completion, BXL_ERROR(kBXLErrorCancelled, "Cancelled"));
        entries.erase(it);
        return true;
      }
      return false;
    };
    if (cancelIn(placeholders_)) {
      found = true;
      return;
    }
    for (auto& [level, entries] : waiting_) {
      if (cancelIn(entries)) {
        found = true;
        return;
      }
    }
  });
  return found;
}

bool BXLInstallQueue::installIsPendingForWatchApp(const std::string& watchAppBundleID) {
  bool pending = false;
  queue_->sync([&] {
    if (running_ && running_->watch == watchAppBundleID) pending = true;
    for (const auto& entry : placeholders_) pending = pending || entry.watch == watchAppBundleID;
    for (const auto& [level, entries] : waiting_) {
      for (const auto& entry : entries) pending = pending || entry.watch == watchAppBundleID;
    }
    pending = pending || recentlyCompletedWatchAppInstalls_->containsIdentifier(watchAppBundleID);
  });
  return pending;
}

void BXLInstallQueue::acknowledgeInstallationForWatchApp(const std::string& watchAppBundleID) {
  if (recentlyCompletedWatchAppInstalls_->removeIdentifier(watchAppBundleID)) {
    BXLLog().log("Installation of %@ acknowledged.", watchAppBundleID);
  }
}

void BXLInstallQueue::cancelAllPendingInstalls() {
  queue_->sync([&] {
    BXLLog().log("Canceling all (%lu) pending installs.", static_cast<unsigned long>(countPending()));
    if (running_) {
      cancelCurrentOperation_ = true;
      if (operation_) operation_->cancel();
    }
    auto cancelAll = [](const std::deque<Entry>& entries) {
      for (const auto& entry : entries) {
        for (const auto& completion : entry.completions) complete(completion, BXL_ERROR(kBXLErrorCancelled, "Cancelled"));
      }
    };
    cancelAll(placeholders_);
    for (auto& [level, entries] : waiting_) cancelAll(entries);
    placeholders_.clear();
    waiting_.clear();
  });
}

void BXLInstallQueue::stop() {
  active_.reset();
  cancelCurrentOperation_ = false;
}

void BXLInstallQueue::runNext() {
  if (running_) return;
  std::deque<Entry>* list = nullptr;
  bool placeholder = !placeholders_.empty();
  if (placeholder) {
    list = &placeholders_;
  } else {
    for (auto& [level, entries] : waiting_) {
      if (!entries.empty()) {
        list = &entries;
        break;
      }
    }
  }
  if (!list) {
    BXLLog().log("Nothing remaining in install queue.");
    return stop();
  }
  if (isSuspended_) {
    // The element stays first; reachability starts the queue again.
    BXLLog().log("Suspending");
    return stop();
  }
  running_ = std::move(list->front());
  list->pop_front();
  runningPlaceholder_ = placeholder;
  cancelCurrentOperation_ = false;
  BXLLog().log("Dequeued install operation for %@ (%lu remaining in queue)", running_->watch,
               static_cast<unsigned long>(countPending()));
  if (!active_) active_ = platform::launch::createTransaction("com.orvek.braxil.installqueueactive");
  writeSentinel(running_->companion, running_->watch);
  operation_ = factory_(running_->companion, running_->watch);
  operation_->installPlaceholder = placeholder;
  operation_->isUserInitiated = running_->userInitiated;
  operation_->appSettingsDict = running_->extras.appSettings;
  operation_->provisioningProfiles = running_->extras.provisioningProfileInfo;
  operation_->requiredDeviceCapabilities = running_->extras.requiredCapabilities;
  std::weak_ptr<BXLInstallQueue> weak = weak_from_this();
  std::string watch = running_->watch;
  // A placeholder's progress is not the app's: clients and the acknowledgement wait hear
  // only of the actual install.
  if (!placeholder) {
    operation_->progressBlock = [weak, watch](std::uint64_t phase, double fraction) {
      auto self = weak.lock();
      if (!self) return;
      BXLLog().debug("Got install phase %lu, percent complete %f", static_cast<unsigned long>(phase), fraction);
      if (self->progress_) self->progress_(watch, std::min(fraction, 1.0), phase);
      if (phase != 2) return;
      // The install start: the wrist device has the app and installs it; until it says it
      // holds it, the app counts as on its way.
      if (fraction == 0) {
        BXLLog().log("Starting pending install timer for %@", watch);
        (void)self->recentlyCompletedWatchAppInstalls_->addIdentifierIfNotPresent(watch);
      } else {
        self->recentlyCompletedWatchAppInstalls_->updateTimeOnIdentifier(watch);
      }
    };
  }
  if (placeholder) {
    BXLLog().log("Starting placeholder install of %@", watch);
  } else {
    BXLLog().log("Starting actual install of %@", watch);
  }
  operation_->beginWithCompletionBlock([weak, watch](const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    BXLDispatchAsyncInTransaction(self->queue_, [self, watch, error] { self->finish(watch, error); });
  });
}

void BXLInstallQueue::finish(const std::string& watch, const std::optional<Error>& error) {
  if (!running_ || running_->watch != watch) return;
  std::error_code ec;
  std::filesystem::remove(sentinelPath(), ec);
  if (runningPlaceholder_ && !error && !cancelCurrentOperation_) {
    BXLLog().log("Finished placeholder install for %@; enqueueing actual install", watch);
    std::int64_t priority = running_->priority;
    waiting_[priority].push_back(std::move(*running_));
  } else {
    std::optional<Error> result = error;
    if (!result && cancelCurrentOperation_) {
      result = BXLCreateErrnoError(kBXLErrorCancelled, ECANCELED, __func__, __LINE__, "Install canceled");
    }
    if (result) {
      BXLLog().error("Failed to install app %@ (p = %s, ui = %s) : %@", watch, std::string(BXLYesNoChar(runningPlaceholder_)),
                     std::string(BXLYesNoChar(running_->userInitiated)), *result);
    } else {
      BXLLog().log("Finished install for %@", watch);
    }
    for (const auto& completion : running_->completions) complete(completion, result);
  }
  cancelCurrentOperation_ = false;
  running_.reset();
  runningPlaceholder_ = false;
  auto finished = std::move(operation_);
  // The operation is released off its own queue, after its completion returned.
  queue_->async([finished] {});
  runNext();
}

}  // namespace braxil
