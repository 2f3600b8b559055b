#include "daemons/registry/core/properties/ZRPeerRequestHandler.h"

#include <cstdint>

#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/base/UserDefaults.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

namespace {

platform::log::Logger& peerRequestLog() { return reg::ZRDaemonLog(); }

constexpr auto kVersionAbsent = static_cast<std::uint64_t>(platform::messaging::kRVXVersionAbsent);

bool present(std::uint64_t version) { return version != kVersionAbsent; }

// The messaging service reports 0 when it does not know a compatibility bound; the
// pairing protocol version stands in then.
std::optional<std::uint64_t> versionOrProtocolVersion(std::uint64_t version, const ZRImmutableRVXDevice& device) {
  if (!present(version)) return std::nullopt;
  if (version != 0) return version;
  if (present(device.pairingProtocolVersion())) return device.pairingProtocolVersion();
  return std::nullopt;
}

std::string uuidText(const std::optional<Uuid>& uuid) { return uuid ? uuid->string() : std::string("(none)"); }

}  // namespace

class PeerPairingView final : public ZRPeerPairingState {
 public:
  explicit PeerPairingView(std::shared_ptr<ZRActiveMachine> machine) : machine_(std::move(machine)) {}
  bool isPaired() const override { return state().isPaired(); }
  std::optional<std::string> advertisedName() const override { return state().advertisedName(); }
  bool hasPairingError() const override { return state().pairingError().has_value(); }
  void setPairingError(const platform::Error& error) override { state().setPairingError(error); }
  void setPairingReportErrorForRemoteError(std::int64_t code, const std::optional<std::string>& reason) override {
    state().setPairingReportErrorForRemoteError(code, reason);
  }
  void setRemoteDeviceBuild(const std::string& build) override { state().setRemoteDeviceBuild(build); }

 private:
  ZRStateMachineState& state() const { return *machine_->state(); }
  std::shared_ptr<ZRActiveMachine> machine_;
};

std::shared_ptr<ZRPeerPairingState> ZRPeerPairingViewOf(const std::shared_ptr<ZRActiveMachine>& machine) {
  if (!machine || !machine->state()) return nullptr;
  return std::make_shared<PeerPairingView>(machine);
}

ZRPeerRequestHandler::ZRPeerRequestHandler(std::shared_ptr<ZRPropertyExchange> exchange,
                                           std::shared_ptr<ZRLocalPropertySource> localProperties,
                                           std::shared_ptr<ZRPropertyLink> link,
                                           const std::shared_ptr<ZRDaemonContext>& context,
                                           std::weak_ptr<ZRPeerRequestDelegate> delegate, ZRPeerPairingStateOf stateOf)
    : exchange_(std::move(exchange)),
      localProperties_(std::move(localProperties)),
      link_(std::move(link)),
      context_(context),
      delegate_(std::move(delegate)),
      stateOf_(std::move(stateOf)) {}

std::shared_ptr<reg::ZRMutableDeviceCollection> ZRPeerRequestHandler::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

std::shared_ptr<ZRPeerPairingState> ZRPeerRequestHandler::activeState() const {
  auto context = context_.lock();
  return context && stateOf_ ? stateOf_(context->activeMachine()) : nullptr;
}

bool ZRPeerRequestHandler::isOldBuild(const std::string& build) {
  for (const char* prefix : {"12S", "13S", "13V"}) {
    if (build.starts_with(prefix)) return true;
  }
  return false;
}

std::shared_ptr<reg::ZRMutableDevice> ZRPeerRequestHandler::deviceFromRVXBTUUID(
    const std::optional<Uuid>& btUUID) const {
  auto collection = deviceCollection();
  if (!collection) return nullptr;
  if (!btUUID) {
    peerRequestLog().log("The message has no originator; assuming the active device");
    return collection->activeDevice();
  }
  for (const Uuid& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    if (record && record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid() == btUUID) {
      return record;
    }
  }
  return nullptr;
}

std::shared_ptr<reg::ZRMutableDevice> ZRPeerRequestHandler::activeDeviceForSender(
    const std::optional<Uuid>& fromRVXBTUUID, const char* what) const {
  if (!fromRVXBTUUID) {
    peerRequestLog().error("%{public}s without an originator; dropped", what);
    return nullptr;
  }
  auto record = deviceFromRVXBTUUID(fromRVXBTUUID);
  if (!record) {
    peerRequestLog().error("%{public}s received from unknown remote device BTUUID %{public}@; dropped", what,
                fromRVXBTUUID->string());
    return nullptr;
  }
  auto collection = deviceCollection();
  auto activeID = collection ? collection->activeDeviceID() : std::nullopt;
  if (!activeID || record->pairingID() != activeID) {
    peerRequestLog().error("%{public}s received from BTUUID %{public}@, which is not the active device; dropped", what,
                fromRVXBTUUID->string());
    return nullptr;
  }
  return record;
}

