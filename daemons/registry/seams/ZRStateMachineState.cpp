/*
 * Answers whether a device is paired, pairing or unpaired by looking the current state name up in
 * two fixed lists, and turns the record into a dictionary and back. The error and report setters
 * lean on those tests: an error is accepted only in a pairing state, and a failure already in the
 * pairing report blocks later ones. Encoding and decoding share literal key strings, so a key
 * changed on one side must change on the other or its value is lost on reload.
 */
#include "daemons/registry/seams/ZRStateMachineState.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quellind {

using platform::Dictionary;
using platform::Value;

namespace {

// An empty name matches nothing, so a record without a state is neither paired nor pairing. The
// comparison is by exact, case-sensitive text.
template <std::size_t N>
bool nameIn(const std::optional<std::string>& name, const std::array<std::string_view, N>& names) {
  return name && std::find(names.begin(), names.end(), std::string_view(*name)) != names.end();
}

// "finalizePairing" stands in both lists, so in that state isPaired and isPairing are both true:
// isBusy answers false, while setPairingError still accepts an error.
constexpr std::array<std::string_view, 5> kPairedStates = {"paired", "migrationCheckState",
                                                           "pairedCompatibilityUpdateState", "pairedConfigureState",
                                                           "finalizePairing"};
constexpr std::array<std::string_view, 8> kPairingStates = {
    "bluetoothDiscovering", "bluetoothAdvertising", "completeBTRVXPairing",     "configure",
    "enablingDaemons",      "finalizePairing",      "compatibilityCheckState", "compatibilityUpdateState"};

// Leaves the key out when there is no value, which stringAt and uuidAt read back as an empty
// optional.
void setIf(Dictionary& d, const char* key, const std::optional<std::string>& v) {
  if (v) d.set(key, Value(*v));
}
void setIf(Dictionary& d, const char* key, const std::optional<platform::Uuid>& v) {
  if (v) d.set(key, Value(*v));
}

// A missing key and a value of another type both give an empty optional, so a malformed entry
// reads as if it had never been written.
std::optional<std::string> stringAt(const Dictionary& d, const char* key) {
  const Value* v = d.find(key);
  if (!v || !v->asString()) return std::nullopt;
  return *v->asString();
}
std::optional<platform::Uuid> uuidAt(const Dictionary& d, const char* key) {
  const Value* v = d.find(key);
  return v ? v->asUuid() : std::nullopt;
}

}  // namespace

bool ZRStateMachineState::isPaired() const { return nameIn(currentStateName_, kPairedStates); }
bool ZRStateMachineState::isPairing() const { return nameIn(currentStateName_, kPairingStates); }
bool ZRStateMachineState::isUnpaired() const { return !currentStateName_ || *currentStateName_ == kUnpaired; }
// The order matters: isUnpaired is true for an empty name, so the dereference is reached only when
// a name exists.
bool ZRStateMachineState::isOkayToStartOrRestartPairing() const {
  return isUnpaired() || *currentStateName_ == kBluetoothAdvertising;
}

void ZRStateMachineState::setPairingError(const platform::Error& error) {
  // The failure test goes through a virtual call, so a subclass with its own report decides here
  // too.
  if (pairingError_ || !isPairing() || didPairingReportRecordAFailure()) return;
  pairingError_ = error;
}

void ZRStateMachineState::clearPairingSecrets() {
  hlnPairingRequestOOBKey_.reset();
  hlnPasscodeResponsePasscode_.reset();
}

// Code and reason are set together, and only the code marks the failure; a code of 0 counts as
// well, since presence is tested and not the value.
void ZRStateMachineState::setPairingReportErrorForRemoteError(std::int64_t code, std::optional<std::string> reason) {
  if (didPairingReportRecordAFailure()) return;
  pairingReport_.remoteErrorCode = code;
  pairingReport_.remoteErrorReason = std::move(reason);
}

bool ZRStateMachineState::didPairingReportRecordAFailure() const {
  return pairingReport_.remoteErrorCode.has_value() || pairingReport_.pairingClientAbort.has_value();
}

