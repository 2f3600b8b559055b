#include "daemons/relays/update-relay/daemon/SUBDocumentationFetcher.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"

namespace updaterelay {

namespace su = platform::softwareupdate;
using platform::Error;

namespace {
auto& fetcherLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }
}  // namespace

std::string SUBDeviceProperty(const std::string& key) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBDevicePropertiesDomain);
  return defaults.copyAppValue(key, kSUBDevicePropertiesDomain).stringValue();
}

bool SUBOverrideGateIsOpen() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBDevicePropertiesDomain);
  return defaults.getAppBooleanValue(kSUBOverrideGateProperty, kSUBDevicePropertiesDomain);
}

SUBDocumentationFetcher::SUBDocumentationFetcher(SUBActiveDeviceSource activeDevice)
    : activeDevice_(std::move(activeDevice)),
      queue_(platform::dispatch::Queue::serial("com.orvek.kelvad.SUBDocumentationFetcher")),
      callbackQueue_(platform::dispatch::Queue::serial("com.orvek.kelvad.SUBDocumentationFetcher.callbackQueue")) {}

void SUBDocumentationFetcher::fetchDocumentationForDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor,
                                                              bool localOnly, bool shouldOverrideURL,
                                                              const std::optional<std::string>& overrideURL,
                                                              Completion completion) {
  auto deliver = [callback = callbackQueue_, completion](const std::shared_ptr<SUBDocumentation>& documentation,
                                                           const std::optional<Error>& error) {
    if (completion) callback->async([completion, documentation, error] { completion(documentation, error); });
  };
  if (!descriptor || !descriptor->documentationID || descriptor->documentationID->empty()) {
    deliver(nullptr, SUBMakeError(6, std::nullopt, "No documentation asset found for documentationID (null)"));
    return;
  }
  const std::string id = *descriptor->documentationID;
  auto self = shared_from_this();
  queue_->async([self, id, localOnly, shouldOverrideURL, overrideURL, deliver] {
    self->privateFetch(id, true, false, std::nullopt,
                       [self, id, localOnly, shouldOverrideURL, overrideURL, deliver](
                           const std::shared_ptr<SUBDocumentation>& documentation, const std::optional<Error>& error) {
                         if (localOnly || (documentation && !error)) {
                           deliver(documentation, error);
                           return;
                         }
                         self->privateFetch(id, false, shouldOverrideURL, overrideURL, deliver);
                       });
  });
}

void SUBDocumentationFetcher::privateFetch(const std::string& id, bool localOnly, bool shouldOverrideURL,
                                           const std::optional<std::string>& overrideURL, Completion completion) {
  if (!localOnly) {
    std::optional<std::string> chosen;
    bool choose = false;
    if (shouldOverrideURL && SUBOverrideGateIsOpen() && (!overrideURL || su::SUAssetCatalogue::isAcceptableServerURL(*overrideURL))) {
      choose = true;
      chosen = overrideURL;
    } else if (SUBOverrideGateIsOpen()) {
      auto& defaults = platform::UserDefaults::shared();
      (void)defaults.synchronize(kSUBDefaultsDomain);
      const std::string host = defaults.getAppStringValue(kSUBCustomerAssetServerHostKey, kSUBDefaultsDomain);
      if (!defaults.getAppBooleanValue(kSUBDisableCustomerDocAssetURLOverrideKey, kSUBDefaultsDomain) && !host.empty()) {
        choose = true;
        chosen = "https://" + host + "/assets/";
      }
    }
    if (choose) {
      fetcherLog().log("Overriding Hoardel URL for (%@) to: %@", su::kSUDocumentationAssetType, chosen);
      (void)su::SUAssetCatalogue::setDefaultAssetServerURL(su::kSUDocumentationAssetType, chosen);
    }
  }
  if (cachedDocumentationID_ == id && cachedDocumentation_) {
    completion(cachedDocumentation_, std::nullopt);
    return;
  }
  auto& waiting = (localOnly ? localCompletions_ : remoteCompletions_)[id];
  waiting.push_back(std::move(completion));
  if (waiting.size() > 1) return;  // the lookup under way answers it

  auto device = activeDevice_ ? activeDevice_() : std::nullopt;
  if (!device) {
    fetcherLog().log("Failed to query device property Device Name");
    invokeCompletions(id, localOnly, nullptr, SUBMakeError(5, std::nullopt, "Failed to query device property Device Name"));
    return;
  }
  const std::string name = device->name.value_or("");
  fetcherLog().log("looking for documentation matching \ndocumentationID: %@ \ndevice: %@ \n", id, name);
  su::SUAssetQuery query(su::kSUDocumentationAssetType);
  query.addEquals("SUDocumentationID", id);
  query.addEquals("Device", name);
  query.setLocalInformationOnly(localOnly);
  ++queriesRun_;
  auto assets = query.runQuery();
  if (!assets.ok()) {
    fetcherLog().log("Documentation asset query failed: %@", assets.error());
    invokeCompletions(id, localOnly, nullptr, SUBMakeError(5, assets.error(), "Documentation asset query failed"));
    return;
  }
  if (assets->empty()) {
    fetcherLog().log("No documentation asset found");
    invokeCompletions(id, localOnly, nullptr,
                      SUBMakeError(6, std::nullopt, "No documentation asset found for documentationID " + id));
    return;
  }
  auto asset = assets->front();
  if (asset->state() == su::SUAssetState::Installed) {
    fetcherLog().log("found installed documentation asset");
    invokeCompletions(id, localOnly, std::make_shared<SUBDocumentation>(*asset->localURL()), std::nullopt);
    return;
  }
  const bool resume = asset->state() == su::SUAssetState::ResumeNeeded;
  std::weak_ptr<SUBDocumentationFetcher> weak = weak_from_this();
  asset->beginDownload([weak, id, localOnly, asset](const su::SUDownloadReport& report) {
    // State information on the way changes nothing here.
    if (report.isStateInformation()) return;
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([self, id, localOnly, asset, report] {
      if (report.error) {
        fetcherLog().log("documentation asset download failed: %@", *report.error);
        self->invokeCompletions(id, localOnly, nullptr, SUBMakeError(7, report.error, "Documentation asset download failed"));
        return;
      }
      if (!report.completed) return;
      auto url = asset->localURL();
      if (!url) {
        self->invokeCompletions(id, localOnly, nullptr,
                                SUBMakeError(7, std::nullopt, "Documentation asset download failed"));
        return;
      }
      fetcherLog().log("documentation download succeeded");
      self->invokeCompletions(id, localOnly, std::make_shared<SUBDocumentation>(*url), std::nullopt);
    });
  });
  // A download an earlier process left half done goes on only when resumed.
  if (!resume) return;
  auto resumed = asset->resumeDownload();
  if (resumed.ok() || asset->state() == su::SUAssetState::Installed) return;
  (void)asset->cancelDownload();
  // The handler waits for a report that no download will make; a begin of the half-done
  // asset replaces it without fetching, so the asset no longer holds itself.
  asset->beginDownload({});
  fetcherLog().log("failed to resume documentation asset download: %@", resumed.error());
  invokeCompletions(id, localOnly, nullptr, SUBMakeError(7, resumed.error(), "Failed to resume documentation asset download"));
}