void ZRPeerRequestHandler::updatePairedDevicePropertiesFromRVXDevice(const ZRImmutableRVXDevice& device) {
  auto context = context_.lock();
  if (!context) return;
  auto record = deviceFromRVXBTUUID(device.nsuuid());
  if (!record) {
    peerRequestLog().error("No registry record for messaging device %{public}@; its description is not copied",
                uuidText(device.nsuuid()));
    return;
  }
  peerRequestLog().log("Messaging device: model %@, product %@ %@ (%@), name %@, colours %@/%@, versions %llu-%llu, protocol %llu",
            device.modelIdentifier(), device.productName(), device.productVersion(), device.productBuildVersion(),
            device.name(), device.deviceColor(), device.enclosureColor(), device.minCompatibilityVersion(),
            device.maxCompatibilityVersion(), device.pairingProtocolVersion());

  reg::ZRDevicePropertyDiffs diffs;
  auto set = [&diffs](const char* key, Value value) { diffs[key] = reg::ZRDevicePropertyDiffType::set(std::move(value)); };

  if (!device.productName().empty()) set(reg::ZRDevicePropertySystemName, device.productName());
  if (!device.productVersion().empty()) set(reg::ZRDevicePropertySystemVersion, device.productVersion());
  if (const std::string& build = device.productBuildVersion(); !build.empty()) {
    presentWatchWasUpdatedAlertForDevice(*record, build);
    set(reg::ZRDevicePropertySystemBuildVersion, build);
    if (auto state = activeState()) state->setRemoteDeviceBuild(build);
  }
  if (!device.deviceColor().empty()) set(reg::ZRDevicePropertyColor, device.deviceColor());
  if (!device.enclosureColor().empty()) set(reg::ZRDevicePropertyEnclosureColor, device.enclosureColor());

  if (device.nsuuid()) {
    auto cloudID = context->seams.links ? context->seams.links->cloudDeviceIdentifierForBTUUID(*device.nsuuid())
                                        : std::nullopt;
    auto store = context->secureProperties;
    if (cloudID && store) {
      const Value reference = record->property(reg::ZRDevicePropertyMigrationRVXCloudIdentifier).valueOrNull();
      if (store->securePropertyForValue(reference) != Value(*cloudID)) {
        if (auto id = store->storeSecureProperty(Value(*cloudID))) {
          set(reg::ZRDevicePropertyMigrationRVXCloudIdentifier, id->value());
        }
      }
    }
  }

  if (auto version = versionOrProtocolVersion(device.maxCompatibilityVersion(), device)) {
    const auto v = static_cast<std::int64_t>(*version);
    set(reg::ZRDevicePropertyPairingCompatibilityVersion, Value(v));
    set(reg::ZRDevicePropertyMaxPairingCompatibilityVersion, Value(v));
    // A marketing version recorded for another compatibility version no longer holds.
    auto stored = record->property(reg::ZRDevicePropertyMaxPairingCompatibilityVersion).value();
    if (stored && stored->asInt64() != v) diffs[reg::ZRDevicePropertyMarketingVersion] = reg::ZRDevicePropertyDiffType::remove();
  }
  if (auto minimum = versionOrProtocolVersion(device.minCompatibilityVersion(), device)) {
    set(reg::ZRDevicePropertyMinPairingCompatibilityVersion, Value(static_cast<std::int64_t>(*minimum)));
  }

  auto diff = reg::ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(diffs));
  peerRequestLog().error("Applying diff %@ from messaging device %{public}@ to %{public}@", diff->description(),
              uuidText(device.nsuuid()), uuidText(record->pairingID()));
  record->applyDiff(diff);
}

void ZRPeerRequestHandler::presentWatchWasUpdatedAlertForDevice(const reg::ZRMutableDevice& device,
                                                                const std::string& newBuildVersion) {
  auto context = context_.lock();
  if (!context) return;
  const auto stored = device.property(reg::ZRDevicePropertySystemBuildVersion);
  const std::string* oldBuild = stored.valueOrNull().asString();
  if (!oldBuild || !device.isPaired() || *oldBuild == newBuildVersion) return;

  // The face gallery is offered once per phone.
  auto& defaults = platform::UserDefaults::shared();
  const char* alert = kZRPairedWatchWasUpdatedAlert;
  if (!defaults.getAppBooleanValue(kHasAdvertisedFaceGalleryKey, kPreferencesDomain) && isOldBuild(*oldBuild) &&
      !isOldBuild(newBuildVersion)) {
    alert = kZRPairedWatchWasUpdatedCheckoutFaceGalleryAlert;
    (void)defaults.setAppValue(kHasAdvertisedFaceGalleryKey, Value(true), kPreferencesDomain);
    (void)defaults.synchronize(kPreferencesDomain);
  }
  // The repeating alert starts afresh and is shown when due.
  if (auto engine = context->seams.alertEngine) {
    engine->resetState(alert);
    engine->setEnabled(true, alert);
    engine->presentDueAlerts();
  }
}

