// The persisted state record of a pairing state machine, as the registry daemon reads and
// changes it: the current state's name and the tests derived from it, the device being
// paired, the Bluetooth facts, the fields of the last pairing request and the pairing
// report of the current attempt.
//
// Contract:
// - A plain value, used only on the registry daemon queue; the machine that owns it
//   persists it with itself (encodeTo / decodeFrom), so the pairing-request fields survive
//   a restart of the daemon.
// - The tests follow the state name alone: no name counts as unpaired and as idle enough
//   to start a pairing.
// - setPairingError keeps the first error of an attempt and records one only while
//   pairing; clearPairingError starts a new attempt.
// - The out-of-band key and the passcode are secrets of one attempt: clearPairingSecrets
//   forgets them, and encodeTo never writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace quellind {

class ZRDiscovery;
class ZRDeviceRecords;
class ZRRVXPairedDeviceUpkeep;
class ZRWatchSetupPusher;
class ZRRVXReadiness;

// The daemon's components a pairing machine, its states and the pairing coordinator call,
// held weakly (the daemon owns them); one left empty is skipped. Named here without their
// definitions: whoever calls one includes its header and links its library.
struct ZRMachinePeers {
  std::weak_ptr<ZRDiscovery> discovery;
  std::weak_ptr<ZRDeviceRecords> records;
  std::weak_ptr<ZRRVXPairedDeviceUpkeep> rvxUpkeep;
  std::weak_ptr<ZRWatchSetupPusher> watchPusher;
  std::weak_ptr<ZRRVXReadiness> readiness;
  std::filesystem::path stateDirectory;  // the registry state directory, which an obliterate empties
};

// What the pairing report of the current attempt records.
struct ZRPairingReportRecord {
  bool shouldFilePairingReport = false;
  std::optional<std::int64_t> kivraMaxPairingVersion;
  bool submitted = false;
  std::optional<std::int64_t> remoteErrorCode;
  std::optional<std::string> remoteErrorReason;
  std::optional<std::string> pairingClientAbort;  // process name of a pairing client that went away
};

class ZRStateMachineState {
 public:
  ZRStateMachineState() = default;
  ZRStateMachineState(const ZRStateMachineState&) = default;
  ZRStateMachineState& operator=(const ZRStateMachineState&) = default;
  // The pairing state machine keeps a fuller record behind this view (its own pairing
  // report, the pairing secrets); the error and report calls below reach that record.
  virtual ~ZRStateMachineState() = default;

  // The state names the daemon's tests look for.
  static constexpr const char* kUnpaired = "unpaired";
  static constexpr const char* kPaired = "paired";
  static constexpr const char* kBluetoothAdvertising = "bluetoothAdvertising";
  static constexpr const char* kBluetoothDiscovering = "bluetoothDiscovering";
  static constexpr const char* kTriggerRecoveryManager = "triggerRecoveryManager";

  // ---- The current state ----
  const std::optional<std::string>& currentStateName() const { return currentStateName_; }
  void setCurrentStateName(std::optional<std::string> name) { currentStateName_ = std::move(name); }
  // "(none)" when there is no state yet; for logs.
  std::string stateNameForLog() const { return currentStateName_.value_or("(none)"); }
  bool isPaired() const;
  bool isPairing() const;
  bool isUnpaired() const;
  bool isOkayToStartOrRestartPairing() const;
  bool isBusy() const { return !isPaired() && !isUnpaired(); }

  // ---- The device ----
  const std::optional<platform::Uuid>& deviceID() const { return deviceID_; }
  void setDeviceID(std::optional<platform::Uuid> id) { deviceID_ = id; }
  const std::optional<std::string>& advertisedName() const { return advertisedName_; }
  void setAdvertisedName(std::optional<std::string> name) { advertisedName_ = std::move(name); }
  const std::optional<platform::Uuid>& bluetoothDiscoveryDeviceID() const { return bluetoothDiscoveryDeviceID_; }
  void setBluetoothDiscoveryDeviceID(std::optional<platform::Uuid> id) { bluetoothDiscoveryDeviceID_ = id; }
  const std::optional<std::string>& remoteDeviceBuild() const { return remoteDeviceBuild_; }
  void setRemoteDeviceBuild(std::optional<std::string> build) { remoteDeviceBuild_ = std::move(build); }
  const std::optional<std::string>& screenName() const { return screenName_; }
  void setScreenName(std::optional<std::string> name) { screenName_ = std::move(name); }
  // Messaging-link losses during pairing; -1 while not counting.
  std::int64_t rvxDisconnectCounter() const { return rvxDisconnectCounter_; }
  void setRvxDisconnectCounter(std::int64_t counter) { rvxDisconnectCounter_ = counter; }

  // ---- Bluetooth ----
  bool isBluetoothOn() const { return isBluetoothOn_; }
  void setIsBluetoothOn(bool on) { isBluetoothOn_ = on; }