void SUBDocumentationFetcher::invokeCompletions(const std::string& id, bool localOnly,
                                                const std::shared_ptr<SUBDocumentation>& documentation,
                                                const std::optional<Error>& error) {
  if (documentation) {
    cachedDocumentationID_ = id;
    cachedDocumentation_ = documentation;
  }
  auto take = [&](std::map<std::string, std::vector<Completion>>& lists) {
    std::vector<Completion> waiting;
    if (auto it = lists.find(id); it != lists.end()) {
      waiting = std::move(it->second);
      lists.erase(it);
    }
    for (auto& completion : waiting) completion(documentation, error);
  };
  take(localOnly ? localCompletions_ : remoteCompletions_);
  if (!localOnly) take(localCompletions_);
}

void SUBDocumentationFetcher::purgeAssetsNotMatchingDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor,
                                                               std::function<void()> completion) {
  auto self = shared_from_this();
  queue_->async([self, descriptor, completion = std::move(completion)] {
    const std::optional<std::string> keep = descriptor ? descriptor->documentationID : std::nullopt;
    if (self->cachedDocumentationID_ && (!keep || *self->cachedDocumentationID_ != *keep)) {
      self->cachedDocumentationID_.reset();
      self->cachedDocumentation_.reset();
    }
    su::SUAssetQuery query(su::kSUDocumentationAssetType);
    query.setLocalInformationOnly(true);
    if (keep) query.addNotEquals("SUDocumentationID", *keep);
    auto assets = query.runQuery();
    if (!assets.ok()) {
      fetcherLog().log("failed to query for local documentation assets: %@", assets.error());
    } else {
      for (const auto& asset : *assets) {
        const auto state = asset->state();
        if (state == su::SUAssetState::Absent) continue;
        fetcherLog().log("purging asset: %@", asset->assetKey());
        if (state != su::SUAssetState::Installed) {
          fetcherLog().log("canceling documentation asset download: %@", asset->assetKey());
          auto cancelled = asset->cancelDownload();
          if (cancelled.ok()) continue;
          if (cancelled.error().code() != su::kSUErrorNotDownloading) {
            fetcherLog().log("Failed to cancel documentation asset (%@) download with error: (%@)", asset->assetKey(),
                           cancelled.error());
          }
        }
        fetcherLog().log("purging documentation asset: %@", asset->assetKey());
        if (auto purged = asset->purge(); !purged.ok() && purged.error().code() != su::kSUErrorNotInstalled) {
          fetcherLog().log("Failed to purge documentation asset (%@) from filesystem with error: (%@)", asset->assetKey(),
                         purged.error());
        }
      }
    }
    if (completion) self->callbackQueue_->async(completion);
  });
}

}  // namespace updaterelay
