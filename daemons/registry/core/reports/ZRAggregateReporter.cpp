#include "daemons/registry/core/reports/ZRAggregateReporter.h"

#include "platform/metrics/Metrics.h"

namespace quellind {

std::string ZRAggregateReporter::counterNameForUnpairReason(std::uint64_t reason) {
  switch (reason) {
    case 1: return "unpairReasonBluetooth";
    case 2: return "unpairReasonOther";
    case 3: return "unpairReasonRestoredFromBackup";
    default: return "missingUnpairReason" + std::to_string(reason);
  }
}

void ZRAggregateReporter::reportUnpairReason(std::uint64_t reason) {
  platform::metrics::addScalar(counterNameForUnpairReason(reason), 1);
}

}  // namespace quellind
