// The phone's local property monitor: reads the phone's own device properties from a
// provider, caches what it last reported, and tells its observers what changed, so the
// property exchange sends the wrist device everything once and then only changes.
//
// Contract:
// - Made anywhere, then used only on the registry daemon queue given to create() (checked
//   in debug builds). Observer calls are queued on that queue, one per living observer
//   per report, in order of addition; an observer that is gone when its call runs is
//   skipped.
// - A report is a dictionary of property key -> new value, where the null value means the
//   property no longer has one. Nothing is reported when nothing is to be reported.
//   * refreshPropertyCache(): forgets the cache and reports every property that has a
//     value, with thisIsAllOfThem set.
//   * pollProperties(): reports the properties whose value differs from the cache, with
//     the flag clear. A property that lost its value is reported once as null.
//   * properties(): every property that has a value now, read fresh. It reports nothing
//     and leaves the cache alone, so a change it returns is still reported by the next
//     poll: the cache always stands for what the observers were told.
// - registerForNotifications() reads every property once without touching the cache or
//   reporting (the read fills the provider's update names), then watches: each post of
//   kZRLocalPropertiesChangedNotification polls. Later calls do nothing until
//   unregisterFromNotifications(); a registration the notification centre refused is
//   tried again by the next call. Destruction unregisters.
// - Further change sources of registerForNotifications(), each reporting only what changed,
//   with the flag clear:
//   * the device-property query's updates of the provider's updateNames() keys (given with
//     setUpdateSource()): the property of each updated key is read and reported alone;
//   * posts of kZRCurrentLocaleDidChangeNotification: the locale and the preferred
//     languages;
//   * changes of the device collection given with setDeviceCollection() that remove a
//     record or change which device is active: the paired-device count. Without a
//     collection, "History is unexpectedly nil!!" is logged at each registration.
// - Every read of the provider is timed on the host clock (setHostClock(); the dispatch
//   clock by default). A read over 0.1 seconds is logged; with the boolean preference
//   "logAllPropertyReads" of the daemon's domain (read at creation) every property read is
//   logged with its value, kept private.
// - archivedForm() holds the cache alone, archived as "ZRLocalPropertyMonitor" with the key
//   "propertyCache"; restoreArchivedCache() takes such a cache back (before the first
//   poll), so a restarted daemon reports only what changed while it was down. Values the
//   link cannot carry (dates) are left out and so count as changed at the next poll.
//   The cache store given with setCacheStore() is handed the archived form after every
//   poll or read that changed the cache (never after a silent one).
// - Logs never show values in the clear: some of them identify the phone's owner.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/monitor/ZRDevicePropertyUpdates.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "platform/dispatch/Queue.h"
#include "platform/base/Archive.h"
#include "platform/notify/Notify.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

// Posted (by name, no state) by whatever changed one of the phone's property sources: the
// demo after it set an override, a settings tool after it changed the locale.
inline constexpr const char* kZRLocalPropertiesChangedNotification = "com.orvek.veskregistry.localpropertieschanged";

// Posted (by name, no state) by the platform's locale settings when the current locale or
// the preferred languages change.
inline constexpr const char* kZRCurrentLocaleDidChangeNotification = platform::bundle::kCurrentLocaleDidChangeNotification;
inline constexpr const char* kZRLogAllPropertyReadsKey = "logAllPropertyReads";
// Reads slower than this are logged.
inline constexpr double kZRSlowPropertyReadSeconds = 0.1;

// The host clock that times property reads: ticks, and the time-base that turns ticks into
// nanoseconds (ticks * numerator / denominator).
struct ZRHostClock {
  std::function<std::uint64_t()> ticks;
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
  // Seconds between two readings; 0 when the denominator is 0.
  double secondsBetween(std::uint64_t start, std::uint64_t end) const;
};

// The archived form of a monitor: its cache alone.
class ZRArchivedLocalPropertyMonitor final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRLocalPropertyMonitor";
  static constexpr const char* kPropertyCacheKey = "propertyCache";
  explicit ZRArchivedLocalPropertyMonitor(ZRPropertyDictionary cache = {}) : propertyCache(std::move(cache)) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRArchivedLocalPropertyMonitor> initWithCoder(platform::archive::KeyedUnarchiver& coder);
  ZRPropertyDictionary propertyCache;
};

