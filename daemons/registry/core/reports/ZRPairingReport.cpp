/*
 * Records how one pairing attempt failed and renders that record as names, a log line, an error
 * and an archive. A failure arrives either as a registry error code or directly as a subreason.
 * One table turns the error code into a counter string and a subreason, and a second turns the
 * subreason into its broader reason, so callers do not pass a reason themselves. The setters guard
 * their fields against later values, while decoding writes the fields directly and bypasses those
 * guards. Codes without a table entry get fallback values, so each code can still be recorded.
 */
#include "daemons/registry/core/reports/ZRPairingReport.h"

#include <array>
#include <utility>

namespace quellind {

using platform::Dictionary;
using platform::Error;
using platform::Value;

// The static reference is bound once, on the first call, and C++ makes that initialization
// thread-safe. The reporter's background block logs through here as well as the daemon queue.
const platform::log::Logger& ZRPairingReporterLog() {
  static auto& log = platform::log::Logger::get(kZRRegistryErrorDomain, "PairingReporter");
  return log;
}

namespace {

struct ReasonName {
  std::uint32_t code;
  const char* name;
};

// Codes are searched for, not used as positions, because they have gaps: 3 is absent, so
// reasonName(3) is empty, and 200 follows 5.
constexpr std::array kReasonNames{
    ReasonName{0, "ZRPairingReportReasonSuccessOrUserAbort"}, ReasonName{1, "ZRPairingReportReasonInitialTimeout"},
    ReasonName{2, "ZRPairingReportReasonMessageSendFailure"}, ReasonName{4, "ZRPairingReportReasonCrashWriteFailure"},
    ReasonName{5, "ZRPairingReportReasonNonuserAbort"},       ReasonName{200, "ZRPairingReportReasonOther"},
};

// Subreason, its name (null: none) and the reason it sets.
struct Subreason {
  std::uint32_t code;
  const char* name;
  std::uint32_t reason;
};

// Abort subreasons such as 1 map to reason 0, so a zero reason does not mean that nothing was
// recorded. Codes 39 to 42 have a reason but no name. Codes 27 and 28 have no entry at all and so
// get reason 200 from reasonForSubreason().
constexpr std::array kSubreasons{
    Subreason{0, "ZRPairingReportSubreasonSuccess", 0},
    Subreason{1, "ZRPairingReportSubreasonCompanionUserAbort", 0},
    Subreason{2, "ZRPairingReportSubreasonKivraUserAbort", 0},
    Subreason{3, "ZRPairingReportSubreasonVazudaResigned", 0},
    Subreason{4, "ZRPairingReportSubreasonSetupResigned", 0},
    Subreason{5, "ZRPairingReportSubreasonCompanionBluetoothTurnedOff", 0},
    Subreason{6, "ZRPairingReportSubreasonCompanionVersionOld", 0},
    Subreason{7, "ZRPairingReportSubreasonSoftwareUpdateAbort", 0},
    Subreason{8, "ZRPairingReportSubreasonManagedConfigRestriction", 0},
    Subreason{9, "ZRPairingReportSubreasonKivraTroubleConnectingAbort", 0},
    Subreason{10, "ZRPairingReportSubreasonCompanionTroubleConnectingAbort", 0},
    Subreason{11, "ZRPairingReportSubreasonPellowdMissingInfo", 5},
    Subreason{12, "ZRPairingReportSubreasonPellowdKeyStorage", 5},
    Subreason{13, "ZRPairingReportSubreasonPellowdKeyCreation", 5},
    Subreason{14, "ZRPairingReportSubreasonPellowdSendRequest", 5},
    Subreason{15, "ZRPairingReportSubreasonPellowdSendResponse", 5},
    Subreason{16, "ZRPairingReportSubreasonPellowdResponseTimeout", 5},
    Subreason{17, "ZRPairingReportSubreasonPellowdResponseCreation", 5},
    Subreason{18, "ZRPairingReportSubreasonCompanionBluetoothDiscoveryTimeout", 1},
    Subreason{19, "ZRPairingReportSubreasonCompanionBluetoothConnectTimeout", 1},
    Subreason{20, "ZRPairingReportSubreasonCompanionRVXConnectTimeout", 1},
    Subreason{21, "ZRPairingReportSubreasonCompanionInitialPropertyReceiveTimeout", 1},
    Subreason{22, "ZRPairingReportSubreasonKivraInitialPropertyReceiveTimeout", 1},
    Subreason{23, "ZRPairingReportSubreasonVeskRegistryCompanionMessageSendFailure", 2},
    Subreason{24, "ZRPairingReportSubreasonVeskRegistryKivraMessageSendFailure", 2},
    Subreason{25, "ZRPairingReportSubreasonVazudaCompanionMessageSendFailure", 2},
    Subreason{26, "ZRPairingReportSubreasonSetupKivraSendFailure", 2},
    Subreason{29, "ZRPairingReportSubreasonCompanionPairingClientDied", 4},
    Subreason{30, "ZRPairingReportSubreasonKivraPairingClientDied", 4},
    Subreason{31, "ZRPairingReportSubreasonCompanionVeskRegistryDied", 4},
    Subreason{32, "ZRPairingReportSubreasonKivraVeskRegistryDied", 4},
    Subreason{33, "ZRPairingReportSubreasonCompanionFileWriteError", 4},
    Subreason{34, "ZRPairingReportSubreasonKivraFileWriteError", 4},
    Subreason{35, "ZRPairingReportSubreasonCompanionClientAbort", 5},
    Subreason{36, "ZRPairingReportSubreasonKivraClientAbort", 5},
    Subreason{37, "ZRPairingReportSubreasonCompanionBluetoothConnectFailure", 1},
    Subreason{38, "ZRPairingReportSubreasonCompanionBluetoothBadPIN", 0},
    Subreason{39, nullptr, 1},
    Subreason{40, nullptr, 200},
    Subreason{41, nullptr, 200},
    Subreason{42, nullptr, 200},
    Subreason{43, "ZRPairingReportSubreasonAlreadyPairedWithDevice", 0},
    Subreason{200, "ZRPairingReportSubreasonOther", 200},
};

// The position in the table is the key, so an entry added or removed in the middle would shift the
// meaning of every later code. Codes 17 and 20 keep their places with a null string for that
// reason.
struct PairingErrorEntry {
  const char* reportString;
  std::uint32_t subreason;
};

// Indexed by the registry error code; a null string marks a code without an entry.
constexpr std::array<PairingErrorEntry, 37> kPairingErrors{{
    {"hlnError", 29},
    {"alreadyPairedError", 43},
    {"multiplePairError", 200},
    {"notInIdleStateError", 200},
    {"unknownDeviceError", 200},
    {"internalError", 200},
    {"connectTimeoutError", 19},
    {"btPairError", 37},
    {"lostHLNError", 29},
    {"btTurnedOffError", 5},
    {"pairRequestTimeoutError", 200},
    {"restartedError", 31},
    {"btPairTimeoutError", 19},
    {"rvxConnectTimeoutError", 20},
    {"ipsTimeoutError", 21},
    {"rvxUnpairRequestError", 2},
    {"hlnPairUnpairRequestError", 200},
    {nullptr, 200},
    {"daemonEnableError", 200},
    {"pairingAborted", 35},
    {nullptr, 200},
    {"busyPairingOrUnpairing", 200},
    {"initialPropertySendFailure", 23},
    {"bluetoothUnpairTimeout", 200},
    {"kivraStateChangeRequestFailedToSend", 23},
    {"companionVersionTooOldForKivra", 6},
    {"pairingClientTerminated", 29},
    {"diskFullError", 33},
    {"badPINError", 38},
    {"abortPairingUserRequested", 1},
    {"restriction", 8},
    {"passcodeEntryTimeout", 19},
    {"bluetoothDiscoveryTimeout", 18},
    {"rvxLocalPairingAPIFailure", 39},
    {"switchFailedDueToActiveAssertion", 40},
    {"configureStateRequestedDevicesNotCompatible", 41},
    {"pairedDeviceNotCompatibleWithFlitover", 42},
}};

// The result points into the constant table and stays valid for the life of the process. Null
// means that the code has no entry, as for 27, which differs from an entry whose name is null.
const Subreason* findSubreason(std::uint32_t code) {
  for (const auto& entry : kSubreasons) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

const PairingErrorEntry* findPairingError(std::int64_t code) {
  // The signed range check must come before the cast to an index, where -1 would become a huge
  // number. With 37 entries, 36 is the last code accepted.
  if (code < 0 || code >= static_cast<std::int64_t>(kPairingErrors.size())) return nullptr;
  const auto& entry = kPairingErrors[static_cast<std::size_t>(code)];
  // A placeholder entry is treated like an out-of-range code, so both callers use their own
  // fallback and the subreason in such an entry is not read.
  return entry.reportString ? &entry : nullptr;
}

std::string orNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

}  // namespace

// The log line also appears when a report is read from an archive, because initWithCoder() starts
// from a newly constructed one.
ZRPairingReport::ZRPairingReport() { ZRPairingReporterLog().log("Initialized new ZRPairingReport"); }

std::optional<std::string> ZRPairingReport::reasonName(std::uint32_t reason) {
  for (const auto& entry : kReasonNames) {
    if (entry.code == reason) return std::string(entry.name);
  }
  return std::nullopt;
}

std::optional<std::string> ZRPairingReport::subreasonName(std::uint32_t subreason) {
  const auto* entry = findSubreason(subreason);
  // Two cases give nothing: a code without an entry (27) and a code whose entry has no name (39).
  if (!entry || !entry->name) return std::nullopt;
  return std::string(entry->name);
}

std::optional<std::string> ZRPairingReport::pairingTypeName(std::uint32_t pairingType) {
  if (pairingType == kZRPairingReportAttemptTypeMagic) return std::string("ZRPairingReportAttemptTypeMagic");
  if (pairingType == kZRPairingReportAttemptTypePIN) return std::string("ZRPairingReportAttemptTypePIN");
  // Other values have no name. That includes 0, which a decoded report holds when its archive
  // lacked the pairing type.
  return std::nullopt;
}

std::uint32_t ZRPairingReport::reasonForSubreason(std::uint32_t subreason) {
  const auto* entry = findSubreason(subreason);
  // Subreason 19 gives reason 1, while 27, which has no entry, gives 200.
  return entry ? entry->reason : kZRPairingReportReasonOther;
}

std::string ZRPairingReport::reportStringForPairingErrorCode(std::int64_t code) {
  const auto* entry = findPairingError(code);
  // The code is kept in the fallback text so that unknown codes stay distinguishable: 17 gives
  // "missingError17" and -1 gives "missingError-1".
  return entry ? std::string(entry->reportString) : "missingError" + std::to_string(code);
}

std::uint32_t ZRPairingReport::subreasonForPairingErrorCode(std::int64_t code) {
  const auto* entry = findPairingError(code);
  // Code 6, for example, gives subreason 19, which setSubreason() then turns into reason 1.
  return entry ? entry->subreason : kZRPairingReportSubreasonOther;
}

void ZRPairingReport::setSubreason(std::uint32_t subreason) {
  // Both codes are tested because an archive can restore either one. Recording subreason 0 leaves
  // both at zero, so a later failure can still be recorded.
  if (subreason_ != 0 || reason_ != 0) return;
  subreason_ = subreason;
  reason_ = reasonForSubreason(subreason);
  // Only an empty counter string is filled in here, such as one read from an archive without that
  // key; subreason 18 would then give "missingOWDError18". A string that is already present is
  // left alone.
  if (!tlmdReportString_) tlmdReportString_ = "missingOWDError" + std::to_string(subreason);
  ZRPairingReporterLog().log("Set subreason: %{public}@", description());
}

void ZRPairingReport::setSubreasonWithPairingError(const Error& error) {
  // The counter string goes first so that the line setSubreason() logs already shows it. Code 28,
  // for example, gives "badPINError", then subreason 38 and reason 0. The two setters have
  // separate guards, so one may accept its value while the other keeps an earlier one.
  setTlmdReportString(reportStringForPairingErrorCode(error.code()));
  setSubreason(subreasonForPairingErrorCode(error.code()));
}

void ZRPairingReport::setTlmdReportString(std::optional<std::string> reportString) {
  // An empty string does not compare equal to the success text, so once the string has been
  // emptied this setter no longer changes it. Passing the success text again leaves it open to a
  // later change.
  if (tlmdReportString_ == std::optional<std::string>(kZRPairSuccessReportString)) {
    tlmdReportString_ = std::move(reportString);
  }
}

void ZRPairingReport::setProcessName(std::optional<std::string> processName) {
  // Passing an empty optional leaves the field open, so a later call can still supply the name.
  if (!processName_) processName_ = std::move(processName);
}

void ZRPairingReport::setAbortPairingReason(std::optional<std::string> reason) {
  if (!abortPairingReason_) abortPairingReason_ = std::move(reason);
}

void ZRPairingReport::setSubmitted(bool submitted) {
  if (!submitted_) submitted_ = submitted;
}

void ZRPairingReport::incrementIncorrectPINcount() {
  ++incorrectPINcount_;
  ZRPairingReporterLog().log("Incremented incorrect pin count: %{public}@", description());
}

std::optional<Error> ZRPairingReport::detailedError() const {
  // An original error alone is enough for a result, even with both codes at zero.
  if (!originalError_ && reason_ == 0 && subreason_ == 0) return std::nullopt;
  // The details start as a copy of the original error's, so its other entries survive. The entries
  // set below replace entries of the same key, and the stored original is not changed.
  Dictionary details = originalError_ ? originalError_->userInfo() : Dictionary();
  details.set("reason", Value(static_cast<std::uint64_t>(reason_)));
  details.set("subreason", Value(static_cast<std::uint64_t>(subreason_)));
  const auto setName = [&details](const char* key, const std::optional<std::string>& name) {
    if (name) {
      details.set(key, Value(*name));
    } else {
      // The copied details may already hold a name under this key. Removing it keeps an old name
      // from standing next to a new code that has none, such as subreason 39.
      details.erase(key);
    }
  };
  setName("reasonString", reasonName(reason_));
  setName("subreasonString", subreasonName(subreason_));
  // Domain and code stay those of the original error, so code that matches on them still works.
  // Without an original, the result has the registry's domain and code 0, and the recorded codes
  // are found only in the details.
  return Error(originalError_ ? originalError_->domain() : std::string(kZRRegistryErrorDomain),
               originalError_ ? originalError_->code() : 0, std::move(details));
}

// setSubreason() and incrementIncorrectPINcount() log this text as public. The serial number and
// the other device facts are not part of it, and whatever is added here becomes readable in the
// log.
std::string ZRPairingReport::description() const {
  return "Reason: " + orNull(reasonName(reason_)) + "\tSubreason: " + orNull(subreasonName(subreason_)) +
         "\tIncorrect PIN Count: " + std::to_string(incorrectPINcount_) +
         "\tPairing Type: " + orNull(pairingTypeName(pairingType_)) + "\tIs Automated: " + (isAutomated_ ? "1" : "0") +
         "\tTLMD ReportString: " + orNull(tlmdReportString_) + "\tProcess Name: " + orNull(processName_) +
         "\tAbort Pairing Reason: " + orNull(abortPairingReason_);
}

void ZRPairingReport::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  // An absent string writes no key at all, which is how decoding tells it from an empty one.
  const auto encodeString = [&coder](const char* key, const std::optional<std::string>& text) {
    if (text) coder.encodeString(key, *text);
  };
  // The key texts are the stored format and must match those in initWithCoder(); changing one on
  // both sides would make the value in existing archives unreachable. The unsigned 32-bit counts
  // fit in a signed 64-bit integer without change.
  coder.encodeInt64("reason", reason_);
  coder.encodeInt64("subreason", subreason_);
  coder.encodeInt64("incorrectPINcount", incorrectPINcount_);
  coder.encodeInt64("pairingType", pairingType_);
  coder.encodeBool("isAutomated", isAutomated_);
  encodeString("tlmdReportString", tlmdReportString_);
  encodeString("processName", processName_);
  encodeString("abortPairingReason", abortPairingReason_);
  coder.encodeBool("submitted", submitted_);
  if (originalError_) coder.encodeValue("originalError", originalError_->toValue());
  encodeString("kivraBuild", kivraBuild_);
  encodeString("kivraHardware", kivraHardware_);
  coder.encodeInt32("kivraMaxPairingVersion", kivraMaxPairingVersion_);
  coder.encodeBool("shouldFilePairingReport", shouldFilePairingReport_);
  // The not-measured value -1 is written like any other number, so it survives the round trip as
  // it is.
  coder.encodeInt64("lossOfRVXConnectivity", lossOfRVXConnectivity_);
}

std::shared_ptr<ZRPairingReport> ZRPairingReport::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  // The fields are assigned directly because the guarded setters would alter the stored state:
  // setSubreason(), for example, would work out the reason again. Fields without an archive key
  // keep the values they get from construction.
  auto report = std::make_shared<ZRPairingReport>();
  const auto u32 = [&coder](const char* key) {
    // The cast keeps the low 32 bits, which is lossless for values that encodeWithCoder() wrote.
    return static_cast<std::uint32_t>(coder.decodeUInt64ForKey(key));
  };
  report->reason_ = u32("reason");
  report->subreason_ = u32("subreason");
  report->incorrectPINcount_ = u32("incorrectPINcount");
  report->pairingType_ = u32("pairingType");
  // Decoded values also replace the defaults from construction: an absent
  // "shouldFilePairingReport" gives false although a new report starts with true.
  report->isAutomated_ = coder.decodeBoolForKey("isAutomated");
  report->tlmdReportString_ = coder.decodeStringForKey("tlmdReportString");
  report->processName_ = coder.decodeStringForKey("processName");
  report->abortPairingReason_ = coder.decodeStringForKey("abortPairingReason");
  report->submitted_ = coder.decodeBoolForKey("submitted");
  report->originalError_ = Error::fromValue(coder.decodeValueForKey("originalError"));
  report->kivraBuild_ = coder.decodeStringForKey("kivraBuild");
  report->kivraHardware_ = coder.decodeStringForKey("kivraHardware");
  report->kivraMaxPairingVersion_ = coder.decodeInt32ForKey("kivraMaxPairingVersion");
  report->shouldFilePairingReport_ = coder.decodeBoolForKey("shouldFilePairingReport");
  // Older archives did not measure the link's dropouts.
  report->lossOfRVXConnectivity_ = coder.containsValueForKey("lossOfRVXConnectivity")
                                       ? coder.decodeInt64ForKey("lossOfRVXConnectivity")
                                       : kZRDropoutsNotMeasured;
  return report;
}

}  // namespace quellind

PLATFORM_REGISTER_CODABLE(quellind::ZRPairingReport);
