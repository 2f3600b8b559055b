#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace {

platform::log::Logger& log() { return platform::registry::ZRDaemonLog(); }

std::string keyList(const ZRPropertyDictionary& properties) {
  std::string keys;
  for (const auto& [key, value] : properties) {
    (void)value;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

// Values that identify the phone or its owner; they go to the paired wrist device but
// never into a log in the clear.
bool isPersonalIdentifier(const std::string& key) {
  static const std::set<std::string> identifiers = {
      platform::registry::ZRDevicePropertySerialNumber, platform::registry::ZRDevicePropertyBluetoothMACAddress,
      ZRDevicePropertyWIFIMACAddress, ZRDevicePropertyUDID, ZRDevicePropertyIMEI, ZRDevicePropertyMEID};
  return identifiers.contains(key);
}

// Brings one cache entry up to date with a fresh read (nullopt: no value) and records the
// entry in changes when observers must hear of it.
void updateCacheEntry(ZRPropertyDictionary& cache, const std::string& key, const ZRPropertyValue* value,
                      ZRPropertyDictionary& changes) {
  auto cached = cache.find(key);
  const bool hadValue = cached != cache.end() && !cached->second.isNull();
  const bool hasValue = value && !value->isNull();
  if (!hasValue) {
    if (hadValue) changes[key] = nullptr;
    cache[key] = nullptr;
    return;
  }
  if (!hadValue || !(cached->second == *value)) changes[key] = *value;
  cache[key] = *value;
}

}  // namespace

double ZRHostClock::secondsBetween(std::uint64_t start, std::uint64_t end) const {
  if (denominator == 0) return 0.0;
  const long double nanoseconds =
      static_cast<long double>(end - start) * numerator / static_cast<long double>(denominator);
  return static_cast<double>(nanoseconds / 1e9L);
}

// Each value is kept as its packed link record, which keeps its exact kind (a number's
// width, a set, a size) so a restored cache compares equal to a fresh read.
void ZRArchivedLocalPropertyMonitor::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  platform::Dictionary cache;
  for (const auto& [key, value] : propertyCache) {
    if (value.isNull()) {
      cache.set(key, platform::Value());
    } else if (auto packed = registry::protocol::ZRPropertyPacking::packPropertyValue(value)) {
      const auto bytes = packed->data();
      cache.set(key, platform::Value(platform::Data(bytes.begin(), bytes.end())));
    }
  }
  coder.encodeValue(kPropertyCacheKey, platform::Value(std::move(cache)));
}

std::shared_ptr<ZRArchivedLocalPropertyMonitor> ZRArchivedLocalPropertyMonitor::initWithCoder(
    platform::archive::KeyedUnarchiver& coder) {
  auto archived = std::make_shared<ZRArchivedLocalPropertyMonitor>();
  const platform::Value cache = coder.decodeValueForKey(kPropertyCacheKey);
  if (const auto* entries = cache.asDictionary()) {
    for (const auto& [key, value] : *entries) {
      if (value.isNull()) {
        archived->propertyCache[key] = nullptr;
      } else if (const auto* bytes = value.asData()) {
        // An entry that does not unpack is left out: the next poll reads it afresh.
        auto unpacked = registry::protocol::ZRPropertyPacking::decodePropertyValue(*bytes);
        if (unpacked.ok()) archived->propertyCache[key] = std::move(unpacked.value());
      }
    }
  }
  return archived;
}

PLATFORM_REGISTER_CODABLE(ZRArchivedLocalPropertyMonitor);

std::shared_ptr<ZRLocalPropertyMonitor> ZRLocalPropertyMonitor::create(
    std::shared_ptr<platform::dispatch::Queue> registryQueue, std::shared_ptr<ZRLocalPropertyProvider> provider) {
  return std::make_shared<ZRLocalPropertyMonitor>(Private{}, std::move(registryQueue), std::move(provider));
}

ZRLocalPropertyMonitor::ZRLocalPropertyMonitor(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                               std::shared_ptr<ZRLocalPropertyProvider> provider)
    : queue_(std::move(registryQueue)), provider_(std::move(provider)) {
  clock_.ticks = [] { return static_cast<std::uint64_t>(platform::dispatch::nowNanoseconds()); };
  logAllPropertyReads_ = platform::UserDefaults::shared().getAppBooleanValue(
      kZRLogAllPropertyReadsKey, platform::registry::ZRDiagnosticsDefaultsDomain);
}

ZRLocalPropertyMonitor::~ZRLocalPropertyMonitor() {
  // The last reference may go from any thread; only the tokens need releasing.
  if (changeCenter_) {
    changeCenter_->cancel(changeToken_);
    if (localeToken_ != platform::notify::kInvalidToken) changeCenter_->cancel(localeToken_);
  }
  if (updates_ && updateToken_ != ZRDevicePropertyUpdates::kNoToken) updates_->cancel(updateToken_);
}

void ZRLocalPropertyMonitor::setDeviceCollection(
    std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection) {
  queue_->assertCurrent();
  if (collection == collection_) return;
  collection_ = std::move(collection);
  observingCollection_ = false;
}

