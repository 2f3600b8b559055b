#include "daemons/registry/coordinator/ZRTarnwick.h"
#include "daemons/registry/coordinator/ZRPairingCoordinatorFactory.h"

#include <algorithm>
#include <cstdio>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bluetooth/Types.h"
#include "platform/notify/Notify.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
using platform::registry::ZRDaemonLog;
using platform::registry::zrGetPairingError;

namespace {

constexpr std::uint8_t kRecordMagic[4] = {'V', 'E', 'S', 'K'};

const char* modeEventName(std::uint64_t mode) {
  switch (mode) {
    case kZRTarnwickModeOOBDiscover: return "HLNCompanionOOBPairRequest";
    case kZRTarnwickModePasscodeDiscover: return "HLNCompanionPasscodePairRequest";
    case kZRTarnwickModeOOBAdvertise: return "HLNKivraOOBPairRequest";
    case kZRTarnwickModePasscodeAdvertise: return "HLNKivraPasscodePairRequest";
    default: return nullptr;
  }
}

bool isPairingMode(std::uint64_t mode) { return mode >= kZRTarnwickModeOOBDiscover && mode <= kZRTarnwickModePasscodeAdvertise; }
// The phone scans for the wrist device (or has no pairing yet), rather than advertising.
bool isDiscoverMode(std::uint64_t mode) { return mode <= kZRTarnwickModePasscodeDiscover; }
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

Data ZRDataFromPairingStrategy(std::uint64_t strategy, std::uint64_t style) {
  Data data(std::begin(kRecordMagic), std::end(kRecordMagic));
  data.push_back(static_cast<std::uint8_t>(strategy & 0xFF));
  data.push_back(static_cast<std::uint8_t>(style & 0xFF));
  return data;
}

std::uint64_t ZRPairingStrategyFromData(const Data& data, std::uint64_t* style) {
  if (data.size() != 6 || !std::equal(std::begin(kRecordMagic), std::end(kRecordMagic), data.begin())) return 0;
  if (style) *style = (data[5] == 1 || data[5] == 2) ? data[5] : 0;
  return (data[4] == 1 || data[4] == 2) ? data[4] : 0;
}

std::optional<std::string> ZRStringFromPairingStrategy(std::uint64_t strategy) {
  switch (strategy) {
    case ZRPairingStrategyUnknown: return "ZRPairingStrategyUnknown";
    case ZRPairingStrategySimultaneous: return "ZRPairingStrategySimultaneous";
    case ZRPairingStrategySequential: return "ZRPairingStrategySequential";
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> ZRAdvertisingVersionFromAdvertisedName(const std::string& name) {
  // A wrist device ends its advertised name with "-v" and one digit of advertising version.
  if (name.size() < 3) return std::nullopt;
  const auto tail = name.substr(name.size() - 3);
  if (tail[0] != '-' || tail[1] != 'v' || tail[2] < '0' || tail[2] > '9') return std::nullopt;
  return tail[2] - '0';
}

static std::uint64_t pairingStrategyFromAdvertisedName(const std::string& name) {
  auto version = ZRAdvertisingVersionFromAdvertisedName(name);
  ZRDaemonLog().log("ZRAdvertisingInfoFromPayload pulled %@ out of %@",
                    version ? std::to_string(*version) : std::string("nothing"), name);
  if (version == 1) return ZRPairingStrategySimultaneous;
  if (version == 2) return ZRPairingStrategySequential;
  return ZRPairingStrategyUnknown;
}

// ---- Creation and binding ----

std::shared_ptr<ZRTarnwick> ZRTarnwick::initWithFactory(std::shared_ptr<KXFactory> factory,
                                                        std::shared_ptr<ZRRVXLocalPairingService> rvx,
                                                        ZRNotificationPoster poster) {
  if (!poster) poster = [](const std::string& name) { platform::notify::post(name); };
  auto self = std::make_shared<ZRTarnwick>(Private{}, std::move(factory), std::move(rvx), std::move(poster));
  KXFactory::queue()->async([self] { self->update(); });
  return self;
}

ZRTarnwick::ZRTarnwick(Private, std::shared_ptr<KXFactory> factory, std::shared_ptr<ZRRVXLocalPairingService> rvx,
                       ZRNotificationPoster poster)
    : factory_(std::move(factory)), rvx_(std::move(rvx)), poster_(std::move(poster)) {}

namespace {
ZRKXDevice reportedDevice(const KXDevice& device) {
  return ZRKXDevice{device.name(), device.uuid(), device.btAddress()};
}
}  // namespace

void ZRTarnwick::resetWithMachine(const std::shared_ptr<ZRActiveMachine>& machine) {
  ZRDaemonLog().log("Tarnwick: resetWithMachine (%s)", machine ? "machine" : "nil");
  // A pairing machine hands itself over; any other leaves the coordinator driving none.
  machine_.reset();
  if (machine) machine->handToPairingDriver(*this);
  setPairingMode(kZRTarnwickModeIdle);
}

void ZRTarnwick::drivePairingMachine(const std::shared_ptr<pairing::ZRStateMachine>& machine) { machine_ = machine; }

pairing::ZRStateMachineState* ZRTarnwick::state() const { return machine_ ? machine_->record().get() : nullptr; }

std::optional<Uuid> ZRTarnwick::zrDeviceUUID() const {
  auto* s = state();
  return s ? s->deviceID() : std::nullopt;
}
std::optional<std::string> ZRTarnwick::advertisedName() const {
  auto* s = state();
  return s ? s->advertisedName() : std::nullopt;
}
std::optional<Data> ZRTarnwick::oobKey() const {
  auto* s = state();
  return s ? s->operationOOBKey() : std::nullopt;
}
void ZRTarnwick::setAdvertisedName(const std::string& name) {
  if (auto* s = state()) s->setAdvertisedName(name);
  update();
}
void ZRTarnwick::setOobKey(std::optional<Data> key) {
  if (auto* s = state()) s->setOperationOOBKey(std::move(key));
  update();
}
void ZRTarnwick::setZrDeviceUUID(std::optional<Uuid> id) {
  if (auto* s = state()) s->setDeviceID(id);
}

void ZRTarnwick::mapBluetoothID(const Uuid& bluetoothID) {
  auto d = delegate();
  if (d && zrDeviceUUID()) d->setPairingID(*zrDeviceUUID(), bluetoothID);
}

std::shared_ptr<ZRDiscovery> ZRTarnwick::discovery() const {
  return peers().discovery.lock();
}

std::shared_ptr<ZRDeviceRecords> ZRTarnwick::records() const {
  return peers().records.lock();
}

std::optional<Uuid> ZRTarnwick::pairedPairingIDForBluetoothID(const Uuid& bluetoothID) const {
  auto daemon = daemonContext();
  auto collection = daemon ? daemon->deviceCollection() : nullptr;
  if (!collection) return std::nullopt;
  for (const Uuid& pairingID : *collection) {
    auto device = (*collection)[pairingID];
    if (!device || !device->isPaired()) continue;
    auto identifier = device->property(platform::registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    if (identifier && *identifier == bluetoothID) return pairingID;
  }
  return std::nullopt;
}

void ZRTarnwick::unpairDuplicateDevice(const Uuid& pairingID) {
  ZRDaemonLog().log("unpairZRDeviceWithDeviceID: unpairing duplicate device %@", pairingID.string());
  auto daemon = daemonContext();
  if (!daemon || !daemon->seams.unpairFlows) return;
  // Later: the flows take it at the next settle, not in the middle of this pairing.
  daemon->seams.unpairFlows->unpairDevices({pairingID}, kUnpairReasonNone, true);
}

std::string ZRTarnwick::stateDirectory() const {
  return daemonContext() ? peers().stateDirectory.string() : std::string();
}

void ZRTarnwick::addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) {
  auto daemon = daemonContext();
  if (!daemon || !step) return;
  if (auto manager = daemon->activeRecoveryManager()) manager->addRecoveryStep(step);
}

// ---- Requests ----

void ZRTarnwick::discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const Data& key) {
  if (!pairers_.empty()) return;
  setPairingStrategy(pairingStrategyFromAdvertisedName(name), ZRPairingStyleOOB);
  setAdvertisedName(name);
  setPairingMode(kZRTarnwickModeOOBDiscover);
  setOobKey(key);
}

void ZRTarnwick::discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const Uuid& pairingID) {
  if (!pairers_.empty()) return;
  setPairingStrategy(pairingStrategyFromAdvertisedName(name), ZRPairingStylePasscode);
  setZrDeviceUUID(pairingID);
  setAdvertisedName(name);
  setPairingMode(kZRTarnwickModePasscodeDiscover);
}

void ZRTarnwick::advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                                    std::function<void()> getStartedBlock) {
  if (getStartedBlock) startupBlocks_.push_back(std::move(getStartedBlock));
  const auto requested = static_cast<std::uint64_t>(mode);
  if (pairers_.empty() && (requested == kZRTarnwickModeOOBAdvertise || requested == kZRTarnwickModePasscodeAdvertise)) {
    setPairingStrategy(ZRPairingStrategySimultaneous,
                       requested == kZRTarnwickModeOOBAdvertise ? ZRPairingStyleOOB : ZRPairingStylePasscode);
    setAdvertisedName(name);
    setPairingMode(requested);
  }
  update();
}

