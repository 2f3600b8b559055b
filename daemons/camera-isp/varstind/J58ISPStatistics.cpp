#include "daemons/camera-isp/varstind/J58ISPStatistics.h"

#include <cstring>

#include "platform/metrics/Metrics.h"
#include "platform/protobuf/DataWriter.h"

namespace J58ISP {

void reportNacrelStatsResults(const J58ISPNacrelStatistics& statistics) {
  static const platform::metrics::MetricConnection connection(kCameraMetricsComponent);
  std::uint32_t counters[12];
  std::memcpy(counters, statistics.bytes, sizeof(counters));
  auto post = [&](std::uint32_t metric, const char* record, const char* const* names, int first, int count) {
    auto container = connection.newContainer(metric);
    if (!container) return;
    container->recordName = record;
    platform::protobuf::DataWriter writer;
    for (int i = 0; i < count; ++i) {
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

}  // namespace J58ISP
