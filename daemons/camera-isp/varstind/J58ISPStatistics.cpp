/*
 * Turns the projector's counters and the outcomes of two calibration checks into metric records.
 * Each record carries its values in two forms, as numbered fields in a protobuf writer and as
 * named entries in the container's field set, so a value added to one has to be added to the
 * other. Every report function keeps one connection, made on its first call, and asks it for a
 * container; when none comes back, that record is dropped without a message. Measured reals are
 * scaled and rounded to integers before they are written.
 */
#include "daemons/camera-isp/varstind/J58ISPStatistics.h"

#include <cmath>
#include <cstring>

#include "platform/metrics/Metrics.h"
#include "platform/protobuf/DataWriter.h"

namespace J58ISP {

void reportNacrelStatsResults(const J58ISPNacrelStatistics& statistics) {
  static const platform::metrics::MetricConnection connection(kCameraMetricsComponent);
  std::uint32_t counters[12];
  // Copies the first 48 bytes of the block as twelve 32-bit counters: 0 to 7 are the usage record,
  // 8 to 11 the faults.
  std::memcpy(counters, statistics.bytes, sizeof(counters));
  auto post = [&](std::uint32_t metric, const char* record, const char* const* names, int first, int count) {
    auto container = connection.newContainer(metric);
    if (!container) return;
    container->recordName = record;
    platform::protobuf::DataWriter writer;
    for (int i = 0; i < count; ++i) {
      // Field numbers start at 2 in both records, since `first` shifts only the counter that is
      // read: for the faults, i = 3 sends counter 11 as field 5.
      writer.writeUInt64(static_cast<std::uint32_t>(i + 2), counters[first + i]);
      container->fields.set(names[i], platform::Value(std::uint64_t{counters[first + i]}));
    }
    container->data = writer.takeData();
    connection.submit(std::move(*container));
  };
  static const char* const usage[] = {"denseHighPower", "denseLowPower", "sparseHighPower", "sparseLowPower",
                                      "flood",          "probeA",        "probeB",          "standby"};
  static const char* const faults[] = {"numRglFaults", "numRglUVLOFaults", "numMbFaults", "numYgFaults"};
  post(kProjectorUsageMetric, "OWDImageSignalProcessorProjectorUsage", usage, 0, 8);
  post(kProjectorFaultsMetric, "OWDImageSignalProcessorProjectorFaults", faults, 8, 4);
}

void reportGmcResults(const std::uint8_t* calibration, const std::uint8_t* statistics) {
  static const platform::metrics::MetricConnection connection(kCameraMetricsComponent);
  // The offsets point into plain bytes with no promise of alignment, hence a copy and not a cast
  // pointer.
  const auto f64 = [](const std::uint8_t* at) {
    double v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto container = connection.newContainer(kGmcMetric);
  if (!container) return;
  container->recordName = "OWDImageSignalProcessorGMC";
  platform::protobuf::DataWriter writer;
  const double status = f64(statistics + 272);
  const auto errorCode = static_cast<std::int32_t>(std::round(status));
  writer.writeInt32(2, errorCode);
  container->fields.set("errorCode", platform::Value(errorCode));
  // With a negative status the record goes out with its error code alone.
  if (status >= 0) {
    // A share becomes whole percent: 0.873 is sent as 87.
    const auto coverage = static_cast<std::uint32_t>(std::round(f64(statistics + 0) * 100.0));
    writer.writeUInt32(3, coverage);
    container->fields.set("spatialCoverage", platform::Value(coverage));
    static const char* const names[] = {"rotationAngleX", "rotationAngleY", "rotationAngleZ"};
    for (int i = 0; i < 3; ++i) {
      const auto micro = static_cast<std::int32_t>(std::round(f64(statistics + 168 + 8 * i) * 1000000.0));
      writer.writeInt32(static_cast<std::uint32_t>(4 + i), micro);
      container->fields.set(names[i], platform::Value(micro));
    }
    const double pitch = f64(calibration + 24), efl = f64(calibration + 24 + 8);
    // If the value at 80 times the pitch is 4.04 against an assembly value of 4.00, the ratio less
    // one is 0.01 and 100 is sent, meaning 1.00 %. A shorter length comes out negative, hence the
    // signed type.
    const auto efl100 = static_cast<std::int32_t>(std::round((f64(statistics + 80) * pitch / efl - 1.0) * 10000.0));
    writer.writeInt32(7, efl100);
    container->fields.set("eflPctDiffFromAssemblyTimes100", platform::Value(efl100));
  }
  container->data = writer.takeData();
  connection.submit(std::move(*container));
}

namespace {

constexpr const char* kSelectedModes[] = {"RGB_IR_SELECTED_MODE_NONE", "RGB_IR_SELECTED_MODE_FULL_IMAGE",
                                          "RGB_IR_SELECTED_MODE_FACE_ROI"};

}  // namespace

std::string selectedModeAsString(std::int32_t mode) {
  if (mode >= 0 && mode < 3) return kSelectedModes[mode];
  return "(unknown: " + std::to_string(mode) + ")";
}

// Only an exact match counts. The "(unknown: N)" text made above does not return to N but to 0,
// the same answer as for the NONE text.
std::int32_t StringAsSelectedMode(const std::string& text) {
  for (std::int32_t i = 0; i < 3; ++i) {
    if (text == kSelectedModes[i]) return i;
  }
  return 0;
}

void reportRgbIrResults(const RgbIrCalibration::RgbIrInnerStatistics& statistics) {
  static const platform::metrics::MetricConnection connection(kCameraMetricsComponent);
  auto container = connection.newContainer(kRgbIrMetric);
  if (!container) return;
  container->recordName = "OWDImageSignalProcessorRGBIR";
  platform::protobuf::DataWriter writer;
  writer.writeInt32(2, statistics.selectedMode);
  container->fields.set("selectedMode", platform::Value(selectedModeAsString(statistics.selectedMode)));
  static const char* const names[] = {"rotationAngleX", "rotationAngleY", "rotationAngleZ"};
  for (int i = 0; i < 3; ++i) {
    const auto milli = static_cast<std::int32_t>(std::round(static_cast<double>(statistics.rotationAngles[i]) * 1000.0));
    writer.writeInt32(static_cast<std::uint32_t>(3 + i), milli);
    container->fields.set(names[i], platform::Value(milli));
  }
  // NaN has no integer to be cast to, so field 6 and its name are both left out; 87.6 would be
  // sent as 88.
  if (!std::isnan(statistics.confidence)) {
    const auto confidence = static_cast<std::int32_t>(std::round(statistics.confidence));
    writer.writeInt32(6, confidence);
    container->fields.set("confidence", platform::Value(confidence));
  }
  container->data = writer.takeData();
  connection.submit(std::move(*container));
}

}  // namespace J58ISP
