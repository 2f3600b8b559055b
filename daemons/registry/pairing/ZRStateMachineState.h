// Everything the pairing state machine keeps about the pairing with one wrist device: the
// daemon's view of the record (quellind::ZRStateMachineState, which the rest of the daemon
// reads and changes) plus what only the machine, its states and the pairing layer use: the
// pairing secrets, the events that arrive before start-up, the compatibility dialog's date
// and the pairing report of the attempt.
//
// Contract:
// - Used only on the registry daemon queue, like the machine that owns it; no locks.
// - The phase predicates and the compatibility state follow the current state's name
//   alone; only the machine writes the name (setStateName keeps the two in step).
// - The first failure of an attempt wins: once the report holds a reason or subreason, the
//   error setters only log. Outside the pairing states they do nothing at all.
// - A record decoded without a pairing report has none: every report operation then does
//   nothing and answers false or none.
// - The out-of-band key and the passcode never reach the archive or the log; the archive
//   holds the keys listed in encodeWithCoder, the pairing version at its full 64 bits.
// - A decoded record always starts with no start-up queue of its own: the machine that
//   decodes it gives it one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {
class ZRStateMachineDelegate;
struct ZRDaemonContext;
}

namespace quellind::pairing {

class ZRStateMachineState final : public ::quellind::ZRStateMachineState, public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRStateMachineState";

  ZRStateMachineState();

  // ---- The machine's own fields ----
  std::shared_ptr<ZRStateMachineDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ZRStateMachineDelegate> delegate) { delegate_ = std::move(delegate); }
  // The daemon's context, through which the machine and its states reach the components;
  // none while no daemon has bound the machine.
  std::shared_ptr<ZRDaemonContext> daemonContext() const { return daemonContext_.lock(); }
  void setDaemonContext(std::weak_ptr<ZRDaemonContext> context) { daemonContext_ = std::move(context); }
  // The daemon's components the machine and its states call; empty until a daemon binds it.
  const ZRMachinePeers& peers() const { return peers_; }
  void setPeers(ZRMachinePeers peers) { peers_ = std::move(peers); }
  // The name and the compatibility state derived from it, together.
  void setStateName(std::optional<std::string> name);
  // Present from creation until the machine's resume takes it.
  std::optional<std::vector<std::string>>& startupEventQueue() { return startupEventQueue_; }
  // The event that released the stored state from puppet mode before the machine resumed;
  // the resume delivers it in place of the restart. Archived, so that a daemon stopped
  // between the release and the resume still hands the machine back at its next start.
  std::optional<std::string>& startupReleaseEvent() { return startupReleaseEvent_; }

  const std::optional<platform::Data>& operationOOBKey() const { return operationOOBKey_; }
  void setOperationOOBKey(std::optional<platform::Data> key) { operationOOBKey_ = std::move(key); }
  const std::optional<std::int64_t>& operationPasscode() const { return operationPasscode_; }
  void setOperationPasscode(std::optional<std::int64_t> passcode) { operationPasscode_ = passcode; }
  const std::optional<std::string>& pairingStartEventName() const { return pairingStartEventName_; }
  void setPairingStartEventName(std::optional<std::string> name) { pairingStartEventName_ = std::move(name); }
  std::uint16_t kivraCompatibilityState() const { return kivraCompatibilityState_; }
  void setKivraCompatibilityState(std::uint16_t state) { kivraCompatibilityState_ = state; }
  bool isPairingClientProcessMonitoringDisabled() const { return isPairingClientProcessMonitoringDisabled_; }
  void setIsPairingClientProcessMonitoringDisabled(bool disabled) { isPairingClientProcessMonitoringDisabled_ = disabled; }
  const std::optional<platform::Date>& lastCompatibilityDialogDisplayDate() const {
    return lastCompatibilityDialogDisplayDate_;
  }
  void setLastCompatibilityDialogDisplayDate(std::optional<platform::Date> date) {
    lastCompatibilityDialogDisplayDate_ = date;
  }
  bool isBluetoothPairComplete() const { return isBluetoothPairComplete_; }
  void setIsBluetoothPairComplete(bool complete) { isBluetoothPairComplete_ = complete; }
  bool isInitialPropertiesReceived() const { return isInitialPropertiesReceived_; }
  void setIsInitialPropertiesReceived(bool received) { isInitialPropertiesReceived_ = received; }

  // ---- Phases ----
  static platform::registry::ZRCompatibilityState compatibilityStateWithStateName(
      const std::optional<std::string>& name);
  bool shouldAllowConnectionDuringPairing() const;

  // ---- The pairing report ----
  // None for a record decoded without one.
  const std::shared_ptr<ZRPairingReport>& report() const { return report_; }
  const std::optional<platform::Error>& pairingError() const override;
  void setPairingError(const platform::Error& error) override;
  // A new attempt: a fresh report.
  void clearPairingError() override;
  void setPairingReportErrorForRemoteError(std::int64_t code, std::optional<std::string> reason) override;
  bool didPairingReportRecordAFailure() const override;
  void clearPairingSecrets() override;
  // A pairing client (the path of its executable) aborted the pairing with the reason.
  void setPairingReportErrorForPairingClient(const std::string& clientPath, const std::string& reason);
  bool isPairingErrorSet() const;
  void incrementIncorrectPINcount();
  // Fills the report and hands it to the reporter (unless only logged); once per report.
  void submitPairingReport(std::uint32_t pairingAttemptCounter, const ZRPairingReportFacts& facts,
                           bool shouldLogOnly);

  // "Current State:%@ Error:%@ BTID:%@".
  std::string description() const;

  // ---- Archiving ----
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRStateMachineState> initWithCoder(platform::archive::KeyedUnarchiver& coder);
  // The record as machines of earlier builds kept it, inline in the machine's archive (the
  // daemon's view under "state"); none when the archive holds no such view.
  static std::shared_ptr<ZRStateMachineState> initWithEarlierMachineArchive(platform::archive::KeyedUnarchiver& coder);

  // The names of the remote error codes ("missingError%ld" for a code without one).
  static std::string remoteErrorName(std::int64_t code);

 private:
  std::weak_ptr<ZRStateMachineDelegate> delegate_;
  std::weak_ptr<ZRDaemonContext> daemonContext_;
  ZRMachinePeers peers_;
  std::optional<platform::Data> operationOOBKey_;
  std::optional<std::int64_t> operationPasscode_;
  std::optional<std::string> pairingStartEventName_;
  std::optional<std::vector<std::string>> startupEventQueue_;
  std::optional<std::string> startupReleaseEvent_;
  std::uint16_t kivraCompatibilityState_ = 0;
  bool isPairingClientProcessMonitoringDisabled_ = false;
  std::optional<platform::Date> lastCompatibilityDialogDisplayDate_;
  bool isBluetoothPairComplete_ = false;
  bool isInitialPropertiesReceived_ = false;
  std::shared_ptr<ZRPairingReport> report_;
  // What pairingError() hands out by reference; refreshed on every read.
  mutable std::optional<platform::Error> detailedError_;
};

}  // namespace quellind::pairing
