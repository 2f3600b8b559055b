// The messaging service's local-pairing calls where the daemon runs without the service.
//
// Contract:
// - Every call fails with the messaging link-unavailable error, exactly once and never
//   before it returns: on the queue asked for, or on the user-initiated global queue when
//   none is given. Nothing waits for an answer that cannot come.
#pragma once

#include "daemons/registry/core/records/ZRRecordsInterfaces.h"

namespace quellind {

class ZRAbsentRVXLocalPairingService final : public ZRRVXLocalPairingService {
 public:
  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                          QueuePtr queue) override;
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                           QueuePtr queue) override;
  void RVXLocalPairingDeletePairedDevice(const platform::Uuid& bluetoothUUID,
                                         platform::messaging::RVXCompletion completion, QueuePtr queue) override;
  void RVXLocalPairingAddPairedDevice(const platform::Uuid& bluetoothUUID, platform::messaging::RVXCompletion completion,
                                      QueuePtr queue) override;
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                                    platform::messaging::RVXCompletion completion,
                                                    QueuePtr queue) override;
  void RVXLocalPairingConnectPairedDevice(const std::optional<platform::Uuid>& bluetoothUUID,
                                          platform::messaging::RVXCompletion completion, QueuePtr queue) override;
  void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion completion,
                                              QueuePtr queue) override;
};

}  // namespace quellind
