#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"

#include <algorithm>
#include <utility>

#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/UserDefaults.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

namespace {

constexpr const char* kRemoteVersionsDomain = "com.orvek.rvx";
constexpr const char* kRemoteMinVersionKey = "pairedMinCompatibilityVersion";
constexpr const char* kRemoteMaxVersionKey = "pairedMaxCompatibilityVersion";

ZRCompatibilityState atLeastCheck(ZRCompatibilityState state) {
  return state == reg::ZRCompatibilityStateInvalid ? reg::ZRCompatibilityStateCheck : state;
}

std::uint64_t absentVersion() { return static_cast<std::uint64_t>(platform::messaging::kRVXVersionAbsent); }

// Holds the machine it was made for, so a view kept past a slot switch still speaks of the
// machine it was taken from.
class MachineView final : public ZRCompatibilityMachine {
 public:
  explicit MachineView(std::shared_ptr<ZRActiveMachine> machine) : machine_(std::move(machine)) {}
  bool invalidated() const override { return machine_->invalidated(); }
  bool isAlmostPaired() const override { return machine_->isAlmostPaired(); }
  std::optional<Uuid> deviceID() const override { return state().deviceID(); }
  bool isPaired() const override { return state().isPaired(); }
  bool shouldAllowConnectionDuringPairing() const override { return machine_->shouldAllowConnectionDuringPairing(); }
  ZRCompatibilityState compatibilityState() const override { return state().compatibilityState(); }
  std::int64_t remotePairingVersion() const override { return state().remotePairingVersion(); }
  ZRCompatibilityState lastCompatibilityStateSentToKivra() const override {
    return state().lastCompatibilityStateSentToKivra();
  }
  void setLastCompatibilityStateSentToKivra(ZRCompatibilityState s) override {
    state().setLastCompatibilityStateSentToKivra(s);
  }
  double lastCompatibilityStateDateSentToKivra() const override { return state().lastCompatibilityStateDateSentToKivra(); }
  void setLastCompatibilityStateDateSentToKivra(double seconds) override {
    state().setLastCompatibilityStateDateSentToKivra(seconds);
  }

 private:
  ZRStateMachineState& state() const { return *machine_->state(); }
  std::shared_ptr<ZRActiveMachine> machine_;
};

}  // namespace

ZRCompatibilityStateKeeper::ZRCompatibilityStateKeeper(const std::shared_ptr<ZRDaemonContext>& context,
                                                       std::shared_ptr<reg::ZRPairingCompatibilityVersionInfo> versions,
                                                       std::weak_ptr<ZRCompatibilityDelegate> delegate)
    : context_(context), queue_(context->queue), versions_(std::move(versions)), delegate_(std::move(delegate)) {}

std::shared_ptr<ZRCompatibilityMachine> ZRCompatibilityStateKeeper::activeMachine() const {
  auto context = context_.lock();
  std::shared_ptr<ZRActiveMachine> machine = context ? context->activeMachine() : nullptr;
  if (!machine || !machine->state()) return nullptr;
  return std::make_shared<MachineView>(machine);
}

std::shared_ptr<const reg::ZRMutableDeviceCollection> ZRCompatibilityStateKeeper::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

ZRCompatibilityStateKeeper::~ZRCompatibilityStateKeeper() {
  if (kivraSetCompatibilityStateTimer_) kivraSetCompatibilityStateTimer_->invalidate();
}

// ---- The states ------------------------------------------------------------------------------

ZRCompatibilityState ZRCompatibilityStateKeeper::compatibilityState() {
  queue_->assertCurrent();
  auto context = context_.lock();
  if (!context) return reg::ZRCompatibilityStateInvalid;
  const std::uint64_t status = context->statusCode();
  auto machine = activeMachine();
  const bool invalidated = !machine || machine->invalidated();
  const auto deviceID = machine ? machine->deviceID() : std::nullopt;
  if (status == ZRPairedDeviceRegistryStatusCodeUnpairing || status == ZRPairedDeviceRegistryStatusCodeSwitching ||
      invalidated || !deviceID) {
    ZRDaemonLog().log("Compatibility state is invalid: status code %llu, machine %p, invalidated %@, device %@", status,
                      static_cast<const void*>(machine.get()), invalidated, deviceID);
    return reg::ZRCompatibilityStateInvalid;
  }
  return atLeastCheck(machine->compatibilityState());
}