// ---- Progress ----

void ZRTarnwick::accountAndDeviceReady() {
  auto* s = state();
  if (!s || s->RVXAccountAndDevicePresent()) return;
  s->setRVXAccountAndDevicePresent(true);
  finalizeIfReady("accountAndDeviceReady");
}

void ZRTarnwick::propertiesReceived() {
  auto* s = state();
  if (!s || s->isInitialPropertiesReceived()) return;
  s->setIsInitialPropertiesReceived(true);
  finalizeIfReady("propertiesReceived");
}

void ZRTarnwick::finalizeIfReady(const char* reporter) {
  if (isReady()) {
    ZRDaemonLog().log("Tarnwick: %{public}s- ready, finalizing BT/RVX pairing", reporter);
    setPairingMode(kZRTarnwickModeEnded);
  } else {
    ZRDaemonLog().log("Tarnwick: %{public}s- not ready yet", reporter);
  }
}

void ZRTarnwick::bluetoothPaired(const Uuid& bluetoothID) {
  auto* s = state();
  if (!s || s->isBluetoothPairComplete()) return;
  s->setIsBluetoothPairComplete(true);
  pairedBTDeviceUUID_ = bluetoothID;
  if (discoverer_) {
    discoverer_.reset();
    factory_->setDiscovererDeviceUUIDs(std::vector<Uuid>{bluetoothID});
  }
  if (isReady()) setPairingMode(kZRTarnwickModeEnded);
}

bool ZRTarnwick::hasStartedPairing() const {
  auto* s = state();
  return s && (s->RVXAccountAndDevicePresent() || s->isBluetoothPairComplete() || s->isInitialPropertiesReceived());
}

bool ZRTarnwick::isReady() const {
  auto* s = state();
  if (!s) return false;
  ZRDaemonLog().debug("Tarnwick: BT:%@ RVX:%@ IPE:%@", yesNo(s->isBluetoothPairComplete()),
                      yesNo(s->RVXAccountAndDevicePresent()), yesNo(s->isInitialPropertiesReceived()));
  return s->isBluetoothPairComplete() && s->RVXAccountAndDevicePresent() && s->isInitialPropertiesReceived();
}

