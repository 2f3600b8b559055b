#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"

#include <algorithm>
#include <cstdint>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Uuid;
namespace bt = platform::bluetooth;
namespace reg = platform::registry;

std::shared_ptr<ZRBluetoothEvents> ZRBluetoothEvents::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                             std::shared_ptr<ZRDiscovery> discovery,
                                                             std::weak_ptr<ZRDiscoveryDelegate> delegate) {
  return std::make_shared<ZRBluetoothEvents>(Private{}, std::move(queue), std::move(discovery), std::move(delegate));
}

ZRBluetoothEvents::ZRBluetoothEvents(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                     std::shared_ptr<ZRDiscovery> discovery,
                                     std::weak_ptr<ZRDiscoveryDelegate> delegate)
    : queue_(std::move(queue)), discovery_(std::move(discovery)), delegate_(std::move(delegate)) {}

// ---- Bluetooth state ----------------------------------------------------------------------

void ZRBluetoothEvents::updateFromBTState() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  ZRDaemonLog().debug("updateFromBTState");
  updateFromBTState(delegate->centralState());
}

void ZRBluetoothEvents::updateFromBTState(std::int64_t state) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  bool reachable = isBluetoothConnected(state);
  bool powered = isBluetoothPoweredOn(state);
  ZRDaemonLog().log("connected=%@ poweredOn=%@", reachable, powered);

  if (reachable) delegate->runBluetoothInitBlocks();

  auto machine = delegate->activeMachine();
  ZRStateMachineState* machineState = machine ? machine->state() : nullptr;
  if (!powered) {
    // Records are built afresh when Bluetooth comes back.
    delegate->clearBluetoothPeers();
    delegate->clearBluetoothDiscoveryEventDedupe();
    if (machineState && machineState->isBluetoothOn()) {
      machineState->setIsBluetoothOn(false);
      machine->processEvent(kZRBluetoothOffEvent);
    }
    return;
  }
  if (machineState && !machineState->isBluetoothOn()) {
    machineState->setIsBluetoothOn(true);
    machine->processEvent(kZRBluetoothOnEvent);
  }
  if (discovery_ && discovery_->bluetoothIsScanning()) {
    std::weak_ptr<ZRDiscovery> weak = discovery_;
    auto target = delegate->bluetoothIsScanningToMatchThisDevice();
    queue_->async([weak, target] {
      if (auto discovery = weak.lock()) discovery->beginDiscovery(true, target);
    });
  }
}

// ---- Events -------------------------------------------------------------------------------

void ZRBluetoothEvents::processEvent(const std::string& event) {
  std::weak_ptr<ZRDiscoveryDelegate> weak = delegate_;
  queue_->async([weak, event] {
    auto delegate = weak.lock();
    auto machine = delegate ? delegate->activeMachine() : nullptr;
    if (machine) machine->processEvent(event);
  });
}

// ---- Discovery and links ------------------------------------------------------------------

void ZRBluetoothEvents::bluetoothCentralDidDiscoverPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                              const platform::Dictionary& advertisementData,
                                                              std::int64_t rssi) {
  auto delegate = delegate_.lock();
  if (!delegate || !peripheral) return;
  auto pairingID = delegate->createDeviceFromBluetoothDiscovery(advertisementData, peripheral, rssi);
  // A client's open discovery only builds records.
  if (!pairingID || !delegate->bluetoothIsScanningToMatchThisDevice()) return;
  std::weak_ptr<ZRDiscoveryDelegate> weak = delegate_;
  Uuid discovered = *pairingID;
  queue_->async([weak, discovered] {
    auto delegate = weak.lock();
    auto machine = delegate ? delegate->activeMachine() : nullptr;
    if (!machine) return;
    if (auto state = machine->state()) state->setBluetoothDiscoveryDeviceID(discovered);
    machine->processEvent(kZRDeviceDiscoveredEvent);
  });
}

bool ZRBluetoothEvents::isDeviceBeingPaired(const std::shared_ptr<ZRDiscoveryDelegate>& delegate,
                                            const bt::SJPeripheral& peripheral) {
  auto machine = delegate->activeMachine();
  auto state = machine ? machine->state() : nullptr;
  if (!state || !state->deviceID()) return false;
  auto pairingID = delegate->pairingIDForBluetoothID(peripheral.identifier());
  return pairingID && *pairingID == *state->deviceID();
}

void ZRBluetoothEvents::bluetoothCentralDidConnectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  auto delegate = delegate_.lock();
  if (!delegate || !peripheral) return;
  auto machine = delegate->activeMachine();
  auto state = machine ? machine->state() : nullptr;
  ZRDaemonLog().log("Received centralManager:didConnectPeripheral:%{public}@ stateMachineState:%{public}@",
                    peripheral->identifier(), state ? state->stateNameForLog() : std::string("(null)"));
  if (!isDeviceBeingPaired(delegate, *peripheral)) {
    ZRDaemonLog().log("unexpected device %{public}@ ignoring", peripheral->identifier());
    return;
  }
  processEvent(kZRBluetoothConnectEvent);
}

void ZRBluetoothEvents::bluetoothCentralDidDisconnectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                                const std::optional<platform::Error>&) {
  auto delegate = delegate_.lock();
  if (!delegate || !peripheral) return;
  if (!isDeviceBeingPaired(delegate, *peripheral)) return;
  if (auto machine = delegate->activeMachine()) machine->processEvent(kZRBluetoothDisconnectEvent);
}

// ---- Server request report ----------------------------------------------------------------

void ZRBluetoothEvents::hlnSubmitServerRequestReport(const std::string& requestType, double durationSeconds,
                                                     std::uint32_t errorCode, const std::function<void()>& reply) {
  auto delegate = delegate_.lock();
  auto collection = delegate ? delegate->deviceCollection() : nullptr;
  auto device = collection ? collection->activeDevice() : nullptr;
  if (device) {
    ZRDaemonLog().log("Submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d",
                      requestType, durationSeconds, errorCode);
    delegate->submitRequestReport(device, requestType, durationSeconds, errorCode);
  } else {
    ZRDaemonLog().error(
        "No active device, not submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d",
        requestType, durationSeconds, errorCode);
  }
  if (reply) reply();
}

void ZRBluetoothEvents::registerRequests(ZRServiceTable& table) {
  std::weak_ptr<ZRBluetoothEvents> weak = weak_from_this();
  // (request type, duration in seconds, response code)
  table.on<std::string, double, std::uint64_t>(
      kZRServerRequestReportMethod,
      [weak](const ZRRequest& request, std::string type, double duration, std::uint64_t code) {
        auto self = weak.lock();
        if (!self) return request.unavailable();
        // A code that does not fit 32 bits is not a response code the metric can carry,
        // so it is clamped rather than wrapped.
        auto errorCode = static_cast<std::uint32_t>(std::min<std::uint64_t>(code, UINT32_MAX));
        self->hlnSubmitServerRequestReport(type, duration, errorCode, [request] { request.reply(); });
      });
}

}  // namespace quellind