ZRCompatibilityState ZRCompatibilityStateKeeper::compatibilityStateWithRVXDevice(
    const std::shared_ptr<ZRImmutableRVXDevice>& device, bool /*shouldForce*/) {
  queue_->assertCurrent();
  if (!device) return reg::ZRCompatibilityStateInvalid;
  // A failed switch can leave the messaging service on another device than the registry's
  // active one: only the check messages may pass until they agree again.
  if (auto active = _activeDeviceBTRVXUUID(); active && device->nsuuid() != active) {
    ZRDaemonLog().log("Blocking traffic: messaging-service device %@ does not match the active device %@",
                      device->nsuuid(), *active);
    return reg::ZRCompatibilityStateCheck;
  }
  std::uint64_t version = device->maxCompatibilityVersion();
  if (version == absentVersion()) version = device->pairingProtocolVersion();
  if (version == absentVersion()) return reg::ZRCompatibilityStateInvalid;
  const auto minimum = static_cast<std::uint64_t>(minPairingCompatibilityVersion());
  const auto maximum = static_cast<std::uint64_t>(maxPairingCompatibilityVersion());
  if (version < minimum || version > maximum) return reg::ZRCompatibilityStateUpdate;
  return reg::ZRCompatibilityStateNormal;
}

ZRCompatibilityState ZRCompatibilityStateKeeper::combinedCompatibilityStateWithVersionCompatibilityState(
    ZRCompatibilityState versionState) {
  queue_->assertCurrent();
  auto machine = activeMachine();
  ZRCompatibilityState state = atLeastCheck(machine ? machine->compatibilityState() : reg::ZRCompatibilityStateInvalid);
  auto context = context_.lock();
  const auto recovery = context ? context->activeRecoveryManager() : nullptr;
  if (recovery && recovery->isRecoveryActive()) state = reg::ZRCompatibilityStateConfigure;
  return std::min(state, versionState);
}

std::optional<std::string> ZRCompatibilityStateKeeper::getCompatibilityStateString(std::uint64_t state) {
  switch (state) {
    case reg::ZRCompatibilityStateCheck: return kZRTrafficClassCheck;
    case reg::ZRCompatibilityStateUpdate: return kZRTrafficClassUpdate;
    case reg::ZRCompatibilityStateConfigure: return kZRTrafficClassConfigure;
    case reg::ZRCompatibilityStateNormal: return kZRTrafficClassAll;
    default: return std::nullopt;
  }
}

std::shared_ptr<ZRRemoteObjectTrafficClasses> ZRCompatibilityStateKeeper::trafficClassesWithCompatibilityState(
    std::uint64_t state) {
  auto classes = std::make_shared<ZRRemoteObjectTrafficClasses>();
  if (auto name = getCompatibilityStateString(state)) classes->trafficClasses.insert(*name);
  classes->shouldDropUnmatchingTraffic = state == reg::ZRCompatibilityStateUpdate;
  return classes;
}

// ---- Traffic classes -------------------------------------------------------------------------

void ZRCompatibilityStateKeeper::RVXSetTrafficMode() {
  queue_->assertCurrent();
  const auto& link = classDLink_;
  auto device = link ? link->defaultPairedDevice() : nullptr;
  if (!device) return;
  const auto versionState = compatibilityStateWithRVXDevice(device);
  const auto combined = combinedCompatibilityStateWithVersionCompatibilityState(versionState);
  ZRDaemonLog().log("RVXSetTrafficMode: version state %d, combined state %d", versionState, combined);
  link->updateTrafficClassesWithClasses(trafficClassesWithCompatibilityState(combined));
}

