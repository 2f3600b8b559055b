#include "daemons/registry/core/hln/ZRHLNProxy.h"

#include <filesystem>

#include "daemons/registry/core/unpair/ZRUnpairOptions.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

namespace {

enum class Check { None, Pairing, Internal, Entitled, RVXPlugin, ApplyDiff };

struct RequestRule {
  Check check;
  // The default answer; kErrorSlot marks where the pairing error goes.
  std::vector<Value> answer;
  bool errorFirst = false;
};

const Value kNone = Value::null();

Array withError(const RequestRule& rule, std::int64_t code) {
  Array values(rule.answer.begin(), rule.answer.end());
  if (rule.errorFirst) values.insert(values.begin(), reg::encodeError(reg::zrGetPairingError(code)));
  return values;
}

const std::map<std::string, RequestRule>& rules() {
  static const std::map<std::string, RequestRule> table = [] {
    std::map<std::string, RequestRule> t;
    auto plain = [&t](const std::string& m, Check c, std::vector<Value> answer = {}) {
      t[m] = RequestRule{c, std::move(answer), false};
    };
    auto erring = [&t](const std::string& m, Check c, std::vector<Value> rest = {}) {
      t[m] = RequestRule{c, std::move(rest), true};
    };
    // Public service.
    plain(reg::method::kGetDeviceCollection, Check::None);
    plain(reg::method::kGetDiffSinceIndex, Check::None);
    plain("hlnBeginDiscoveryWithBlock", Check::Pairing);
    plain("hlnEndDiscoveryWithBlock", Check::Pairing);
    plain("hlnOverrideSignalStrengthLimitBlock", Check::Pairing);
    erring(reg::method::kCompanionOOBPair, Check::Pairing);
    erring("hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun", Check::Pairing);
    erring("hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", Check::Pairing);
    erring("hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun", Check::Pairing);
    plain("hlnAbortPairingReasonWithBlock", Check::Pairing);
    plain("hlnEnterCompatibilityStateWithDeviceID", Check::Pairing);
    plain("hlnNotifyPasscodeWithDeviceID", Check::Pairing);
    erring(reg::method::kUnpair, Check::Pairing);
    plain("hlnPairingShouldContinue", Check::Pairing);
    plain("hlnSuspendPairingClientCrashMonitoring", Check::None);
    plain("hlnResumePairingClientCrashMonitoring", Check::None);
    plain("hlnRecoveryDescription", Check::Internal, {kNone});
    plain("hlnTriggerRecovery", Check::Internal);
    plain("hlnSetObliterationEnabledBlock", Check::Internal);
    for (const char* step :
         {"hlnAddRemoveRecoveryStepDisableDaemonsBlock", "hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock",
          "hlnAddRemoveRecoveryStepDeleteAccountsBlock", "hlnAddRemoveRecoveryStepRVXUnpairStartBlock",
          "hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock",
          "hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
          "hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock",
          "hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock",
          "hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock", "hlnAddRemoveRecoveryStepMarnisResetBlock",
          "hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock", "hlnAddRemoveRecoveryStepResetNVRAMBlock",
          "hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", "hlnAddRemoveRecoveryStepRVXFinalizeBlock",
          "hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock"}) {
      plain(step, Check::Internal);
    }
    plain("hlnQSRecoveryMigrationBlock", Check::Internal);
    plain("hlnRetriggerUnpairInfoDialogWithBlock", Check::Pairing);
    plain("hlnTriggerVersion4Workaround", Check::None);
    plain("hlnSubmitUlmaroPairingReport", Check::Internal);
    plain("hlnPairingClientDidEnterPhaseWithBlock", Check::Pairing);
    erring("hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", Check::Pairing);
    erring("hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", Check::Pairing, {kNone});
    plain("hlnInvalidateSwitchAssertionWithIdentifier", Check::Pairing);
    plain("hlnActiveDeviceAssertions", Check::None, {kNone, kNone});
    erring("hlnBeginMigrationWithDeviceIDCompletion", Check::Pairing);
    plain(reg::method::kRetrieveSecureProperties, Check::Entitled, {kNone});
    plain(reg::method::kGetChangeHistory, Check::Internal, {kNone});
    plain("hlnSwitchIndex", Check::None, {Value(std::uint64_t{0})});
    plain("hlnDeviceIDAtSwitchIndexWithBlock", Check::None, {kNone, kNone});
    plain(reg::method::kClientInfo, Check::Internal, {kNone});
    plain("hlnGetMigrationPairingCharacteristicReadDataWithCompletion", Check::RVXPlugin, {kNone});
    plain("hlnPutMigrationChallengeCharacteristicWriteDataCompletion", Check::RVXPlugin, {kNone});
    // Private service.
    plain("hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock", Check::Pairing);
    plain(reg::method::kPingActiveKivra, Check::Internal, {Value(false), Value(0.0), Value(0.0)});
    plain(reg::method::kApplyDiff, Check::ApplyDiff);
    plain("hlnStartWatchSetupPushWithBlock", Check::Pairing);
    plain("hlnStopWatchSetupPushWithBlock", Check::Pairing);
    plain("hlnIsWatchSetupPushActiveWithBlock", Check::Pairing, {Value(false)});
    plain("hlnIsKeychainEnabledWithBlock", Check::None, {Value(false)});
    plain("hlnSetMigrationConsentedForDeviceIDWithBlock", Check::Pairing);
    plain("hlnBeginMigrationWithDeviceIDPasscodeWithBlock", Check::Pairing);
    plain("hlnGetLastMigrationRequestPhoneNameWithCompletion", Check::Pairing, {kNone});
    return t;
  }();
  return table;
}

const RequestRule* ruleFor(const std::string& method) {
  auto it = rules().find(method);
  return it == rules().end() ? nullptr : &it->second;
}

std::optional<platform::Uuid> uuidArgument(const Array& arguments, std::size_t i) {
  return i < arguments.size() ? arguments[i].asUuid() : std::nullopt;
}

std::string lastPathComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string describeSet(const std::set<std::string>& keys) {
  std::string out = "{";
  for (const auto& key : keys) out += (out.size() > 1 ? ", " : "") + key;
  return out + "}";
}

}  // namespace

