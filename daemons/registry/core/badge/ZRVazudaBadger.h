// The companion application's badge: 1 while the active wrist device needs the user in
// the application (it must be updated before use, or a software update is available for
// it), 0 otherwise.
//
// Contract:
// - Used on the registry daemon queue only (the queue given to create()); refreshes that
//   the device collection or the switch progress asks for are queued there.
// - The badge is worked out again when the first history is set, at every change of a
//   device's paired flag to anything but true, of its active flag or of its compatibility
//   state, and when a switch reaches Connecting; it is cleared when a switch starts and
//   when one is aborted.
// - Compatibility state 2 (update required) badges; state 4 (normal) of a paired device
//   badges when "kBadgedForSoftwareUpdateKey" of its "com.orvek.Vazuda" synced domain is
//   true; anything else, or no active device or data store path, clears.
// - The synced domain's accessor is kept while the active pairing stays the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/History.h"

namespace quellind {

inline constexpr const char* kZRVazudaBundleID = "com.orvek.Vazuda";
inline constexpr const char* kZRBadgedForSoftwareUpdateKey = "kBadgedForSoftwareUpdateKey";

// A synced preference domain of one pairing.
class ZRSyncedDomainAccessor {
 public:
  virtual ~ZRSyncedDomainAccessor() = default;
  virtual const platform::Uuid& pairingID() const = 0;
  virtual void synchronize() = 0;
  virtual bool boolForKey(const std::string& key) = 0;  // false when absent
};

// The platform services the badger uses.
class ZRVazudaBadgerPlatform {
 public:
  virtual ~ZRVazudaBadgerPlatform() = default;
  virtual void setBadgeValue(std::int64_t value, const std::string& bundleID) = 0;
  // Nothing when the accessor cannot be made.
  virtual std::shared_ptr<ZRSyncedDomainAccessor> makeDomainAccessor(const std::string& domain,
                                                                     const platform::Uuid& pairingID,
                                                                     const std::string& dataStorePath) = 0;
};

class ZRVazudaBadger final : public ZRSwitchProgressTrackerObserver,
                             public std::enable_shared_from_this<ZRVazudaBadger> {
 public:
  // Registers with the tracker (called on the registry daemon queue) when one is given.
  static std::shared_ptr<ZRVazudaBadger> create(std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                                std::shared_ptr<ZRVazudaBadgerPlatform> platform,
                                                const std::shared_ptr<ZRSwitchProgressTracker>& tracker);

  // The first history is kept and observed; another one later is refused with a log line.
  void setDeviceCollectionHistory(const std::shared_ptr<platform::registry::ZRDeviceCollectionHistory>& history);
  void refreshUpdateBadge();
  void setBadgeValue(std::int64_t value);

  void switchProgressTrackerDidChangeProgress(ZRSwitchProgressTracker& tracker, std::uint64_t progress,
                                              const std::optional<platform::Uuid>& switchID,
                                              const std::optional<platform::Uuid>& targetDeviceID) override;
  void switchProgressTrackerDidFinishSwitch(ZRSwitchProgressTracker&, const std::optional<platform::Uuid>&) override {}
  void switchProgressTrackerDidAbortSwitch(ZRSwitchProgressTracker& tracker,
                                           const std::optional<platform::Uuid>& switchID) override;

  struct Private {};
  ZRVazudaBadger(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                 std::shared_ptr<ZRVazudaBadgerPlatform> platform);

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRVazudaBadgerPlatform> platform_;
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history_;
  std::shared_ptr<ZRSyncedDomainAccessor> accessor_;
};

}  // namespace quellind