void ZRLocalPropertyMonitor::addPropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer) {
  queue_->assertCurrent();
  if (observer) observers_.push_back(observer);
}

void ZRLocalPropertyMonitor::removePropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer) {
  queue_->assertCurrent();
  std::erase_if(observers_, [&](const std::weak_ptr<ZRLocalPropertyMonitorObserver>& weak) {
    auto living = weak.lock();
    return !living || living == observer;
  });
}

void ZRLocalPropertyMonitor::registerForNotifications() {
  queue_->assertCurrent();
  if (registered_) return;
  pollPropertiesAllOfThem(/*allOfThem=*/true, Report::Silently);

  // Tokens belong to the centre that made them, so the same centre cancels it.
  auto center = platform::notify::currentCenter();
  std::weak_ptr<ZRLocalPropertyMonitor> weak = weak_from_this();
  auto registration =
      center->registerDispatch(kZRLocalPropertiesChangedNotification, queue_, [weak](platform::notify::Token) {
        auto self = weak.lock();
        if (!self || !self->registered_) return;
        log().log("The phone's properties may have changed; polling them");
        self->pollProperties();
      });
  if (!registration.ok()) {
    log().error("Could not watch %{public}@ for property changes: %{public}@", kZRLocalPropertiesChangedNotification,
                platform::notify::statusCodeName(registration.status));
    return;
  }
  changeCenter_ = std::move(center);
  changeToken_ = registration.token;
  registered_ = true;
  log().log("Registered for local property changes");

  const auto updateNames = provider_ ? provider_->updateNames() : std::map<std::string, std::string>{};
  if (updates_ && !updateNames.empty()) {
    std::vector<std::string> queryKeys;
    for (const auto& [queryKey, propertyKey] : updateNames) queryKeys.push_back(queryKey);
    log().log("Registering for Traitbox updates %{public}@", queryKeys);
    updateToken_ = updates_->registerForUpdates(
        queryKeys, queue_, [weak, updateNames](const std::vector<std::string>& updated) {
          auto self = weak.lock();
          if (!self || !self->registered_) return;
          for (const auto& queryKey : updated) {
            auto name = updateNames.find(queryKey);
            if (name != updateNames.end()) self->readAndReport({name->second});
          }
        });
  }

  log().log("Registering for locale changes");
  auto locale = changeCenter_->registerDispatch(kZRCurrentLocaleDidChangeNotification, queue_,
                                                [weak](platform::notify::Token) {
                                                  auto self = weak.lock();
                                                  if (!self || !self->registered_) return;
                                                  self->readAndReport({ZRDevicePropertyCurrentUserLocale,
                                                                       ZRDevicePropertyPreferredLanguages});
                                                });
  if (locale.ok()) {
    localeToken_ = locale.token;
  } else {
    log().error("Could not watch %{public}@ for locale changes: %{public}@", kZRCurrentLocaleDidChangeNotification,
                platform::notify::statusCodeName(locale.status));
  }

  if (!collection_) {
    log().error("History is unexpectedly nil!!");
  } else if (!observingCollection_) {
    // A collection keeps its observers for life, so the block outlives registrations.
    observingCollection_ = true;
    collection_->addObserverQueue(queue_, [weak](const auto& diff) {
      auto self = weak.lock();
      if (self && diff && self->registered_) self->onDeviceCollectionChange(*diff);
    });
  }
}

void ZRLocalPropertyMonitor::onDeviceCollectionChange(const platform::registry::ZRDeviceCollectionDiff& diff) {
  bool countMayHaveChanged = false;
  for (const auto& [pairingID, deviceDiff] : diff.deviceDiffs()) {
    (void)pairingID;
    if (deviceDiff->removesRecord()) countMayHaveChanged = true;
  }
  platform::registry::ZRMutableDeviceCollection::parseDiff(
      diff, platform::registry::ZRDevicePropertyIsActive,
      [&](const platform::Uuid&, const std::optional<platform::Value>&) { countMayHaveChanged = true; });
  if (countMayHaveChanged) readAndReport({ZRDevicePropertyPairedDeviceCount});
}

void ZRLocalPropertyMonitor::unregisterFromNotifications() {
  queue_->assertCurrent();
  if (!registered_) return;
  registered_ = false;
  changeCenter_->cancel(changeToken_);
  if (localeToken_ != platform::notify::kInvalidToken) changeCenter_->cancel(localeToken_);
  changeCenter_.reset();
  changeToken_ = platform::notify::kInvalidToken;
  localeToken_ = platform::notify::kInvalidToken;
  if (updates_ && updateToken_ != ZRDevicePropertyUpdates::kNoToken) updates_->cancel(updateToken_);
  updateToken_ = ZRDevicePropertyUpdates::kNoToken;
  log().log("Unregistered from local property changes");
}

void ZRLocalPropertyMonitor::refreshPropertyCache() {
  queue_->assertCurrent();
  const ZRPropertyDictionary before = std::move(propertyCache_);
  propertyCache_.clear();
  pollPropertiesAllOfThem(/*allOfThem=*/true, Report::ToObservers);
  storeCacheIfChanged(before);
}

