// The contract between the registry daemon and its clients over the inter-process
// message service: the two service names, the entitlement keys, the methods of both
// services with the value types they carry, and the wire form of the device model.
//
// Method names are the request's selector pieces joined in camel case
// ("hlnGetDiffSinceIndex:withBlock:" travels as "hlnGetDiffSinceIndexWithBlock").
//
// Wire form: a device collection, a collection diff and a history travel as secure keyed
// archives (Data) of their registry model class; "none" is a null value. Errors travel in
// the dictionary form of platform::Error::toValue(). Both sides decode with the allowed
// classes below, so a peer cannot make the other side build any other class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Service.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/Support.h"

namespace platform::registry {

inline constexpr const char* kZRPublicServiceName = "com.orvek.vesk.veskregistry.paireddeviceregistry";
inline constexpr const char* kZRPrivateServiceName = "com.orvek.veskregistry.private";

// Entitlement keys. A key is granted only when its value is a boolean true.
inline constexpr const char* kZREntitlementPairing = "com.orvek.vesk.veskregistry.pairunpairobliterate";
inline constexpr const char* kZREntitlementBluetoothRegistry = "com.orvek.bluetoothregistry";
inline constexpr const char* kZREntitlementRegistry = "com.orvek.vesk.veskregistry";
inline constexpr const char* kZREntitlementInternal = "com.orvek.vesk.veskregistry.internal";
inline constexpr const char* kZREntitlementBrick = "com.orvek.vesk.veskregistry.unpairwithbrick";
inline constexpr const char* kZREntitlementPreserveESim = "com.orvek.veskregistry.BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";
inline constexpr const char* kZREntitlementRVXPlugin = "com.orvek.vesk.veskregistry.rvx.plugin";
inline constexpr const char* kZREntitlementApplyDiff = "com.orvek.vesk.veskregistry.applydiff";
inline constexpr const char* kZRUnpairOptionPreserveESim = "BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";

// In the order the public service looks them up.
const std::vector<std::string>& ZRPublicServiceEntitlementKeys();
// In the order the private service looks them up.
const std::vector<std::string>& ZRPrivateServiceEntitlementKeys();

// Pairing error codes the services answer with.
inline constexpr std::int64_t kZRPairingErrorInternal = 5;
inline constexpr std::int64_t kZRPairingErrorPairingAborted = 19;
inline constexpr std::int64_t kZRPairingErrorMissingEntitlement = 20;
inline constexpr std::int64_t kZRPairingErrorBusy = 21;
inline constexpr std::int64_t kZRPairingErrorUserAborted = 29;
// The answer to a begin-migration request while a migration already runs (begun by the
// registry itself, or by another client): the running one goes on.
inline constexpr const char* kZRMigrationInProgressErrorDomain = "com.orvek.KXPhoneMigrator";
inline constexpr std::int64_t kZRMigrationInProgressErrorCode = 111;

// ---- Method names -----------------------------------------------------------------------
// Every request of both services, named once here for the daemon and its clients.
namespace method {
// Public service.
inline constexpr const char* kGetDeviceCollection = "hlnGetDeviceCollectionWithBlock";
inline constexpr const char* kGetDiffSinceIndex = "hlnGetDiffSinceIndexWithBlock";
inline constexpr const char* kBeginDiscovery = "hlnBeginDiscoveryWithBlock";
inline constexpr const char* kEndDiscovery = "hlnEndDiscoveryWithBlock";
inline constexpr const char* kOverrideSignalStrengthLimit = "hlnOverrideSignalStrengthLimitBlock";
inline constexpr const char* kCompanionOOBPair = "hlnCompanionOOBDiscoverAndPairWithNameWithOutOfBandPairingKeyWithOptionsOperationHasBegun";
inline constexpr const char* kCompanionPasscodePair = "hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun";
inline constexpr const char* kKivraOOBAdvertiseAndPair = "hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun";
inline constexpr const char* kKivraPasscodeAdvertiseAndPair = "hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun";
inline constexpr const char* kAbortPairing = "hlnAbortPairingReasonWithBlock";
inline constexpr const char* kEnterCompatibilityState = "hlnEnterCompatibilityStateWithDeviceID";
inline constexpr const char* kNotifyPasscode = "hlnNotifyPasscodeWithDeviceID";
inline constexpr const char* kUnpair = "hlnUnpairWithDeviceIDWithOptionsOperationHasBegun";
inline constexpr const char* kPairingShouldContinue = "hlnPairingShouldContinue";
inline constexpr const char* kSuspendPairingClientCrashMonitoring = "hlnSuspendPairingClientCrashMonitoring";
inline constexpr const char* kResumePairingClientCrashMonitoring = "hlnResumePairingClientCrashMonitoring";
inline constexpr const char* kRecoveryDescription = "hlnRecoveryDescription";
inline constexpr const char* kTriggerRecovery = "hlnTriggerRecovery";
inline constexpr const char* kSetObliterationEnabled = "hlnSetObliterationEnabledBlock";
inline constexpr const char* kStepDisableDaemons = "hlnAddRemoveRecoveryStepDisableDaemonsBlock";
inline constexpr const char* kStepBackup = "hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock";
inline constexpr const char* kStepDeleteAccounts = "hlnAddRemoveRecoveryStepDeleteAccountsBlock";
inline constexpr const char* kStepRVXUnpairStart = "hlnAddRemoveRecoveryStepRVXUnpairStartBlock";
inline constexpr const char* kStepRVXUnpairStartQS = "hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock";
inline constexpr const char* kStepRemoteUnpair = "hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock";
inline constexpr const char* kStepDeletePairingStore = "hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock";
inline constexpr const char* kStepUnpairBluetooth = "hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock";
inline constexpr const char* kStepRVXUnpair = "hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock";
inline constexpr const char* kStepMarnisReset = "hlnAddRemoveRecoveryStepMarnisResetBlock";
inline constexpr const char* kStepNimbraDeletePaymentCards = "hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock";
inline constexpr const char* kStepResetNVRAM = "hlnAddRemoveRecoveryStepResetNVRAMBlock";
inline constexpr const char* kStepObliterate = "hlnAddRemoveRecoveryStepObliterateWithStatePathBlock";
inline constexpr const char* kStepRVXFinalize = "hlnAddRemoveRecoveryStepRVXFinalizeBlock";
inline constexpr const char* kStepRVXFinalizeQS = "hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock";
inline constexpr const char* kQSRecoveryMigration = "hlnQSRecoveryMigrationBlock";
inline constexpr const char* kRetriggerUnpairInfoDialog = "hlnRetriggerUnpairInfoDialogWithBlock";
inline constexpr const char* kTriggerVersion4Workaround = "hlnTriggerVersion4Workaround";
inline constexpr const char* kSubmitUlmaroPairingReport = "hlnSubmitUlmaroPairingReport";
inline constexpr const char* kPairingClientDidEnterPhase = "hlnPairingClientDidEnterPhaseWithBlock";
inline constexpr const char* kSwitchActiveDevice = "hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted";
inline constexpr const char* kSwitchActiveDeviceWithAssertion = "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler";
inline constexpr const char* kInvalidateSwitchAssertion = "hlnInvalidateSwitchAssertionWithIdentifier";
inline constexpr const char* kActiveDeviceAssertions = "hlnActiveDeviceAssertions";
inline constexpr const char* kBeginMigration = "hlnBeginMigrationWithDeviceIDCompletion";
inline constexpr const char* kRetrieveSecureProperties = "hlnRetrieveSecurePropertiesBlock";
inline constexpr const char* kGetChangeHistory = "hlnGetChangeHistoryWithBlock";
inline constexpr const char* kSwitchIndex = "hlnSwitchIndex";
inline constexpr const char* kDeviceIDAtSwitchIndex = "hlnDeviceIDAtSwitchIndexWithBlock";
inline constexpr const char* kClientInfo = "hlnClientInfo";
inline constexpr const char* kGetMigrationPairingCharacteristicReadData = "hlnGetMigrationPairingCharacteristicReadDataWithCompletion";
inline constexpr const char* kPutMigrationChallengeCharacteristicWriteData = "hlnPutMigrationChallengeCharacteristicWriteDataCompletion";
// Private service.
inline constexpr const char* kSubmitServerRequestReport = "hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock";
inline constexpr const char* kPingActiveKivra = "hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock";
inline constexpr const char* kApplyDiff = "hlnApplyDiffBlock";
inline constexpr const char* kStartWatchSetupPush = "hlnStartWatchSetupPushWithBlock";
inline constexpr const char* kStopWatchSetupPush = "hlnStopWatchSetupPushWithBlock";
inline constexpr const char* kIsWatchSetupPushActive = "hlnIsWatchSetupPushActiveWithBlock";
inline constexpr const char* kIsKeychainEnabled = "hlnIsKeychainEnabledWithBlock";
inline constexpr const char* kSetMigrationConsented = "hlnSetMigrationConsentedForDeviceIDWithBlock";
inline constexpr const char* kBeginMigrationWithPasscode = "hlnBeginMigrationWithDeviceIDPasscodeWithBlock";
inline constexpr const char* kGetLastMigrationRequestPhoneName = "hlnGetLastMigrationRequestPhoneNameWithCompletion";
// The client's one-way callbacks (ZRPublicClientInterface).
inline constexpr const char* kDeviceIDNeedsPasscode = "hlnDeviceIDNeedsPasscode";
inline constexpr const char* kHasNewOOBKey = "hlnHasNewOOBKey";
}  // namespace method

// Who may make a request.
enum class ZRGrant {
  Anyone,
  Pairing,        // kZREntitlementPairing
  PairingClient,  // kZREntitlementPairing, from the client driving the pairing under way
  Internal,       // kZREntitlementInternal
  AnyRegistry,    // any of the public service's entitlements
  RVXPlugin,      // kZREntitlementRVXPlugin
  ApplyDiff,      // kZREntitlementApplyDiff
};

// What a refused request answers, and one the daemon cannot serve ("unavailable"). A
// request whose reply leads with an error answers pairing error 20 (5 when unavailable),
// then its values' empty forms, whatever its method declares here.
enum class ZRRefusedAnswer {
  // Refused through the connection (NotEntitled, RequestRefused); unavailable: a single
  // error value.
  Refusal,
  // Its values' empty forms ("none", false, zero), which no success of it looks like.
  EmptyValues,
  // Refused through the connection: its empty forms are also what a real answer of it can
  // be ("none", false); unavailable: its empty forms.
  EmptyWhenUnavailable,
};

// One request of the registry's services: its typed method (platform::ipc::Method), who
// may make it and what a refusal of it answers. The daemon's refusal policy reads these;
// nothing of them travels.
template <class Shape, class... Args>
struct ZRMethod : ipc::Method<Shape, Args...> {
  constexpr ZRMethod(const char* methodName, ZRGrant who = ZRGrant::Anyone,
                     ZRRefusedAnswer answer = ZRRefusedAnswer::Refusal)
      : ipc::Method<Shape, Args...>{methodName}, grantedTo(who), refused(answer) {}
  ZRGrant grantedTo;
  ZRRefusedAnswer refused;
};

// ---- Values that travel in more than one form ------------------------------------------
// Clients of the registry send these in any of the forms listed; the daemon reads them as
// one type.

// A count or index: an unsigned or a signed integer.
struct ZRCount {
  std::uint64_t value = 0;
  ZRCount() = default;
  explicit ZRCount(std::uint64_t v) : value(v) {}
};
// A signed number: a signed or an unsigned integer.
struct ZRSignedNumber {
  std::int64_t value = 0;
  ZRSignedNumber() = default;
  explicit ZRSignedNumber(std::int64_t v) : value(v) {}
};
// The passcode a client types: an integer, a double (its whole part) or a boolean.
struct ZRPasscodeNumber {
  std::int64_t value = 0;
  ZRPasscodeNumber() = default;
  explicit ZRPasscodeNumber(std::int64_t v) : value(v) {}
};
// A duration in seconds: a double or an integer.
struct ZRSeconds {
  double value = 0;
  ZRSeconds() = default;
  explicit ZRSeconds(double v) : value(v) {}
};
// A request's options: a dictionary of plain values, or none.
struct ZROptions {
  Value value;
  ZROptions() = default;
  explicit ZROptions(Value v) : value(std::move(v)) {}
  explicit ZROptions(Dictionary d) : value(std::move(d)) {}
  explicit ZROptions(std::optional<Dictionary> d) : value(d ? Value(std::move(*d)) : Value()) {}
  std::optional<Dictionary> dictionary() const {
    const Dictionary* d = value.asDictionary();
    return d ? std::optional<Dictionary>(*d) : std::nullopt;
  }
};

}  // namespace platform::registry