Array ZRRefusedAnswer(const std::string& method) {
  const RequestRule* rule = ruleFor(method);
  return rule ? withError(*rule, reg::kZRPairingErrorMissingEntitlement) : Array{};
}

Array ZRUnavailableAnswer(const std::string& method) {
  const RequestRule* rule = ruleFor(method);
  return rule ? withError(*rule, reg::kZRPairingErrorInternal) : Array{};
}

ZRClientIdentity ZRClientIdentity::ofConnection(const platform::ipc::Connection& connection) {
  return ZRClientIdentity{connection.executablePath(), connection.processIdentifier(), connection.entitlements()};
}

// ---- ZRHLNProxy ---------------------------------------------------------------------------

ZRHLNProxy::ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys,
                       std::weak_ptr<ZRHLNProxyTarget> target)
    : target_(std::move(target)),
      appPath_(identity.executablePath.empty() ? "Unknown" : identity.executablePath),
      pid_(identity.processIdentifier) {
  for (const auto& key : keys) {
    const Value* value = identity.entitlements.find(key);
    // Only a boolean true grants: a string, or the number 1, does not.
    if (value && value->isBool() && value->boolValue()) entitlements_.insert(key);
  }
}

ZRHLNProxy::~ZRHLNProxy() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
}

bool ZRHLNProxy::hasEntitlement(const std::string& key) const {
  if (entitlements_.count(key)) return true;
  logMissing(key);
  return false;
}

namespace {
class ProxyExport final : public platform::ipc::ExportedObject {
 public:
  explicit ProxyExport(std::weak_ptr<ZRHLNProxy> proxy) : proxy_(std::move(proxy)) {}
  bool handleRequest(const std::string& method, const Array& arguments, platform::ipc::Reply reply) override {
    auto proxy = proxy_.lock();
    if (!proxy) return false;
    return proxy->handleRequest(method, arguments, [reply](Array values) { reply(std::move(values)); });
  }

 private:
  std::weak_ptr<ZRHLNProxy> proxy_;
};
}  // namespace

