// Turns the central manager's reports into the Bluetooth facts the registry daemon keeps
// and into events of the pairing state machine: the stack's power state, a wrist device
// found by discovery, a link made to or lost from the device being paired. Also the
// daemon's one entry for events from other queues, and the server request report.
//
// Contract:
// - Made and used on the registry daemon queue, the central manager's callback queue.
//   processEvent may be called from any queue: it always queues the event behind the
//   current work, also when called on the registry daemon queue.
// - Reachable means any state but 0; powered means state 5. A reachable report runs the
//   blocks waiting for Bluetooth, once each. A report that is not powered forgets every
//   recorded peer and the discovery's repeat filter. The state machine's state records
//   Bluetooth on or off, and "bluetoothOn" / "bluetoothOff" are fed only when that record
//   changes, so a repeated report feeds nothing. A powered report while discovery runs
//   queues a restart of it, with clean-up, for the same target.
// - A device is the one being paired when its peripheral's identifier maps, through the
//   records' Bluetooth identifiers, to the state machine's device ID (a device ID must
//   exist on both sides). Only then do links feed "bluetoothConnect" (queued) or
//   "bluetoothDisconnect" (at once).
// - An accepted advertisement feeds "deviceDiscovered" (queued, after recording the
//   pairing ID as the discovery device ID) only while discovery looks for one device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRBluetoothCentralHandler.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

inline constexpr const char* kZRBluetoothOnEvent = "bluetoothOn";
inline constexpr const char* kZRBluetoothOffEvent = "bluetoothOff";
inline constexpr const char* kZRDeviceDiscoveredEvent = "deviceDiscovered";
inline constexpr const char* kZRBluetoothConnectEvent = "bluetoothConnect";
inline constexpr const char* kZRBluetoothDisconnectEvent = "bluetoothDisconnect";
inline constexpr const char* kZRServerRequestReportMethod = platform::registry::method::kSubmitServerRequestReport;
// The metric of one timed request a client reports: the device's build and hardware model
// when it has them, the request type, the duration in whole nanoseconds (a negative one
// counts as none) and the response code.
inline constexpr const char* kZRRequestReportMetric = "OWDVeskRegistryRequestReport";

class ZRBluetoothEvents : public ZRBluetoothCentralHandler, public std::enable_shared_from_this<ZRBluetoothEvents> {
 public:
  // The context is held weakly: every report does nothing once it is gone.
  static std::shared_ptr<ZRBluetoothEvents> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                   std::shared_ptr<ZRDiscovery> discovery);

  // The records it builds from advertisements, held weakly: the daemon owns them.
  void setRecords(std::weak_ptr<ZRDeviceRecords> records) { records_ = std::move(records); }

  static bool isBluetoothConnected(std::int64_t state) { return state != 0; }
  static bool isBluetoothPoweredOn(std::int64_t state) { return state == 5; }

  // With the central manager's current state.
  void updateFromBTState();
  void updateFromBTState(std::int64_t state);

  // Queues the event for the active machine (the one installed when it runs).
  void processEvent(const std::string& event);

  // Submits the metric for the active device (none: dropped with an error log), filled
  // from its record as it is now and sent off the registry daemon queue; the reply is
  // called in both cases.
  void hlnSubmitServerRequestReport(const std::string& requestType, double durationSeconds, std::uint32_t errorCode,
                                    const std::function<void()>& reply);

  // ZRBluetoothCentralHandler
  void bluetoothCentralDidUpdateState(std::int64_t state) override { updateFromBTState(state); }
  void bluetoothCentralDidDiscoverPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                             const platform::Dictionary& advertisementData,
                                             std::int64_t rssi) override;
  void bluetoothCentralDidConnectPeripheral(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;
  void bluetoothCentralDidDisconnectPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                               const std::optional<platform::Error>& error) override;

  // The server request report of the private service (request type, duration in seconds,
  // error code), answered with no value.
  void registerRequests(ZRServiceTable& table);

  struct Private {};
  ZRBluetoothEvents(Private, const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRDiscovery> discovery);

 private:
  // Whether the peripheral is the device the state machine works on.
  bool isDeviceBeingPaired(const ZRDaemonContext& context, const platform::bluetooth::SJPeripheral& peripheral) const;

  std::weak_ptr<ZRDaemonContext> context_;
  std::weak_ptr<ZRDeviceRecords> records_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRDiscovery> discovery_;
};

}  // namespace quellind