namespace platform::ipc {
template <>
struct Codec<registry::ZRCount> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::UInt, ValueType::Int}; }
  static Value encode(registry::ZRCount count) { return Value(count.value); }
  static std::optional<registry::ZRCount> decode(const Value& v) {
    if (!v.isInteger()) return std::nullopt;
    return registry::ZRCount(v.uint64Value());
  }
};
template <>
struct Codec<registry::ZRSignedNumber> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Int, ValueType::UInt}; }
  static Value encode(registry::ZRSignedNumber number) { return Value(number.value); }
  static std::optional<registry::ZRSignedNumber> decode(const Value& v) {
    if (!v.isInteger()) return std::nullopt;
    return registry::ZRSignedNumber(v.int64Value());
  }
};
template <>
struct Codec<registry::ZRPasscodeNumber> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Int, ValueType::UInt, ValueType::Double, ValueType::Bool}; }
  static Value encode(registry::ZRPasscodeNumber number) { return Value(number.value); }
  static std::optional<registry::ZRPasscodeNumber> decode(const Value& v) {
    if (v.isInteger() || v.isBool()) return registry::ZRPasscodeNumber(v.int64Value());
    if (auto d = v.asDouble()) return registry::ZRPasscodeNumber(static_cast<std::int64_t>(*d));
    return std::nullopt;
  }
};
template <>
struct Codec<registry::ZRSeconds> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Double, ValueType::Int, ValueType::UInt}; }
  static Value encode(registry::ZRSeconds seconds) { return Value(seconds.value); }
  static std::optional<registry::ZRSeconds> decode(const Value& v) {
    auto d = v.asDouble();
    if (!d) return std::nullopt;
    return registry::ZRSeconds(*d);
  }
};
template <>
struct Codec<registry::ZROptions> {
  static ArgumentSpec spec() {
    return ArgumentSpec({ValueType::Dictionary, ValueType::Null},
                        {ValueType::Dictionary, ValueType::String, ValueType::Int, ValueType::UInt, ValueType::Double,
                         ValueType::Bool});
  }
  static Value encode(registry::ZROptions options) { return std::move(options.value); }
  static std::optional<registry::ZROptions> decode(const Value& v) {
    if (!v.isNull() && !v.asDictionary()) return std::nullopt;
    return registry::ZROptions(v);
  }
};
}  // namespace platform::ipc

