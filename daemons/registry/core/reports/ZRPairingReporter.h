// Submits a finished pairing attempt's report: counter raises (success, or failure and the
// report's own counter string) and one pairing-attempt metric record.
//
// Contract:
// - submitReport() runs on the registry daemon queue and reads the report there; the
//   counters are raised before it returns and only the finished record goes on, to the
//   default global queue, where it is submitted under 0x360000. Failures are logged and
//   dropped, never retried, never answered.
// - Under setup automation (the automation helper's internal-UI switch) the report itself
//   is marked automated before it is read.
// - The submitted-once guard is the caller's (the report's `submitted` flag).
#pragma once

#include <cstdint>

#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "platform/metrics/Metrics.h"

namespace quellind {

class ZRPairingReporter {
 public:
  static constexpr std::uint32_t kMetricID = 0x360000;

  // The reporter's own connection to the metrics service, made once per process.
  static const platform::metrics::MetricConnection& sharedServerConnection();
  static void submitReport(ZRPairingReport& report);
};

}  // namespace quellind
