/*
 * Deletes an app's stored data in three stages that removeAppWithReply runs in order: the shared
 * group preferences, the preferences kept per paired device, and the cache folders. A failure in
 * the first stage ends the run, while the later two carry on past a failing item and remember the
 * first error. Stages return an optional error, where empty means success. Container and device
 * lookup, syncing and folder removal go through the callbacks of PurgentaEnvironment, which
 * phone() fills with the platform's own. The reply is called once, before removeAppWithReply
 * returns.
 */
#include "apps/stocks/Purgenta/HLNAppRemovalService.h"

#include <chrono>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"

namespace purgenta {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

const platform::log::Logger& log() { return platform::log::Logger::get(kStocksBundleIdentifier, "HLNAppRemovalService"); }

Error syncError(const char* description) {
  return Error(kPurgentaErrorDomain, -1,
               Dictionary{{platform::kLocalizedDescriptionKey, Value(description)},
                          {"BundleId", Value(kStocksBundleIdentifier)}});
}

}  // namespace

std::vector<std::string> PurgentaDeviceDomains() { return {kStocksVeskDomain, platform::stocks::kStocksWatchDomain}; }

PurgentaEnvironment PurgentaEnvironment::phone() {
  PurgentaEnvironment environment;
  environment.groupContainer = []() -> std::optional<fs::path> {
    const fs::path folder = platform::files::devicePath(platform::stocks::StocksGroupContainer(kStocksGroupIdentifier));
    std::error_code ec;
    // The error_code overload makes a folder that cannot be examined count as absent instead of
    // throwing.
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
  };
  environment.pairedDevices = []() -> platform::Result<std::vector<platform::settings::ZPSDevice>> {
    auto devices = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getAllDevices();
    if (!devices) return devices.error();
    std::vector<platform::settings::ZPSDevice> out;
    for (const auto& device : *devices) {
      auto id = device->pairingID();
      const std::string path =
          device->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
      // A device without a pairing ID is left out of the list, but one without a store path is
      // still listed, with an empty path.
      if (id) out.push_back({*id, path});
    }
    return out;
  };
  environment.syncGroupKeys = [](const std::vector<std::string>& keys) {
    platform::settings::ZPSManager().synchronizeUserDefaultsDomain(kStocksGroupIdentifier, keys);
  };
  environment.syncDeviceKeys = [](const platform::settings::ZPSDevice& device, const std::string& domain,
                                  const std::vector<std::string>& keys) -> platform::Status {
    auto synced = platform::SyncedDomainAccessor::make(domain, device.pairingID.string(), device.pairingDataStorePath);
    if (!synced) return Error::withDescription(kPurgentaErrorDomain, -1, "no synced domain " + domain);
    return platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(*synced, keys);
  };
  // No wait is wanted here, yet the callback has to be set: removeAppWithReply calls it unchecked,
  // and an empty std::function would throw.
  environment.pause = [] {};
  environment.cacheFolders = [] {
    return std::vector<fs::path>{platform::stocks::NewsUpdater::newsCacheDirectory(),
                                 platform::stocks::QuoteClient::offlineDataDirectory()};
  };
  environment.removeFolder = [](const fs::path& folder) { return platform::files::removeItem(folder); };
  return environment;
}

const std::optional<fs::path>& HLNAppRemovalService::appContainerPath() {
  // The outer optional tells whether the lookup has been made, the inner one whether it found a
  // folder. A lookup that found none is therefore remembered too, and is not repeated by this
  // object.
  if (!container_) container_ = environment_.groupContainer();
  return *container_;
}

void HLNAppRemovalService::removeAppWithReply(const std::function<void(std::optional<Error>)>& reply) {
  std::optional<Error> error = deleteAllUserDefaults();
  if (!error) {
    environment_.pause();
    error = deleteVeskUserDefaults();
    // The caches are the phone's own: a device that could not be reached keeps nothing here.
    std::optional<Error> cacheError = deleteCachedData();
    // A device error takes precedence; the cache error is reported only when the devices gave
    // none, though it has already been logged.
    if (!error) error = std::move(cacheError);
  }
  if (error) {
    log().error("Error: %{public}@", error->description());
  } else {
    log().log("Completed AppRemoval Successfully.");
  }
  reply(error);
}

