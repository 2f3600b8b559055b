// The pairing-attempt metric record: one per finished pairing attempt, filled from its
// pairing report by ZRPairingReporter.
// The wire form, the dictionary form and the record operations come from ZRMetricRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/core/reports/ZRMetricRecord.h"
#include "daemons/registry/core/reports/ZRPairingReport.h"

namespace quellind {

// Gives typed access to 25 numbered fields that the base class keeps in generic slots; the
// accessors only cast and pass a field number on. A scalar carries a presence flag beside its
// value, so a stored 0 differs from an absent field, while a string is present exactly when its
// optional holds text. The numbers must match the field table bound at construction: the slot
// lookup throws std::out_of_range for a number the table lacks. The class adds no data members and
// its accessors take no lock, so one thread at a time should fill a record.
class OWDVeskRegistryPairingAttemptReport final : public ZRMetricRecord {
 public:
  OWDVeskRegistryPairingAttemptReport();
  std::string className() const override { return "OWDVeskRegistryPairingAttemptReport"; }
  // Copy-constructs the concrete class, so the result carries the same presence flags, values and
  // strings in its own slots. Keeping the exact type matters: mergeFrom ignores, and isEqual
  // rejects, a record of another class.
  std::shared_ptr<platform::protobuf::Codable> copy() const override {
    return std::make_shared<OWDVeskRegistryPairingAttemptReport>(*this);
  }
  // The record of a finished attempt, as the reporter submits it: the always-set fields
  // present even when 0, strings only when the report holds them, the dropouts only when
  // they were measured.
  static std::shared_ptr<OWDVeskRegistryPairingAttemptReport> initWithPairingReport(const ZRPairingReport& report);

