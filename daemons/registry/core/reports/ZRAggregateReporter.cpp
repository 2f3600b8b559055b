/*
 * Raises named counters in the metrics service for unpair reasons and pairing results, with one
 * method adding the common prefix and the step of 1.
 */
#include "daemons/registry/core/reports/ZRAggregateReporter.h"

#include "platform/metrics/Metrics.h"

namespace quellind {

void ZRAggregateReporter::incrementCounter(std::string_view name) {
  platform::metrics::addScalar(std::string(kZRCounterPrefix) + std::string(name), 1);
}

std::string ZRAggregateReporter::counterNameForUnpairReason(std::uint64_t reason) {
  switch (reason) {
    case 1: return "unpairReasonBluetooth";
    case 2: return "unpairReasonOther";
    case 3: return "unpairReasonRestoredFromBackup";
    // The number becomes part of the name, so unlisted reasons stay apart: 0 counts as
    // "missingUnpairReason0", 7 as "missingUnpairReason7".
    default: return "missingUnpairReason" + std::to_string(reason);
  }
}

void ZRAggregateReporter::reportUnpairReason(std::uint64_t reason) {
  incrementCounter(counterNameForUnpairReason(reason));
}

void ZRAggregateReporter::reportPairingSuccess() { incrementCounter("pairSuccess"); }

void ZRAggregateReporter::reportPairingFailureWithReportString(const std::optional<std::string>& reportString) {
  incrementCounter("pairFailure");
  // Comes on top of the general failure counter, so that one still gives the total.
  if (reportString) incrementCounter(*reportString);
}

}  // namespace quellind