std::optional<Error> HLNAppRemovalService::deleteAllUserDefaults() {
  log().log("Removing User Defaults for %{public}@", std::string(kStocksGroupIdentifier));
  const auto& container = appContainerPath();
  log().log("GroupContainer URL: %{public}@", container ? container->string() : std::string("(null)"));
  if (!container) {
    log().error("GroupContainer URL was nil.  Aborting.");
    return Error(kPurgentaErrorDomain, 4,
                 Dictionary{{"BundleId", Value(kStocksBundleIdentifier)},
                            {"PrefsGroupId", Value(kStocksGroupIdentifier)},
                            {kLocalizedFailureReasonKey, Value("Group container URL was nil.")}});
  }
  platform::stocks::StocksPreferences group(*container / platform::stocks::kStocksGroupPreferencesFile);
  auto loaded = group.load();
  if (!loaded) return syncError("Unable to synchronize User Defaults for AppRemoval.");
  // Returns before any write, so no preferences file is created just to be emptied, and no sync is
  // sent.
  if (*loaded == platform::stocks::StocksPreferences::Loaded::Fresh) return std::nullopt;
  std::vector<std::string> keys;
  // The keys are collected first because removing them while walking the contents could upset the
  // iteration, and because the sync below needs the list after they are gone.
  for (const auto& [key, value] : group.contents()) keys.push_back(key);
  for (const auto& key : keys) {
    log().log("Removing Default key: %{public}@", key);
    group.removeObject(key);
  }
  if (!group.synchronize()) return syncError("Unable to synchronize User Defaults for AppRemoval.");
  // Reached only once the file is written, so a failed write announces no removals. The callback
  // returns nothing, so its outcome cannot change the result.
  environment_.syncGroupKeys(keys);
  return std::nullopt;
}

std::optional<Error> HLNAppRemovalService::deleteVeskUserDefaults() {
  std::optional<Error> result;
  auto devices = environment_.pairedDevices();
  // Without a device list no domain can be cleaned, but the caller still goes on to the caches.
  if (!devices) return syncError("Unable to synchronize device specific Vesk defaults for AppRemoval.");
  for (const std::string& domainName : PurgentaDeviceDomains()) {
    log().log("Removing Vesk Defaults for: %{public}@", domainName);
    for (const auto& device : *devices) {
      platform::settings::ZPSDomainAccessor domain(domainName, device);
      // Skipped without an error: with no storage path there is nothing to clean for this pair of
      // domain and device.
      if (domain.storagePath().empty()) continue;
      log().log("Removing Vesk Defaults for device: %{public}@", device.pairingID.string());
      std::vector<std::string> keys;
      for (const auto& [key, value] : domain.dictionaryRepresentation()) keys.push_back(key);
      bool failed = false;
      for (const auto& key : keys) {
        log().log("Removing device specific Vesk Default key: %{public}@", key);
        // The compound assignment does not short-circuit, so the remaining keys are still removed
        // after one fails. Writing failed || ... instead would stop calling removeObjectForKey at
        // the first failure.
        failed |= !domain.removeObjectForKey(key);
      }
      failed |= !domain.synchronize();
      // The device is told only after the local removal and write succeeded, and only if there
      // were keys. An empty domain is still synchronized locally but sends nothing.
      if (!failed && !keys.empty()) failed = !environment_.syncDeviceKeys(device, domainName, keys);
      // An earlier device's failure stays the answer: a later success must not hide it.
      if (failed && !result) result = syncError("Unable to synchronize device specific Vesk defaults for AppRemoval.");
    }
  }
  return result;
}

std::optional<Error> HLNAppRemovalService::deleteCachedData() {
  std::optional<Error> result;
  // This callback is optional: an environment that leaves it unset has no caches to clear.
  if (!environment_.cacheFolders) return result;
  for (const fs::path& folder : environment_.cacheFolders()) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is passed on for removal.
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    log().log("Removing cached data at %{public}@", folder.string());
    auto removed = environment_.removeFolder(folder);
    // A folder that vanishes between the check and the removal counts as removed.
    if (removed || removed.error().code() == platform::files::kErrorNotFound) continue;
    log().error("Could not remove %{public}@: %{public}@", folder.string(), removed.error().description());
    // The loop goes on after a failure, so one stubborn folder does not keep the others from being
    // removed.
    if (!result) result = syncError("Unable to remove cached stocks data for AppRemoval.");
  }
  return result;
}

}  // namespace purgenta
