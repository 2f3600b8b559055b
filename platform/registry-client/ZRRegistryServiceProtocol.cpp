#include "platform/registry-client/ZRRegistryServiceProtocol.h"

#include "platform/base/Archive.h"
#include "platform/ipc/Errors.h"

namespace platform::registry {

namespace {

using ipc::ArgumentSpec;
using T = ValueType;

ArgumentSpec uuid() { return {T::Uuid}; }
ArgumentSpec optionalUuid() { return {T::Uuid, T::Null}; }
ArgumentSpec flag() { return {T::Bool}; }
ArgumentSpec text() { return {T::String}; }
ArgumentSpec optionalText() { return {T::String, T::Null}; }
ArgumentSpec data() { return {T::Data}; }
ArgumentSpec unsignedNumber() { return {T::UInt, T::Int}; }
ArgumentSpec signedNumber() { return {T::Int, T::UInt}; }
ArgumentSpec options() { return ArgumentSpec({T::Dictionary, T::Null}, {T::Dictionary, T::String, T::Int, T::UInt, T::Double, T::Bool}); }
ArgumentSpec number() { return {T::Int, T::UInt, T::Double, T::Bool}; }

using G = ZRGrant;

ZRServiceMethod withReply(std::string name, std::vector<ArgumentSpec> arguments, ZRGrant grant = G::Anyone,
                          Array emptyAnswer = {}) {
  return ZRServiceMethod{std::move(name), std::move(arguments), std::vector<ArgumentSpec>{}, grant, false,
                         std::move(emptyAnswer)};
}
// A request whose reply leads with an error or none.
ZRServiceMethod erring(std::string name, std::vector<ArgumentSpec> arguments, ZRGrant grant, Array rest = {}) {
  return ZRServiceMethod{std::move(name), std::move(arguments), std::vector<ArgumentSpec>{}, grant, true,
                         std::move(rest)};
}
ZRServiceMethod oneWay(std::string name, std::vector<ArgumentSpec> arguments, ZRGrant grant = G::Anyone) {
  return ZRServiceMethod{std::move(name), std::move(arguments), std::nullopt, grant, false, {}};
}

const Value kNone = Value::null();

ipc::Interface buildInterface(const std::string& name, const std::vector<ZRServiceMethod>& methods) {
  ipc::Interface interface(name);
  for (const auto& m : methods) {
    if (m.reply) {
      interface.addMethod(m.name, m.arguments);
    } else {
      interface.addOneWayMethod(m.name, m.arguments);
    }
  }
  return interface;
}

}  // namespace

const std::vector<std::string>& ZRPublicServiceEntitlementKeys() {
  static const std::vector<std::string> keys = {kZREntitlementPairing, kZREntitlementBluetoothRegistry,
                                                kZREntitlementRegistry, kZREntitlementInternal,
                                                kZREntitlementBrick,   kZREntitlementPreserveESim,
                                                kZREntitlementRVXPlugin};
  return keys;
}

const std::vector<std::string>& ZRPrivateServiceEntitlementKeys() {
  static const std::vector<std::string> keys = {kZREntitlementInternal, kZREntitlementPairing,
                                                kZREntitlementApplyDiff};
  return keys;
}

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods() {
  using namespace method;
  static const std::vector<ZRServiceMethod> methods = {
      withReply(kGetDeviceCollection, {}),
      withReply(kGetDiffSinceIndex, {unsignedNumber()}),
      withReply(kBeginDiscovery, {}, G::Pairing),
      withReply(kEndDiscovery, {}, G::Pairing),
      withReply(kOverrideSignalStrengthLimit, {signedNumber()}, G::Pairing),
      erring(kCompanionOOBPair, {text(), data(), options()}, G::Pairing),
      erring(kCompanionPasscodePair, {uuid(), options()}, G::Pairing),
      erring(kKivraOOBAdvertiseAndPair, {text()}, G::Pairing),
      erring(kKivraPasscodeAdvertiseAndPair, {text()}, G::Pairing),
      withReply(kAbortPairing, {optionalText()}, G::Pairing),
      oneWay(kEnterCompatibilityState, {unsignedNumber(), optionalUuid()}, G::Pairing),
      oneWay(kNotifyPasscode, {number(), optionalUuid()}, G::PairingClient),
      erring(kUnpair, {optionalUuid(), options()}, G::Pairing),
      oneWay(kPairingShouldContinue, {}, G::PairingClient),
      withReply(kSuspendPairingClientCrashMonitoring, {}),
      withReply(kResumePairingClientCrashMonitoring, {}),
      withReply(kRecoveryDescription, {}, G::Internal, {kNone}),
      withReply(kTriggerRecovery, {}, G::Internal),
      withReply(kSetObliterationEnabled, {flag()}, G::Internal),
      withReply(kStepDisableDaemons, {flag()}, G::Internal),
      withReply(kStepBackup, {flag(), optionalUuid()}, G::Internal),
      withReply(kStepDeleteAccounts, {flag()}, G::Internal),
      withReply(kStepRVXUnpairStart, {flag()}, G::Internal),
      withReply(kStepRVXUnpairStartQS, {flag(), optionalUuid()}, G::Internal),
      withReply(kStepRemoteUnpair, {flag(), optionalText(), optionalUuid()}, G::Internal),
      withReply(kStepDeletePairingStore, {flag(), optionalUuid()}, G::Internal),
      withReply(kStepUnpairBluetooth, {flag(), optionalUuid()}, G::Internal),
      withReply(kStepRVXUnpair, {flag(), optionalUuid()}, G::Internal),
      withReply(kStepMarnisReset, {flag()}, G::Internal),
      withReply(kStepNimbraDeletePaymentCards, {flag()}, G::Internal),
      withReply(kStepResetNVRAM, {flag()}, G::Internal),
      withReply(kStepObliterate, {flag(), optionalText()}, G::Internal),
      withReply(kStepRVXFinalize, {flag()}, G::Internal),
      withReply(kStepRVXFinalizeQS, {flag(), optionalUuid()}, G::Internal),
      withReply(kQSRecoveryMigration, {optionalUuid()}, G::Internal),
      withReply(kRetriggerUnpairInfoDialog, {}, G::Pairing),
      oneWay(kTriggerVersion4Workaround, {}),
      withReply(kSubmitUlmaroPairingReport, {}, G::Internal),
      withReply(kPairingClientDidEnterPhase, {text()}, G::Pairing),
      erring(kSwitchActiveDevice, {optionalUuid(), flag()}, G::Pairing),
      erring(kSwitchActiveDeviceWithAssertion, {optionalUuid()}, G::Pairing, {kNone}),
      oneWay(kInvalidateSwitchAssertion, {text()}, G::Pairing),
      withReply(kActiveDeviceAssertions, {}, G::Anyone, {kNone, kNone}),
      erring(kBeginMigration, {optionalUuid()}, G::Pairing),
      withReply(kRetrieveSecureProperties, {ArgumentSpec({T::Array}, {T::String})}, G::AnyRegistry, {kNone}),
      withReply(kGetChangeHistory, {}, G::Internal, {kNone}),
      withReply(kSwitchIndex, {}, G::Anyone, {Value(std::uint64_t{0})}),
      withReply(kDeviceIDAtSwitchIndex, {unsignedNumber()}, G::Anyone, {kNone, kNone}),
      withReply(kClientInfo, {}, G::Internal, {kNone}),
      withReply(kGetMigrationPairingCharacteristicReadData, {}, G::RVXPlugin, {kNone}),
      withReply(kPutMigrationChallengeCharacteristicWriteData, {data()}, G::RVXPlugin, {kNone}),
  };
  return methods;
}

const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods() {
  using namespace method;
  static const std::vector<ZRServiceMethod> methods = {
      withReply(kSubmitServerRequestReport, {text(), {T::Double, T::Int, T::UInt}, unsignedNumber()}, G::Pairing),
      withReply(kPingActiveKivra, {signedNumber(), unsignedNumber()}, G::Internal,
                {Value(false), Value(0.0), Value(0.0)}),
      withReply(kApplyDiff, {data()}, G::ApplyDiff),
      withReply(kStartWatchSetupPush, {}, G::Pairing),
      withReply(kStopWatchSetupPush, {}, G::Pairing),
      withReply(kIsWatchSetupPushActive, {}, G::Pairing, {Value(false)}),
      withReply(kIsKeychainEnabled, {}, G::Anyone, {Value(false)}),
      withReply(kSetMigrationConsented, {flag(), optionalUuid()}, G::Pairing),
      withReply(kBeginMigrationWithPasscode, {optionalUuid(), optionalText()}, G::Pairing),
      withReply(kGetLastMigrationRequestPhoneName, {}, G::Pairing, {kNone}),
  };
  return methods;
}

const ZRServiceMethod* ZRFindServiceMethod(const std::string& name) {
  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      if (m.name == name) return &m;
    }
  }
  return nullptr;
}

