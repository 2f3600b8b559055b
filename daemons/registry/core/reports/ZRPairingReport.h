// The record of one pairing attempt: its first failure (reason and subreason codes, the
// counter string it raises, the client and reason of an abort), the incorrect-PIN count,
// the pairing type and the wrist device's facts.
//
// Contract:
// - Not safe for concurrent use: made, changed, archived and submitted on the registry
//   daemon queue only.
// - The first recorded failure wins: once a subreason (or a reason) is recorded, neither
//   setSubreason() nor setSubreasonWithPairingError() changes the codes again, and the
//   counter string changes only while it still reads "pairSuccess". The process name and
//   the abort reason keep their first non-empty value, and `submitted` never goes back to
//   false.
// - The archive ("ZRPairingReport") holds fifteen keys, "reason" first and
//   "lossOfRVXConnectivity" last. A key absent from an older archive reads as 0, false or
//   empty, except "lossOfRVXConnectivity", which reads as -1: a report that never measured
//   the link's dropouts must not claim that it saw none.
// - The fields without an archive key are filled just before submission and do not
//   survive a restart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/log/Log.h"

namespace quellind {

// The domain of the registry's own errors, and of a detailed error without an original.
inline constexpr const char* kZRRegistryErrorDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRPairSuccessReportString = "pairSuccess";
inline constexpr std::uint32_t kZRPairingReportAttemptTypeMagic = 1;
inline constexpr std::uint32_t kZRPairingReportAttemptTypePIN = 2;
inline constexpr std::uint32_t kZRPairingReportReasonOther = 200;
inline constexpr std::uint32_t kZRPairingReportSubreasonOther = 200;
inline constexpr std::int64_t kZRDropoutsNotMeasured = -1;

// The pairing reporter's log: the record's and the reporter's lines.
const platform::log::Logger& ZRPairingReporterLog();

class ZRPairingReport final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRPairingReport";
  ZRPairingReport();

  // Names of the codes; nothing for a code without a name.
  static std::optional<std::string> reasonName(std::uint32_t reason);
  static std::optional<std::string> subreasonName(std::uint32_t subreason);
  static std::optional<std::string> pairingTypeName(std::uint32_t pairingType);
  // The reason a subreason sets (200 for a code without an entry).
  static std::uint32_t reasonForSubreason(std::uint32_t subreason);
  // The counter string and subreason of a registry pairing error code.
  static std::string reportStringForPairingErrorCode(std::int64_t code);
  static std::uint32_t subreasonForPairingErrorCode(std::int64_t code);

  // ---- Failure recording ----
  void setSubreason(std::uint32_t subreason);
  void setSubreasonWithPairingError(const platform::Error& error);
  void setTlmdReportString(std::optional<std::string> reportString);
  void setProcessName(std::optional<std::string> processName);
  void setAbortPairingReason(std::optional<std::string> reason);
  void setSubmitted(bool submitted);
  bool isErrorSet() const { return subreason_ != 0; }
  void incrementIncorrectPINcount();

  // The original error with the codes and their names in its details; nothing when there
  // is neither an original error nor a recorded code.
  std::optional<platform::Error> detailedError() const;
  std::string description() const;