// Of the pairing report only the filing flag and the maximum version are written, so a decoded
// record starts with no failure recorded and submitted false.
Dictionary ZRStateMachineState::encodeTo() const {
  Dictionary d;
  setIf(d, "currentStateName", currentStateName_);
  setIf(d, "deviceID", deviceID_);
  setIf(d, "advertisedName", advertisedName_);
  setIf(d, "bluetoothDiscoveryDeviceID", bluetoothDiscoveryDeviceID_);
  setIf(d, "remoteDeviceBuild", remoteDeviceBuild_);
  setIf(d, "screenName", screenName_);
  d.set("rvxDisconnectCounter", Value(rvxDisconnectCounter_));
  d.set("isBluetoothOn", Value(isBluetoothOn_));
  d.set("remotePairingVersion", Value(remotePairingVersion_));
  d.set("isPairingVersionMismatched", Value(isPairingVersionMismatched_));
  d.set("compatibilityState", Value(static_cast<std::uint64_t>(compatibilityState_)));
  d.set("lastCompatibilityStateSentToKivra", Value(static_cast<std::uint64_t>(lastCompatibilityStateSentToKivra_)));
  d.set("lastCompatibilityStateDateSentToKivra", Value(lastCompatibilityStateDateSentToKivra_));
  d.set("RVXAccountAndDevicePresent", Value(RVXAccountAndDevicePresent_));
  if (pairingError_) d.set("pairingError", pairingError_->toValue());
  setIf(d, "hlnPairRequestAdvertisedName", hlnPairRequestAdvertisedName_);
  setIf(d, "hlnPairRequestDeviceID", hlnPairRequestDeviceID_);
  if (pairingStartTime_) d.set("pairingStartTime", Value(*pairingStartTime_));
  setIf(d, "hlnPasscodeResponseDeviceID", hlnPasscodeResponseDeviceID_);
  d.set("shouldFilePairingReport", Value(pairingReport_.shouldFilePairingReport));
  if (pairingReport_.kivraMaxPairingVersion) {
    d.set("kivraMaxPairingVersion", Value(*pairingReport_.kivraMaxPairingVersion));
  }
  return d;
}

ZRStateMachineState ZRStateMachineState::decodeFrom(const Dictionary& d) {
  ZRStateMachineState s;
  s.currentStateName_ = stringAt(d, "currentStateName");
  s.deviceID_ = uuidAt(d, "deviceID");
  s.advertisedName_ = stringAt(d, "advertisedName");
  s.bluetoothDiscoveryDeviceID_ = uuidAt(d, "bluetoothDiscoveryDeviceID");
  s.remoteDeviceBuild_ = stringAt(d, "remoteDeviceBuild");
  s.screenName_ = stringAt(d, "screenName");
  // The fallback of -1 matches the field's initial value, meaning not counting; 0 would look like
  // a count already begun.
  s.rvxDisconnectCounter_ = d.get("rvxDisconnectCounter").int64Value(-1);
  s.isBluetoothOn_ = d.get("isBluetoothOn").boolValue();
  s.remotePairingVersion_ = d.get("remotePairingVersion").int64Value();
  s.isPairingVersionMismatched_ = d.get("isPairingVersionMismatched").boolValue();
  // Narrowing keeps the low 16 bits, so a stored 65537 would become 1; values written by encodeTo
  // come from 16-bit fields and return unchanged.
  s.compatibilityState_ = static_cast<std::uint16_t>(d.get("compatibilityState").uint64Value());
  s.lastCompatibilityStateSentToKivra_ =
      static_cast<std::uint16_t>(d.get("lastCompatibilityStateSentToKivra").uint64Value());
  s.lastCompatibilityStateDateSentToKivra_ = d.get("lastCompatibilityStateDateSentToKivra").doubleValue();
  s.RVXAccountAndDevicePresent_ = d.get("RVXAccountAndDevicePresent").boolValue();
  // Assigned directly because setPairingError would drop an error saved with a state outside the
  // pairing list, such as "unpaired".
  if (const Value* e = d.find("pairingError")) s.pairingError_ = platform::Error::fromValue(*e);
  s.hlnPairRequestAdvertisedName_ = stringAt(d, "hlnPairRequestAdvertisedName");
  s.hlnPairRequestDeviceID_ = uuidAt(d, "hlnPairRequestDeviceID");
  if (const Value* t = d.find("pairingStartTime")) s.pairingStartTime_ = t->asDate();
  s.hlnPasscodeResponseDeviceID_ = uuidAt(d, "hlnPasscodeResponseDeviceID");
  s.pairingReport_.shouldFilePairingReport = d.get("shouldFilePairingReport").boolValue();
  if (const Value* v = d.find("kivraMaxPairingVersion")) s.pairingReport_.kivraMaxPairingVersion = v->asInt64();
  return s;
}

}  // namespace quellind
