/*
 * Feeds the active pairing machine with what the central manager reports, and turns a client's
 * timing report into a metric. Reports arrive through the handler methods, which lock the weakly
 * held context and drop the report when it is gone. Discovery and connect events then go through
 * queue_ and look the machine up again when they run, while power changes and disconnects reach it
 * inside the call. setRecords has to come before the first advertisement or link report, because
 * without records those feed nothing.
 */
#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Uuid;
namespace bt = platform::bluetooth;
namespace reg = platform::registry;

namespace {

// A property that is missing or is not a string leaves its key out, so the payload has three
// entries at least and five at most.
platform::Dictionary requestReportPayload(const reg::ZRMutableDevice& device, const std::string& requestType,
                                          double durationSeconds, std::uint32_t responseCode) {
  platform::Dictionary payload;
  auto build = device.property(reg::ZRDevicePropertySystemBuildVersion);
  if (build.hasValue() && build.value()->isString()) payload.set("kivraBuild", *build.value());
  auto hardware = device.property(reg::ZRDevicePropertyHWModelString);
  if (hardware.hasValue() && hardware.value()->isString()) payload.set("kivraHardware", *hardware.value());
  payload.set("requestType", platform::Value(requestType));
  double nanoseconds = durationSeconds * 1'000'000'000.0;
  std::uint64_t duration = 0;
  // NaN fails both tests and stays 0; a duration beyond the range is clamped, not wrapped.
  if (nanoseconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    duration = std::numeric_limits<std::uint64_t>::max();
  } else if (nanoseconds > 0) {
    // Only values above 0 and below 2^64 get here, since the 64-bit maximum rounds up to 2^64 as a
    // double; converting anything outside the range would be undefined. The fraction is cut off:
    // 1.5 seconds gives 1500000000, and 0.4 nanoseconds gives 0.
    duration = static_cast<std::uint64_t>(nanoseconds);
  }
  payload.set("requestDuration", platform::Value(static_cast<unsigned long long>(duration)));
  payload.set("requestResponseCode", platform::Value(static_cast<unsigned>(responseCode)));
  return payload;
}

}  // namespace

// Instances have to be owned by a shared_ptr, because registerRequests relies on weak_from_this,
// which is empty for any other object.
std::shared_ptr<ZRBluetoothEvents> ZRBluetoothEvents::create(const std::shared_ptr<ZRDaemonContext>& context,
                                                             std::shared_ptr<ZRDiscovery> discovery) {
  return std::make_shared<ZRBluetoothEvents>(Private{}, context, std::move(discovery));
}

// The context must not be null here, as its queue is read at once. The queue is held strongly and
// so stays usable after the context is gone.
ZRBluetoothEvents::ZRBluetoothEvents(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                     std::shared_ptr<ZRDiscovery> discovery)
    : context_(context), queue_(context->queue), discovery_(std::move(discovery)) {}

// ---- Bluetooth state ----------------------------------------------------------------------

void ZRBluetoothEvents::updateFromBTState() {
  auto context = context_.lock();
  if (!context) return;
  ZRDaemonLog().debug("updateFromBTState");
  // Without a Bluetooth bring-up the state counts as 0, which takes the same path as a stack that
  // is off and clears the records.
  updateFromBTState(context->seams.bluetooth ? context->seams.bluetooth->managerState() : 0);
}