void ZRTarnwick::setPairingMode(std::uint64_t mode) {
  nextPairingMode_ = mode;
  update();
}

void ZRTarnwick::setPairingStrategy(std::uint64_t strategy, std::uint64_t style) {
  if (strategy != pairingStrategy_) {
    ZRDaemonLog().log("Switching to pairing strategy %@", ZRStringFromPairingStrategy(strategy).value_or("(none)"));
    pairingStrategy_ = strategy;
  }
  pairingStyle_ = style;
  update();
}

// ---- The update pass ----

void ZRTarnwick::update() {
  if (pairingMode_ != nextPairingMode_) enterMode(nextPairingMode_);
  const auto name = advertisedName();
  if (isPairingMode(pairingMode_) && name && !hasStartedPairing()) setUpBluetooth();
  if (isPairingMode(pairingMode_)) {
    if (!pairers_.empty()) {
      setStateMachineStateTo("completeBTRVXPairing");
    } else {
      setStateMachineStateTo(isDiscoverMode(pairingMode_) ? "bluetoothDiscovering" : "bluetoothAdvertising");
    }
  }
  if (discoverer_) {
    for (auto& [uuid, device] : discoverer_->devices()) device->setEnableOOBPairing(pairingMode_ == kZRTarnwickModeOOBDiscover);
  }
  factory_->setAdvertisingName(isPairingMode(pairingMode_) ? name : std::nullopt);
  const bool outOfBand = pairingMode_ == kZRTarnwickModeOOBDiscover || pairingMode_ == kZRTarnwickModeOOBAdvertise;
  const bool initComplete = (outOfBand && oobKey()) || (pairingMode_ == kZRTarnwickModePasscodeDiscover && discoverer_) ||
                            (pairingMode_ == kZRTarnwickModePasscodeAdvertise && advertiser_) || failure_;
  if (initComplete && !startupBlocks_.empty()) runStartupBlocks("Tarnwick: Init complete calling pending blocks");
}

void ZRTarnwick::enterMode(std::uint64_t mode) {
  pairingMode_ = mode;
  ZRDaemonLog().log("Tarnwick: Pairing mode changed to %d", static_cast<std::int64_t>(mode));
  if (isPairingMode(mode)) {
    if (auto* s = state()) {
      s->setPairingStartEventName(std::string(modeEventName(mode)));
      if (auto& report = s->report()) {
        const bool passcode = mode == kZRTarnwickModePasscodeDiscover || mode == kZRTarnwickModePasscodeAdvertise;
        report->setPairingType(passcode ? kZRPairingReportAttemptTypePIN : kZRPairingReportAttemptTypeMagic);
      }
    }
    return;
  }
  endPairing(mode);
}

void ZRTarnwick::endPairing(std::uint64_t mode) {
  bool activated = false;
  auto d = delegate();
  if (mode == kZRTarnwickModeEnded) {
    auto* s = state();
    const auto id = zrDeviceUUID();
    if (id && isReady() && s && !s->pairingError()) {
      if (auto r = records()) r->activateDevice(*id);
      activated = true;
    } else {
      ZRDaemonLog().log("Tarnwick: Not activating because %@ %@ %@ recovering...", static_cast<std::int64_t>(mode),
                        id ? id->string() : std::string("(none)"), yesNo(isReady()));
      if (d) d->startRecovery();
    }
  }
  invalidateTimer();
  if (auto* s = state()) {
    s->setPairingStartEventName(std::nullopt);
    s->setIsBluetoothPairComplete(false);
  }
  didSetPairingStrategy_.clear();
  dismissBluetoothAlert();
  advertiser_.reset();
  pipe_.reset();
  discoverer_.reset();
  unpairer_.reset();
  generator_.reset();
  pairedBTDeviceUUID_.reset();
  concurrentPipeFactory_.reset();
  concurrentEndpointHandedOut_ = false;
  if (pushCharacteristicAdded_) {
    factory_->removeAdvertisedCharacteristic(kKXPushCharacteristicUUID);
    pushCharacteristicAdded_ = false;
  }
  pairingIsSetUp_ = false;
  firstPairingRequestSent_ = false;
  failure_ = false;
  beginningToPairNotificationSent_ = false;
  lastBluetoothPairingError_.reset();
  pairers_.clear();
  pairingDevices_.clear();
  if (activated) exitPuppetStateMachineMode();
  if (!startupBlocks_.empty()) runStartupBlocks("Tarnwick: Entering Done/Inactive state calling pending blocks");
}

void ZRTarnwick::runStartupBlocks(const char* why) {
  ZRDaemonLog().log(why);
  auto blocks = std::move(startupBlocks_);
  startupBlocks_.clear();
  KXFactory::queue()->async([blocks = std::move(blocks)] {
    for (auto& block : blocks) block();
  });
}

