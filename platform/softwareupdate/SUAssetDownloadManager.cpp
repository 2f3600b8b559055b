/*
 * Downloads the assets of one type that a predicate selects and hands the installed matches to a
 * completion handler. A request runs on a serial queue: it queries the server, starts the missing
 * downloads and returns, and the last download to end queues a fresh look at the disk, whose
 * result goes to the handler. Removals use the same queue, so they can run between a request's
 * start and its report. The mutex guards only the handler and the options.
 */
#include "platform/softwareupdate/SUAssetDownloadManager.h"

#include <atomic>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace platform::softwareupdate {
namespace {

auto& downloadLog() { return log::Logger::get("com.orvek.MobileAsset", "download"); }

}  // namespace

SUAssetDownloadManager::SUAssetDownloadManager(std::string type)
    : type_(std::move(type)), queue_(dispatch::Queue::serial("com.orvek.MobileAsset.download", dispatch::QoS::Background)) {}

// Requests call shared_from_this, so a manager has to live in a shared_ptr.
std::shared_ptr<SUAssetDownloadManager> SUAssetDownloadManager::create(std::string type) {
  return std::make_shared<SUAssetDownloadManager>(std::move(type));
}

void SUAssetDownloadManager::setDownloadCompletionHandler(CompletionHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SUAssetDownloadManager::setDownloadOptions(SUAssetDownloadOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

SUAssetDownloadOptions SUAssetDownloadManager::downloadOptions() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void SUAssetDownloadManager::downloadAssetsWithPredicate(Predicate predicate) {
  queue_->async([self = shared_from_this(), predicate = std::move(predicate)] { self->download(predicate); });
}

void SUAssetDownloadManager::download(const Predicate& predicate) {
  std::vector<std::shared_ptr<SUAsset>> wanted;
  SUAssetQuery remote(type_);
  if (auto offered = remote.runQuery(); !offered.ok()) {
    downloadLog().info("No catalogue of %{public}@: %@", type_, offered.error().description());
  } else {
    for (const auto& asset : *offered) {
      if ((!predicate || predicate(asset->attributes())) && asset->state() != SUAssetState::Installed) wanted.push_back(asset);
    }
  }
  // Reporting is otherwise triggered by a download's end, so with nothing to fetch the handler
  // would never be called.
  if (wanted.empty()) {
    reportInstalled(predicate);
    return;
  }
  // Each download ends on a queue of its own; the last one to end reports, back on ours.
  auto left = std::make_shared<std::atomic<std::size_t>>(wanted.size());
  for (const auto& asset : wanted) {
    // The counter holds the full number before the first begin, so an early failure cannot bring
    // it to zero too soon.
    asset->beginDownload([self = shared_from_this(), predicate, left, key = asset->assetKey()](const SUDownloadReport& report) {
      if (report.isStateInformation()) return;
      if (report.error) downloadLog().error("Download of %{public}@ failed: %@", key, report.error->description());
      // fetch_sub returns the value before the subtraction: three downloads read 3, 2 and 1, and
      // the one that reads 1 reports. Failures count as well.
      if (left->fetch_sub(1) == 1) self->queue_->async([self, predicate] { self->reportInstalled(predicate); });
    });
  }
}

void SUAssetDownloadManager::reportInstalled(const Predicate& predicate) {
  SUAssetQuery local(type_);
  local.setLocalInformationOnly(true);
  std::vector<std::shared_ptr<SUAsset>> installed;
  if (auto held = local.runQuery(); held.ok()) {
    for (const auto& asset : *held) {
      if (asset->state() == SUAssetState::Installed && (!predicate || predicate(asset->attributes()))) installed.push_back(asset);
    }
  }
  CompletionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  // Called on a copy with the mutex released, so the handler may itself set a new handler or
  // options.
  if (handler) handler(std::move(installed));
}

void SUAssetDownloadManager::removeAssets(std::vector<std::shared_ptr<SUAsset>> assets, std::function<void(Status)> completion) {
  queue_->async([assets = std::move(assets), completion = std::move(completion)] {
    Status outcome = platform::ok();
    for (const auto& asset : assets) {
      // A failure does not stop the loop: if the second of three purges fails, the third still
      // runs and the second's error is reported.
      if (auto purged = asset->purge(); !purged.ok() && outcome.ok()) outcome = purged;
    }
    if (completion) completion(outcome);
  });
}

}  // namespace platform::softwareupdate
