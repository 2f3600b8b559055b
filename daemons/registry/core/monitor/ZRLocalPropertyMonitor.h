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
// - registerForNotifications() fills the cache without reporting, then watches: each
//   post of kZRLocalPropertiesChangedNotification polls. Later calls do nothing until
//   unregisterFromNotifications(); a registration the notification centre refused is
//   tried again by the next call. Destruction unregisters.
// - Logs name property keys, never values: some of them identify the phone's owner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"
#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

// Posted (by name, no state) by whatever changed one of the phone's property sources: the
// demo after it set an override, a settings tool after it changed the locale.
inline constexpr const char* kZRLocalPropertiesChangedNotification = "com.orvek.veskregistry.localpropertieschanged";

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

  // Held weakly; an observer added twice is told twice.
  void addPropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer);
  // Removes every entry of the observer, and those of observers that are gone.
  void removePropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer);

  void registerForNotifications() override;
  void unregisterFromNotifications();
  bool hasRegisteredForNotifications() const { return registered_; }

  void refreshPropertyCache() override;
  void pollProperties() override;
  ZRPropertyDictionary properties() override;

  struct Private {};
  ZRLocalPropertyMonitor(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                         std::shared_ptr<ZRLocalPropertyProvider> provider);

 private:
  enum class Report { ToObservers, Silently };
  void pollPropertiesAllOfThem(bool allOfThem, Report report);
  void notifyObservers(const ZRPropertyDictionary& changes, bool thisIsAllOfThem);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRLocalPropertyProvider> provider_;
  // Key -> last reported value; the null value stands for a property read without one.
  ZRPropertyDictionary propertyCache_;
  std::vector<std::weak_ptr<ZRLocalPropertyMonitorObserver>> observers_;
  bool registered_ = false;
  std::shared_ptr<platform::notify::Center> changeCenter_;
  platform::notify::Token changeToken_ = platform::notify::kInvalidToken;
};

}  // namespace quellind
