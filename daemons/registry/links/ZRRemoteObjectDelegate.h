// What a messaging link tells its owner and the other components that watch it.
//
// Every operation is optional: the defaults do nothing (and the traffic-class question
// answers nothing), so a receiver overrides only what it wants. All calls arrive
// asynchronously on the link's client queue, one call per receiver. Receivers are held
// weakly; one that has gone away is skipped.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "daemons/registry/links/ZRImmutableRVXDevice.h"

namespace quellind {

class ZRRemoteObject;

// The traffic classes the owner wants for the paired device.
struct ZRRemoteObjectTrafficClasses {
  std::set<std::string> trafficClasses;
  // Also drop held messages of services that have none of these classes.
  bool shouldDropUnmatchingTraffic = false;
};

class ZRRemoteObjectConnectivityObserver {
 public:
  virtual ~ZRRemoteObjectConnectivityObserver() = default;

  // The service is usable with this default paired device. Announced on every evaluation
  // that finds a device while the link is not held disconnected.
  virtual void remoteObjectRVXServiceAvailable(const std::shared_ptr<ZRRemoteObject>& link,
                                               const std::shared_ptr<ZRImmutableRVXDevice>& device) {
    (void)link, (void)device;
  }
  // Announced only after an available notice.
  virtual void remoteObjectRVXServiceUnavailable(const std::shared_ptr<ZRRemoteObject>& link) { (void)link; }
  // Changes only; nearby is announced before connected.
  virtual void remoteObjectIsNearby(const std::shared_ptr<ZRRemoteObject>& link, bool isNearby) {
    (void)link, (void)isNearby;
  }
  virtual void remoteObjectIsConnected(const std::shared_ptr<ZRRemoteObject>& link, bool isConnected) {
    (void)link, (void)isConnected;
  }
  // The messaging service switched its active paired device (empty: none).
  virtual void remoteObjectDefaultPairedDeviceDidChange(const std::shared_ptr<ZRRemoteObject>& link,
                                                        const std::shared_ptr<ZRImmutableRVXDevice>& device) {
    (void)link, (void)device;
  }
  // The set of device identifiers changed (deviceUniqueIdentifiers()). Delegate only.
  virtual void remoteObjectDevicesChanged(const std::shared_ptr<ZRRemoteObject>& link) { (void)link; }
};

class ZRRemoteObjectTrafficClassDelegate {
 public:
  virtual ~ZRRemoteObjectTrafficClassDelegate() = default;

  // Asked on the client queue; empty: leave the device's classes as they are.
  virtual std::shared_ptr<ZRRemoteObjectTrafficClasses> remoteObjectNeedsTrafficClasses(
      const std::shared_ptr<ZRRemoteObject>& link, const std::shared_ptr<ZRImmutableRVXDevice>& device) {
    (void)link, (void)device;
    return nullptr;
  }
};

// The owner of a link. The delegate interfaces of the links' subclasses extend this one
// virtually, so one object can be the delegate of several links while the base link
// reaches it through this type.
class ZRRemoteObjectDelegate : public ZRRemoteObjectConnectivityObserver, public ZRRemoteObjectTrafficClassDelegate {
 public:
  ~ZRRemoteObjectDelegate() override = default;
};

}  // namespace quellind