void ZRLocalPropertyMonitor::pollProperties() {
  queue_->assertCurrent();
  const ZRPropertyDictionary before = propertyCache_;
  pollPropertiesAllOfThem(/*allOfThem=*/false, Report::ToObservers);
  storeCacheIfChanged(before);
}

void ZRLocalPropertyMonitor::storeCacheIfChanged(const ZRPropertyDictionary& before) {
  if (cacheStore_ && propertyCache_ != before) cacheStore_(*archivedForm());
}

ZRPropertyDictionary ZRLocalPropertyMonitor::properties() {
  queue_->assertCurrent();
  ZRPropertyDictionary current = provider_ ? provider_->readProperties() : ZRPropertyDictionary{};
  std::erase_if(current, [](const auto& entry) { return entry.second.isNull(); });
  return current;
}

void ZRLocalPropertyMonitor::pollPropertiesAllOfThem(bool allOfThem, Report report) {
  log().log("thisIsAllOfThem=%@ dontSendChanges=%@", allOfThem, report == Report::Silently);
  const std::uint64_t start = clock_.ticks();
  const ZRPropertyDictionary current = timedRead("all properties");
  log().log("Queried all properties in %1.2f seconds.", clock_.secondsBetween(start, clock_.ticks()));
  // A silent run only exercises the sources (which fills the update names).
  if (report == Report::Silently) return;
  ZRPropertyDictionary changes;
  for (const auto& [key, value] : current) updateCacheEntry(propertyCache_, key, &value, changes);
  // A property the provider no longer names has lost its value.
  for (auto& [key, cached] : propertyCache_) {
    if (current.count(key) == 0) updateCacheEntry(propertyCache_, key, nullptr, changes);
  }
  if (changes.empty()) return;
  log().log("Local properties changed (all of them %@): %{public}@", allOfThem, keyList(changes));
  notifyObservers(changes, allOfThem);
}

void ZRLocalPropertyMonitor::readAndReport(const std::vector<std::string>& keys) {
  queue_->assertCurrent();
  std::string what;
  for (const auto& key : keys) what += (what.empty() ? "" : ", ") + key;
  const ZRPropertyDictionary current = timedRead(what.c_str());
  const ZRPropertyDictionary before = propertyCache_;
  ZRPropertyDictionary changes;
  for (const auto& key : keys) {
    auto fresh = current.find(key);
    updateCacheEntry(propertyCache_, key, fresh == current.end() ? nullptr : &fresh->second, changes);
  }
  storeCacheIfChanged(before);
  if (changes.empty()) return;
  log().log("Local properties changed (all of them NO): %{public}@", keyList(changes));
  notifyObservers(changes, /*thisIsAllOfThem=*/false);
}

ZRPropertyDictionary ZRLocalPropertyMonitor::timedRead(const char* what) {
  const std::uint64_t start = clock_.ticks();
  ZRPropertyDictionary current = provider_ ? provider_->readProperties() : ZRPropertyDictionary{};
  const double seconds = clock_.secondsBetween(start, clock_.ticks());
  if (logAllPropertyReads_) {
    // The value stays private: several properties identify the phone's owner.
    for (const auto& [key, value] : current) {
      log().log("Property %{public}@ reads as %{private}@ and took %1.3f seconds to query", key, value.description(),
                seconds);
    }
  }
  if (seconds > kZRSlowPropertyReadSeconds) {
    log().error("Property %{public}s took %1.2f seconds to query!", what, seconds);
  }
  return current;
}

std::shared_ptr<ZRArchivedLocalPropertyMonitor> ZRLocalPropertyMonitor::archivedForm() const {
  queue_->assertCurrent();
  return std::make_shared<ZRArchivedLocalPropertyMonitor>(propertyCache_);
}

void ZRLocalPropertyMonitor::restoreArchivedCache(const ZRArchivedLocalPropertyMonitor& archived) {
  queue_->assertCurrent();
  propertyCache_ = archived.propertyCache;
}

std::string ZRLocalPropertyMonitor::description() const {
  std::string text = "ZRLocalPropertyMonitor cache: ";
  for (const auto& [key, value] : propertyCache_) {
    text += key + "=\"" + (isPersonalIdentifier(key) ? std::string("<private>") : value.description()) + "\" ";
  }
  return text;
}

void ZRLocalPropertyMonitor::notifyObservers(const ZRPropertyDictionary& changes, bool thisIsAllOfThem) {
  if (!exchange_.expired()) {
    queue_->async([weak = exchange_, changes, thisIsAllOfThem] {
      if (auto exchange = weak.lock()) exchange->localMonitorPropertiesDidChange(changes, thisIsAllOfThem);
    });
  }
  for (const auto& weak : observers_) {
    queue_->async([weak, changes, thisIsAllOfThem] {
      if (auto observer = weak.lock()) observer->localMonitorPropertiesDidChange(changes, thisIsAllOfThem);
    });
  }
}

}  // namespace quellind