// The two tests overlap: state 5 is reachable and powered, state 4 is reachable but not powered,
// so it runs the waiting blocks and then takes the off path, and state 0 takes the off path alone.
void ZRBluetoothEvents::updateFromBTState(std::int64_t state) {
  auto context = context_.lock();
  if (!context) return;
  bool reachable = isBluetoothConnected(state);
  bool powered = isBluetoothPoweredOn(state);
  ZRDaemonLog().log("connected=%@ poweredOn=%@", reachable, powered);

  if (reachable && context->seams.bluetooth) context->seams.bluetooth->runBluetoothInitBlocks();

  auto machine = context->seams.activeMachine;
  ZRStateMachineState* machineState = machine ? machine->state() : nullptr;
  auto records = records_.lock();
  if (!powered) {
    // Records are built afresh when Bluetooth comes back; the records forget their peers
    // and the repeat filter together.
    if (records) records->clearForBluetoothOff();
    if (machineState && machineState->isBluetoothOn()) {
      // The record changes before the event is fed, so the machine's handlers already read the new
      // value and a report made while they run does not feed the event twice. A state pointer
      // implies a machine, so machine needs no check of its own.
      machineState->setIsBluetoothOn(false);
      machine->processEvent(kZRBluetoothOffEvent);
    }
    // Leaves before the restart below, so no scan is queued while Bluetooth is off.
    return;
  }
  if (machineState && !machineState->isBluetoothOn()) {
    machineState->setIsBluetoothOn(true);
    machine->processEvent(kZRBluetoothOnEvent);
  }
  // ZRDiscovery drops this flag only in forceEndDiscovery, so a discovery that was running when
  // power went and was not ended since is picked up again here. The check follows the
  // "bluetoothOn" event and therefore sees what the machine did in response.
  if (discovery_ && discovery_->bluetoothIsScanning()) {
    std::weak_ptr<ZRDiscovery> weak = discovery_;
    // beginDiscovery stores whatever target it is given, so the present one has to be passed back;
    // a null here would turn the search for one device into an open discovery.
    auto target = records ? records->bluetoothIsScanningToMatchThisDevice() : nullptr;
    queue_->async([weak, target] {
      if (auto discovery = weak.lock()) discovery->beginDiscovery(true, target);
    });
  }
}

// ---- Events -------------------------------------------------------------------------------

void ZRBluetoothEvents::processEvent(const std::string& event) {
  std::weak_ptr<ZRDaemonContext> weak = context_;
  // The event text is captured by copy, since the caller's string may be gone when the block runs.
  // With no context or no machine by then, the event is dropped silently.
  queue_->async([weak, event] {
    auto context = weak.lock();
    auto machine = context ? context->seams.activeMachine : nullptr;
    if (machine) machine->processEvent(event);
  });
}

// ---- Discovery and links ------------------------------------------------------------------

void ZRBluetoothEvents::bluetoothCentralDidDiscoverPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                              const platform::Dictionary& advertisementData,
                                                              std::int64_t rssi) {
  auto context = context_.lock();
  auto records = records_.lock();
  if (!context || !records || !peripheral) return;
  auto pairingID = records->createDeviceFromBluetoothDiscoveryWithAdvertisementData(
      advertisementData, ZRBluetoothPeer{peripheral->identifier(), peripheral}, rssi);
  // A client's open discovery only builds records.
  if (!pairingID || !records->bluetoothIsScanningToMatchThisDevice()) return;
  std::weak_ptr<ZRDaemonContext> weak = context_;
  Uuid discovered = *pairingID;
  queue_->async([weak, discovered] {
    auto context = weak.lock();
    auto machine = context ? context->seams.activeMachine : nullptr;
    if (!machine) return;
    // The ID has to be stored before the event, so that the machine's handlers can read it. Doing
    // both in one block keeps them paired: with devices A and B queued in turn, the event for A
    // runs with A's ID and only then does B's ID replace it.
    if (auto state = machine->state()) state->setBluetoothDiscoveryDeviceID(discovered);
    machine->processEvent(kZRDeviceDiscoveredEvent);
  });
}

// The comparison goes by pairing ID and not by peripheral object, so another object with the same
// identifier still counts as the device.
bool ZRBluetoothEvents::isDeviceBeingPaired(const ZRDaemonContext& context, const bt::SJPeripheral& peripheral) const {
  auto machine = context.seams.activeMachine;
  auto state = machine ? machine->state() : nullptr;
  auto records = records_.lock();
  if (!state || !state->deviceID() || !records) return false;
  auto pairingID = records->pairingIDForBluetoothID(peripheral.identifier());
  return pairingID && *pairingID == *state->deviceID();
}

