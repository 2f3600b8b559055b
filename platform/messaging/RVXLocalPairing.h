// The local-pairing calls of the messaging service: the list of locally paired wrist
// devices, the active paired device, traffic classifiers and redelivery.
//
// Contract: each call goes to the link service through LinkConnection::current() and
// calls its completion exactly once, asynchronously, on the queue given (a global queue
// of default priority when none is given), also when the link service cannot be reached
// (kRVXErrorLinkUnavailable). A call about a device that is not paired fails with
// kRVXErrorNotPaired; a device argument without a Bluetooth UUID fails with
// kRVXErrorInvalidArgument. An empty completion is allowed: the call is still made.
//
// Paired devices are those whose local set-up was completed; pairing devices those added
// but not yet completed. RVXGetPairedDevicesWithCompletionBlock lists both, as upper-case
// UUID strings. Adding a device makes it the active one when no device is active.
//
// The local sync notices tell the link service that an initial or a reunion sync with the
// active device started or ended, for the services named (all of them when none are
// named). The initial ones are fire-and-forget; the reunion ones call their completion
// once, as the other calls do.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {

using RVXCompletion = std::function<void(const std::optional<Error>& error)>;
using RVXDeviceUUIDsCompletion = std::function<void(const std::vector<Uuid>& devices, const std::optional<Error>& error)>;
using RVXClassifiersCompletion =
    std::function<void(const std::set<std::string>& classifiers, const std::optional<Error>& error)>;
using RVXPairedIDsCompletion =
    std::function<void(const std::vector<std::string>& identifiers, const std::optional<Error>& error)>;
using QueuePtr = std::shared_ptr<dispatch::Queue>;

// Hands the device's held incoming messages to the processes that have its services open.
void RVXLocalPairingRedeliverMessages(const std::shared_ptr<RVXDevice>& device, RVXCompletion completion,
                                      QueuePtr queue);
// The configured set; empty when none was configured (then all traffic flows).
void RVXLocalPairingGetAllowedTrafficClassifiersForDevice(const std::shared_ptr<RVXDevice>& device,
                                                          RVXClassifiersCompletion completion, QueuePtr queue);
void RVXLocalPairingSetAllowedTrafficClassifiersForDevice(const std::set<std::string>& classifiers,
                                                          const std::shared_ptr<RVXDevice>& device,
                                                          RVXCompletion completion, QueuePtr queue);
// Fails held outgoing messages (kRVXErrorDropped) and discards held incoming ones whose
// service has no allowed classifier.
void RVXLocalPairingDropAllMessagesWithoutAnyAllowedTrafficClassifier(const std::shared_ptr<RVXDevice>& device,
                                                                      RVXCompletion completion, QueuePtr queue);

void RVXLocalPairingGetPairedDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue);
void RVXLocalPairingGetPairingDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue);
// The devices the link service holds without a link key (stored so by an earlier version):
// no peer is taken for them until a key is handed over for each.
void RVXLocalPairingGetDevicesWithoutLinkKey(RVXDeviceUUIDsCompletion completion, QueuePtr queue);

// The entitlement a process needs for the calls that change which devices are paired and
// their keys (add, delete, unpair, set-up completed); others are answered
// kRVXErrorNotEntitled. It is the registry daemon's.
inline constexpr const char* kRVXLocalPairingEntitlement = "com.orvek.rvx.localpairing";
void RVXLocalPairingDeletePairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue);
// The unpair of a paired device: the notice that it starts, the stop of the device's link,
// and the unpair, which forgets the device as RVXLocalPairingDeletePairedDevice does.
void RVXLocalPairingUnpairStartForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue);
void RVXLocalPairingStopForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue);
void RVXLocalPairingUnpairForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue);
void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue);
// The same with the per-bond key the pairing made: the device's peer proves it before the
// link service takes it for the device (a device without one is never taken for it). A
// key replaces the one the device had; the plain call keeps it.
void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, const Data& linkKey, RVXCompletion completion,
                                    QueuePtr queue);
void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                                  QueuePtr queue);
// The wrist device dials in by itself; this checks that the device is paired.
void RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                        QueuePtr queue);
void RVXGetPairedDevicesWithCompletionBlock(RVXPairedIDsCompletion completion, QueuePtr queue);
// Nothing switches to no active device. The completion runs once every open service has
// acknowledged the switch (see RVXServiceDelegate::serviceDidSwitchActivePairedDevice).
void RVXLocalPairingSwitchActivePairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                             QueuePtr queue);

using RVXServiceNames = std::optional<std::vector<std::string>>;
void RVXInitialLocalSyncStartedForServices(const RVXServiceNames& services);
void RVXInitialLocalSyncCompletedForServices(const RVXServiceNames& services);
void RVXLocalPairingReunionSyncStartedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                  QueuePtr queue);
void RVXLocalPairingReunionSyncCompletedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                    QueuePtr queue);

// What the link service holds of the notices: whether each kind of sync runs, and for
// which services (none: all).
struct RVXLocalSyncState {
  bool initialSyncActive = false;
  bool reunionSyncActive = false;
  RVXServiceNames initialServices;
  RVXServiceNames reunionServices;
};
using RVXLocalSyncStateCompletion = std::function<void(const RVXLocalSyncState& state, const std::optional<Error>& error)>;
void RVXGetLocalSyncStateWithCompletionBlock(RVXLocalSyncStateCompletion completion, QueuePtr queue);

// The services the phone's processes hold open on the link service, sorted, a name once
// for each process that holds it.
using RVXServiceNamesCompletion =
    std::function<void(const std::vector<std::string>& services, const std::optional<Error>& error)>;
void RVXGetOpenServicesWithCompletionBlock(RVXServiceNamesCompletion completion, QueuePtr queue);

}  // namespace platform::messaging
