/*
 * Holds set-up choices until the active watch has a pairing store, then writes them there and
 * hands the changed keys to the sync service. write() records a choice and tries flush() at once;
 * if that cannot go ahead, observe() has each registry update try again. A non-zero token_ means
 * that observer is registered.
 */
#include "apps/Vazuda/registry/TRVSyncedChoices.h"

#include <vector>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

TRVSyncedChoices::~TRVSyncedChoices() { stopObserving(); }

void TRVSyncedChoices::write(std::shared_ptr<ZRAppRegistryInterface> registry, const std::string& domain,
                             const std::string& key, platform::Value value) {
  // A null registry leaves the earlier one in place, so choices already waiting can still find
  // their watch.
  if (registry) registry_ = std::move(registry);
  pending_[{domain, key}] = std::move(value);
  flush();
  if (!pending_.empty()) {
    mgb_setup_log().log("No pairing store for %@ yet; %@ is written once there is one", domain, key);
    observe();
  }
}

void TRVSyncedChoices::reset() {
  pending_.clear();
  registry_.reset();
  stopObserving();
}

void TRVSyncedChoices::stopObserving() {
  if (token_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
}

void TRVSyncedChoices::observe() {
  // One registration serves all waiting choices, however many writes come before the store
  // appears.
  if (token_) return;
  std::weak_ptr<TRVSyncedChoices> weak = weak_from_this();
  token_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr, [weak](const platform::ui::NSNotification&) {
        if (auto self = weak.lock()) self->flush();
      });
}

void TRVSyncedChoices::flush() {
  // This and the two returns below leave pending_ untouched, so the next registry update tries
  // again.
  if (pending_.empty() || !registry_) return;
  auto watch = registry_->getActivePairedDevice();
  if (!watch || !watch->pairingID()) return;
  const std::string store =
      watch->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  if (store.empty()) return;
  // Keys are grouped so that a domain is handed over once: two keys of one domain make one
  // synchronizeKeys call listing both.
  std::map<std::string, std::vector<std::string>> keysByDomain;
  for (const auto& [where, value] : pending_) {
    auto domain = platform::SyncedDomainAccessor::make(where.first, watch->pairingID()->string(), store);
    if (!domain || !domain->setValue(where.second, value).ok() || !domain->synchronize().ok()) {
      mgb_setup_log().log(platform::log::Level::Error, "Could not write %@ of %@", where.second, where.first);
      continue;
    }
    // Reached after both the write and the synchronize succeeded, so a key that failed either is
    // not handed over.
    keysByDomain[where.first].push_back(where.second);
  }
  pending_.clear();
  registry_.reset();
  stopObserving();
  for (const auto& [name, keys] : keysByDomain) {
    auto domain = platform::SyncedDomainAccessor::make(name, watch->pairingID()->string(), store);
    if (!domain) continue;
    platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(*domain, keys, [name](platform::Status status) {
      if (!status.ok()) mgb_setup_log().log("Synced preferences of %@ not handed over: %@", name, status.error().description());
    });
  }
}

}  // namespace vazuda