  // Returns 0 both for an absent field and for a stored 0; hasTimestamp tells the two apart.
  std::uint64_t timestamp() const { return static_cast<std::uint64_t>(scalar(1)); }
  // Marks the field present whatever the value, so setting 0 still puts the field in the wire and
  // dictionary forms.
  void setTimestamp(std::uint64_t value) { setScalar(1, value); }
  bool hasTimestamp() const { return hasScalar(1); }
  // Changes the flag alone and keeps the stored value. After setTimestamp(5), clearing the flag
  // makes timestamp() return 0, and raising it again brings back 5.
  void setHasTimestamp(bool has) { setHasScalar(1, has); }
  // Slots are 64 bits wide for all scalars; the cast loses nothing here because the setter takes
  // 32 bits.
  std::uint32_t reason() const { return static_cast<std::uint32_t>(scalar(2)); }
  void setReason(std::uint32_t value) { setScalar(2, value); }
  bool hasReason() const { return hasScalar(2); }
  void setHasReason(bool has) { setHasScalar(2, has); }
  std::uint32_t subreason() const { return static_cast<std::uint32_t>(scalar(3)); }
  void setSubreason(std::uint32_t value) { setScalar(3, value); }
  bool hasSubreason() const { return hasScalar(3); }
  void setHasSubreason(bool has) { setHasScalar(3, has); }
  std::uint32_t pairingType() const { return static_cast<std::uint32_t>(scalar(4)); }
  void setPairingType(std::uint32_t value) { setScalar(4, value); }
  bool hasPairingType() const { return hasScalar(4); }
  void setHasPairingType(bool has) { setHasScalar(4, has); }
  std::uint32_t incorrectPINcount() const { return static_cast<std::uint32_t>(scalar(5)); }
  void setIncorrectPINcount(std::uint32_t value) { setScalar(5, value); }
  bool hasIncorrectPINcount() const { return hasScalar(5); }
  void setHasIncorrectPINcount(bool has) { setHasScalar(5, has); }
  // The slot holds true as 1 and false as 0. A false that was set is still present, so it is
  // reported as false and not left out.
  bool isAutomated() const { return scalar(6) != 0; }
  void setIsAutomated(bool value) { setScalar(6, value); }
  bool hasIsAutomated() const { return hasScalar(6); }
  void setHasIsAutomated(bool has) { setHasScalar(6, has); }
  // The reference points into the record's own slot: it must not outlive the record, and a later
  // set, merge or read changes the text behind it.
  const std::optional<std::string>& processName() const { return string(7); }
  // Passing nullopt removes the field; strings have no separate setter for presence because the
  // optional itself carries it.
  void setProcessName(std::optional<std::string> value) { setString(7, std::move(value)); }
  // An empty string counts as present and is written with length 0; only nullopt leaves the field
  // out.
  bool hasProcessName() const { return string(7).has_value(); }
  const std::optional<std::string>& abortPairingReason() const { return string(8); }
  void setAbortPairingReason(std::optional<std::string> value) { setString(8, std::move(value)); }
  bool hasAbortPairingReason() const { return string(8).has_value(); }
  // Build is field 9 here but field 3 in the device metric records. This class derives straight
  // from ZRMetricRecord, so setKivraBuildAndHardwareFrom is not available and the string has to be
  // set by itself.
  const std::optional<std::string>& kivraBuild() const { return string(9); }
  void setKivraBuild(std::optional<std::string> value) { setString(9, std::move(value)); }
  bool hasKivraBuild() const { return string(9).has_value(); }
  const std::optional<std::string>& finalScreenName() const { return string(10); }
  void setFinalScreenName(std::optional<std::string> value) { setString(10, std::move(value)); }
  bool hasFinalScreenName() const { return string(10).has_value(); }
  // Whole seconds as given, with no conversion on the way in, unlike the switch and request
  // records, which hold nanoseconds.
  std::uint32_t finalDurationSeconds() const { return static_cast<std::uint32_t>(scalar(11)); }
  void setFinalDurationSeconds(std::uint32_t value) { setScalar(11, value); }
  bool hasFinalDurationSeconds() const { return hasScalar(11); }
  void setHasFinalDurationSeconds(bool has) { setHasScalar(11, has); }
  std::uint32_t attemptCounter() const { return static_cast<std::uint32_t>(scalar(12)); }
  void setAttemptCounter(std::uint32_t value) { setScalar(12, value); }
  bool hasAttemptCounter() const { return hasScalar(12); }
  void setHasAttemptCounter(bool has) { setHasScalar(12, has); }
  const std::optional<std::string>& kivraHardware() const { return string(13); }
  void setKivraHardware(std::optional<std::string> value) { setString(13, std::move(value)); }
  bool hasKivraHardware() const { return string(13).has_value(); }
  // Field numbers have meaning only within one record class: the paired count is 14 here and 5 in
  // the switch record, the switch counter 15 here and 6 there.
  std::uint32_t pairedDeviceCount() const { return static_cast<std::uint32_t>(scalar(14)); }
  void setPairedDeviceCount(std::uint32_t value) { setScalar(14, value); }
  bool hasPairedDeviceCount() const { return hasScalar(14); }
  void setHasPairedDeviceCount(bool has) { setHasScalar(14, has); }
  std::uint32_t switchCounter() const { return static_cast<std::uint32_t>(scalar(15)); }
  void setSwitchCounter(std::uint32_t value) { setScalar(15, value); }
  bool hasSwitchCounter() const { return hasScalar(15); }
  void setHasSwitchCounter(bool has) { setHasScalar(15, has); }
  // From number 16 on, the protobuf tag takes two bytes: a varint field 15 has tag 15 * 8 = 120,
  // which fits one byte, while 16 gives 128.
  std::uint32_t kivraMaxPairingVersion() const { return static_cast<std::uint32_t>(scalar(16)); }
  void setKivraMaxPairingVersion(std::uint32_t value) { setScalar(16, value); }
  bool hasKivraMaxPairingVersion() const { return hasScalar(16); }
  void setHasKivraMaxPairingVersion(bool has) { setHasScalar(16, has); }
  // The two address fields have separate slots, so a record can hold either, both or neither.
  const std::optional<std::string>& ipV4() const { return string(17); }
  void setIpV4(std::optional<std::string> value) { setString(17, std::move(value)); }
  bool hasIpV4() const { return string(17).has_value(); }
  const std::optional<std::string>& ipV6() const { return string(18); }
  void setIpV6(std::optional<std::string> value) { setString(18, std::move(value)); }
  bool hasIpV6() const { return string(18).has_value(); }
  const std::optional<std::string>& kivraSerial() const { return string(19); }
  void setKivraSerial(std::optional<std::string> value) { setString(19, std::move(value)); }
  bool hasKivraSerial() const { return string(19).has_value(); }
  // Kept apart from timestamp, which is field 1: setting one neither sets nor clears the other.
  std::uint64_t accurateTimestamp() const { return static_cast<std::uint64_t>(scalar(20)); }
  void setAccurateTimestamp(std::uint64_t value) { setScalar(20, value); }
  bool hasAccurateTimestamp() const { return hasScalar(20); }
  void setHasAccurateTimestamp(bool has) { setHasScalar(20, has); }
  // A field of its own, not part of kivraBuild: number 21 against 9, each with its own presence.
  const std::optional<std::string>& kivraBuildtype() const { return string(21); }
  void setKivraBuildtype(std::optional<std::string> value) { setString(21, std::move(value)); }
  bool hasKivraBuildtype() const { return string(21).has_value(); }
  std::uint32_t lossOfBTConnectivity() const { return static_cast<std::uint32_t>(scalar(22)); }
  void setLossOfBTConnectivity(std::uint32_t value) { setScalar(22, value); }
  bool hasLossOfBTConnectivity() const { return hasScalar(22); }
  void setHasLossOfBTConnectivity(bool has) { setHasScalar(22, has); }
  std::uint32_t lossOfRVXConnectivity() const { return static_cast<std::uint32_t>(scalar(23)); }
  void setLossOfRVXConnectivity(std::uint32_t value) { setScalar(23, value); }
  bool hasLossOfRVXConnectivity() const { return hasScalar(23); }
  void setHasLossOfRVXConnectivity(bool has) { setHasScalar(23, has); }
  std::uint32_t kivraEnclosureMaterial() const { return static_cast<std::uint32_t>(scalar(24)); }
  void setKivraEnclosureMaterial(std::uint32_t value) { setScalar(24, value); }
  bool hasKivraEnclosureMaterial() const { return hasScalar(24); }
  void setHasKivraEnclosureMaterial(bool has) { setHasScalar(24, has); }
  // Highest number in use. A further field needs a new number in both its accessors and the field
  // table; reusing an old one would make earlier encoded records read back as the wrong field.
  std::uint32_t btPairingRetryCount() const { return static_cast<std::uint32_t>(scalar(25)); }
  void setBtPairingRetryCount(std::uint32_t value) { setScalar(25, value); }
  bool hasBtPairingRetryCount() const { return hasScalar(25); }
  void setHasBtPairingRetryCount(bool has) { setHasScalar(25, has); }
};

}  // namespace quellind