  // ---- Versions and compatibility ----
  std::int64_t remotePairingVersion() const { return remotePairingVersion_; }
  void setRemotePairingVersion(std::int64_t version) { remotePairingVersion_ = version; }
  bool isPairingVersionMismatched() const { return isPairingVersionMismatched_; }
  void setIsPairingVersionMismatched(bool mismatched) { isPairingVersionMismatched_ = mismatched; }
  std::uint16_t compatibilityState() const { return compatibilityState_; }
  void setCompatibilityState(std::uint16_t state) { compatibilityState_ = state; }
  std::uint16_t lastCompatibilityStateSentToKivra() const { return lastCompatibilityStateSentToKivra_; }
  void setLastCompatibilityStateSentToKivra(std::uint16_t state) { lastCompatibilityStateSentToKivra_ = state; }
  // Seconds since 1 January 2001; 0 = never.
  double lastCompatibilityStateDateSentToKivra() const { return lastCompatibilityStateDateSentToKivra_; }
  void setLastCompatibilityStateDateSentToKivra(double seconds) { lastCompatibilityStateDateSentToKivra_ = seconds; }
  bool RVXAccountAndDevicePresent() const { return RVXAccountAndDevicePresent_; }
  void setRVXAccountAndDevicePresent(bool present) { RVXAccountAndDevicePresent_ = present; }

  // ---- The pairing error of the attempt ----
  virtual const std::optional<platform::Error>& pairingError() const { return pairingError_; }
  // Kept only while pairing, and only the first of an attempt.
  virtual void setPairingError(const platform::Error& error);
  virtual void clearPairingError() { pairingError_.reset(); }

  // ---- The last pairing request ----
  const std::optional<std::string>& hlnPairRequestAdvertisedName() const { return hlnPairRequestAdvertisedName_; }
  void setHlnPairRequestAdvertisedName(std::optional<std::string> name) {
    hlnPairRequestAdvertisedName_ = std::move(name);
  }
  const std::optional<platform::Data>& hlnPairingRequestOOBKey() const { return hlnPairingRequestOOBKey_; }
  void setHlnPairingRequestOOBKey(std::optional<platform::Data> key) { hlnPairingRequestOOBKey_ = std::move(key); }
  const std::optional<platform::Uuid>& hlnPairRequestDeviceID() const { return hlnPairRequestDeviceID_; }
  void setHlnPairRequestDeviceID(std::optional<platform::Uuid> id) { hlnPairRequestDeviceID_ = id; }
  const std::optional<platform::Date>& pairingStartTime() const { return pairingStartTime_; }
  void setPairingStartTime(std::optional<platform::Date> date) { pairingStartTime_ = date; }
  const std::optional<platform::Uuid>& hlnPasscodeResponseDeviceID() const { return hlnPasscodeResponseDeviceID_; }
  void setHlnPasscodeResponseDeviceID(std::optional<platform::Uuid> id) { hlnPasscodeResponseDeviceID_ = id; }
  const std::optional<std::int64_t>& hlnPasscodeResponsePasscode() const { return hlnPasscodeResponsePasscode_; }
  void setHlnPasscodeResponsePasscode(std::optional<std::int64_t> passcode) { hlnPasscodeResponsePasscode_ = passcode; }
  virtual void clearPairingSecrets();

  // ---- The pairing report of the attempt ----
  ZRPairingReportRecord& pairingReport() { return pairingReport_; }
  const ZRPairingReportRecord& pairingReport() const { return pairingReport_; }
  // Records the wrist device's failure unless a failure is already recorded.
  virtual void setPairingReportErrorForRemoteError(std::int64_t code, std::optional<std::string> reason);
  virtual bool didPairingReportRecordAFailure() const;

  // ---- Persistence (without the secrets) ----
  platform::Dictionary encodeTo() const;
  static ZRStateMachineState decodeFrom(const platform::Dictionary& values);

 private:
  std::optional<std::string> currentStateName_;
  std::optional<platform::Uuid> deviceID_;
  std::optional<std::string> advertisedName_;
  std::optional<platform::Uuid> bluetoothDiscoveryDeviceID_;
  std::optional<std::string> remoteDeviceBuild_;
  std::optional<std::string> screenName_;
  std::int64_t rvxDisconnectCounter_ = -1;
  bool isBluetoothOn_ = false;
  std::int64_t remotePairingVersion_ = 0;
  bool isPairingVersionMismatched_ = false;
  std::uint16_t compatibilityState_ = 0;
  std::uint16_t lastCompatibilityStateSentToKivra_ = 0;
  double lastCompatibilityStateDateSentToKivra_ = 0;
  bool RVXAccountAndDevicePresent_ = false;
  std::optional<platform::Error> pairingError_;
  std::optional<std::string> hlnPairRequestAdvertisedName_;
  std::optional<platform::Data> hlnPairingRequestOOBKey_;
  std::optional<platform::Uuid> hlnPairRequestDeviceID_;
  std::optional<platform::Date> pairingStartTime_;
  std::optional<platform::Uuid> hlnPasscodeResponseDeviceID_;
  std::optional<std::int64_t> hlnPasscodeResponsePasscode_;
  ZRPairingReportRecord pairingReport_;
};

}  // namespace quellind