namespace platform::registry {

// ---- The two services ------------------------------------------------------------------
// Each method: its wire name, its reply (Returns: values; ErrorFirst: an error or none,
// then values; OneWay: none), its arguments, who may call and what a refusal answers. Archives (collection, diff, history, secure properties) travel as Data, "none"
// when there is none.
namespace zrdecl {
using ipc::ErrorFirst;
using ipc::OneWay;
using ipc::Returns;
template <class Shape, class... Args>
using Method = ZRMethod<Shape, Args...>;
using G = ZRGrant;
inline constexpr ZRRefusedAnswer kEmpty = ZRRefusedAnswer::EmptyValues;
// Empty when unavailable, an error when refused.
inline constexpr ZRRefusedAnswer kEmptyOrRefused = ZRRefusedAnswer::EmptyWhenUnavailable;
}  // namespace zrdecl

struct ZRPublicService {
  static constexpr const char* kInterfaceName = "ZRPairedDeviceRegistryHLNDaemonDelegate";

  // () -> (collection, next history index, entitled, secure properties)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Data>, std::uint64_t, bool, std::optional<Data>>>
      kGetDeviceCollection{method::kGetDeviceCollection};
  // (index) -> (diff since it or none, whether the diff is the whole collection, next index,
  // entitled, secure data available)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Data>, bool, std::uint64_t, bool, bool>, ZRCount>
      kGetDiffSinceIndex{method::kGetDiffSinceIndex};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kBeginDiscovery{method::kBeginDiscovery, zrdecl::G::Pairing};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kEndDiscovery{method::kEndDiscovery, zrdecl::G::Pairing};
  // (signal strength floor)
  static constexpr zrdecl::Method<zrdecl::Returns<>, ZRSignedNumber> kOverrideSignalStrengthLimit{
      method::kOverrideSignalStrengthLimit, zrdecl::G::Pairing};
  // (advertised name, out-of-band key, options) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::string, Data, ZROptions> kCompanionOOBPair{
      method::kCompanionOOBPair, zrdecl::G::Pairing};
  // (device, options) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, Uuid, ZROptions> kCompanionPasscodePair{
      method::kCompanionPasscodePair, zrdecl::G::Pairing};
  // (name) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::string> kKivraOOBAdvertiseAndPair{
      method::kKivraOOBAdvertiseAndPair, zrdecl::G::Pairing};
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::string> kKivraPasscodeAdvertiseAndPair{
      method::kKivraPasscodeAdvertiseAndPair, zrdecl::G::Pairing};
  // (reason or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, std::optional<std::string>> kAbortPairing{
      method::kAbortPairing, zrdecl::G::Pairing};
  // (compatibility state, device or none), one way
  static constexpr zrdecl::Method<zrdecl::OneWay, ZRCount, std::optional<Uuid>> kEnterCompatibilityState{
      method::kEnterCompatibilityState, zrdecl::G::Pairing};
  // (passcode, device or none), one way, from the pairing client
  static constexpr zrdecl::Method<zrdecl::OneWay, ZRPasscodeNumber, std::optional<Uuid>> kNotifyPasscode{
      method::kNotifyPasscode, zrdecl::G::PairingClient};
  // (device or none, options) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::optional<Uuid>, ZROptions> kUnpair{
      method::kUnpair, zrdecl::G::Pairing};
  // One way, from the pairing client.
  static constexpr zrdecl::Method<zrdecl::OneWay> kPairingShouldContinue{method::kPairingShouldContinue, zrdecl::G::PairingClient};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kSuspendPairingClientCrashMonitoring{
      method::kSuspendPairingClientCrashMonitoring};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kResumePairingClientCrashMonitoring{
      method::kResumePairingClientCrashMonitoring};
  // () -> (the recovery's steps as text, or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<std::string>>> kRecoveryDescription{
      method::kRecoveryDescription, zrdecl::G::Internal, zrdecl::kEmptyOrRefused};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kTriggerRecovery{method::kTriggerRecovery, zrdecl::G::Internal};
  // (enabled)
  static constexpr zrdecl::Method<zrdecl::Returns<>, bool> kSetObliterationEnabled{
      method::kSetObliterationEnabled, zrdecl::G::Internal};
  // The recovery steps: (remove, then the step's own values).
  using Step = zrdecl::Method<zrdecl::Returns<>, bool>;
  using StepWithDevice = zrdecl::Method<zrdecl::Returns<>, bool, std::optional<Uuid>>;
  static constexpr Step kStepDisableDaemons{method::kStepDisableDaemons, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepBackup{method::kStepBackup, zrdecl::G::Internal};
  static constexpr Step kStepDeleteAccounts{method::kStepDeleteAccounts, zrdecl::G::Internal};
  static constexpr Step kStepRVXUnpairStart{method::kStepRVXUnpairStart, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepRVXUnpairStartQS{method::kStepRVXUnpairStartQS, zrdecl::G::Internal};
  // (remove, advertised name or none, device or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, bool, std::optional<std::string>, std::optional<Uuid>>
      kStepRemoteUnpair{method::kStepRemoteUnpair, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepDeletePairingStore{method::kStepDeletePairingStore, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepUnpairBluetooth{method::kStepUnpairBluetooth, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepRVXUnpair{method::kStepRVXUnpair, zrdecl::G::Internal};
  static constexpr Step kStepMarnisReset{method::kStepMarnisReset, zrdecl::G::Internal};
  static constexpr Step kStepNimbraDeletePaymentCards{method::kStepNimbraDeletePaymentCards, zrdecl::G::Internal};
  static constexpr Step kStepResetNVRAM{method::kStepResetNVRAM, zrdecl::G::Internal};
  // (remove, state path or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, bool, std::optional<std::string>> kStepObliterate{
      method::kStepObliterate, zrdecl::G::Internal};
  static constexpr Step kStepRVXFinalize{method::kStepRVXFinalize, zrdecl::G::Internal};
  static constexpr StepWithDevice kStepRVXFinalizeQS{method::kStepRVXFinalizeQS, zrdecl::G::Internal};
  // (Bluetooth device or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, std::optional<Uuid>> kQSRecoveryMigration{
      method::kQSRecoveryMigration, zrdecl::G::Internal};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kRetriggerUnpairInfoDialog{method::kRetriggerUnpairInfoDialog,
                                                                               zrdecl::G::Pairing};
  // One way.
  static constexpr zrdecl::Method<zrdecl::OneWay> kTriggerVersion4Workaround{method::kTriggerVersion4Workaround};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kSubmitUlmaroPairingReport{method::kSubmitUlmaroPairingReport,
                                                                               zrdecl::G::Internal};
  // (phase)
  static constexpr zrdecl::Method<zrdecl::Returns<>, std::string> kPairingClientDidEnterPhase{
      method::kPairingClientDidEnterPhase, zrdecl::G::Pairing};
  // (device or none, hop-vane switch) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::optional<Uuid>, bool> kSwitchActiveDevice{
      method::kSwitchActiveDevice, zrdecl::G::Pairing};
  // (device or none) -> (error or none, the assertion's identifier or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<std::optional<std::string>>, std::optional<Uuid>>
      kSwitchActiveDeviceWithAssertion{method::kSwitchActiveDeviceWithAssertion, zrdecl::G::Pairing};
  // (assertion identifier), one way
  static constexpr zrdecl::Method<zrdecl::OneWay, std::string> kInvalidateSwitchAssertion{
      method::kInvalidateSwitchAssertion, zrdecl::G::Pairing};
  // () -> (the asserted device or none, its assertions' identifiers or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Uuid>, std::optional<std::vector<std::string>>>>
      kActiveDeviceAssertions{method::kActiveDeviceAssertions, zrdecl::G::Anyone, zrdecl::kEmpty};
  // (device or none) -> (error or none)
  static constexpr zrdecl::Method<zrdecl::ErrorFirst<>, std::optional<Uuid>> kBeginMigration{
      method::kBeginMigration, zrdecl::G::Pairing};
  // (property identifiers) -> (their values, or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Dictionary>>, std::vector<std::string>>
      kRetrieveSecureProperties{method::kRetrieveSecureProperties, zrdecl::G::AnyRegistry, zrdecl::kEmptyOrRefused};
  // () -> (the history's archive, or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Data>>> kGetChangeHistory{
      method::kGetChangeHistory, zrdecl::G::Internal, zrdecl::kEmptyOrRefused};
  // () -> (the switch index)
  static constexpr zrdecl::Method<zrdecl::Returns<std::uint64_t>> kSwitchIndex{
      method::kSwitchIndex, zrdecl::G::Anyone, zrdecl::kEmpty};
  // (switch index) -> (the device switched to then, or none; when)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Uuid>, std::optional<Date>>, ZRCount>
      kDeviceIDAtSwitchIndex{method::kDeviceIDAtSwitchIndex, zrdecl::G::Anyone, zrdecl::kEmpty};
  // () -> (one record per connected client: processName, entitlements, lastIndexCheckin)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<std::vector<Dictionary>>>> kClientInfo{
      method::kClientInfo, zrdecl::G::Internal, zrdecl::kEmptyOrRefused};
  // () -> (the migration pairing characteristic's value, or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<Data>>> kGetMigrationPairingCharacteristicReadData{
      method::kGetMigrationPairingCharacteristicReadData, zrdecl::G::RVXPlugin, zrdecl::kEmptyOrRefused};
  // (the challenge) -> (accepted; none when refused)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<bool>>, Data>
      kPutMigrationChallengeCharacteristicWriteData{method::kPutMigrationChallengeCharacteristicWriteData, zrdecl::G::RVXPlugin, zrdecl::kEmpty};

  static constexpr auto kMethods = std::tuple(
      kGetDeviceCollection, kGetDiffSinceIndex, kBeginDiscovery, kEndDiscovery, kOverrideSignalStrengthLimit,
      kCompanionOOBPair, kCompanionPasscodePair, kKivraOOBAdvertiseAndPair, kKivraPasscodeAdvertiseAndPair,
      kAbortPairing, kEnterCompatibilityState, kNotifyPasscode, kUnpair, kPairingShouldContinue,
      kSuspendPairingClientCrashMonitoring, kResumePairingClientCrashMonitoring, kRecoveryDescription, kTriggerRecovery,
      kSetObliterationEnabled, kStepDisableDaemons, kStepBackup, kStepDeleteAccounts, kStepRVXUnpairStart,
      kStepRVXUnpairStartQS, kStepRemoteUnpair, kStepDeletePairingStore, kStepUnpairBluetooth, kStepRVXUnpair,
      kStepMarnisReset, kStepNimbraDeletePaymentCards, kStepResetNVRAM, kStepObliterate, kStepRVXFinalize,
      kStepRVXFinalizeQS, kQSRecoveryMigration, kRetriggerUnpairInfoDialog, kTriggerVersion4Workaround,
      kSubmitUlmaroPairingReport, kPairingClientDidEnterPhase, kSwitchActiveDevice, kSwitchActiveDeviceWithAssertion,
      kInvalidateSwitchAssertion, kActiveDeviceAssertions, kBeginMigration, kRetrieveSecureProperties,
      kGetChangeHistory, kSwitchIndex, kDeviceIDAtSwitchIndex, kClientInfo, kGetMigrationPairingCharacteristicReadData,
      kPutMigrationChallengeCharacteristicWriteData);
};

