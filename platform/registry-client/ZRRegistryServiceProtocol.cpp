#include "platform/registry-client/ZRRegistryServiceProtocol.h"

#include "platform/base/Archive.h"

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

ZRServiceMethod withReply(std::string name, std::vector<ArgumentSpec> arguments) {
  return ZRServiceMethod{std::move(name), std::move(arguments), std::vector<ArgumentSpec>{}};
}
ZRServiceMethod oneWay(std::string name, std::vector<ArgumentSpec> arguments) {
  return ZRServiceMethod{std::move(name), std::move(arguments), std::nullopt};
}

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
  static const std::vector<ZRServiceMethod> methods = {
      withReply(method::kGetDeviceCollection, {}),
      withReply(method::kGetDiffSinceIndex, {unsignedNumber()}),
      withReply("hlnBeginDiscoveryWithBlock", {}),
      withReply("hlnEndDiscoveryWithBlock", {}),
      withReply("hlnOverrideSignalStrengthLimitBlock", {signedNumber()}),
      withReply(method::kCompanionOOBPair, {text(), data(), options()}),
      withReply("hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun", {uuid(), options()}),
      withReply("hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {text()}),
      withReply("hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun", {text()}),
      withReply("hlnAbortPairingReasonWithBlock", {optionalText()}),
      oneWay("hlnEnterCompatibilityStateWithDeviceID", {unsignedNumber(), optionalUuid()}),
      oneWay("hlnNotifyPasscodeWithDeviceID", {number(), optionalUuid()}),
      withReply(method::kUnpair, {optionalUuid(), options()}),
      oneWay("hlnPairingShouldContinue", {}),
      withReply("hlnSuspendPairingClientCrashMonitoring", {}),
      withReply("hlnResumePairingClientCrashMonitoring", {}),
      withReply("hlnRecoveryDescription", {}),
      withReply("hlnTriggerRecovery", {}),
      withReply("hlnSetObliterationEnabledBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepDisableDaemonsBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepDeleteAccountsBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepRVXUnpairStartBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
                {flag(), optionalText(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnAddRemoveRecoveryStepMarnisResetBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepResetNVRAMBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {flag(), optionalText()}),
      withReply("hlnAddRemoveRecoveryStepRVXFinalizeBlock", {flag()}),
      withReply("hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock", {flag(), optionalUuid()}),
      withReply("hlnQSRecoveryMigrationBlock", {optionalUuid()}),
      withReply("hlnRetriggerUnpairInfoDialogWithBlock", {}),
      oneWay("hlnTriggerVersion4Workaround", {}),
      withReply("hlnSubmitUlmaroPairingReport", {}),
      withReply("hlnPairingClientDidEnterPhaseWithBlock", {text()}),
      withReply("hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", {optionalUuid(), flag()}),
      withReply("hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {optionalUuid()}),
      oneWay("hlnInvalidateSwitchAssertionWithIdentifier", {text()}),
      withReply("hlnActiveDeviceAssertions", {}),
      withReply("hlnBeginMigrationWithDeviceIDCompletion", {optionalUuid()}),
      withReply(method::kRetrieveSecureProperties, {ArgumentSpec({T::Array}, {T::String})}),
      withReply(method::kGetChangeHistory, {}),
      withReply("hlnSwitchIndex", {}),
      withReply("hlnDeviceIDAtSwitchIndexWithBlock", {unsignedNumber()}),
      withReply(method::kClientInfo, {}),
      withReply("hlnGetMigrationPairingCharacteristicReadDataWithCompletion", {}),
      withReply("hlnPutMigrationChallengeCharacteristicWriteDataCompletion", {data()}),
  };
  return methods;
}

const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods() {
  static const std::vector<ZRServiceMethod> methods = {
      withReply("hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock",
                {text(), {T::Double, T::Int, T::UInt}, unsignedNumber()}),
      withReply(method::kPingActiveKivra, {signedNumber(), unsignedNumber()}),
      withReply(method::kApplyDiff, {data()}),
      withReply("hlnStartWatchSetupPushWithBlock", {}),
      withReply("hlnStopWatchSetupPushWithBlock", {}),
      withReply("hlnIsWatchSetupPushActiveWithBlock", {}),
      withReply("hlnIsKeychainEnabledWithBlock", {}),
      withReply("hlnSetMigrationConsentedForDeviceIDWithBlock", {flag(), optionalUuid()}),
      withReply("hlnBeginMigrationWithDeviceIDPasscodeWithBlock", {optionalUuid(), optionalText()}),
      withReply("hlnGetLastMigrationRequestPhoneNameWithCompletion", {}),
  };
  return methods;
}

ipc::Interface ZRPublicServiceInterface() {
  return buildInterface("ZRPairedDeviceRegistryHLNDaemonDelegate", ZRPublicServiceMethods());
}

ipc::Interface ZRPrivateServiceInterface() {
  return buildInterface("VeskRegistryPrivateDaemonDelegate", ZRPrivateServiceMethods());
}

ipc::Interface ZRPublicClientInterface() {
  ipc::Interface interface("ZRPairedDeviceRegistryHLNFrameworkDelegate");
  interface.addOneWayMethod("hlnDeviceIDNeedsPasscode", {optionalUuid(), {T::Int, T::UInt, T::String, T::Null}});
  interface.addOneWayMethod("hlnHasNewOOBKey", {{T::Data, T::Null}});
  return interface;
}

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
