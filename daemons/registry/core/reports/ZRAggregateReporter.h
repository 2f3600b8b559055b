// The daemon's counters in the metrics and counters service. Every counter is named
// "com.orvek.bluetoothregistry." followed by its own name; each raise adds 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellind {

inline constexpr const char* kZRCounterPrefix = "com.orvek.bluetoothregistry.";

class ZRAggregateReporter {
 public:
  static void incrementCounter(std::string_view name);
  // "unpairReasonBluetooth" (1), "unpairReasonOther" (2), "unpairReasonRestoredFromBackup"
  // (3) or "missingUnpairReason<n>" for any other value.
  static void reportUnpairReason(std::uint64_t reason);
  static std::string counterNameForUnpairReason(std::uint64_t reason);
  // "pairSuccess".
  static void reportPairingSuccess();
  // "pairFailure", then the report string's own counter when there is one.
  static void reportPairingFailureWithReportString(const std::optional<std::string>& reportString);
};

}  // namespace quellind