struct ZRPrivateService {
  static constexpr const char* kInterfaceName = "VeskRegistryPrivateDaemonDelegate";

  // (request type, duration, response code)
  static constexpr zrdecl::Method<zrdecl::Returns<>, std::string, ZRSeconds, ZRCount> kSubmitServerRequestReport{
      method::kSubmitServerRequestReport, zrdecl::G::Pairing};
  // (priority, message size) -> (answered, time to the peer, time back)
  static constexpr zrdecl::Method<zrdecl::Returns<bool, double, double>, ZRSignedNumber, ZRCount> kPingActiveKivra{
      method::kPingActiveKivra, zrdecl::G::Internal, zrdecl::kEmptyOrRefused};
  // (a collection diff's archive). A diff that cannot be read or stored answers its error
  // as the reply's single value, which a typed call takes as a failure.
  static constexpr zrdecl::Method<zrdecl::Returns<>, Data> kApplyDiff{method::kApplyDiff, zrdecl::G::ApplyDiff};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kStartWatchSetupPush{method::kStartWatchSetupPush, zrdecl::G::Pairing};
  static constexpr zrdecl::Method<zrdecl::Returns<>> kStopWatchSetupPush{method::kStopWatchSetupPush, zrdecl::G::Pairing};
  // () -> (active)
  static constexpr zrdecl::Method<zrdecl::Returns<bool>> kIsWatchSetupPushActive{
      method::kIsWatchSetupPushActive, zrdecl::G::Pairing, zrdecl::kEmptyOrRefused};
  // () -> (enabled)
  static constexpr zrdecl::Method<zrdecl::Returns<bool>> kIsKeychainEnabled{method::kIsKeychainEnabled, zrdecl::G::Anyone, zrdecl::kEmpty};
  // (consented, device or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, bool, std::optional<Uuid>> kSetMigrationConsented{
      method::kSetMigrationConsented, zrdecl::G::Pairing};
  // (device or none, passcode or none)
  static constexpr zrdecl::Method<zrdecl::Returns<>, std::optional<Uuid>, std::optional<std::string>>
      kBeginMigrationWithPasscode{method::kBeginMigrationWithPasscode, zrdecl::G::Pairing};
  // () -> (the phone's name, or none)
  static constexpr zrdecl::Method<zrdecl::Returns<std::optional<std::string>>> kGetLastMigrationRequestPhoneName{
      method::kGetLastMigrationRequestPhoneName, zrdecl::G::Pairing, zrdecl::kEmptyOrRefused};

  static constexpr auto kMethods =
      std::tuple(kSubmitServerRequestReport, kPingActiveKivra, kApplyDiff, kStartWatchSetupPush, kStopWatchSetupPush,
                 kIsWatchSetupPushActive, kIsKeychainEnabled, kSetMigrationConsented, kBeginMigrationWithPasscode,
                 kGetLastMigrationRequestPhoneName);
};

