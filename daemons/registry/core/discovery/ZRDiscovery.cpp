/*
 * Runs the Bluetooth scan and the connection attempts of pairing, and passes notices, time-outs,
 * lookups and recovery calls on to the objects that carry them out. beginDiscovery prepares the
 * records, stores the target and starts the scan; forceEndDiscovery stops it and leaves the
 * clean-up to a later block on the queue. What the scan finds does not come back here but goes to
 * the central handler, which fills the records that the connection requests later search for a
 * peer. setPeers therefore has to supply the records before a connection can be requested.
 */
#include "daemons/registry/core/discovery/ZRDiscovery.h"

#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Uuid;
namespace bt = platform::bluetooth;
namespace reg = platform::registry;

namespace {
// There is no kernel trace facility here: the milestone is a debug line naming its code.
void emitTracePoint(std::uint32_t code) { ZRDaemonLog().debug("trace point 0x%X", code); }

std::string describe(const std::optional<std::string>& name) { return name.value_or("(null)"); }
}  // namespace

std::shared_ptr<ZRDiscovery> ZRDiscovery::create(const std::shared_ptr<ZRDaemonContext>& context,
                                                 std::weak_ptr<ZRDiscoveryDelegate> delegate) {
  return std::make_shared<ZRDiscovery>(Private{}, context, std::move(delegate));
}

ZRDiscovery::ZRDiscovery(Private, const std::shared_ptr<ZRDaemonContext>& context,
                         std::weak_ptr<ZRDiscoveryDelegate> delegate)
    : context_(context), queue_(context->queue), delegate_(std::move(delegate)) {}

// Asked anew for every call, so a machine that has been replaced is never used from an old
// pointer, and the returned shared_ptr keeps the machine alive until the call is over.
std::shared_ptr<ZRActiveMachine> ZRDiscovery::activeMachine() {
  auto context = context_.lock();
  return context ? context->seams.activeMachine : nullptr;
}

// The context comes by reference, so the caller has to hold its locked pointer for the length of
// the call. With neither records nor operations nothing is cleaned up.
void ZRDiscovery::cleanUpDevices(const ZRDaemonContext& context, bool deleteDevice) const {
  if (auto records = peers_.records.lock()) {
    records->cleanUpDevices(deleteDevice);
  } else if (context.seams.operations) {
    context.seams.operations->cleanUpDevices(deleteDevice);
  }
}

// ---- Discovery ----------------------------------------------------------------------------

void ZRDiscovery::beginDiscovery(bool cleanUpFirst, std::shared_ptr<const reg::ZRMutableDevice> deviceToDiscover) {
  auto context = context_.lock();
  if (!context) return;
  emitTracePoint(kZRDiscoveryBeginsTraceCode);
  ZRDaemonLog().log("beginDiscovery cleanUp=%@ deviceToDiscover=%@", cleanUpFirst,
                    deviceToDiscover ? deviceToDiscover->description() : std::string("(null)"));
  if (!discoveryTransaction_) discoveryTransaction_ = platform::launch::createTransaction(kZRDiscoveryTransactionName);
  // Devices already reported in an earlier run have to count as new in this one, hence the filter
  // is emptied before the scan starts.
  if (auto records = peers_.records.lock()) records->clearBluetoothDiscoveryEventDedupe();
  if (cleanUpFirst) cleanUpDevices(*context, false);
  // Stored before the scan starts, because the handler of advertisements asks for this target to
  // decide whether to feed "deviceDiscovered"; a null target means that advertisements only build
  // records. The pointer is moved from, so it must not be used below.
  if (auto records = peers_.records.lock()) records->setBluetoothIsScanningToMatchThisDevice(std::move(deviceToDiscover));
  ZRDaemonLog().log("Scanning for peripherals with service %{public}@", std::string(kZRPairingServiceUUID));
  bt::SJScanOptions options;
  // Without duplicates a device might be reported once only, and later advertisements with their
  // signal strength would not reach the records.
  options.allowDuplicates = true;
  if (context->seams.bluetooth) {
    // The parsed value is dereferenced without a check, so the constant has to remain a
    // well-formed UUID.
    context->seams.bluetooth->scanForPeripheralsWithServices({*Uuid::parse(kZRPairingServiceUUID)}, options);
  }
  // Set even when there is no Bluetooth bring-up to scan with: the flag says that discovery is
  // wanted, and a later powered report uses it to start the scan again.
  bluetoothIsScanning_ = true;
}