void ZRTarnwick::setUpBluetooth() {
  auto self = shared_from_this();
  bool needPipe = false;
  std::int64_t pipeType = 1;
  if (isDiscoverMode(pairingMode_)) {
    generator_.reset();
    unpairer_.reset();
    advertiser_.reset();
    if (!discoverer_) {
      factory_->setDiscovererDeviceUUIDs(std::nullopt);
      factory_->setDiscovererShouldScanForProximity(false);
      discoverer_ = factory_->newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate>(self));
      for (auto& device : discoverer_->displayableDevices()) {
        KXFactory::queue()->async([self, device] {
          if (self->discoverer_) self->discovererDeviceDidBecomeDisplayable(*self->discoverer_, device);
        });
      }
    }
    needPipe = true;
  } else {
    discoverer_.reset();
    if (!generator_) generator_ = factory_->newKeyGeneratorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self));
    if (!unpairer_) unpairer_ = KXMassUnpairer::initWithDelegate(std::weak_ptr<KXMassUnpairerDelegate>(self), std::nullopt);
    if (unpairer_ && unpairer_->finished() && generator_ && generator_->isAvailable()) {
      if (!advertiser_) {
        factory_->setAdvertisingName(advertisedName());
        if (!pushCharacteristicAdded_) {
          std::weak_ptr<ZRTarnwick> weak = self;
          factory_->addAdvertisedCharacteristic(
              kKXPushCharacteristicUUID, false, nullptr,
              [weak](const Data& data, std::function<void(bool)> completion) {
                if (auto me = weak.lock()) me->handlePushWrite(data, completion);
                else completion(false);
              });
          pushCharacteristicAdded_ = true;
        }
        factory_->setFastAdvertising(true);
        factory_->setAdvertiserNotAvailableToPair(false);
        factory_->setDontAdvertiseWithServiceUUID(false);
        advertiser_ = factory_->newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self));
      }
      needPipe = true;
      pipeType = 0;
    }
  }
  if (needPipe && !pipe_) {
    auto managerManager = KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory().pipeManagerManagerWithName(
        kKXPairingEndpointName, pipeType, 1);
    if (managerManager) pipe_ = managerManager->newManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self));
  }
  if (!pairingIsSetUp_ && (advertiser_ || discoverer_)) {
    pairingIsSetUp_ = true;
    if (auto daemon = daemonContext()) {
      addRecoveryStep(ZRRecoverySteps::obliterate(stateDirectory()));
      if (daemon->seams.dialogs) daemon->seams.dialogs->updateLastUnpairReason(0);
      if (auto upkeep = peers().rvxUpkeep.lock()) upkeep->deleteUnexpectedRVXPairedDevices();
      if (auto devices = records(); pairingMode_ != kZRTarnwickModePasscodeDiscover && devices) {
        if (auto name = advertisedName()) {
          // The machine is in its pairing state on disk before the attempt's record can
          // be: a kill in between then leaves a pairing that the next start takes back,
          // not an unpaired record that nothing removes.
          if (machine_) {
            machine_->setPuppetState(isDiscoverMode(pairingMode_) ? "bluetoothDiscovering" : "bluetoothAdvertising",
                                     std::weak_ptr<ZRStateMachinePuppetDelegate>(self));
          }
          setZrDeviceUUID(devices->createDeviceFromCompanionOOBPairingRequest(*name));
        }
      }
    }
  }
}

void ZRTarnwick::handlePushWrite(const Data& data, const std::function<void(bool)>& completion) {
  // The bytes come from whichever central wrote them: only the exact request is acted on.
  ZRDaemonLog().log("Received request to push from bluetooth characteristic with data: %@",
                    static_cast<std::int64_t>(data.size()));
  if (data == platform::dataFromString("push")) {
    ZRDaemonLog().log("Sending push notification to Setup");
    if (auto d = delegate()) (void)d, poster_(kZRWatchSetupPushNotification);
    completion(true);
    return;
  }
  ZRDaemonLog().log("Unknown push contents, NOT sending push notification to Setup");
  completion(false);
}

// ---- Puppet control ----

void ZRTarnwick::setStateMachineStateTo(const std::string& name) {
  auto self = shared_from_this();
  KXFactory::queue()->async([self, machine = machine_, name] {
    if (machine) machine->setPuppetState(name, std::weak_ptr<ZRStateMachinePuppetDelegate>(self));
  });
}

void ZRTarnwick::exitPuppetStateMachineMode() {
  KXFactory::queue()->async([machine = machine_] {
    if (machine) machine->exitPuppetModeWithEvent("tarnwickJumpToCheckState");
  });
}

void ZRTarnwick::stateMachineDidReceiveEvent(ZRActiveMachine&, const std::string& event) {
  auto* s = state();
  if (!s || s->pairingError()) return;
  if (event == "initialPropertiesSendFailure") {
    s->setPairingError(zrGetPairingError(22));
  } else if (event == "diskFull") {
    s->setPairingError(zrGetPairingError(27));
  } else if (event == "HLNAbortPairing") {
    s->setPairingError(zrGetPairingError(29));
  }
  if (s->pairingError()) {
    if (auto d = delegate()) d->startRecovery();
    setPairingMode(kZRTarnwickModeEnded);
  }
}

// ---- Errors and time-out ----

void ZRTarnwick::setPairingError() {
  auto* s = state();
  if (!s || s->pairingError()) return;
  if (s->isBluetoothPairComplete()) {
    if (!s->RVXAccountAndDevicePresent()) {
      s->setPairingError(zrGetPairingError(13));
    } else if (!s->isInitialPropertiesReceived()) {
      s->setPairingError(zrGetPairingError(14));
    }
    return;
  }
  if (lastBluetoothPairingError_) {
    // A passcode pairing whose two sides presented different passkeys failed on the code
    // the user typed: its clients tell the user so, rather than that pairing failed.
    const bool badPIN = pairingStyle_ == ZRPairingStylePasscode &&
                        lastBluetoothPairingError_->is(platform::bluetooth::kSJErrorDomain,
                                                       platform::bluetooth::kSJErrorPairingFailed);
    auto base = zrGetPairingError(badPIN ? 28 : 7);
    auto details = base.userInfo();
    details.set("NSLocalizedRecoveryOptions", Value(lastBluetoothPairingError_->description()));
    s->setPairingError(Error(base.domain(), base.code(), details));
  } else if (!timer_ && discoverer_) {
    s->setPairingError(zrGetPairingError(32));
  }
}