// The definitions' interfaces.
const ipc::Interface& ZRPublicServiceInterface();
const ipc::Interface& ZRPrivateServiceInterface();
// The passcode a pairing shows, as the daemon sends it: a number (signed or not), its
// text, or none.
struct ZRShownPasskey {
  Value value;
  std::optional<std::int64_t> number() const { return value.asInt64(); }
};

}  // namespace platform::registry

template <>
struct platform::ipc::Codec<platform::registry::ZRShownPasskey> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Int, ValueType::UInt, ValueType::String, ValueType::Null}; }
  static Value encode(platform::registry::ZRShownPasskey passkey) { return std::move(passkey.value); }
  static std::optional<platform::registry::ZRShownPasskey> decode(const Value& v) {
    if (!spec().accepts(v)) return std::nullopt;
    return platform::registry::ZRShownPasskey{v};
  }
};

namespace platform::registry {

// What a client of the public service serves the daemon: its one-way callbacks.
struct ZRPublicClient {
  static constexpr const char* kInterfaceName = "ZRPairedDeviceRegistryHLNFrameworkDelegate";
  // (the device's pairing identifier or none, the passcode shown)
  static constexpr ipc::Method<ipc::OneWay, std::optional<Uuid>, ZRShownPasskey> kDeviceIDNeedsPasscode{
      method::kDeviceIDNeedsPasscode};
  // (the out-of-band key, or none once it is cleared)
  static constexpr ipc::Method<ipc::OneWay, std::optional<Data>> kHasNewOOBKey{method::kHasNewOOBKey};
  static constexpr auto kMethods = std::tuple(kDeviceIDNeedsPasscode, kHasNewOOBKey);
};

// The client-side interface of the public service (one-way callbacks).
ipc::Interface ZRPublicClientInterface();

// ---- Wire form ------------------------------------------------------------------------
archive::ClassSet ZRCollectionClasses();
archive::ClassSet ZRHistoryClasses();

Value encodeCollection(const ZRMutableDeviceCollection& collection);
Value encodeDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);  // null for none
Value encodeHistory(const std::shared_ptr<const ZRDeviceCollectionHistory>& history);
Result<std::shared_ptr<ZRMutableDeviceCollection>> decodeCollection(const Value& value);
// Nothing inside for a null value.
Result<std::shared_ptr<const ZRDeviceCollectionDiff>> decodeDiff(const Value& value);
Result<std::shared_ptr<ZRDeviceCollectionHistory>> decodeHistory(const Value& value);

Value encodeError(const std::optional<Error>& error);  // null for none
std::optional<Error> decodeError(const Value& value);

}  // namespace platform::registry