class ZRLocalPropertyMonitorObserver {
 public:
  virtual ~ZRLocalPropertyMonitorObserver() = default;
  // Called on the registry daemon queue.
  virtual void localMonitorPropertiesDidChange(const ZRPropertyDictionary& properties, bool thisIsAllOfThem) = 0;
};

class ZRLocalPropertyMonitor final : public ZRLocalPropertySource,
                                     public std::enable_shared_from_this<ZRLocalPropertyMonitor> {
 public:
  static std::shared_ptr<ZRLocalPropertyMonitor> create(std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                                        std::shared_ptr<ZRLocalPropertyProvider> provider);
  ~ZRLocalPropertyMonitor() override;

  // The exchange that sends the reports to the wrist device; held weakly, told before the
  // observers.
  void setPropertyExchange(std::weak_ptr<ZRPropertyExchange> exchange) { exchange_ = std::move(exchange); }
  // Held weakly; an observer added twice is told twice.
  void addPropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer);
  // Removes every entry of the observer, and those of observers that are gone.
  void removePropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer);

  void registerForNotifications() override;
  void unregisterFromNotifications() override;
  bool hasRegisteredForNotifications() const { return registered_; }

  void refreshPropertyCache() override;
  void pollProperties() override;
  ZRPropertyDictionary properties() override;

  // Change sources; set before registerForNotifications() to take part in it.
  void setUpdateSource(std::shared_ptr<ZRDevicePropertyUpdates> updates) { updates_ = std::move(updates); }
  void setDeviceCollection(std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection);
  void setHostClock(ZRHostClock clock) { clock_ = std::move(clock); }

  std::shared_ptr<ZRArchivedLocalPropertyMonitor> archivedForm() const;
  void restoreArchivedCache(const ZRArchivedLocalPropertyMonitor& archived);
  using CacheStore = std::function<void(const ZRArchivedLocalPropertyMonitor& archived)>;
  void setCacheStore(CacheStore store) { cacheStore_ = std::move(store); }

  // "ZRLocalPropertyMonitor cache: " and each entry; personal identifiers are redacted.
  std::string description() const;

  struct Private {};
  ZRLocalPropertyMonitor(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                         std::shared_ptr<ZRLocalPropertyProvider> provider);

 private:
  enum class Report { ToObservers, Silently };
  void pollPropertiesAllOfThem(bool allOfThem, Report report);
  void notifyObservers(const ZRPropertyDictionary& changes, bool thisIsAllOfThem);
  // Times one read of the provider, logging slow ones and, when asked, every value.
  ZRPropertyDictionary timedRead(const char* what);
  // Reads the given properties, updates the cache and reports those that changed.
  void readAndReport(const std::vector<std::string>& keys);
  void onDeviceCollectionChange(const platform::registry::ZRDeviceCollectionDiff& diff);
  void storeCacheIfChanged(const ZRPropertyDictionary& before);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRLocalPropertyProvider> provider_;
  // Key -> last reported value; the null value stands for a property read without one.
  ZRPropertyDictionary propertyCache_;
  std::weak_ptr<ZRPropertyExchange> exchange_;
  std::vector<std::weak_ptr<ZRLocalPropertyMonitorObserver>> observers_;
  bool registered_ = false;
  std::shared_ptr<platform::notify::Center> changeCenter_;
  platform::notify::Token changeToken_ = platform::notify::kInvalidToken;
  platform::notify::Token localeToken_ = platform::notify::kInvalidToken;
  std::shared_ptr<ZRDevicePropertyUpdates> updates_;
  ZRDevicePropertyUpdates::Token updateToken_ = ZRDevicePropertyUpdates::kNoToken;
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_;
  bool observingCollection_ = false;
  ZRHostClock clock_;
  bool logAllPropertyReads_ = false;
  CacheStore cacheStore_;
};

}  // namespace quellind