// An ID without a record leaves the target null, which makes this an open discovery. No clean-up
// runs first, unlike a client's begin request.
void ZRDiscovery::beginDiscoveryWithDeviceToDiscover(const Uuid& pairingID) {
  auto context = context_.lock();
  if (!context) return;
  ZRDaemonLog().log("beginDiscoveryWithDeviceToDiscover %@", pairingID);
  std::shared_ptr<const reg::ZRMutableDevice> device;
  if (auto collection = context->deviceCollection()) device = (*collection)[pairingID];
  beginDiscovery(false, std::move(device));
}

void ZRDiscovery::forceEndDiscovery() {
  auto context = context_.lock();
  if (!context) return;
  // Locked once for both uses below. Without a delegate the scan still stops; only the RSSI reset
  // and the clients' flags are left out.
  auto delegate = delegate_.lock();
  if (delegate) delegate->resetRssiValue();
  ZRDaemonLog().log("forceEndDiscovery");
  if (context->seams.bluetooth) context->seams.bluetooth->stopScan();
  bluetoothIsScanning_ = false;
  if (auto records = peers_.records.lock()) records->clearBluetoothDiscoveryEventDedupe();
  if (delegate) {
    for (const auto& client : delegate->hlnClients()) {
      if (client) client->setScanning(false);
    }
  }
  // Behind the current work, not inside it.
  std::weak_ptr<ZRDiscovery> self = weak_from_this();
  std::weak_ptr<ZRDaemonContext> weak = context_;
  // Both pointers are weak, so a waiting clean-up keeps neither object alive and does nothing if
  // one of them has gone.
  queue_->async([self, weak] {
    auto discovery = self.lock();
    auto context = weak.lock();
    if (discovery && context) discovery->cleanUpDevices(*context, false);
  });
  // Let go as soon as the scan has ended; the queued clean-up does not hold it. Resetting an empty
  // pointer does nothing, so ending without a running discovery is allowed.
  discoveryTransaction_.reset();
}

// ---- Connection requests ------------------------------------------------------------------

void ZRDiscovery::sendCompanionBluetoothPairingRequest(const Uuid& pairingID) {
  auto context = context_.lock();
  if (!context) return;
  auto records = peers_.records.lock();
  auto peer = records ? records->getPeerForPairingID(pairingID) : std::nullopt;
  if (!peer || !peer->peripheral) {
    ZRDaemonLog().error("could not find peer/peripheral for %{public}@", pairingID);
    return;
  }
  const auto& peripheral = peer->peripheral;
  // Recorded before connecting, so that a cancel made during the connect call already finds it.
  // The key is the peripheral's identifier, not the pairing ID, and a set holds it once: after two
  // requests for one device the first cancel goes through and the second is skipped.
  outstandingBluetoothConnectRequests_.insert(peripheral->identifier());
  emitTracePoint(kZRConnectRequestedTraceCode);
  ZRDaemonLog().log("Connecting to peer %{public}@", peripheral->identifier());
  if (context->seams.bluetooth) context->seams.bluetooth->connectPeripheral(peripheral);
}