std::shared_ptr<ZRRemoteObjectTrafficClasses> ZRCompatibilityStateKeeper::remoteObjectNeedsTrafficClasses(
    const void* link, const std::shared_ptr<ZRImmutableRVXDevice>& device) {
  queue_->assertCurrent();
  if (!classDLink_ || !link || classDLink_->identity() != link) return nullptr;
  const auto versionState = compatibilityStateWithRVXDevice(device);
  const auto combined = combinedCompatibilityStateWithVersionCompatibilityState(versionState);
  ZRDaemonLog().log("remoteObjectNeedsTrafficClasses: version state %d, combined state %d", versionState, combined);
  auto classes = trafficClassesWithCompatibilityState(combined);
  // The sync notifier tells the messaging service its state again with the new classes.
  if (auto notifier = peers_.syncNotifier.lock()) notifier->refreshPrognelState();
  ZRDaemonLog().log("Traffic classes for the paired device: %{public}@", classes->trafficClasses);
  return classes;
}

// ---- Publishing ------------------------------------------------------------------------------

void ZRCompatibilityStateKeeper::notifyStateChanged() {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  auto context = context_.lock();
  if (!delegate || !context) return;
  delegate->saveZRState();
  RVXSetTrafficMode();
  const auto state = compatibilityState();
  const std::uint64_t status = context->statusCode();
  // Applied to the history's collection, so it is saved and broadcast as every diff is.
  auto collection = context->deviceCollection();
  if (auto activeID = collection ? collection->activeDeviceID() : std::nullopt) {
    reg::ZRDeviceDiffs devices;
    devices.emplace(*activeID, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToSetStatusCode(status, state)));
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  if (context->seams.syncAdvisor) context->seams.syncAdvisor->setCompatibilityState(state);
  updateLegacyPairingCompatibilityVersion();
}

void ZRCompatibilityStateKeeper::requestKivraTransitionToCompatibilityState(ZRCompatibilityState state) {
  queue_->assertCurrent();
  ZRDaemonLog().log("requestKivraTransitionToCompatibilityState: %d", state);
  if (state == reg::ZRCompatibilityStateInvalid) return;
  auto machine = activeMachine();
  if (!machine) {
    ZRDaemonLog().error("No state machine to record compatibility state %d in", state);
    return;
  }
  const double now = platform::Date::now().secondsSinceReferenceDate;
  const double lastDate = machine->lastCompatibilityStateDateSentToKivra();
  if (lastDate != 0 && now - lastDate <= kZRCompatibilityStateResendInterval &&
      state == machine->lastCompatibilityStateSentToKivra()) {
    ZRDaemonLog().log("Scheduling to send compatibility state %d", state);
    scheduleSendCompatibilityState();
    return;
  }
  machine->setLastCompatibilityStateSentToKivra(state);
  machine->setLastCompatibilityStateDateSentToKivra(now);
  sendPairingMode(state, "send");
  cancelSendCompatibilityState();
}

void ZRCompatibilityStateKeeper::requestKivraTransitionToCompatibilityState() {
  queue_->assertCurrent();
  auto machine = activeMachine();
  if (!machine) return;
  requestKivraTransitionToCompatibilityState(machine->compatibilityState());
}

void ZRCompatibilityStateKeeper::scheduleSendCompatibilityState() {
  queue_->assertCurrent();
  if (kivraSetCompatibilityStateTimer_) return;
  std::weak_ptr<ZRCompatibilityStateKeeper> weak = weak_from_this();
  auto timer = platform::dispatch::PersistentTimer::create(
      kZRCompatibilityStateResendInterval, kZRCompatibilityStateResendTimerIdentifier, [weak] {
        if (auto self = weak.lock()) self->_resendCompatibilityState();
      });
  timer->setMinimumEarlyFireProportion(1.0);
  timer->schedule(queue_);
  kivraSetCompatibilityStateTimer_ = std::move(timer);
}