void ZRTarnwick::timeout() {
  auto self = shared_from_this();
  KXFactory::queue()->async([self] {
    self->timer_.reset();
    ZRDaemonLog().error("Timeout trying to Tarnwick");
    auto* s = self->state();
    if (!self->pairers_.empty() && !(s && s->isBluetoothPairComplete())) {
      ZRDaemonLog().log("In the middle of pairing. Will cancel after next failure.");
      return;
    }
    self->setPairingError();
    // The daemon may have filled in the last readiness flag itself, leaving nobody to
    // finalize: a ready, error-free pairing is activated, only any other one recovered.
    const bool ready = self->isReady() && s && !s->pairingError();
    if (!ready) {
      if (auto d = self->delegate()) d->startRecovery();
    }
    self->setPairingMode(kZRTarnwickModeEnded);
  });
}

double ZRTarnwick::timeoutSetting(std::string_view key, double fallback) {
  bool present = false;
  const double seconds = platform::UserDefaults::shared().getAppDoubleValue(key, kZRTarnwickDefaultsDomain, &present);
  return present && seconds > 0 ? seconds : fallback;
}

void ZRTarnwick::startTimer(double seconds) {
  invalidateTimer();
  std::weak_ptr<ZRTarnwick> weak = weak_from_this();
  // A wake timer: the pairing times out on schedule even when the phone sleeps meanwhile.
  timer_ = platform::dispatch::PersistentTimer::create(seconds, kZRTarnwickTimerIdentifier, [weak] {
    if (auto me = weak.lock()) me->timeout();
  });
  timer_->setMinimumEarlyFireProportion(1.0);
  // Work that outlives the factory (the process's end) arms nothing.
  if (auto queue = KXFactory::queue()) timer_->schedule(queue);
}

void ZRTarnwick::invalidateTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void ZRTarnwick::sendBeginningToPairNotification() {
  if (beginningToPairNotificationSent_) return;
  beginningToPairNotificationSent_ = true;
  ZRDaemonLog().log("Sending com.orvek.veskregistry.isbeginningtopair karst notification");
  poster_(kZRBeginningToPairNotification);
}

void ZRTarnwick::discovererBluetoothMayHaveFailed(KXDiscoverer&) {
  if (hasStartedPairing()) return;
  failure_ = true;
  presentBluetoothAlert();
  factory_->killBluetoothDaemon();
  update();
}

void ZRTarnwick::discovererBluetoothIsWorking(KXDiscoverer&) {
  dismissBluetoothAlert();
  failure_ = false;
}

namespace {
std::shared_ptr<platform::dispatch::Queue> alertQueue() {
  static auto queue = platform::dispatch::Queue::serial("com.orvek.VeskRegistry.bluetoothAlert");
  return queue;
}
}  // namespace

void ZRTarnwick::presentBluetoothAlert() {
  if (!platform::registry::ZRIsInternalInstall() || alertShowing_) return;
  alertShowing_ = true;
  const std::uint64_t alert = ++alertGeneration_;
  ZRDaemonLog().log("Displaying Bluetooth alert");
  std::weak_ptr<ZRTarnwick> weak = weak_from_this();
  alertQueue()->async([weak, alert] {
    const auto response = platform::alerts::displayAlert(
        {"Restarting Bluetooth", "Bluetooth may not be working. It has been restarted. Internal-only alert.", "OK",
         std::nullopt});
    KXFactory::queue()->async([weak, alert, response] {
      if (auto me = weak.lock()) me->alertResponse(alert, response);
    });
  });
  alertTimer_ = KXFactory::newTimer(4.0, [weak] {
    if (auto me = weak.lock()) me->dismissBluetoothAlert();
  });
}

void ZRTarnwick::alertResponse(std::uint64_t alert, platform::alerts::AlertResponse response) {
  if (!alertShowing_ || alert != alertGeneration_) return;
  dismissBluetoothAlert();
  ZRDaemonLog().log(response == platform::alerts::AlertResponse::DefaultButton
                        ? "Bluetooth alert response- Default button"
                        : "Bluetooth alert response- Alternate button");
}

void ZRTarnwick::dismissBluetoothAlert() {
  if (alertTimer_) alertTimer_->cancel();
  alertTimer_.reset();
  if (!alertShowing_) return;
  alertShowing_ = false;
  ZRDaemonLog().log("Dismissing Bluetooth alert");
}

void ZRTarnwick::generatorUpdatedKey(KXOOBKeyGenerator& generator) {
  auto key = generator.key();
  setOobKey(key);
  if (key) {
    if (auto discovery = this->discovery()) discovery->sendHLNOOBKeyChanged(key);
  }
}

// ---- Strategy exchange ----

