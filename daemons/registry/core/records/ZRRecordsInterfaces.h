// What the device records and the messaging-service upkeep need of the registry daemon,
// the shapes they take from the pairing layer and the Bluetooth stack, and the messaging
// service's local-pairing calls behind an interface of their own.
//
// Every delegate call is made on the registry daemon queue and must return without
// waiting for that queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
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

// What the records and the upkeep ask of the registry daemon.
class ZRDeviceRecordsDelegate {
 public:
  virtual ~ZRDeviceRecordsDelegate() = default;

  // ---- The device history and its live collection ----
  // Diffs applied to the history's collection (or to one of its records) are recorded,
  // saved and broadcast as every change is.
  virtual std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history() = 0;

  // ---- The active slot ----
  // The active pairing state machine (its state gives deviceID and advertisedName), or none.
  virtual std::shared_ptr<ZRActiveMachine> activeMachine() = 0;
  virtual std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() = 0;
  // Writes the active slot to the paired slot files of its device.
  virtual void saveActiveSlotToPairedSlot() = 0;

  // ---- The root helper ----
  // None when the daemon has no client of the helper.
  virtual std::shared_ptr<ZRRootCommanding> rootCommander() = 0;

  // ---- The initial-sync switch assertion ----
  // The identifier the daemon holds for it (the daemon's own field, which the end of the
  // first paired sync and the start of a recovery also release), and its setter.
  virtual std::optional<std::string> pairingInitialSyncSwitchAssertion() = 0;
  virtual void setPairingInitialSyncSwitchAssertion(std::optional<std::string> identifier) = 0;
  // Take and release an active-device assertion: the daemon makes each call synchronously
  // on the queue where the assertion manager lives. Take answers none when assertions are
  // held for another pairing.
  virtual std::optional<std::string> takeActiveDeviceAssertion(const platform::Uuid& pairingID,
                                                               std::int64_t requestorPID,
                                                               const std::string& processName) = 0;
  virtual void releaseActiveDeviceAssertion(const std::string& identifier) = 0;

  // ---- Bookkeeping when a pairing completes ----
  // Rewrites the unpair trigger file (true: create it).
  virtual void createUnpairTriggerFile(bool create) = 0;
  // The watchdog forgets the stack-shot bursts it saved during the pairing.
  virtual void deleteSavedStackshotBursts() = 0;
  // The device-services pairing report of the record, with the secure property store.
  virtual void submitUlmaroPairingReport(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device) = 0;
  // Files the active state's pairing report when it is to be filed, with the history's
  // switch index and record count as they were before the pairing was recorded.
  virtual void filePairingReportIfNeeded(const platform::Uuid& pairingID, std::uint64_t switchIndex,
                                         std::uint64_t recordCount) = 0;
  virtual void resetPairingAttemptCounter() = 0;
  // Drops secure properties that no device of the history refers to any more.
  virtual void purgeOldSecureProperties() = 0;

  // ---- Facts for the activation diffs ----
  // The elected registry status code and the daemon's compatibility state.
  virtual std::uint64_t statusCode() = 0;
  virtual platform::registry::ZRCompatibilityState compatibilityState() = 0;

  // ---- Discovery ----
  // The signal-strength floor a client set (0: none).
  virtual std::int64_t rssiValue() = 0;

  // ---- Messaging links ----
  // Asks the class-D link to deliver its pending messages again.
  virtual void redeliverMessages() = 0;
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
};

}  // namespace quellind
