// What the watch set-up pusher needs of the registry daemon. The daemon implements it;
// tests use a small fake.
//
// All calls are made on the registry daemon queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/links/ZRRemoteObjectClassD.h"
#include "platform/base/Value.h"

namespace quellind {

class ZRWatchSetupPusherDelegate {
 public:
  virtual ~ZRWatchSetupPusherDelegate() = default;

  // The daemon's checkAndDisableStandAloneMode: leaves stand-alone mode when it is on
  // (removes its key, re-arms the alert, restarts the Bluetooth daemon).
  virtual void checkAndDisableStandAloneMode() = 0;
  // A new OS transaction of that name (ZROSTransaction), held as long as the result lives.
  virtual std::shared_ptr<void> transactionWithName(const std::string& name) = 0;
  // The active device's Bluetooth UUID on the messaging links (_activeDeviceBTRVXUUID);
  // none without an active device.
  virtual std::optional<platform::Uuid> activeDeviceBTRVXUUID() = 0;
  // The class-D link's sendPingRequestType:withMessagePriority:withMessageSize:withTimeout:
  // toRVXBTUUID:withResponseBlock:, whose block comes back once on the registry daemon
  // queue. False when the daemon has no class-D link yet; the block is then not called.
  virtual bool sendPingRequestType(std::int32_t type, std::int64_t priority, std::uint64_t messageSize,
                                   double timeout, const platform::Uuid& toRVXBTUUID,
                                   ZRRemoteObjectClassD::PingResponseBlock response) = 0;
};

}  // namespace quellind
