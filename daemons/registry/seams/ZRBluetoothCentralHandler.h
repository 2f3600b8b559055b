// Where the registry daemon's Bluetooth central (ZRBluetoothCentral) passes on its central
// manager's reports: the stack's state, discovered advertisements, and links made or lost.
//
// Contract:
// - Called on the registry daemon queue, the central manager's callback queue, and only
//   for the daemon's own central manager.
// - While a handler is set, the state reports reach it instead of the central's own
//   handling: the handler decides when the blocks waiting for Bluetooth run (through the
//   central's runBluetoothInitBlocks), so they have one owner and run once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"

namespace quellind {

class ZRBluetoothCentralHandler {
 public:
  virtual ~ZRBluetoothCentralHandler() = default;
  // The central manager's state, as the stack numbers it (0 before it has reported one).
  virtual void bluetoothCentralDidUpdateState(std::int64_t state) = 0;
  virtual void bluetoothCentralDidDiscoverPeripheral(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const platform::Dictionary& advertisementData, std::int64_t rssi) = 0;
  virtual void bluetoothCentralDidConnectPeripheral(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) = 0;
  virtual void bluetoothCentralDidDisconnectPeripheral(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const std::optional<platform::Error>& error) = 0;
};

}  // namespace quellind