void ZRHLNProxy::attachConnection(const std::shared_ptr<platform::ipc::Connection>& connection,
                                  const std::shared_ptr<platform::dispatch::Queue>& registryQueue) {
  auto queue = platform::dispatch::Queue::serial("com.orvek.quellind.hlnConnection.userQueue",
                                                 platform::dispatch::QoS::Utility, registryQueue);
  connection->setQueue(queue);
  connection->setExportedInterface(exportedInterface());
  if (auto remote = remoteInterface()) connection->setRemoteObjectInterface(*remote);
  connection->setExportedObject(std::make_shared<ProxyExport>(weak_from_this()));
  std::weak_ptr<ZRHLNProxy> weak = weak_from_this();
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->connectionInvalidated();
  });
  connection->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->connectionInterrupted();
  });
  connection_ = connection;
  connection->resume();
}

void ZRHLNProxy::invalidate() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
  connection_.reset();
}

void ZRHLNProxy::connectionInvalidated() {
  auto keepAlive = shared_from_this();
  invalidate();
  invalidationHandler();
  tellTargetLostConnection();
}

void ZRHLNProxy::connectionInterrupted() {
  auto keepAlive = shared_from_this();
  interruptionHandler();
  tellTargetLostConnection();
}

// ---- ZRRegistryProxy ----------------------------------------------------------------------

ZRRegistryProxy::ZRRegistryProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPublicServiceEntitlementKeys(), std::move(target)), clientInfo_(appPath_, {}) {
  clientInfo_ = reg::ZRClientInfo(appPath_, std::vector<std::string>(entitlements_.begin(), entitlements_.end()));
}

std::shared_ptr<ZRRegistryProxy> ZRRegistryProxy::create(const ZRClientIdentity& identity,
                                                         std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRRegistryProxy>(Private{}, identity, std::move(target));
}

platform::ipc::Interface ZRRegistryProxy::exportedInterface() const { return reg::ZRPublicServiceInterface(); }
std::optional<platform::ipc::Interface> ZRRegistryProxy::remoteInterface() const {
  return reg::ZRPublicClientInterface();
}

void ZRRegistryProxy::logMissing(const std::string& key) const {
  ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement (it only has %@)", appPath_, key,
                      describeSet(entitlements_));
}

void ZRRegistryProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnProxyLostConnection(*this);
}

