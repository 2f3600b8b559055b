/*
 * Raises the success or failure counter for a finished attempt, then turns the report into a
 * metric record and submits that from a background queue. The report is read only before
 * submitReport() returns; the background block holds nothing but the finished record.
 */
#include "daemons/registry/core/reports/ZRPairingReporter.h"

#include <memory>

#include "daemons/registry/core/reports/OWDVeskRegistryPairingAttemptReport.h"
#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/core/reports/ZRMetricRecord.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

const platform::metrics::MetricConnection& ZRPairingReporter::sharedServerConnection() {
  // The connection's component matches the metric identifier: the upper 16 bits of 0x360000 are
  // 0x36, which is 54.
  static const platform::metrics::MetricConnection connection(kZRMetricsComponent);
  return connection;
}

void ZRPairingReporter::submitReport(ZRPairingReport& report) {
  if (ZRIsAutomated()) report.setIsAutomated(true);
  // The test looks at the subreason alone, so a user abort (subreason 1, reason 0) counts as a
  // failure.
  if (report.isErrorSet()) {
    ZRAggregateReporter::reportPairingFailureWithReportString(report.tlmdReportString());
  } else {
    ZRAggregateReporter::reportPairingSuccess();
  }
  // Built before the dispatch, because the report must not be read from another queue.
  std::shared_ptr<const OWDVeskRegistryPairingAttemptReport> record =
      OWDVeskRegistryPairingAttemptReport::initWithPairingReport(report);
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([record] {
    ZRPairingReporterLog().log("Sending report via ZRPairingReporter");
    const auto& connection = sharedServerConnection();
    auto container = connection.newContainer(kMetricID);
    if (!container) {
      ZRPairingReporterLog().log("Could not create report container");
      return;
    }
    const bool accepted = connection.submit(record->containerWithID(kMetricID));
    // The record may hold the wrist device's serial number: it stays private in the log.
    ZRPairingReporterLog().log("Metric submission %{public}@ %@", accepted ? "SUCCESS" : "FAILURE",
                               record->description());
  });
}

}  // namespace quellind