Error ZRRefusalError(const std::string& method) {
  return ipc::makeError(ipc::ErrorCode::ConnectionRefused, method + " refused: the caller is not allowed to make it");
}

namespace {
Array answerWithError(const ZRServiceMethod& method, std::int64_t pairingError, const Error& emptyReplyError) {
  if (method.errorFirst) {
    Array values{encodeError(zrGetPairingError(pairingError))};
    values.insert(values.end(), method.emptyAnswer.begin(), method.emptyAnswer.end());
    return values;
  }
  if (!method.emptyAnswer.empty()) return method.emptyAnswer;
  return {encodeError(emptyReplyError)};
}
}  // namespace

Array ZRRefusedAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, kZRPairingErrorMissingEntitlement, ZRRefusalError(method.name));
}

Array ZRUnavailableAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, kZRPairingErrorInternal,
                         ipc::makeError(ipc::ErrorCode::NoReply, method.name + " is not served by this build"));
}

ipc::Interface ZRPublicServiceInterface() {
  return buildInterface("ZRPairedDeviceRegistryHLNDaemonDelegate", ZRPublicServiceMethods());
}

ipc::Interface ZRPrivateServiceInterface() {
  return buildInterface("VeskRegistryPrivateDaemonDelegate", ZRPrivateServiceMethods());
}