bool ZRRegistryProxy::handleRequest(const std::string& method, const Array& arguments, ZRReply reply) {
  const RequestRule* rule = ruleFor(method);
  bool known = false;
  for (const auto& m : reg::ZRPublicServiceMethods()) known = known || m.name == method;
  if (!rule || !known) return false;
  auto target = target_.lock();
  if (!target) {
    reply(ZRUnavailableAnswer(method));
    return true;
  }

  bool allowed = true;
  switch (rule->check) {
    case Check::None: break;
    case Check::Pairing: allowed = hasEntitlement(reg::kZREntitlementPairing); break;
    case Check::Internal: allowed = hasEntitlement(reg::kZREntitlementInternal); break;
    case Check::RVXPlugin: allowed = hasEntitlement(reg::kZREntitlementRVXPlugin); break;
    case Check::Entitled:
      allowed = isEntitled();
      if (!allowed) {
        ZRDaemonLog().error("%{public}@ needs entitlement %@", appPath_, std::string(reg::kZREntitlementBluetoothRegistry));
      }
      break;
    case Check::ApplyDiff: allowed = false; break;  // a private-service request
  }
  // Passcode and should-continue come only from the pairing client while pairing.
  if (allowed && (method == "hlnNotifyPasscodeWithDeviceID" || method == "hlnPairingShouldContinue")) {
    allowed = target->pairing() && pairing_;
  }
  if (!allowed) {
    reply(ZRRefusedAnswer(method));
    return true;
  }

  if (method == reg::method::kGetDeviceCollection) {
    collectionRead(std::move(reply));
  } else if (method == reg::method::kGetDiffSinceIndex) {
    diffRead(arguments.at(0).uint64Value(), std::move(reply));
  } else if (method == "hlnBeginDiscoveryWithBlock") {
    scanning_ = true;
    target->hlnBeginDiscovery();
    reply({});
  } else if (method == "hlnEndDiscoveryWithBlock") {
    target->hlnEndDiscovery();
    scanning_ = false;
    reply({});
  } else if (method == "hlnOverrideSignalStrengthLimitBlock") {
    target->hlnOverrideSignalStrengthLimit(arguments.at(0).int64Value());
    reply({});
  } else if (method == reg::method::kCompanionOOBPair ||
             method == "hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun") {
    pairingRequest(method, arguments, true, std::move(reply));
  } else if (method == "hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun" ||
             method == "hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun") {
    pairingRequest(method, arguments, false, std::move(reply));
  } else if (method == "hlnAbortPairingReasonWithBlock") {
    abortPairing(arguments.at(0).stringValue(), std::move(reply));
  } else if (method == "hlnEnterCompatibilityStateWithDeviceID") {
    if (target->pairing()) pairing_ = true;
    target->serveDeferred(method, arguments, [](Array) {});
  } else if (method == reg::method::kUnpair) {
    unpairRequest(arguments, std::move(reply));
  } else if (method == "hlnSuspendPairingClientCrashMonitoring") {
    pairing_ = false;
    reply({});
  } else if (method == "hlnResumePairingClientCrashMonitoring") {
    if (target->pairing()) {
      pairing_ = true;
    } else {
      ZRDaemonLog().error("ignoring pairing client crash monitoring resume request when not pairing");
    }
    reply({});
  } else if (method == "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler") {
    switchWithAssertion(arguments, std::move(reply));
  } else if (method == "hlnInvalidateSwitchAssertionWithIdentifier") {
    assertionRelease(arguments.at(0).stringValue());
  } else if (method == reg::method::kRetrieveSecureProperties) {
    std::vector<std::string> ids;
    for (const auto& id : *arguments.at(0).asArray()) ids.push_back(id.stringValue());
    auto values = target->hlnRetrieveSecureProperties(ids);
    reply({values ? Value(std::move(*values)) : Value::null()});
  } else if (method == reg::method::kGetChangeHistory) {
    reply({reg::encodeHistory(target->hlnGetChangeHistory())});
  } else if (method == reg::method::kClientInfo) {
    reply({Value(target->hlnClientInfo())});
  } else {
    target->serveDeferred(method, arguments, std::move(reply));
  }
  return true;
}

void ZRRegistryProxy::collectionRead(ZRReply reply) {
  auto target = target_.lock();
  target->hlnGetDeviceCollectionWithNoEntitlementBlock(
      [this, &target, &reply](const reg::ZRMutableDeviceCollection& collection, std::uint64_t nextIndex) {
        clientInfo_.setLastIndexCheckin(nextIndex);
        bool entitled = isEntitled();
        // Secure values go only to entitled clients.
        reply({reg::encodeCollection(collection), Value(nextIndex), Value(entitled),
               entitled ? target->securePropertiesWire() : Value::null()});
      });
}

void ZRRegistryProxy::diffRead(std::uint64_t index, ZRReply reply) {
  auto target = target_.lock();
  target->hlnGetDiffSinceIndexWithNoEntitlementBlock(
      index, [this, &target, &reply](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff, bool full,
                                     std::uint64_t nextIndex) {
        clientInfo_.setLastIndexCheckin(nextIndex);
        reply({reg::encodeDiff(diff), Value(full), Value(nextIndex), Value(isEntitled()),
               Value(target->isSecureDataAvailable())});
      });
}

void ZRRegistryProxy::pairingRequest(const std::string& method, const Array& arguments, bool busyTest, ZRReply reply) {
  auto target = target_.lock();
  if (busyTest && target->pairing()) {
    reply({reg::encodeError(reg::zrGetPairingError(reg::kZRPairingErrorBusy))});
    return;
  }
  pairing_ = true;
  std::weak_ptr<ZRHLNProxy> weak = weak_from_this();
  target->serveDeferred(method, arguments, [weak, reply](Array values) {
    bool failed = !values.empty() && !values[0].isNull();
    if (failed) {
      // A failed request leaves this client not being the pairing client.
      if (auto self = std::static_pointer_cast<ZRRegistryProxy>(weak.lock())) self->pairing_ = false;
    }
    reply(std::move(values));
  });
}

