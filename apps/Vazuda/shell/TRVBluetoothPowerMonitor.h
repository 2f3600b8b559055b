// Follows the phone's own Bluetooth radio and tells the whole phone when it turns on or
// off (the system-wide kTRVBluetoothPowerChangedNotification), as the phone's Bluetooth
// service does. The welcome page asks TRVPhoneBluetoothIsOff() before it starts a pairing.
//
// Only a radio that says it is off, unsupported or not allowed counts as off: one that is
// still starting, or a phone with no monitor running, is not one the user turned off.
// The settings host's own Bluetooth switch (what the get-connected alert asks about) is
// left alone. Runs on the queue it is given.
#pragma once

#include <memory>

#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

class TRVBluetoothPowerMonitor : public platform::bluetooth::SJCentralManagerDelegate,
                                 public std::enable_shared_from_this<TRVBluetoothPowerMonitor> {
 public:
  // Without a host, the phone's own radio.
  static std::shared_ptr<TRVBluetoothPowerMonitor> start(std::shared_ptr<platform::dispatch::Queue> queue,
                                                         std::shared_ptr<platform::bluetooth::Host> host = nullptr);
  ~TRVBluetoothPowerMonitor() override;
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;

 private:
  std::shared_ptr<platform::bluetooth::SJCentralManager> central_;
};

// Whether a radio in this state counts as switched off for the user.
bool TRVBluetoothCountsAsOff(platform::bluetooth::SJManagerState state);
// Whether the running monitor last heard the phone's radio say it is off.
bool TRVPhoneBluetoothIsOff();

}  // namespace vazuda