void ZRDiscovery::cancelCompanionBluetoothPairingRequest(const Uuid& pairingID) {
  auto context = context_.lock();
  if (!context) return;
  auto records = peers_.records.lock();
  auto peer = records ? records->getPeerForPairingID(pairingID) : std::nullopt;
  if (!peer || !peer->peripheral) {
    ZRDaemonLog().error("Could not find peer/peripheral for %@", pairingID);
    return;
  }
  const auto& peripheral = peer->peripheral;
  // erase returns 1 when the request was outstanding and 0 otherwise, so the test and the removal
  // are one step and the connection is cancelled at most once per recorded request.
  if (outstandingBluetoothConnectRequests_.erase(peripheral->identifier()) == 0) {
    ZRDaemonLog().log("No outstanding connection request for peer %{public}@: skipping the extra cancel call",
                      peripheral->identifier());
    return;
  }
  ZRDaemonLog().log("Cancelling the connection to peer %{public}@", peripheral->identifier());
  if (context->seams.bluetooth) context->seams.bluetooth->cancelPeripheralConnection(peripheral);
}

// ---- Client notices -----------------------------------------------------------------------

template <typename Send>
void ZRDiscovery::sendToEntitledClients(const Send& send) {
  // The template can live in this source file because its only callers are the two notices below.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  for (const auto& client : delegate->hlnClients()) {
    if (!client || !client->hasConnection()) continue;
    if (!client->entitlements().count(kZRPairingNoticeEntitlement)) continue;
    send(*client);
  }
}

void ZRDiscovery::sendHLNDeviceNeedsPasscodeMessage(const Uuid& pairingID,
                                                    const std::optional<std::int64_t>& passcode) {
  // The log tells only whether there is a passcode; its value must stay out of the line and goes
  // to the entitled clients alone.
  ZRDaemonLog().log("sendHLNDeviceNeedsPasscodeMessage %@ passcode %{public}@", pairingID,
                    std::string(passcode ? "present" : "absent"));
  sendToEntitledClients([&](ZRDiscoveryClient& client) { client.hlnDeviceIDNeedsPasscode(pairingID, passcode); });
}

// An absent key is sent on as well, so clients also learn that there is none now. The log line
// again leaves out the content.
void ZRDiscovery::sendHLNOOBKeyChanged(const std::optional<platform::Data>& key) {
  ZRDaemonLog().log("sendHLNOOBKeyChanged %{public}@", std::string(key ? "data" : "nil"));
  sendToEntitledClients([&](ZRDiscoveryClient& client) { client.hlnHasNewOOBKey(key); });
}

// ---- Time-outs ----------------------------------------------------------------------------

void ZRDiscovery::clearStateMachineTimeouts() {
  if (auto machine = activeMachine()) machine->clearTimeouts();
}
// The name is handed on as it is, also when it is absent; what an absent name means is up to the
// machine.
void ZRDiscovery::suspendStateMachineTimeout(const std::optional<std::string>& name) {
  if (auto machine = activeMachine()) machine->suspendTimeout(name);
}
void ZRDiscovery::resumeStateMachineTimeout(const std::optional<std::string>& name) {
  if (auto machine = activeMachine()) machine->resumeTimeout(name);
}
// Without a machine the time-out is dropped and not kept for a machine installed later.
void ZRDiscovery::createStateMachineTimeout(const std::string& name, double seconds) {
  if (auto machine = activeMachine()) machine->createTimeout(name, seconds);
}
void ZRDiscovery::clearStateMachineTimeout(const std::optional<std::string>& name) {
  if (auto machine = activeMachine()) machine->clearTimeout(name);
}
void ZRDiscovery::restartStateMachineTimeout(const std::string& name) {
  if (auto machine = activeMachine()) machine->restartTimeout(name);
}
void ZRDiscovery::logStateMachineTimeout(const std::optional<std::string>& name, const std::string& reason) {
  if (auto machine = activeMachine()) machine->logTimeout(name, reason);
}

// ---- Lookups ------------------------------------------------------------------------------

std::optional<std::string> ZRDiscovery::getAdvertisedNameFromDevice(const Uuid& pairingID) {
  auto context = context_.lock();
  std::optional<std::string> name;
  if (auto collection = context ? context->deviceCollection() : nullptr) {
    if (auto device = (*collection)[pairingID]) {
      auto property = device->property(reg::ZRDevicePropertyAdvertisedName);
      // A property of another type counts as no name, the same answer as for an unknown device or
      // a missing context.
      if (property.hasValue() && property.value()->isString()) name = property.value()->stringValue();
    }
  }
  ZRDaemonLog().log("getAdvertisedNameFromDevice %@: %@", pairingID, describe(name));
  return name;
}

