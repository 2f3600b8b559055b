// The steps of a switch between wrist devices, as the switcher reports them to whoever
// follows its progress (the switch progress tracker).
//
// Contract for implementers: called on the registry daemon queue; each call returns at
// once and answers nothing (whatever it sets off runs on the implementer's own queue).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Value.h"

namespace quellind {

class ZRSwitchProgressSteps {
 public:
  virtual ~ZRSwitchProgressSteps() = default;
  // A switch to `deviceID` was asked for; `leftDeviceID` is the target it replaces, if any.
  virtual void receivedUserSwitchRequest(const platform::Uuid& deviceID,
                                         const std::optional<platform::Uuid>& leftDeviceID,
                                         std::uint32_t switchType) = 0;
  virtual void calledRVXSwitchWithDeviceID(const platform::Uuid& deviceID) = 0;
  virtual void receivedRVXSwitchCompletion() = 0;
  // The class-D link's default paired device, as a pairing ID.
  virtual void receivedRVXDevicesChangedNotification(const std::optional<platform::Uuid>& defaultPairedDeviceID) = 0;
  virtual void receivedRVXConnectedNotification(const std::optional<platform::Uuid>& defaultPairedDeviceID) = 0;
};

}  // namespace quellind