void ZRPeerRequestHandler::receivedUnpairRequest(const ZRWillUnpairRequest& request,
                                                 const ZRRemoteObjectMessagePtr& requestIdentifier,
                                                 const std::optional<Uuid>& fromRVXBTUUID) {
  // Unpairing erases the watch: only the device of the active record may ask for it.
  if (!activeDeviceForSender(fromRVXBTUUID, "Unpair request")) return;
  auto delegate = delegate_.lock();
  auto state = delegate ? activeState() : nullptr;
  if (!state) return;

  bool obliterate = request.shouldObliterate;
  if (!obliterate && state->isPaired()) {
    peerRequestLog().log("Unpairing when already paired- forcing obliteration.");
    obliterate = true;
  }
  const auto advertisedName = state->advertisedName();
  peerRequestLog().log("Unpair request: obliterate %@, brick %@, advertised name %@, preserve eSIM %@", obliterate,
            request.shouldBrick, advertisedName, request.shouldPreserveESim);
  if (!request.advertisedName || request.advertisedName != advertisedName) {
    peerRequestLog().error("advertised name %{public}@ does not match current pairing", advertisedName);
    return;
  }
  auto context = context_.lock();
  auto manager = context ? context->activeRecoveryManager() : nullptr;
  if (!manager || !manager->containsSteps()) return;

  // The pending step is the one the run sends: what is set on it reaches the wrist device.
  if (auto step = manager->stepOfClass(kZRRecoveryStepRemoteUnpair)) {
    const auto* protobuf = requestIdentifier ? requestIdentifier->protobuf().get() : nullptr;
    auto responseID = protobuf ? Uuid::parse(protobuf->context().outgoingResponseIdentifier) : std::nullopt;
    if (responseID) {
      step->setOption(kZRRemoteUnpairRequestIDOption, Value(*responseID));
    } else {
      peerRequestLog().error("The unpair request carries no response identifier; it will not be answered");
    }
    if (obliterate || request.shouldBrick) {
      step->setOption(kZRRemoteUnpairShouldObliterateOption, Value(true));
      if (request.shouldBrick) step->setOption(kZRRemoteUnpairShouldBrickOption, Value(true));
      if (request.shouldPreserveESim) step->setOption(kZRRemoteUnpairShouldPreserveESimOption, Value(true));
    }
  }
  manager->writeRecoveryDatabase();

  if (!state->isPaired() && !state->hasPairingError()) {
    if (request.pairingFailureCode) {
      peerRequestLog().error("pairing failure code returned from paired device: %ld/%{public}@", *request.pairingFailureCode,
                  request.abortReason);
      state->setPairingReportErrorForRemoteError(*request.pairingFailureCode, request.abortReason);
    }
    state->setPairingError(reg::zrGetPairingError(kZRPairingErrorRemoteUnpairDuringPairing));
  }
  peerRequestLog().log("The messaging unpair message triggered an enhanced recovery");
  delegate->startRecovery();
}

void ZRPeerRequestHandler::receivedPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                                                   const std::optional<Uuid>& fromRVXBTUUID) {
  auto record = activeDeviceForSender(fromRVXBTUUID, "Property update");
  if (!record) return;
  auto pairingID = record->pairingID();
  if (!pairingID) return;
  std::weak_ptr<ZRPeerRequestDelegate> weak = delegate_;
  std::weak_ptr<ZRDaemonContext> weakContext = context_;
  exchange_->enqueueReceivedProperties(*pairingID, properties, [weak, weakContext, isAllProperties] {
    if (!isAllProperties) {
      peerRequestLog().log("Partial property update received from remote device");
      return;
    }
    peerRequestLog().log("Full set of properties received from remote device");
    auto delegate = weak.lock();
    auto context = weakContext.lock();
    if (!delegate || !context) return;
    peerRequestLog().log("Trace point 0x%x", kZRFullPropertiesReceivedTracePoint);
    if (context->seams.coordinator) context->seams.coordinator->propertiesReceived();
    if (context->seams.migrationMessages) context->seams.migrationMessages->propertiesReceived();
    ZRPostEventToActiveMachine(context, kZRInitialPropertiesReceivedEvent);
  });
}

void ZRPeerRequestHandler::receivedPropertyRequest(const ZRRemoteObjectMessagePtr& requestIdentifier,
                                                   const std::optional<Uuid>& fromRVXBTUUID) {
  // The answer carries every local property: only the device of the active record gets it.
  if (!activeDeviceForSender(fromRVXBTUUID, "Property request")) return;
  peerRequestLog().log("Property request from %{public}@", uuidText(fromRVXBTUUID));
  link_->sendPropertyResponseWithTimeout(std::nullopt, localProperties_->properties(), requestIdentifier, {});
}

}  // namespace quellind