ipc::Interface ZRPublicClientInterface() { return ipc::Definition<ZRPublicClient>::interface(); }

archive::ClassSet ZRCollectionClasses() {
  return archive::ClassSet::of<ZRMutableDeviceCollection, ZRMutableDevice>();
}

archive::ClassSet ZRHistoryClasses() {
  auto classes = archive::ClassSet::of<ZRDeviceCollectionHistory, ZRDeviceCollectionHistoryEntry>();
  classes.add(ZRDiffClasses());
  return classes;
}

namespace {
Value archived(const archive::Codable& object) {
  auto data = archive::KeyedArchiver::archivedData(object);
  if (!data.ok()) return Value::null();
  return Value(std::move(data.value()));
}
}  // namespace

Value encodeCollection(const ZRMutableDeviceCollection& collection) { return archived(collection); }

Value encodeDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  return diff ? archived(*diff) : Value::null();
}

Value encodeHistory(const std::shared_ptr<const ZRDeviceCollectionHistory>& history) {
  return history ? archived(*history) : Value::null();
}

Result<std::shared_ptr<ZRMutableDeviceCollection>> decodeCollection(const Value& value) {
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  return archive::KeyedUnarchiver::unarchiveObject<ZRMutableDeviceCollection>(*data, ZRCollectionClasses());
}

Result<std::shared_ptr<const ZRDeviceCollectionDiff>> decodeDiff(const Value& value) {
  if (value.isNull()) return std::shared_ptr<const ZRDeviceCollectionDiff>();
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  auto diff = archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionDiff>(*data, ZRDiffClasses());
  if (!diff.ok()) return diff.error();
  return std::shared_ptr<const ZRDeviceCollectionDiff>(diff.value());
}

Result<std::shared_ptr<ZRDeviceCollectionHistory>> decodeHistory(const Value& value) {
  if (value.isNull()) return std::shared_ptr<ZRDeviceCollectionHistory>();
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  return archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionHistory>(*data, ZRHistoryClasses());
}

Value encodeError(const std::optional<Error>& error) { return error ? error->toValue() : Value::null(); }

std::optional<Error> decodeError(const Value& value) {
  if (value.isNull()) return std::nullopt;
  return Error::fromValue(value);
}

}  // namespace platform::registry
