/*
 * Records how one pairing attempt ended and carries the whole record through a restart. A failure
 * arrives through one of three setters: for a local error, a pairing client's abort or a remote
 * error. Each leaves a subreason on the shared report, and a nonzero reason or subreason there
 * blocks later setters until clearPairingError() swaps in a new report. submitPairingReport() adds
 * the facts of the attempt and closes the report. Encoding and decoding use the same keys and must
 * change together; the compatibility state is not archived but worked out again from the state
 * name.
 */
#include "daemons/registry/pairing/ZRStateMachineState.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <utility>

#include "daemons/registry/core/reports/ZRPairingReporter.h"
#include "platform/registry/Support.h"

namespace quellind::pairing {

namespace reg = platform::registry;
using platform::Error;

namespace {

// A report subreason, unlike the two error codes below it. The two sets of numbers are separate,
// so this 35 is unrelated to code 35 in kErrorNames.
constexpr std::uint32_t kSubreasonUnlistedClient = 35;
constexpr std::int64_t kErrorPairingAborted = 19;
constexpr std::int64_t kErrorAbortPairingUserRequested = 29;

struct NamedCode {
  std::int64_t code;
  const char* name;
};
// remoteErrorName() searches this by code, not by index, so gaps are allowed: 20 has no entry and
// comes out as "missingError20". The names become part of the report string, so renaming one
// changes what is reported.
constexpr std::array kErrorNames{
    NamedCode{0, "hlnError"},
    NamedCode{1, "alreadyPairedError"},
    NamedCode{2, "multiplePairError"},
    NamedCode{3, "notInIdleStateError"},
    NamedCode{4, "unknownDeviceError"},
    NamedCode{5, "internalError"},
    NamedCode{6, "connectTimeoutError"},
    NamedCode{7, "btPairError"},
    NamedCode{8, "lostHLNError"},
    NamedCode{9, "btTurnedOffError"},
    NamedCode{10, "pairRequestTimeoutError"},
    NamedCode{11, "restartedError"},
    NamedCode{12, "btPairTimeoutError"},
    NamedCode{13, "rvxConnectTimeoutError"},
    NamedCode{14, "ipsTimeoutError"},
    NamedCode{15, "rvxUnpairRequestError"},
    NamedCode{16, "hlnPairUnpairRequestError"},
    NamedCode{17, "activationError"},
    NamedCode{18, "daemonEnableError"},
    NamedCode{19, "pairingAborted"},
    NamedCode{21, "busyPairingOrUnpairing"},
    NamedCode{22, "initialPropertySendFailure"},
    NamedCode{23, "bluetoothUnpairTimeout"},
    NamedCode{24, "kivraStateChangeRequestFailedToSend"},
    NamedCode{25, "companionVersionTooOldForKivra"},
    NamedCode{26, "pairingClientTerminated"},
    NamedCode{27, "diskFullError"},
    NamedCode{28, "badPINError"},
    NamedCode{29, "abortPairingUserRequested"},
    NamedCode{30, "restriction"},
    NamedCode{31, "passcodeEntryTimeout"},
    NamedCode{32, "bluetoothDiscoveryTimeout"},
    NamedCode{33, "rvxLocalPairingAPIFailure"},
    NamedCode{34, "switchFailedDueToActiveAssertion"},
    NamedCode{35, "configureStateRequestedDevicesNotCompatible"},
    NamedCode{36, "pairedDeviceNotCompatibleWithFlitover"},
};

using Table = std::map<std::string, std::uint32_t, std::less<>>;

// Subreasons of a pairing client's abort, by process and reason.
const std::map<std::string, Table, std::less<>>& clientTable() {
  // The number depends on the process as well as the reason:
  // ZRPairedDeviceRegistryAbortPairingUserRequested is 1 under Vazuda and 2 under Setup.
  // setPairingReportErrorForPairingClient() takes 1 and 2 as a user's abort, so giving an entry
  // either number also changes the error it stores.
  static const std::map<std::string, Table, std::less<>> table{
      {"Vazuda",
       {{"FailureExpiredInBackground", 3},
        {"FailureInActivation", 27},
        {"FailureInDiscovery", 18},
        {"FailureMessageFailedToSend", 25},
        {"FailurePairing", 3},
        {"ZRPairedDeviceRegistryAbortPairingUserRequested", 1},
        {"UserDismissedSetupBecauseOfTroubleConnecting", 10},
        {"FailureInActivationUserActionable", 27}}},
      {"Setup",
       {{"BackgroundAssertionExpired", 4},
        {"ExpiredInBackground", 4},
        {"FailureKivraVersionWasAhead", 6},
        {"VQAggEventUserTriggeredUnpair", 2},
        {"ZRPairedDeviceRegistryAbortPairingUserRequested", 2}}},
      {"flaxend",
       {{"com.orvek.flaxend.abort-reason.missing-info", 11},
        {"com.orvek.flaxend.abort-reason.key.storage", 12},
        {"com.orvek.flaxend.abort-reason.key.creation", 13},
        {"com.orvek.flaxend.abort-reason.send.request", 14},
        {"com.orvek.flaxend.abort-reason.send.response", 15},
        {"com.orvek.flaxend.abort-reason.response.timeout", 16},
        {"com.orvek.flaxend.abort-reason.response.creation", 17}}},
  };
  return table;
}

// Subreasons of a wrist device's pairing-aborted error (code 19), by reason.
const Table& remoteAbortTable() {
  // Separate from the client table because the same reason can have another number here:
  // FailureInActivation is 28, but 27 for Vazuda. FailurePairing gives 36, the same as an absent
  // or unlisted reason.
  static const Table table{
      {"ExpiredInBackground", 4},
      {"FailureExpiredInBackground", 4},
      {"BackgroundAssertionExpired", 4},
      {"FailureKivraVersionWasAhead", 7},
      {"FailurePairing", 36},
      {"FailureInActivation", 28},
      {"RemoteFailedActivation", 28},
      {"FailureInActivationUserActionable", 28},
      {"FailureMessageFailedToSend", 26},
      {"VQAggEventUserTriggeredUnpair", 2},
      {"UserDismissedSetupBecauseOfTroubleConnecting", 9},
  };
  return table;
}

// Only code 19 looks at the reason; the other codes map straight to a number. So code 11 gives 32
// whatever the reason says, while code 19 with "ExpiredInBackground" gives 4.
std::uint32_t remoteSubreason(std::int64_t code, const std::optional<std::string>& reason) {
  switch (code) {
    case 0: return 30;
    case 11: return 32;
    case 14: return 22;
    case 22: return 24;
    case 27: return 34;
    case 29: return 2;
    case 19: {
      if (!reason) return 36;
      auto it = remoteAbortTable().find(*reason);
      return it == remoteAbortTable().end() ? 36 : it->second;
    }
    default: return kZRPairingReportSubreasonOther;
  }
}

// The match is exact and case-sensitive, and an absent name matches nothing, so a record without a
// state fails every check built on this.
bool nameIs(const std::optional<std::string>& name, std::initializer_list<std::string_view> names) {
  if (!name) return false;
  for (auto candidate : names) {
    if (*name == candidate) return true;
  }
  return false;
}

}  // namespace

// The queue starts present but empty, which differs from absent: both decoders reset it to absent
// after this constructor has run.
ZRStateMachineState::ZRStateMachineState()
    : startupEventQueue_(std::vector<std::string>{}), report_(std::make_shared<ZRPairingReport>()) {}

void ZRStateMachineState::setStateName(std::optional<std::string> name) {
  // Must come before the next line, which moves the name away; derived afterwards, the
  // compatibility state would come from a moved-from string.
  setCompatibilityState(compatibilityStateWithStateName(name));
  setCurrentStateName(std::move(name));
}

// Several states share a number: "configure" and "pairedConfigureState" both give 3. An unlisted
// or absent name gives 0, so a new or renamed state falls to 0 until it is added here.
reg::ZRCompatibilityState ZRStateMachineState::compatibilityStateWithStateName(const std::optional<std::string>& name) {
  if (nameIs(name, {"compatibilityCheckState", "migrationCheckState", "completeBTRVXPairing"})) return 1;
  if (nameIs(name, {"compatibilityUpdateState", "pairedCompatibilityUpdateState"})) return 2;
  if (nameIs(name, {"configure", "pairedConfigureState"})) return 3;
  if (nameIs(name, {"paired", "enablingDaemons", "finalizePairing"})) return 4;
  return 0;
}

// The compatibility number can't replace this list: "pairedConfigureState" has the same number as
// "configure" but is refused here.
bool ZRStateMachineState::shouldAllowConnectionDuringPairing() const {
  return nameIs(currentStateName(), {"compatibilityCheckState", "compatibilityUpdateState", "configure"});
}

// The returned reference points at a member that the next call overwrites, so copy the error if it
// must outlive another read. description() calls this too.
const std::optional<Error>& ZRStateMachineState::pairingError() const {
  detailedError_ = report_ ? report_->detailedError() : std::nullopt;
  return detailedError_;
}

// The gate for all three error setters. Either number being nonzero is enough, and a record with
// no report counts as not set.
bool ZRStateMachineState::isPairingErrorSet() const {
  return report_ && (report_->reason() != 0 || report_->subreason() != 0);
}

// Narrower than isPairingErrorSet(): with reason 0, only the four subreasons below count. With
// reason 0 and subreason 2, for example, that method answers true and this one false.
bool ZRStateMachineState::didPairingReportRecordAFailure() const {
  if (!report_) return false;
  const auto subreason = report_->subreason();
  return report_->reason() != 0 || subreason == 6 || subreason == 8 || subreason == 38 || subreason == 43;
}

// Does nothing without a report or outside pairing, and only logs if a failure is already held, so
// an error that follows from the first one can't replace it.
void ZRStateMachineState::setPairingError(const Error& error) {
  if (!report_ || !isPairing()) return;
  if (isPairingErrorSet()) {
    ZRPairingReporterLog().log(
        "Not setting pairing error %{public}@ because pairing report has already recorded a failure reason: %{public}@",
        error.description(), report_->description());
    return;
  }
  ZRPairingReporterLog().log("Setting pairing error: %{public}@", error.description());
  report_->setOriginalError(error);
  report_->setSubreasonWithPairingError(error);
}

// Replaces the object instead of emptying it: whoever still holds the old report keeps its
// contents. It also gives a report to a record that was decoded without one.
void ZRStateMachineState::clearPairingError() { report_ = std::make_shared<ZRPairingReport>(); }

void ZRStateMachineState::setPairingReportErrorForPairingClient(const std::string& clientPath,
                                                                const std::string& reason) {
  if (!report_ || !isPairing()) return;
  if (isPairingErrorSet()) {
    ZRPairingReporterLog().log(
        "Not setting pairing report error because pairing report has already recorded a failure reason: %{public}@",
        report_->description());
    return;
  }
  ZRPairingReporterLog().log("Setting pairing report with client: %{public}@\treason: %{public}@", clientPath,
                             reason);
  // Only the last part of the path picks the table: "/usr/libexec/flaxend" becomes "flaxend". A
  // path ending in a slash yields an empty name, which has no table and so keeps the fallback.
  const std::string process = std::filesystem::path(clientPath).filename().string();
  report_->setProcessName(process);
  report_->setAbortPairingReason(reason);
  report_->setTlmdReportString("pairingAborted." + process + "." + reason);
  // Stays in place if either lookup misses, so an unknown process and a known process with an
  // unknown reason both report 35.
  std::uint32_t subreason = kSubreasonUnlistedClient;
  if (auto client = clientTable().find(process); client != clientTable().end()) {
    if (auto entry = client->second.find(reason); entry != client->second.end()) subreason = entry->second;
  }
  report_->setSubreason(subreason);
  // Turns the subreason back into an error code. Setup with "VQAggEventUserTriggeredUnpair" gives
  // 2 and so error 29; flaxend with its "missing-info" reason gives 11 and so error 19.
  const bool userAbort = report_->subreason() == 1 || report_->subreason() == 2;
  report_->setOriginalError(reg::zrGetPairingError(userAbort ? kErrorAbortPairingUserRequested : kErrorPairingAborted));
}

std::string ZRStateMachineState::remoteErrorName(std::int64_t code) {
  for (const auto& entry : kErrorNames) {
    if (entry.code == code) return entry.name;
  }
  return "missingError" + std::to_string(code);
}

// Shares the guards of the other two setters, but the failure is described by a code from the
// wrist device and perhaps a reason.
void ZRStateMachineState::setPairingReportErrorForRemoteError(std::int64_t code, std::optional<std::string> reason) {
  if (!report_ || !isPairing()) return;
  if (isPairingErrorSet()) {
    ZRPairingReporterLog().log(
        "Not setting pairing remote error because pairing report has already recorded a failure reason: %{public}@",
        report_->description());
    return;
  }
  ZRPairingReporterLog().log("Setting pairing error with error code: %lu\treason: %{public}@", code, reason);
  report_->setAbortPairingReason(reason);
  // A missing reason still fills its place in the string: code 20 without one gives
  // "remoteUnpair.missingError20.(null)", and the subreason is then the general
  // kZRPairingReportSubreasonOther.
  report_->setTlmdReportString("remoteUnpair." + remoteErrorName(code) + "." + reason.value_or("(null)"));
  report_->setSubreason(remoteSubreason(code, reason));
}

// The secrets are held in two places, the daemon's view and this class, and both must be cleared.
// The base call is qualified because a plain call would be this override calling itself without
// end.
void ZRStateMachineState::clearPairingSecrets() {
  ::quellind::ZRStateMachineState::clearPairingSecrets();
  operationOOBKey_.reset();
  operationPasscode_.reset();
}

void ZRStateMachineState::incrementIncorrectPINcount() {
  if (report_) report_->incrementIncorrectPINcount();
}

void ZRStateMachineState::submitPairingReport(std::uint32_t pairingAttemptCounter, const ZRPairingReportFacts& facts,
                                              bool shouldLogOnly) {
  if (!report_) return;
  if (report_->submitted()) {
    ZRPairingReporterLog().log("Pairing report already submitted: %{public}@", report_->description());
    return;
  }
  // From here the report is filled from three sources: the caller's facts, this record's own
  // fields and the clock. The early return above keeps a submitted report from being changed by a
  // second call.
  report_->setAttemptCounter(pairingAttemptCounter);
  report_->setKivraBuild(remoteDeviceBuild());
  report_->setKivraHardware(facts.kivraHardware);
  report_->setFinalScreenName(screenName());
  report_->setSwitchCounter(facts.switchCounter);
  report_->setPairedDeviceCount(facts.pairedDeviceCount);
  report_->setKivraSerial(facts.kivraSerial);
  report_->setLossOfRVXConnectivity(rvxDisconnectCounter());
  report_->setKivraBuildtype(facts.buildType);
  report_->setKivraEnclosureMaterial(facts.enclosureMaterial);
  // Has to follow setLossOfRVXConnectivity(): reset any earlier, the report would get -1 instead
  // of the attempt's count.
  setRvxDisconnectCounter(-1);
  std::uint32_t duration = 0;
  if (auto start = pairingStartTime()) {
    const double seconds = platform::Date::now().secondsSince(*start);
    // Whole seconds, rounded down: 90.7 becomes 90. The cap comes before the cast because
    // converting a double too large for 32 bits is undefined. No start time, or one in the future
    // after a clock change, leaves 0.
    if (seconds > 0) duration = static_cast<std::uint32_t>(std::min(std::trunc(seconds), 4294967295.0));
  }
  report_->setFinalDurationSeconds(duration);
  // No data collector counts Bluetooth pairing retries in this system; the count stays 0.
  ZRPairingReporterLog().log("%@ubmitting pairing report: %{public}@", shouldLogOnly ? "Log only- NOT s" : "S",
                             report_->description());
  if (!shouldLogOnly) ZRPairingReporter::submitReport(*report_);
  // Set for a log-only call as well, so a later call that would really submit the same report
  // returns early.
  report_->setSubmitted(true);
}

std::string ZRStateMachineState::description() const {
  const auto& error = pairingError();
  return "Current State:" + currentStateName().value_or("(null)") +
         " Error:" + (error ? error->description() : std::string("(null)")) +
         " BTID:" + (deviceID() ? deviceID()->string() : std::string("(null)"));
}

// Absent optional values leave their key out. The Bluetooth-complete and initial-properties flags
// are not written, so they are false again after a restart, as are the delegate, context and peers
// gone until they are set anew.
void ZRStateMachineState::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  if (const auto& name = currentStateName()) coder.encodeString("currentStateName", *name);
  if (const auto& id = deviceID()) coder.encodeUuid("deviceID", *id);
  if (const auto& name = advertisedName()) coder.encodeString("advertisedName", *name);
  coder.encodeBool("pairingVersionMismatched", isPairingVersionMismatched());
  // Full width: a version cut to its low 32 bits could pass the compatibility check after
  // a restart that it failed before.
  coder.encodeInt64("remotePairingVersion", remotePairingVersion());
  coder.encodeBool("pairingClientProcessMonitoringDisabled", isPairingClientProcessMonitoringDisabled_);
  coder.encodeInt32("kivraCompatibilityState", kivraCompatibilityState_);
  if (lastCompatibilityDialogDisplayDate_) {
    coder.encodeDate("lastCompatibilityDialogDisplayDate", *lastCompatibilityDialogDisplayDate_);
  }
  if (pairingStartEventName_) coder.encodeString("pairingStartEventName", *pairingStartEventName_);
  if (startupReleaseEvent_) coder.encodeString("startupReleaseEvent", *startupReleaseEvent_);
  if (report_) {
    // The daemon keeps these two filing facts on its view of the record; the report is
    // where they are archived.
    const auto& view = pairingReport();
    // report_ is a shared pointer, so this const method does change the live report. The copy must
    // be made before encodeObject(), or the archive would hold the old filing facts.
    report_->setShouldFilePairingReport(view.shouldFilePairingReport);
    if (view.kivraMaxPairingVersion) {
      report_->setKivraMaxPairingVersion(static_cast<std::int32_t>(*view.kivraMaxPairingVersion));
    }
    coder.encodeObject("pairingReport", report_);
  }
  if (const auto& build = remoteDeviceBuild()) coder.encodeString("remoteDeviceBuild", *build);
  if (const auto& name = screenName()) coder.encodeString("screenName", *name);
  if (const auto& start = pairingStartTime()) coder.encodeDate("pairingStartTime", *start);
}

