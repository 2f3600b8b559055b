// The request metric record: one timed request made by or through the daemon. Duration in
// nanoseconds.
// The wire form, the dictionary form and the record operations come from ZRMetricRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/core/reports/ZRMetricRecord.h"

namespace quellind {

class OWDVeskRegistryRequestReport final : public ZRDeviceMetricRecord {
 public:
  OWDVeskRegistryRequestReport();
  std::string className() const override { return "OWDVeskRegistryRequestReport"; }
  std::shared_ptr<platform::protobuf::Codable> copy() const override {
    return std::make_shared<OWDVeskRegistryRequestReport>(*this);
  }
  static constexpr std::uint32_t kMetricID = 0x360002;

  // The record of one request: the automation flag, the device's build and hardware (none
  // without a device or the properties), the type, the duration in nanoseconds and the
  // response code.
  static std::shared_ptr<OWDVeskRegistryRequestReport> initWithDevice(
      const std::shared_ptr<const platform::registry::ZRMutableDevice>& device,
      std::optional<std::string> requestType, double durationSeconds, std::uint32_t responseCode);
  // Fills the record on the caller's thread and submits it from the background queue.
  static void submitWithDevice(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device,
                               std::optional<std::string> requestType, double durationSeconds,
                               std::uint32_t responseCode);
  bool submitMetric() const { return ZRSubmitMetricRecord(kMetricID, *this); }

  const std::optional<std::string>& requestType() const { return string(5); }
  void setRequestType(std::optional<std::string> value) { setString(5, std::move(value)); }
  bool hasRequestType() const { return string(5).has_value(); }
  std::uint64_t requestDuration() const { return static_cast<std::uint64_t>(scalar(6)); }
  void setRequestDuration(std::uint64_t value) { setScalar(6, value); }
  bool hasRequestDuration() const { return hasScalar(6); }
  void setHasRequestDuration(bool has) { setHasScalar(6, has); }
  std::uint32_t requestResponseCode() const { return static_cast<std::uint32_t>(scalar(7)); }
  void setRequestResponseCode(std::uint32_t value) { setScalar(7, value); }
  bool hasRequestResponseCode() const { return hasScalar(7); }
  void setHasRequestResponseCode(bool has) { setHasScalar(7, has); }
};

}  // namespace quellind
