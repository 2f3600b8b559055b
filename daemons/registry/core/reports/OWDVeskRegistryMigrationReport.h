// The migration metric record: one per finished migration of a wrist device to this
// phone.
// The wire form, the dictionary form and the record operations come from ZRMetricRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/core/reports/ZRMetricRecord.h"
#include "platform/base/Error.h"
#include "platform/registry/History.h"

namespace quellind {

// What the migration record reads of the shared pairing and migration counters, and of
// the connectivity publisher, when it is made.
struct ZRMigrationCounters {
  std::uint64_t migrationAttemptCounter = 0;
  std::uint64_t btPairingRetryCount = 0;
  // The publisher's dropout count when the migration's link came up; nothing when not
  // measured.
  std::optional<std::int64_t> rvxDisconnectBaseline;
  // The publisher's dropout count now.
  std::int64_t dropoutCounter = 0;
};

class OWDVeskRegistryMigrationReport final : public ZRDeviceMetricRecord {
 public:
  OWDVeskRegistryMigrationReport();
  std::string className() const override { return "OWDVeskRegistryMigrationReport"; }
  std::shared_ptr<platform::protobuf::Codable> copy() const override {
    return std::make_shared<OWDVeskRegistryMigrationReport>(*this);
  }
  static constexpr std::uint32_t kMetricID = 0x360003;

  // The record of a finished migration. Fills from the active device of the history (when
  // there is one), the history's switch index, the error (none on success) and the
  // migration counters; then marks the counters' dropout baseline as not measured, so a
  // later record does not count from it.
  static std::shared_ptr<OWDVeskRegistryMigrationReport> initWithDeviceHistory(
      const std::shared_ptr<const platform::registry::ZRDeviceCollectionHistory>& history,
      const std::optional<platform::Error>& error, ZRMigrationCounters& counters);
  // Fills the record on the caller's queue and submits it from the background queue.
  static void submitWithDeviceHistory(const std::shared_ptr<const platform::registry::ZRDeviceCollectionHistory>& history,
                                      const std::optional<platform::Error>& error, ZRMigrationCounters& counters);
  bool submitMetric() const { return ZRSubmitMetricRecord(kMetricID, *this); }

  std::uint32_t attemptCounter() const { return static_cast<std::uint32_t>(scalar(5)); }
  void setAttemptCounter(std::uint32_t value) { setScalar(5, value); }
  bool hasAttemptCounter() const { return hasScalar(5); }
  void setHasAttemptCounter(bool has) { setHasScalar(5, has); }
  std::uint32_t pairedDeviceCount() const { return static_cast<std::uint32_t>(scalar(6)); }
  void setPairedDeviceCount(std::uint32_t value) { setScalar(6, value); }
  bool hasPairedDeviceCount() const { return hasScalar(6); }
  void setHasPairedDeviceCount(bool has) { setHasScalar(6, has); }
  std::uint32_t switchCounter() const { return static_cast<std::uint32_t>(scalar(7)); }
  void setSwitchCounter(std::uint32_t value) { setScalar(7, value); }
  bool hasSwitchCounter() const { return hasScalar(7); }
  void setHasSwitchCounter(bool has) { setHasScalar(7, has); }
  std::uint32_t kivraMaxPairingVersion() const { return static_cast<std::uint32_t>(scalar(8)); }
  void setKivraMaxPairingVersion(std::uint32_t value) { setScalar(8, value); }
  bool hasKivraMaxPairingVersion() const { return hasScalar(8); }
  void setHasKivraMaxPairingVersion(bool has) { setHasScalar(8, has); }
  const std::optional<std::string>& kivraBuildtype() const { return string(9); }
  void setKivraBuildtype(std::optional<std::string> value) { setString(9, std::move(value)); }
  bool hasKivraBuildtype() const { return string(9).has_value(); }
  std::uint32_t lossOfBTConnectivity() const { return static_cast<std::uint32_t>(scalar(10)); }
  void setLossOfBTConnectivity(std::uint32_t value) { setScalar(10, value); }
  bool hasLossOfBTConnectivity() const { return hasScalar(10); }
  void setHasLossOfBTConnectivity(bool has) { setHasScalar(10, has); }
  std::uint32_t lossOfRVXConnectivity() const { return static_cast<std::uint32_t>(scalar(11)); }
  void setLossOfRVXConnectivity(std::uint32_t value) { setScalar(11, value); }
  bool hasLossOfRVXConnectivity() const { return hasScalar(11); }
  void setHasLossOfRVXConnectivity(bool has) { setHasScalar(11, has); }
  std::uint32_t kivraEnclosureMaterial() const { return static_cast<std::uint32_t>(scalar(12)); }
  void setKivraEnclosureMaterial(std::uint32_t value) { setScalar(12, value); }
  bool hasKivraEnclosureMaterial() const { return hasScalar(12); }
  void setHasKivraEnclosureMaterial(bool has) { setHasScalar(12, has); }
  std::uint32_t btPairingRetryCount() const { return static_cast<std::uint32_t>(scalar(13)); }
  void setBtPairingRetryCount(std::uint32_t value) { setScalar(13, value); }
  bool hasBtPairingRetryCount() const { return hasScalar(13); }
  void setHasBtPairingRetryCount(bool has) { setHasScalar(13, has); }
  const std::optional<std::string>& errorDomain() const { return string(14); }
  void setErrorDomain(std::optional<std::string> value) { setString(14, std::move(value)); }
  bool hasErrorDomain() const { return string(14).has_value(); }
  std::uint32_t errorNumber() const { return static_cast<std::uint32_t>(scalar(15)); }
  void setErrorNumber(std::uint32_t value) { setScalar(15, value); }
  bool hasErrorNumber() const { return hasScalar(15); }
  void setHasErrorNumber(bool has) { setHasScalar(15, has); }
};

}  // namespace quellind
