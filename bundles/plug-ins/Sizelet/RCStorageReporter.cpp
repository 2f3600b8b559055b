/*
 * Measures the voice memos by opening the recordings store and adding up the sizes of the files it
 * lists. The public calls hand their work to one serial queue and wait, so the error kept by one
 * sizing can be read by a later usageError without a lock. Nothing is cached between requests.
 */
#include "bundles/plug-ins/Sizelet/RCStorageReporter.h"

#include <cstdint>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace sizelet {

namespace su = platform::storageusage;

RCStorageReporter::RCStorageReporter() : queue_(platform::dispatch::Queue::serial("com.orvek.RCStorageReporter")) {}

// Must run on queue_, because it writes error_; its callers are already there, so it does not
// switch queues itself.
double RCStorageReporter::onQueueSize() {
  auto model = platform::voicememos::RCSavedRecordingsModel::open(platform::files::devicePath(platform::voicememos::kRCRecordingsFolder));
  if (!model.ok()) {
    platform::log::Logger::get("com.orvek.voicememos", "usage").error("The recordings are not sized: %{public}@", model.error());
    error_ = model.error();
    return 0;
  }
  // The error describes the latest opening only, so a store that opens again clears it.
  error_.reset();
  std::int64_t total = 0;
  for (const auto& r : (*model)->recordings()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(r.path, ec);
    // A file that cannot be sized, such as one removed meanwhile, is skipped. On failure file_size
    // returns the largest unsigned value, which would spoil the sum.
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return static_cast<double>(total);
}

std::vector<su::PSUsageBundleAppRef> RCStorageReporter::usageBundleApps() {
  std::vector<su::PSUsageBundleAppRef> apps;
  queue_->sync([&] {
    auto app = su::PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(kRCStorageAppIdentifier, onQueueSize());
    app->categories.push_back(su::PSUsageBundleCategory::categoryNamed("Voice Memos", kRCStorageCategoryIdentifier, app));
    // A weak reference, so the app record does not keep the reporter alive. It needs the reporter
    // to be owned by a shared_ptr.
    app->usageBundleStorageReporter = weak_from_this();
    apps.push_back(app);
  });
  return apps;
}

std::optional<double> RCStorageReporter::sizeForCategory(const su::PSUsageBundleCategory&) {
  double size = 0;
  queue_->sync([&] { size = onQueueSize(); });
  return size;
}

std::optional<platform::Error> RCStorageReporter::usageError() {
  std::optional<platform::Error> error;
  queue_->sync([&] { error = error_; });
  return error;
}

void RCStorageReporter::deleteDataForCategory(const su::PSUsageBundleCategory&, DeleteCompletion done) {
  // The refusal reaches the callback before this call returns; an empty callback is allowed.
  if (done) done(platform::Error::withDescription(su::kPSStorageErrorDomain, 1, "Voice memos are not deleted from the storage screen"));
}

}  // namespace sizelet