void ZRRegistryProxy::abortPairing(const std::string& reason, ZRReply reply) {
  auto target = target_.lock();
  bool ignoreDovrand = platform::UserDefaults::shared().getAppBooleanValue("ignoreDovrandRequestsToAbortPairing",
                                                                            reg::ZRDiagnosticsDefaultsDomain);
  if (ignoreDovrand && reason.rfind("com.orvek.dovrand.", 0) == 0) {
    ZRDaemonLog().log("Ignoring request to abort pairing from %{public}@ because of ignoreDovrandRequestsToAbortPairing",
                      appPath_);
    reply({});
    return;
  }
  pairing_ = false;
  ZRDaemonLog().log("Abort pairing requested by %{public}@ reason %{public}@", appPath_, reason);
  auto machine = target->activeMachine();
  if (!machine || machine->isPaired() || machine->isUnpaired()) {
    ZRDaemonLog().log("_abortPairing called: ignoring because already paired or unpaired");
    reply({});
    return;
  }
  auto recovery = target->activeRecoveryManager();
  if (recovery && recovery->isRecoveryActive()) {
    ZRDaemonLog().log("_abortPairing called: ignoring because recovery is already in progress");
    reply({});
    return;
  }
  // The pairing report, the remote-unpair step's reason and the pairing error belong to
  // the state machine and the recovery steps; they are told through the deferred path.
  target->serveDeferred("hlnAbortPairingReasonWithBlock", {Value(reason), Value(appPath_)}, [](Array) {});
  if (recovery && recovery->containsSteps()) {
    target->startRecovery();
  } else {
    machine->processEvent("HLNAbortPairing");
  }
  reply({});
}

void ZRRegistryProxy::unpairRequest(const Array& arguments, ZRReply reply) {
  auto target = target_.lock();
  auto deviceID = uuidArgument(arguments, 0);
  const platform::Dictionary* options = arguments.size() > 1 ? arguments[1].asDictionary() : nullptr;
  ZRDaemonLog().log("%{public}@ %{public}@ deviceID=%@ options=%@", appPath_, std::string(reg::method::kUnpair),
                    deviceID ? deviceID->string() : std::string("(null)"),
                    options ? Value(*options).description() : std::string("(null)"));
  ZRUnpairEntitlements entitled;
  entitled.brick = entitlements_.count(reg::kZREntitlementBrick) != 0;
  entitled.preserveESim = entitlements_.count(reg::kZREntitlementPreserveESim) != 0;
  auto flags = ZRUnpairFlagsFromOptions(arguments.size() > 1 ? arguments[1] : Value::null(), entitled, appPath_);
  target->serveDeferred("_unpairWithDeviceID",
                        {deviceID ? Value(*deviceID) : Value::null(), Value(flags.obliterate), Value(flags.brick),
                         Value(flags.preserveESim), Value(lastPathComponent(appPath_))},
                        std::move(reply));
}

void ZRRegistryProxy::switchWithAssertion(const Array& arguments, ZRReply reply) {
  auto target = target_.lock();
  Array forwarded = arguments;
  forwarded.push_back(Value(static_cast<std::int64_t>(pid_)));
  std::weak_ptr<ZRHLNProxy> weak = weak_from_this();
  target->serveDeferred("hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", forwarded,
                        [weak, reply](Array values) {
                          auto self = std::static_pointer_cast<ZRRegistryProxy>(weak.lock());
                          if (self && values.size() >= 2 && values[0].isNull() && values[1].isString()) {
                            self->activeDeviceAssertions_.insert(values[1].stringValue());
                          }
                          reply(std::move(values));
                        });
}

void ZRRegistryProxy::assertionRelease(const std::string& identifier) {
  if (!activeDeviceAssertions_.count(identifier)) {
    ZRDaemonLog().error("%{public}@ unknown assertionID %{public}@", appPath_, identifier);
    return;
  }
  activeDeviceAssertions_.erase(identifier);
  if (auto target = target_.lock()) target->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
}