void ZRTarnwick::pairWithDevice(const std::shared_ptr<KXDevice>& device) {
  if (hasStartedPairing() || !device) return;
  device->setEnableOOBPairing(pairingMode_ == kZRTarnwickModeOOBDiscover);
  auto self = shared_from_this();
  auto start = [self, device] {
    if (self->hasStartedPairing()) return;
    std::shared_ptr<KXPairer> pairer;
    if (self->pairingStrategy_ == ZRPairingStrategySimultaneous) {
      pairer = device->newPairerWithDelegate(
          self, Dictionary{{"bluetoothTimeout", Value(kSimultaneousBluetoothTimeoutSeconds)}});
    } else {
      pairer = device->newPairerWithDelegate(self);
    }
    if (!pairer) return;
    self->pairers_.push_back(pairer);
    self->pairingDevices_.push_back(device);
    self->update();
  };
  ZRDaemonLog().log("Beginning pairing strategy %@", ZRStringFromPairingStrategy(pairingStrategy_).value_or("(none)"));
  if (pairingStrategy_ == ZRPairingStrategySimultaneous) {
    start();
    return;
  }
  if (didSetPairingStrategy_.contains(device->uuid())) {
    ZRDaemonLog().error("Pairing strategy already set for %@", device->uuid().string());
    start();
    return;
  }
  std::weak_ptr<ZRTarnwick> weak = self;
  device->writeData(
      ZRDataFromPairingStrategy(pairingStrategy_, pairingStyle_),
      [weak] {
        if (auto me = weak.lock(); me && me->pairingStyle_ != ZRPairingStylePasscode) me->sendBeginningToPairNotification();
      },
      [self, device, start](const std::optional<Error>& error) {
        if (error) {
          ZRDaemonLog().log("BT Characteristic write failed to %@ with error %@", device->uuid().string(), *error);
          // No pairer starts, so no pairing request would ever arm the timer: arm it here,
          // or a peer that refuses the record leaves the pairing waiting for good.
          if (!self->timer_) self->startTimer(timeoutSetting(kZRTarnwickFirstRequestTimeoutKey, kFirstRequestTimeoutSeconds));
          return;
        }
        self->didSetPairingStrategy_.insert(device->uuid());
        start();
      });
}

void ZRTarnwick::advertiserReceivedData(KXAdvertiser&, const Data& data) {
  ZRDaemonLog().log("Received data via Bluetooth characteristic: %@", static_cast<std::int64_t>(data.size()));
  if (!pairers_.empty()) return;
  std::uint64_t style = ZRPairingStyleNone;
  const auto strategy = ZRPairingStrategyFromData(data, &style);
  // A write that is no strategy record says nothing about the pairing: the strategy the
  // request chose stays, and nothing is announced.
  if (strategy == ZRPairingStrategyUnknown) {
    ZRDaemonLog().error("Ignoring an unreadable pairing strategy record");
    return;
  }
  if (style != ZRPairingStylePasscode) sendBeginningToPairNotification();
  ZRDaemonLog().log("Setting pairing strategy to %d", static_cast<std::int64_t>(strategy));
  setPairingStrategy(strategy, style);
}

void ZRTarnwick::pairerDidBeginToPair(KXPairer&) {
  if (pairingStyle_ != ZRPairingStylePasscode) sendBeginningToPairNotification();
}

std::shared_ptr<KXResource> ZRTarnwick::pairerNewEndpointWithDelegate(KXPairer& pairer,
                                                                      std::weak_ptr<KXResourceOwnerDelegate> owner) {
  std::shared_ptr<KXResource> endpoint;
  auto* s = state();
  if (s && s->isBluetoothPairComplete()) {
    // nothing: the pairing no longer needs an endpoint
  } else if (pairingStrategy_ == ZRPairingStrategySimultaneous) {
    if (!concurrentEndpointHandedOut_) {
      concurrentEndpointHandedOut_ = true;
      auto rvx = rvx_;
      concurrentPipeFactory_ = std::make_shared<ZRConcurrentPipeManager>(
          [rvx](const Uuid& device, std::function<void(const std::optional<Error>&)> completion,
                std::shared_ptr<platform::dispatch::Queue> queue) {
            rvx->RVXLocalPairingAddPairedDevice(device, std::move(completion), std::move(queue));
          });
      mapBluetoothID(pairer.device()->uuid());
      // The concurrent pipe adds the peer to the messaging service while Bluetooth is still
      // pairing; should that pairing fail, recovery must undo the add as well. Recorded before
      // the pipe asks for the add, so a kill in between leaves no add that recovery knows not of.
      addRecoveryStep(ZRRecoverySteps::rvxUnpair(pairer.device()->uuid()));
      endpoint = concurrentPipeFactory_->newRVXPairingToUUID(pairer.device()->uuid(), std::move(owner));
      platform::files::testing::killPoint("quellind:messaging-pairing-added");
    }
  } else if (pairingStrategy_ == ZRPairingStrategySequential) {
    endpoint = factory_->newNullResourceWithDelegate(std::move(owner));
  } else {
    ZRDaemonLog().error("Unknown pairing strategy, not able to return an endpoint resource");
  }
  if (!endpoint) ZRDaemonLog().error("Nil pipe endpoint resource!");
  return endpoint;
}

// ---- Pairer events ----

void ZRTarnwick::discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) {
  if (hasStartedPairing() || !device) return;
  if (device->name() != advertisedName().value_or("") || !device->isPeripheral()) return;
  const auto line = "ZRTarnwick: Discovered device " + device->description() + ", unpairing";
  ZRDaemonLog().log("%s", line);
  printLine(line);
  startUnpairer({device->uuid()});
}

void ZRTarnwick::startUnpairer(std::set<Uuid> uuids) {
  // The unpairer keeps itself alive until it reports.
  KXMassUnpairer::initWithDelegate(std::weak_ptr<KXMassUnpairerDelegate>(shared_from_this()), std::move(uuids));
}

void ZRTarnwick::unpairerDidFinishUnpairingDevices(KXMassUnpairer& unpairer, const std::set<Uuid>& devices) {
  failure_ = false;
  for (const auto& uuid : devices) {
    ZRDaemonLog().log("ZRTarnwick: Unpaired %@", uuid.string());
    printLine("ZRTarnwick: Unpaired " + uuid.string());
    if (discoverer_) {
      auto all = discoverer_->devices();
      if (auto it = all.find(uuid); it != all.end()) it->second->reset();
    }
  }
  if (discoverer_ && unpairer.requestedUUIDs()) {
    auto all = discoverer_->devices();
    for (const auto& uuid : *unpairer.requestedUUIDs()) {
      if (devices.contains(uuid)) continue;
      if (auto it = all.find(uuid); it != all.end()) pairWithDevice(it->second);
    }
  }
  ZRDaemonLog().log("ZRTarnwick: Unpair complete");
  printLine("ZRTarnwick: Unpair complete");
  update();
}

