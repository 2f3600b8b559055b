// What the device records need of the registry daemon,
// the shapes they take from the pairing layer and the Bluetooth stack, and the messaging
// service's local-pairing calls behind an interface of their own.
//
// Every delegate call is made on the registry daemon queue and must return without
// waiting for that queue. The records and the upkeep read everything else from the
// daemon's context and the peers they are given, all held weakly (the daemon owns them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"

namespace quellind {


// A Bluetooth peer seen during discovery: its identifier, and the central manager's
// object for it, with which a connection is asked for (empty when none was handed over).
struct ZRBluetoothPeer {
  platform::Uuid identifier;
  std::shared_ptr<platform::bluetooth::SJPeripheral> peripheral;
};

using ZRBoolCompletion = std::function<void(bool)>;

// What only the registry daemon holds for the records: the signal-strength floor a client
// set. Everything else the records read from the daemon's context.
class ZRDeviceRecordsDelegate {
 public:
  virtual ~ZRDeviceRecordsDelegate() = default;

  // ---- Discovery ----
  // The signal-strength floor a client set (0: none).
  virtual std::int64_t rssiValue() = 0;
};

// The messaging service's local-pairing calls the upkeep makes. Each calls its completion
// exactly once, on the queue given (never before returning); the production form calls
// the functions of platform/messaging/RVXLocalPairing.h, tests script the answers.
class ZRRVXLocalPairingService {
 public:
  using QueuePtr = std::shared_ptr<platform::dispatch::Queue>;
  virtual ~ZRRVXLocalPairingService() = default;
  virtual void RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      platform::messaging::RVXDeviceUUIDsCompletion completion, QueuePtr queue) = 0;
  virtual void RVXLocalPairingGetPairingDevicesWithCompletionBlock(
      platform::messaging::RVXDeviceUUIDsCompletion completion, QueuePtr queue) = 0;
  virtual void RVXLocalPairingDeletePairedDevice(const platform::Uuid& bluetoothUUID,
                                                 platform::messaging::RVXCompletion completion, QueuePtr queue) = 0;
  virtual void RVXLocalPairingAddPairedDevice(const platform::Uuid& bluetoothUUID,
                                              platform::messaging::RVXCompletion completion, QueuePtr queue) = 0;
  virtual void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                                            platform::messaging::RVXCompletion completion,
                                                            QueuePtr queue) = 0;
  virtual void RVXLocalPairingConnectPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                                  platform::messaging::RVXCompletion completion, QueuePtr queue) = 0;
  // Paired and pairing devices as upper-case UUID strings.
  virtual void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion completion,
                                                      QueuePtr queue) = 0;
  // The devices it holds without a link key (stored so by an earlier version). A service
  // that keeps no keys holds none.
  virtual void RVXLocalPairingGetDevicesWithoutLinkKey(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                       QueuePtr queue) {
    if (completion && queue) queue->async([completion] { completion({}, std::nullopt); });
  }
};

// The messaging service of this process (through the link service).
class ZRPlatformRVXLocalPairingService final : public ZRRVXLocalPairingService {
 public:
  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                          QueuePtr queue) override;
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                           QueuePtr queue) override;
  void RVXLocalPairingDeletePairedDevice(const platform::Uuid& bluetoothUUID,
                                         platform::messaging::RVXCompletion completion, QueuePtr queue) override;
  void RVXLocalPairingAddPairedDevice(const platform::Uuid& bluetoothUUID,
                                      platform::messaging::RVXCompletion completion, QueuePtr queue) override;
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                                    platform::messaging::RVXCompletion completion,
                                                    QueuePtr queue) override;
  void RVXLocalPairingConnectPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                          platform::messaging::RVXCompletion completion, QueuePtr queue) override;
  void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion completion,
                                              QueuePtr queue) override;
  void RVXLocalPairingGetDevicesWithoutLinkKey(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                               QueuePtr queue) override;
};

}  // namespace quellind