void ZRRegistryProxy::lostConnectionSteps(const char* what) {
  auto target = target_.lock();
  if (!target) return;
  if (scanning_) {
    target->hlnEndDiscovery();
    scanning_ = false;
  }
  if (pairing_) {
    auto machine = target->activeMachine();
    if (machine && machine->isPairingClientProcessMonitoringDisabled()) {
      ZRDaemonLog().log("Pairing client %{public}@ %s; pairing client process monitoring is disabled", appPath_, what);
    } else {
      ZRDaemonLog().log("Pairing client %{public}@ %s; unpairing", appPath_, what);
      target->handleDeadPairingClientWithName(appPath_);
    }
  } else {
    ZRDaemonLog().log("Non-pairing client %{public}@ %s", appPath_, what);
  }
}

void ZRRegistryProxy::interruptionHandler() { lostConnectionSteps("was interrupted"); }

void ZRRegistryProxy::invalidationHandler() {
  lostConnectionSteps("was invalidated");
  auto target = target_.lock();
  auto assertions = std::move(activeDeviceAssertions_);
  activeDeviceAssertions_.clear();
  if (!target) return;
  for (const auto& identifier : assertions) target->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
}

// ---- ZRPrivateProxy -----------------------------------------------------------------------

ZRPrivateProxy::ZRPrivateProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPrivateServiceEntitlementKeys(), std::move(target)) {}

std::shared_ptr<ZRPrivateProxy> ZRPrivateProxy::create(const ZRClientIdentity& identity,
                                                       std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRPrivateProxy>(Private{}, identity, std::move(target));
}

platform::ipc::Interface ZRPrivateProxy::exportedInterface() const { return reg::ZRPrivateServiceInterface(); }

void ZRPrivateProxy::logMissing(const std::string& key) const {
  ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement", appPath_, key);
}

void ZRPrivateProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnPrivateProxyLostConnection(*this);
}

void ZRPrivateProxy::stopPushing() {
  if (!pushing_) return;
  pushing_ = false;
  if (auto target = target_.lock()) target->serveDeferred("hlnStopWatchSetupPushWithBlock", {}, [](Array) {});
}

bool ZRPrivateProxy::handleRequest(const std::string& method, const Array& arguments, ZRReply reply) {
  const RequestRule* rule = ruleFor(method);
  bool known = false;
  for (const auto& m : reg::ZRPrivateServiceMethods()) known = known || m.name == method;
  if (!rule || !known) return false;
  auto target = target_.lock();
  if (!target) {
    reply(ZRUnavailableAnswer(method));
    return true;
  }
  bool allowed = true;
  switch (rule->check) {
    case Check::None: break;
    case Check::Pairing: allowed = hasEntitlement(reg::kZREntitlementPairing); break;
    case Check::Internal: allowed = hasEntitlement(reg::kZREntitlementInternal); break;
    case Check::ApplyDiff: allowed = hasEntitlement(reg::kZREntitlementApplyDiff); break;
    default: allowed = false; break;
  }
  if (allowed && method == "hlnStartWatchSetupPushWithBlock") allowed = !pushing_;
  if (allowed && method == "hlnStopWatchSetupPushWithBlock") allowed = pushing_;
  if (!allowed) {
    reply(ZRRefusedAnswer(method));
    return true;
  }

  if (method == reg::method::kApplyDiff) {
    auto diff = reg::decodeDiff(arguments.at(0));
    if (!diff.ok()) {
      ZRDaemonLog().error("%{public}@ sent a collection diff that cannot be read: %@", appPath_, diff.error());
      reply({});
      return true;
    }
    // A change that is not on disk must not be answered like one that is.
    if (auto failed = target->hlnApplyDiff(diff.value())) {
      reply({reg::encodeError(*failed)});
    } else {
      reply({});
    }
  } else if (method == "hlnStartWatchSetupPushWithBlock") {
    pushing_ = true;
    target->serveDeferred(method, arguments, std::move(reply));
  } else if (method == "hlnStopWatchSetupPushWithBlock") {
    pushing_ = false;
    target->serveDeferred(method, arguments, std::move(reply));
  } else {
    target->serveDeferred(method, arguments, std::move(reply));
  }
  return true;
}

}  // namespace quellind
