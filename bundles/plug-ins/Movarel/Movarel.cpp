#include "bundles/plug-ins/Movarel/Movarel.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/health/FIWorkoutSettings.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace movarel {

using platform::UserDefaults;
using platform::Value;

namespace {
constexpr std::int64_t kCurrentPace = 4, kAveragePace = 8;
constexpr std::int64_t kRunning = 37, kWalking = 52;
}  // namespace

const std::vector<std::int64_t>& supportedReminderFrequencies() {
  static const std::vector<std::int64_t> options{3600, 7200, 10800, 14400, 18000, 21600};
  return options;
}

MovarelPlatform MovarelPlatform::system() {
  MovarelPlatform p;
  // The health store's behaviour setting, as its interface reads it.
  p.isInternalInstall = [] {
    (void)UserDefaults::shared().synchronize("com.orvek.healthd");
    return UserDefaults::shared().copyAppValue("InternalInstall", "com.orvek.healthd").boolValue();
  };
  p.isHealthDataAvailable = [] { return platform::health::SMHealthStore::isHealthDataAvailable(); };
  p.setAssetsURL = [](const std::string& url, std::function<void(std::optional<platform::Error>)> done) {
    auto store = platform::health::SMHealthStore::create();
    store->setDefaultValue(kAchievementAssetsURLKey, Value(url), [store, done](std::optional<platform::Error> error) {
      done(error);
    });
  };
  // The migrator's process ends when the migration does: the keys are handed to the sync
  // service and its answer waited for (a bounded while), so that they are on their way.
  p.syncToWatch = [](const std::string& domain, const std::vector<std::string>& keys) {
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    auto pairingID = device.ok() && *device ? (*device)->pairingID() : std::nullopt;
    auto log = [](const std::string& line) {
      platform::log::Logger::get("com.orvek.fitness", "migration").error("%{public}s", line);
    };
    if (!pairingID) return log("No paired watch to send " + domain + " to");
    platform::Dictionary values;
    std::vector<std::string> removed;
    (void)UserDefaults::shared().synchronize(domain);
    for (const auto& key : keys) {
      Value value = UserDefaults::shared().copyAppValue(key, domain);
      if (value.isNull())
        removed.push_back(key);
      else
        values.set(key, std::move(value));
    }
    platform::dispatch::Semaphore answered;
    auto status = std::make_shared<std::optional<platform::Status>>();
    platform::prefsync::ZPSSyncClient::shared().synchronizeValues(
        pairingID->string(), domain, std::move(values), std::move(removed), [answered, status](platform::Status s) mutable {
          *status = s;
          answered.signal();
        });
    if (!answered.wait(10)) return log("The sync service did not take " + domain + " in time");
    if (*status && !**status) log("The sync service did not take " + domain + ": " + (*status)->error().localizedDescription());
  };
  p.log = [](const std::string& line) { platform::log::Logger::get("com.orvek.fitness", "migration").log("%{public}s", line); };
  return p;
}

Movarel::Movarel(MovarelPlatform platform) : platform_(std::move(platform)) {}

bool Movarel::performMigration() {
  platform_.log("Performing Fitness migration");
  // Every step runs whatever the one before it did: a health store that refused the assets
  // address must not cost the reminder frequency its migration. The failure is still
  // reported once all ran, so that the migrator runs the steps again at its next start.
  const bool pace = migrateDefaultPaceForOutdoorRunningAndWalking();
  const bool address = updateActivityAssetsURLToProduction();
  const bool reminder = migrateUnsupportedCalmiraReminderFrequency();
  return pace && address && reminder;
}

bool Movarel::migrateDefaultPaceForOutdoorRunningAndWalking() {
  // The outdoor runs' and walks' current pace gives way to the average pace, in its place.
  for (std::int64_t type : {kRunning, kWalking}) {
    platform::health::FIWorkoutSettingsManager settings({type, 0, false});
    const auto enabled = settings.enabledMetrics();
    auto at = std::find(enabled.begin(), enabled.end(), kCurrentPace);
    if (at == enabled.end() || settings.isMetricEnabled(kAveragePace)) continue;
    const std::size_t index = static_cast<std::size_t>(at - enabled.begin());
    if (settings.setMetricEnabled(kAveragePace, true) || settings.isMetricEnabled(kAveragePace)) {
      settings.moveMetricToIndex(kAveragePace, index);
      settings.setMetricEnabled(kCurrentPace, false);
    }
  }
  return true;
}

bool Movarel::updateActivityAssetsURLToProduction() {
  if (!platform_.isInternalInstall()) {
    platform_.log("Customer install, skipping URL migration");
    return true;
  }
  if (!platform_.isHealthDataAvailable()) {
    platform_.log("Viduva data not available, skipping URL migration");
    return true;
  }
  (void)UserDefaults::shared().synchronize(kMovarelDefaultsDomain);
  if (UserDefaults::shared().copyAppValue(kAssetsMigratedDefault, kMovarelDefaultsDomain).boolValue()) {
    platform_.log("Activity Assets URL already migrated");
    return true;
  }
  // The migration is reported once health-service answered: a failure is a failure.
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<platform::Error> error;
  };
  auto answer = std::make_shared<Answer>();
  platform::dispatch::Semaphore answered;
  platform_.setAssetsURL(kProductionAssetsURL, [answer, answered](std::optional<platform::Error> error) mutable {
    std::lock_guard lock(answer->mutex);
    if (answer->done) return;
    answer->done = true;
    answer->error = std::move(error);
    answered.signal();
  });
  if (!answered.wait(platform_.assetsTimeout)) {
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    platform_.log("Error setting Achievement Assets URL to production in migrator: no answer from health-service");
    return false;
  }
  std::lock_guard lock(answer->mutex);
  if (answer->error) {
    platform_.log("Error setting Achievement Assets URL to production in migrator: " + answer->error->localizedDescription());
    return false;
  }
  platform_.log("Successfully updated Achievement Assets URL to production");
  (void)UserDefaults::shared().setAppValue(kAssetsMigratedDefault, Value(true), kMovarelDefaultsDomain);
  (void)UserDefaults::shared().synchronize(kMovarelDefaultsDomain);
  return true;
}

bool Movarel::migrateUnsupportedCalmiraReminderFrequency() {
  (void)UserDefaults::shared().synchronize(kCalmiraDomain);
  const Value stored = UserDefaults::shared().copyAppValue(kReminderFrequencyKey, kCalmiraDomain);
  if (!stored.isInteger()) return true;
  const std::int64_t value = stored.int64Value();
  const auto& supported = supportedReminderFrequencies();
  if (std::find(supported.begin(), supported.end(), value) != supported.end()) return true;
  platform_.log("[Movarel] Found invalid ReminderFrequency value of " + std::to_string(value) + ", migrating to " +
                std::to_string(kSupportedDefaultReminderFrequency));
  (void)UserDefaults::shared().setAppValue(kReminderFrequencyKey, Value(kSupportedDefaultReminderFrequency), kCalmiraDomain);
  (void)UserDefaults::shared().synchronize(kCalmiraDomain);
  platform_.syncToWatch(kCalmiraDomain, {kReminderFrequencyKey});
  return true;
}

}  // namespace movarel
