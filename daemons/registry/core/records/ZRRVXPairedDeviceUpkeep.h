// Keeps the messaging service's list of locally paired wrist devices in step with the
// registry's records (both know a device by its Bluetooth UUID), and runs the two small
// state-machine steps that end in events: enabling the companion daemons and the
// accounts step.
//
// Contract:
// - Made and called on the registry daemon queue (the context's queue).
// - Every messaging-service answer is taken on a global queue, never on the registry
//   queue, so the two waits made on the registry queue (purgeRVXPairedDevicesExceptFor
//   with a keep list only, and RVXGetPairedDevices) can end while that queue is blocked.
//   Both waits are bounded: kPurgeWaitTimeoutSeconds and kGetPairedDevicesTimeoutSeconds.
// - A purge lists the paired and the pairing devices at once and deletes every listed
//   device that is not kept, once per category it is listed in. Listing and deletion
//   failures are logged and do not stop the rest; the purge then still counts as done.
//   Several purges may run at once, each with its own counts.
// - The completions of the local-pairing calls (RVXAddPairedDevice,
//   RVXLocalPairingSetupCompletedWithBlock, RVXLocalPairingConnectDeviceWithBlock) run on
//   the user-initiated global queue, once each; the caller moves back to its queue.
// - enableDaemons and deleteAccounts post their events to the active state machine on
//   the registry daemon queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRVXPairedDeviceUpkeep : public std::enable_shared_from_this<ZRRVXPairedDeviceUpkeep> {
 public:
  static constexpr double kGetPairedDevicesTimeoutSeconds = 5.0;
  // The waiting purge gives up after this long, logging so, rather than stall the
  // registry daemon queue on a messaging service that does not answer.
  static constexpr double kPurgeWaitTimeoutSeconds = 10.0;
  static constexpr const char* kDaemonsEnabledEvent = "daemonsEnabled";
  static constexpr const char* kAccountsDeletedEvent = "accountsDeleted";

  static std::shared_ptr<ZRRVXPairedDeviceUpkeep> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                         std::shared_ptr<ZRRVXLocalPairingService> service);

  // Purges every messaging-service device that is not the Bluetooth identifier of a paired
  // record, and waits for it (bounded).
  void deleteUnexpectedRVXPairedDevices();
  // Starts a purge and returns at once.
  void purgeRVXPairedDevicesAsyncExceptFor(const std::vector<platform::Uuid>& keep);
  // The purge. When a completion is given it is called once, with true, when both
  // categories are done: asynchronously on `queue`, or on the global queue that finished
  // the purge when no queue is given.
  void purgeRVXPairedDevicesExceptFor(const std::vector<platform::Uuid>& keep,
                                      std::shared_ptr<platform::dispatch::Queue> queue, ZRBoolCompletion completion);
  // The purge, waited for; false when the wait gave up.
  bool purgeRVXPairedDevicesExceptFor(const std::vector<platform::Uuid>& keep);
  // From now on every purge deletes nothing (and still completes): the registry's history
  // could not be read, so its empty keep list says nothing about the messaging service's
  // devices. Held for the life of this object.
  void holdBackPurges();
  bool purgesHeldBack() const { return purgesHeldBack_; }
  // The other direction: every Bluetooth identifier given (of records the registry holds
  // as paired) that the messaging service does not list as paired is added back to it and
  // marked set up, for example after the service lost its list. Returns at once; the
  // additions are logged.
  void addMissingRVXPairedDevices(const std::vector<platform::Uuid>& paired);

  // Adds the record's Bluetooth identifier to the messaging service's paired devices. A
  // missing record or one without a Bluetooth identifier is answered false at once.
  void RVXAddPairedDevice(const platform::Uuid& pairingID, ZRBoolCompletion block);
  // The messaging service's paired and pairing devices as upper-case UUID strings; none
  // when it did not answer within kGetPairedDevicesTimeoutSeconds or answered an error.
  std::optional<std::vector<std::string>> RVXGetPairedDevices();
  // Whether the record's Bluetooth identifier is among them; false without one (the
  // service is then not asked).
  bool isRVXPaired(const platform::Uuid& pairingID);
  // For the active state machine's device (its Bluetooth identifier, or none when it has
  // no record or identifier: the service then decides).
  void RVXLocalPairingSetupCompletedWithBlock(ZRBoolCompletion block);
  void RVXLocalPairingConnectDeviceWithBlock(ZRBoolCompletion block);

  // Enables the companion daemons through the root helper; then, whatever the helper
  // answered, has the class-D link redeliver and posts "daemonsEnabled".
  void enableDaemons();
  // Posts "accountsDeleted" (no account is touched here).
  void deleteAccounts();

  struct Private {};
  ZRRVXPairedDeviceUpkeep(Private, const std::shared_ptr<ZRDaemonContext>& context,
                          std::shared_ptr<ZRRVXLocalPairingService> service);

 private:
  std::optional<platform::Uuid> bluetoothIDOfRecord(const std::optional<platform::Uuid>& pairingID) const;
  std::optional<platform::Uuid> activeStateMachineDeviceID() const;
  void postEventToActiveMachine(const char* event);

  std::weak_ptr<ZRDaemonContext> context_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRRVXLocalPairingService> service_;
  bool purgesHeldBack_ = false;
};

}  // namespace quellind
