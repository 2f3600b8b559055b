/*
 * Builds the record of one timed request and hands it to the background queue. The values are
 * collected on the calling thread before anything is queued, so the device is not read later. A
 * missing device does not stop the report; it only leaves build and hardware out.
 */
#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"

#include <array>
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace {

// Numbers 5 to 7 must agree with the accessors of the class; 1 to 4 serve the accessors inherited
// from the device record.
constexpr std::array kRequestFields{
    ZRMetricField{1, "timestamp", ZRMetricFieldType::UInt64},
    ZRMetricField{2, "isAutomated", ZRMetricFieldType::Bool},
    ZRMetricField{3, "kivraBuild", ZRMetricFieldType::String},
    ZRMetricField{4, "kivraHardware", ZRMetricFieldType::String},
    ZRMetricField{5, "requestType", ZRMetricFieldType::String},
    ZRMetricField{6, "requestDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{7, "requestResponseCode", ZRMetricFieldType::UInt32},
};

}  // namespace

OWDVeskRegistryRequestReport::OWDVeskRegistryRequestReport() : ZRDeviceMetricRecord(kRequestFields) {}

std::shared_ptr<OWDVeskRegistryRequestReport> OWDVeskRegistryRequestReport::initWithDevice(
    const std::shared_ptr<const platform::registry::ZRMutableDevice>& device, std::optional<std::string> requestType,
    double durationSeconds, std::uint32_t responseCode) {
  auto record = std::make_shared<OWDVeskRegistryRequestReport>();
  record->setIsAutomated(ZRIsAutomated());
  if (device) {
    record->setKivraBuildAndHardwareFrom(*device);
  }
  record->setRequestType(std::move(requestType));
  // 0.25 s becomes 250000000. A zero, negative or NaN duration becomes 0, and the field still
  // counts as present.
  record->setRequestDuration(ZRNanosecondsFromSeconds(durationSeconds));
  record->setRequestResponseCode(responseCode);
  return record;
}

void OWDVeskRegistryRequestReport::submitWithDevice(
    const std::shared_ptr<const platform::registry::ZRMutableDevice>& device, std::optional<std::string> requestType,
    double durationSeconds, std::uint32_t responseCode) {
  ZRSubmitMetricRecordInBackground(kMetricID,
                                   initWithDevice(device, std::move(requestType), durationSeconds, responseCode));
}

}  // namespace quellind