  // ---- Fields ----
  std::uint32_t reason() const { return reason_; }
  std::uint32_t subreason() const { return subreason_; }
  std::uint32_t incorrectPINcount() const { return incorrectPINcount_; }
  void setIncorrectPINcount(std::uint32_t value) { incorrectPINcount_ = value; }
  std::uint32_t pairingType() const { return pairingType_; }
  void setPairingType(std::uint32_t value) { pairingType_ = value; }
  bool isAutomated() const { return isAutomated_; }
  void setIsAutomated(bool value) { isAutomated_ = value; }
  const std::optional<std::string>& tlmdReportString() const { return tlmdReportString_; }
  const std::optional<std::string>& processName() const { return processName_; }
  const std::optional<std::string>& abortPairingReason() const { return abortPairingReason_; }
  bool submitted() const { return submitted_; }
  const std::optional<platform::Error>& originalError() const { return originalError_; }
  void setOriginalError(std::optional<platform::Error> value) { originalError_ = std::move(value); }
  const std::optional<std::string>& kivraBuild() const { return kivraBuild_; }
  void setKivraBuild(std::optional<std::string> value) { kivraBuild_ = std::move(value); }
  const std::optional<std::string>& kivraHardware() const { return kivraHardware_; }
  void setKivraHardware(std::optional<std::string> value) { kivraHardware_ = std::move(value); }
  std::int32_t kivraMaxPairingVersion() const { return kivraMaxPairingVersion_; }
  void setKivraMaxPairingVersion(std::int32_t value) { kivraMaxPairingVersion_ = value; }
  bool shouldFilePairingReport() const { return shouldFilePairingReport_; }
  void setShouldFilePairingReport(bool value) { shouldFilePairingReport_ = value; }
  std::int64_t lossOfRVXConnectivity() const { return lossOfRVXConnectivity_; }
  void setLossOfRVXConnectivity(std::int64_t value) { lossOfRVXConnectivity_ = value; }
  const std::optional<std::string>& kivraSerial() const { return kivraSerial_; }
  void setKivraSerial(std::optional<std::string> value) { kivraSerial_ = std::move(value); }
  const std::optional<std::string>& kivraBuildtype() const { return kivraBuildtype_; }
  void setKivraBuildtype(std::optional<std::string> value) { kivraBuildtype_ = std::move(value); }
  std::uint32_t kivraEnclosureMaterial() const { return kivraEnclosureMaterial_; }
  void setKivraEnclosureMaterial(std::uint32_t value) { kivraEnclosureMaterial_ = value; }
  std::uint32_t btPairingRetryCount() const { return btPairingRetryCount_; }
  void setBtPairingRetryCount(std::uint32_t value) { btPairingRetryCount_ = value; }
  const std::optional<std::string>& finalScreenName() const { return finalScreenName_; }
  void setFinalScreenName(std::optional<std::string> value) { finalScreenName_ = std::move(value); }
  std::uint32_t finalDurationSeconds() const { return finalDurationSeconds_; }
  void setFinalDurationSeconds(std::uint32_t value) { finalDurationSeconds_ = value; }
  std::uint32_t attemptCounter() const { return attemptCounter_; }
  void setAttemptCounter(std::uint32_t value) { attemptCounter_ = value; }
  std::uint32_t pairedDeviceCount() const { return pairedDeviceCount_; }
  void setPairedDeviceCount(std::uint32_t value) { pairedDeviceCount_ = value; }
  std::uint32_t switchCounter() const { return switchCounter_; }
  void setSwitchCounter(std::uint32_t value) { switchCounter_ = value; }

  // ---- Archiving ----
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRPairingReport> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  std::uint32_t reason_ = 0;
  std::uint32_t subreason_ = 0;
  std::uint32_t incorrectPINcount_ = 0;
  std::uint32_t pairingType_ = kZRPairingReportAttemptTypeMagic;
  bool isAutomated_ = false;
  std::optional<std::string> tlmdReportString_ = std::string(kZRPairSuccessReportString);
  std::optional<std::string> processName_;
  std::optional<std::string> abortPairingReason_;
  bool submitted_ = false;
  std::optional<platform::Error> originalError_;
  std::optional<std::string> kivraBuild_;
  std::optional<std::string> kivraHardware_;
  std::int32_t kivraMaxPairingVersion_ = 0;
  bool shouldFilePairingReport_ = true;
  std::int64_t lossOfRVXConnectivity_ = kZRDropoutsNotMeasured;
  std::optional<std::string> kivraSerial_;
  std::optional<std::string> kivraBuildtype_;
  std::uint32_t kivraEnclosureMaterial_ = 0;
  std::uint32_t btPairingRetryCount_ = 0;
  std::optional<std::string> finalScreenName_;
  std::uint32_t finalDurationSeconds_ = 0;
  std::uint32_t attemptCounter_ = 0;
  std::uint32_t pairedDeviceCount_ = 0;
  std::uint32_t switchCounter_ = 0;
};

}  // namespace quellind