void ZRCompatibilityStateKeeper::cancelSendCompatibilityState() {
  if (kivraSetCompatibilityStateTimer_) kivraSetCompatibilityStateTimer_->invalidate();
  kivraSetCompatibilityStateTimer_.reset();
}

void ZRCompatibilityStateKeeper::_resendCompatibilityState() {
  std::weak_ptr<ZRCompatibilityStateKeeper> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->cancelSendCompatibilityState();
    auto machine = self->activeMachine();
    if (!machine) return;
    if (auto last = machine->lastCompatibilityStateSentToKivra(); last != reg::ZRCompatibilityStateInvalid) {
      self->sendPairingMode(last, "resend");
    }
  });
}

void ZRCompatibilityStateKeeper::sendPairingMode(ZRCompatibilityState state, const char* why) {
  const auto& link = classDLink_;
  auto uuid = _activeDeviceBTRVXUUID();
  if (!link || !uuid) {
    ZRDaemonLog().error("Cannot %{public}s compatibility state %d: %{public}s", why, state,
                        link ? "the active device has no Bluetooth identifier" : "no class-D link");
    return;
  }
  link->sendPairingModeRequest(state, *uuid);
}

std::optional<Uuid> ZRCompatibilityStateKeeper::_activeDeviceBTRVXUUID() {
  auto collection = deviceCollection();
  auto active = collection ? collection->activeDevice() : nullptr;
  return active ? _rvxBTUUIDForDevice(*active) : std::nullopt;
}

std::optional<Uuid> ZRCompatibilityStateKeeper::_rvxBTUUIDForDevice(const reg::ZRMutableDevice& device) {
  auto value = device.property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull();
  return value.asUuid();
}

// ---- Election and recovery -------------------------------------------------------------------

void ZRCompatibilityStateKeeper::statusCodeManagerElectionOutcomeChanged(std::uint64_t statusCode) {
  queue_->assertCurrent();
  notifyStateChanged();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (statusCode == ZRPairedDeviceRegistryStatusCodeReady) {
    delegate->queueOnIdleSettleState();
  } else {
    delegate->holdNotIdleTransaction();
  }
}

void ZRCompatibilityStateKeeper::recoveryManagerActiveStateDidChange(bool active) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  if (!delegate || !active || delegate->hasRecoveryStatusCodeVote()) return;
  delegate->castRecoveryStatusCodeVote();
  delegate->dropPairingStatusCodeVoteAndTransaction();
}

// ---- Version mismatch ------------------------------------------------------------------------

bool ZRCompatibilityStateKeeper::isVersionMismatched() const {
  if (!versions_) return false;
  auto collection = deviceCollection();
  auto machine = activeMachine();
  return isVersionMismatched(*versions_, collection.get(), machine ? machine->remotePairingVersion() : 0);
}

bool ZRCompatibilityStateKeeper::isVersionMismatched(const reg::ZRPairingCompatibilityVersionInfo& versions,
                                                     const reg::ZRMutableDeviceCollection* collection,
                                                     std::int64_t remotePairingVersion) {
  std::size_t count = 0;
  if (collection) {
    for (const Uuid& pairingID : *collection) {
      auto record = (*collection)[pairingID];
      if (record && (record->isPaired() || record->isActive()) && !record->isArchived()) ++count;
    }
  }
  return remotePairingVersion > versions.maxPairingCompatibilityVersion() ||
         remotePairingVersion < versions.minPairingCompatibilityVersion() ||
         (remotePairingVersion < versions.minFlitoverCompatibilityVersion() && count > 1);
}

// ---- Overridden versions ---------------------------------------------------------------------