void ZRBluetoothEvents::bluetoothCentralDidConnectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  auto context = context_.lock();
  if (!context || !peripheral) return;
  auto machine = context->seams.activeMachine;
  auto state = machine ? machine->state() : nullptr;
  ZRDaemonLog().log("Received centralManager:didConnectPeripheral:%{public}@ stateMachineState:%{public}@",
                    peripheral->identifier(), state ? state->stateNameForLog() : std::string("(null)"));
  if (!isDeviceBeingPaired(*context, *peripheral)) {
    ZRDaemonLog().log("unexpected device %{public}@ ignoring", peripheral->identifier());
    // Only the event is withheld; the link itself is left as it is.
    return;
  }
  processEvent(kZRBluetoothConnectEvent);
}

void ZRBluetoothEvents::bluetoothCentralDidDisconnectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                                const std::optional<platform::Error>&) {
  auto context = context_.lock();
  if (!context || !peripheral) return;
  if (!isDeviceBeingPaired(*context, *peripheral)) return;
  // Unlike a connect, the loss is handed over inside this call, ahead of anything still waiting on
  // queue_. The error is not looked at, so every kind of disconnect feeds the same event.
  if (auto machine = context->seams.activeMachine) machine->processEvent(kZRBluetoothDisconnectEvent);
}

// ---- Server request report ----------------------------------------------------------------

void ZRBluetoothEvents::hlnSubmitServerRequestReport(const std::string& requestType, double durationSeconds,
                                                     std::uint32_t errorCode, const std::function<void()>& reply) {
  auto context = context_.lock();
  auto collection = context ? context->deviceCollection() : nullptr;
  auto device = collection ? collection->activeDevice() : nullptr;
  if (device) {
    ZRDaemonLog().log("Submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d",
                      requestType, durationSeconds, errorCode);
    // The device is read here, on the registry daemon queue; the background block carries only the
    // finished dictionary and never touches the record.
    auto payload = requestReportPayload(*device, requestType, durationSeconds, errorCode);
    platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([payload = std::move(payload)] {
      platform::metrics::submitEvent(kZRRequestReportMetric, payload);
    });
  } else {
    ZRDaemonLog().error(
        "No active device, not submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d",
        requestType, durationSeconds, errorCode);
  }
  // Answers once the metric is queued or dropped, so a reply does not tell that it was submitted.
  // The check is needed because calling an empty std::function throws.
  if (reply) reply();
}

void ZRBluetoothEvents::registerRequests(ZRServiceTable& table) {
  // The table keeps the handler, so a strong pointer in it would keep this object alive as long as
  // the table.
  std::weak_ptr<ZRBluetoothEvents> weak = weak_from_this();
  // (request type, duration in seconds, response code)
  using Private = platform::registry::ZRPrivateService;
  table.on(
      Private::kSubmitServerRequestReport,
      [weak](const ZRRequestFor<Private::kSubmitServerRequestReport>& request, std::string type,
             platform::registry::ZRSeconds duration, platform::registry::ZRCount code) {
        auto self = weak.lock();
        if (!self) return request.unavailable();
        // A code that does not fit 32 bits is not a response code the metric can carry,
        // so it is clamped rather than wrapped.
        auto errorCode = static_cast<std::uint32_t>(std::min<std::uint64_t>(code.value, UINT32_MAX));
        // A code of 4294967296 arrives here as 4294967295, where wrapping would have made it 0.
        // The request is captured by copy, so the reply does not depend on the handler's own
        // reference.
        self->hlnSubmitServerRequestReport(type, duration.value, errorCode, [request] { request.reply(); });
      });
}

}  // namespace quellind