void ZRTarnwick::advertiserReceivedPairingRequestForDevice(KXAdvertiser&, const std::shared_ptr<KXDevice>& device) {
  if (hasStartedPairing() || !device) return;
  ZRDaemonLog().log("ZRTarnwick: Beginning pairing strategy %@",
                    ZRStringFromPairingStrategy(pairingStrategy_).value_or("(none)"));
  auto pairer = device->newPairerWithDelegate(shared_from_this());
  if (!pairer) return;
  pairers_.push_back(pairer);
  pairingDevices_.push_back(device);
  update();
}

void ZRTarnwick::pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t> passkey) {
  if (hasStartedPairing()) {
    pairer.respondWithType(type, false, std::nullopt);
    return;
  }
  if (type == 1 || type == 2) {
    pairingStyle_ = ZRPairingStylePasscode;
    requestStep(pairer);
    if (auto discovery = this->discovery(); discovery && zrDeviceUUID()) {
      discovery->sendHLNDeviceNeedsPasscodeMessage(*zrDeviceUUID(), passkey);
    }
  } else if (type == 5) {
    auto key = oobKey();
    if (!key) return;
    pairingStyle_ = ZRPairingStyleOOB;
    requestStep(pairer);
    pairer.respondWithType(5, true, Dictionary{{platform::bluetooth::kSJPairingDataOOBTemporaryKey, Value(*key)}});
  }
}

void ZRTarnwick::requestStep(KXPairer& pairer) {
  auto r = records();
  // Recorded before the answer lets the bond be made: a kill between the bond and its
  // completion would otherwise leave a bond that no recovery knows of.
  addRecoveryStep(ZRRecoverySteps::unpairBluetooth(pairer.device()->uuid()));
  mapBluetoothID(pairer.device()->uuid());
  if (r && zrDeviceUUID()) r->sendHLNBTPairRequestMessage(*zrDeviceUUID());
  if (!timer_) startTimer(timeoutSetting(kZRTarnwickFirstRequestTimeoutKey, kFirstRequestTimeoutSeconds));
  if (r) r->updateZRMutableDeviceFromKXDevice(reportedDevice(*pairer.device()), zrDeviceUUID());
  if (!firstPairingRequestSent_) {
    firstPairingRequestSent_ = true;
    addRecoveryStep(ZRRecoverySteps::obliterate(stateDirectory()));
  }
}

void ZRTarnwick::respondWithPasscode(std::int64_t passcode) {
  for (auto& pairer : std::vector<std::shared_ptr<KXPairer>>(pairers_)) {
    pairer->respondWithType(2, true, Dictionary{{platform::bluetooth::kSJPairingDataPasskey, Value(passcode)}});
  }
}