// Builds a fresh record and overwrites it key by key. Failure is checked once, at the end, so
// nothing read before that may be handed out.
std::shared_ptr<ZRStateMachineState> ZRStateMachineState::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto record = std::make_shared<ZRStateMachineState>();
  record->startupEventQueue_.reset();
  // Goes through setStateName() so that the compatibility state, which has no key of its own, is
  // derived again from the name.
  record->setStateName(coder.decodeStringForKey("currentStateName"));
  record->setDeviceID(coder.decodeUuidForKey("deviceID"));
  record->setAdvertisedName(coder.decodeStringForKey("advertisedName"));
  record->setIsPairingVersionMismatched(coder.decodeBoolForKey("pairingVersionMismatched"));
  record->setRemotePairingVersion(coder.decodeInt64ForKey("remotePairingVersion"));
  record->isPairingClientProcessMonitoringDisabled_ = coder.decodeBoolForKey("pairingClientProcessMonitoringDisabled");
  // Keeps the low 16 bits whatever was stored, with no range check: 65537 would come back as 1.
  // The value is separate from the compatibility state that setStateName() derives.
  record->kivraCompatibilityState_ =
      static_cast<std::uint16_t>(static_cast<std::uint64_t>(coder.decodeInt64ForKey("kivraCompatibilityState")));
  record->lastCompatibilityDialogDisplayDate_ = coder.decodeDateForKey("lastCompatibilityDialogDisplayDate");
  record->pairingStartEventName_ = coder.decodeStringForKey("pairingStartEventName");
  record->startupReleaseEvent_ = coder.decodeStringForKey("startupReleaseEvent");
  // Overwrites the empty report the constructor made, so an archive without one gives a record
  // whose error setters and submission do nothing.
  record->report_ = coder.decodeObjectOfClass<ZRPairingReport>("pairingReport");
  if (record->report_) {
    auto& view = record->pairingReport();
    view.shouldFilePairingReport = record->report_->shouldFilePairingReport();
    // In the report 0 stands for no known version, and the view's field is left empty then, not
    // set to 0.
    if (record->report_->kivraMaxPairingVersion() != 0) {
      view.kivraMaxPairingVersion = record->report_->kivraMaxPairingVersion();
    }
    view.submitted = record->report_->submitted();
  }
  record->setRemoteDeviceBuild(coder.decodeStringForKey("remoteDeviceBuild"));
  record->setScreenName(coder.decodeStringForKey("screenName"));
  record->setPairingStartTime(coder.decodeDateForKey("pairingStartTime"));
  // One failed read discards the whole record, so the caller gets either a complete record or
  // null, not a half-filled one.
  if (coder.hasFailed()) return nullptr;
  return record;
}

std::shared_ptr<ZRStateMachineState> ZRStateMachineState::initWithEarlierMachineArchive(
    platform::archive::KeyedUnarchiver& coder) {
  const auto view = coder.decodeValueForKey("state");
  const auto* values = view.asDictionary();
  if (!values) return nullptr;
  auto record = std::make_shared<ZRStateMachineState>();
  record->startupEventQueue_.reset();
  // Assigns only the base part, so this class's own fields keep their constructor values. Unlike
  // in initWithCoder(), the record therefore has a new, empty report.
  static_cast<::quellind::ZRStateMachineState&>(*record) = ::quellind::ZRStateMachineState::decodeFrom(*values);
  // Looks like a no-op but brings the compatibility state into step with the decoded name. The
  // argument is copied first, so moving it into the same field is harmless.
  record->setStateName(record->currentStateName());
  return record;
}

}  // namespace quellind::pairing
