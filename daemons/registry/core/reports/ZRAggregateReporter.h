// Counts of unpair reasons in the metrics and counters service.
#pragma once

#include <cstdint>
#include <string>

namespace quellind {

class ZRAggregateReporter {
 public:
  // Adds one to "unpairReasonBluetooth" (1), "unpairReasonOther" (2),
  // "unpairReasonRestoredFromBackup" (3) or "missingUnpairReason<n>" for any other value.
  static void reportUnpairReason(std::uint64_t reason);
  static std::string counterNameForUnpairReason(std::uint64_t reason);
};

}  // namespace quellind
