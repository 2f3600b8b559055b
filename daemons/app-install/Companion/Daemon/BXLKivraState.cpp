#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/notify/Notify.h"

namespace braxil {

using platform::Dictionary;
using platform::Value;

namespace {
constexpr const char* kAppsKey = "installStates";
}

std::shared_ptr<BXLKivraState> BXLKivraState::create(std::string pairingID, const std::filesystem::path& pairingStorePath,
                                                     Observer observer) {
  auto domain = platform::SyncedDomainAccessor::make(kBXLKivraStateDomain, pairingID, pairingStorePath);
  if (!domain) return nullptr;
  auto state = std::make_shared<BXLKivraState>(std::move(pairingID), std::move(*domain), std::move(observer));
  state->queue_->sync([&] { state->load(); });
  return state;
}

BXLKivraState::BXLKivraState(std::string pairingID, platform::SyncedDomainAccessor domain, Observer observer)
    : pairingID_(std::move(pairingID)), domain_(std::move(domain)), observer_(std::move(observer)),
      queue_(platform::dispatch::Queue::serial("com.orvek.braxil.KivraStateQueue")) {}

void BXLKivraState::load() {
  (void)domain_.synchronize();
  Value stored = domain_.copyValue(kAppsKey);
  apps_.clear();
  if (const Dictionary* apps = stored.asDictionary()) {
    for (const auto& [watchID, record] : *apps) {
      // Values of the wrong type count as absent.
      const std::string* companion = record["companion"].asString();
      auto status = record["status"].asUInt64();
      if (!companion || !status || *status > 7) continue;
      apps_[watchID] = BXLKivraApp{watchID, *companion, *status};
    }
  }
}

std::map<std::string, BXLKivraApp> BXLKivraState::apps() {
  std::map<std::string, BXLKivraApp> copy;
  queue_->sync([&] { copy = apps_; });
  return copy;
}

std::optional<BXLKivraApp> BXLKivraState::app(const std::string& watchAppBundleID) {
  std::optional<BXLKivraApp> found;
  queue_->sync([&] {
    if (auto it = apps_.find(watchAppBundleID); it != apps_.end()) found = it->second;
  });
  return found;
}

bool BXLKivraState::setStatus(const std::string& watchAppBundleID, const std::string& companionAppBundleID,
                              std::uint64_t status) {
  bool written = false;
  bool changed = false;
  queue_->sync([&] {
    auto next = apps_;
    auto& app = next[watchAppBundleID];
    changed = app.status != status || app.companionAppBundleID != companionAppBundleID;
    app = BXLKivraApp{watchAppBundleID, companionAppBundleID, status};
    Dictionary stored;
    for (const auto& [id, record] : next) {
      stored.set(id, Value(Dictionary{{"companion", Value(record.companionAppBundleID)}, {"status", Value(record.status)}}));
    }
    platform::Status set = domain_.setValue(kAppsKey, Value(stored));
    if (set) set = domain_.synchronize();
    if (!set) {
      BXLLog().error("Could not write the install state of %@ on %@: %@", watchAppBundleID, pairingID_, set.error());
      return;
    }
    apps_ = std::move(next);
    written = true;
  });
  if (written && changed) {
    BXLLog().log("%@ on %@ is now %llu", watchAppBundleID, pairingID_, static_cast<unsigned long long>(status));
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
    if (observer_) observer_(Dictionary{{watchAppBundleID, Value(status)}});
  }
  return written;
}

}  // namespace braxil
