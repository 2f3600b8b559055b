// The switch metric record: one per finished switch between wrist devices. Durations in
// nanoseconds.
// The wire form, the dictionary form and the record operations come from ZRMetricRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/core/reports/ZRMetricRecord.h"
#include "platform/registry/History.h"

namespace quellind {

// Describes one switch through thirteen numbered fields: those from 5 up have accessors here, and
// the lower ones are reached through the device record base class. A record is normally made by
// initWithHistory, or made and queued in one step by submitWithHistory; a record already in hand
// goes out through submitMetric. Values live in the base class's slots, looked up by number, so
// the numbers in the accessors and in the field table must change together. A scalar getter
// returns 0 for an absent field, and its has method tells that apart from a stored 0.
class OWDVeskRegistrySwitchReport final : public ZRDeviceMetricRecord {
 public:
  // Binds the record to its field table; all fields start from fresh slots, one for each table
  // entry.
  OWDVeskRegistrySwitchReport();
  std::string className() const override { return "OWDVeskRegistrySwitchReport"; }
  // The copy shares nothing with the source, so either can be changed without affecting the other.
  std::shared_ptr<platform::protobuf::Codable> copy() const override {
    return std::make_shared<OWDVeskRegistrySwitchReport>(*this);
  }
  // Both ways of submitting use this number, for asking for a container and for labelling the
  // filled one. It differs from the request record's 0x360002, which keeps the two kinds of record
  // apart.
  static constexpr std::uint32_t kMetricID = 0x360001;

  // The record of a finished switch; nothing (after a log line) without an active device
  // or without the device that was left.
  static std::shared_ptr<OWDVeskRegistrySwitchReport> initWithHistory(
      const platform::registry::ZRDeviceCollectionHistory& history,
      const std::shared_ptr<const platform::registry::ZRMutableDevice>& switchedFromDevice, std::uint32_t switchType,
      double switchDuration, double rvxSwitchDuration, double daemonDisableDuration, double daemonEnableDuration);
  // Fills the record on the caller's queue and submits it from the background queue.
  static void submitWithHistory(const platform::registry::ZRDeviceCollectionHistory& history,
                                const std::shared_ptr<const platform::registry::ZRMutableDevice>& switchedFromDevice,
                                std::uint32_t switchType, double switchDuration, double rvxSwitchDuration,
                                double daemonDisableDuration, double daemonEnableDuration);
  // Runs on the calling thread and returns whether the connection accepted the record;
  // submitWithHistory goes through the background queue and reports the outcome only in the log.
  bool submitMetric() const { return ZRSubmitMetricRecord(kMetricID, *this); }

  std::uint32_t pairedDeviceCount() const { return static_cast<std::uint32_t>(scalar(5)); }
  // Takes 32 bits, so wider counts must be narrowed first; initWithHistory clamps them, which
  // keeps a huge count at the maximum instead of wrapping it to a small one.
  void setPairedDeviceCount(std::uint32_t value) { setScalar(5, value); }
  bool hasPairedDeviceCount() const { return hasScalar(5); }
  void setHasPairedDeviceCount(bool has) { setHasScalar(5, has); }
  std::uint32_t switchCounter() const { return static_cast<std::uint32_t>(scalar(6)); }
  void setSwitchCounter(std::uint32_t value) { setScalar(6, value); }
  bool hasSwitchCounter() const { return hasScalar(6); }
  void setHasSwitchCounter(bool has) { setHasScalar(6, has); }
  // Durations use 64 bits because 32 bits of nanoseconds would end at about 4.29 seconds.
  std::uint64_t preSwitchDwellTime() const { return static_cast<std::uint64_t>(scalar(7)); }
  // Expects nanoseconds and converts nothing; seconds have to pass through
  // ZRNanosecondsFromSeconds before they get here.
  void setPreSwitchDwellTime(std::uint64_t value) { setScalar(7, value); }
  bool hasPreSwitchDwellTime() const { return hasScalar(7); }
  // With false the field drops out of the wire form, the dictionary, equality and the hash, though
  // the old value stays in the slot.
  void setHasPreSwitchDwellTime(bool has) { setHasScalar(7, has); }
  std::uint64_t switchDuration() const { return static_cast<std::uint64_t>(scalar(8)); }
  void setSwitchDuration(std::uint64_t value) { setScalar(8, value); }
  bool hasSwitchDuration() const { return hasScalar(8); }
  void setHasSwitchDuration(bool has) { setHasScalar(8, has); }
  std::uint64_t rvxSwitchDuration() const { return static_cast<std::uint64_t>(scalar(9)); }
  void setRvxSwitchDuration(std::uint64_t value) { setScalar(9, value); }
  bool hasRvxSwitchDuration() const { return hasScalar(9); }
  void setHasRvxSwitchDuration(bool has) { setHasScalar(9, has); }
  std::uint64_t daemonDisableDuration() const { return static_cast<std::uint64_t>(scalar(10)); }
  void setDaemonDisableDuration(std::uint64_t value) { setScalar(10, value); }
  bool hasDaemonDisableDuration() const { return hasScalar(10); }
  void setHasDaemonDisableDuration(bool has) { setHasScalar(10, has); }
  std::uint64_t daemonEnableDuration() const { return static_cast<std::uint64_t>(scalar(11)); }
  void setDaemonEnableDuration(std::uint64_t value) { setScalar(11, value); }
  bool hasDaemonEnableDuration() const { return hasScalar(11); }
  void setHasDaemonEnableDuration(bool has) { setHasScalar(11, has); }
  // initWithHistory does not fill this field, so it is absent from a record unless a caller sets
  // it.
  std::uint64_t pingDuration() const { return static_cast<std::uint64_t>(scalar(12)); }
  void setPingDuration(std::uint64_t value) { setScalar(12, value); }
  bool hasPingDuration() const { return hasScalar(12); }
  void setHasPingDuration(bool has) { setHasScalar(12, has); }
  // Stored as the plain number the caller passed; no range is checked on the way in or out.
  std::uint32_t switchType() const { return static_cast<std::uint32_t>(scalar(13)); }
  void setSwitchType(std::uint32_t value) { setScalar(13, value); }
  bool hasSwitchType() const { return hasScalar(13); }
  void setHasSwitchType(bool has) { setHasScalar(13, has); }
};

}  // namespace quellind