bool ZRDiscovery::isDeviceUnlocked() {
  auto context = context_.lock();
  if (!context) return false;
  auto delegate = delegate_.lock();
  // The cached flag can only shorten the way to yes. When it is false or the delegate is gone, the
  // key bag decides, and without a key bag the answer is no.
  if (delegate && delegate->cachedIsDeviceUnlocked()) return true;
  return context->seams.keyBag && context->seams.keyBag->isUnlockedSinceBoot();
}

// ---- Recovery -----------------------------------------------------------------------------

std::shared_ptr<ZRActiveRecoveryManager> ZRDiscovery::sharedRecoveryManager() {
  auto context = context_.lock();
  return context ? context->seams.activeRecoveryManager : nullptr;
}

bool ZRDiscovery::hasRecoverySteps() {
  auto manager = sharedRecoveryManager();
  return manager && manager->containsSteps();
}

void ZRDiscovery::startRecovery() {
  auto context = context_.lock();
  if (!context) return;
  ZRDaemonLog().log("startRecovery");
  auto manager = context->seams.activeRecoveryManager;
  if (manager) {
    // The steps are taken out before the recovery is requested, so the request already meets the
    // shortened list.
    lightenUnpairForArchivedDevices(manager);
    manager->setRecoveryRequested(true);
  }
  // The flag lives in the daemon's flow runner; flows given from outside keep their own.
  if (auto runner = peers_.unpairFlowRunner.lock()) runner->clearNothingNeedsToBeUnpaired();
  if (context->seams.unpairFlows) context->seams.unpairFlows->unpairIfNeeded();
}

void ZRDiscovery::lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager) {
  ZRDaemonLog().log("lightenUnpairForArchivedDevices");
  auto context = context_.lock();
  if (!context || !recoveryManager) return;
  auto deviceID = recoveryManager->deviceID();
  if (!deviceID) return;
  auto collection = context->deviceCollection();
  // A device without a record is not known to be archived, so its steps all stay.
  auto device = collection ? (*collection)[*deviceID] : nullptr;
  if (device && device->isArchived()) lightenUnpair(recoveryManager);
}

// Does not check for an archived device itself; that is left to the caller. Steps are picked by
// class name, so a name in the list has to match the one the manager knows.
void ZRDiscovery::lightenUnpair(const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager) {
  ZRDaemonLog().log("Lightening unpair");
  if (!recoveryManager) return;
  for (const char* className : kZRLightenedRecoveryStepClasses) recoveryManager->removeRecoveryStepClass(className);
}

// ---- Requests -----------------------------------------------------------------------------

void ZRDiscovery::registerRequests(ZRServiceTable& table) {
  using P = platform::registry::ZRPublicService;
  std::weak_ptr<ZRDiscovery> weak = weak_from_this();
  // The caller is scanning until it ends discovery or goes away.
  table.on(P::kBeginDiscovery, [weak](const ZRRequestFor<P::kBeginDiscovery>& request) {
    // Marked before the scan starts. The reply follows even when the discovery object is gone, so
    // it does not prove that a scan is running.
    request.context().setScanning(true);
    if (auto self = weak.lock()) self->beginDiscovery(true, nullptr);
    request.reply();
  });
  table.on(P::kEndDiscovery, [weak](const ZRRequestFor<P::kEndDiscovery>& request) {
    // Ends the scan for all clients, not just the caller, and clears their flags through the
    // delegate. The caller's own flag is cleared again afterwards, which covers the case that the
    // discovery or its delegate is gone.
    if (auto self = weak.lock()) self->forceEndDiscovery();
    request.context().setScanning(false);
    request.reply();
  });
}

}  // namespace quellind