void ZRTarnwick::removePairer(KXPairer& pairer) {
  for (std::size_t i = 0; i < pairers_.size(); ++i) {
    if (pairers_[i].get() == &pairer) {
      pairers_.erase(pairers_.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < pairingDevices_.size()) pairingDevices_.erase(pairingDevices_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void ZRTarnwick::pairerCompletedWithError(KXPairer& pairer, const std::optional<Error>& error) {
  auto self = shared_from_this();  // the lists may hold the last reference to the pairer's owner chain
  auto* s = state();
  if (s && s->isBluetoothPairComplete()) {
    removePairer(pairer);
    return;
  }
  auto d = delegate();
  if (error) {
    // A pairer that got no pipe never reached the radio: under the simultaneous strategy
    // every retry after a radio failure gets none, and must not bury why the radio failed.
    const bool noPipe = error->is(kKXTarnwickErrorDomain, kKXPipeCreationFailedCode);
    if (!noPipe || !lastBluetoothPairingError_) lastBluetoothPairingError_ = error;
    const auto pairedPeer = pairer.device() ? std::optional<Uuid>(pairer.device()->uuid()) : std::nullopt;
    removePairer(pairer);
    const bool advertising = pairingMode_ == kZRTarnwickModeOOBAdvertise || pairingMode_ == kZRTarnwickModePasscodeAdvertise;
    if (pairedPeer && advertising) endFailedCentralsAttempt(*pairedPeer);
    if (error->is(platform::bluetooth::kSJInternalErrorDomain, platform::bluetooth::kSJInternalErrorAlreadyPaired)) {
      std::optional<Uuid> ghost;
      if (auto* v = error->userInfo().find(platform::bluetooth::kSJPreviousPeerIdentifierKey); v && v->asString()) {
        ghost = Uuid::parse(*v->asString());
      }
      ZRDaemonLog().log("Tarnwick: BT returned already paired error for device %@. Ghost device UUID is: %@",
                        pairedPeer ? pairedPeer->string() : std::string("(none)"),
                        ghost ? ghost->string() : std::string("(none)"));
      if (ghost) {
        auto owner = pairedPairingIDForBluetoothID(*ghost);
        ZRDaemonLog().log("Tarnwick: Ghost device UUID %@ matches paired ZR device %@", ghost->string(),
                          owner ? owner->string() : std::string("(none)"));
        startUnpairer({*ghost});
        // The identifier comes from the stack's report about a peer: it may only take down
        // the registry device this pairing is for, never another paired device.
        if (owner) {
          if (owner == zrDeviceUUID()) {
            unpairDuplicateDevice(*owner);
          } else {
            ZRDaemonLog().error("Tarnwick: Not unpairing %@: it is not the device being paired", owner->string());
          }
        }
      }
    }
    if (!timer_) {
      setPairingError();
      if (d) d->startRecovery();
      setPairingMode(kZRTarnwickModeEnded);
    }
    return;
  }
  if (hasStartedPairing()) return;
  const auto bt = pairer.device()->uuid();
  platform::files::testing::killPoint("quellind:bluetooth-paired");
  bluetoothPaired(bt);
  sendBeginningToPairNotification();
  mapBluetoothID(bt);
  ZRDaemonLog().log("Tarnwick: Paired to BT device %@", bt.string());
  startTimer(timeoutSetting(kZRTarnwickAfterBluetoothTimeoutKey, kAfterBluetoothTimeoutSeconds));
  std::shared_ptr<KXPairer> kept;
  std::shared_ptr<KXDevice> keptDevice = pairer.device();
  for (auto& p : pairers_) {
    if (p.get() == &pairer) kept = p;
  }
  pairers_.clear();
  pairingDevices_.clear();
  if (kept) pairers_.push_back(kept);
  if (keptDevice) pairingDevices_.push_back(keptDevice);
  generator_.reset();
  unpairer_.reset();
  discoverer_.reset();
  auto advertiserManager = advertiser_ ? advertiser_->manager() : nullptr;
  advertiser_.reset();
  factory_->setFastAdvertising(false);
  factory_->setAdvertiserNotAvailableToPair(true);
  if (advertiserManager) advertiserManager->setName(std::nullopt);
  addRecoveryStep(ZRRecoverySteps::unpairBluetooth(bt));
  auto r = records();
  if (r) {
    if (auto id = zrDeviceUUID()) r->activateDevice(*id);
  }
  update();
  if (r && keptDevice) r->updateZRMutableDeviceFromKXDevice(reportedDevice(*keptDevice), zrDeviceUUID());
  addRecoveryStep(ZRRecoverySteps::rvxUnpair(bt));
  // Also after a simultaneous pairing, whose concurrent pipe added the device before the
  // bond existed: this add hands the messaging service the bond's key.
  ZRDaemonLog().log("Calling RVX RVXLocalPairingAddPairedDevice %@", bt.string());
  rvx_->RVXLocalPairingAddPairedDevice(
      bt,
      [self, bt](const std::optional<Error>& addError) {
        ZRDaemonLog().log("RVX RVXLocalPairingAddPairedDevice %@ completed with error %@", bt.string(),
                          addError ? addError->description() : std::string("(null)"));
        self->continueAfterAdd(addError);
      },
      KXFactory::queue());
}

void ZRTarnwick::endFailedCentralsAttempt(const Uuid& peer) {
  if (!concurrentPipeFactory_ || concurrentPipeFactory_->uuid() != peer) return;
  ZRDaemonLog().log("Tarnwick: the bond with %@ failed; undoing its messaging pairing, the pairing stays open",
                    peer.string());
  concurrentPipeFactory_.reset();
  concurrentEndpointHandedOut_ = false;
  rvx_->RVXLocalPairingDeletePairedDevice(
      peer,
      [peer](const std::optional<Error>& error) {
        if (error) ZRDaemonLog().error("Tarnwick: undoing the messaging pairing of %@ failed: %@", peer.string(), *error);
      },
      KXFactory::queue());
}

void ZRTarnwick::failWithCode(std::int64_t code) {
  if (auto* s = state(); s && !s->pairingError()) s->setPairingError(zrGetPairingError(code));
  setPairingMode(kZRTarnwickModeEnded);
}

void ZRTarnwick::continueAfterAdd(const std::optional<Error>& error) {
  if (error || !pairedBTDeviceUUID_) {
    failWithCode(33);
    return;
  }
  const auto bt = *pairedBTDeviceUUID_;
  addRecoveryStep(ZRRecoverySteps::rvxUnpairStartQS(bt));
  ZRDaemonLog().log("Calling RVX RVXLocalPairingConnectPairedDevice %@", bt.string());
  auto self = shared_from_this();
  rvx_->RVXLocalPairingConnectPairedDevice(
      bt,
      [self, bt](const std::optional<Error>& connectError) {
        ZRDaemonLog().log("RVX RVXLocalPairingConnectPairedDevice %@ completed with error %@", bt.string(),
                          connectError ? connectError->description() : std::string("(null)"));
        self->continueAfterConnect(connectError);
      },
      KXFactory::queue());
}

void ZRTarnwick::continueAfterConnect(const std::optional<Error>& error) {
  if (error || !pairedBTDeviceUUID_) {
    failWithCode(33);
    return;
  }
  addRecoveryStep(ZRRecoverySteps::remoteUnpair(advertisedName(), pairedBTDeviceUUID_));
  addRecoveryStep(ZRRecoverySteps::deletePairingStore(zrDeviceUUID()));
  auto r = records();
  if (!r || !zrDeviceUUID() || !r->createLocalPairingStoreAndNotifyPairingBeginning(*zrDeviceUUID(), true)) {
    failWithCode(27);
    return;
  }
  ZRDaemonLog().log("Tarnwick calling connectRVXDuringPairing");
  if (auto readiness = peers().readiness.lock()) readiness->connectRVXDuringPairing();
  finalizeIfReady("RVXLocalPairingConnectPairedDevice");
}

}  // namespace quellind

namespace quellind {

std::shared_ptr<ZRPairingCoordinator> ZRMakePairingCoordinator(std::shared_ptr<platform::dispatch::Queue> queue,
                                                               std::shared_ptr<ZRRVXLocalPairingService> rvx) {
  return ZRTarnwick::initWithFactory(KXFactory::sharedFactoryWithQueue(std::move(queue)), std::move(rvx));
}

}  // namespace quellind