void ZRCompatibilityStateKeeper::logIfVersionsAreOverridden() const {
  using Versions = reg::ZRPairingCompatibilityVersionInfo;
  const auto& versions = versions_;
  if (versions && versions->isOverrideActive()) {
    ZRDaemonLog().error(
        "Local compatibility versions have been overridden via defaults at com.orvek.VeskRegistry. min: %lld->%lld  "
        "max: %lld->%lld  qsMin: %lld->%lld",
        static_cast<long long>(Versions::kDefaultMinPairingCompatibilityVersion),
        static_cast<long long>(versions->minPairingCompatibilityVersion()),
        static_cast<long long>(Versions::kDefaultMaxPairingCompatibilityVersion),
        static_cast<long long>(versions->maxPairingCompatibilityVersion()),
        static_cast<long long>(Versions::kDefaultMinFlitoverCompatibilityVersion),
        static_cast<long long>(versions->minFlitoverCompatibilityVersion()));
  }
  struct RemoteOverride {
    bool present = false;
    std::int64_t min = 0, max = 0;
  };
  // Read once per process.
  static const RemoteOverride remote = [] {
    auto& defaults = platform::UserDefaults::shared();
    RemoteOverride read;
    bool hasMin = false, hasMax = false;
    read.min = defaults.getAppIntegerValue(kRemoteMinVersionKey, kRemoteVersionsDomain, &hasMin);
    read.max = defaults.getAppIntegerValue(kRemoteMaxVersionKey, kRemoteVersionsDomain, &hasMax);
    read.present = hasMin || hasMax;
    return read;
  }();
  if (remote.present) {
    ZRDaemonLog().error(
        "Remote compatibility versions have been overridden via defaults at com.orvek.rvx. min: %lld  max: %lld. Look "
        "in logs to find the real remote versions.",
        static_cast<long long>(remote.min), static_cast<long long>(remote.max));
  }
}

// ---- Version-4 workaround --------------------------------------------------------------------

bool ZRCompatibilityStateKeeper::shouldVersion4CompatibilityBeEnabled() {
  auto machine = activeMachine();
  return machine && machine->remotePairingVersion() == kZRVersion4RemotePairingVersion;
}

bool ZRCompatibilityStateKeeper::version4CompatibilityWorkaround() {
  auto context = context_.lock();
  return context && ZRIsVersion4WorkaroundInForce(context->activeMachine());
}

std::int64_t ZRCompatibilityStateKeeper::version4CompatibilityWorkaroundVersion() {
  return version4CompatibilityWorkaround() ? 0 : reg::ZRPairingCompatibilityVersionInfo::kDefaultPairingCompatibilityVersion;
}

void ZRCompatibilityStateKeeper::updateLegacyPairingCompatibilityVersion() {
  versions_->setPairingCompatibilityVersion(version4CompatibilityWorkaroundVersion());
}

void ZRCompatibilityStateKeeper::registerRequests(ZRServiceTable& table) {
  std::weak_ptr<ZRCompatibilityStateKeeper> weak = weak_from_this();
  using P = platform::registry::ZRPublicService;
  table.on(P::kTriggerVersion4Workaround, [weak](const ZRRequestFor<P::kTriggerVersion4Workaround>&) {
    if (auto self = weak.lock()) self->hlnTriggerVersion4Workaround();
  });
}

void ZRCompatibilityStateKeeper::pushVersion4CompatibilityMessageIfNeeded() {
  queue_->assertCurrent();
  updateLegacyPairingCompatibilityVersion();
  if (!version4CompatibilityWorkaround()) return;
  std::weak_ptr<ZRCompatibilityStateKeeper> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    auto exchange = self ? self->peers_.propertyExchange.lock() : nullptr;
    if (!exchange) return;
    registry::protocol::ZRPropertyDictionary properties;
    properties.emplace(reg::ZRDevicePropertyPairingCompatibilityVersion,
                       registry::protocol::ZRPropertyNumber::int64(self->maxPairingCompatibilityVersion()));
    exchange->rvxSendProperties(properties, false);
  });
}

}  // namespace quellind
